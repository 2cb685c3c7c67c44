/*
 * Turns one CommandDoc table into four outputs: the --help text, a roff manual page, a bash
 * completion script and the getopt_long tables. Help and manual page both cut the description and
 * section texts into verbatim and filled paragraphs with Paragraphs. Help fills them to kHelpWidth
 * columns with Fill, measuring widths with Columns; the manual page escapes them with Roff and
 * leaves filling to man. Each output builds its option names from the same OptionDoc fields, so a
 * short name appears wherever HasShortName holds. The functions share no state and can be called
 * in any order.
 */
#include "CommandDoc.h"

#include <cctype>

#include "cli/Version.h"

namespace cli {

namespace {

    // Filled help lines end at column 79 at most, so they fit an 80-column terminal.
    constexpr std::size_t kHelpWidth = 79;
    constexpr std::size_t kOptionColumn = 27; // where an option's help begins in --help

    // Columns a UTF-8 text takes on a terminal: East Asian characters take two.
    std::size_t Columns(const std::string &text)
    {
        std::size_t columns = 0;
        // Decodes each UTF-8 sequence from its lead byte. A stray continuation byte counts as a
        // one-byte character, and a sequence cut short by the end of the text uses the bytes that
        // are there.
        for (std::size_t i = 0; i < text.size();) {
            const auto byte = static_cast<unsigned char>(text[i]);
            unsigned codePoint = byte;
            std::size_t length = 1;
            if (byte >= 0xF0) {
                length = 4;
                codePoint = byte & 0x07u;
            } else if (byte >= 0xE0) {
                length = 3;
                codePoint = byte & 0x0Fu;
            } else if (byte >= 0xC0) {
                length = 2;
                codePoint = byte & 0x1Fu;
            }
            for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
                codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            }
            // Code points from U+2E80 up to U+FFEE take two columns, and all others take one.
            // Example: "日" is E6 97 A5, which decodes to 0x65E5 and counts 2.
            columns += codePoint >= 0x2E80 && codePoint < 0xFFEF ? 2 : 1;
            i += length;
        }
        return columns;
    }

    struct Paragraph
    {
        bool verbatim; // lines kept as they are
        std::vector<std::string> lines; // a filled paragraph has one line
    };

    // Paragraphs are separated by an empty line; a paragraph whose lines all begin with two
    // spaces is kept as it stands, any other is one text to fill.
    std::vector<Paragraph> Paragraphs(const char *text)
    {
        std::vector<Paragraph> paragraphs;
        std::vector<std::string> lines;
        // Only non-empty lines reach `lines`, so several empty lines in a row make one separator
        // and produce no empty paragraph.
        const auto flush = [&] {
            if (lines.empty()) {
                return;
            }
            // One line without the two leading spaces makes the whole paragraph filled text. In a
            // verbatim paragraph the two spaces are stripped, and HelpText puts them back.
            bool verbatim = true;
            for (const std::string &line : lines) {
                verbatim = verbatim && line.compare(0, 2, "  ") == 0;
            }
            if (verbatim) {
                for (std::string &line : lines) {
                    line.erase(0, 2);
                }
                paragraphs.push_back({true, lines});
            } else {
                std::string joined;
                for (const std::string &line : lines) {
                    // Lines are joined with one space, and Fill later splits the text again at
                    // spaces.
                    joined += (joined.empty() ? "" : " ") + line;
                }
                paragraphs.push_back({false, {joined}});
            }
            lines.clear();
        };
        std::string line;
        // A null text is read as empty and yields no paragraphs. The terminating '\0' ends a line
        // like '\n', so a last line without a newline is kept.
        for (const char *p = text ? text : "";; ++p) {
            if (*p == '\n' || *p == '\0') {
                if (line.empty()) {
                    flush();
                } else {
                    lines.push_back(line);
                }
                line.clear();
                if (*p == '\0') {
                    break;
                }
            } else {
                line += *p;
            }
        }
        // Needed when the text does not end with an empty line: the last paragraph is still in
        // `lines`.
        flush();
        return paragraphs;
    }

