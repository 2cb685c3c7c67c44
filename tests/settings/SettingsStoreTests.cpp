/*
 * Tests the settings store. The process-wide setting variables listed by AllSettings are reset in
 * SetUp, then loaded from and saved to an INI file through QSettings, CQSettingsProfile and
 * CSettingsStore. CStderrCapture redirects descriptor 2 into a temporary file so the exact warning
 * lines can be compared. CFifoWatch polls a path from a second thread and releases anyone who
 * opens a FIFO there for reading, so such an open shows up as a flag and not as a hang.
 * Table-driven suites cover failed saves, non-regular or oversized files, files that are not the
 * program's, stored folder paths and where the XDG rules put the file.
 */
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <QFile>
#include <QSettings>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/FileSizeLimit.h"
#include "support/TempDir.h"

using namespace settings;
using testing_support::CTempDir;

namespace {

// What this process writes to standard error while it lives.
class CStderrCapture
{
public:
    // Keeps a duplicate of the real descriptor 2 so the destructor can put it back.
    CStderrCapture()
        : m_file(std::tmpfile())
        , m_saved(dup(STDERR_FILENO))
    {
        // Flushes the stdio buffer first, so text written before the capture goes to the real
        // stderr and not into the file.
        std::fflush(stderr);
        dup2(fileno(m_file), STDERR_FILENO);
    }
    ~CStderrCapture()
    {
        // Flushes before restoring, so text written during the capture lands in the file and not
        // after it.
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        std::fclose(m_file);
    }
    CStderrCapture(const CStderrCapture &) = delete;
    CStderrCapture &operator=(const CStderrCapture &) = delete;

