/*
 * Tests the trelvo-shrink command line in two ways: in process through RunShrinkCli, with
 * temporary files standing for standard output and error, and as the built program forked with a
 * fresh home, where the child's descriptors, signals, resource limits and locale are set before
 * exec. Photos are made by the JPEG, HEIC and ICC fixtures inside a CTempDir, and results are
 * compared byte for byte with reference decodes and encodes, or checked by loading them with
 * CPhotoImage. Parameterized suites cover usage errors, colour chart settings, and what
 * --show-settings reports from stored settings and options. Every written file is expected under
 * the input's base name with "s" appended.
 */
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <QSettings>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ShrinkCli.h"
#include "cli/CommandDoc.h"
#include "image/PhotoImage.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/ColourReference.h"
#include "support/HeifFixtures.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using namespace testing_support;

namespace {

// The exit status RunShrinkCli returned and all it wrote to its two streams.
struct CliRun
{
    int status;
    std::string out;
    std::string err;
};

std::string ReadAll(std::FILE *file)
{
    // The run leaves each file positioned at its end, so it is rewound before reading in 4096-byte
    // chunks until fread gives 0; the file is closed here, so each one can be read only once.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        text.append(buffer, n);
    }
    std::fclose(file);
    return text;
}

CliRun RunCli(std::vector<std::string> args, settings::IProfile *stored = nullptr,
    const char *storedPath = nullptr)
{
    // The program name goes first, where argv[0] would hold it; argv points into the strings of
    // `args`, which therefore must live until RunShrinkCli returns, and it ends with a null as a
    // real argv does.
    args.insert(args.begin(), "trelvo-shrink");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // tmpfile gives anonymous files that vanish when ReadAll closes them.
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    const int status =
        RunShrinkCli(static_cast<int>(args.size()), argv.data(), out, err, stored, storedPath);
    return {status, ReadAll(out), ReadAll(err)};
}

class ShrinkCli : public ::testing::Test
{
protected:
    // Writes a 48x32 photo-like baseline JPEG; different seeds give different pictures, so outputs
    // of different photos in one run cannot coincide by accident.
    std::string Photo(const std::string &name, unsigned seed = 1)
    {
        const std::string path = m_dir.File(name);
        WriteFile(path, EncodeJpeg(MakePhotoLike(48, 32, seed)));
        return path;
    }

    CTempDir m_dir;
};

struct UsageCase
{
    std::vector<std::string> args;
    // A piece of text expected somewhere in standard error, not the whole of it.
    const char *message;
};

// gtest uses this to name each case in failure output by its expected message.
void PrintTo(const UsageCase &c, std::ostream *os)
{
    *os << "'" << c.message << "'";
}

class ShrinkCliUsage : public ShrinkCli, public ::testing::WithParamInterface<UsageCase>
{ };

// Every usage error must give exit 2 and print nothing on standard output.
TEST_P(ShrinkCliUsage, ExitsWithTwoAndSaysWhy)
{
    const CliRun run = RunCli(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
}

// None of the named photos exists; the cases still expect 2, not the 1 a missing file gives, so
// each refusal must come before any photo is read.
INSTANTIATE_TEST_SUITE_P(Errors, ShrinkCliUsage,
    ::testing::Values(UsageCase{{}, "no PATH given"}, UsageCase{{"-d", "3", "x.jpg"}, "--denom"},
        UsageCase{{"--denom=x", "x.jpg"}, "--denom"}, UsageCase{{"-q", "0", "x.jpg"}, "--quality"},
        UsageCase{{"--hue", "181", "x.jpg"}, "--hue"},
        UsageCase{{"--saturation", "-101", "x"}, "--saturation"},
        UsageCase{{"-j", "0", "x.jpg"}, "--jobs"}, UsageCase{{"--bogus", "x.jpg"}, "--bogus"},
        UsageCase{{"x.jpg", "-o"}, "needs a value"},
        UsageCase{{"--same-folder", "-o", "/tmp", "x.jpg"}, "exclude each other"},
        UsageCase{{"--memory-limit", "0", "x.jpg"}, "--memory-limit"},
        UsageCase{{"--memory-limit", "12T", "x.jpg"}, "--memory-limit"},
        UsageCase{{"--memory-limit", "-5M", "x.jpg"}, "--memory-limit"},
        UsageCase{{"--memory-limit", "99999999999999999999", "x.jpg"}, "--memory-limit"}));

TEST_F(ShrinkCli, HelpAndVersionSucceed)
{
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind from position 0 checks that the help text starts with the usage line.
    EXPECT_EQ(help.out.rfind("Usage: trelvo-shrink", 0), 0u);
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, cli::VersionLine("trelvo-shrink") + "\n");
}

