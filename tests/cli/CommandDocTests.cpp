/*
 * Tests the generators that turn one cli::CommandDoc into help text, a manual page, a bash
 * completion script, getopt tables and a version line, all driven by the sample kDoc. The help and
 * table tests inspect the generated strings directly. The manual page and completion tests write
 * the output into a CTempDir and run the system's man or bash on it, and skip when those tools are
 * missing. Capture runs such shell commands and returns their standard output and exit status.
 */
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "cli/CommandDoc.h"
#include "cli/Version.h"
#include "support/TempDir.h"

using namespace testing_support;

namespace {

// Ids for options without a short letter start at 256, above every byte value, so they cannot
// clash with a letter such as 'x'; kLong is 257.
enum
{
    kPlain = 256,
    kLong
};

// A small command with each kind of option and a paragraph of each kind.
const cli::CommandDoc kDoc = {
    "demo-tool",
    "do a demo",
    "[OPTION]... FILE...",
    "Does a demo on FILE... with a long first paragraph that has to be filled over more than one "
    "line of the terminal, so that the filling shows.\n\n"
    "  demo-tool -x 1 file\n"
    "  .hidden-looking line\n\n"
    ".A paragraph beginning with a period and holding a back\\slash.",
    "Options:",
    {
        {'x', "extent", "N", "one of a few numbers", cli::ValueCompletion::Words, "1 2 4"},
        {'o', "out", "DIR", "a folder", cli::ValueCompletion::Folders},
        {kPlain, "plain", nullptr, "a flag"},
        {kLong, "a-rather-long-option-name", "VALUE",
            "an option whose names are too wide for the column, with help long enough to be "
            "wrapped onto a second line of the help"},
    },
    {
        {"EXIT STATUS", "0 on success, 2 on a usage error.", true},
        {"SEE ALSO", "other(1)"},
    },
};

// Splits on '\n'; a trailing newline adds no empty last line, and a last line without one is still
// kept.
std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Standard output of a shell command, and its exit status.
std::string Capture(const std::string &command, int &status)
{
    std::string out;
    // If popen fails, the read loop never runs, the output stays empty and status becomes -1.
    std::FILE *pipe = popen(command.c_str(), "r");
    char buffer[4096];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    const int raw = pipe ? pclose(pipe) : -1;
    // Only a normal exit gives its code; death by a signal or a failed pclose also gives -1.
    status = raw != -1 && WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

} // namespace

TEST(HelpText, FitsEightyColumnsAndListsEveryOptionOnce)
{
    const std::string help = cli::HelpText(kDoc);
    for (const std::string &line : Lines(help)) {
        // size() counts bytes, not columns, which is enough here because kDoc is plain ASCII.
        EXPECT_LE(line.size(), 79u) << line;
    }
    EXPECT_EQ(help.rfind("Usage: demo-tool [OPTION]... FILE...\n", 0), 0u);
    // The trailing space or newline pins each match to the option's own row; the long option's
    // names overflow the column, so its row ends right after VALUE.
    for (const char *name : {"-x, --extent N ", "-o, --out DIR ", "    --plain ",
             "    --a-rather-long-option-name VALUE\n"}) {
        const std::size_t at = help.find(name);
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_EQ(help.find(name, at + 1), std::string::npos) << name;
    }
    // Help that does not fit beside the names continues under the column, never under the names.
    EXPECT_NE(help.find("\n                           an option whose names"), std::string::npos)
        << help;
    // The section flagged true in kDoc is kept in the help under a heading of its own.
    EXPECT_NE(help.find("\nExit status: 0 on success"), std::string::npos);
    // The unflagged SEE ALSO section must not appear.
    EXPECT_EQ(help.find("other(1)"), std::string::npos) << "a section only for the manual page";
    EXPECT_NE(help.find("\n  demo-tool -x 1 file\n"), std::string::npos) << "kept as it stands";
}

TEST(HelpText, FillsByColumnsNotBytes)
{
    cli::CommandDoc doc = kDoc;
    const std::string wide = "縮小画像フォルダ"; // 8 characters, 16 columns, 24 bytes
    std::string text;
    for (int i = 0; i < 12; ++i) {
        text += wide + " ";
    }
    // description points into text's buffer, so text must outlive the HelpText call below.
    doc.description = text.c_str();
    const std::vector<std::string> lines = Lines(cli::HelpText(doc));
    ASSERT_GE(lines.size(), 3u);
    // Four words of 16 columns and their spaces make 67 columns; a fifth would make 84.
    EXPECT_EQ(lines[1], wide + " " + wide + " " + wide + " " + wide);
}

TEST(ManPage, EscapesWhatRoffWouldReadAsRequestsOrEscapes)
{
    const std::string page = cli::ManPage(kDoc);
    // The title upper-cases the name and escapes its hyphen, then gives the release date and the
    // quoted product and version.
    EXPECT_NE(page.find(".TH DEMO\\-TOOL 1 " + std::string(cli::kReleaseDate) + " \""
                  + cli::kProductName + " " + cli::kVersion + "\""),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("\\fB\\-x\\fR, \\fB\\-\\-extent\\fR \\fIN\\fR\n"), std::string::npos);
    EXPECT_NE(page.find("\n\\&.A paragraph"), std::string::npos)
        << "a period would start a request";
    EXPECT_NE(page.find("\n\\&.hidden\\-looking line\n"), std::string::npos);
    // A literal backslash must come out as \e.
    EXPECT_NE(page.find("back\\eslash"), std::string::npos);
    EXPECT_NE(page.find("[\\fIOPTION\\fR]... \\fIFILE\\fR..."), std::string::npos);
    // Every hyphen must be written as \-; the .TH line is skipped because the date may contain
    // bare hyphens.
    for (const std::string &line : Lines(page)) {
        if (line.rfind(".TH ", 0) == 0) {
            continue; // the date
        }
        for (std::size_t at = line.find('-'); at != std::string::npos;
             at = line.find('-', at + 1)) {
            // The at > 0 test keeps a hyphen at the start of a line from reading before the
            // string.
            EXPECT_TRUE(at > 0 && line[at - 1] == '\\') << "a bare hyphen in: " << line;
        }
    }
}

TEST(ManPage, RendersWithoutAnyWarningOfMan)
{
    int status = 0;
    if (Capture("command -v man", status).empty()) {
        GTEST_SKIP() << "man is not installed (Debian: man-db)";
    }
    CTempDir dir;
    const std::string path = dir.File("demo-tool.1");
    std::FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(cli::ManPage(kDoc).c_str(), file);
    std::fclose(file);
    // The order 2>&1 >/dev/null sends man's warnings into the pipe and throws the rendered page
    // away, so any warning text fails the test.
    const std::string warnings = Capture("LC_ALL=C.UTF-8 MANROFFSEQ= MANWIDTH=80 man --warnings "
                                         "-E UTF-8 -l -Tutf8 -Z '"
            + path + "' 2>&1 >/dev/null",
        status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
}

struct CompletionCase
{
    const char *line; // the command line up to the cursor
    const char *expected; // COMPREPLY, sorted, joined by spaces
};

// Lets gtest show a failing case by its command line.
void PrintTo(const CompletionCase &c, std::ostream *os)
{
    *os << "'" << c.line << "'";
}

class BashCompletion : public ::testing::TestWithParam<CompletionCase>
{ };

TEST_P(BashCompletion, OffersWhatTheTableSays)
{
    int status = 0;
    if (Capture("test -f /usr/share/bash-completion/bash_completion && echo y", status).empty()) {
        GTEST_SKIP() << "bash-completion is not installed";
    }
    CTempDir dir;
    const std::string script = dir.File("demo-tool.bash");
    std::FILE *file = std::fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(cli::BashCompletion(kDoc).c_str(), file);
    std::fclose(file);
    // The folder sub and the file file.jpg give folder and file completion something to offer.
    ASSERT_EQ(
        system(("mkdir '" + dir.File("sub") + "' && touch '" + dir.File("file.jpg") + "'").c_str()),
        0);
    // The completion function is run as bash would run it, in the temporary folder.
    const std::string command = "cd '" + dir.Path()
        + "' && bash -c 'source /usr/share/bash-completion/bash_completion; source demo-tool.bash; "
          "COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
          "[[ $COMP_LINE == *\" \" ]] && COMP_WORDS+=(\"\"); COMP_CWORD=$((${#COMP_WORDS[@]} - "
          "1)); "
          "_demo_tool; printf \"%s\\n\" \"${COMPREPLY[@]}\" | sort | paste -sd\" \"' _ '"
        + GetParam().line + "'";
    std::string reply = Capture(command, status);
    EXPECT_EQ(status, 0);
    // An empty COMPREPLY still prints one newline, so trimming it makes the reply an empty string.
    while (!reply.empty() && reply.back() == '\n') {
        reply.pop_back();
    }
    EXPECT_EQ(reply, GetParam().expected);
}

// After "--", words are no longer options, so "--pl" gets nothing; an option whose value has no
// completion also gets nothing.
INSTANTIATE_TEST_SUITE_P(Cases, BashCompletion,
    ::testing::Values(CompletionCase{"demo-tool --p", "--plain"},
        CompletionCase{"demo-tool --", "--a-rather-long-option-name --extent --out --plain"},
        CompletionCase{"demo-tool -x ", "1 2 4"}, CompletionCase{"demo-tool --extent ", "1 2 4"},
        CompletionCase{"demo-tool --extent=", "1 2 4"}, CompletionCase{"demo-tool -o ", "sub"},
        CompletionCase{"demo-tool --a-rather-long-option-name ", ""},
        CompletionCase{"demo-tool f", "file.jpg"}, CompletionCase{"demo-tool -- --pl", ""}));

TEST(GetoptTables, AcceptEveryOptionOfTheTableAndOnlyThose)
{
    std::vector<option> longOptions;
    std::string shortOptions;
    cli::GetoptTables(kDoc, longOptions, shortOptions);
    // The leading ':' makes getopt return ':' for a missing value. Only x and o have letters, and
    // each is followed by ':' because it takes a value.
    EXPECT_EQ(shortOptions, ":x:o:");
    // The extra entry is the all-null terminator that getopt_long requires.
    ASSERT_EQ(longOptions.size(), kDoc.options.size() + 1);
    EXPECT_EQ(longOptions.back().name, nullptr);
    for (std::size_t i = 0; i < kDoc.options.size(); ++i) {
        EXPECT_STREQ(longOptions[i].name, kDoc.options[i].longName);
        EXPECT_EQ(longOptions[i].val, kDoc.options[i].id);
        EXPECT_EQ(longOptions[i].has_arg, kDoc.options[i].value ? required_argument : no_argument);
    }
}

TEST(VersionLine, NamesProgramProductAndVersion)
{
    EXPECT_EQ(cli::VersionLine("demo-tool"),
        std::string("demo-tool (") + cli::kProductName + ") " + cli::kVersion);
}
