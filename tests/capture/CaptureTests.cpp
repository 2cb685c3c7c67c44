#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "capture/Capture.h"
#include "fakes/FakeDesktop.h"
#include "image/PhotoImage.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using namespace capture;
using namespace testing_support;

namespace {

// 15 March 2007, 14:25:30 in the local time zone, which the test sets to UTC.
std::time_t March15()
{
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm when{};
    when.tm_year = 107;
    when.tm_mon = 2;
    when.tm_mday = 15;
    when.tm_hour = 14;
    when.tm_min = 25;
    when.tm_sec = 30;
    return timegm(&when);
}

TEST(CaptureName, IsNineteenCharactersOfLocalTime)
{
    EXPECT_EQ(CaptureName(kScreenShotPattern, March15()), "scn070315142530.jpg");
    EXPECT_EQ(CaptureName(kWindowShotPattern, March15()), "wnd070315142530.jpg");
    EXPECT_EQ(CaptureName(kScreenShotPattern, March15()).size(), 19u);
    EXPECT_EQ(CaptureName("", March15()), "");
}

TEST(CapturePath, JoinsFolderAndNameAsTheyAre)
{
    EXPECT_EQ(CapturePath("/home/u/out", "scn070315142530.jpg"), "/home/u/out/scn070315142530.jpg");
    EXPECT_EQ(CapturePath("/", "scn070315142530.jpg"), "//scn070315142530.jpg");
    EXPECT_EQ(CapturePath("/home/u/out", ""), "/home/u/out/");
}

TEST(CapturePath, TakenNameGetsACounter)
{
    CTempDir dir;
    const std::string path = dir.File("scn070315142530.jpg");
    EXPECT_EQ(UnusedCapturePath(path), path);
    WriteFile(path, {1});
    EXPECT_EQ(UnusedCapturePath(path), dir.File("scn070315142530-2.jpg"));
    WriteFile(dir.File("scn070315142530-2.jpg"), {1});
    EXPECT_EQ(UnusedCapturePath(path), dir.File("scn070315142530-3.jpg"));
    EXPECT_EQ(UnusedCapturePath(dir.Path() + "/"), dir.Path() + "/");
}

TEST(CaptureRectToFile, SavesTheScreensPixelsWithoutTheExifRule)
{
    CTempDir dir;
    job::JobParams params;
    params.quality = 90;
    params.color.enabled = false;
    CFakeDesktop desktop;
    desktop.red = 200, desktop.green = 120, desktop.blue = 40;
    image::CPhotoImage image;
    image.m_exif = 1;
    const std::string path = dir.File("scn.jpg");
    std::string reason;
    ASSERT_TRUE(CaptureRectToFile(desktop, image, {10, 20, 74, 68}, path, params, reason));
    EXPECT_EQ(image.m_captureBitmap->Width(), 64);
    EXPECT_EQ(image.m_captureBitmap->Height(), 48);
    EXPECT_EQ(image.m_exif, 0);
    const std::vector<std::uint8_t> bytes = ReadFile(path);
    EXPECT_EQ(bytes[3], 0xE0); // JFIF
    const RgbPicture decoded = DecodeReference(bytes, 1);
    EXPECT_NEAR(decoded.At(30, 20)[0], 200, 4);
    EXPECT_NEAR(decoded.At(30, 20)[1], 120, 4);
    EXPECT_NEAR(decoded.At(30, 20)[2], 40, 4);
    // An empty rectangle makes no bitmap and no file.
    EXPECT_FALSE(
        CaptureRectToFile(desktop, image, {10, 20, 10, 68}, dir.File("empty.jpg"), params, reason));
    EXPECT_EQ(reason, "the window has no size");
    EXPECT_EQ(image.m_captureBitmap, nullptr);
    EXPECT_FALSE(Exists(dir.File("empty.jpg")));
}

// The window shot on a scripted desktop: 5 is the target remembered at the click, 6 another
// window that came to the front since.
class WindowShot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_desktop.windows = {{6, "Terminal", {0, 0, 50, 40}}, {5, "Editor", {100, 50, 180, 110}}};
        m_desktop.foreground = 6;
        m_params.outputFolder = m_dir.File("out");
        m_params.color.enabled = false;
    }
    CaptureResult Shoot(const WindowShotTarget &target)
    {
        return TakeWindowShot(m_desktop, m_image, target, m_params, March15(),
            [this](int ms) { m_pauses.push_back(ms); });
    }

    CTempDir m_dir;
    CFakeDesktop m_desktop;
    image::CPhotoImage m_image;
    job::JobParams m_params;
    std::vector<int> m_pauses;
};

