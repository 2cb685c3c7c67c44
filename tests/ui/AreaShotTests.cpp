/*
 * Tests the area shot and the clipboard switch at two levels. The AreaWindow fixture opens a bare
 * CAreaWindow over a flat picture the size of the primary screen in device pixels. It drives the
 * window with synthetic mouse and key events in logical units and records each answer its callback
 * gives. The AreaAndClipboard fixture points HOME and the settings file at a temporary folder and
 * scripts a 320 × 200 CFakeDesktop. It also puts a marker image on the clipboard, then runs the
 * whole CMainDlg and checks the rgn/scn/wnd files it writes against the clipboard.
 */
#include <cstdlib>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include "QtTestEnvironment.h"
#include "fakes/FakeDesktop.h"
#include "res/DialogTemplates.h"
#include "settings/Settings.h"
#include "settings/SettingsStore.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/AreaPicker.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

using namespace testing_support;
using ui::CAreaWindow;
using ui::CMainDlg;
using ui::ControlById;

namespace {

// The selection window on its own, with synthetic events in its own units: the rectangle comes
// out in the screen's pixels whatever the scale (the suite runs again with QT_SCALE_FACTOR=2).
class AreaWindow : public ::testing::Test
{
protected:
    // Builds the frame from the screen geometry times its device pixel ratio, so a 1920 × 1080
    // screen at ratio 2 yields a 3840 × 2160 frame and picture. Open does not reset m_answers, so
    // callers zero it before opening again; assigning m_window destroys any previous window.
    void Open()
    {
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        const double ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        m_frame = {0, 0, static_cast<int>(desktop.width() * ratio),
            static_cast<int>(desktop.height() * ratio)};
        QImage picture(m_frame.Width(), m_frame.Height(), QImage::Format_RGB32);
        picture.fill(qRgb(40, 160, 90));
        m_window = std::make_unique<CAreaWindow>(
            picture, m_frame, [this](std::optional<platform::Rect> area) {
                ++m_answers;
                m_area = area;
            });
        m_window->ShowOverDesktop();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        // The ratio is read from the shown window, because that is the ratio which maps its event
        // coordinates to screen pixels.
        m_ratio = m_window->devicePixelRatioF();
    }
    // The screen pixel of a point of the window.
    int Px(int logical) const { return static_cast<int>(logical * m_ratio); }
    // Waits up to two seconds while processing events, so the callback can run from the event
    // loop.
    bool Answered()
    {
        return QTest::qWaitFor([this] { return m_answers > 0; }, 2000);
    }

    platform::Rect m_frame;
    std::unique_ptr<CAreaWindow> m_window;
    double m_ratio = 1;
    int m_answers = 0;
    // Stays empty after a cancel, holds a rectangle after a drag.
    std::optional<platform::Rect> m_area;
};

TEST_F(AreaWindow, ADragInAnyDirectionGivesTheRectangleInScreenPixels)
{
    // Each drag spans the same two corners in a different order, so every entry must normalise to
    // left 10, top 12, right 60, bottom 35.
    const struct
    {
        QPoint from, to;
    } drags[] = {
        {{10, 12}, {60, 35}}, {{60, 35}, {10, 12}}, {{60, 12}, {10, 35}}, {{10, 35}, {60, 12}}};
    for (const auto &drag : drags) {
        m_answers = 0;
        Open();
        EXPECT_EQ(m_window->cursor().shape(), Qt::CrossCursor);
        EXPECT_EQ(m_window->geometry(), QGuiApplication::primaryScreen()->geometry());
        QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, drag.from);
        QTest::mouseMove(m_window.get(), (drag.from + drag.to) / 2);
        // The midway move checks the state before the final point, when the press has already
        // become a drag.
        EXPECT_EQ(m_window->Selection().Now(), capture::CAreaSelection::State::Dragging);
        QTest::mouseMove(m_window.get(), drag.to);
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, drag.to);
        ASSERT_TRUE(Answered());
        ASSERT_TRUE(m_area.has_value());
        EXPECT_EQ(*m_area, (platform::Rect{Px(10), Px(12), Px(60), Px(35)}))
            << m_area->left << "," << m_area->top << " " << m_area->right << "," << m_area->bottom
            << " at " << m_ratio;
        EXPECT_FALSE(m_window->isVisible());
        // Exactly one answer per drag, with no second one from the release.
        EXPECT_EQ(m_answers, 1);
    }
}

// A drag that leaves the screen is held to its edge.
TEST_F(AreaWindow, ARectangleIsHeldToTheScreen)
{
    Open();
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    QTest::mouseMove(m_window.get(), QPoint(-40, -50));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(-40, -50));
    ASSERT_TRUE(Answered());
    ASSERT_TRUE(m_area.has_value());
    // Press at (20,30) and release at (-40,-50): the negative corner is held to 0,0, so the result
    // is {0, 0, Px(20), Px(30)}.
    EXPECT_EQ(*m_area, (platform::Rect{0, 0, Px(20), Px(30)}));
}

