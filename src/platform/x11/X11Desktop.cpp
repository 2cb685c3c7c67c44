#include "X11Desktop.h"

#include <algorithm>
#include <climits>
#include <memory>

#include <QDesktopServices>
#include <QString>
#include <QUrl>
#include <QWindow>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "image/WorkingBitmap.h"

namespace platform {

bool CanOpenX11Display(const char *name)
{
    Display *display = XOpenDisplay(name);
    if (!display) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

struct CX11Desktop::Atoms
{
    Atom activeWindow;
    Atom clientListStacking;
    Atom wmName;
    Atom utf8String;
    Atom frameExtents;
    Atom supportingWmCheck;
};

namespace {

    // Frees what Xlib hands over for the caller to XFree: property data, XQueryTree's children,
    // a text property's value.
    struct XFreeDeleter
    {
        void operator()(void *data) const { XFree(data); }
    };
    template <typename T> using XFreePtr = std::unique_ptr<T, XFreeDeleter>;

    struct ImageDestroyer
    {
        void operator()(XImage *image) const { XDestroyImage(image); }
    };
    using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

    struct StringListFreer
    {
        void operator()(char **list) const { XFreeStringList(list); }
    };
    using StringListPtr = std::unique_ptr<char *, StringListFreer>;

    // Errors only make the request at hand fail; see where it is installed.
    int IgnoreXError(Display *, XErrorEvent *)
    {
        return 0;
    }

    // A window property as the server sent it; `data` is null when it is missing or unreadable.
    struct Property
    {
        int format = 0; // bits per item: 8, 16 or 32
        unsigned long count = 0; // items
        XFreePtr<unsigned char> data;
    };

    // Reads at most `maxLongs` 32-bit units of `property` of `window` if its type is `type`.
    Property ReadProperty(Display *display, Window window, Atom property, Atom type, long maxLongs)
    {
        Property result;
        Atom actualType = None;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, window, property, 0, maxLongs, False, type,
            &actualType, &result.format, &result.count, &after, &data);
        // Owned before anything is looked at: Xlib allocates even for a type that did not match.
        result.data.reset(data);
        if (status != Success) {
            result.data.reset();
        }
        return result;
    }

    // A property of 32-bit items (windows, cardinals); empty when missing.
    std::vector<unsigned long> LongProperty(
        Display *display, Window window, Atom property, Atom type)
    {
        std::vector<unsigned long> values;
        const Property found = ReadProperty(display, window, property, type, 1L << 16);
        if (found.data && found.format == 32) {
            // Format 32 items come as longs, whatever the size of long.
            const auto *items = reinterpret_cast<const unsigned long *>(found.data.get());
            values.assign(items, items + found.count);
        }
        return values;
    }

    std::string Utf8Property(Display *display, Window window, Atom property, Atom type)
    {
        const Property found = ReadProperty(display, window, property, type, LONG_MAX / 4);
        if (!found.data || found.format != 8) {
            return {};
        }
        return std::string(reinterpret_cast<const char *>(found.data.get()), found.count);
    }

    // A window's place in the tree; `children` bottom to top.
    struct TreeNode
    {
        Window parent = None;
        XFreePtr<Window> children;
        unsigned count = 0;
    };

    // False when the window is gone.
    bool QueryTree(Display *display, Window window, TreeNode &node)
    {
        Window root = None;
        Window *children = nullptr;
        const Status status =
            XQueryTree(display, window, &root, &node.parent, &children, &node.count);
        node.children.reset(children);
        return status != 0;
    }

    // The child of the root window that holds `window`.
    Window TopLevelOf(Display *display, Window window)
    {
        const Window root = DefaultRootWindow(display);
        while (window != None && window != PointerRoot && window != root) {
            TreeNode node;
            if (!QueryTree(display, window, node)) {
                return None;
            }
            if (node.parent == root) {
                return window;
            }
            window = node.parent;
        }
        return None;
    }

    int ShiftOf(unsigned long mask)
    {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    }

    std::uint8_t Channel(unsigned long pixel, unsigned long mask, int shift)
    {
        const unsigned long bits = (pixel & mask) >> shift;
        const unsigned long maximum = mask >> shift;
        return static_cast<std::uint8_t>(maximum == 0 ? 0 : bits * 255 / maximum);
    }

} // namespace

void CX11Desktop::DisplayCloser::operator()(_XDisplay *display) const
{
    XCloseDisplay(display);
}

CX11Desktop::CX11Desktop()
    : m_display(XOpenDisplay(nullptr))
    , m_atoms(std::make_unique<Atoms>())
{
    if (!m_display) {
        return;
    }
    Display *display = m_display.get();
    // Windows come and go between two of our requests, and Xlib's default error handler prints
    // the error and exits the process, say on a BadWindow for a window the user just closed.
    // IgnoreXError drops every error instead, so the request at hand returns its failure status
    // (or an empty property) and each method turns that into "no window". Xlib keeps a single
    // handler for all connections of the process, Qt's included, so this one replaces whatever
    // was installed before (Qt's xcb plugin may have set its own) and stays after this object is
    // gone; errors on other connections are then dropped too, which is what a GUI wants of
    // them. Installing it again from another instance changes nothing.
    XSetErrorHandler(&IgnoreXError);
    m_atoms->activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    m_atoms->clientListStacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    m_atoms->wmName = XInternAtom(display, "_NET_WM_NAME", False);
    m_atoms->utf8String = XInternAtom(display, "UTF8_STRING", False);
    m_atoms->frameExtents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    m_atoms->supportingWmCheck = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
}

CX11Desktop::~CX11Desktop() = default;

bool CX11Desktop::HasWindowManager()
{
    Display *display = m_display.get();
    return !LongProperty(display, DefaultRootWindow(display), m_atoms->supportingWmCheck, XA_WINDOW)
                .empty();
}

WindowId CX11Desktop::ForegroundWindow()
{
    if (!m_display) {
        return kNoWindow;
    }
    Display *display = m_display.get();
    if (HasWindowManager()) {
        const auto active =
            LongProperty(display, DefaultRootWindow(display), m_atoms->activeWindow, XA_WINDOW);
        return active.empty() ? kNoWindow : active.front();
    }
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return TopLevelOf(display, focus);
}

std::vector<WindowId> CX11Desktop::TopLevelWindows()
{
    std::vector<WindowId> windows;
    if (!m_display) {
        return windows;
    }
    Display *display = m_display.get();
    const Window root = DefaultRootWindow(display);
    if (HasWindowManager()) {
        const auto stacking = LongProperty(display, root, m_atoms->clientListStacking, XA_WINDOW);
        windows.assign(stacking.rbegin(), stacking.rend()); // the list runs bottom to top
        return windows;
    }
    TreeNode node;
    if (!QueryTree(display, root, node) || !node.children) {
        return windows;
    }
    for (unsigned i = node.count; i-- > 0;) {
        const Window child = node.children.get()[i];
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, child, &attributes)
            && attributes.map_state == IsViewable) {
            windows.push_back(child);
        }
    }
    return windows;
}