TEST_F(ShrinkCli, PrintsWrittenFilesInBatchOrderForAnyJobs)
{
    std::vector<std::string> photos;
    std::string expected;
    // For p0.jpg to p5.jpg the expected list is out/p0s.jpg to out/p5s.jpg, one per line, in
    // argument order.
    for (int i = 0; i < 6; ++i) {
        photos.push_back(Photo("p" + std::to_string(i) + ".jpg", static_cast<unsigned>(i)));
        expected += m_dir.File("out/p" + std::to_string(i) + "s.jpg") + "\n";
    }
    // The same list is expected with one job and with four, so results that finish out of order
    // must still be printed in the order they were given.
    for (const char *jobs : {"1", "4"}) {
        std::vector<std::string> args = {"-j", jobs, "-o", m_dir.File("out")};
        args.insert(args.end(), photos.begin(), photos.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST_F(ShrinkCli, OptionsReachTheEncoder)
{
    const std::string photo = Photo("a.jpg");
    // --same-folder puts as.jpg beside a.jpg, and --quiet leaves standard output empty.
    const CliRun run =
        RunCli({"--no-color", "-d", "1", "-q", "75", "--same-folder", "--quiet", photo});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    // The reference decodes the input at full scale and encodes it again at quality 75 with JFIF;
    // an exact byte match shows that -d 1 and -q 75 reached the encoder.
    const RgbPicture decoded = DecodeReference(ReadFile(photo), 1);
    EXPECT_EQ(ReadFile(m_dir.File("as.jpg")), EncodeReference(decoded, 75, true));
}

TEST_F(ShrinkCli, TaggedPhotosAreTurnedUprightUnlessNoRotate)
{
    EncodeOptions phone;
    // Orientation 6 tags the stored 48x32 pixels as needing a quarter turn.
    phone.orientation = 6;
    const std::string photo = m_dir.File("p.jpg");
    WriteFile(photo, EncodeJpeg(MakePhotoLike(48, 32), phone));
    for (const bool rotate : {true, false}) {
        std::vector<std::string> args = {"--same-folder", "-d", "1", "--quiet", photo};
        if (!rotate) {
            args.insert(args.begin(), "--no-rotate");
        }
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        image::CPhotoImage image;
        ASSERT_TRUE(image.LoadJpeg(m_dir.File("ps.jpg"), 1));
        // Turned upright, orientation 6 swaps the sides, giving 32x48; with --no-rotate the stored
        // 48x32 is kept.
        EXPECT_EQ(image.m_bitmap->Width(), rotate ? 32 : 48);
        EXPECT_EQ(image.m_bitmap->Height(), rotate ? 48 : 32);
    }
}

// A HEIC from a phone, named as phones name them, is a photo on its own: shrunk, not scanned.
TEST_F(ShrinkCli, ALoneHeicIsShrunk)
{
    const std::string photo = m_dir.File("IMG_0001.HEIC");
    WriteFile(photo, EncodeHeic(MakePhotoLike(48, 32)));
    // -d 2 halves 48x32 to 24x16, and the output takes the base name with "s" and the .jpg
    // extension, whatever the input's extension.
    const CliRun run = RunCli({"-d", "2", "-o", m_dir.File("out"), photo});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, m_dir.File("out/IMG_0001s.jpg") + "\n");
    image::CPhotoImage result;
    ASSERT_TRUE(result.LoadJpeg(m_dir.File("out/IMG_0001s.jpg"), 1));
    EXPECT_EQ(result.m_width, 24);
    EXPECT_EQ(result.m_height, 16);
}

// A wide-gamut photo is converted to sRGB unless --keep-values asks for its stored values, which
// are what the same photo without its profile gives.
TEST_F(ShrinkCli, ProfilesAreConvertedUnlessKeepValues)
{
    const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(48, 32));
    const std::string untagged = m_dir.File("plain.jpg"), tagged = m_dir.File("p3.jpg");
    WriteFile(untagged, jpeg);
    WriteFile(tagged, WithIccProfile(jpeg, RgbProfile(kDisplayP3)));
    const std::string out = m_dir.File("out");
    // plains.jpg, from the same pixels without a profile, is the baseline both later runs are
    // compared with; each of them writes p3s.jpg, the second overwriting the first.
    ASSERT_EQ(RunCli({"--quiet", "-o", out, untagged}).status, 0);
    const CliRun converted = RunCli({"--quiet", "-o", out, tagged});
    ASSERT_EQ(converted.status, 0) << converted.err;
    EXPECT_TRUE(converted.err.empty()) << converted.err;
    EXPECT_NE(ReadFile(out + "/p3s.jpg"), ReadFile(out + "/plains.jpg"));
    const CliRun kept = RunCli({"--quiet", "--keep-values", "-o", out, tagged});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(ReadFile(out + "/p3s.jpg"), ReadFile(out + "/plains.jpg"));
}

// A profile that cannot be used is a warning, like damaged data: written and told, or with
// --strict refused.
TEST_F(ShrinkCli, AProfileThatCannotBeUsedIsAWarningThatStrictRefuses)
{
    const std::string photo = m_dir.File("odd.jpg");
    std::vector<std::uint8_t> profile = RgbProfile(kAdobeRgb);
    // The message quotes the cut size and the whole size: with integer division a 600-byte profile
    // would be cut to 300 and reported as "(300 of 600 bytes)".
    const std::size_t whole = profile.size();
    profile.resize(whole / 2);
    WriteFile(photo, WithIccProfile(EncodeJpeg(MakePhotoLike(48, 32)), profile));
    const std::string out = m_dir.File("out");
    const CliRun lenient = RunCli({"-o", out, photo});
    EXPECT_EQ(lenient.status, 0);
    EXPECT_EQ(lenient.out, out + "/odds.jpg\n");
    EXPECT_EQ(lenient.err,
        "trelvo-shrink: " + photo
            + ": warning: its colour profile could not be used: it is "
              "truncated ("
            + std::to_string(profile.size()) + " of " + std::to_string(whole) + " bytes)\n");
    // The lenient result is removed so that the strict run's Exists check sees only what that run
    // wrote.
    std::remove((out + "/odds.jpg").c_str());

    const CliRun strict = RunCli({"--strict", "-o", out, photo});
    EXPECT_EQ(strict.status, 1);
    EXPECT_NE(strict.err.find("trelvo-shrink: " + photo
                  + ": not written: its colour profile could not be used: it is truncated"),
        std::string::npos)
        << strict.err;
    EXPECT_FALSE(Exists(out + "/odds.jpg"));
}

TEST_F(ShrinkCli, StoredSettingsApplyAndAreNeverWritten)
{
    const std::string photo = Photo("a.jpg");
    const QString file = QString::fromStdString(m_dir.File("trelvo.conf"));
    {
        QSettings stored(file, QSettings::IniFormat);
        stored.beginGroup(QString::fromUtf8(settings::kSection));
        stored.setValue("CompressRate", 75);
        stored.setValue("CompressDenom", 1);
        stored.setValue("Color", 0);
        // An absolute folder stored here replaces the default output folder, as the expected list
        // line shows.
        stored.setValue("CompressPath", QString::fromStdString(m_dir.File("stored")));
    }
    const std::vector<std::uint8_t> before = ReadFile(file.toStdString());
    QSettings stored(file, QSettings::IniFormat);
    settings::CQSettingsProfile profile(stored);
    const CliRun run = RunCli({photo}, &profile);
    // sync writes out any change made through `profile`, so comparing the file's bytes afterwards
    // catches a write by the command line.
    stored.sync();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, m_dir.File("stored/as.jpg") + "\n");
    EXPECT_EQ(ReadFile(m_dir.File("stored/as.jpg")),
        EncodeReference(DecodeReference(ReadFile(photo), 1), 75, true));
    EXPECT_EQ(ReadFile(file.toStdString()), before);
}