    std::string Text() const
    {
        std::fflush(stderr);
        std::string text;
        char buffer[4096];
        // pread from offset text.size() reads the whole file from the start without moving the
        // file offset shared with descriptor 2, so later writes still append after what was read.
        for (ssize_t got;
             (got = pread(fileno(m_file), buffer, sizeof buffer, static_cast<off_t>(text.size())))
             > 0;) {
            text.append(buffer, static_cast<size_t>(got));
        }
        return text;
    }

private:
    std::FILE *m_file;
    int m_saved;
};

// Notices anyone opening a FIFO for reading, and lets them go by opening it for writing: a
// reader would otherwise wait for ever.
class CFifoWatch
{
public:
    explicit CFifoWatch(const std::string &path)
        : m_thread([this, path] {
            while (!m_stop) {
                struct stat status;
                // lstat does not follow a link, so only a FIFO at the path itself is handled.
                if (lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                    // With O_NONBLOCK, opening a FIFO for writing fails while no reader has it
                    // open. Success therefore means someone is waiting to read, and opening and
                    // closing lets their open and read finish.
                    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {
                        m_readerSeen = true;
                        close(fd);
                    }
                }
                // Polls every 5 ms until the destructor sets m_stop.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    { }
    ~CFifoWatch()
    {
        // Stops and joins the thread before the atomics it uses are destroyed.
        m_stop = true;
        m_thread.join();
    }
    bool ReaderSeen() const { return m_readerSeen; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerSeen{false};
    std::thread m_thread;
};

bool IsOneLine(const std::string &text)
{
    // Exactly one newline, and at the end: "a\n" passes, while "" and "a\nb\n" fail.
    return !text.empty() && text.find('\n') == text.size() - 1;
}

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Process start: integers 0, texts empty.
        for (const SettingInfo &info : AllSettings()) {
            if (info.integer) {
                *info.integer = 0;
            } else {
                info.text->clear();
            }
        }
    }

    QString File() const { return QString::fromStdString(m_dir.File("s.conf")); }

    void Load() { Load(File()); }
    void Load(const QString &path)
    {
        QSettings file(path, QSettings::IniFormat);
        CQSettingsProfile profile(file);
        CSettingsStore(profile).LoadSettings();
    }

    bool Save() { return Save(File()); }
    bool Save(const QString &path)
    {
        QSettings file(path, QSettings::IniFormat);
        CQSettingsProfile profile(file);
        return CSettingsStore(profile).SaveSettings();
    }

    CTempDir m_dir;
};

TEST_F(SettingsStore, FirstStartGivesTheDefaultsAndTheFirstSaveWritesAllTwenty)
{
    Load();
    // A home of "/" is treated as empty, so the expected defaults do not begin with "//".
    const std::string home = HomeFolder() == "/" ? "" : HomeFolder();
    EXPECT_EQ(CompressPath, home + "/Marnoth/縮小画像フォルダ");
    EXPECT_EQ(BasePath, home + "/Marnoth");
    EXPECT_EQ(CameraPath, "");
    EXPECT_EQ(Rate, "0.4");
    EXPECT_EQ(CompressDenom, 2);
    EXPECT_EQ(CompressRate, 60);
    EXPECT_EQ(SameFolder, 0);
    EXPECT_EQ(Color, 1);
    EXPECT_EQ(Hue, 0);
    EXPECT_EQ(Saturation, 40);
    EXPECT_EQ(Value, 10);
    EXPECT_EQ(
        (std::vector<int>{DspTime, ExifCheck, PicWindow, Delete, Edge, Depth, Sharp, ModMode}),
        (std::vector<int>{3, 0, 0, 1, 50, 50, 50, 1}));
    EXPECT_EQ(Clipboard, 1);

    Save();
    QSettings file(File(), QSettings::IniFormat);
    file.beginGroup(QString::fromUtf8(kSection));
    // All twenty keys are written, including those at their default and the empty CameraPath.
    EXPECT_EQ(file.childKeys().size(), 20);
    EXPECT_EQ(file.value("ModMode").toInt(), 1);
    EXPECT_EQ(file.value("CameraPath").toString(), QString());
}

TEST_F(SettingsStore, ValuesRoundTripUnchanged)
{
    Load();
    // Edge values: negatives, 2147483647 (the int maximum), and text with a comma, quotes, spaces
    // and CJK characters, which the INI text must hold unchanged.
    Hue = -20;
    Saturation = -100;
    Value = 2147483647;
    CompressDenom = 3;
    CompressRate = -5;
    CompressPath = "/data/写真, 縮小 \"new\"";
    CameraPath = "";
    Rate = "0.4x";
    Edge = -7;
    Save();
    // Every value is changed before the load, so passing values must have come from the file.
    Hue = Saturation = Value = CompressDenom = CompressRate = Edge = 0;
    CompressPath = Rate = "changed";
    Load();
    EXPECT_EQ(Hue, -20);
    EXPECT_EQ(Saturation, -100);
    EXPECT_EQ(Value, 2147483647);
    EXPECT_EQ(CompressDenom, 3);
    EXPECT_EQ(CompressRate, -5);
    EXPECT_EQ(CompressPath, "/data/写真, 縮小 \"new\"");
    EXPECT_EQ(CameraPath, "");
    EXPECT_EQ(Rate, "0.4x");
    EXPECT_EQ(Edge, -7);
}

// The clipboard switch came after the other values: a file written before it has the nineteen
// others only, and its user gets the shots on the clipboard as a new user does. Once saved, an
// off stays off.
TEST_F(SettingsStore, ClipboardIsOnInAnOlderFileAndSurvivesASave)
{
    {
        // The block ends before Load, and QSettings writes its changes when it is destroyed.
        QSettings file(File(), QSettings::IniFormat);
        file.beginGroup(QString::fromUtf8(kSection));
        for (const SettingInfo &info : AllSettings()) {
            if (std::string(info.key) != "Clipboard") {
                // Every key but Clipboard: integers 0 and texts "/old".
                file.setValue(info.key, info.integer ? QVariant(0) : QVariant("/old"));
            }
        }
    }
    Load();
    EXPECT_EQ(Clipboard, 1);
    EXPECT_EQ(CompressRate, 0); // the older file was read
    // Clipboard is switched off and saved, then set on in memory, so reading 0 back shows the
    // saved off was kept.
    Clipboard = 0;
    Save();
    Clipboard = 1;
    Load();
    EXPECT_EQ(Clipboard, 0);
}

TEST_F(SettingsStore, UnreadableIntegersGiveTheirDefault)
{
    {
        QSettings file(File(), QSettings::IniFormat);
        file.beginGroup(QString::fromUtf8(kSection));
        // Text that is not a number, a number beyond int, an empty value, and a number with spaces
        // around it; the first three fall back to their defaults 60, 0 and 40.
        file.setValue("CompressRate", "sixty");
        file.setValue("Hue", "99999999999");
        file.setValue("Saturation", "");
        file.setValue("Value", " 15 ");
    }
    Load();
    EXPECT_EQ(CompressRate, 60);
    EXPECT_EQ(Hue, 0);
    EXPECT_EQ(Saturation, 40);
    EXPECT_EQ(Value, 15);
}

TEST_F(SettingsStore, TwoInstancesEndWithTheLastOnesValues)
{
    // Two QSettings objects on one file, each with its own copy of the values. The explicit sync
    // after each save fixes the order of writing, and the later save's values win, including Hue,
    // which the first never set.
    QSettings first(File(), QSettings::IniFormat);
    QSettings second(File(), QSettings::IniFormat);
    CQSettingsProfile firstProfile(first), secondProfile(second);
    CSettingsStore(firstProfile).LoadSettings();
    CSettingsStore(secondProfile).LoadSettings();
    CompressRate = 70;
    CSettingsStore(firstProfile).SaveSettings();
    first.sync();
    CompressRate = 80;
    Hue = 12;
    CSettingsStore(secondProfile).SaveSettings();
    second.sync();
    CompressRate = Hue = 0;
    Load();
    EXPECT_EQ(CompressRate, 80);
    EXPECT_EQ(Hue, 12);
}

// A disk that fills during the save (a file size limit here, which binds root too): the save
// fails and the earlier file is still whole, never emptied or cut.
TEST_F(SettingsStore, FailedSaveLeavesTheEarlierFileWhole)
{
    Load();
    Save();
    const QString file = File();
    const std::vector<std::uint8_t> before = testing_support::ReadFile(file.toStdString());
    // A file of at least 200 bytes, so an emptied or truncated file would show as a difference.
    ASSERT_GT(before.size(), 200u);

    // A 4000-byte path takes the file past the 1024-byte limit below.
    CompressPath = "/" + std::string(4000, 'x');
    {
        // The block destroys the limit first and then the capture, so the failure message stays
        // out of the test output.
        CStderrCapture errors;
        const testing_support::CFileSizeLimit fullDisk(1024);
        ASSERT_TRUE(fullDisk.Active());
        EXPECT_FALSE(Save());
    }

    EXPECT_EQ(testing_support::ReadFile(file.toStdString()), before);
    // No temporary file is left beside s.conf.
    EXPECT_EQ(testing_support::ListFolder(m_dir.Path()), std::vector<std::string>{"s.conf"});
    // Without the limit the same save goes through.
    Save();
    CompressPath.clear();
    Load();
    EXPECT_EQ(CompressPath, "/" + std::string(4000, 'x'));
}

TEST_F(SettingsStore, FirstSaveCreatesTheMissingFolders)
{
    // Two folders on the way to this file do not exist yet.
    const QString file = QString::fromStdString(m_dir.File("new/deeper/s.conf"));
    Load(file);
    Hue = -33;
    CompressPath = "/data/out";
    CStderrCapture errors;
    EXPECT_TRUE(Save(file));
    // Creating the folders writes nothing to standard error.
    EXPECT_EQ(errors.Text(), "");
    Hue = 0;
    CompressPath.clear();
    Load(file);
    EXPECT_EQ(Hue, -33);
    EXPECT_EQ(CompressPath, "/data/out");
    EXPECT_EQ(
        testing_support::ListFolder(m_dir.File("new/deeper")), std::vector<std::string>{"s.conf"});
}

// Each entry of a folder: the bytes of a regular file, else its kind.
std::map<std::string, std::string> Snapshot(const std::string &folder)
{
    std::map<std::string, std::string> entries;
    for (const std::string &name : testing_support::ListFolder(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status;
        // lstat, so a symbolic link is recorded as "<other>" and not as its target's bytes;
        // ExistingFile relies on this to recognise a link.
        lstat(path.c_str(), &status);
        if (S_ISREG(status.st_mode)) {
            const std::vector<std::uint8_t> bytes = testing_support::ReadFile(path);
            entries[name] = std::string(bytes.begin(), bytes.end());
        } else {
            entries[name] = S_ISFIFO(status.st_mode) ? "<fifo>" : "<other>";
        }
    }
    return entries;
}

struct FailedSaveCase
{
    const char *name;
    const char *file; // inside the test folder
    // Runs after a first save has succeeded, so the folder already holds a valid s.conf.
    void (*prepare)(const std::string &folder); // makes the save fail, with s.conf already saved
    // rlim_t like the resource limits; 0 means the save runs with no file size limit.
    rlim_t fileSizeLimit; // 0: none
};

void PrintTo(const FailedSaveCase &c, std::ostream *os)
{
    *os << c.name;
}

const FailedSaveCase kFailedSaves[] = {
    {"DiskFull", "s.conf", [](const std::string &) { CompressPath = "/" + std::string(4000, 'x'); },
        1024},
    {"FolderIsAFile", "plain/s.conf",
        [](const std::string &folder) {
            // A regular file named plain stands where the folder would be, so plain/s.conf cannot
            // be created.
            testing_support::WriteFile(folder + "/plain", {'k', 'e', 'e', 'p'});
        },
        0},
    {"FifoInPlace", "s.conf",
        [](const std::string &folder) {
            std::filesystem::remove(folder + "/s.conf");
            // A fatal assertion in this lambda returns only from the lambda; the failure is still
            // recorded for the test.
            ASSERT_EQ(mkfifo((folder + "/s.conf").c_str(), 0600), 0);
        },
        0},
    {"FolderInPlace", "s.conf",
        [](const std::string &folder) {
            std::filesystem::remove(folder + "/s.conf");
            std::filesystem::create_directory(folder + "/s.conf");
        },
        0},
};

class FailedSave : public SettingsStore, public ::testing::WithParamInterface<FailedSaveCase>
{ };

// The earlier state of the folder stays as it was, and standard error says in one line why.
TEST_P(FailedSave, KeepsTheEarlierFileAndSaysWhy)
{
    const FailedSaveCase &c = GetParam();
    Load();
    ASSERT_TRUE(Save());
    c.prepare(m_dir.Path());
    const auto before = Snapshot(m_dir.Path());
    const QString file = QString::fromStdString(m_dir.File(c.file));
    // The watcher is started before the file is opened, so any open of the FIFO for reading is
    // released and recorded.
    CFifoWatch watch(m_dir.File("s.conf"));
    const auto stored = OpenSettingsFile(file);
    CQSettingsProfile profile(*stored);
    CStderrCapture errors;
    bool saved = true;
    // Only DiskFull sets a limit, and it ends with the save's scope.
    if (c.fileSizeLimit) {
        const testing_support::CFileSizeLimit fullDisk(c.fileSizeLimit);
        ASSERT_TRUE(fullDisk.Active());
        saved = CSettingsStore(profile).SaveSettings();
    } else {
        saved = CSettingsStore(profile).SaveSettings();
    }
    // A seen reader would mean the save opened the FIFO for reading.
    EXPECT_FALSE(watch.ReaderSeen());
    EXPECT_FALSE(saved);
    EXPECT_EQ(Snapshot(m_dir.Path()), before);
    const std::string text = errors.Text();
    EXPECT_TRUE(IsOneLine(text)) << text;
    // The line must begin with the prefix, the path and a colon; the reason after that is not
    // compared.
    EXPECT_EQ(
        text.find("settings_tests: cannot save the settings to " + file.toStdString() + ": "), 0u)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedSave, ::testing::ValuesIn(kFailedSaves),
    [](const auto &info) { return std::string(info.param.name); });

struct HostileFileCase
{
    const char *name;
    void (*make)(const std::string &path);
    bool read; // the stored CompressRate 75 applies
    const char *warning; // part of the one warning line, or empty for none
    // When false, a save is refused with "it is not a regular file".
    bool saved; // a save then goes through and the file reads back
};

void PrintTo(const HostileFileCase &c, std::ostream *os)
{
    *os << c.name;
}

// A settings file whose values are followed by a comment that brings it to `size` bytes.
void MakeSettingsFile(const std::string &path, long long size)
{
    // The header and the comment's ";" take 35 bytes, so size must be above that. For 64, 28
    // dashes and a newline are added: 35 + 28 + 1 = 64.
    std::string text = "[VantrelSettings]\nCompressRate=75\n;";
    text.append(static_cast<size_t>(size) - text.size() - 1, '-');
    text += '\n';
    testing_support::WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

const HostileFileCase kHostileFiles[] = {
    {"Fifo", [](const std::string &path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, false,
        "it is not a regular file", false},
    {"Folder", [](const std::string &path) { std::filesystem::create_directory(path); }, false,
        "it is not a regular file", false},
    // Sparse: a gigabyte that takes no disk, and that must not be read into memory.
    {"OneGigabyte",
        [](const std::string &path) {
            MakeSettingsFile(path, 64);
            // Growing the file adds only a hole of zero bytes, so the stored CompressRate line
            // stays at the start.
            std::filesystem::resize_file(path, 1ull << 30);
        },
        false, "it is larger than 1048576 bytes", true},
    {"JustOverTheLimit",
        [](const std::string &path) { MakeSettingsFile(path, kMaxSettingsFileSize + 1); }, false,
        "it is larger than 1048576 bytes", true},
    {"AtTheLimit", [](const std::string &path) { MakeSettingsFile(path, kMaxSettingsFileSize); },
        true, "", true},
};

class HostileFile : public SettingsStore, public ::testing::WithParamInterface<HostileFileCase>
{ };

TEST_P(HostileFile, IsReadOnlyWhenARegularFileOfSaneSize)
{
    const HostileFileCase &c = GetParam();
    c.make(File().toStdString());
    CFifoWatch watch(File().toStdString());
    // Declared outside the block, so the same QSettings object serves the load and the later save.
    std::unique_ptr<QSettings> stored;
    {
        CStderrCapture errors;
        stored = OpenSettingsFile(File());
        CQSettingsProfile profile(*stored);
        CSettingsStore(profile).LoadSettings();
        const std::string text = errors.Text();
        if (*c.warning) {
            EXPECT_TRUE(IsOneLine(text)) << text;
            EXPECT_EQ(text.find("settings_tests: ignoring the settings file " + File().toStdString()
                          + ": " + c.warning + "; the defaults apply"),
                0u)
                << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
    // 60 is CompressRate's default, which applies whenever the file is ignored.
    EXPECT_EQ(CompressRate, c.read ? 75 : 60);
    EXPECT_EQ(Hue, 0);

    Hue = 21;
    {
        CStderrCapture errors;
        CQSettingsProfile profile(*stored);
        // An oversized regular file is replaced by the save, while a FIFO or a folder is refused.
        EXPECT_EQ(CSettingsStore(profile).SaveSettings(), c.saved);
        stored->sync();
        const std::string text = errors.Text();
        if (c.saved) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_TRUE(IsOneLine(text)) << text;
            EXPECT_EQ(text,
                "settings_tests: cannot save the settings to " + File().toStdString()
                    + ": it is not a regular file\n");
        }
    }
    EXPECT_FALSE(watch.ReaderSeen());
    if (c.saved) {
        Hue = 0;
        Load();
        EXPECT_EQ(Hue, 21);
        // The replaced file is under 4096 bytes, so the gigabyte was neither kept nor copied.
        EXPECT_LT(std::filesystem::file_size(File().toStdString()), 4096u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, HostileFile, ::testing::ValuesIn(kHostileFiles),
    [](const auto &info) { return std::string(info.param.name); });

// What stands in the settings file's place before a save.
struct ExistingFileCase
{
    const char *name;
    // Makes `settings` (and maybe `other`, a file beside it); false when this machine cannot
    // (no root for another user's file).
    bool (*make)(const std::string &settings, const std::string &other);
    // Null when the save goes through and replaces the file.
    const char *refusal; // the reason of the one warning line, or null when the save goes through
};

void PrintTo(const ExistingFileCase &c, std::ostream *os)
{
    *os << c.name;
}

void WriteText(const std::string &path, const std::string &text)
{
    testing_support::WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Text without any settings group, used as a link target that the save must leave unchanged.
constexpr char kShadowLike[] = "root:*:19000:0:99999:7:::\ndaemon:*:19000:0:99999:7:::\n";

const ExistingFileCase kExistingFiles[] = {
    // A dotfile manager keeps the real file elsewhere and links it in.
    {"LinkToOurSettings",
        [](const std::string &settings, const std::string &other) {
            WriteText(other, "[VantrelSettings]\nCompressRate=75\n");
            return symlink(other.c_str(), settings.c_str()) == 0;
        },
        nullptr},
    {"LinkToAnotherFile",
        [](const std::string &settings, const std::string &other) {
            WriteText(other, kShadowLike);
            return symlink(other.c_str(), settings.c_str()) == 0;
        },
        "it holds no Trelvo settings"},
    {"AnotherFileInPlace",
        [](const std::string &settings, const std::string &) {
            WriteText(settings, "[Desktop Entry]\nName=Other\n");
            return true;
        },
        "it holds no Trelvo settings"},
    {"OurGroupAfterOthers",
        [](const std::string &settings, const std::string &) {
            // The group comes after a comment and another group, and its section line ends in CR
            // LF; it is still taken as a file of the program's own.
            WriteText(settings, "; kept by hand\n[General]\nx=1\n\n[VantrelSettings]\r\nHue=4\n");
            return true;
        },
        nullptr},
    {"EmptyFile",
        [](const std::string &settings, const std::string &) {
            WriteText(settings, "");
            return true;
        },
        nullptr},
    {"AnotherUsersSettings",
        [](const std::string &settings, const std::string &) {
            WriteText(settings, "[VantrelSettings]\nCompressRate=75\n");
            // Only root can hand the file to another owner; elsewhere this returns false and the
            // test is skipped.
            return geteuid() == 0 && chown(settings.c_str(), 65534, 65534) == 0;
        },
        "it belongs to another user"},
};

class ExistingFile : public SettingsStore, public ::testing::WithParamInterface<ExistingFileCase>
{ };

// A save replaces only a file of this user's that holds Trelvo's settings, through a link too;
// anything else stays byte for byte as it was, with its owner, and the save says why.
TEST_P(ExistingFile, IsReplacedOnlyWhenItHoldsOurSettings)
{
    const ExistingFileCase &c = GetParam();
    const std::string settings = File().toStdString();
    const std::string other = m_dir.File("elsewhere");
    if (!c.make(settings, other)) {
        GTEST_SKIP() << "this machine cannot make the case (another user's file needs root)";
    }
    const auto before = Snapshot(m_dir.Path());
    struct stat ownerBefore;
    // stat follows a link, so in link cases the owner compared is the target's.
    ASSERT_EQ(stat(settings.c_str(), &ownerBefore), 0);

    std::unique_ptr<QSettings> stored = OpenSettingsFile(File());
    CQSettingsProfile profile(*stored);
    CSettingsStore(profile).LoadSettings();
    Hue = 21;
    CStderrCapture errors;
    const bool saved = CSettingsStore(profile).SaveSettings();
    if (c.refusal) {
        EXPECT_FALSE(saved);
        EXPECT_EQ(errors.Text(),
            "settings_tests: cannot save the settings to " + settings + ": " + c.refusal + "\n");
        // A refused save changes no entry in the folder, neither bytes nor kind.
        EXPECT_EQ(Snapshot(m_dir.Path()), before);
        struct stat ownerAfter;
        ASSERT_EQ(stat(settings.c_str(), &ownerAfter), 0);
        EXPECT_EQ(ownerAfter.st_uid, ownerBefore.st_uid);
        EXPECT_EQ(ownerAfter.st_gid, ownerBefore.st_gid);
        return;
    }
    EXPECT_TRUE(saved);
    EXPECT_EQ(errors.Text(), "");
    struct stat link;
    ASSERT_EQ(lstat(settings.c_str(), &link), 0);
    // A link stays a link, and the file it names holds the settings.
    EXPECT_EQ(S_ISLNK(link.st_mode), before.at("s.conf") == "<other>");
    Hue = 0;
    Load();
    EXPECT_EQ(Hue, 21);
}

INSTANTIATE_TEST_SUITE_P(Files, ExistingFile, ::testing::ValuesIn(kExistingFiles),
    [](const auto &info) { return std::string(info.param.name); });

struct StoredFolderCase
{
    const char *name;
    const char *line; // as it stands in the file, after the section line
    std::string *setting;
    // Null means the setting's default is expected.
    const char *kept; // the value used, or null for the default
    const char *warning; // part of the one warning line, or empty for none
};

void PrintTo(const StoredFolderCase &c, std::ostream *os)
{
    *os << c.name;
}

// The \x escapes in LoneSurrogate and Nul are written as text in the file, and QSettings decodes
// them when reading; NotUtf8 puts raw bytes into the file.
const StoredFolderCase kStoredFolders[] = {
    {"Tilde", "CompressPath=~/out", &CompressPath, nullptr,
        "the stored CompressPath \"~/out\" is not an absolute path; using "},
    {"Relative", "CompressPath=out", &CompressPath, nullptr, "is not an absolute path"},
    {"Empty", "CompressPath=", &CompressPath, nullptr, "is not an absolute path"},
    {"RelativeBase", "BasePath=base/photos", &BasePath, nullptr,
        "the stored BasePath \"base/photos\" is not an absolute path"},
    {"NotUtf8", "CompressPath=/data/\xff\xfe", &CompressPath, nullptr,
        "the stored CompressPath is not valid UTF-8; using "},
    {"LoneSurrogate", "CompressPath=/data/\\xd800/x", &CompressPath, nullptr, "is not valid UTF-8"},
    {"Nul", "BasePath=/data/\\x0/x", &BasePath, nullptr, "holds a NUL character"},
    {"Absolute", "CompressPath=/data/写真 縮小", &CompressPath, "/data/写真 縮小", ""},
    {"AbsoluteBase", "BasePath=/srv/base", &BasePath, "/srv/base", ""},
};

class StoredFolder : public SettingsStore, public ::testing::WithParamInterface<StoredFolderCase>
{ };

TEST_P(StoredFolder, IsUsedOnlyWhenAbsoluteAndWhole)
{
    const StoredFolderCase &c = GetParam();
    // The file holds only the section line and this one line, so every other setting keeps its
    // default.
    const std::string text = std::string("[VantrelSettings]\n") + c.line + "\n";
    testing_support::WriteFile(
        File().toStdString(), std::vector<std::uint8_t>(text.begin(), text.end()));
    CStderrCapture errors;
    Load();
    // The key name comes from which variable the case points at.
    const std::string key = c.setting == &CompressPath ? "CompressPath" : "BasePath";
    // DefaultText gives the default the store falls back to for this key.
    const std::string expected = c.kept ? c.kept : DefaultText(key.c_str());
    EXPECT_EQ(*c.setting, expected);
    if (*c.warning) {
        EXPECT_TRUE(IsOneLine(errors.Text())) << errors.Text();
        EXPECT_NE(errors.Text().find(c.warning), std::string::npos) << errors.Text();
        // The warning ends by naming the value that is used instead.
        EXPECT_NE(errors.Text().find("; using " + expected + "\n"), std::string::npos)
            << errors.Text();
    } else {
        EXPECT_EQ(errors.Text(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Values, StoredFolder, ::testing::ValuesIn(kStoredFolders),
    [](const auto &info) { return std::string(info.param.name); });

struct ConfigHomeCase
{
    const char *name;
    // A value starting with "/" gets the test folder's path put in front of it, so every file
    // stays inside the test folder.
    const char *xdgConfigHome; // inside the test folder when it starts with "/"; null: unset
    const char *folder; // where the file is looked for, inside the test folder
};

void PrintTo(const ConfigHomeCase &c, std::ostream *os)
{
    *os << c.name;
}

// Only an absolute XDG_CONFIG_HOME is used, with a trailing slash dropped; unset, empty, relative
// and tilde values all fall back to HOME's .config folder.
const ConfigHomeCase kConfigHomes[] = {
    {"Unset", nullptr, "/home/.config"},
    {"Empty", "", "/home/.config"},
    {"Relative", "xdg", "/home/.config"},
    {"Tilde", "~/xdg", "/home/.config"},
    {"Absolute", "/xdg", "/xdg"},
    {"AbsoluteWithSlash", "/xdg/", "/xdg"},
};

class ConfigHome : public ::testing::TestWithParam<ConfigHomeCase>
{
protected:
    void SetUp() override
    {
        // The environment is process-wide, so both variables are saved here and restored in
        // TearDown, including one that was unset.
        for (const char *name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char *value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override
    {
        for (const auto &[name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }

    CTempDir m_dir;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The settings are found where the XDG base-directory rules put them, and read from there.
TEST_P(ConfigHome, PicksTheSettingsFile)
{
    const ConfigHomeCase &c = GetParam();
    // HOME ends in a slash, yet the expected path has a single one, so the file name is joined
    // without a doubled separator.
    setenv("HOME", (m_dir.Path() + "/home/").c_str(), 1);
    if (!c.xdgConfigHome) {
        unsetenv("XDG_CONFIG_HOME");
    } else if (c.xdgConfigHome[0] == '/') {
        setenv("XDG_CONFIG_HOME", (m_dir.Path() + c.xdgConfigHome).c_str(), 1);
    } else {
        setenv("XDG_CONFIG_HOME", c.xdgConfigHome, 1);
    }
    const std::string expected =
        m_dir.Path() + c.folder + "/" + kOrganisation + "/trelvo-settings.conf";
    EXPECT_EQ(UserSettingsPath(QStringLiteral("trelvo-settings")).toStdString(), expected);

    // The file is written where the path above points, and OpenUserSettings must open that same
    // file and read 77 from it.
    std::filesystem::create_directories(std::filesystem::path(expected).parent_path());
    const std::string text = "[VantrelSettings]\nCompressRate=77\n";
    testing_support::WriteFile(expected, std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto stored = OpenUserSettings(QStringLiteral("trelvo-settings"));
    EXPECT_EQ(stored->fileName().toStdString(), expected);
    EXPECT_EQ(stored->value("VantrelSettings/CompressRate").toInt(), 77);
}

INSTANTIATE_TEST_SUITE_P(Environments, ConfigHome, ::testing::ValuesIn(kConfigHomes),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
