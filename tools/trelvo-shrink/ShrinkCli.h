#pragma once

#include <cstdio>

namespace cli {
struct CommandDoc;
}
namespace settings {
class IProfile;
}

// Runs trelvo-shrink with the given arguments, writing to `out` and `err`; returns the exit status:
// 0 when every photo was written, 1 when any failed or there was nothing to shrink, 2 on a usage
// error. Settings that no option overrides come from `stored` (only read), else their defaults;
// `storedPath` names where `stored` lives, for --show-settings.
int RunShrinkCli(int argc, char **argv, std::FILE *out, std::FILE *err,
    settings::IProfile *stored = nullptr, const char *storedPath = nullptr);

// Ends the line of a progress bar that RunShrinkCli has drawn, and draws no more: for a signal
// that ends the program in the middle of a batch. Safe from any thread.
void EndProgressLine();

// The command line of trelvo-shrink: its options, --help, manual page and completion.
const cli::CommandDoc &ShrinkCliDoc();