std::string CX11Desktop::WindowTitle(WindowId window)
{
    if (!m_display || window == kNoWindow) {
        return {};
    }
    Display *display = m_display.get();
    std::string title = Utf8Property(display, window, m_atoms->wmName, m_atoms->utf8String);
    if (!title.empty()) {
        return title;
    }
    XTextProperty property{};
    const Status found = XGetWMName(display, window, &property);
    const XFreePtr<unsigned char> value(property.value);
    if (!found || !value) {
        return title;
    }
    char **strings = nullptr;
    int count = 0;
    const int converted = Xutf8TextPropertyToTextList(display, &property, &strings, &count);
    const StringListPtr list(strings);
    if (converted >= Success && list) {
        for (int i = 0; i < count; ++i) {
            title += list.get()[i];
        }
    }
    return title;
}

void CX11Desktop::RaiseWindow(WindowId window)
{
    if (!m_display || window == kNoWindow) {
        return;
    }
    Display *display = m_display.get();
    if (HasWindowManager()) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = m_atoms->activeWindow;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2; // a request on the user's behalf, as a pager makes it
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False,
            SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(display, window);
        XSetInputFocus(display, window, RevertToParent, CurrentTime);
    }
    XSync(display, False);
}

bool CX11Desktop::WindowRect(WindowId window, Rect &rect)
{
    if (!m_display || window == kNoWindow) {
        return false;
    }
    Display *display = m_display.get();
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) {
        return false;
    }
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child)) {
        return false;
    }
    rect = {x, y, x + attributes.width, y + attributes.height};
    const auto extents = LongProperty(display, window, m_atoms->frameExtents, XA_CARDINAL);
    if (extents.size() == 4) {
        rect.left -= static_cast<int>(extents[0]);
        rect.right += static_cast<int>(extents[1]);
        rect.top -= static_cast<int>(extents[2]);
        rect.bottom += static_cast<int>(extents[3]);
    }
    return true;
}

