#pragma once

#include <memory>
#include <string>

#include <QByteArray>
#include <QImage>

#include "platform/IDesktop.h"
#include "platform/wayland/SwayIpc.h"

class QSocketNotifier;

namespace platform {

// Copies `rect` (in the coordinates of `layout`, the frame that `picture` shows) out of the
// picture into a new bitmap in `into`, scaled as the picture is to the layout; parts outside
// the picture stay black. Failed, with `reason`, when the rectangle has no size.
Grab CropPicture(const QImage &picture, const Rect &layout, const Rect &rect,
    std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason);

// The desktop of a Wayland session: pixels through the screen-shot portal, windows through
// sway's IPC when `swaySocket` names one. Other compositors tell no application which window is
// in front, so there a window shot lets the user pick the window in the desktop's dialog.
class CWaylandDesktop : public IDesktop
{
public:
    // How long the desktop may take: a screen shot, and a pick the user makes.
    static constexpr int kShotTimeoutMs = 30000;
    static constexpr int kPickTimeoutMs = 300000;

    explicit CWaylandDesktop(const std::string &swaySocket);
    ~CWaylandDesktop() override;
    CWaylandDesktop(const CWaylandDesktop &) = delete;
    CWaylandDesktop &operator=(const CWaylandDesktop &) = delete;

    // Whether sway's IPC answers.
    bool HasSway() const { return m_sway != nullptr; }

    WindowId ForegroundWindow() override;
    std::vector<WindowId> TopLevelWindows() override;
    std::string WindowTitle(WindowId window) override;
    void RaiseWindow(WindowId window) override;
    bool WindowRect(WindowId window, Rect &rect) override;
    Rect ScreenRect() override;
    bool CaptureRect(const Rect &rect, image::CWorkingBitmap &into) override;
    void OpenFolder(const std::string &folder) override;

    Grab GrabRect(const Rect &rect, std::unique_ptr<image::CWorkingBitmap> &into,
        std::string &reason) override;
    Grab GrabScreen(std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason) override;
    bool KnowsForeground() const override { return HasSway(); }
    Grab GrabPickedWindow(
        std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason) override;

private:
    SwayTree Tree();
    void ReadEvents();
    // The frame of the portal's picture in window coordinates.
    Rect Layout();

    std::unique_ptr<CSwayIpc> m_sway;
    int m_eventFd = -1;
    QSocketNotifier *m_events = nullptr;
    QByteArray m_eventBuffer;
    WindowId m_lastForeign = kNoWindow;
};

} // namespace platform
