#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class QWindow;

namespace image {
class CWorkingBitmap;
}

namespace platform {

// A top-level window of the window system; kNoWindow is none.
using WindowId = unsigned long;
constexpr WindowId kNoWindow = 0;

// A rectangle in screen pixels; right and bottom are exclusive.
struct Rect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const Rect &other) const
    {
        return left == other.left && top == other.top && right == other.right
            && bottom == other.bottom;
    }
};

// What came of asking the desktop for pixels.
enum class Grab
{
    Taken, // the picture is in the bitmap
    Cancelled, // the user said no in the desktop's own dialog: nothing to do, nothing to say
    Failed // nothing was taken; the reason says why and what to do
};

// What a capture asks the desktop for. Every desktop takes every kind; one that cannot answers
// Failed with the reason.
enum class ShotKind
{
    Screen, // the whole screen
    Window, // a window's outer rectangle, as WindowRect gave it
    PickedWindow, // the window that the user picks in the desktop's own dialog
    Area // the area that the user drags out in the desktop's own dialog (PicksArea)
};

struct Shot
{
    ShotKind kind = ShotKind::Screen;
    Rect rect; // of a Window shot
};

// The desktop's answer to a Shot.
struct Picture
{
    Grab grab = Grab::Failed;
    std::unique_ptr<image::CWorkingBitmap> bitmap; // Taken: a new bitmap of the picture
    std::string reason; // Failed: why, and what to do
};

// What a desktop can do beyond listing, naming and raising windows and opening folders.
enum class Capability : unsigned
{
    // ForegroundWindow() tells the window the user last brought to the front.
    TellsForeground = 1u << 0,
    // A PickedWindow shot lets the user pick the window in the desktop's own dialog.
    PicksWindow = 1u << 1,
    // An Area shot lets the user drag out the area in the desktop's own dialog. Without it the
    // program shows a frozen Screen shot and lets the user drag the area out there.
    PicksArea = 1u << 2,
};

class Capabilities
{
public:
    Capabilities(std::initializer_list<Capability> capabilities = {})
    {
        for (const Capability capability : capabilities) {
            m_bits |= static_cast<unsigned>(capability);
        }
    }
    bool Has(Capability capability) const
    {
        return (m_bits & static_cast<unsigned>(capability)) != 0;
    }

private:
    unsigned m_bits = 0;
};

// Whether the program's own window is on the screen, as far as the desktop tells.
enum class Presence
{
    Shown,
    Gone,
    Unknown // the desktop does not say: a capture waits a bounded time instead
};

// What the program needs of the desktop, in its own terms.
class IDesktop
{
public:
    virtual ~IDesktop() = default;

    virtual Capabilities Offers() const = 0;

    // The window the user last brought to the front, or kNoWindow.
    virtual WindowId ForegroundWindow() = 0;
    // The top-level windows in stacking order, top first.
    virtual std::vector<WindowId> TopLevelWindows() = 0;
    // A window's title as UTF-8; empty when it has none or is gone.
    virtual std::string WindowTitle(WindowId window) = 0;
    // Raises a window to the top and gives it the focus.
    virtual void RaiseWindow(WindowId window) = 0;
    // A window's outer rectangle, frame and title bar included; false when it is gone.
    virtual bool WindowRect(WindowId window, Rect &rect) = 0;
    // The whole screen.
    virtual Rect ScreenRect() = 0;
    // Shows a folder in the user's file manager; the outcome is not reported.
    virtual void OpenFolder(const std::string &folder) = 0;

    // The program's main window, told once it exists; it must outlive the desktop's use of it.
    // The desktop answers the two questions below about it, so that nothing above compares the
    // toolkit's window ids with the desktop's.
    virtual void SetOwnWindow(QWindow *window) = 0;
    // Whether `window` is the program's own: the tracking never takes it.
    virtual bool IsOwnWindow(WindowId window) = 0;
    // Whether the program's own window is on the screen: a capture waits until it has gone.
    // Cheap: asked every few milliseconds from the event loop.
    virtual Presence OwnWindowPresence() = 0;

    // Takes `shot` and hands the picture to `done`, once: at once, or from the event loop when
    // the desktop answers later (a portal). One grab at a time; a new one forgets the last.
    virtual void BeginGrab(const Shot &shot, std::function<void(Picture)> done) = 0;
    // Forgets the grab in progress, if any: its `done` is not called.
    virtual void CancelGrab() { }

    // Calls `callback` with each top-level window, top first, and `userValue`, until it returns
    // false. Returns false when the callback stopped the enumeration.
    bool EnumWindows(const std::function<bool(WindowId, long)> &callback, long userValue);
    // The first top-level window whose title is exactly `title`, or kNoWindow.
    WindowId FindWindow(const std::string &title);
};

// `rect` of the screen as a new bitmap of its size filled by `fill`, which copies the pixels that
// lie on the screen and answers false when it can read none. Failed, with the reason, when no
// bitmap can be made or nothing was read.
Picture GrabByFilling(
    const Rect &rect, const std::function<bool(const Rect &, image::CWorkingBitmap &)> &fill);

} // namespace platform
