#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "job/JobParams.h"
#include "platform/IDesktop.h"

namespace image {
class CPhotoImage;
class CWorkingBitmap;
} // namespace image

namespace capture {

constexpr char kScreenShotPattern[] = "scn%y%m%d%H%M%S.jpg";
constexpr char kWindowShotPattern[] = "wnd%y%m%d%H%M%S.jpg";
constexpr char kAreaShotPattern[] = "rgn%y%m%d%H%M%S.jpg";
constexpr int kTrackPeriodMs = 300;
constexpr int kWindowShotPauseMs = 200;
// Shown when no window carries the remembered title any more.
extern const char kLostWindowMessage[];

// `pattern` expanded by strftime with the local time of `when`; empty when that fails.
std::string CaptureName(const char *pattern, std::time_t when);

// The output folder, "/" and the name, as they are.
std::string CapturePath(const std::string &folder, const std::string &name);

// `path` itself when nothing has that name yet; else the first of "-2", "-3"… put before its
// ".jpg" that is free, so that a capture never replaces an earlier file.
std::string UnusedCapturePath(const std::string &path);

// Replaces `bitmap` with a new blank working bitmap of width × height, deleting the previous
// one first. False, and an empty slot, when none could be made.
bool CreateCaptureBitmap(std::unique_ptr<image::CWorkingBitmap> &bitmap, int width, int height);

enum class CaptureOutcome
{
    Written, // the file at `path` holds the capture
    NoTarget, // a window shot before any other window was in front: nothing to do
    LostWindow, // no window carries the target's title any more: kLostWindowMessage
    Cancelled, // the user said no in the desktop's own dialog: nothing written, nothing to say
    Failed // nothing was written; `reason` says why
};

struct CaptureResult
{
    CaptureOutcome outcome = CaptureOutcome::Failed;
    std::string path; // the capture's file
    std::string reason;
};

// The window a window shot captures and its title, taken when the button is clicked: what the
// tracking does afterwards (the dialog hiding hands the focus on) cannot change it.
struct WindowShotTarget
{
    platform::WindowId window = platform::kNoWindow;
    std::string title;
};

// What one capture takes, fixed at the click: the kind, the job's parameters, a window shot's
// target, and the time that names the file.
struct CaptureRequest
{
    platform::ShotKind kind = platform::ShotKind::Screen;
    job::JobParams params;
    WindowShotTarget target; // of a Window shot
    std::time_t when = 0;
};

// Where the program picks areas itself (the desktop does not offer PicksArea): shows a frozen
// picture of the screen and lets the user drag out an area on it.
class IAreaPicker
{
public:
    virtual ~IAreaPicker() = default;
    // Shows `screen`, the picture of `frame` (the screen in its own pixels), and hands the area
    // the user takes, in those pixels, to `done`, or nothing when the user cancels: once, from
    // the event loop, unless Close comes first. The picture is copied; `screen` need not outlive
    // the call.
    virtual void Begin(const image::CWorkingBitmap &screen, const platform::Rect &frame,
        std::function<void(std::optional<platform::Rect>)> done) = 0;
    // Takes the picture away without an answer.
    virtual void Close() = 0;
};

// How a capture waits for the hidden dialog: its window polled every kHidePollMs until the
// desktop says it has left the screen, for kHideTimeoutMs at most, or kHideUnknownMs where the
// desktop does not say; then kRepaintMs for the windows below it to repaint.
constexpr int kHidePollMs = 10;
constexpr int kHideTimeoutMs = 500;
constexpr int kHideUnknownMs = 150;
constexpr int kRepaintMs = 60;

// One capture from the hidden dialog to the saved file, as a sequence of steps, each started by
// a timer or by the desktop's answer, none waiting in place: the dialog's window leaves the
// screen, the windows below repaint, a window shot's target is checked, raised and given
// kWindowShotPauseMs, the file is named (the output folder made again when it has gone), the
// desktop is asked for the picture, and the picture is saved into the capture slot's file. An
// area shot asks the desktop for the area where it picks areas; elsewhere it asks for the screen
// once and lets the user drag the area out on that frozen picture (IAreaPicker), so that nothing
// that appears meanwhile is in the shot.
class CCaptureJob
{
public:
    // Runs `step` after `delayMs` from the event loop: the dialog gives a timer, tests a queue.
    using Schedule = std::function<void(int delayMs, std::function<void()> step)>;
    using Done = std::function<void(const CaptureResult &)>;

    // `desktop` and `image` (whose capture slot receives the picture) outlive the job.
    CCaptureJob(platform::IDesktop &desktop, image::CPhotoImage &image, Schedule schedule);
    // What lets the user drag out an area where the desktop does not; it outlives the job. An
    // area shot without one fails.
    void SetAreaPicker(IAreaPicker *picker) { m_picker = picker; }
    ~CCaptureJob();
    CCaptureJob(const CCaptureJob &) = delete;
    CCaptureJob &operator=(const CCaptureJob &) = delete;

    // Starts `request`, abandoning any capture in progress; `done` gets the result once, from a
    // step, never from Start itself.
    void Start(CaptureRequest request, Done done);
    // Stops the capture in progress: no further step runs, `done` is not called, and the
    // desktop forgets the picture it was asked for.
    void Abandon();
    bool Running() const { return m_running; }

private:
    // `step` after `delayMs`, unless the capture has ended or been abandoned by then.
    void After(int delayMs, std::function<void()> step);
    void PollHidden();
    void Hidden();
    void Raised();
    void Grab(const platform::Shot &shot, const char *pattern);
    void Save(platform::Picture picture);
    // The frozen screen is in: the user drags the area out on it.
    void Pick(platform::Picture screen);
    void Picked(std::optional<platform::Rect> area);
    void Finish(CaptureResult result);

    platform::IDesktop &m_desktop;
    image::CPhotoImage &m_image;
    Schedule m_schedule;
    CaptureRequest m_request;
    Done m_done;
    bool m_running = false;
    bool m_hiding = false; // waiting for the dialog's window to leave the screen
    bool m_grabbing = false; // the desktop has been asked for the picture
    IAreaPicker *m_picker = nullptr;
    bool m_picking = false; // the picker shows the frozen screen
    std::unique_ptr<image::CWorkingBitmap> m_frozen; // the screen an area is cut from
    platform::Rect m_frozenFrame; // the part of the screen m_frozen shows
    unsigned m_serial = 0; // steps of another capture than this one are dropped
    std::string m_path; // the file being made
};

// Remembers the last window other than the program's main window that came to the front, and
// its title as it was then.
class CForegroundTracker
{
public:
    // Matches no window, so that the first foreground window counts as a change.
    static constexpr platform::WindowId kMarker = 1;

    // One tracking step: takes the foreground window over when it is another window than the
    // last one taken and than the program's own. The title is read only then.
    void Step(platform::IDesktop &desktop);

    platform::WindowId m_pCaptureWnd = platform::kNoWindow;
    platform::WindowId m_pLastForeground = kMarker;
    std::string m_strCaptureTitle;
};

} // namespace capture
