/*
 * Chooses the session kind: any Qt Wayland plugin, or xcb running inside a Wayland display or
 * session, means Wayland; everything else is X11.
 */
#include "Session.h"

namespace platform {

SessionKind DecideSession(const std::string &qtPlatform, const std::string &waylandDisplay,
    const std::string &sessionType)
{
    // Qt's Wayland plugins are "wayland", "wayland-egl", "wayland-brcm"…
    if (qtPlatform.rfind("wayland", 0) == 0) {
        return SessionKind::Wayland;
    }
    if (qtPlatform == "xcb" && (!waylandDisplay.empty() || sessionType == "wayland")) {
        return SessionKind::Wayland;
    }
    return SessionKind::X11;
}

} // namespace platform
