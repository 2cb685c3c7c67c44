/*
 * Tests the program's start-up from the command line. The display cases call app::DisplayProblem
 * with fake X11 and Wayland probes that record what they were asked and answer as the case says.
 * The program cases fork and exec the built binary under a chosen environment, capturing its exit
 * status, stdout and stderr. The rest check the manual page text, that an ending signal or EndRun
 * still saves the settings, and that Qt's own strings follow the locale. CEnvironment scopes
 * changes to the test process's variables, while RunTrelvo changes only the child's.
 */
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLocale>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/CommandLine.h"
#include "app/MainApp.h"
#include "cli/CommandDoc.h"
#include "fakes/FakeDesktop.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"
#include "ui/QtTestEnvironment.h"

using namespace testing_support;

namespace {

// Sets the variables of `values` (a null value unsets one) and puts them back when it goes.
class CEnvironment
{
public:
    // Each variable's old value is recorded before it is changed, so the destructor can put it
    // back; a null value in `values` unsets the variable.
    explicit CEnvironment(const std::map<std::string, const char *> &values)
    {
        for (const auto &[name, value] : values) {
            const char *old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
        }
    }
    // A variable that was unset before is unset again rather than set to an empty string.
    ~CEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }

private:
    // nullopt marks a variable that did not exist before the change.
    std::map<std::string, std::optional<std::string>> m_saved;
};

// One display case: the environment and arguments it adds, what each fake probe answers, and what
// DisplayProblem must return and ask.
struct DisplayCase
{
    const char *name;
    std::map<std::string, const char *> environment;
    std::vector<std::string> args;
    bool x11Opens;
    bool waylandAnswers;
    const char *expected; // the problem; empty when Qt may go on
    const char *x11Asked; // the X display the probe was asked for, null when not asked
    const char *waylandAsked; // the socket the probe was asked for, null when not asked
};

void PrintTo(const DisplayCase &c, std::ostream *os)
{
    *os << c.name;
}

class DisplayProblem : public ::testing::TestWithParam<DisplayCase>
{ };

// Every display variable starts unset and XDG_RUNTIME_DIR is fixed, so a relative Wayland socket
// name always resolves under /run/user/1000; the case's own values then override these.
TEST_P(DisplayProblem, ChecksThePlatformQtWouldUse)
{
    const DisplayCase &c = GetParam();
    std::map<std::string, const char *> environment = {{"QT_QPA_PLATFORM", nullptr},
        {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"XDG_SESSION_TYPE", nullptr},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    for (const auto &[name, value] : c.environment) {
        environment[name] = value;
    }
    const CEnvironment scope(environment);
    std::vector<std::string> args = c.args;
    // The program name goes first, as argv[0]; `argv` points into the strings of `args`, so `args`
    // must outlive the call.
    args.insert(args.begin(), "trelvo");
    std::vector<char *> argv;
    for (std::string &arg : args) {
        argv.push_back(arg.data());
    }
    std::optional<std::string> x11Asked;
    std::optional<std::string> waylandAsked;
    app::DisplayProbes probes;
    // The fake probe records the display name it was given and answers with the case's value; a
    // null name is recorded as "(null)".
    probes.x11 = [&](const char *name) {
        x11Asked = name ? name : "(null)";
        return c.x11Opens;
    };
    probes.wayland = [&](const std::string &socket) {
        waylandAsked = socket;
        return c.waylandAnswers;
    };
    EXPECT_EQ(app::DisplayProblem(static_cast<int>(argv.size()), argv.data(), probes), c.expected);
    // The probe must have been asked exactly when the case names a display, and then for that
    // display.
    EXPECT_EQ(x11Asked.has_value(), c.x11Asked != nullptr);
    if (x11Asked && c.x11Asked) {
        EXPECT_EQ(*x11Asked, c.x11Asked);
    }
    EXPECT_EQ(waylandAsked.has_value(), c.waylandAsked != nullptr);
    if (waylandAsked && c.waylandAsked) {
        EXPECT_EQ(*waylandAsked, c.waylandAsked);
    }
}

constexpr const char kSetDisplay[] =
    ": set DISPLAY to the X server of a running desktop (under Wayland, XWayland's)";

// Worked examples: "wayland-1" joins XDG_RUNTIME_DIR to give /run/user/1000/wayland-1; "/tmp/wl"
// is used as it is; with WAYLAND_DISPLAY unset the socket asked for is wayland-0. "wayland;xcb"
// probes both and reports only when both fail. A -platform or -display argument overrides the
// environment, and the unprobed platforms "offscreen" and "vnc" ask nothing.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayProblem,
    ::testing::Values(
        DisplayCase{"X11WithoutDisplay", {{"QT_QPA_PLATFORM", "xcb"}}, {}, true, true,
            "cannot open the display (DISPLAY is not set): set DISPLAY to the X server of a "
            "running desktop (under Wayland, XWayland's)",
            nullptr, nullptr},
        DisplayCase{"X11Unreachable", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, {}, false,
            true,
            "cannot open the display \":5\": set DISPLAY to the X server of a running desktop "
            "(under Wayland, XWayland's)",
            ":5", nullptr},
        DisplayCase{"X11Reachable", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}}, {}, true,
            false, "", ":5", nullptr},
        DisplayCase{"DisplayArgumentWins", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":5"}},
            {"-display", ":7"}, true, false, "", ":7", nullptr},
        DisplayCase{"PlatformArgumentWins", {{"QT_QPA_PLATFORM", "xcb"}},
            {"-platform", "offscreen"}, false, false, "", nullptr, nullptr},
        DisplayCase{"UncheckedPlatform", {{"QT_QPA_PLATFORM", "vnc"}}, {}, false, false, "",
            nullptr, nullptr},
        DisplayCase{"WaylandAnswers",
            {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}}, {}, false, true, "",
            nullptr, "/run/user/1000/wayland-1"},
        DisplayCase{"WaylandAbsoluteSocket",
            {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/tmp/wl"}}, {}, false, true, "",
            nullptr, "/tmp/wl"},
        DisplayCase{"WaylandThenX11BothMissing",
            {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, {}, false, false,
            "cannot open the display \":0\" nor the Wayland display \"wayland-0\": set DISPLAY to "
            "the X server of a running desktop (under Wayland, XWayland's), or WAYLAND_DISPLAY to "
            "a running compositor",
            ":0", "/run/user/1000/wayland-0"},
        DisplayCase{"WaylandMissingX11Works",
            {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, {}, true, false, "", ":0",
            "/run/user/1000/wayland-0"},
        DisplayCase{"QtsOwnChoiceOnAWaylandSession",
            {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}}, {}, false, true, "", nullptr,
            "/run/user/1000/wayland-0"}));

