#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "capture/AreaSelection.h"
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
    EXPECT_EQ(CaptureName(kAreaShotPattern, March15()), "rgn070315142530.jpg");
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

// The steps of a capture on a clock of the test's own: each runs when its time comes, earliest
// first, so that the waits are seen without waiting.
class CStepClock
{
public:
    capture::CCaptureJob::Schedule Schedule()
    {
        return [this](int delayMs, std::function<void()> step) {
            m_steps.push_back({m_now + delayMs, m_next++, std::move(step)});
        };
    }
    // Runs the steps until none is left.
    void RunAll()
    {
        while (!m_steps.empty()) {
            const auto first =
                std::min_element(m_steps.begin(), m_steps.end(), [](const Step &a, const Step &b) {
                    return std::tie(a.at, a.order) < std::tie(b.at, b.order);
                });
            const Step step = *first;
            m_steps.erase(first);
            m_now = step.at;
            step.run();
        }
    }
    int Now() const { return m_now; }

private:
    struct Step
    {
        int at;
        int order;
        std::function<void()> run;
    };
    std::vector<Step> m_steps;
    int m_now = 0;
    int m_next = 0;
};

// A capture job on a scripted desktop and the test's clock.
class CaptureJob : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.outputFolder = m_dir.File("out");
        m_params.color.enabled = false;
        m_desktop.onGrab = [this](const platform::Shot &) { m_grabbedAt = m_clock.Now(); };
    }

    // Runs a capture of `kind` to its end; its result, which must come exactly once.
    CaptureResult Capture(platform::ShotKind kind, const WindowShotTarget &target = {})
    {
        int calls = 0;
        CaptureResult result;
        m_job.Start({kind, m_params, target, March15()}, [&](const CaptureResult &done) {
            ++calls;
            result = done;
        });
        EXPECT_EQ(calls, 0) << "answered from Start itself";
        m_clock.RunAll();
        EXPECT_EQ(calls, 1);
        EXPECT_FALSE(m_job.Running());
        return result;
    }

    CTempDir m_dir;
    CFakeDesktop m_desktop;
    image::CPhotoImage m_image;
    job::JobParams m_params;
    CStepClock m_clock;
    CCaptureJob m_job{m_desktop, m_image, m_clock.Schedule()};
    int m_grabbedAt = -1;
};

TEST_F(CaptureJob, ScreenShotSavesTheScreensPixelsWithoutTheExifRule)
{
    m_params.quality = 90;
    m_desktop.red = 200, m_desktop.green = 120, m_desktop.blue = 40;
    m_desktop.screen = {0, 0, 64, 48};
    m_image.m_exif = 1;
    const CaptureResult result = Capture(platform::ShotKind::Screen);
    ASSERT_EQ(result.outcome, CaptureOutcome::Written) << result.reason;
    EXPECT_EQ(result.path, m_dir.File("out/scn070315142530.jpg"));
    EXPECT_EQ(m_image.m_captureBitmap->Width(), 64);
    EXPECT_EQ(m_image.m_captureBitmap->Height(), 48);
    EXPECT_EQ(m_image.m_exif, 0);
    const std::vector<std::uint8_t> bytes = ReadFile(result.path);
    EXPECT_EQ(bytes[3], 0xE0); // JFIF
    const RgbPicture decoded = DecodeReference(bytes, 1);
    EXPECT_NEAR(decoded.At(30, 20)[0], 200, 4);
    EXPECT_NEAR(decoded.At(30, 20)[1], 120, 4);
    EXPECT_NEAR(decoded.At(30, 20)[2], 40, 4);
}

// The picture is taken once the dialog's window has left the screen and the windows below have
// had their time to repaint: as soon as the desktop says it has gone, after a bounded time when
// it never does, or after a shorter one where it cannot tell.
TEST_F(CaptureJob, ThePictureWaitsForTheHiddenDialogWithinABoundedTime)
{
    struct Case
    {
        const char *name;
        int shownQueries;
        platform::Presence then;
        int grabbedAt;
    };
    const Case cases[] = {
        {"gone at once", 0, platform::Presence::Gone, kRepaintMs},
        {"gone after three polls", 3, platform::Presence::Gone, 3 * kHidePollMs + kRepaintMs},
        {"never gone", 0, platform::Presence::Shown, kHideTimeoutMs + kRepaintMs},
        {"not told", 0, platform::Presence::Unknown, kHideUnknownMs + kRepaintMs},
    };
    for (const Case &c : cases) {
        CStepClock clock;
        CCaptureJob job(m_desktop, m_image, clock.Schedule());
        m_desktop.onGrab = [&](const platform::Shot &) { m_grabbedAt = clock.Now(); };
        m_desktop.ownShownQueries = c.shownQueries;
        m_desktop.ownPresence = c.then;
        bool written = false;
        job.Start({platform::ShotKind::Screen, m_params, {}, March15()},
            [&](const CaptureResult &result) {
                written = result.outcome == CaptureOutcome::Written;
            });
        clock.RunAll();
        EXPECT_TRUE(written) << c.name;
        EXPECT_EQ(m_grabbedAt, c.grabbedAt) << c.name;
    }
}

