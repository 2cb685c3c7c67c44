/*
 * Checks two things: which language is chosen from the locale variables, and whether the English
 * catalogue is complete and correct. The parameterised table feeds the four variables to
 * ChooseLanguage in the order LANGUAGE, LC_ALL, LC_MESSAGES, LANG. The catalogue tests parse the
 * committed .ts file into flat messages. Each message carries the most recent context name. One
 * test checks each English text against its Japanese source. The other checks that the built-in
 * catalogue returns those same texts after UseLanguage(English).
 */
#include <map>
#include <set>
#include <string>

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include "i18n/Language.h"
#include "support/JapaneseText.h"

using i18n::Language;

namespace {

// One table row: a case name, the four variables, and the language ChooseLanguage must return for
// them.
struct ChoiceCase
{
    const char *name;
    i18n::LocaleEnvironment environment; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
    Language expected;
};

// GoogleTest prints a failing parameter through this, so a failure shows the case name instead of
// raw bytes.
void PrintTo(const ChoiceCase &c, std::ostream *os)
{
    *os << c.name;
}

class LanguageChoice : public ::testing::TestWithParam<ChoiceCase>
{ };

TEST_P(LanguageChoice, FollowsTheMessageLocaleAsTheCLibraryDoes)
{
    EXPECT_EQ(i18n::ChooseLanguage(GetParam().environment), GetParam().expected);
}

// These one-letter aliases keep each table row on one line.
constexpr Language J = Language::Japanese;
constexpr Language E = Language::English;

// The last argument names each instance after its name field, so names must stay unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LanguageChoice,
    ::testing::Values(ChoiceCase{"JapaneseLang", {"", "", "", "ja_JP.UTF-8"}, J},
        ChoiceCase{"BareJa", {"", "", "", "ja"}, J},
        ChoiceCase{"EucWithModifier", {"", "", "", "ja_JP.eucJP@cjknarrow"}, J},
        ChoiceCase{"EnglishLang", {"", "", "", "en_US.UTF-8"}, E},
        ChoiceCase{"OtherLanguage", {"", "", "", "de_DE.UTF-8"}, E},
        ChoiceCase{"Unset", {"", "", "", ""}, E}, ChoiceCase{"CLocale", {"", "", "", "C"}, E},
        ChoiceCase{"CUtf8", {"", "", "", "C.UTF-8"}, E},
        ChoiceCase{"Posix", {"", "", "", "POSIX"}, E},
        // Not a language named "jav" or "jam": only "ja" itself.
        ChoiceCase{"LanguageStartingWithJa", {"", "", "", "jv_ID.UTF-8"}, E},
        ChoiceCase{"LcAllBeforeLang", {"", "en_GB.UTF-8", "", "ja_JP.UTF-8"}, E},
        ChoiceCase{"LcAllJapanese", {"", "ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8"}, J},
        ChoiceCase{"LcMessagesBeforeLang", {"", "", "ja_JP.UTF-8", "en_US.UTF-8"}, J},
        ChoiceCase{"LcAllBeforeLcMessages", {"", "C", "ja_JP.UTF-8", ""}, E},
        ChoiceCase{"LanguageFirstEntryWins", {"ja:en", "", "", "en_US.UTF-8"}, J},
        ChoiceCase{"LanguageEnglishFirst", {"en_GB:ja", "", "", "ja_JP.UTF-8"}, E},
        // The first entry there are texts for: none in German, Japanese next.
        ChoiceCase{"LanguageSkipsUnknown", {"de:fr:ja_JP", "", "", "de_DE.UTF-8"}, J},
        ChoiceCase{"LanguageSkipsEmptyEntries", {"::ja", "", "", "de_DE.UTF-8"}, J},
        ChoiceCase{
            "LanguageWithNoKnownEntryLeavesItToTheLocale", {"de:fr", "", "", "ja_JP.UTF-8"}, J},
        ChoiceCase{"LanguageWithNoKnownEntryNonJapaneseLocale", {"de", "", "", "de_DE.UTF-8"}, E},
        // As in the C library: in the C locale LANGUAGE does not count.
        ChoiceCase{"LanguageIgnoredInCLocale", {"ja", "", "", "C"}, E},
        ChoiceCase{"LanguageIgnoredWhenUnset", {"ja", "", "", ""}, E},
        ChoiceCase{"LanguageIgnoredWhenLcAllIsC", {"ja", "C.UTF-8", "", "ja_JP.UTF-8"}, E}),
    [](const ::testing::TestParamInfo<ChoiceCase> &info) { return std::string(info.param.name); });