// Runs the trelvo program with `args` and `environment` (null unsets); its exit status, or the
// signal that ended it as a negative number, and what it wrote on stdout and stderr.
struct ProgramRun
{
    int status;
    std::string out;
    std::string err;
};

// The child's stdout and stderr go to files in a temporary folder that lives until the call
// returns; `whileRunning` runs in the parent before the wait, so it can signal the child.
ProgramRun RunTrelvo(const std::vector<std::string> &args,
    const std::map<std::string, const char *> &environment,
    const std::function<void(pid_t)> &whileRunning = {})
{
    CTempDir dir;
    const std::string outPath = dir.File("out");
    const std::string errPath = dir.File("err");
    const pid_t child = fork();
    // Only the child sets the environment, so the test process keeps its own variables; exit
    // status 127 marks a failed redirect or exec.
    if (child == 0) {
        for (const auto &[name, value] : environment) {
            value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
        }
        if (!freopen(outPath.c_str(), "w", stdout) || !freopen(errPath.c_str(), "w", stderr)) {
            _exit(127);
        }
        // argv is null-terminated for execv, with the binary's path as argv[0].
        std::vector<char *> argv = {const_cast<char *>(TRELVO_BINARY)};
        for (const std::string &arg : args) {
            argv.push_back(const_cast<char *>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(TRELVO_BINARY, argv.data());
        _exit(127);
    }
    if (whileRunning) {
        whileRunning(child);
    }
    // waitpid blocks until the child ends; a child ended by SIGTERM (15) gives a status of -15,
    // telling it apart from an exit code.
    int raw = 0;
    waitpid(child, &raw, 0);
    const auto text = [](const std::string &path) {
        const std::vector<std::uint8_t> bytes = ReadFile(path);
        return std::string(bytes.begin(), bytes.end());
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw), text(outPath), text(errPath)};
}

TEST(TrelvoProgram, WithoutADisplaySaysSoInOneLineAndExitsOne)
{
    const ProgramRun run = RunTrelvo(
        {}, {{"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err.rfind("trelvo: cannot open the display (DISPLAY is not set): set DISPLAY", 0), 0u)
        << run.err;
    // Counting newlines requires the whole message to be a single line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Both run with DISPLAY unset and must succeed with exactly the text built from the program's
// documentation.
TEST(TrelvoProgram, HelpAndVersionNeedNoDisplay)
{
    const std::map<std::string, const char *> noDisplay = {
        {"DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}};
    const ProgramRun help = RunTrelvo({"--help"}, noDisplay);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, cli::HelpText(app::TrelvoDoc()));
    const ProgramRun version = RunTrelvo({"--version"}, noDisplay);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, cli::VersionLine("trelvo") + "\n");
}

// The manual tells what the program does on Wayland: natively, with captures through the portal
// and its back ends (grim on wlroots), not that captures need X11 or that X11 is always asked for.
TEST(TrelvoManual, TellsTheWaylandStory)
{
    std::string page = cli::ManPage(app::TrelvoDoc());
    // Each "\-" loses its backslash so the phrases can be searched with plain hyphens; the next
    // search starts at the kept hyphen, so nothing is matched twice.
    for (std::size_t dash = page.find("\\-"); dash != std::string::npos;
         dash = page.find("\\-", dash)) {
        page.erase(dash, 1); // roff's minus is a hyphen in the text
    }
    for (const char *said : {"natively on Wayland", "xdg-desktop-portal-gnome",
             "xdg-desktop-portal-kde", "xdg-desktop-portal-wlr", "grim", "SWAYSOCK"}) {
        EXPECT_NE(page.find(said), std::string::npos) << said;
    }
    for (const char *stale : {"captures need X11", "trelvo asks for X11 (xcb).", "need X11"}) {
        EXPECT_EQ(page.find(stale), std::string::npos) << stale;
    }
}

// The offscreen platform needs no display, and HOME and XDG_CONFIG_HOME point into a temporary
// folder so no real settings are read or written; 2 is the usage-error status.
TEST(TrelvoProgram, AnArgumentQtDoesNotTakeIsAUsageError)
{
    CTempDir home;
    const ProgramRun run = RunTrelvo({"--bogus"},
        {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", home.Path().c_str()},
            {"XDG_CONFIG_HOME", home.Path().c_str()}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("trelvo: unknown option '--bogus'"), std::string::npos) << run.err;
}

// An ending signal closes the dialog as Esc does, so the settings are saved; the process still
// ends of the signal.
TEST(TrelvoProgram, EndingSignalSavesTheSettings)
{
    // Each signal gets a fresh home, so one run's saved file cannot satisfy the next.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        CTempDir home;
        const std::string config = home.File("config");
        const std::string outputFolder = home.File("Marnoth/縮小画像フォルダ");
        // The signal is sent only once the output folder exists, meaning the settings have loaded:
        // the wait polls every 10 ms for up to 3000 polls (30 s), then allows 300 ms more.
        const ProgramRun run = RunTrelvo({},
            {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", home.Path().c_str()},
                {"XDG_CONFIG_HOME", config.c_str()}, {"DISPLAY", nullptr}},
            [&](pid_t child) {
                // The dialog makes its output folder once it has loaded the settings.
                for (int i = 0; i < 3000 && !Exists(outputFolder); ++i) {
                    usleep(10000);
                }
                usleep(300000);
                kill(child, signal);
            });
        // The process must still die of the signal itself, yet the settings file must hold all 20
        // keys of the section.
        EXPECT_EQ(run.status, -signal) << run.err;
        // The file the settings are expected in: the config folder, the organisation's folder,
        // then trelvo.conf, read as INI.
        const QString file = QString::fromStdString(config) + "/"
            + QString::fromUtf8(settings::kOrganisation) + "/trelvo.conf";
        QSettings saved(file, QSettings::IniFormat);
        saved.beginGroup(QString::fromUtf8(settings::kSection));
        EXPECT_EQ(saved.allKeys().size(), 20) << signal << " " << file.toStdString();
        EXPECT_EQ(saved.value("CompressRate").toInt(), 60) << signal;
    }
}

// A signal that comes while a modal box is open over the dialog (here the About box) still ends
// the run: the box and the dialog close, and the dialog saves the settings.
TEST(EndRun, ClosesTheBoxesOverTheDialogAndTheDialogWhichSavesTheSettings)
{
    CTempDir dir;
    // HOME points into the temporary folder so the dialog makes its output folder there.
    const CEnvironment home(std::map<std::string, const char *>{{"HOME", dir.Path().c_str()}});
    QSettings store(QString::fromStdString(dir.File("trelvo.conf")), QSettings::IniFormat);
    CFakeDesktop desktop;
    ui::CMainDlg dialog(store, desktop);
    bool boxSeen = false;
    // The callback runs when the next modal box opens, here the About box, and ends the run from
    // inside that box's own loop.
    OnNextModal([&](QWidget *) {
        boxSeen = true;
        app::CMainApp::EndRun(dialog);
    });
    // Keeps a fault from hanging the test: what EndRun left open is closed, and said.
    bool leftOpen = false;
    // After 20 s every open dialog is rejected so the run ends, and leftOpen makes the test fail.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        leftOpen = true;
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QDialog *>(widget)) {
                box->reject();
            }
        }
    });
    guard.start(20000);
    // OnAbout is scheduled for when the event loop runs, so the box opens inside RunUntilClosed.
    QTimer::singleShot(0, &dialog, [&] { dialog.OnAbout(); });
    dialog.RunUntilClosed();
    EXPECT_TRUE(boxSeen);
    EXPECT_FALSE(leftOpen);
    EXPECT_FALSE(dialog.isVisible());
    // sync makes the store read back what the dialog wrote.
    store.sync();
    store.beginGroup(QString::fromUtf8(settings::kSection));
    EXPECT_EQ(store.allKeys().size(), 20);
    EXPECT_EQ(store.value("CompressRate").toInt(), 60);
}

TEST(QtTranslations, QtsOwnButtonsSpeakTheLocalesLanguage)
{
    // InstallQtTranslations returns false when Qt's translation files are not installed; the
    // message names the package that holds them.
    ASSERT_TRUE(app::CMainApp::InstallQtTranslations(QLocale(QLocale::Japanese, QLocale::Japan)))
        << "Debian: qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "キャンセル");
    // The translators just installed are removed so the English check starts with none.
    for (QTranslator *translator : QCoreApplication::instance()->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
    }
    app::CMainApp::InstallQtTranslations(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), "Cancel");
}

} // namespace
