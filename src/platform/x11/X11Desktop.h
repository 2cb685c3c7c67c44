#pragma once

#include <memory>

#include "platform/IDesktop.h"

// Xlib's Display, declared the way <X11/Xlib.h> declares it, so that this header needs no X11
// header and none of its macros (None, Bool, Status) reach Qt code.
struct _XDisplay;

namespace platform {

// Whether an X connection to display `name` (null: $DISPLAY) can be opened now; it is closed again.
bool CanOpenX11Display(const char *name);

// The desktop of an X11 display, through the EWMH hints of its window manager; without one, the
// root window's children and plain X requests. X11 headers stay in the .cpp.
class CX11Desktop : public IDesktop
{
public:
    // Opens its own connection to $DISPLAY; Valid() tells whether that worked.
    CX11Desktop();
    ~CX11Desktop() override;
    CX11Desktop(const CX11Desktop &) = delete;
    CX11Desktop &operator=(const CX11Desktop &) = delete;

    bool Valid() const { return m_display != nullptr; }

    // The window in front is _NET_ACTIVE_WINDOW; X has no window or area picker.
    Capabilities Offers() const override { return {Capability::TellsForeground}; }
    WindowId ForegroundWindow() override;
    std::vector<WindowId> TopLevelWindows() override;
    std::string WindowTitle(WindowId window) override;
    void RaiseWindow(WindowId window) override;
    bool WindowRect(WindowId window, Rect &rect) override;
    Rect ScreenRect() override;
    void OpenFolder(const std::string &folder) override;
    void SetOwnWindow(QWindow *window) override;
    bool IsOwnWindow(WindowId window) override;
    // Gone once the window manager no longer lists it, Unknown before SetOwnWindow.
    Presence OwnWindowPresence() override;
    // Reads the pixels before it returns and answers at once; PickedWindow and Area fail.
    void BeginGrab(const Shot &shot, std::function<void(Picture)> done) override;

    // Copies the screen's pixels in `rect` into `into`, whose size must be the rectangle's; parts
    // off the screen stay as they were. False when nothing could be read.
    bool CaptureRect(const Rect &rect, image::CWorkingBitmap &into);

private:
    struct Atoms;
    // Closes the connection with XCloseDisplay, which frees everything Xlib holds for it.
    struct DisplayCloser
    {
        void operator()(_XDisplay *display) const;
    };
    bool HasWindowManager();

    std::unique_ptr<_XDisplay, DisplayCloser> m_display; // null when $DISPLAY could not be opened
    std::unique_ptr<Atoms> m_atoms;
    WindowId m_own = kNoWindow; // the program's main window
};

} // namespace platform