TEST_F(CaptureJob, WindowShotRaisesAndCapturesTheTargetTakenAtTheClick)
{
    m_desktop.windows = {{6, "Terminal", {0, 0, 50, 40}}, {5, "Editor", {100, 50, 180, 110}}};
    m_desktop.foreground = 6;
    const CaptureResult result = Capture(platform::ShotKind::Window, {5, "Editor"});
    ASSERT_EQ(result.outcome, CaptureOutcome::Written) << result.reason;
    EXPECT_EQ(result.path, m_dir.File("out/wnd070315142530.jpg"));
    EXPECT_EQ(m_desktop.raised, std::vector<platform::WindowId>{5});
    // Raised, then given its time to come to the front and repaint.
    EXPECT_EQ(m_grabbedAt, kRepaintMs + kWindowShotPauseMs);
    EXPECT_EQ(m_desktop.captured, (std::vector<platform::Rect>{{100, 50, 180, 110}}));
    EXPECT_EQ(m_image.m_captureBitmap->Width(), 80);
    EXPECT_TRUE(Exists(result.path));
}

TEST_F(CaptureJob, WindowShotWritesNothingWithoutATargetOrWhenItsTitleIsGone)
{
    m_desktop.windows = {{6, "Terminal", {0, 0, 50, 40}}, {5, "Editor", {100, 50, 180, 110}}};
    EXPECT_EQ(Capture(platform::ShotKind::Window, {}).outcome, CaptureOutcome::NoTarget);
    EXPECT_EQ(m_desktop.presenceQueries, 0); // nothing to wait for
    EXPECT_EQ(Capture(platform::ShotKind::Window, {5, "Editor - old title"}).outcome,
        CaptureOutcome::LostWindow);
    m_desktop.windows.pop_back();
    EXPECT_EQ(
        Capture(platform::ShotKind::Window, {5, "Editor"}).outcome, CaptureOutcome::LostWindow);
    EXPECT_TRUE(m_desktop.raised.empty());
    EXPECT_TRUE(m_desktop.captured.empty());
    EXPECT_FALSE(Exists(m_dir.File("out")));
}

TEST_F(CaptureJob, AWindowGoneAfterTheTitleTestOrWithoutSizeIsAFailureWithAReason)
{
    // Another window carries the title; the remembered one no longer exists.
    m_desktop.windows = {{6, "Editor", {0, 0, 50, 40}}};
    CaptureResult result = Capture(platform::ShotKind::Window, {5, "Editor"});
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.reason, "the window has gone");
    EXPECT_TRUE(m_desktop.captured.empty());
    // An empty rectangle makes no bitmap and no file.
    m_desktop.windows = {{5, "Editor", {10, 20, 10, 68}}};
    result = Capture(platform::ShotKind::Window, {5, "Editor"});
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.reason, "the window has no size");
    EXPECT_EQ(m_image.m_captureBitmap, nullptr);
    EXPECT_TRUE(ListFolder(m_dir.File("out")).empty());
}

TEST_F(CaptureJob, ScreenShotMakesARemovedOutputFolderAgainAndNeverReplacesAnEarlierShot)
{
    m_params.outputFolder = m_dir.File("gone/out");
    const CaptureResult first = Capture(platform::ShotKind::Screen);
    ASSERT_EQ(first.outcome, CaptureOutcome::Written) << first.reason;
    EXPECT_EQ(first.path, m_dir.File("gone/out/scn070315142530.jpg"));
    const CaptureResult second = Capture(platform::ShotKind::Screen);
    EXPECT_EQ(second.path, m_dir.File("gone/out/scn070315142530-2.jpg"));
    EXPECT_EQ(m_desktop.captured, (std::vector<platform::Rect>(2, m_desktop.screen)));
    EXPECT_TRUE(Exists(first.path));
    EXPECT_TRUE(Exists(second.path));
}

