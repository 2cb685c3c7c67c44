#pragma once

#include <string>

namespace platform {

// Which desktop implementation serves the program.
enum class SessionKind
{
    X11, // EWMH and root-window reads
    Wayland // the screen-shot portal; sway's IPC where there is one
};

// Decided once at start from Qt's platform name and the session's variables. Under XWayland
// (Qt on xcb inside a Wayland session) a root-window read gives a black picture and the active
// window is hidden whenever a Wayland window has the focus, so that is a Wayland session too.
SessionKind DecideSession(const std::string &qtPlatform, const std::string &waylandDisplay,
    const std::string &sessionType);

} // namespace platform
