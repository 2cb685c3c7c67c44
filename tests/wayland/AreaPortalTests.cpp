#include <cstdlib>
#include <cstring>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/wayland/WaylandDesktop.h"
#include "settings/SettingsStore.h"
#include "support/CaptureStore.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"
#include "ui/QtTestEnvironment.h"

using namespace testing_support;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

bool PortalOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortal);
}

// An area shot on a Wayland desktop is the portal's interactive request, answered by a stand-in
// portal as each case says. Run on a private bus with Qt offscreen (with-bare-bus.sh), and on a
// headless sway (run-wayland-tests.sh), where the desktop is a wlroots one that drags the area
// out with slurp.
class AreaThroughPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        ASSERT_FALSE(PortalOnBus()) << "needs a bus without a portal: the test brings its own";
        const std::string sway = qEnvironmentVariable("SWAYSOCK").toStdString();
        m_desktop = std::make_unique<platform::CWaylandDesktop>(sway);
        ASSERT_EQ(m_desktop->HasSway(), !sway.empty());
        ASSERT_TRUE(m_desktop->Offers().Has(platform::Capability::PicksArea));
        m_store = testing_support::CaptureStore(m_dir, m_out);
        ASSERT_TRUE(m_store);
        m_dialog = std::make_unique<ui::CMainDlg>(*m_store, *m_desktop);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void TearDown() override
    {
        m_dialog.reset();
        if (m_portal.state() != QProcess::NotRunning) {
            m_portal.kill();
            m_portal.waitForFinished(5000);
            EXPECT_TRUE(QTest::qWaitFor([] { return !PortalOnBus(); }, 10000));
        }
    }

    void StartPortal(const QStringList &arguments)
    {
        m_portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_portal.start(
            qEnvironmentVariable("TRELVO_FAKE_PORTAL", QStringLiteral(TRELVO_FAKE_PORTAL)),
            arguments);
        ASSERT_TRUE(m_portal.waitForStarted(5000));
        ASSERT_TRUE(QTest::qWaitFor(PortalOnBus, 10000));
    }

    // Takes an area shot from the menu until the dialog is back; the request the portal saw.
    QByteArray AreaShot()
    {
        m_dialog->CreateSystemMenu()->actions()[4]->trigger();
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_portal.canReadLine(); }, 20000));
        const QByteArray request = m_portal.readLine().trimmed();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m_dialog->isVisible(); }, 20000));
        return request;
    }

    CTempDir m_dir;
    std::string m_out;
    std::unique_ptr<platform::CWaylandDesktop> m_desktop;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<ui::CMainDlg> m_dialog;
    QProcess m_portal;
};

TEST_F(AreaThroughPortal, TheRequestIsInteractiveAndACancelWritesNothing)
{
    StartPortal({QStringLiteral("1")});
    const auto before = OpenMessageBoxes();
    const QByteArray request = AreaShot();
    EXPECT_TRUE(request.startsWith("request ")) << request.toStdString();
    EXPECT_TRUE(request.endsWith(" interactive=true")) << request.toStdString();
    EXPECT_TRUE(ListFolder(m_out).empty());
    EXPECT_FALSE(QTest::qWaitFor([&] { return NewMessageBox(before) != nullptr; }, 300));
}

TEST_F(AreaThroughPortal, ThePortalsAreaIsSavedAsAnAreaShot)
{
    const std::string made = m_dir.File("out.png");
    StartPortal({QStringLiteral("0"), QUrl::fromLocalFile(QString::fromStdString(made)).toString(),
        QString::fromStdString(made)});
    if (m_desktop->HasSway()) {
        // Wayland hands the clipboard only to a program the user has just used: a key pressed
        // in the dialog, as a user's click on the menu would.
        QProcess key;
        // The keyboard lives while wtype runs: long enough for the dialog to take it.
        key.start(QStringLiteral("wtype"),
            {QStringLiteral("-s"), QStringLiteral("300"), QStringLiteral("-k"),
                QStringLiteral("Shift_L"), QStringLiteral("-s"), QStringLiteral("300")});
        ASSERT_TRUE(key.waitForStarted(5000)) << "wtype is missing (Debian: wtype)";
        ASSERT_TRUE(QTest::qWaitFor([&] { return key.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(key.exitCode(), 0) << key.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(AreaShot().endsWith(" interactive=true"));
    const auto shots = FilesStartingWith(m_out, "rgn");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture shot = DecodeReference(ReadFile(shots[0]), 1);
    EXPECT_EQ(shot.width, 64);
    EXPECT_EQ(shot.height, 48);
    EXPECT_NEAR(shot.At(32, 24)[1], 200, 6);
    struct stat status;
    EXPECT_NE(lstat(made.c_str(), &status), 0) << "the portal's file was left behind";

    // The clipboard holds the file's pixels: on sway as another program pastes them, else as Qt
    // has them.
    QImage held;
    if (m_desktop->HasSway()) {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"),
            {QStringLiteral("--no-newline"), QStringLiteral("--type"),
                QStringLiteral("image/png")});
        ASSERT_TRUE(paste.waitForStarted(5000)) << "wl-paste is missing (Debian: wl-clipboard)";
        ASSERT_TRUE(QTest::qWaitFor([&] { return paste.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(paste.exitCode(), 0) << paste.readAllStandardError().toStdString();
        held = QImage::fromData(paste.readAllStandardOutput(), "PNG");
    } else {
        held = QGuiApplication::clipboard()->image();
    }
    held = held.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(held.width(), shot.width);
    ASSERT_EQ(held.height(), shot.height);
    for (int y = 0; y < shot.height; ++y) {
        ASSERT_EQ(0, std::memcmp(held.constScanLine(y), shot.At(0, y), shot.width * 3))
            << "row " << y;
    }
}

// On a wlroots desktop the portal's back end drags the area out with slurp: a refusal says so.
TEST_F(AreaThroughPortal, ARefusalOnAWlrootsDesktopNamesSlurp)
{
    setenv("XDG_CURRENT_DESKTOP", "sway", 1);
    StartPortal({QStringLiteral("2")});
    MessageCatcher message;
    AreaShot();
    ASSERT_TRUE(message.Caught());
    EXPECT_TRUE(message.text.contains(QLatin1String("slurp"))) << message.text.toStdString();
    EXPECT_TRUE(ListFolder(m_out).empty());
}

} // namespace
