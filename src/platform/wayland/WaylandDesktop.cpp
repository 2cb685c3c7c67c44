#include "WaylandDesktop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <strings.h>
#include <unistd.h>

#include "image/WorkingBitmap.h"

namespace platform {

namespace {

    void CopyToBitmap(const QImage &source, int sourceX, int sourceY, int width, int height,
        image::CWorkingBitmap &into, int intoX, int intoY)
    {
        for (int y = 0; y < height; ++y) {
            const auto *from =
                reinterpret_cast<const QRgb *>(source.constScanLine(sourceY + y)) + sourceX;
            std::uint8_t *to = into.PictureRow(intoY + y) + intoX * 3;
            for (int x = 0; x < width; ++x, to += 3) {
                const QRgb pixel = from[x];
                to[0] = static_cast<std::uint8_t>(qBlue(pixel));
                to[1] = static_cast<std::uint8_t>(qGreen(pixel));
                to[2] = static_cast<std::uint8_t>(qRed(pixel));
            }
        }
    }

} // namespace

bool IsWlrootsDesktop(const std::string &currentDesktop, bool hasSway)
{
    if (hasSway) {
        return true;
    }
    // XDG_CURRENT_DESKTOP is a list separated by colons; these desktops are built on wlroots.
    static const char *const kWlroots[] = {
        "sway", "wlroots", "Hyprland", "river", "Wayfire", "labwc", "niri"};
    std::size_t start = 0;
    while (start <= currentDesktop.size()) {
        const std::size_t end = std::min(currentDesktop.find(':', start), currentDesktop.size());
        const std::string name = currentDesktop.substr(start, end - start);
        for (const char *known : kWlroots) {
            if (strcasecmp(name.c_str(), known) == 0) {
                return true;
            }
        }
        start = end + 1;
    }
    return false;
}

std::string AreaShotAdvice(const std::string &currentDesktop, bool hasSway, bool slurpFound)
{
    if (!IsWlrootsDesktop(currentDesktop, hasSway)) {
        return {};
    }
    const char *advice = slurpFound
        ? QT_TRANSLATE_NOOP("CWaylandDesktop",
            "On sway and other wlroots desktops the portal lets you drag out the area with slurp; "
            "check that it runs.")
        : QT_TRANSLATE_NOOP("CWaylandDesktop",
            "On sway and other wlroots desktops the portal lets you drag out the area with slurp, "
            "which is not installed (Debian: slurp).");
    return "\n" + QCoreApplication::translate("CWaylandDesktop", advice).toStdString();
}

Grab CropPicture(const QImage &picture, const Rect &layout, const Rect &rect,
    std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset();
    if (picture.isNull() || layout.Width() <= 0 || layout.Height() <= 0) {
        reason = "the desktop's screen shot is empty";
        return Grab::Failed;
    }
    // Outputs with a scale give a picture in device pixels, the layout is in logical ones.
    const double scaleX = static_cast<double>(picture.width()) / layout.Width();
    const double scaleY = static_cast<double>(picture.height()) / layout.Height();
    const auto toX = [&](int x) {
        return static_cast<int>(std::lround((x - layout.left) * scaleX));
    };
    const auto toY = [&](int y) {
        return static_cast<int>(std::lround((y - layout.top) * scaleY));
    };
    const Rect wanted{toX(rect.left), toY(rect.top), toX(rect.right), toY(rect.bottom)};
    into = image::CWorkingBitmap::Create(wanted.Width(), wanted.Height());
    if (!into) {
        reason = wanted.Width() > 0 && wanted.Height() > 0 ? "not enough memory for the picture"
                                                           : "the window has no size";
        return Grab::Failed;
    }
    const Rect visible{std::max(wanted.left, 0), std::max(wanted.top, 0),
        std::min(wanted.right, picture.width()), std::min(wanted.bottom, picture.height())};
    if (visible.Width() > 0 && visible.Height() > 0) {
        const QImage argb =
            picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
            ? picture
            : picture.convertToFormat(QImage::Format_RGB32);
        CopyToBitmap(argb, visible.left, visible.top, visible.Width(), visible.Height(), *into,
            visible.left - wanted.left, visible.top - wanted.top);
    }
    return Grab::Taken;
}

CWaylandDesktop::CWaylandDesktop(const std::string &swaySocket)
{
    if (swaySocket.empty()) {
        return;
    }
    auto sway = std::make_unique<CSwayIpc>(swaySocket);
    std::string error;
    m_eventFd = sway->Subscribe(QByteArrayLiteral("[\"window\"]"), error);
    if (m_eventFd < 0) {
        std::fprintf(stderr, "trelvo: %s; window shots pick the window instead\n", error.c_str());
        return;
    }
    m_sway = std::move(sway);
    m_events = new QSocketNotifier(m_eventFd, QSocketNotifier::Read);
    QObject::connect(m_events, &QSocketNotifier::activated, m_events, [this] { ReadEvents(); });
    // The window in front before the program started counts, unless it is the program's own.
    const SwayTree tree = Tree();
    for (const SwayView &view : tree.views) {
        if (view.id == tree.focused && view.pid != getpid()) {
            m_lastForeign = view.id;
        }
    }
}

CWaylandDesktop::~CWaylandDesktop()
{
    CancelGrab();
    delete m_events;
    if (m_eventFd >= 0) {
        close(m_eventFd);
    }
}

void CWaylandDesktop::ReadEvents()
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(m_eventFd, chunk, sizeof chunk);
        if (n > 0) {
            m_eventBuffer.append(chunk, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0 || errno != EAGAIN) {
            // sway has gone: what was tracked stays, nothing more comes.
            m_events->setEnabled(false);
        }
        break;
    }
    std::uint32_t type = 0;
    QByteArray payload;
    bool broken = false;
    while (CSwayIpc::NextMessage(m_eventBuffer, type, payload, broken)) {
        if (type != CSwayIpc::kWindowEvent) {
            continue;
        }
        const auto event = ParseWindowEvent(payload);
        if (!event) {
            continue;
        }
        if (event->view.pid != getpid()) {
            if (event->change == "focus") {
                m_lastForeign = event->view.id;
            }
        } else if (event->change == "close") {
            m_ownViews.erase(event->view.id);
        } else {
            m_ownViews.insert(event->view.id);
        }
    }
    if (broken) {
        std::fprintf(stderr, "trelvo: sway's event stream is broken; window tracking stops\n");
        m_eventBuffer.clear();
        m_events->setEnabled(false);
    }
}

