#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "BareX11Window.h"
#include "image/WorkingBitmap.h"
#include "platform/x11/X11Desktop.h"

using platform::CX11Desktop;
using platform::WindowId;

namespace {

// These tests run once per desktop that tests/x11/with-x11.sh sets up; it says in X11_WM whether
// a window manager runs. Run by hand on another desktop, they assume one does.
bool HasWindowManager()
{
    const char *wm = std::getenv("X11_WM");
    return !wm || std::strcmp(wm, "none") != 0;
}

constexpr int kWaitMs = 3000;

WindowId Id(QWidget &window)
{
    return static_cast<WindowId>(window.winId());
}

// Shows a top-level window with a title and a solid colour of its own.
void Open(QWidget &window, const char *title, const QRect &geometry, const QColor &colour)
{
    window.setWindowTitle(QString::fromUtf8(title));
    window.setGeometry(geometry);
    QPalette palette;
    palette.setColor(QPalette::Window, colour);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

class X11DesktopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        ASSERT_TRUE(m_desktop.Valid());
    }

    bool IsListed(QWidget &window)
    {
        const auto windows = m_desktop.TopLevelWindows();
        return std::find(windows.begin(), windows.end(), Id(window)) != windows.end();
    }

    // Raises `window` and waits until it is both first in the stacking order and active.
    bool RaiseAndWait(QWidget &window)
    {
        m_desktop.RaiseWindow(Id(window));
        return QTest::qWaitFor(
            [&] {
                const auto windows = m_desktop.TopLevelWindows();
                return !windows.empty() && windows.front() == Id(window)
                    && m_desktop.ForegroundWindow() == Id(window);
            },
            kWaitMs);
    }

    CX11Desktop m_desktop;
};

// Two windows on the test's own X server.
class X11Desktop : public X11DesktopTest
{
protected:
    void SetUp() override
    {
        X11DesktopTest::SetUp();
        Open(m_alpha, "Alpha", QRect(40, 60, 200, 120), QColor(200, 30, 90));
        Open(m_photos, "写真フォルダ", QRect(300, 200, 160, 100), QColor(20, 160, 40));
    }

    QWidget m_alpha;
    QWidget m_photos;
};

TEST_F(X11Desktop, TitlesAreReadAsUtf8AndFoundExactly)
{
    EXPECT_EQ(m_desktop.WindowTitle(Id(m_alpha)), "Alpha");
    EXPECT_EQ(m_desktop.WindowTitle(Id(m_photos)), "写真フォルダ");
    EXPECT_EQ(m_desktop.FindWindow("写真フォルダ"), Id(m_photos));
    EXPECT_EQ(m_desktop.FindWindow("Alph"), platform::kNoWindow);
    EXPECT_EQ(m_desktop.WindowTitle(platform::kNoWindow), "");
    EXPECT_EQ(m_desktop.WindowTitle(0x7FFFFFF), ""); // no such window: no error exit
}

struct LegacyTitle
{
    const char *utf8;
    testing_support::CBareX11Window::Encoding encoding;
};

void PrintTo(const LegacyTitle &title, std::ostream *out)
{
    *out << title.utf8;
}

class X11LegacyTitle : public X11DesktopTest, public ::testing::WithParamInterface<LegacyTitle>
{ };

// A window without _NET_WM_NAME is read through WM_NAME and converted to UTF-8.
TEST_P(X11LegacyTitle, ComesFromWmNameAsUtf8)
{
    const testing_support::CBareX11Window window(GetParam().utf8, GetParam().encoding);
    ASSERT_NE(window.Id(), platform::kNoWindow);
    EXPECT_EQ(m_desktop.WindowTitle(window.Id()), GetParam().utf8);
}

constexpr LegacyTitle kLegacyTitles[] = {
    {"Café", testing_support::CBareX11Window::Encoding::Latin1},
    {"写真フォルダ", testing_support::CBareX11Window::Encoding::CompoundText},
};

INSTANTIATE_TEST_SUITE_P(Encodings, X11LegacyTitle, ::testing::ValuesIn(kLegacyTitles));

// With a window manager through _NET_ACTIVE_WINDOW and its stacking list; without one through
// XRaiseWindow, the input focus and the root window's children.
TEST_F(X11Desktop, RaisedWindowComesFirstAndBecomesActive)
{
    EXPECT_TRUE(RaiseAndWait(m_alpha));
    EXPECT_TRUE(RaiseAndWait(m_photos));
    EXPECT_TRUE(IsListed(m_alpha));
}

TEST_F(X11Desktop, HiddenWindowIsNotListed)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return IsListed(m_photos); }, kWaitMs));
    m_photos.hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !IsListed(m_photos); }, kWaitMs));
    EXPECT_TRUE(IsListed(m_alpha));
}

TEST_F(X11Desktop, OuterRectangleIncludesTheFrame)
{
    if (!HasWindowManager()) {
        GTEST_SKIP() << "no window manager, no frame";
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m_alpha.frameGeometry() != m_alpha.geometry(); }, kWaitMs));
    platform::Rect rect;
    ASSERT_TRUE(m_desktop.WindowRect(Id(m_alpha), rect));
    const QRect frame = m_alpha.frameGeometry();
    EXPECT_EQ(
        rect, (platform::Rect{frame.left(), frame.top(), frame.right() + 1, frame.bottom() + 1}));
    EXPECT_LT(rect.top, m_alpha.geometry().top());
    EXPECT_FALSE(m_desktop.WindowRect(0x7FFFFFF, rect)); // no such window: no error exit
}