    // Fills `text` into lines of at most kHelpWidth columns: the first goes after `first`, which
    // is `indent` columns wide, the others begin with `indent` spaces. A word longer than a line
    // stands alone.
    std::string Fill(const std::string &text, const std::string &first, std::size_t indent)
    {
        std::string out = first;
        // Starts counting at the width of `first`, so a help text placed after padded option names
        // wraps at the same right edge.
        std::size_t column = Columns(first);
        bool lineEmpty = true;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t space = text.find(' ', start);
            const std::size_t end = space == std::string::npos ? text.size() : space;
            const std::string word = text.substr(start, end - start);
            start = end + 1;
            // Runs of spaces give empty words, which are skipped, so they collapse to one space.
            if (word.empty()) {
                continue;
            }
            const std::size_t width = Columns(word);
            // A break is made only after a word already on the line. The first word always goes
            // after `first`, and a word wider than the line stands alone. Example: at column 75 a
            // 5-column word needs 75+1+5 = 81 > 79, so it starts a new line at `indent`.
            if (!lineEmpty && column + 1 + width > kHelpWidth) {
                out += "\n" + std::string(indent, ' ');
                column = indent;
                lineEmpty = true;
            }
            if (!lineEmpty) {
                out += ' ';
                ++column;
            }
            out += word;
            column += width;
            lineEmpty = false;
        }
        // The result always ends in a newline. An empty text gives `first` followed by a newline.
        return out + "\n";
    }

    std::string OptionNames(const OptionDoc &option)
    {
        // Four spaces take the place of "-x, ", so long names line up whether or not a short name
        // exists: "-l, --level N" and "    --quiet".
        std::string names = option.HasShortName()
            ? std::string("-") + static_cast<char>(option.id) + ", "
            : std::string("    ");
        names += std::string("--") + option.longName;
        if (option.value) {
            names += std::string(" ") + option.value;
        }
        return names;
    }

    // "EXIT STATUS" as a heading within a sentence: "Exit status".
    std::string SentenceCase(const char *title)
    {
        std::string text = title;
        // Starts at 1 so that only the first character keeps its case. An empty title is returned
        // unchanged.
        for (std::size_t i = 1; i < text.size(); ++i) {
            text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        }
        return text;
    }

    // A text as man shows it literally: backslashes and minus signs escaped, and a leading
    // period or apostrophe kept from being read as a request.
    std::string Roff(const std::string &text)
    {
        std::string out;
        for (const char c : text) {
            if (c == '\\') {
                out += "\\e";
            } else if (c == '-') {
                out += "\\-";
            } else {
                out += c;
            }
        }
        // Only the very start is checked because each call produces one roff line: verbatim lines
        // are passed one by one, and a filled paragraph is a single joined line.
        if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
            out.insert(0, "\\&");
        }
        return out;
    }

    // The synopsis with the names of operands (words in capitals) in italics.
    std::string RoffSynopsis(const char *synopsis)
    {
        // Escapes first, then italicises. The escapes Roff adds are lowercase or punctuation, so
        // they never join a run of capitals.
        const std::string text = Roff(synopsis);
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t end = i;
            while (end < text.size() && std::isupper(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            // Only runs of two or more capitals count as operand names. Example: "[OPTION]...
            // PATH..." becomes "[\fIOPTION\fR]... \fIPATH\fR...".
            if (end - i >= 2) {
                out += "\\fI" + text.substr(i, end - i) + "\\fR";
                i = end;
            } else {
                out += text[i++];
            }
        }
        return out;
    }

    std::string RoffParagraphs(const char *text)
    {
        std::string out;
        bool first = true;
        for (const Paragraph &paragraph : Paragraphs(text)) {
            // No .PP before the first paragraph, because the .SH line before it already starts
            // one.
            if (!first) {
                out += ".PP\n";
            }
            first = false;
            if (paragraph.verbatim) {
                // Verbatim lines are indented by 4 and set in no-fill mode. .fi and .RE then
                // restore filling and the margin for what follows.
                out += ".RS 4\n.nf\n";
                for (const std::string &line : paragraph.lines) {
                    out += Roff(line) + "\n";
                }
                out += ".fi\n.RE\n";
            } else {
                out += Roff(paragraph.lines.front()) + "\n";
            }
        }
        return out;
    }

    std::string Upper(const char *text)
    {
        std::string out = text;
        for (char &c : out) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return out;
    }

    // A bash word list in single quotes; the words hold no quote.
    std::string Alternatives(const std::vector<std::string> &names)
    {
        std::string out;
        for (const std::string &name : names) {
            out += (out.empty() ? "" : " | ") + name;
        }
        return out;
    }

} // namespace

