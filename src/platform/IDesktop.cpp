#include "IDesktop.h"

#include "image/WorkingBitmap.h"

namespace platform {

bool IDesktop::EnumWindows(const std::function<bool(WindowId, long)> &callback, long userValue)
{
    for (const WindowId window : TopLevelWindows()) {
        if (!callback(window, userValue)) {
            return false;
        }
    }
    return true;
}

WindowId IDesktop::FindWindow(const std::string &title)
{
    for (const WindowId window : TopLevelWindows()) {
        if (WindowTitle(window) == title) {
            return window;
        }
    }
    return kNoWindow;
}

Grab IDesktop::GrabRect(
    const Rect &rect, std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset(); // at most one capture bitmap at a time
    into = image::CWorkingBitmap::Create(rect.Width(), rect.Height());
    if (!into) {
        reason = rect.Width() > 0 && rect.Height() > 0 ? "not enough memory for the picture"
                                                       : "the window has no size";
        return Grab::Failed;
    }
    if (!CaptureRect(rect, *into)) {
        reason = "the screen could not be read";
        return Grab::Failed;
    }
    return Grab::Taken;
}

Grab IDesktop::GrabScreen(std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    return GrabRect(ScreenRect(), into, reason);
}

Grab IDesktop::GrabPickedWindow(std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset();
    reason = "this desktop has no window picker";
    return Grab::Failed;
}

} // namespace platform