// The committed catalogue, message by message.
struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type;
};

std::vector<Message> ReadCatalogue(const QString &path)
{
    QFile file(path);
    // EXPECT rather than ASSERT, since ASSERT needs a void function. A failed open is recorded,
    // and the empty result then stops the callers' ASSERTs.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    std::vector<Message> messages;
    QString context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        // In the .ts format a context's name element comes before its messages, so each message
        // takes the name read last.
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Any source or translation elements that follow fill in this newest message through
            // back().
            messages.push_back({context, {}, {}, {}});
        } else if (xml.name() == QLatin1String("source")) {
            messages.back().source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read before readElementText, which moves the reader past the start
            // element. In Qt's .ts format an unfinished translation carries a type attribute, and
            // a finished one has none.
            messages.back().type = xml.attributes().value(QLatin1String("type")).toString();
            messages.back().translation = xml.readElementText();
        }
    }
    // Malformed XML shows up here, and the messages read before the error are still returned.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    return messages;
}

// A multiset, so repeats count: "%1 of %1" and "%1" differ. Only one character after '%' is taken,
// so "%10" yields "%1".
std::multiset<QString> Placeholders(const QString &text)
{
    std::multiset<QString> found;
    static const QRegularExpression placeholder(QStringLiteral("%[0-9n]"));
    for (const QRegularExpressionMatch &match : placeholder.globalMatch(text)) {
        found.insert(match.captured());
    }
    return found;
}

// A mnemonic: '&' before anything but another '&'.
bool HasMnemonic(const QString &text)
{
    // "&File" matches. "Save && Quit" does not, because "&&" is a literal ampersand. A '&' at the
    // very end does not match either.
    static const QRegularExpression mnemonic(QStringLiteral("(^|[^&])&[^&]"));
    return mnemonic.match(text).hasMatch();
}

// Every English text is finished and English, and keeps what the program fills in or relies
// on: the same placeholders, as many lines (the dialog's rectangles hold as many), and a
// mnemonic where the Japanese has one.
TEST(EnglishCatalogue, EveryTextIsFinishedEnglishWithTheSourcesPlaceholdersLinesAndMnemonic)
{
    const std::vector<Message> messages =
        ReadCatalogue(QStringLiteral(TRELVO_SOURCE_DIR "/translations/trelvo_en.ts"));
    // Without this, an unreadable or empty catalogue would pass the loop with no checks.
    ASSERT_FALSE(messages.empty());
    for (const Message &message : messages) {
        // Tags every failure below with the message's context and Japanese source.
        SCOPED_TRACE((message.context + ": " + message.source).toStdString());
        EXPECT_TRUE(message.type.isEmpty()) << message.type.toStdString();
        EXPECT_FALSE(message.translation.isEmpty());
        EXPECT_FALSE(testing_support::HasJapanese(message.translation))
            << message.translation.toStdString();
        EXPECT_EQ(Placeholders(message.translation), Placeholders(message.source));
        // Newline counts must match, e.g. a two-line source needs a two-line translation.
        EXPECT_EQ(
            message.translation.count(QLatin1Char('\n')), message.source.count(QLatin1Char('\n')));
        EXPECT_EQ(HasMnemonic(message.translation), HasMnemonic(message.source));
    }
}

// The catalogue built into the program is the committed one: each of its English texts comes
// back for its source, also without a QCoreApplication.
TEST(EnglishCatalogue, TheBuiltInCatalogueGivesTheCommittedTexts)
{
    // Stops here if the built-in English catalogue cannot be installed, since every comparison
    // would then fail.
    ASSERT_TRUE(i18n::UseLanguage(Language::English));
    for (const Message &message :
        ReadCatalogue(QStringLiteral(TRELVO_SOURCE_DIR "/translations/trelvo_en.ts"))) {
        // Translate takes context and source as UTF-8 C strings, so each QString is converted
        // first.
        EXPECT_EQ(i18n::Translate(
                      message.context.toUtf8().constData(), message.source.toUtf8().constData()),
            message.translation)
            << message.source.toStdString();
    }
    // Switches back, which also leaves Japanese active for later tests. With Japanese, a source
    // text comes back unchanged.
    ASSERT_TRUE(i18n::UseLanguage(Language::Japanese));
    EXPECT_EQ(i18n::Translate("ui::CMainDlg", "中止"), QStringLiteral("中止"));
}

} // namespace