TEST_F(AreaWindow, EscapeAndTheRightButtonCancelAClickDoesNothing)
{
    Open();
    // A click: nothing is taken, the window stays for a drag.
    QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    // A short negative wait: 200 ms with no answer shows a click without movement is not taken as
    // an area.
    EXPECT_FALSE(QTest::qWaitFor([this] { return m_answers > 0; }, 200));
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_EQ(m_window->Selection().Now(), capture::CAreaSelection::State::Waiting);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    ASSERT_TRUE(Answered());
    EXPECT_FALSE(m_area.has_value());
    EXPECT_FALSE(m_window->isVisible());

    // Second half: the right button pressed during a left drag cancels with an empty answer.
    m_answers = 0;
    Open();
    QTest::mousePress(m_window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(m_window.get(), QPoint(80, 80));
    QTest::mouseClick(m_window.get(), Qt::RightButton, Qt::NoModifier, QPoint(80, 80));
    ASSERT_TRUE(Answered());
    EXPECT_FALSE(m_area.has_value());
    // A cancel answers once; a second answer within 100 ms would fail here.
    EXPECT_FALSE(QTest::qWaitFor([this] { return m_answers > 1; }, 100));
}

// The dialog with a scripted desktop of 320 × 200 pixels in four colours.
class AreaAndClipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // getenv may return null, so an absent HOME is kept as an empty string and restored in
        // TearDown.
        m_oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        setenv("HOME", m_dir.Path().c_str(), 1);
        m_out = m_dir.File("shots");
        m_store = std::make_unique<QSettings>(
            QString::fromStdString(m_dir.File("trelvo.conf")), QSettings::IniFormat);
        // The output folder reaches the dialog only through the CompressPath setting.
        Store("CompressPath", QString::fromStdString(m_out));
        m_desktop.screen = {0, 0, 320, 200};
        // Four quadrants split at x = 160 and y = 100; for example (140,80) paints (220,200,90)
        // and (200,130) paints (30,40,90).
        m_desktop.paint = [](int x, int y) {
            return CFakeDesktop::Rgb{static_cast<std::uint8_t>(x < 160 ? 220 : 30),
                static_cast<std::uint8_t>(y < 100 ? 200 : 40), 90};
        };
        // One scripted window with id 5, also set as the foreground, so a window shot has a
        // target.
        m_desktop.windows = {{5, "Editor", {20, 30, 120, 90}}};
        m_desktop.foreground = 5;
        // Something of the user's, so that a shot that must not reach the clipboard is seen.
        QImage marker(3, 3, QImage::Format_RGB32);
        marker.fill(qRgb(1, 2, 3));
        QGuiApplication::clipboard()->setImage(marker);
    }
    void TearDown() override { setenv("HOME", m_oldHome.c_str(), 1); }

    void Store(const char *key, const QVariant &value)
    {
        // QSettings reads a slash as a group separator, so this writes key under the settings
        // section.
        m_store->setValue(QString::fromUtf8(settings::kSection) + "/" + key, value);
    }

    // The area window of `dialog`'s shot, once it shows.
    CAreaWindow *AreaWindowOf(CMainDlg &dialog)
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return dialog.m_areaPicker.Window() && dialog.m_areaPicker.Window()->isVisible();
            },
            5000));
        return dialog.m_areaPicker.Window();
    }

    void Drag(QWidget *window, QPoint from, QPoint to)
    {
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to);
    }

    // The clipboard's picture and the file's, decoded alike, pixel for pixel.
    static void ExpectClipboardHolds(const std::string &path)
    {
        // The file is decoded and the clipboard image converted to RGB888, so both rows hold three
        // bytes a pixel and can be compared with memcmp over width × 3 bytes.
        const RgbPicture file = DecodeReference(ReadFile(path), 1);
        const QImage held =
            QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(held.width(), file.width);
        ASSERT_EQ(held.height(), file.height);
        for (int y = 0; y < file.height; ++y) {
            ASSERT_EQ(0, std::memcmp(held.constScanLine(y), file.At(0, y), file.width * 3))
                << "row " << y;
        }
    }

    // Every file in the output folder whose name starts with prefix, including those from earlier
    // iterations of a test.
    std::vector<std::string> Shots(const char *prefix) { return FilesStartingWith(m_out, prefix); }

    CTempDir m_dir;
    std::string m_oldHome;
    std::string m_out;
    std::unique_ptr<QSettings> m_store;
    CFakeDesktop m_desktop;
};