Rect CX11Desktop::ScreenRect()
{
    if (!m_display) {
        return {};
    }
    Display *display = m_display.get();
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
}

bool CX11Desktop::CaptureRect(const Rect &rect, image::CWorkingBitmap &into)
{
    if (!m_display || into.Width() != rect.Width() || into.Height() != rect.Height()) {
        return false;
    }
    const Rect screen = ScreenRect();
    const Rect visible{std::max(rect.left, screen.left), std::max(rect.top, screen.top),
        std::min(rect.right, screen.right), std::min(rect.bottom, screen.bottom)};
    if (visible.Width() <= 0 || visible.Height() <= 0) {
        return true;
    }
    Display *display = m_display.get();
    const ImagePtr picture(XGetImage(display, DefaultRootWindow(display), visible.left, visible.top,
        static_cast<unsigned>(visible.Width()), static_cast<unsigned>(visible.Height()), AllPlanes,
        ZPixmap));
    if (!picture) {
        return false;
    }
    const int redShift = ShiftOf(picture->red_mask), greenShift = ShiftOf(picture->green_mask),
              blueShift = ShiftOf(picture->blue_mask);
    const bool plain32 = picture->bits_per_pixel == 32 && picture->byte_order == LSBFirst
        && picture->red_mask == 0xFF0000 && picture->green_mask == 0xFF00
        && picture->blue_mask == 0xFF;
    for (int y = 0; y < visible.Height(); ++y) {
        std::uint8_t *row =
            into.PictureRow(visible.top - rect.top + y) + (visible.left - rect.left) * 3;
        if (plain32) {
            // B, G, R, X in memory: the working format less the fourth byte.
            const auto *source =
                reinterpret_cast<const std::uint8_t *>(picture->data) + y * picture->bytes_per_line;
            for (int x = 0; x < visible.Width(); ++x, source += 4, row += 3) {
                row[0] = source[0];
                row[1] = source[1];
                row[2] = source[2];
            }
            continue;
        }
        for (int x = 0; x < visible.Width(); ++x, row += 3) {
            const unsigned long pixel = XGetPixel(picture.get(), x, y);
            row[0] = Channel(pixel, picture->blue_mask, blueShift);
            row[1] = Channel(pixel, picture->green_mask, greenShift);
            row[2] = Channel(pixel, picture->red_mask, redShift);
        }
    }
    return true;
}

void CX11Desktop::OpenFolder(const std::string &folder)
{
    (void)QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void CX11Desktop::SetOwnWindow(QWindow *window)
{
    // On X the toolkit's id of a top-level window is the client window that EWMH lists.
    m_own = window ? static_cast<WindowId>(window->winId()) : kNoWindow;
}

bool CX11Desktop::IsOwnWindow(WindowId window)
{
    return window != kNoWindow && window == m_own;
}

Presence CX11Desktop::OwnWindowPresence()
{
    if (m_own == kNoWindow) {
        return Presence::Unknown;
    }
    const std::vector<WindowId> windows = TopLevelWindows();
    return std::find(windows.begin(), windows.end(), m_own) != windows.end() ? Presence::Shown
                                                                             : Presence::Gone;
}

void CX11Desktop::BeginGrab(const Shot &shot, std::function<void(Picture)> done)
{
    Picture picture;
    switch (shot.kind) {
    case ShotKind::Screen:
    case ShotKind::Window: {
        const Rect rect = shot.kind == ShotKind::Screen ? ScreenRect() : shot.rect;
        picture = GrabByFilling(rect, [this](const Rect &area, image::CWorkingBitmap &into) {
            return CaptureRect(area, into);
        });
        break;
    }
    case ShotKind::PickedWindow:
        picture.reason = "this desktop has no window picker";
        break;
    case ShotKind::Area:
        // The program picks areas itself, on a Screen shot.
        picture.reason = "this desktop has no area picker";
        break;
    }
    done(std::move(picture));
}

} // namespace platform
