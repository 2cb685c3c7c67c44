#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>

#include "platform/IDesktop.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/SwayIpc.h"

class QTimer;

namespace platform {

// What a failed area shot adds to the portal's reason: on a wlroots desktop (IsWlrootsDesktop),
// where the portal's back end runs slurp to let the user drag out an area, that slurp picks the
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
// Nothing here waits for sway: the windows, their titles and rectangles are what sway's events
// and its last get_tree answer told; requests are answered from the event loop, and one that
// sway leaves unanswered for kSwayAnswerMs is given up while the events go on.
class CWaylandDesktop : public IDesktop
{
public:
    // How long the desktop may take: a screen shot, and a pick the user makes.
    static constexpr int kShotTimeoutMs = 30000;
    static constexpr int kPickTimeoutMs = 300000;
    static constexpr int kSwayAnswerMs = 2000;

    explicit CWaylandDesktop(const std::string &swaySocket);
    ~CWaylandDesktop() override;
    CWaylandDesktop(const CWaylandDesktop &) = delete;
    CWaylandDesktop &operator=(const CWaylandDesktop &) = delete;

    // Whether sway's IPC is connected and its events are followed.
    bool HasSway() const { return m_sway != nullptr && m_tracking; }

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
    // The answer to a request: false when sway did not give one.
    using Answer = std::function<void(bool answered, const QByteArray &reply)>;

    void OnEvent(std::uint32_t type, const QByteArray &payload);
    void OnWindowEvent(const SwayWindowEvent &event);
    void StopTracking(const std::string &why);
    // Sends a request on the request connection; `answer` gets sway's reply from the event loop.
    void Ask(CSwayIpc::Type type, const QByteArray &payload, Answer answer);
    void OnReply(std::uint32_t type, const QByteArray &payload);
    void GiveUpRequests(const std::string &why);
    // Asks for the tree again: a window's event can move others, which get no event of their own.
    void RefreshTree();
    void ApplyTree(const SwayTree &tree);
    const SwayView *View(WindowId window) const;
    // The frame of the portal's picture in window coordinates.
    Rect Layout();

    std::unique_ptr<CSwayIpc> m_sway;
    std::unique_ptr<CSwayConnection> m_events; // subscribed to window events
    std::unique_ptr<CSwayConnection> m_requests; // answered in the order asked
    std::deque<Answer> m_waiting; // of the requests sent, oldest first
    std::unique_ptr<QTimer> m_answerTimer; // the oldest request's time limit
    bool m_silenceSaid = false; // a request sway left unanswered has been told
    bool m_tracking = true; // the events are followed
    bool m_subscribed = false; // sway has accepted the subscription
    bool m_treeAsked = false;
    bool m_treeAgain = false; // an event came while the tree was on its way
    bool m_sawFocus = false;
    std::map<WindowId, SwayView> m_views;
    std::vector<WindowId> m_order; // most recently focused first
    Rect m_outputs;
    WindowId m_lastForeign = kNoWindow;
    std::set<WindowId> m_ownViews; // the program's windows on the screen, from sway's events
    CPortalScreenshot *m_request = nullptr; // the grab in progress
};

} // namespace platform