std::string VersionLine(const char *program)
{
    return std::string(program) + " (" + kProductName + ") " + kVersion;
}

std::string HelpText(const CommandDoc &doc)
{
    // The description's paragraphs follow with an empty line between them, and verbatim lines get
    // back the two spaces Paragraphs removed.
    std::string out = std::string("Usage: ") + doc.name + " " + doc.synopsis + "\n";
    bool first = true;
    for (const Paragraph &paragraph : Paragraphs(doc.description)) {
        out += first ? "" : "\n";
        first = false;
        if (paragraph.verbatim) {
            for (const std::string &line : paragraph.lines) {
                out += "  " + line + "\n";
            }
        } else {
            out += Fill(paragraph.lines.front(), "", 0);
        }
    }
    out += "\n";
    out += Fill(doc.optionsIntro, "", 0);
    for (const OptionDoc &option : doc.options) {
        std::string names = "  " + OptionNames(option);
        // Names wider than 25 columns go on a line of their own, and the help starts on the next
        // line at column 27. Otherwise they are padded. Example: "  -l, --level N" is 15 columns
        // and gets 12 spaces.
        if (Columns(names) + 2 > kOptionColumn) {
            out += names + "\n";
            names.clear();
        }
        // Cannot underflow: the check above leaves names at most 25 columns wide, or empty.
        names += std::string(kOptionColumn - Columns(names), ' ');
        // Continuation lines of the help are indented to the same column 27.
        out += Fill(option.help, names, kOptionColumn);
    }
    for (const SectionDoc &section : doc.sections) {
        if (!section.inHelp) {
            continue;
        }
        // The sentence-cased title leads the section's first paragraph only: "Exit status: ...".
        // Before a verbatim paragraph it stands on a line of its own.
        std::string lead = SentenceCase(section.title) + ": ";
        for (const Paragraph &paragraph : Paragraphs(section.text)) {
            out += "\n";
            if (paragraph.verbatim) {
                out += lead.empty() ? "" : lead + "\n";
                for (const std::string &line : paragraph.lines) {
                    out += "  " + line + "\n";
                }
            } else {
                out += Fill(paragraph.lines.front(), lead, 0);
            }
            lead.clear();
        }
    }
    return out;
}

std::string ManPage(const CommandDoc &doc)
{
    std::string out;
    out += ".\\\" Made from the program's own table of options: change the table, not this page.\n";
    // The .TH line carries the page name in capitals, section 1, the release date, the product and
    // version, and the manual's name.
    out += ".TH " + Roff(Upper(doc.name)) + " 1 " + kReleaseDate + " \"" + kProductName + " "
        + kVersion + "\" \"User Commands\"\n";
    // The name and the summary are separated by an escaped dash.
    out += ".SH NAME\n" + Roff(doc.name) + " \\- " + Roff(doc.summary) + "\n";
    out += ".SH SYNOPSIS\n.B " + Roff(doc.name) + "\n" + RoffSynopsis(doc.synopsis) + "\n";
    out += ".SH DESCRIPTION\n" + RoffParagraphs(doc.description);
    out += ".SH OPTIONS\n" + Roff(doc.optionsIntro) + "\n";
    for (const OptionDoc &option : doc.options) {
        // .TP makes the next line the tag (the option names) and the help below it the indented
        // body. The help is one roff line, so man fills it.
        out += ".TP\n";
        if (option.HasShortName()) {
            out += std::string("\\fB\\-") + static_cast<char>(option.id) + "\\fR, ";
        }
        out += "\\fB\\-\\-" + Roff(option.longName) + "\\fR";
        if (option.value) {
            out += " \\fI" + Roff(option.value) + "\\fR";
        }
        out += "\n" + Roff(option.help) + "\n";
    }
    // Every section appears in the manual page, including those left out of --help.
    for (const SectionDoc &section : doc.sections) {
        out += ".SH " + Roff(section.title) + "\n" + RoffParagraphs(section.text);
    }
    return out;
}

