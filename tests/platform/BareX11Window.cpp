/*
 * Makes a window with bare Xlib on a connection the object owns. The UTF-8 title is converted to
 * Latin-1 text (XStringStyle) or compound text and set as WM_NAME. If the display or the
 * conversion fails, the window is not made and Id() stays kNoWindow.
 */
#include "BareX11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testing_support {

struct CBareX11Window::Connection
{
    struct Closer
    {
        void operator()(Display *display) const { XCloseDisplay(display); }
    };
    // XOpenDisplay(nullptr) uses the DISPLAY variable; the Closer deleter closes the connection
    // when Connection is destroyed.
    std::unique_ptr<Display, Closer> display{XOpenDisplay(nullptr)};
};

CBareX11Window::CBareX11Window(const std::string &utf8Title, Encoding encoding)
    : m_connection(std::make_unique<Connection>())
{
    Display *display = m_connection->display.get();
    if (!display) {
        return;
    }
    char *list[] = {const_cast<char *>(utf8Title.c_str())};
    XTextProperty name{};
    const XICCEncodingStyle style =
        encoding == Encoding::Latin1 ? XStringStyle : XCompoundTextStyle;
    if (Xutf8TextListToTextProperty(display, list, 1, style, &name) != Success) {
        return;
    }
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 20, 20, 0, 0, 0);
    // Frees the converted text when the constructor returns; XSetWMName has already taken it by
    // then.
    const std::unique_ptr<unsigned char, int (*)(void *)> value(name.value, &XFree);
    XSetWMName(display, window, &name);
    // Flushes to the server, so a reader on another connection sees the window and its WM_NAME at
    // once.
    XSync(display, False);
    m_window = window;
}

CBareX11Window::~CBareX11Window()
{
    if (m_window != platform::kNoWindow) {
        // The connection is still open here, because members are destroyed only after this body.
        XDestroyWindow(m_connection->display.get(), m_window);
    }
}

} // namespace testing_support
