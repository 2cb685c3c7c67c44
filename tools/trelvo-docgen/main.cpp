// trelvo-docgen KIND PROGRAM FILE: writes the manual page (KIND "man") or the bash completion
// ("bash") of PROGRAM ("trelvo" or "trelvo-shrink") to FILE, made from the same table as the
// program's --help. Run by the build; not installed.
#include <cstdio>
#include <cstring>
#include <string>

#include "ShrinkCli.h"
#include "app/CommandLine.h"
#include "cli/CommandDoc.h"

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fputs("usage: trelvo-docgen man|bash trelvo|trelvo-shrink FILE\n", stderr);
        return 2;
    }
    const cli::CommandDoc *doc = nullptr;
    if (std::strcmp(argv[2], "trelvo") == 0) {
        doc = &app::TrelvoDoc();
    } else if (std::strcmp(argv[2], "trelvo-shrink") == 0) {
        doc = &ShrinkCliDoc();
    }
    std::string text;
    if (doc && std::strcmp(argv[1], "man") == 0) {
        text = cli::ManPage(*doc);
    } else if (doc && std::strcmp(argv[1], "bash") == 0) {
        text = cli::BashCompletion(*doc);
    } else {
        std::fprintf(stderr, "trelvo-docgen: unknown kind or program: %s %s\n", argv[1], argv[2]);
        return 2;
    }
    std::FILE *file = std::fopen(argv[3], "w");
    const bool written = file && std::fputs(text.c_str(), file) != EOF;
    if (!file || std::fclose(file) != 0 || !written) {
        std::perror(argv[3]);
        std::remove(argv[3]);
        return 1;
    }
    return 0;
}