TEST_F(X11Desktop, OuterRectangleIsTheWindowItselfWithoutAWindowManager)
{
    if (HasWindowManager()) {
        GTEST_SKIP() << "a window manager frames the window";
    }
    platform::Rect rect;
    ASSERT_TRUE(m_desktop.WindowRect(Id(m_photos), rect));
    EXPECT_EQ(rect, (platform::Rect{300, 200, 460, 300}));
    EXPECT_FALSE(m_desktop.WindowRect(0x7FFFFFF, rect));
}

// Without a window manager the focus may sit on a window inside a top-level one.
TEST_F(X11Desktop, FocusOnAChildWindowMeansItsTopLevelWindow)
{
    if (HasWindowManager()) {
        GTEST_SKIP() << "the window manager names the active window";
    }
    QWidget child(&m_alpha);
    child.setGeometry(10, 10, 50, 40);
    child.setAttribute(Qt::WA_NativeWindow);
    child.show();
    ASSERT_NE(Id(child), Id(m_alpha));
    m_desktop.RaiseWindow(Id(child));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return m_desktop.ForegroundWindow() == Id(m_alpha); }, kWaitMs));
    EXPECT_FALSE(IsListed(child));
}

TEST_F(X11Desktop, ScreenRectIsTheWholeScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(m_desktop.ScreenRect(), (platform::Rect{0, 0, screen.width(), screen.height()}));
}

// How far a captured channel may be from the colour drawn: none at 24 bits per pixel; at 16 the
// server keeps 5 or 6 bits of each channel, which is one step of 8 at most.
int ChannelTolerance()
{
    return QGuiApplication::primaryScreen()->depth() >= 24 ? 0 : 8;
}

struct Colour
{
    int red, green, blue;
};

void PrintTo(const Colour &colour, std::ostream *out)
{
    *out << "rgb(" << colour.red << "," << colour.green << "," << colour.blue << ")";
}

bool IsNear(const std::uint8_t *bgr, const Colour &colour, int tolerance)
{
    return std::abs(bgr[0] - colour.blue) <= tolerance
        && std::abs(bgr[1] - colour.green) <= tolerance
        && std::abs(bgr[2] - colour.red) <= tolerance;
}

class X11Capture : public X11DesktopTest, public ::testing::WithParamInterface<Colour>
{ };

TEST_P(X11Capture, ReadsTheWindowsColourAsBlueGreenRed)
{
    const Colour colour = GetParam();
    const int tolerance = ChannelTolerance();
    QWidget window;
    Open(window, "Colour", QRect(100, 80, 200, 120), QColor(colour.red, colour.green, colour.blue));
    ASSERT_TRUE(RaiseAndWait(window));
    const QRect client = window.geometry();
    const platform::Rect rect{
        client.left() + 10, client.top() + 10, client.left() + 40, client.top() + 30};
    const auto bitmap = image::CWorkingBitmap::Create(30, 20);
    // The window is on top before it has been painted there.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return m_desktop.CaptureRect(rect, *bitmap)
                && IsNear(bitmap->PictureRow(19) + 29 * 3, colour, tolerance);
        },
        kWaitMs));
    ASSERT_TRUE(m_desktop.CaptureRect(rect, *bitmap));
    for (int y = 0; y < 20; ++y) {
        const std::uint8_t *row = bitmap->PictureRow(y);
        for (int x = 0; x < 30; ++x) {
            ASSERT_TRUE(IsNear(row + x * 3, colour, tolerance))
                << x << "," << y << ": " << int(row[x * 3]) << "," << int(row[x * 3 + 1]) << ","
                << int(row[x * 3 + 2]);
        }
    }
}

// Distinct channels catch a swapped order; full ones the scaling of fewer bits up to 255.
constexpr Colour kColours[] = {
    {200, 30, 90}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {128, 128, 128}};

INSTANTIATE_TEST_SUITE_P(Colours, X11Capture, ::testing::ValuesIn(kColours),
    [](const ::testing::TestParamInfo<Colour> &info) {
        const Colour &colour = info.param;
        return "R" + std::to_string(colour.red) + "G" + std::to_string(colour.green) + "B"
            + std::to_string(colour.blue);
    });

TEST_F(X11DesktopTest, CaptureOffTheScreenLeavesThePixelsAsTheyWere)
{
    const platform::Rect screen = m_desktop.ScreenRect();
    const auto edge = image::CWorkingBitmap::Create(10, 4);
    std::memset(edge->PictureRow(0) + 5 * 3, 77, 5 * 3);
    ASSERT_TRUE(m_desktop.CaptureRect({screen.right - 5, 0, screen.right + 5, 4}, *edge));
    EXPECT_EQ(edge->PictureRow(0)[9 * 3], 77);
    const auto outside = image::CWorkingBitmap::Create(4, 4);
    EXPECT_TRUE(m_desktop.CaptureRect({-10, -10, -6, -6}, *outside));
    EXPECT_FALSE(m_desktop.CaptureRect({0, 0, 5, 5}, *outside)); // a bitmap of another size
}

} // namespace
