#include <cmath>
#include <csignal>
#include <cstdlib>

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capture/Capture.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandDesktop.h"
#include "res/DialogTemplates.h"
#include "settings/SettingsStore.h"
#include "support/CaptureStore.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"
#include "ui/QtTestEnvironment.h"

using namespace testing_support;

namespace {

// The xdg-desktop-portal-wlr back end always writes here.
constexpr char kWlrPortalFile[] = "/tmp/out.png";

// Captures on a headless Wayland desktop with xdg-desktop-portal (see run-wayland-tests.sh), the
// dialog running natively on Wayland. The windows captured are of another process, as a user's
// are; the output folder's name is in their titles, so that presenting the folder on sway raises
// one of them instead of starting a file manager.
class CaptureOnWayland : public ::testing::Test
{
protected:
    // The desktop of the session, as the program makes it at start.
    void Start()
    {
        m_desktop = std::make_unique<platform::CWaylandDesktop>(
            qEnvironmentVariable("SWAYSOCK").toStdString());
        m_portalHome = qEnvironmentVariable("HOME").toStdString();
        m_store = testing_support::CaptureStore(m_dir, m_out);
        ASSERT_TRUE(m_store);
        m_dialog = std::make_unique<ui::CMainDlg>(*m_store, *m_desktop);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void TearDown() override
    {
        for (auto &window : m_windows) {
            window->kill();
            window->waitForFinished(3000);
        }
    }

    // A window of one colour shown by a process of its own; its id in sway's tree, if any.
    platform::WindowId OpenWindow(
        const QString &title, const QColor &colour, int width = 400, int height = 300)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(qEnvironmentVariable("TRELVO_COLOUR_WINDOW"),
            {title, colour.name(), QString::number(width), QString::number(height)});
        EXPECT_TRUE(process->waitForStarted(5000));
        QProcess &window = *process;
        m_windows.push_back(std::move(process));
        EXPECT_TRUE(QTest::qWaitFor([&] { return window.canReadLine(); }, 10000))
            << title.toStdString() << " did not paint";
        // Painted is not yet on the screen: the compositor shows it with its next frame. Sway's
        // event of the new window may also come after the window's own word that it painted.
        platform::WindowId id = platform::kNoWindow;
        if (m_desktop->HasSway()) {
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    id = m_desktop->FindWindow(title.toStdString());
                    return id != platform::kNoWindow;
                },
                10000))
                << title.toStdString() << " is not among sway's windows";
            EXPECT_TRUE(QTest::qWaitFor([&] { return OnScreen(id, colour); }, 10000))
                << title.toStdString() << " did not reach the screen";
        } else {
            QTest::qWait(kPresentMs); // GNOME has no reader of single pixels for a test
            id = m_desktop->FindWindow(title.toStdString());
        }
        return id;
    }

    // Whether sway's screen shows `colour` near the top-left corner of `window`, inside its
    // border and clear of the dialog, which sway floats in the middle of the output.
    bool OnScreen(platform::WindowId window, const QColor &colour)
    {
        platform::Rect rect;
        if (!m_desktop->WindowRect(window, rect)) {
            return false;
        }
        QProcess grim;
        grim.start(QStringLiteral("grim"),
            {QStringLiteral("-g"),
                QStringLiteral("%1,%2 1x1").arg(rect.left + 20).arg(rect.top + 20),
                QStringLiteral("-")});
        if (!grim.waitForFinished(5000) || grim.exitCode() != 0) {
            return false;
        }
        const QImage pixel = QImage::fromData(grim.readAllStandardOutput(), "PNG");
        if (pixel.isNull()) {
            return false;
        }
        const QColor seen = pixel.pixelColor(0, 0);
        return std::abs(seen.red() - colour.red()) <= 8
            && std::abs(seen.green() - colour.green()) <= 8
            && std::abs(seen.blue() - colour.blue()) <= 8;
    }

    // The dialog's view in sway's tree: the program's own window.
    platform::SwayView DialogInTree()
    {
        QByteArray tree;
        std::string error;
        platform::CSwayIpc(qEnvironmentVariable("SWAYSOCK").toStdString())
            .Request(platform::CSwayIpc::kGetTree, {}, tree, error);
        for (const platform::SwayView &view : platform::ParseSwayTree(tree).views) {
            if (view.pid == getpid()) {
                return view;
            }
        }
        return {};
    }

    void Click(int id)
    {
        ClickCaptureButton(*m_dialog, *ui::ControlById<QPushButton>(*m_dialog, id), 40000);
    }

    std::vector<std::string> Shots(const char *prefix) { return FilesStartingWith(m_out, prefix); }

    static void ExpectColour(const RgbPicture &picture, int x, int y, const QColor &colour)
    {
        const std::uint8_t *pixel = picture.At(x, y);
        EXPECT_NEAR(pixel[0], colour.red(), 8) << x << "," << y;
        EXPECT_NEAR(pixel[1], colour.green(), 8) << x << "," << y;
        EXPECT_NEAR(pixel[2], colour.blue(), 8) << x << "," << y;
    }

    static constexpr int kPresentMs = 1000;

    CTempDir m_dir;
    std::string m_out;
    std::string m_portalHome; // where a back end that writes into the home puts its file
    std::unique_ptr<platform::CWaylandDesktop> m_desktop;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<ui::CMainDlg> m_dialog;
    std::vector<std::unique_ptr<QProcess>> m_windows;
};

