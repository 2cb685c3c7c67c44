/*
 * Names capture files and runs one capture as a chain of timed steps. Start schedules polling
 * until the dialog is hidden, then Hidden picks the shot, and Grab asks the desktop. For a picked
 * area, Pick hands the frozen screen to the picker, then Picked crops it, and Save writes the
 * JPEG. Every scheduled step and every desktop or picker answer carries m_serial. Abandon bumps
 * m_serial, so leftovers of an earlier capture are dropped. Finish delivers the result once.
 * CForegroundTracker remembers the window a window shot would target.
 */
#include "Capture.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "capture/AreaSelection.h"
#include "i18n/Mark.h"
#include "image/PhotoImage.h"
#include "image/WorkingBitmap.h"

namespace capture {

// Only marks the text for translation in context "capture"; it is translated where it is shown.
const char kLostWindowMessage[] =
    QT_TRANSLATE_NOOP("capture", "ウィンドウをもう一度指定してください。");

std::string CaptureName(const char *pattern, std::time_t when)
{
    std::tm local{};
    if (!localtime_r(&when, &local)) {
        return {};
    }
    char buffer[128];
    // strftime returns 0 when the result does not fit in 128 bytes, which gives an empty name.
    const std::size_t length = std::strftime(buffer, sizeof buffer, pattern, &local);
    return std::string(buffer, length);
}

std::string CapturePath(const std::string &folder, const std::string &name)
{
    return folder + "/" + name;
}

std::string UnusedCapturePath(const std::string &path)
{
    struct stat status;
    const std::size_t dot = path.rfind(".jpg");
    // lstat also treats a dangling link as taken. Only names ending in ".jpg" get a number; any
    // other taken name comes back unchanged.
    if (lstat(path.c_str(), &status) != 0 || dot == std::string::npos || dot + 4 != path.size()) {
        return path;
    }
    for (int n = 2;; ++n) {
        // Example: with "scn1.jpg" taken, the result is "scn1-2.jpg"; if that is taken too,
        // "scn1-3.jpg".
        const std::string candidate = path.substr(0, dot) + "-" + std::to_string(n) + ".jpg";
        if (lstat(candidate.c_str(), &status) != 0) {
            return candidate;
        }
    }
}

bool CreateCaptureBitmap(std::unique_ptr<image::CWorkingBitmap> &bitmap, int width, int height)
{
    bitmap.reset(); // at most one capture bitmap at a time
    bitmap = image::CWorkingBitmap::Create(width, height);
    return bitmap != nullptr;
}

namespace {