TEST_F(AreaAndClipboard, TheMenuOffersTheAreaShotAndTheClipboardSwitch)
{
    CMainDlg dialog(*m_store, m_desktop);
    EXPECT_EQ(ControlById<QPushButton>(dialog, res::IDC_SCREENSHOT)->toolTip(),
        "Shift+クリックで範囲を指定して撮影");
    dialog.show();
    QMenu *menu = dialog.CreateSystemMenu();
    const QList<QAction *> actions = menu->actions();
    // Six entries: a separator at 3, the area shot at 4 and the checkable clipboard switch at 5.
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4]->text(), "範囲を指定して撮影");
    QAction *clipboard = actions[5];
    EXPECT_EQ(clipboard->text(), "クリップボードにもコピー");
    EXPECT_TRUE(clipboard->isCheckable());
    EXPECT_TRUE(clipboard->isChecked()); // on for a new user
    clipboard->trigger();
    EXPECT_FALSE(clipboard->isChecked());
    dialog.reject();

    // Kept over a restart.
    CMainDlg again(*m_store, m_desktop);
    QMenu *next = again.CreateSystemMenu();
    EXPECT_FALSE(next->actions()[5]->isChecked());
    next->actions()[5]->trigger();
    again.reject();
    // The store is synced before reading so the value written by the second dialog is seen;
    // triggering again turned it back on, hence 1.
    m_store->sync();
    EXPECT_EQ(m_store->value(QString::fromUtf8(settings::kSection) + "/Clipboard").toInt(), 1);
}

// Shift+click on the screen-shot button: the dialog hides, the frozen screen shows, and the
// dragged rectangle is written as rgn… and put on the clipboard.
TEST_F(AreaAndClipboard, ShiftClickTakesTheDraggedAreaIntoAFileAndTheClipboard)
{
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    QTest::mouseClick(
        ControlById<QPushButton>(dialog, res::IDC_SCREENSHOT), Qt::LeftButton, Qt::ShiftModifier);
    // The dialog hides on the click itself, before the area window appears, and stays hidden while
    // it shows.
    EXPECT_FALSE(dialog.isVisible());
    CAreaWindow *window = AreaWindowOf(dialog);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(dialog.isVisible());
    const double ratio = window->devicePixelRatioF();
    Drag(window, QPoint(140, 80), QPoint(200, 130));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000));
    // The frozen picture comes from a single capture of the fake desktop; the rectangle is cut
    // from it, with no second capture.
    EXPECT_EQ(m_desktop.shots.size(), 1u); // the screen, once
    const auto shots = Shots("rgn");
    ASSERT_EQ(shots.size(), 1u);
    // The file name alone, without folder and separator, is 19 characters long.
    EXPECT_EQ(shots[0].size() - m_out.size() - 1, 19u);
    const RgbPicture shot = DecodeReference(ReadFile(shots[0]), 1);
    // The drag spans 60 × 50 logical units, so the file is that size times the ratio, truncated.
    EXPECT_EQ(shot.width, static_cast<int>(60 * ratio));
    EXPECT_EQ(shot.height, static_cast<int>(50 * ratio));
    ExpectClipboardHolds(shots[0]);
    // The output folder is opened once after the shot.
    EXPECT_EQ(m_desktop.opened, std::vector<std::string>{m_out});
    EXPECT_TRUE(Shots("scn").empty());
}

TEST_F(AreaAndClipboard, EscapeBringsTheDialogBackWithNothingWritten)
{
    CMainDlg dialog(*m_store, m_desktop);
    dialog.show();
    const QImage before = QGuiApplication::clipboard()->image();
    // Menu entry 4 starts the same area shot as Shift+click.
    dialog.CreateSystemMenu()->actions()[4]->trigger();
    EXPECT_FALSE(dialog.isVisible());
    CAreaWindow *window = AreaWindowOf(dialog);
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.isVisible(); }, 5000));
    EXPECT_TRUE(ListFolder(m_out).empty());
    EXPECT_TRUE(m_desktop.opened.empty());
    // Escape leaves the marker set in SetUp on the clipboard.
    EXPECT_EQ(QGuiApplication::clipboard()->image(), before);
    EXPECT_TRUE(OpenMessageBoxes().empty());
}

// Every shot goes on the clipboard as the file holds it, colour shift and all; with the switch
// off the clipboard keeps what it had, and the file is written all the same.
TEST_F(AreaAndClipboard, ScreenAndWindowShotsGoOnTheClipboardWhenTheSwitchIsOn)
{
    // With saturation set, the clipboard must match the file's shifted colours, not the raw
    // capture.
    Store("Saturation", 60); // the colour shift is on by default
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on);
        // One dialog per setting; files accumulate in the same folder across both passes.
        Store("Clipboard", on ? 1 : 0);
        const QImage before = QGuiApplication::clipboard()->image();
        CMainDlg dialog(*m_store, m_desktop);
        dialog.show();
        // Runs the dialog's timer handler once by hand before the clicks, without waiting for its
        // timer to fire.
        dialog.OnTimer();
        for (const auto &[button, prefix] :
            {std::pair{res::IDC_SCREENSHOT, "scn"}, std::pair{res::IDC_WINDOWSHOT, "wnd"}}) {
            ClickCaptureButton(dialog, *ControlById<QPushButton>(dialog, button), 5000);
            const auto shots = Shots(prefix);
            ASSERT_FALSE(shots.empty()) << prefix;
            if (on) {
                ExpectClipboardHolds(shots.back());
            } else {
                // With the switch off, the clipboard still equals the image read at the start of
                // this pass.
                EXPECT_EQ(QGuiApplication::clipboard()->image(), before) << prefix;
            }
        }
        dialog.reject();
    }
}

} // namespace
