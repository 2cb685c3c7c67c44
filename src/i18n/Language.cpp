/*
 * Chooses the language of the texts from the locale variables and keeps at most one Qt translation
 * catalogue in file-scope state. ChooseLanguage reads a LocaleEnvironment such as
 * SessionEnvironment's. UseLanguage loads the catalogue for a language (Japanese has none) and
 * installs it in the current QCoreApplication, remembering which one, so a call after creating a
 * new application installs it there too. Translate looks texts up in the loaded catalogue directly
 * and falls back to the given UTF-8 text. CurrentLanguage returns what UseLanguage last set.
 */
#include "Language.h"

#include <cstdlib>
#include <memory>

#include <QCoreApplication>
#include <QTranslator>

namespace i18n {

namespace {

    std::string Variable(const char *name)
    {
        const char *value = std::getenv(name);
        // An unset variable becomes an empty string, so the two are treated the same.
        return value ? value : "";
    }

    // "ja", "ja_JP", "ja_JP.UTF-8", "ja_JP.eucJP@cjknarrow": the language is what comes before
    // the territory, the codeset and the modifier.
    std::string LanguageOf(const std::string &locale)
    {
        // With no '_', '.' or '@', find_first_of gives npos and the whole string is the language:
        // "C" stays "C".
        return locale.substr(0, locale.find_first_of("_.@"));
    }

    bool IsCLocale(const std::string &locale)
    {
        const std::string language = LanguageOf(locale);
        // "C.UTF-8" counts as the C locale, because its language part is "C".
        return locale.empty() || language == "C" || language == "POSIX";
    }

    std::unique_ptr<QTranslator> g_catalogue; // the catalogue of g_language; none for Japanese
    Language g_language = Language::Japanese;
    // The application g_catalogue is installed in, if any: tests make one after another.
    QCoreApplication *g_installedIn = nullptr;

    const char *CatalogueFile(Language language)
    {
        switch (language) {
        case Language::English:
            return ":/i18n/trelvo_en.qm";
        case Language::Japanese:
            break;
        }
        return nullptr;
    }

} // namespace

LocaleEnvironment SessionEnvironment()
{
    return {Variable("LANGUAGE"), Variable("LC_ALL"), Variable("LC_MESSAGES"), Variable("LANG")};
}

Language ChooseLanguage(const LocaleEnvironment &environment)
{
    // The first non-empty one of LC_ALL, LC_MESSAGES and LANG is the message locale.
    const std::string &locale = !environment.lcAll.empty() ? environment.lcAll
        : !environment.lcMessages.empty()                  ? environment.lcMessages
                                                           : environment.lang;
    if (IsCLocale(locale)) {
        // The C locale is no Japanese desktop; LANGUAGE does not count there.
        return Language::English;
    }
    std::size_t start = 0;
    // The test uses <= so the entry after the last ':' (or the whole string) is examined. Empty
    // entries match nothing. Example: "fr:en_GB:ja" skips "fr" and picks English from "en_GB".
    while (start <= environment.language.size()) {
        std::size_t end = environment.language.find(':', start);
        end = end == std::string::npos ? environment.language.size() : end;
        const std::string wanted = LanguageOf(environment.language.substr(start, end - start));
        if (wanted == "ja") {
            return Language::Japanese;
        }
        if (wanted == "en") {
            return Language::English;
        }
        start = end + 1;
    }
    return LanguageOf(locale) == "ja" ? Language::Japanese : Language::English;
}

bool UseLanguage(Language language)
{
    // Reloads when the language changes, or when the language has a catalogue file that is not
    // loaded yet.
    if (language != g_language || (!g_catalogue && CatalogueFile(language))) {
        // The catalogue is removed only from the application it went into, and only while that
        // application still exists.
        if (g_catalogue && g_installedIn && g_installedIn == QCoreApplication::instance()) {
            QCoreApplication::removeTranslator(g_catalogue.get());
        }
        g_catalogue.reset();
        g_installedIn = nullptr;
        g_language = language;
        if (const char *file = CatalogueFile(language)) {
            auto catalogue = std::make_unique<QTranslator>();
            if (!catalogue->load(QString::fromLatin1(file))) {
                // After a failed load no catalogue is held and the language is Japanese, so
                // Translate returns the source texts.
                g_language = Language::Japanese;
                return false;
            }
            g_catalogue = std::move(catalogue);
        }
    }
    QCoreApplication *application = QCoreApplication::instance();
    // Installs once per application. Before any application exists, the catalogue is only loaded,
    // and a later call installs it.
    if (g_catalogue && application && g_installedIn != application
        && QCoreApplication::installTranslator(g_catalogue.get())) {
        g_installedIn = application;
        // When the application is destroyed, g_installedIn is reset so a later application gets
        // the catalogue installed.
        QObject::connect(application, &QObject::destroyed, [] { g_installedIn = nullptr; });
    }
    return true;
}

Language CurrentLanguage()
{
    return g_language;
}

QString Translate(const char *context, const char *text)
{
    if (g_catalogue) {
        const QString translated = g_catalogue->translate(context, text);
        // A null result means the catalogue has no entry, so the source text is used instead.
        if (!translated.isNull()) {
            return translated;
        }
    }
    return QString::fromUtf8(text);
}

} // namespace i18n
