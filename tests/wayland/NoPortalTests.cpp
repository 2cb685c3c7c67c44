/*
 * Runs the main dialog on a Wayland desktop with no sway socket, on a session bus that can start
 * no portal, and clicks the screen shot and window shot buttons in turn. Each click must hide the
 * dialog and bring a message naming the GNOME, KDE and wlroots portal back ends and privacy. The
 * dialog must then be shown again, with the output folder still empty.
 */
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/wayland/WaylandDesktop.h"
#include "res/DialogTemplates.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"
#include "ui/QtTestEnvironment.h"

using namespace testing_support;

namespace {

// A Wayland desktop whose session bus can start no portal (see with-bare-bus.sh): both buttons
// say what is missing and write nothing.
class NoPortal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("HOME", m_dir.Path().c_str(), 1);
        m_out = m_dir.File("shots");
        // The shot folder is made fresh, so an empty listing afterwards means nothing was written.
        ASSERT_EQ(mkdir(m_out.c_str(), 0700), 0);
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
        m_store->setValue(
            QString::fromUtf8(settings::kSection) + "/CompressPath", QString::fromStdString(m_out));
        m_dialog = std::make_unique<ui::CMainDlg>(*m_store, m_desktop);
        m_dialog->show();
    }

    CTempDir m_dir;
    std::string m_out;
    platform::CWaylandDesktop m_desktop{""};
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<ui::CMainDlg> m_dialog;
};

TEST_F(NoPortal, BothButtonsSayWhatIsMissingAndWriteNothing)
{
    // No sway: the desktop picks the window.
    ASSERT_FALSE(m_desktop.Offers().Has(platform::Capability::TellsForeground));
    auto *windowShot = ui::ControlById<QPushButton>(*m_dialog, res::IDC_WINDOWSHOT);
    // The desktop does not tell which window is in front, and the window shot button says so in a
    // tooltip.
    EXPECT_FALSE(windowShot->toolTip().isEmpty());
    for (const int button : {res::IDC_SCREENSHOT, res::IDC_WINDOWSHOT}) {
        MessageCatcher message;
        QTest::mouseClick(ui::ControlById<QPushButton>(*m_dialog, button), Qt::LeftButton);
        EXPECT_FALSE(m_dialog->isVisible());
        // Waits up to 20 s for the message, with the button id tagging a failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return message.seen; }, 20000)) << button;
        for (const char *part : {"xdg-desktop-portal-gnome", "xdg-desktop-portal-kde",
                 "xdg-desktop-portal-wlr", "privacy"}) {
            EXPECT_TRUE(message.text.contains(QLatin1String(part)))
                << button << ": " << message.text.toStdString();
        }
        EXPECT_TRUE(m_dialog->isVisible());
        EXPECT_TRUE(ListFolder(m_out).empty()) << button;
    }
}

} // namespace