TEST_F(WindowShot, RaisesAndCapturesTheTargetTakenAtTheClickNotTheForegroundWindow)
{
    const CaptureResult result = Shoot({5, "Editor"});
    ASSERT_EQ(result.outcome, CaptureOutcome::Written) << result.reason;
    EXPECT_EQ(result.path, m_dir.File("out/wnd070315142530.jpg"));
    EXPECT_EQ(m_desktop.raised, std::vector<platform::WindowId>{5});
    EXPECT_EQ(m_pauses, std::vector<int>{kWindowShotPauseMs});
    EXPECT_EQ(m_desktop.captured, (std::vector<platform::Rect>{{100, 50, 180, 110}}));
    EXPECT_EQ(m_image.m_captureBitmap->Width(), 80);
    EXPECT_TRUE(Exists(result.path));
}

TEST_F(WindowShot, WritesNothingWithoutATargetOrWhenItsTitleIsGone)
{
    EXPECT_EQ(Shoot({}).outcome, CaptureOutcome::NoTarget);
    EXPECT_EQ(Shoot({5, "Editor - old title"}).outcome, CaptureOutcome::LostWindow);
    m_desktop.windows.pop_back();
    EXPECT_EQ(Shoot({5, "Editor"}).outcome, CaptureOutcome::LostWindow);
    EXPECT_TRUE(m_desktop.raised.empty());
    EXPECT_TRUE(m_desktop.captured.empty());
    EXPECT_FALSE(Exists(m_dir.File("out")));
}

TEST_F(WindowShot, AWindowGoneAfterTheTitleTestIsAFailureWithAReason)
{
    // Another window carries the title; the remembered one no longer exists.
    m_desktop.windows = {{6, "Editor", {0, 0, 50, 40}}};
    const CaptureResult result = Shoot({5, "Editor"});
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.reason, "the window has gone");
    EXPECT_TRUE(m_desktop.captured.empty());
}

TEST(ScreenShot, MakesARemovedOutputFolderAgainAndNeverReplacesAnEarlierShot)
{
    CTempDir dir;
    CFakeDesktop desktop;
    image::CPhotoImage image;
    job::JobParams params;
    params.outputFolder = dir.File("gone/out");
    const CaptureResult first = TakeScreenShot(desktop, image, params, March15());
    ASSERT_EQ(first.outcome, CaptureOutcome::Written) << first.reason;
    EXPECT_EQ(first.path, dir.File("gone/out/scn070315142530.jpg"));
    const CaptureResult second = TakeScreenShot(desktop, image, params, March15());
    EXPECT_EQ(second.path, dir.File("gone/out/scn070315142530-2.jpg"));
    EXPECT_EQ(desktop.captured, (std::vector<platform::Rect>(2, desktop.screen)));
    EXPECT_TRUE(Exists(first.path));
    EXPECT_TRUE(Exists(second.path));
}

TEST(ScreenShot, AnOutputFolderThatCannotBeMadeIsAFailureWithTheReason)
{
    CTempDir dir;
    WriteFile(dir.File("file"), {1});
    CFakeDesktop desktop;
    image::CPhotoImage image;
    job::JobParams params;
    params.outputFolder = dir.File("file/out");
    const CaptureResult result = TakeScreenShot(desktop, image, params, March15());
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.reason.rfind("cannot create " + params.outputFolder + ": ", 0), 0u)
        << result.reason;
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"file"});
}

