#pragma once

#include <memory>

#include "platform/IDesktop.h"

namespace app {

// The application: runs the main dialog modally and ends when it closes.
class CMainApp
{
public:
    // Asks Qt for X11 (xcb), or in a Wayland session for Wayland, unless the user chose a
    // platform.
    static void ChoosePlatform(int argc, char **argv);
    // The desktop of this session, decided once from Qt's platform and the session's variables.
    static std::unique_ptr<platform::IDesktop> CreateDesktop();
    // Runs the main dialog on the user's settings; returns the process's exit status.
    int InitInstance();
};

} // namespace app
