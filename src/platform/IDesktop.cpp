/*
 * Gives IDesktop window enumeration and title search built on its own TopLevelWindows and
 * WindowTitle, and a capture helper: GrabByFilling makes a zero-filled bitmap of the rectangle and
 * lets `fill` draw into it, returning it marked Taken, or no bitmap and a reason for the user.
 */
#include "IDesktop.h"

#include "image/WorkingBitmap.h"

namespace platform {

bool IDesktop::EnumWindows(const std::function<bool(WindowId, long)> &callback, long userValue)
{
    for (const WindowId window : TopLevelWindows()) {
        // The first false answer stops the walk, and the result says it was stopped.
        if (!callback(window, userValue)) {
            return false;
        }
    }
    return true;
}

WindowId IDesktop::FindWindow(const std::string &title)
{
    for (const WindowId window : TopLevelWindows()) {
        // Exact match only; the first matching window in list order wins.
        if (WindowTitle(window) == title) {
            return window;
        }
    }
    return kNoWindow;
}

Picture GrabByFilling(
    const Rect &rect, const std::function<bool(const Rect &, image::CWorkingBitmap &)> &fill)
{
    Picture picture;
    picture.bitmap = image::CWorkingBitmap::Create(rect.Width(), rect.Height());
    if (!picture.bitmap) {
        // Create gives nullptr both for a non-positive size and for short memory, so the size
        // decides which reason applies.
        picture.reason = rect.Width() > 0 && rect.Height() > 0 ? "not enough memory for the picture"
                                                               : "the window has no size";
        return picture;
    }
    if (!fill(rect, *picture.bitmap)) {
        picture.bitmap.reset();
        picture.reason = "the screen could not be read";
        return picture;
    }
    picture.grab = Grab::Taken;
    return picture;
}

} // namespace platform