SwayTree CWaylandDesktop::Tree()
{
    QByteArray reply;
    std::string error;
    if (!m_sway || !m_sway->Request(CSwayIpc::kGetTree, {}, reply, error)) {
        return {};
    }
    return ParseSwayTree(reply);
}

WindowId CWaylandDesktop::ForegroundWindow()
{
    return m_lastForeign;
}

std::vector<WindowId> CWaylandDesktop::TopLevelWindows()
{
    std::vector<WindowId> windows;
    for (const SwayView &view : Tree().views) {
        windows.push_back(view.id);
    }
    return windows;
}

std::string CWaylandDesktop::WindowTitle(WindowId window)
{
    for (const SwayView &view : Tree().views) {
        if (view.id == window) {
            return view.title;
        }
    }
    return {};
}

void CWaylandDesktop::RaiseWindow(WindowId window)
{
    QByteArray reply;
    std::string error;
    if (m_sway
        && !m_sway->Request(CSwayIpc::kRunCommand,
            QByteArray("[con_id=") + QByteArray::number(static_cast<qulonglong>(window))
                + "] focus",
            reply, error)) {
        std::fprintf(stderr, "trelvo: %s\n", error.c_str());
    }
}

bool CWaylandDesktop::WindowRect(WindowId window, Rect &rect)
{
    for (const SwayView &view : Tree().views) {
        if (view.id == window) {
            rect = view.rect;
            return true;
        }
    }
    return false;
}

Rect CWaylandDesktop::Layout()
{
    if (m_sway) {
        QByteArray reply;
        std::string error;
        if (m_sway->Request(CSwayIpc::kGetOutputs, {}, reply, error)) {
            const Rect bounds = ParseOutputsBounds(reply);
            if (bounds.Width() > 0 && bounds.Height() > 0) {
                return bounds;
            }
        }
    }
    QRect all;
    for (const QScreen *screen : QGuiApplication::screens()) {
        all = all.united(screen->geometry());
    }
    return {all.left(), all.top(), all.left() + all.width(), all.top() + all.height()};
}

Rect CWaylandDesktop::ScreenRect()
{
    return Layout();
}

Capabilities CWaylandDesktop::Offers() const
{
    if (HasSway()) {
        return {Capability::TellsForeground, Capability::PicksWindow, Capability::PicksArea};
    }
    return {Capability::PicksWindow, Capability::PicksArea};
}

void CWaylandDesktop::SetOwnWindow(QWindow *)
{ }

bool CWaylandDesktop::IsOwnWindow(WindowId window)
{
    return m_ownViews.count(window) > 0;
}

Presence CWaylandDesktop::OwnWindowPresence()
{
    if (!m_sway || !m_events->isEnabled()) {
        return Presence::Unknown;
    }
    return m_ownViews.empty() ? Presence::Gone : Presence::Shown;
}

void CWaylandDesktop::BeginGrab(const Shot &shot, std::function<void(Picture)> done)
{
    CancelGrab();
    // The desktop's own dialog: a window to pick, or an area to drag out.
    const bool picked = shot.kind == ShotKind::PickedWindow || shot.kind == ShotKind::Area;
    // The frame the picture shows, as it is when the request is made.
    const Rect layout = shot.kind == ShotKind::Window ? Layout() : Rect{};
    m_request = new CPortalScreenshot(picked, picked ? kPickTimeoutMs : kShotTimeoutMs,
        [this, shot, layout, done = std::move(done)](CPortalScreenshot::Result shotResult) {
            m_request->deleteLater(); // answering from inside its own slot
            m_request = nullptr;
            Picture picture;
            picture.grab = shotResult.grab;
            picture.reason = shotResult.reason;
            if (shot.kind == ShotKind::Area && shotResult.grab == Grab::Failed) {
                picture.reason += AreaShotAdvice(
                    qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString(), HasSway(),
                    !QStandardPaths::findExecutable(QStringLiteral("slurp")).isEmpty());
            }
            if (shotResult.grab == Grab::Taken) {
                const Rect whole{0, 0, shotResult.picture.width(), shotResult.picture.height()};
                const bool window = shot.kind == ShotKind::Window;
                picture.grab = CropPicture(shotResult.picture, window ? layout : whole,
                    window ? shot.rect : whole, picture.bitmap, picture.reason);
            }
            done(std::move(picture));
        });
}

void CWaylandDesktop::CancelGrab()
{
    delete m_request;
    m_request = nullptr;
}

void CWaylandDesktop::OpenFolder(const std::string &folder)
{
    // No window of the file manager can be found or raised here: the desktop opens the folder.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder)})) {
        std::fprintf(stderr, "trelvo: cannot start xdg-open for %s\n", folder.c_str());
    }
}

} // namespace platform