// A colour chart shrunk with the colour options, at the default scale and quality: the output
// must be the bytes of the slow path.
class ShrinkCliChart : public ShrinkCli, public ::testing::WithParamInterface<ChartSetting>
{
protected:
    std::string Chart()
    {
        // The chart's encoded bytes are kept because ShrinkReference starts from the same input
        // file.
        m_chart = EncodeJpeg(MakeColourChart(128, 96));
        const std::string path = m_dir.File("chart.jpg");
        WriteFile(path, m_chart);
        return path;
    }

    std::vector<std::uint8_t> m_chart;
};

TEST_P(ShrinkCliChart, WritesTheBytesOfTheSlowPath)
{
    const ChartSetting &setting = GetParam();
    const std::string chart = Chart();
    for (const char *jobs : {"1", "2"}) {
        const CliRun run = RunCli({"-j", jobs, "--hue", std::to_string(setting.hue), "--saturation",
            std::to_string(setting.saturation), "--value", std::to_string(setting.value), "--quiet",
            "-o", m_dir.File("out"), chart});
        ASSERT_EQ(run.status, 0) << run.err;
        // 2 and 60 are the default scale and quality that --show-settings reports; EXPECT_TRUE on
        // == avoids printing whole byte vectors on failure.
        EXPECT_TRUE(ReadFile(m_dir.File("out/charts.jpg"))
            == ShrinkReference(m_chart, 2, 60,
                image::ColorShift{true, setting.hue, setting.saturation, setting.value}))
            << jobs << " jobs";
    }
}

