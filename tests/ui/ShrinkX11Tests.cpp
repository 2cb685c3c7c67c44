#include <algorithm>
#include <cstdlib>
#include <memory>

#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QtTestEnvironment.h"
#include "platform/x11/X11Desktop.h"
#include "settings/SettingsStore.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/MainDlg.h"

using namespace testing_support;

namespace {

// End to end on a real desktop with pcmanfm as the file manager, opened on the output folder
// through xdg-open. Each test has an output folder of its own name, so that a window that
// pcmanfm keeps from another test is not taken for its own.
class ShrinkOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable("pcmanfm").isEmpty()
            || QStandardPaths::findExecutable("xdg-open").isEmpty()) {
            GTEST_SKIP() << "pcmanfm and xdg-open are needed";
        }
        const std::string config = m_dir.File("config");
        ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
        const std::string list = "[Default Applications]\ninode/directory=pcmanfm.desktop\n";
        WriteFile(config + "/mimeapps.list", std::vector<std::uint8_t>(list.begin(), list.end()));
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("HOME", m_dir.Path().c_str(), 1);
        m_folder = std::string("出力フォルダ-")
            + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(m_dir.File(m_folder).c_str(), 0700), 0);
        m_photo = m_dir.File("a.jpg");
        WriteFile(m_photo, EncodeJpeg(MakePhotoLike(64, 48)));

        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/CompressPath",
            QString::fromStdString(m_dir.File(m_folder)));
        m_dialog = std::make_unique<ui::CMainDlg>(*m_store, m_desktop);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    std::vector<platform::WindowId> FolderWindows()
    {
        std::vector<platform::WindowId> found;
        for (const platform::WindowId window : m_desktop.TopLevelWindows()) {
            if (m_desktop.WindowTitle(window).find(m_folder) != std::string::npos) {
                found.push_back(window);
            }
        }
        return found;
    }

    CTempDir m_dir;
    std::string m_folder;
    std::string m_photo;
    platform::CX11Desktop m_desktop;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<ui::CMainDlg> m_dialog;
};

// The first shrink opens the output folder, the second raises the window that shows it instead
// of opening another.
TEST_F(ShrinkOnX11, OutputFolderIsOpenedOnceThenRaised)
{
    m_dialog->OnDropFiles({m_photo});
    ASSERT_TRUE(QTest::qWaitFor([&] { return FolderWindows().size() == 1; }, 20000))
        << "no file manager window";
    EXPECT_TRUE(Exists(m_dir.File(m_folder + "/as.jpg")));
    const platform::WindowId folderWindow = FolderWindows().front();

    // The file manager may still be settling and take the front back: raise the dialog until it
    // stays there.
    const auto dialogWindow = static_cast<platform::WindowId>(m_dialog->winId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto windows = m_desktop.TopLevelWindows();
            if (!windows.empty() && windows.front() == dialogWindow) {
                return true;
            }
            m_desktop.RaiseWindow(dialogWindow);
            QTest::qWait(100);
            return false;
        },
        20000));
    m_dialog->OnDropFiles({m_photo});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return m_desktop.TopLevelWindows().front() == folderWindow; }, 15000));
    // A second window, were one wrongly opened, would come within this time.
    EXPECT_FALSE(QTest::qWaitFor([&] { return FolderWindows().size() > 1; }, 1500));
    EXPECT_EQ(FolderWindows().size(), 1u);
}

// The summary of a batch with a broken photo shows at once, and the file manager's window that
// the same batch opens comes up after it: it must not cover the summary.
TEST_F(ShrinkOnX11, TheSummaryStaysInFrontOfTheFolderWindowOfItsBatch)
{
    const std::string broken = m_dir.File("broken.jpg");
    WriteFile(broken, {1, 2, 3});
    const auto before = OpenMessageBoxes();
    m_dialog->OnDropFiles({m_photo, broken});
    QPointer<QMessageBox> summary;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (summary = NewMessageBox(before)) != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return FolderWindows().size() == 1; }, 20000))
        << "no file manager window";
    const platform::WindowId folderWindow = FolderWindows().front();
    const auto summaryWindow = static_cast<platform::WindowId>(summary->winId());
    auto inFront = [&] {
        const auto windows = m_desktop.TopLevelWindows();
        const auto box = std::find(windows.begin(), windows.end(), summaryWindow);
        return box != windows.end() && std::find(box, windows.end(), folderWindow) != windows.end();
    };
    EXPECT_TRUE(QTest::qWaitFor(inFront, 5000));
    // The file manager settles (its window is raised, mapped, focused) within this time.
    EXPECT_FALSE(QTest::qWaitFor([&] { return !inFront(); }, 2000));
    summary->accept();
}

} // namespace
