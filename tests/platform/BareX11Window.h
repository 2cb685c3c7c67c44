#pragma once

#include <memory>
#include <string>

#include "platform/IDesktop.h"

namespace testing_support {

// A window made with plain Xlib on its own connection, the way programs without a toolkit make
// them: it carries only the legacy WM_NAME, never _NET_WM_NAME. X headers stay in the .cpp.
class CBareX11Window
{
public:
    enum class Encoding
    {
        Latin1,
        CompoundText
    };

    // Creates the window unmapped, with `utf8Title` stored as WM_NAME in `encoding`.
    CBareX11Window(const std::string &utf8Title, Encoding encoding);
    ~CBareX11Window();
    CBareX11Window(const CBareX11Window &) = delete;
    CBareX11Window &operator=(const CBareX11Window &) = delete;

    // kNoWindow when the display could not be opened or the title not encoded.
    platform::WindowId Id() const { return m_window; }

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
    platform::WindowId m_window = platform::kNoWindow;
};

} // namespace testing_support