TEST_F(CaptureJob, AnOutputFolderThatCannotBeMadeIsAFailureWithTheReason)
{
    WriteFile(m_dir.File("file"), {1});
    m_params.outputFolder = m_dir.File("file/out");
    const CaptureResult result = Capture(platform::ShotKind::Screen);
    EXPECT_EQ(result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(result.reason.rfind("cannot create " + m_params.outputFolder + ": ", 0), 0u)
        << result.reason;
    EXPECT_TRUE(m_desktop.shots.empty()); // the desktop was not asked
    EXPECT_EQ(ListFolder(m_dir.Path()), std::vector<std::string>{"file"});
}

// A desktop that takes shots through its own dialog: a cancel is no failure, a refusal keeps its
// reason, and neither leaves a file or names one. Its area shot is its own dialog's too.
TEST(DesktopDialog, AnswersOfTheScreenShotThePickedWindowAndTheArea)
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
    const std::pair<platform::ShotKind, const char *> kinds[] = {
        {platform::ShotKind::Screen, "scn"}, {platform::ShotKind::PickedWindow, "wnd"},
        {platform::ShotKind::Area, "rgn"}};
    for (const Case &c : cases) {
        for (const auto &[kind, prefix] : kinds) {
            SCOPED_TRACE(std::string(c.name) + " " + prefix);
            CTempDir dir;
            CFakeDesktop desktop;
            desktop.capabilities = {
                platform::Capability::PicksWindow, platform::Capability::PicksArea};
            desktop.dialogAnswer = c.answer;
            desktop.dialogReason = c.answer == platform::Grab::Failed ? "no portal" : "";
            image::CPhotoImage image;
            job::JobParams params;
            params.outputFolder = dir.File("out");
            CStepClock clock;
            CCaptureJob job(desktop, image, clock.Schedule());
            CaptureResult result;
            job.Start(
                {kind, params, {}, March15()}, [&](const CaptureResult &done) { result = done; });
            clock.RunAll();
            const std::string name = c.file ? std::string(prefix) + c.file : "";
            EXPECT_EQ(result.outcome, c.outcome);
            EXPECT_EQ(result.path, c.file ? dir.File("out/" + name) : "");
            EXPECT_EQ(result.reason, desktop.dialogReason);
            EXPECT_EQ(ListFolder(dir.File("out")),
                c.file ? std::vector<std::string>{name} : std::vector<std::string>{});
            ASSERT_EQ(desktop.shots.size(), 1u);
            EXPECT_EQ(desktop.shots[0].kind, kind); // the desktop's dialog, asked once
            if (c.file && kind != platform::ShotKind::Screen) {
                const RgbPicture shot = DecodeReference(ReadFile(result.path), 1);
                EXPECT_EQ(shot.width, desktop.picked.Width());
                EXPECT_EQ(shot.height, desktop.picked.Height());
            }
        }
    }
}

// The program's own area picker, as a test drives it: what it was shown, and its answer.
class CFakeAreaPicker : public IAreaPicker
{
public:
    void Begin(const image::CWorkingBitmap &screen, const platform::Rect &frame,
        std::function<void(std::optional<platform::Rect>)> done) override
    {
        ++begun;
        shownSize = {0, 0, screen.Width(), screen.Height()};
        shownFrame = frame;
        m_done = std::move(done);
        if (onBegin) {
            onBegin();
        }
    }
    void Close() override
    {
        ++closed;
        m_done = nullptr;
    }
    // The user's answer, given later from the event loop as the window gives it.
    void Answer(std::optional<platform::Rect> area)
    {
        auto done = std::move(m_done);
        m_done = nullptr;
        if (done) {
            done(area);
        }
    }

    int begun = 0;
    int closed = 0;
    platform::Rect shownSize;
    platform::Rect shownFrame;
    std::function<void()> onBegin;

private:
    std::function<void(std::optional<platform::Rect>)> m_done;
};