// A desktop that takes shots through its own dialog: a cancel is no failure, a refusal keeps its
// reason, and neither leaves a file or names one.
TEST(DesktopDialog, AnswersOfTheScreenShotAndThePickedWindow)
{
    struct Case
    {
        const char *name;
        platform::Grab answer;
        CaptureOutcome outcome;
        const char *file; // the name written, or none
    };
    const Case cases[] = {
        {"taken", platform::Grab::Taken, CaptureOutcome::Written, "070315142530.jpg"},
        {"cancelled", platform::Grab::Cancelled, CaptureOutcome::Cancelled, nullptr},
        {"refused", platform::Grab::Failed, CaptureOutcome::Failed, nullptr},
    };
    for (const Case &c : cases) {
        for (const bool picked : {false, true}) {
            CTempDir dir;
            CFakeDesktop desktop;
            desktop.knowsForeground = !picked;
            desktop.dialogAnswer = c.answer;
            desktop.dialogReason = c.answer == platform::Grab::Failed ? "no portal" : "";
            image::CPhotoImage image;
            job::JobParams params;
            params.outputFolder = dir.File("out");
            const CaptureResult result = picked
                ? TakePickedWindowShot(desktop, image, params, March15())
                : TakeScreenShot(desktop, image, params, March15());
            const std::string name = c.file ? std::string(picked ? "wnd" : "scn") + c.file : "";
            EXPECT_EQ(result.outcome, c.outcome) << c.name << picked;
            EXPECT_EQ(result.path, c.file ? dir.File("out/" + name) : "") << c.name << picked;
            EXPECT_EQ(result.reason, desktop.dialogReason) << c.name << picked;
            EXPECT_EQ(ListFolder(dir.File("out")),
                c.file ? std::vector<std::string>{name} : std::vector<std::string>{})
                << c.name << picked;
            EXPECT_EQ(desktop.picks, picked ? 1 : 0) << c.name;
            if (c.file && picked) {
                const RgbPicture shot = DecodeReference(ReadFile(result.path), 1);
                EXPECT_EQ(shot.width, desktop.picked.Width());
                EXPECT_EQ(shot.height, desktop.picked.Height());
            }
        }
    }
}

class ForegroundTracker : public ::testing::Test
{
protected:
    static constexpr platform::WindowId kDialog = 100;
    void SetUp() override
    {
        m_desktop.windows = {{kDialog, "Trelvo", {}}, {5, "Editor", {}}, {6, "Terminal", {}}};
    }

    CFakeDesktop m_desktop;
    CForegroundTracker m_tracker;
};

TEST_F(ForegroundTracker, StartsWithTheMarkerAndNoTarget)
{
    EXPECT_EQ(m_tracker.m_pLastForeground, CForegroundTracker::kMarker);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, platform::kNoWindow);
    m_desktop.foreground = platform::kNoWindow;
    m_tracker.Step(m_desktop, kDialog);
    m_desktop.foreground = kDialog;
    m_tracker.Step(m_desktop, kDialog);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, platform::kNoWindow);
    EXPECT_EQ(m_desktop.titleReads, 0);
}

TEST_F(ForegroundTracker, TakesOtherWindowsByIdentityAndReadsTheTitleOnce)
{
    m_desktop.foreground = 5;
    m_tracker.Step(m_desktop, kDialog);
    m_tracker.Step(m_desktop, kDialog);
    m_desktop.windows[1].title = "Editor - changed";
    m_tracker.Step(m_desktop, kDialog);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 5u);
    EXPECT_EQ(m_tracker.m_strCaptureTitle, "Editor");
    EXPECT_EQ(m_desktop.titleReads, 1);

    m_desktop.foreground = kDialog; // the dialog itself is never taken
    m_tracker.Step(m_desktop, kDialog);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 5u);

    m_desktop.foreground = 6;
    m_tracker.Step(m_desktop, kDialog);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 6u);
    EXPECT_EQ(m_tracker.m_pLastForeground, 6u);
    EXPECT_EQ(m_tracker.m_strCaptureTitle, "Terminal");
}

} // namespace