std::string BashCompletion(const CommandDoc &doc)
{
    // Dashes in the program name become underscores in the function name: "my-tool" gives
    // "_my_tool".
    std::string function = std::string("_") + doc.name;
    for (char &c : function) {
        c = c == '-' ? '_' : c;
    }
    std::string out = std::string("# bash completion for ") + doc.name
        + "; made from the program's own table of options.\n\n";
    out += function + "()\n{\n";
    out += "    local cur prev words cword split\n";
    // With -s, bash-completion's _init_completion splits "--opt=value", so $prev is the option and
    // $split is true.
    out += "    _init_completion -s || return\n\n";
    // After "--" every word is an operand.
    out += "    local i\n";
    // Looks only at the words before the cursor. Once "--" has been typed, only files are offered.
    out += "    for ((i = 1; i < cword; i++)); do\n";
    out += "        if [[ ${words[i]} == -- ]]; then\n";
    out += "            _filedir\n";
    out += "            return\n";
    out += "        fi\n";
    out += "    done\n\n";
    out += "    case $prev in\n";
    std::vector<std::string> freeValues;
    // Options without a value are left out of the case, so the word after them falls through to
    // the general completion.
    for (const OptionDoc &option : doc.options) {
        if (!option.value) {
            continue;
        }
        std::vector<std::string> names;
        if (option.HasShortName()) {
            names.push_back(std::string("-") + static_cast<char>(option.id));
        }
        names.push_back(std::string("--") + option.longName);
        // Options whose value is free text are gathered into one branch that offers nothing, so no
        // file names are proposed for a number.
        if (option.completion == ValueCompletion::Nothing) {
            freeValues.insert(freeValues.end(), names.begin(), names.end());
            continue;
        }
        out += "        " + Alternatives(names) + ")\n";
        if (option.completion == ValueCompletion::Words) {
            out += std::string("            COMPREPLY=($(compgen -W '") + option.words
                + "' -- \"$cur\"))\n";
        } else {
            out += "            _filedir -d\n";
        }
        out += "            return\n            ;;\n";
    }
    // The branch is written only when such options exist, since an empty pattern would be invalid
    // in the case.
    if (!freeValues.empty()) {
        out += "        " + Alternatives(freeValues) + ")\n            return\n            ;;\n";
    }
    out += "    esac\n";
    // When the word was split at '=', the value belongs to an option no branch handled, so nothing
    // is offered.
    out += "    $split && return\n\n";
    std::string names;
    // Only long names are offered, including those of options with a value.
    for (const OptionDoc &option : doc.options) {
        names += (names.empty() ? "--" : " --") + std::string(option.longName);
    }
    out += "    if [[ $cur == -* ]]; then\n";
    out += "        COMPREPLY=($(compgen -W '" + names + "' -- \"$cur\"))\n";
    out += "        return\n";
    out += "    fi\n";
    out += "    _filedir\n";
    // The "&&" runs complete only if the function definition succeeded.
    out += "} &&\n";
    out += std::string("    complete -F ") + function + " " + doc.name + "\n";
    return out;
}

void GetoptTables(
    const CommandDoc &doc, std::vector<option> &longOptions, std::string &shortOptions)
{
    // The vector is cleared so a second call does not append to an earlier table. The entries hold
    // doc's longName pointers, so doc's strings must outlive the table.
    longOptions.clear();
    shortOptions = ":";
    for (const OptionDoc &entry : doc.options) {
        longOptions.push_back(
            {entry.longName, entry.value ? required_argument : no_argument, nullptr, entry.id});
        if (entry.HasShortName()) {
            shortOptions += static_cast<char>(entry.id);
            shortOptions += entry.value ? ":" : "";
        }
    }
    // The all-zero entry is how getopt_long finds the end of the table.
    longOptions.push_back({nullptr, 0, nullptr, 0});
}

} // namespace cli