// Each test is named by the printed form of its ChartSetting.
INSTANTIATE_TEST_SUITE_P(Settings, ShrinkCliChart, ::testing::ValuesIn(kChartSettings),
    [](const ::testing::TestParamInfo<ChartSetting> &info) {
        return ::testing::PrintToString(info.param);
    });

// --hue alone, for every value it takes, with saturation and brightness at their defaults.
TEST_F(ShrinkCliChart, EveryHueWritesTheBytesOfTheSlowPath)
{
    const std::string chart = Chart();
    // 361 runs from -180 to 180 inclusive; 40 and 10 in the reference are the saturation and value
    // defaults that --show-settings reports.
    for (int hue = -180; hue <= 180; ++hue) {
        const CliRun run =
            RunCli({"--hue", std::to_string(hue), "--quiet", "-o", m_dir.File("out"), chart});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(ReadFile(m_dir.File("out/charts.jpg"))
            == ShrinkReference(m_chart, 2, 60, image::ColorShift{true, hue, 40, 10}))
            << "hue " << hue;
    }
}

// A stored file, options, and for some settings the source and value --show-settings gives.
struct ShowCase
{
    const char *name;
    // Keys and values written to the settings section before the run; empty means no file is
    // written at all.
    std::vector<std::pair<const char *, QVariant>> stored;
    std::vector<std::string> args;
    std::vector<std::string> expectedRows; // "name source value", spaces squeezed
};

void PrintTo(const ShowCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShowSettings : public ::testing::TestWithParam<ShowCase>
{
protected:
    CTempDir m_dir;
};

// Leading spaces are dropped and each run of spaces becomes one: "  quality   stored  75" gives
// "quality stored 75", while one trailing space would stay.
std::string Squeezed(const std::string &line)
{
    std::string out;
    for (const char c : line) {
        if (c != ' ' || (!out.empty() && out.back() != ' ')) {
            out += c;
        }
    }
    return out;
}

TEST_P(ShowSettings, TellsEachSettingsValueAndWhereItComesFrom)
{
    const QString file = QString::fromStdString(m_dir.File("trelvo.conf"));
    // Only cases with stored values create the file, so the first row must say "not found" exactly
    // when nothing was stored.
    if (!GetParam().stored.empty()) {
        QSettings stored(file, QSettings::IniFormat);
        stored.beginGroup(QString::fromUtf8(settings::kSection));
        for (const auto &[key, value] : GetParam().stored) {
            stored.setValue(key, value);
        }
    }
    QSettings stored(file, QSettings::IniFormat);
    settings::CQSettingsProfile profile(stored);
    std::vector<std::string> args = GetParam().args;
    args.insert(args.begin(), "--show-settings");
    const std::string path = file.toStdString();
    // The file's path is passed so that the first row can name it.
    const CliRun run = RunCli(args, &profile, path.c_str());
    const std::string &text = run.out;
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(Squeezed(line));
    }
    // One row names the settings file and one row stands for each setting; the cases name ten
    // settings, from denom to output-folder.
    ASSERT_EQ(rows.size(), 11u) << text;
    EXPECT_EQ(rows[0].rfind("settings file " + path, 0), 0u) << rows[0];
    EXPECT_EQ(rows[0].find("not found") != std::string::npos, GetParam().stored.empty());
    for (const std::string &expected : GetParam().expectedRows) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected << "\n"
                                                                             << text;
    }
    ASSERT_FALSE(Exists(m_dir.File("out"))) << "showing the settings shrinks nothing";
}

