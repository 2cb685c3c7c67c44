#pragma once

#include <string>
#include <vector>

#include <getopt.h>

// A program's command line described once. The option table feeds getopt_long, --help, the manual
// page and the bash completion, so none of them can drift from the others: an option is one entry.
namespace cli {

// What the shell offers for an option's value.
enum class ValueCompletion
{
    Nothing, // a number or a free text: nothing to offer
    Words, // the words of OptionDoc::words
    Folders,
};

struct OptionDoc
{
    int id; // what getopt_long answers: the short option's letter, or a number above 255
    const char *longName; // without the dashes
    const char *value; // the name of the value ("N", "DIR"); null for an option without one
    const char *help; // sentences for --help and the manual page
    ValueCompletion completion = ValueCompletion::Nothing;
    const char *words = nullptr; // for ValueCompletion::Words: the values, separated by spaces

    bool HasShortName() const { return id > 0 && id < 256; }
};

// A part of the manual page after the options. Paragraphs are separated by an empty line; a
// paragraph whose lines all begin with two spaces is shown as it stands (examples, paths).
struct SectionDoc
{
    const char *title; // the manual page's heading, in capitals: "EXIT STATUS"
    const char *text;
    bool inHelp = false; // also shown by --help, after the options
};

struct CommandDoc
{
    const char *name; // the program's file name
    const char *summary; // a few words for the NAME line of the manual page
    const char *synopsis; // what follows the name on the usage line: "[OPTION]... PATH..."
    const char *description; // paragraphs, as for SectionDoc::text
    const char *optionsIntro; // the sentence above the options
    std::vector<OptionDoc> options;
    std::vector<SectionDoc> sections;
};

// "<program> (<product>) <version>", the first line of --version.
std::string VersionLine(const char *program);

// The text of --help, lines wrapped to fit 80 columns.
std::string HelpText(const CommandDoc &doc);

// The manual page in section 1, in the man macros.
std::string ManPage(const CommandDoc &doc);

// A bash completion script for the program: option names, the values of options that have
// known values, folders for folder options, and files for the operands.
std::string BashCompletion(const CommandDoc &doc);

// The tables getopt_long takes for `doc`: `longOptions` ends with an entry of zeros, and
// `shortOptions` begins with ':' so that a missing value is told apart from an unknown option.
void GetoptTables(
    const CommandDoc &doc, std::vector<option> &longOptions, std::string &shortOptions);

} // namespace cli