// Where the desktop has no area dialog (X11): the screen is grabbed once, the user drags the area
// out on that frozen picture, and the file holds the area's pixels of it, named rgn… as the
// other shots are named, in the folder they go to.
class AreaShot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_params.outputFolder = m_dir.File("out");
        m_params.color.enabled = false;
        m_params.quality = 95;
        m_desktop.screen = {0, 0, 200, 120};
        // Four quarters of strong colours, so that a misplaced cut shows.
        m_desktop.paint = [](int x, int y) {
            return CFakeDesktop::Rgb{static_cast<std::uint8_t>(x < 100 ? 230 : 20),
                static_cast<std::uint8_t>(y < 60 ? 210 : 30), 60};
        };
        m_job.SetAreaPicker(&m_picker);
    }

    // Starts an area shot and runs it until the picker shows the frozen screen.
    void StartUntilPicked()
    {
        m_job.Start(
            {platform::ShotKind::Area, m_params, {}, March15()}, [&](const CaptureResult &done) {
                ++m_calls;
                m_result = done;
            });
        m_clock.RunAll();
    }
    void Answer(std::optional<platform::Rect> area)
    {
        m_picker.Answer(area);
        m_clock.RunAll();
    }

    CTempDir m_dir;
    CFakeDesktop m_desktop;
    CFakeAreaPicker m_picker;
    image::CPhotoImage m_image;
    job::JobParams m_params;
    CStepClock m_clock;
    CCaptureJob m_job{m_desktop, m_image, m_clock.Schedule()};
    int m_calls = 0;
    CaptureResult m_result;
};

TEST_F(AreaShot, TheDraggedAreaOfTheFrozenScreenIsSaved)
{
    StartUntilPicked();
    ASSERT_EQ(m_picker.begun, 1);
    EXPECT_EQ(m_desktop.shots.size(), 1u);
    EXPECT_EQ(m_desktop.shots[0].kind, platform::ShotKind::Screen);
    EXPECT_EQ(m_picker.shownFrame, m_desktop.screen);
    EXPECT_EQ(m_picker.shownSize, m_desktop.screen);
    EXPECT_EQ(m_calls, 0);
    // What appears on the screen meanwhile is not in the shot.
    m_desktop.paint = [](int, int) { return CFakeDesktop::Rgb{0, 0, 255}; };

    Answer(platform::Rect{80, 40, 140, 100});
    ASSERT_EQ(m_calls, 1);
    ASSERT_EQ(m_result.outcome, CaptureOutcome::Written) << m_result.reason;
    EXPECT_EQ(m_result.path, m_dir.File("out/rgn070315142530.jpg"));
    EXPECT_EQ(m_desktop.shots.size(), 1u); // grabbed once
    const RgbPicture shot = DecodeReference(ReadFile(m_result.path), 1);
    ASSERT_EQ(shot.width, 60);
    ASSERT_EQ(shot.height, 60);
    // The quarters meet at (20, 20) of the cut; away from the edges, where JPEG blurs.
    const struct
    {
        int x, y, r, g;
    } probes[] = {{5, 5, 230, 210}, {50, 5, 20, 210}, {5, 50, 230, 30}, {50, 50, 20, 30}};
    for (const auto &p : probes) {
        EXPECT_NEAR(shot.At(p.x, p.y)[0], p.r, 6) << p.x << "," << p.y;
        EXPECT_NEAR(shot.At(p.x, p.y)[1], p.g, 6) << p.x << "," << p.y;
        EXPECT_NEAR(shot.At(p.x, p.y)[2], 60, 6) << p.x << "," << p.y;
    }
    EXPECT_FALSE(m_job.Running());
}

TEST_F(AreaShot, ACancelWritesNothingAndSaysNothing)
{
    StartUntilPicked();
    Answer(std::nullopt);
    ASSERT_EQ(m_calls, 1);
    EXPECT_EQ(m_result.outcome, CaptureOutcome::Cancelled);
    EXPECT_TRUE(m_result.reason.empty());
    EXPECT_TRUE(m_result.path.empty());
    EXPECT_TRUE(ListFolder(m_dir.File("out")).empty());
    EXPECT_EQ(m_image.m_captureBitmap, nullptr);
}

// A shot of the same second, or a file that came while the user was dragging, is never replaced.
TEST_F(AreaShot, AFileOfTheSameNameIsNeverReplaced)
{
    StartUntilPicked();
    WriteFile(m_dir.File("out/rgn070315142530.jpg"), {1, 2, 3});
    Answer(platform::Rect{0, 0, 10, 10});
    ASSERT_EQ(m_result.outcome, CaptureOutcome::Written) << m_result.reason;
    EXPECT_EQ(m_result.path, m_dir.File("out/rgn070315142530-2.jpg"));
    EXPECT_EQ(
        ReadFile(m_dir.File("out/rgn070315142530.jpg")), (std::vector<std::uint8_t>{1, 2, 3}));
}

