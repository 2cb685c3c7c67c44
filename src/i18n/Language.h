#pragma once

#include <string>

#include <QString>

// The language of the program's texts. The texts in the code are the Japanese ones; English comes
// from the catalogue built from translations/trelvo_en.ts.
namespace i18n {

enum class Language
{
    Japanese,
    English,
};

// The variables that choose the language of messages, as the C library reads them; unset and
// empty are the same.
struct LocaleEnvironment
{
    std::string language; // LANGUAGE: languages in order of preference, separated by ':'
    std::string lcAll; // LC_ALL
    std::string lcMessages; // LC_MESSAGES
    std::string lang; // LANG
};

// This process's variables.
LocaleEnvironment SessionEnvironment();

// The language a session with `environment` reads: the locale for messages is LC_ALL, else
// LC_MESSAGES, else LANG. Unless that locale is C or POSIX (or unset), LANGUAGE's first entry in
// a language there are texts for (Japanese, English) decides; otherwise the locale does. Japanese
// locales get Japanese; every other one, the C locale and an unset one included, English.
Language ChooseLanguage(const LocaleEnvironment &environment);

// Makes `language` the language of every text from now on: loads its catalogue (Japanese, the
// source language, has none) and, once a QCoreApplication exists, installs it there, so that tr()
// finds it; call again after creating the application. False when the catalogue cannot be
// loaded, and the texts stay Japanese.
bool UseLanguage(Language language);
Language CurrentLanguage();

// `text` (UTF-8) of `context` in the language in use; works before and without a
// QCoreApplication, as tr() does not. GUI thread, or a program's one thread.
QString Translate(const char *context, const char *text);

} // namespace i18n