// The cases show that a stored value equal to its default is still reported as stored, an
// unreadable number ("four") or a relative folder falls back to the default, and options win over
// stored values while other stored values, like the hue 20, still apply.
INSTANTIATE_TEST_SUITE_P(Sources, ShowSettings,
    ::testing::Values(
        ShowCase{"NothingStored", {}, {},
            {"denom default 2", "quality default 60", "color default on", "hue default 0",
                "saturation default 40", "value default 10", "same-folder default off",
                "rotate default on", "to-srgb default on"}},
        ShowCase{"StoredValues", {{"CompressRate", 75}, {"Color", 0}, {"SameFolder", 1}}, {},
            {"quality stored 75", "color stored off", "same-folder stored on", "denom default 2"}},
        ShowCase{"StoredValueEqualToItsDefault", {{"CompressRate", 60}}, {}, {"quality stored 60"}},
        ShowCase{"OptionsOverStoredValues", {{"CompressRate", 75}, {"Hue", 20}},
            {"-q", "30", "--no-color", "-o", "/tmp/else", "--no-rotate", "--keep-values"},
            {"quality option 30", "hue stored 20", "color option off", "same-folder option off",
                "output-folder option /tmp/else", "rotate option off", "to-srgb option off"}},
        ShowCase{"UnreadableStoredNumber", {{"CompressDenom", "four"}}, {}, {"denom default 2"}},
        ShowCase{"RefusedStoredFolder", {{"CompressPath", "relative/folder"}}, {},
            {"output-folder default " + settings::DefaultText("CompressPath")}}));

// Every option that --help lists must be one the parser acts on: an entry of the table without
// its case would be refused as unknown.
TEST_F(ShrinkCli, EveryDocumentedOptionIsAccepted)
{
    for (const cli::OptionDoc &option : ShrinkCliDoc().options) {
        // With --show-settings nothing is shrunk, so no path is needed; options that take a value
        // get "1".
        std::vector<std::string> args = {"--show-settings", std::string("--") + option.longName};
        if (option.value) {
            args.push_back("1");
        }
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << option.longName << ": " << run.err;
        // The help text must name the same option, so the parser and the help are held to one
        // table.
        EXPECT_NE(cli::HelpText(ShrinkCliDoc()).find(std::string("--") + option.longName),
            std::string::npos);
    }
}

