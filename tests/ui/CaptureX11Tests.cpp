#include <cstring>

#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "QtTestEnvironment.h"
#include "capture/Capture.h"
#include "platform/x11/X11Desktop.h"
#include "res/DialogTemplates.h"
#include "settings/SettingsStore.h"
#include "support/CaptureStore.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/DialogBuilder.h"
#include "ui/MainDlg.h"

using namespace testing_support;

namespace {

// Captures on a real X server. The output folder's name is in the target's title, so that
// presenting the folder raises the target instead of starting a file manager.
class CaptureOnX11 : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_store = testing_support::CaptureStore(m_dir, m_out);
        ASSERT_TRUE(m_store);
        m_dialog = std::make_unique<ui::CMainDlg>(*m_store, m_desktop);
        m_dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    }

    void OpenTarget()
    {
        m_target = std::make_unique<QWidget>();
        m_target->setWindowTitle("Target shots");
        m_target->setGeometry(120, 200, 300, 200);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(30, 90, 220));
        m_target->setPalette(palette);
        m_target->setAutoFillBackground(true);
        m_target->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_target.get()));
        const auto id = static_cast<platform::WindowId>(m_target->winId());
        m_desktop.RaiseWindow(id);
        ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->m_tracker.m_pCaptureWnd == id; }, 3000));
    }

    // Clicks a capture button of the dialog and waits until the dialog is back.
    void Click(int id)
    {
        ClickCaptureButton(*m_dialog, *ui::ControlById<QPushButton>(*m_dialog, id), 5000);
    }

    std::vector<std::string> Shots(const char *prefix) { return FilesStartingWith(m_out, prefix); }

    // A frameless window of one colour at `place` of the screen; its rectangle as X has it. Its
    // title names the output folder, as the target's does.
    platform::Rect OpenColour(const QRect &place, const QColor &colour)
    {
        auto window = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        window->setWindowTitle("Colour shots");
        window->setGeometry(place);
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Where X has it, in the screen's pixels: the place grown by a scaled desktop's ratio.
        const double ratio = window->devicePixelRatioF();
        platform::Rect rect;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return m_desktop.WindowRect(static_cast<platform::WindowId>(window->winId()), rect)
                    && rect.left == static_cast<int>(place.x() * ratio)
                    && rect.top == static_cast<int>(place.y() * ratio);
            },
            3000));
        m_colours.push_back(std::move(window));
        return rect;
    }

    // Runs a program that talks to this process over X (xdotool, xclip) while the event loop
    // goes on answering it; its standard output.
    QByteArray RunBeside(const QString &program, const QStringList &arguments)
    {
        const QString found = QStandardPaths::findExecutable(program);
        EXPECT_FALSE(found.isEmpty())
            << program.toStdString() << " is missing (see scripts/install-deps.sh)";
        QProcess process;
        process.start(found, arguments);
        EXPECT_TRUE(process.waitForStarted(5000));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    }

    // The area window of the shot just begun, once it is on the screen.
    QWidget *AreaWindow()
    {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return m_dialog->m_areaPicker.Window()
                    && m_dialog->m_areaPicker.Window()->isVisible();
            },
            5000));
        QWidget *window = m_dialog->m_areaPicker.Window();
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }

    CTempDir m_dir;
    std::string m_out;
    platform::CX11Desktop m_desktop;
    std::unique_ptr<QSettings> m_store;
    std::unique_ptr<ui::CMainDlg> m_dialog;
    std::unique_ptr<QWidget> m_target;
    std::vector<std::unique_ptr<QWidget>> m_colours;
};

struct Mean
{
    double r = 0, g = 0, b = 0;
};

// The mean colour of `area` of `picture`.
Mean MeanOf(const RgbPicture &picture, const QRect &area)
{
    Mean mean;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            mean.r += picture.At(x, y)[0];
            mean.g += picture.At(x, y)[1];
            mean.b += picture.At(x, y)[2];
        }
    }
    const double count = static_cast<double>(area.width()) * area.height();
    return {mean.r / count, mean.g / count, mean.b / count};
}

void ExpectMean(const RgbPicture &picture, const QRect &area, const QColor &colour)
{
    const Mean mean = MeanOf(picture, area);
    EXPECT_NEAR(mean.r, colour.red(), 4) << area.x() << "," << area.y();
    EXPECT_NEAR(mean.g, colour.green(), 4) << area.x() << "," << area.y();
    EXPECT_NEAR(mean.b, colour.blue(), 4) << area.x() << "," << area.y();
}

TEST_F(CaptureOnX11, WindowShotBeforeAnyOtherWindowDoesNothing)
{
    Click(res::IDC_WINDOWSHOT);
    EXPECT_TRUE(ListFolder(m_out).empty());
}

TEST_F(CaptureOnX11, ScreenShotHoldsTheWindowsColour)
{
    OpenTarget();
    Click(res::IDC_SCREENSHOT);
    const auto shots = Shots("scn");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0].size() - m_out.size() - 1, 19u);
    const RgbPicture screen = DecodeReference(ReadFile(shots[0]), 1);
    ASSERT_EQ(screen.width, 1024);
    ASSERT_EQ(screen.height, 768);
    const QRect client = m_target->geometry();
    const std::uint8_t *pixel = screen.At(client.center().x(), client.center().y());
    EXPECT_NEAR(pixel[0], 30, 6);
    EXPECT_NEAR(pixel[1], 90, 6);
    EXPECT_NEAR(pixel[2], 220, 6);
    // The hidden dialog is not in its own screen shot: the empty desktop is black here.
    const QPoint dialog = m_dialog->frameGeometry().center();
    const std::uint8_t *behind = screen.At(dialog.x(), dialog.y());
    EXPECT_LT(behind[0] + behind[1] + behind[2], 60)
        << int(behind[0]) << "," << int(behind[1]) << "," << int(behind[2]);

    Click(res::IDC_SCREENSHOT); // the same second, or not: never a replaced file
    EXPECT_EQ(Shots("scn").size(), 2u);
}

