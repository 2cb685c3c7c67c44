#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace cli {
struct CommandDoc;
}

namespace app {

// The command line of trelvo: its options, --help, manual page and completion.
const cli::CommandDoc &TrelvoDoc();

// Answers --help and --version, before Qt sees the arguments (it needs a display for that).
// Returns the exit status when the program is to end now, else -1. Qt's own options pass.
int HandleInfoOptions(int argc, char **argv, std::FILE *out);

// The arguments Qt left after taking its own: trelvo takes none, so any is a usage error, told on
// `err`. Returns 2 for that, else -1.
int RejectLeftoverArguments(int argc, char **argv, std::FILE *err);

// What the display check needs of the system; replaceable in tests.
struct DisplayProbes
{
    std::function<bool(const char *name)> x11; // can X display `name` (null: $DISPLAY) be opened
    std::function<bool(const std::string &socket)> wayland; // does a compositor answer there
};

// The probes of the running system: Xlib, and a connect to the compositor's socket.
DisplayProbes SystemDisplayProbes();

// Why the platform Qt would start on (the -platform argument, else QT_QPA_PLATFORM, else Qt's
// default for the session) cannot show a window, as one line after "trelvo: "; empty when it
// can, or when it is no platform this checks (offscreen, vnc...). X11 is looked for at -display,
// else $DISPLAY; Wayland at $WAYLAND_DISPLAY (default wayland-0) under $XDG_RUNTIME_DIR.
std::string DisplayProblem(int argc, char **argv, const DisplayProbes &probes);

} // namespace app