class CaptureOnSway : public CaptureOnWayland
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("SWAYSOCK")
            || QGuiApplication::platformName() != QLatin1String("wayland")) {
            GTEST_SKIP() << "needs Qt on a sway session (tests/wayland/run-wayland-tests.sh)";
        }
        Start();
        ASSERT_TRUE(m_desktop->HasSway());
    }
};

// GNOME tells no application which window is in front, and its portal back end writes into the
// user's home.
class CaptureOnGnome : public CaptureOnWayland
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariable("XDG_CURRENT_DESKTOP") != QLatin1String("GNOME")
            || QGuiApplication::platformName() != QLatin1String("wayland")) {
            GTEST_SKIP() << "needs Qt on a GNOME session (tests/wayland/run-wayland-tests.sh)";
        }
        Start();
        ASSERT_FALSE(m_desktop->HasSway());
    }
};

TEST_F(CaptureOnSway, ScreenShotIsTheOutputWithTheOtherWindowsColour)
{
    const QColor blue(30, 90, 220);
    const platform::WindowId target = OpenWindow(QStringLiteral("Target shots"), blue);
    platform::Rect rect;
    ASSERT_TRUE(m_desktop->WindowRect(target, rect));
    // sway tells which window was in front: the window shot takes it, as on X11.
    EXPECT_TRUE(ui::ControlById<QPushButton>(*m_dialog, res::IDC_WINDOWSHOT)->toolTip().isEmpty());
    const platform::Rect dialog = DialogInTree().rect;
    ASSERT_GT(dialog.Width(), 0);
    Click(res::IDC_SCREENSHOT);
    const auto shots = Shots("scn");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture screen = DecodeReference(ReadFile(shots[0]), 1);
    const platform::Rect output = m_desktop->ScreenRect();
    EXPECT_EQ(screen.width, output.Width());
    EXPECT_EQ(screen.height, output.Height());
    ExpectColour(screen, (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2, blue);
    // The dialog floats above the tiled window: hidden, it is not in its own shot.
    ExpectColour(screen, (dialog.left + dialog.right) / 2, (dialog.top + dialog.bottom) / 2, blue);
    struct stat status;
    EXPECT_NE(lstat(kWlrPortalFile, &status), 0) << "the portal's file was left behind";
}

// sway's events tell the dialog's own window apart, and when it has left the screen: what a
// capture waits for.
TEST_F(CaptureOnSway, TheDialogsOwnWindowIsToldApartAndSeenLeaving)
{
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_desktop->OwnWindowPresence() == platform::Presence::Shown; }, 5000));
    EXPECT_TRUE(m_desktop->IsOwnWindow(DialogInTree().id));
    m_dialog->hide();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_desktop->OwnWindowPresence() == platform::Presence::Gone; }, 5000));
    EXPECT_EQ(DialogInTree().id, platform::kNoWindow);
    m_dialog->show();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_desktop->OwnWindowPresence() == platform::Presence::Shown; }, 5000));
    EXPECT_TRUE(m_desktop->IsOwnWindow(DialogInTree().id));
}