    // The folder may have been removed while the dialog was open; it is made again, as at start.
    std::string NewCapturePath(
        const job::JobParams &params, const char *pattern, std::time_t when, std::string &reason)
    {
        std::error_code error;
        std::filesystem::create_directories(params.outputFolder, error);
        if (error) {
            reason = "cannot create " + params.outputFolder + ": " + error.message();
            return {};
        }
        return UnusedCapturePath(CapturePath(params.outputFolder, CaptureName(pattern, when)));
    }

} // namespace

CCaptureJob::CCaptureJob(platform::IDesktop &desktop, image::CPhotoImage &image, Schedule schedule)
    : m_desktop(desktop)
    , m_image(image)
    , m_schedule(std::move(schedule))
{ }

CCaptureJob::~CCaptureJob()
{
    Abandon();
}

void CCaptureJob::After(int delayMs, std::function<void()> step)
{
    // The serial is captured when the step is scheduled; a Start or Abandon in between changes
    // m_serial, and the step is skipped.
    m_schedule(delayMs, [this, serial = m_serial, step = std::move(step)] {
        if (serial == m_serial && m_running) {
            step();
        }
    });
}

void CCaptureJob::Start(CaptureRequest request, Done done)
{
    Abandon();
    m_request = std::move(request);
    m_done = std::move(done);
    m_running = true;
    m_path.clear();
    if (m_request.kind == platform::ShotKind::Window
        && m_request.target.window == platform::kNoWindow) {
        CaptureResult result;
        result.outcome = CaptureOutcome::NoTarget;
        // Delivered through a step, so that done is never called from inside Start.
        After(0, [this, result] { Finish(result); });
        return;
    }
    // Without this wait the dialog shows in its own picture: the window manager takes the frame
    // off the screen on its own time, and the windows below repaint on theirs.
    m_hiding = true;
    // Both the time limit and the poll can end the wait; whichever reaches Hidden first clears
    // m_hiding, and the other does nothing.
    After(kHideTimeoutMs, [this] { Hidden(); });
    After(0, [this] { PollHidden(); });
}

void CCaptureJob::Abandon()
{
    if (m_grabbing) {
        m_desktop.CancelGrab();
    }
    if (m_picking && m_picker) {
        m_picker->Close();
    }
    // Invalidates every pending step and every grab or picker callback of this capture.
    ++m_serial;
    m_running = false;
    m_hiding = false;
    m_grabbing = false;
    m_picking = false;
    m_frozen.reset();
    // Cleared, so an abandoned capture never reports a result.
    m_done = nullptr;
}

void CCaptureJob::PollHidden()
{
    if (!m_hiding) {
        return;
    }
    switch (m_desktop.OwnWindowPresence()) {
    case platform::Presence::Shown:
        // Polls again every kHidePollMs while the window is still shown, until the kHideTimeoutMs
        // step ends the wait.
        After(kHidePollMs, [this] { PollHidden(); });
        return;
    case platform::Presence::Gone:
        Hidden();
        return;
    case platform::Presence::Unknown:
        After(kHideUnknownMs, [this] { Hidden(); });
        return;
    }
}

void CCaptureJob::Hidden()
{
    if (!m_hiding) {
        return; // the poll and the time limit both end the wait; the first one counts
    }
    m_hiding = false;
    After(kRepaintMs, [this] {
        switch (m_request.kind) {
        case platform::ShotKind::Screen:
            Grab({platform::ShotKind::Screen, {}}, kScreenShotPattern);
            return;
        case platform::ShotKind::PickedWindow:
            Grab({platform::ShotKind::PickedWindow, {}}, kWindowShotPattern);
            return;
        case platform::ShotKind::Area:
            // Without PicksArea, the full screen is grabbed; Grab then sees Area with Screen and
            // sends the picture to the picker.
            Grab({m_desktop.Offers().Has(platform::Capability::PicksArea)
                         ? platform::ShotKind::Area
                         : platform::ShotKind::Screen,
                     {}},
                kAreaShotPattern);
            return;
        case platform::ShotKind::Window:
            break;
        }
        // The title tells whether the window is still there; the window raised and captured is
        // the one remembered, not the one that matched.
        if (m_desktop.FindWindow(m_request.target.title) == platform::kNoWindow) {
            CaptureResult result;
            result.outcome = CaptureOutcome::LostWindow;
            Finish(result);
            return;
        }
        m_desktop.RaiseWindow(m_request.target.window);
        After(kWindowShotPauseMs, [this] { Raised(); });
    });
}

void CCaptureJob::Raised()
{
    platform::Rect rect;
    // The rectangle is read after the pause, so it is where the window sits once raised.
    if (!m_desktop.WindowRect(m_request.target.window, rect)) {
        CaptureResult result;
        result.reason = "the window has gone";
        Finish(result);
        return;
    }
    Grab({platform::ShotKind::Window, rect}, kWindowShotPattern);
}

void CCaptureJob::Grab(const platform::Shot &shot, const char *pattern)
{
    // The file is named first, so that a folder that cannot be made is said before the desktop
    // is asked for anything.
    CaptureResult failed;
    // On failure NewCapturePath fills failed.reason and returns an empty path, which is reported
    // with the Failed outcome.
    m_path = NewCapturePath(m_request.params, pattern, m_request.when, failed.reason);
    if (m_path.empty()) {
        Finish(failed);
        return;
    }
    m_image.m_captureBitmap.reset(); // at most one capture bitmap at a time
    // The program's own picker cuts the area from a frozen screen shot.
    const bool pick =
        m_request.kind == platform::ShotKind::Area && shot.kind == platform::ShotKind::Screen;
    m_grabbing = true;
    m_desktop.BeginGrab(shot, [this, pick, serial = m_serial](platform::Picture picture) {
        if (serial != m_serial || !m_running) {
            return;
        }
        // Cleared before going on, so a later Abandon does not cancel a grab that has already
        // answered.
        m_grabbing = false;
        if (pick) {
            Pick(std::move(picture));
        } else {
            Save(std::move(picture));
        }
    });
}

void CCaptureJob::Pick(platform::Picture screen)
{
    // A cancelled or failed grab goes straight to Save, which reports it. A grab taken without a
    // picker becomes Failed.
    if (screen.grab != platform::Grab::Taken || !m_picker) {
        if (screen.grab == platform::Grab::Taken) {
            screen.grab = platform::Grab::Failed;
            screen.reason = "this desktop cannot pick an area";
        }
        Save(std::move(screen));
        return;
    }
    m_frozen = std::move(screen.bitmap);
    const platform::Rect desktop = m_desktop.ScreenRect();
    // The screen's own rectangle places the picture; its size is the picture's.
    m_frozenFrame = {desktop.left, desktop.top, desktop.left + m_frozen->Width(),
        desktop.top + m_frozen->Height()};
    m_picking = true;
    m_picker->Begin(
        *m_frozen, m_frozenFrame, [this, serial = m_serial](std::optional<platform::Rect> area) {
            // m_picking is checked and cleared together, so only the first answer is acted on.
            if (serial == m_serial && m_running && m_picking) {
                m_picking = false;
                Picked(area);
            }
        });
}

void CCaptureJob::Picked(std::optional<platform::Rect> area)
{
    // Moved to a local, so the frozen screen is freed on every path out of this method.
    std::unique_ptr<image::CWorkingBitmap> frozen = std::move(m_frozen);
    platform::Picture picture;
    if (!area) {
        picture.grab = platform::Grab::Cancelled;
        Save(std::move(picture));
        return;
    }
    picture.bitmap = CropBitmap(*frozen, m_frozenFrame, *area);
    frozen.reset();
    if (!picture.bitmap) {
        // The frame has the picture's own size, so an area that overlaps the frame can only fail
        // to crop for lack of memory.
        const bool onScreen = area->left < m_frozenFrame.right && area->right > m_frozenFrame.left
            && area->top < m_frozenFrame.bottom && area->bottom > m_frozenFrame.top
            && area->Width() > 0 && area->Height() > 0;
        picture.reason =
            onScreen ? "not enough memory for the picture" : "the area holds no part of the screen";
        Save(std::move(picture));
        return;
    }
    picture.grab = platform::Grab::Taken;
    // The user may have taken a while: a file of that name may have come meanwhile.
    m_path = UnusedCapturePath(m_path);
    Save(std::move(picture));
}

void CCaptureJob::Save(platform::Picture picture)
{
    CaptureResult result;
    result.reason = picture.reason;
    switch (picture.grab) {
    case platform::Grab::Taken:
        break;
    case platform::Grab::Cancelled:
        result.outcome = CaptureOutcome::Cancelled;
        Finish(result);
        return;
    case platform::Grab::Failed:
        Finish(result);
        return;
    }
    m_image.m_captureBitmap = std::move(picture.bitmap);
    m_image.m_exif = 0;
    // On failure the result keeps the path, so the message can name the file.
    if (m_image.SaveJpeg(
            m_path, m_request.params.quality, m_image.m_captureBitmap.get(), m_request.params.color)
        != image::kSaved) {
        result.path = m_path;
        result.reason = m_image.LastError();
        Finish(result);
        return;
    }
    result.outcome = CaptureOutcome::Written;
    result.path = m_path;
    Finish(result);
}

void CCaptureJob::Finish(CaptureResult result)
{
    // Taken out before Abandon clears m_done. It is called after the state is reset, so done may
    // start a new capture.
    Done done = std::move(m_done);
    Abandon();
    if (done) {
        done(result);
    }
}

void CForegroundTracker::Step(platform::IDesktop &desktop)
{
    const platform::WindowId window = desktop.ForegroundWindow();
    // Skips an empty foreground, the window already taken, and the program's own window; the title
    // is read only when the window changes.
    if (window == platform::kNoWindow || window == m_pLastForeground
        || desktop.IsOwnWindow(window)) {
        return;
    }
    m_pCaptureWnd = window;
    m_pLastForeground = window;
    m_strCaptureTitle = desktop.WindowTitle(window);
}

} // namespace capture