TEST_F(CaptureOnX11, WindowShotHasTheOuterRectanglesSize)
{
    OpenTarget();
    platform::Rect outer;
    ASSERT_TRUE(m_desktop.WindowRect(static_cast<platform::WindowId>(m_target->winId()), outer));
    ASSERT_GT(outer.Width(), m_target->width()); // the frame is in
    const auto dialog = static_cast<platform::WindowId>(m_dialog->winId());
    const auto target = m_dialog->m_tracker.m_pCaptureWnd;
    m_desktop.RaiseWindow(dialog);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_desktop.ForegroundWindow() == dialog; }, 3000));
    // Two tracking periods with the dialog in front, in which it must not take its own place.
    EXPECT_FALSE(QTest::qWaitFor(
        [&] { return m_dialog->m_tracker.m_pCaptureWnd != target; }, 2 * capture::kTrackPeriodMs));
    Click(res::IDC_WINDOWSHOT);
    const auto shots = Shots("wnd");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture shot = DecodeReference(ReadFile(shots[0]), 1);
    EXPECT_EQ(shot.width, outer.Width());
    EXPECT_EQ(shot.height, outer.Height());
}

// The program's own run: hiding the dialog for a capture must not end it.
TEST_F(CaptureOnX11, RunOutlivesTheHiddenDialogAndEndsWhenItCloses)
{
    bool captured = false;
    QTimer::singleShot(100, m_dialog.get(), [&] {
        Click(res::IDC_SCREENSHOT);
        captured = !Shots("scn").empty();
        m_dialog->reject();
    });
    m_dialog->RunUntilClosed();
    EXPECT_TRUE(captured);
    EXPECT_FALSE(m_dialog->isVisible());
}

// A user's area shot from end to end: Shift+click, a drag with the real pointer over a red window
// beside a blue one, and the file holds exactly the dragged rectangle in the screen's pixels,
// also on a desktop scaled by 2 (ui_x11_area_scaled); other programs paste the same pixels from
// the clipboard while the dialog runs.
TEST_F(CaptureOnX11, AreaShotHoldsExactlyTheDraggedRectangleAndIsOnTheClipboard)
{
    const QColor red(200, 30, 40), blue(30, 60, 220);
    const platform::Rect left = OpenColour(QRect(50, 80, 150, 120), red);
    const platform::Rect right = OpenColour(QRect(200, 80, 150, 120), blue);
    ASSERT_EQ(left.right, right.left);
    const int scale = left.Width() / 150;
    QTest::mouseClick(ui::ControlById<QPushButton>(*m_dialog, res::IDC_SCREENSHOT), Qt::LeftButton,
        Qt::ShiftModifier);
    ASSERT_NE(AreaWindow(), nullptr);
    // From lower right to upper left, across the border between the windows, in the screen's
    // pixels as the pointer moves in them.
    const QPoint from(right.left + 45 * scale, left.top + 100 * scale),
        to(left.left + 30 * scale, left.top + 20 * scale);
    RunBeside(QStringLiteral("xdotool"),
        {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1",
            "mousemove", QString::number(from.x() - 50), QString::number(from.y() - 50),
            "mousemove", QString::number(to.x()), QString::number(to.y()), "mouseup", "1"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->isVisible(); }, 5000));

    const auto shots = Shots("rgn");
    ASSERT_EQ(shots.size(), 1u);
    const RgbPicture shot = DecodeReference(ReadFile(shots[0]), 1);
    ASSERT_EQ(shot.width, from.x() - to.x());
    ASSERT_EQ(shot.height, from.y() - to.y());
    // The border between the windows lies at this column of the shot; JPEG blurs a few pixels
    // on either side of it.
    const int border = left.right - to.x();
    ExpectMean(shot, QRect(0, 0, border - 4, shot.height), red);
    ExpectMean(shot, QRect(border + 4, 0, shot.width - border - 4, shot.height), blue);

    const QImage pasted = QImage::fromData(
        RunBeside(QStringLiteral("xclip"), {"-selection", "clipboard", "-t", "image/png", "-o"}),
        "PNG")
                              .convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(pasted.width(), shot.width);
    ASSERT_EQ(pasted.height(), shot.height);
    for (int y = 0; y < shot.height; ++y) {
        ASSERT_EQ(0, std::memcmp(pasted.constScanLine(y), shot.At(0, y), shot.width * 3))
            << "row " << y;
    }
}

// Esc from the real keyboard reaches the area window, which the window manager does not manage.
TEST_F(CaptureOnX11, AreaShotCancelledByEscapeWritesNothing)
{
    m_dialog->CreateSystemMenu()->actions()[4]->trigger();
    ASSERT_NE(AreaWindow(), nullptr);
    RunBeside(QStringLiteral("xdotool"), {"key", "Escape"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_dialog->isVisible(); }, 5000));
    EXPECT_TRUE(ListFolder(m_out).empty());
}

TEST_F(CaptureOnX11, WindowShotOfAClosedWindowAsksAgainAndWritesNothing)
{
    OpenTarget();
    m_target.reset();
    MessageCatcher message;
    Click(res::IDC_WINDOWSHOT);
    EXPECT_TRUE(QTest::qWaitFor([&] { return message.seen; }, 3000));
    EXPECT_EQ(message.text.toStdString(), "ウィンドウをもう一度指定してください。");
    EXPECT_TRUE(Shots("wnd").empty());
}

} // namespace
