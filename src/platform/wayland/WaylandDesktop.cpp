#include "WaylandDesktop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>

#include <unistd.h>

#include "image/WorkingBitmap.h"
#include "platform/wayland/Portal.h"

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
        if (const auto view = ParseFocusEvent(payload, getpid())) {
            m_lastForeign = view->id;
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

bool CWaylandDesktop::CaptureRect(const Rect &rect, image::CWorkingBitmap &into)
{
    std::unique_ptr<image::CWorkingBitmap> picture;
    std::string reason;
    if (GrabRect(rect, picture, reason) != Grab::Taken || picture->Width() != into.Width()
        || picture->Height() != into.Height()) {
        return false;
    }
    std::memcpy(
        into.Bits(), picture->Bits(), into.Stride() * static_cast<std::size_t>(into.Height()));
    return true;
}

Grab CWaylandDesktop::GrabRect(
    const Rect &rect, std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset();
    const Rect layout = Layout();
    CPortalScreenshot::Result shot = CPortalScreenshot::Take(false, kShotTimeoutMs);
    if (shot.grab != Grab::Taken) {
        reason = shot.reason;
        return shot.grab;
    }
    return CropPicture(shot.picture, layout, rect, into, reason);
}

Grab CWaylandDesktop::GrabScreen(std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset();
    CPortalScreenshot::Result shot = CPortalScreenshot::Take(false, kShotTimeoutMs);
    if (shot.grab != Grab::Taken) {
        reason = shot.reason;
        return shot.grab;
    }
    const Rect whole{0, 0, shot.picture.width(), shot.picture.height()};
    return CropPicture(shot.picture, whole, whole, into, reason);
}

Grab CWaylandDesktop::GrabPickedWindow(
    std::unique_ptr<image::CWorkingBitmap> &into, std::string &reason)
{
    into.reset();
    CPortalScreenshot::Result shot = CPortalScreenshot::Take(true, kPickTimeoutMs);
    if (shot.grab != Grab::Taken) {
        reason = shot.reason;
        return shot.grab;
    }
    const Rect whole{0, 0, shot.picture.width(), shot.picture.height()};
    return CropPicture(shot.picture, whole, whole, into, reason);
}

void CWaylandDesktop::OpenFolder(const std::string &folder)
{
    // No window of the file manager can be found or raised here: the desktop opens the folder.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder)})) {
        std::fprintf(stderr, "trelvo: cannot start xdg-open for %s\n", folder.c_str());
    }
}

} // namespace platform