TEST_F(ShrinkCli, FailingPhotoIsReportedAndGivesExitOne)
{
    const std::string good = Photo("good.jpg");
    const std::string missing = m_dir.File("missing.jpg");
    // The good photo is still written and listed; the missing one gives exit 1 and the system's
    // reason on standard error.
    const CliRun run = RunCli({"-o", m_dir.File("out"), good, missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, m_dir.File("out/goods.jpg") + "\n");
    EXPECT_EQ(run.err, "trelvo-shrink: " + missing + ": No such file or directory\n");
}

TEST_F(ShrinkCli, NothingToShrinkGivesExitOne)
{
    // The folder holds no JPEG at this point, and its name never holds "jpg", so it is not taken
    // for a photo either.
    const CliRun run = RunCli({"-o", m_dir.File("out"), m_dir.Path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。"),
        std::string::npos);
}

TEST_F(ShrinkCli, NullEndsEachPathAndQuietKeepsWarningsAndErrors)
{
    const std::string a = Photo("a.jpg", 1), b = Photo("b.jpg", 2);
    const std::string out = m_dir.File("out");
    const CliRun listed = RunCli({"-0", "-o", out, a, b});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // With -0 each path ends with a null byte instead of a line feed.
    EXPECT_EQ(listed.out,
        out + "/as.jpg" + std::string(1, '\0') + out + "/bs.jpg" + std::string(1, '\0'));

    std::vector<std::uint8_t> bytes = EncodeJpeg(MakePhotoLike(320, 240));
    // Half the bytes of a 320x240 JPEG: the start decodes and the rest is missing, which gives the
    // damaged-data warning.
    bytes.resize(bytes.size() / 2);
    const std::string cut = m_dir.File("cut.jpg");
    WriteFile(cut, bytes);
    const std::string missing = m_dir.File("missing.jpg");
    const CliRun quiet = RunCli({"--quiet", "-o", out, cut, missing});
    // The missing file makes the exit 1; --quiet removes the list but keeps the warning and the
    // error.
    EXPECT_EQ(quiet.status, 1);
    EXPECT_TRUE(quiet.out.empty());
    EXPECT_NE(quiet.err.find("trelvo-shrink: " + cut + ": warning: written from damaged data: "),
        std::string::npos)
        << quiet.err;
    EXPECT_NE(quiet.err.find("trelvo-shrink: " + missing + ": "), std::string::npos) << quiet.err;
}

// A damaged photo is written and reported by default (exit 0: it was written); --strict makes
// it a failure that writes nothing.
TEST_F(ShrinkCli, StrictRefusesAPhotoDecodedFromDamagedData)
{
    std::vector<std::uint8_t> bytes = EncodeJpeg(MakePhotoLike(320, 240));
    bytes.resize(bytes.size() / 2);
    const std::string cut = m_dir.File("cut.jpg");
    WriteFile(cut, bytes);
    const std::string out = m_dir.File("out");
    const CliRun lenient = RunCli({"-o", out, cut});
    EXPECT_EQ(lenient.status, 0);
    EXPECT_EQ(lenient.out, out + "/cuts.jpg\n");
    EXPECT_NE(lenient.err.find("warning: written from damaged data"), std::string::npos);
    // The lenient result is removed so that the strict run's Exists check sees only what that run
    // wrote.
    std::remove((out + "/cuts.jpg").c_str());

    const CliRun strict = RunCli({"--strict", "-o", out, cut});
    EXPECT_EQ(strict.status, 1);
    EXPECT_TRUE(strict.out.empty());
    EXPECT_NE(
        strict.err.find("trelvo-shrink: " + cut + ": not written: damaged data"), std::string::npos)
        << strict.err;
    EXPECT_FALSE(Exists(out + "/cuts.jpg"));
}

TEST_F(ShrinkCli, AMissingFolderIsReportedWithTheSystemsReason)
{
    const std::string gone = m_dir.File("Gone");
    const CliRun run = RunCli({"-o", m_dir.File("out"), gone});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "trelvo-shrink: " + gone + ": No such file or directory\n");
}

TEST_F(ShrinkCli, AListThatCannotBePrintedEndsWithExitOneAndAMessage)
{
    const std::string a = Photo("a.jpg", 1), b = Photo("b.jpg", 2);
    // One job, so the list is printed from a single worker's results.
    std::vector<std::string> args = {"trelvo-shrink", "-j", "1", "-o", m_dir.File("out"), a, b};
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // Every write to /dev/full fails with "No space left on device", so printing the list fails
    // and that becomes exit 1.
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::FILE *err = std::tmpfile();
    const int status = RunShrinkCli(static_cast<int>(args.size()), argv.data(), full, err);
    std::fclose(full);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(ReadAll(err),
        "trelvo-shrink: cannot print the list of written files: No space left "
        "on device\n");
}

// The program itself, run as a cron job or a launcher may run it.
class ShrinkProcess : public ShrinkCli
{
protected:
    struct Exit
    {
        // True when the child ended of a signal; then `code` holds the signal number.
        bool signalled;
        int code; // the exit status, or the signal
    };

    // Runs trelvo-shrink with a fresh home; `closed` descriptors are closed, stdout goes to
    // `outPath` unless closed. `onStart` runs in the parent once the child has started.
    // `inChild` runs in the child just before the program starts.
    Exit Run(std::vector<std::string> args, std::initializer_list<int> closed,
        const std::string &outPath, const std::function<void(pid_t)> &onStart = {},
        const std::function<void()> &inChild = {})
    {
        // TRELVO_SHRINK_BINARY is a macro holding the path of the built program.
        args.insert(args.begin(), TRELVO_SHRINK_BINARY);
        std::vector<char *> argv;
        for (std::string &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // The child's home and config folders point into the temporary folder, so settings of the
        // user running the tests are not found there.
        const std::string home = m_dir.File("home");
        const pid_t child = fork();
        if (child == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
            // Standard output is redirected before the `closed` descriptors are closed, so closing
            // 1 undoes the redirect and leaves descriptor 1 closed for the program.
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            close(out);
            for (const int fd : closed) {
                close(fd);
            }
            if (inChild) {
                inChild();
            }
            // execv returns only on failure; 127 then marks a program that could not be started.
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (onStart) {
            onStart(child);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal gives that signal's number; otherwise its exit status.
        return WIFSIGNALED(status) ? Exit{true, WTERMSIG(status)}
                                   : Exit{false, WEXITSTATUS(status)};
    }

    std::vector<std::string> Photos(int count, int width)
    {
        std::vector<std::string> photos;
        for (int i = 0; i < count; ++i) {
            const std::string path = m_dir.File("p" + std::to_string(i) + ".jpg");
            // Seeds start at 1, and the height is three quarters of the width: 160 gives 160x120,
            // 1200 gives 1200x900.
            WriteFile(path, EncodeJpeg(MakePhotoLike(width, width * 3 / 4, i + 1)));
            photos.push_back(path);
        }
        return photos;
    }
};

// A closed descriptor 1 or 2 would be taken by a worker's result file, and the list or the
// errors would be printed into photos.
TEST_F(ShrinkProcess, ClosedStandardStreamsNeverReachTheResults)
{
    const std::vector<std::string> photos = Photos(12, 160);
    std::vector<std::string> args = {"-j", "2", "-o", m_dir.File("ref")};
    args.insert(args.end(), photos.begin(), photos.end());
    // A reference run with every descriptor open; its results in ref are what the runs with a
    // closed stream must match.
    ASSERT_EQ(Run(args, {}, m_dir.File("list")).code, 0);
    for (const int fd : {1, 2}) {
        const std::string out = m_dir.File("out" + std::to_string(fd));
        // args[3] is the value of -o, so each run writes to its own folder.
        args[3] = out;
        const Exit exit = Run(args, {fd}, m_dir.File("list" + std::to_string(fd)));
        EXPECT_FALSE(exit.signalled);
        EXPECT_EQ(exit.code, 0) << fd;
        for (const std::string &name : ListFolder(m_dir.File("ref"))) {
            EXPECT_EQ(ReadFile(out + "/" + name), ReadFile(m_dir.File("ref/" + name)))
                << fd << " " << name;
        }
    }
}

// Interrupted in the middle of the batch: the pending files go, the process ends of the signal,
// and every result that stands is whole.
TEST_F(ShrinkProcess, InterruptionsLeaveNoPendingFile)
{
    // Thirty 1200x900 photos with two jobs keep the batch running long enough to be interrupted in
    // the middle.
    const std::vector<std::string> photos = Photos(30, 1200);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        const std::string out = m_dir.File("out" + std::to_string(signal));
        const std::string list = m_dir.File("list" + std::to_string(signal));
        std::vector<std::string> args = {"-j", "2", "-o", out};
        args.insert(args.end(), photos.begin(), photos.end());
        const Exit exit = Run(args, {}, list, [&](pid_t child) {
            // Once the first result is listed, others are being written.
            for (int i = 0; i < 2000 && ReadFile(list).empty(); ++i) {
                usleep(1000);
            }
            kill(child, signal);
        });
        EXPECT_TRUE(exit.signalled) << signal;
        // The process must end of the same signal it was sent, not exit with a status.
        EXPECT_EQ(exit.code, signal);
        for (const std::string &name : ListFolder(out)) {
            // A name holding ".trelvo-" would be a pending file left behind.
            EXPECT_EQ(name.find(".trelvo-"), std::string::npos) << signal << " " << name;
            image::CPhotoImage check;
            // A result that loads at 1/8 with no warning is taken as whole.
            EXPECT_TRUE(check.LoadJpeg(out + "/" + name, 8) && check.LastWarning().empty())
                << signal << " " << name;
        }
    }
}

// On a terminal the progress bar stands on a line of its own: an interruption ends that line, so
// that the shell's prompt does not land in the middle of it.
TEST_F(ShrinkProcess, InterruptionEndsTheProgressLine)
{
    // Long enough at full size that the bar, drawn after half a second, is seen on any machine.
    const std::vector<std::string> four = Photos(4, 1200);
    std::vector<std::string> photos;
    for (int i = 0; i < 25; ++i) {
        // Four distinct files repeated 25 times give 100 paths, so the bar shows a count out of
        // "/100".
        photos.insert(photos.end(), four.begin(), four.end());
    }
    int terminal = -1, child = -1;
    // `terminal` is the master end read by the test, `child` the end given to the program.
    ASSERT_EQ(openpty(&terminal, &child, nullptr, nullptr, nullptr), 0);
    std::string shown;
    const auto readSome = [&](int timeoutMs) {
        pollfd ready = {terminal, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) {
            return false;
        }
        char buffer[512];
        const ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0) {
            return false; // the child's end is closed: it has ended
        }
        shown.append(buffer, static_cast<std::size_t>(got));
        return true;
    };
    std::vector<std::string> args = {"-j", "1", "-d", "1", "-o", m_dir.File("out")};
    args.insert(args.end(), photos.begin(), photos.end());
    const Exit exit = Run(
        args, {}, m_dir.File("list"),
        [&](pid_t pid) {
            // The parent drops its copy of the child's end, so reads on the master end fail once
            // the program's copy closes, which ends the draining loop.
            close(child);
            // Up to 200 reads of at most 100 milliseconds each, about twenty seconds, waiting for
            // the bar to appear.
            for (int i = 0; i < 200 && shown.find("/100") == std::string::npos; ++i) {
                readSome(100);
            }
            kill(pid, SIGINT);
            // Drains everything the program writes after the signal, until five seconds pass with
            // nothing or its end is closed.
            while (readSome(5000)) { }
        },
        [&] { dup2(child, 2); });
    close(terminal);
    EXPECT_TRUE(exit.signalled);
    EXPECT_EQ(exit.code, SIGINT);
    ASSERT_NE(shown.find("/100"), std::string::npos) << "no progress bar was drawn: " << shown;
    // The terminal turns the line feed into a carriage return and a line feed.
    EXPECT_EQ(shown.substr(shown.size() - 2), "\r\n") << shown;
}

// Threads that the system will not give (a memory or process limit) mean fewer jobs, said once,
// or with none every photo fails with the reason: never an abort. glibc gives each thread a stack
// as large as the stack limit; with 2 GiB stacks the address spaces below leave room for the
// signal thread and one worker, for the signal thread alone, and for no thread at all.
TEST_F(ShrinkProcess, ThreadsThatCannotStartMeanFewerJobsOrFailedPhotosNeverAnAbort)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs far more address space than these limits allow";
#endif
    const std::vector<std::string> photos = Photos(4, 160);
    struct Case
    {
        // Limit on the child's address space, in bytes.
        rlim_t addressSpace;
        int code;
        const char *said; // on standard error
        std::size_t saidTimes;
        std::size_t written;
    };
    constexpr rlim_t kGiB = 1024 * 1024 * 1024;
    // With 3 GiB each of the four photos fails with the same reason, so the text is expected four
    // times and nothing is written.
    const Case cases[] = {
        {5 * kGiB, 0, "trelvo-shrink: warning: only 1 of 2 jobs could be started: ", 1, 4},
        {3 * kGiB, 1, ": no thread could be started to shrink it: ", 4, 0},
        {1 * kGiB, 1, "trelvo-shrink: warning: no thread to watch for signals", 1, 0},
    };
    for (const Case &c : cases) {
        const std::string out = m_dir.File("out" + std::to_string(c.addressSpace));
        const std::string err = out + ".err";
        std::vector<std::string> args = {"-j", "2", "-o", out};
        args.insert(args.end(), photos.begin(), photos.end());
        // Standard error goes to a file and both limits are set in the child only, just before
        // exec, so the test process keeps its own limits.
        const Exit exit = Run(args, {}, m_dir.File("list"), {}, [&] {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            close(fd);
            const struct rlimit stack = {2 * kGiB, 2 * kGiB};
            const struct rlimit space = {c.addressSpace, c.addressSpace};
            setrlimit(RLIMIT_STACK, &stack);
            setrlimit(RLIMIT_AS, &space);
        });
        const std::vector<std::uint8_t> bytes = ReadFile(err);
        const std::string said(bytes.begin(), bytes.end());
        EXPECT_FALSE(exit.signalled) << said;
        EXPECT_EQ(exit.code, c.code) << said;
        std::size_t times = 0;
        // Counts each place where the expected text starts in standard error.
        for (std::size_t at = 0; (at = said.find(c.said, at)) != std::string::npos; ++at) {
            ++times;
        }
        EXPECT_EQ(times, c.saidTimes) << said;
        EXPECT_EQ(ListFolder(out).size(), c.written) << said;
    }
}

// The one text of the program that is not English in its source says itself in the session's
// language, as the dialog's texts do.
TEST_F(ShrinkProcess, AnEmptyFolderIsSaidInTheSessionsLanguage)
{
    const std::string empty = m_dir.File("empty");
    ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
    struct Case
    {
        const char *lang;
        const char *language;
        const char *said;
    };
    // The cases expect LANGUAGE to choose the language over LANG under a real locale, so "de:ja"
    // gives the Japanese text, and to have no effect under the C locale.
    const Case cases[] = {
        {"ja_JP.UTF-8", "", "フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。"},
        {"en_US.UTF-8", "",
            "The folder has no JPG files, or what was dropped is not a photo file."},
        {"de_DE.UTF-8", "de:ja",
            "フォルダにJPGファイルが無いか、写真ファイル以外を指定されました。"},
        {"C", "ja", "The folder has no JPG files, or what was dropped is not a photo file."},
    };
    for (const Case &c : cases) {
        const std::string err = m_dir.File("err");
        const Exit exit = Run({"-o", m_dir.File("out"), empty}, {}, m_dir.File("list"), {}, [&] {
            const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 2);
            close(fd);
            // LC_ALL and LC_MESSAGES are removed so that LANG and LANGUAGE alone decide the
            // language.
            unsetenv("LC_ALL");
            unsetenv("LC_MESSAGES");
            setenv("LANG", c.lang, 1);
            setenv("LANGUAGE", c.language, 1);
        });
        const std::vector<std::uint8_t> bytes = ReadFile(err);
        EXPECT_EQ(exit.code, 1);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "trelvo-shrink: " + empty + ": " + c.said + "\n")
            << c.lang;
    }
}

} // namespace