TEST_F(CaptureOnSway, WindowShotIsThatWindowAloneWithItsFrame)
{
    const QColor blue(30, 90, 220), green(20, 200, 60);
    const platform::WindowId target = OpenWindow(QStringLiteral("Target shots"), blue);
    OpenWindow(QStringLiteral("Neighbour"), green); // tiled beside it, and now in front
    m_desktop->RaiseWindow(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->m_tracker.m_pCaptureWnd == target; }, 3000));
    // The dialog in front is the program's own: the target stays.
    const platform::WindowId dialog = DialogInTree().id;
    ASSERT_NE(dialog, platform::kNoWindow);
    m_desktop->RaiseWindow(dialog);
    EXPECT_FALSE(QTest::qWaitFor(
        [&] { return m_dialog->m_tracker.m_pCaptureWnd != target; }, 2 * capture::kTrackPeriodMs));

    Click(res::IDC_WINDOWSHOT);
    platform::Rect rect;
    ASSERT_TRUE(m_desktop->WindowRect(target, rect));
    const auto shots = Shots("wnd");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture shot = DecodeReference(ReadFile(shots[0]), 1);
    EXPECT_EQ(shot.width, rect.Width());
    EXPECT_EQ(shot.height, rect.Height());
    ExpectColour(shot, shot.width / 2, shot.height / 2, blue);
    // The border is in (sway's, not the window's colour), the neighbour is not.
    for (const int x : {0, shot.width - 1}) {
        const std::uint8_t *edge = shot.At(x, shot.height / 2);
        EXPECT_GT(std::abs(edge[2] - blue.blue()), 40) << "column " << x << " is the window's";
        EXPECT_LT(edge[1], 150) << "column " << x << " is the neighbour's";
    }
}

TEST_F(CaptureOnSway, WindowShotOfAClosedWindowAsksAgainAndWritesNothing)
{
    const platform::WindowId target =
        OpenWindow(QStringLiteral("Target shots"), QColor(30, 90, 220));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->m_tracker.m_pCaptureWnd == target; }, 3000));
    m_windows.back()->kill();
    m_windows.back()->waitForFinished(3000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return m_desktop->FindWindow("Target shots") == platform::kNoWindow; }, 3000));
    MessageCatcher message;
    Click(res::IDC_WINDOWSHOT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return message.seen; }, 3000));
    EXPECT_EQ(message.text.toStdString(), "ウィンドウをもう一度指定してください。");
    EXPECT_TRUE(Shots("wnd").empty());
}

TEST_F(CaptureOnGnome, ScreenShotHoldsTheOtherWindowsColourAndOnlyTheRequestsFileGoes)
{
    EXPECT_FALSE(ui::ControlById<QPushButton>(*m_dialog, res::IDC_WINDOWSHOT)->toolTip().isEmpty());
    // A file of the user's with the back end's first name: the back end takes the next name,
    // and the user's file stays.
    const std::string users = m_portalHome + "/Screenshot.png";
    WriteFile(users, {1, 2, 3});
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, users.c_str(), old, 0), 0);

    const QColor blue(30, 90, 220);
    OpenWindow(QStringLiteral("Target shots"), blue, 1280, 720);
    Click(res::IDC_SCREENSHOT);
    const auto shots = Shots("scn");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture screen = DecodeReference(ReadFile(shots[0]), 1);
    EXPECT_EQ(screen.width, 1280);
    EXPECT_EQ(screen.height, 720);
    ExpectColour(screen, 640, 360, blue);

    std::vector<std::string> left;
    for (const std::string &name : ListFolder(m_portalHome)) {
        if (name.rfind("Screenshot", 0) == 0) {
            left.push_back(name);
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{"Screenshot.png"});
    EXPECT_EQ(ReadFile(users), (std::vector<std::uint8_t>{1, 2, 3}));
}

} // namespace