// The program ends while the frozen screen is up: the picker goes without an answer, and a late
// one changes nothing.
TEST_F(AreaShot, AbandonedWhilePickingClosesThePickerAndWritesNothing)
{
    StartUntilPicked();
    m_job.Abandon();
    EXPECT_EQ(m_picker.closed, 1);
    EXPECT_FALSE(m_job.Running());
    m_picker.Answer(platform::Rect{0, 0, 10, 10});
    m_clock.RunAll();
    EXPECT_EQ(m_calls, 0);
    EXPECT_TRUE(ListFolder(m_dir.File("out")).empty());
}

TEST_F(AreaShot, FailuresSayWhy)
{
    // An area that holds nothing of the screen.
    StartUntilPicked();
    Answer(platform::Rect{300, 10, 320, 20});
    EXPECT_EQ(m_result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(m_result.reason, "the area holds no part of the screen");
    // A desktop whose screen cannot be read: no picker is shown.
    m_desktop.screen = {0, 0, 0, 0};
    StartUntilPicked();
    EXPECT_EQ(m_picker.begun, 1);
    EXPECT_EQ(m_result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(m_result.reason, "the window has no size");
    // No picker at all.
    m_desktop.screen = {0, 0, 200, 120};
    m_job.SetAreaPicker(nullptr);
    StartUntilPicked();
    EXPECT_EQ(m_result.outcome, CaptureOutcome::Failed);
    EXPECT_EQ(m_result.reason, "this desktop cannot pick an area");
    EXPECT_EQ(m_calls, 3);
    EXPECT_TRUE(ListFolder(m_dir.File("out")).empty());
}

// Abandoned while the desktop has not answered (the program ends during a portal request): the
// desktop forgets the request, no step runs any more and nothing is written or answered.
TEST_F(CaptureJob, AbandonedWhileTheDesktopHasNotAnsweredEndsEverything)
{
    m_desktop.holdGrabs = true;
    bool answered = false;
    m_job.Start({platform::ShotKind::Screen, m_params, {}, March15()},
        [&](const CaptureResult &) { answered = true; });
    m_clock.RunAll();
    ASSERT_EQ(m_desktop.shots.size(), 1u);
    EXPECT_TRUE(m_job.Running());
    m_job.Abandon();
    EXPECT_FALSE(m_job.Running());
    EXPECT_EQ(m_desktop.cancelledGrabs, 1);
    m_desktop.AnswerHeldGrab();
    m_clock.RunAll();
    EXPECT_FALSE(answered);
    EXPECT_TRUE(ListFolder(m_dir.File("out")).empty());
}

class ForegroundTracker : public ::testing::Test
{
protected:
    static constexpr platform::WindowId kDialog = 100;
    void SetUp() override
    {
        m_desktop.windows = {{kDialog, "Trelvo", {}}, {5, "Editor", {}}, {6, "Terminal", {}}};
        m_desktop.own = kDialog;
    }

    CFakeDesktop m_desktop;
    CForegroundTracker m_tracker;
};

TEST_F(ForegroundTracker, StartsWithTheMarkerAndNoTarget)
{
    EXPECT_EQ(m_tracker.m_pLastForeground, CForegroundTracker::kMarker);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, platform::kNoWindow);
    m_desktop.foreground = platform::kNoWindow;
    m_tracker.Step(m_desktop);
    m_desktop.foreground = kDialog;
    m_tracker.Step(m_desktop);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, platform::kNoWindow);
    EXPECT_EQ(m_desktop.titleReads, 0);
}

TEST_F(ForegroundTracker, TakesOtherWindowsByIdentityAndReadsTheTitleOnce)
{
    m_desktop.foreground = 5;
    m_tracker.Step(m_desktop);
    m_tracker.Step(m_desktop);
    m_desktop.windows[1].title = "Editor - changed";
    m_tracker.Step(m_desktop);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 5u);
    EXPECT_EQ(m_tracker.m_strCaptureTitle, "Editor");
    EXPECT_EQ(m_desktop.titleReads, 1);

    m_desktop.foreground = kDialog; // the dialog itself is never taken
    m_tracker.Step(m_desktop);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 5u);

    m_desktop.foreground = 6;
    m_tracker.Step(m_desktop);
    EXPECT_EQ(m_tracker.m_pCaptureWnd, 6u);
    EXPECT_EQ(m_tracker.m_pLastForeground, 6u);
    EXPECT_EQ(m_tracker.m_strCaptureTitle, "Terminal");
}

} // namespace
