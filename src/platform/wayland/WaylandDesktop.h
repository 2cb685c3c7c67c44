#pragma once

#include <memory>
#include <set>
#include <string>

#include <QByteArray>
#include <QImage>

#include "platform/IDesktop.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/SwayIpc.h"

class QSocketNotifier;

namespace platform {

// Whether the desktop is built on wlroots (sway and its kin), where the portal's back end runs
// slurp to let the user drag out an area: sway's IPC answers, or XDG_CURRENT_DESKTOP
// (`currentDesktop`) names such a desktop.
bool IsWlrootsDesktop(const std::string &currentDesktop, bool hasSway);

// What a failed area shot adds to the portal's reason: on a wlroots desktop, that slurp picks the
// area, and whether it was found; empty elsewhere.
std::string AreaShotAdvice(const std::string &currentDesktop, bool hasSway, bool slurpFound);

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

    Capabilities Offers() const override;
    WindowId ForegroundWindow() override;
    std::vector<WindowId> TopLevelWindows() override;
    std::string WindowTitle(WindowId window) override;
    void RaiseWindow(WindowId window) override;
    bool WindowRect(WindowId window, Rect &rect) override;
    Rect ScreenRect() override;
    void OpenFolder(const std::string &folder) override;
    // sway's events name the program's windows by its process: the window itself is not needed.
    void SetOwnWindow(QWindow *window) override;
    bool IsOwnWindow(WindowId window) override;
    // From sway's events: Gone once every window of the program has closed (been hidden);
    // Unknown without sway.
    Presence OwnWindowPresence() override;
    // Through the portal, whose answer comes from the event loop; a Window shot is the portal's
    // picture cut to the window's rectangle.
    void BeginGrab(const Shot &shot, std::function<void(Picture)> done) override;
    void CancelGrab() override;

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
    std::set<WindowId> m_ownViews; // the program's windows on the screen, from sway's events
    CPortalScreenshot *m_request = nullptr; // the grab in progress
};

} // namespace platform
