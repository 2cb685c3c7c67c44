/*
 * Keeps a live picture of sway's windows over two connections that never block. One connection is
 * subscribed to window events, each of which updates the view map and focus order at once. The
 * other carries requests, whose replies come back in the order asked and are matched to a queue of
 * callbacks. Most events also ask for a fresh get_tree, coalesced so that only one is on its way
 * at a time. A timer gives up requests sway leaves unanswered and closes that connection, and
 * screen shots go through the portal, a Window shot being cropped to the window's rectangle scaled
 * from logical to device pixels.
 */
#include "WaylandDesktop.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <unistd.h>

#include "image/WorkingBitmap.h"

namespace platform {

namespace {

    // Reads each source row as 32-bit QRgb values, so the source must be RGB32 or ARGB32, and
    // writes three bytes per pixel in blue, green, red order. The caller keeps the rectangle
    // inside both the picture and the bitmap; nothing is checked here.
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

// Returns empty off wlroots desktops. Otherwise it returns a leading newline so the advice starts
// its own line after the portal's reason. The strings are only marked for extraction here and
// translated at run time.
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
    // Right and bottom are scaled like left and top, so the result keeps the exclusive right and
    // bottom edges.
    const Rect wanted{toX(rect.left), toY(rect.top), toX(rect.right), toY(rect.bottom)};
    into = image::CWorkingBitmap::Create(wanted.Width(), wanted.Height());
    // A null bitmap is reported as lack of memory only when both sides are positive; otherwise the
    // window has no size.
    if (!into) {
        reason = wanted.Width() > 0 && wanted.Height() > 0 ? "not enough memory for the picture"
                                                           : "the window has no size";
        return Grab::Failed;
    }
    // Clamps to the picture. If wanted.left is -50, copying starts at picture column 0 and lands
    // at bitmap column 50, and the first 50 columns stay as Create left them.
    const Rect visible{std::max(wanted.left, 0), std::max(wanted.top, 0),
        std::min(wanted.right, picture.width()), std::min(wanted.bottom, picture.height())};
    if (visible.Width() > 0 && visible.Height() > 0) {
        // Other formats are converted so the scanline cast in CopyToBitmap reads real QRgb values.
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
    // Without a socket m_sway stays null, so HasSway is false and every Ask answers false at once.
    if (swaySocket.empty()) {
        return;
    }
    auto sway = std::make_unique<CSwayIpc>(swaySocket);
    m_events = std::make_unique<CSwayConnection>(
        [this](std::uint32_t type, const QByteArray &payload) { OnEvent(type, payload); },
        [this](const std::string &why) { StopTracking(why); });
    std::string error;
    if (!m_events->Open(*sway, error)) {
        std::fprintf(stderr, "trelvo: %s; window shots pick the window instead\n", error.c_str());
        m_events.reset();
        return;
    }
    // m_sway is set only after the events connection opened, so a failed connect leaves the
    // desktop without sway. The answer timer exists exactly when m_sway does, which Ask relies on.
    m_sway = std::move(sway);
    // Queued before anything else, so the subscription's reply is the first message on this
    // connection, as OnEvent expects.
    m_events->Send(CSwayIpc::kSubscribe, QByteArrayLiteral("[\"window\"]"));
    m_answerTimer = std::make_unique<QTimer>();
    m_answerTimer->setSingleShot(true);
    QObject::connect(m_answerTimer.get(), &QTimer::timeout, m_answerTimer.get(), [this] {
        GiveUpRequests("sway did not answer on " + m_sway->SocketPath() + " within "
            + std::to_string(kSwayAnswerMs / 1000) + " s");
    });
    // The windows that were there before the program started, and the outputs.
    RefreshTree();
}

CWaylandDesktop::~CWaylandDesktop()
{
    // The portal request's callback captures this, so it is deleted before the members it uses.
    CancelGrab();
    // No answer is told to a desktop that is going.
    m_waiting.clear();
    m_requests.reset();
    m_events.reset();
}

void CWaylandDesktop::StopTracking(const std::string &why)
{
    // What was tracked stays; nothing more comes.
    std::fprintf(stderr, "trelvo: %s; window tracking stops\n", why.c_str());
    // Clearing this makes HasSway false, which drops TellsForeground from Offers and makes
    // OwnWindowPresence report Unknown.
    m_tracking = false;
}

void CWaylandDesktop::OnEvent(std::uint32_t type, const QByteArray &payload)
{
    if (!m_subscribed) {
        // sway answers the subscription before its first event, maybe in the same read.
        if (type != CSwayIpc::kSubscribe
            || !QJsonDocument::fromJson(payload)
                    .object()
                    .value(QStringLiteral("success"))
                    .toBool()) {
            // A refused subscription closes the events connection first, so no later message
            // reaches OnEvent.
            m_events->Close();
            StopTracking("sway refused the subscription on " + m_sway->SocketPath());
            return;
        }
        m_subscribed = true;
        return;
    }
    // Replies of other types on the events connection are ignored once subscribed.
    if (type != CSwayIpc::kWindowEvent) {
        return;
    }
    if (const auto event = ParseWindowEvent(payload)) {
        OnWindowEvent(*event);
    }
}

void CWaylandDesktop::OnWindowEvent(const SwayWindowEvent &event)
{
    const WindowId id = event.view.id;
    const bool own = event.view.pid == getpid();
    // Example: with order [5,7,9], a focus on 9 gives [9,5,7]; a new 12 then gives [9,5,7,12]. A
    // close removes the id from the map, the order and the own set.
    if (event.change == "close") {
        m_views.erase(id);
        m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
        m_ownViews.erase(id);
    } else {
        // The event's container is the view as it is now, its title included.
        m_views[id] = event.view;
        const auto at = std::find(m_order.begin(), m_order.end(), id);
        if (event.change == "focus") {
            if (at != m_order.end()) {
                m_order.erase(at);
            }
            m_order.insert(m_order.begin(), id);
        } else if (at == m_order.end()) {
            m_order.push_back(id);
        }
        // The program's own views never become m_lastForeign. m_sawFocus stops ApplyTree from
        // replacing an event-given foreground with the tree's focus.
        if (own) {
            m_ownViews.insert(id);
        } else if (event.change == "focus") {
            m_lastForeign = id;
            m_sawFocus = true;
        }
    }
    // These changes move no container, so no new tree is asked for.
    if (event.change != "title" && event.change != "mark" && event.change != "urgent") {
        RefreshTree();
    }
}

void CWaylandDesktop::Ask(CSwayIpc::Type type, const QByteArray &payload, Answer answer)
{
    // Answers synchronously when sway is absent or cannot be reached. Callers must be ready for
    // answer to run before Ask returns; RefreshTree sets m_treeAsked first for that reason.
    if (!m_sway) {
        answer(false, {});
        return;
    }
    // Reopens a request connection lazily, for instance after GiveUpRequests closed the last one.
    if (!m_requests || !m_requests->IsOpen()) {
        m_requests = std::make_unique<CSwayConnection>(
            [this](std::uint32_t replyType, const QByteArray &reply) { OnReply(replyType, reply); },
            [this](const std::string &why) { GiveUpRequests(why); });
        std::string error;
        if (!m_requests->Open(*m_sway, error)) {
            std::fprintf(stderr, "trelvo: %s\n", error.c_str());
            m_requests.reset();
            answer(false, {});
            return;
        }
    }
    m_waiting.push_back(std::move(answer));
    m_requests->Send(type, payload);
    // The timer is only started when idle, so it measures the oldest outstanding request, not the
    // newest.
    if (!m_answerTimer->isActive()) {
        m_answerTimer->start(kSwayAnswerMs);
    }
}

void CWaylandDesktop::OnReply(std::uint32_t, const QByteArray &payload)
{
    // Replies are matched strictly first in, first out.
    if (m_waiting.empty()) {
        return; // nothing was asked: not an answer
    }
    // Cleared so that a later silence is reported again.
    m_silenceSaid = false;
    // Taken off the queue before it runs, so the answer may call Ask again (RefreshTree does)
    // without disturbing this one.
    Answer answer = std::move(m_waiting.front());
    m_waiting.pop_front();
    if (m_waiting.empty()) {
        m_answerTimer->stop();
    } else {
        // The next request gets a full kSwayAnswerMs counted from this reply.
        m_answerTimer->start(kSwayAnswerMs);
    }
    answer(true, payload);
}

void CWaylandDesktop::GiveUpRequests(const std::string &why)
{
    if (!m_silenceSaid) {
        std::fprintf(
            stderr, "trelvo: %s; the windows are followed from sway's events\n", why.c_str());
        m_silenceSaid = true;
    }
    m_answerTimer->stop();
    // A later answer on this connection would be taken for another request's.
    if (m_requests) {
        m_requests->Close();
    }
    // Swapped out before the answers run. An answer that asks again pushes onto a fresh queue on a
    // newly opened connection, not onto the list being walked.
    std::deque<Answer> waiting;
    waiting.swap(m_waiting);
    for (Answer &answer : waiting) {
        answer(false, {});
    }
}

void CWaylandDesktop::RefreshTree()
{
    // Coalesces: any number of events while a tree is on its way lead to exactly one more get_tree
    // after it arrives.
    if (m_treeAsked) {
        m_treeAgain = true;
        return;
    }
    m_treeAsked = true;
    Ask(CSwayIpc::kGetTree, {}, [this](bool answered, const QByteArray &reply) {
        m_treeAsked = false;
        if (!answered) {
            m_treeAgain = false; // the next event asks again
            return;
        }
        ApplyTree(ParseSwayTree(reply));
        if (std::exchange(m_treeAgain, false)) {
            RefreshTree();
        }
    });
}

void CWaylandDesktop::ApplyTree(const SwayTree &tree)
{
    // The tree replaces the views and order wholesale. The own set and m_lastForeign are kept.
    m_views.clear();
    m_order.clear();
    for (const SwayView &view : tree.views) {
        m_views[view.id] = view;
        m_order.push_back(view.id);
    }
    // An empty outputs rectangle keeps the last known frame, or leaves Layout to fall back to Qt's
    // screens.
    if (tree.outputs.Width() > 0 && tree.outputs.Height() > 0) {
        m_outputs = tree.outputs;
    }
    // The window in front before the program started counts, unless it is the program's own.
    if (!m_sawFocus && m_lastForeign == kNoWindow) {
        const SwayView *focused = View(tree.focused);
        if (focused && focused->pid != getpid()) {
            m_lastForeign = focused->id;
        }
    }
}

const SwayView *CWaylandDesktop::View(WindowId window) const
{
    const auto found = m_views.find(window);
    return found == m_views.end() ? nullptr : &found->second;
}

WindowId CWaylandDesktop::ForegroundWindow()
{
    // The last focused view that is not the program's own; it may no longer be in front or even
    // open. It is kNoWindow until one is known.
    return m_lastForeign;
}

std::vector<WindowId> CWaylandDesktop::TopLevelWindows()
{
    return m_order;
}

std::string CWaylandDesktop::WindowTitle(WindowId window)
{
    const SwayView *view = View(window);
    return view ? view->title : std::string();
}

void CWaylandDesktop::RaiseWindow(WindowId window)
{
    // Sends a command of the form "[con_id=N] focus". The focus event that follows moves the
    // window to the front of m_order.
    Ask(CSwayIpc::kRunCommand,
        QByteArray("[con_id=") + QByteArray::number(static_cast<qulonglong>(window)) + "] focus",
        [window](bool answered, const QByteArray &reply) {
            // Each command's outcome; a refused one says why.
            const QJsonArray outcomes = QJsonDocument::fromJson(reply).array();
            for (const QJsonValue &outcome : outcomes) {
                if (!outcome.toObject().value(QStringLiteral("success")).toBool()) {
                    std::fprintf(stderr, "trelvo: sway did not raise window %lu: %s\n", window,
                        outcome.toObject()
                            .value(QStringLiteral("error"))
                            .toString()
                            .toUtf8()
                            .constData());
                }
            }
            // When unanswered the reply is empty, so the loop above printed nothing and only this
            // line is printed.
            if (!answered) {
                std::fprintf(
                    stderr, "trelvo: sway did not answer the raise of window %lu\n", window);
            }
        });
}

bool CWaylandDesktop::WindowRect(WindowId window, Rect &rect)
{
    const SwayView *view = View(window);
    if (!view) {
        return false;
    }
    rect = view->rect;
    return true;
}

Rect CWaylandDesktop::Layout()
{
    if (m_outputs.Width() > 0 && m_outputs.Height() > 0) {
        return m_outputs;
    }
    // Fallback is the union of Qt's screen geometries. Example: two 1920x1080 screens side by side
    // give {0,0,3840,1080}, right and bottom exclusive.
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
    // TellsForeground is offered only while sway's events are followed.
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
    if (!m_sway || !m_tracking || !m_subscribed) {
        return Presence::Unknown;
    }
    // Also reports Gone while tracking before any event has named one of the program's windows.
    return m_ownViews.empty() ? Presence::Gone : Presence::Shown;
}

void CWaylandDesktop::BeginGrab(const Shot &shot, std::function<void(Picture)> done)
{
    CancelGrab();
    // The desktop's own dialog: a window to pick, or an area to drag out.
    const bool picked = shot.kind == ShotKind::PickedWindow || shot.kind == ShotKind::Area;
    // The frame the picture shows, as it is when the request is made.
    const Rect layout = shot.kind == ShotKind::Window ? Layout() : Rect{};
    // For picked and area shots the whole picture serves as both frame and rectangle, so
    // CropPicture just copies it into a bitmap.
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
    // Only the grab in progress is dropped; done is not called from here.
    delete m_request;
    m_request = nullptr;
}

void CWaylandDesktop::OpenFolder(const std::string &folder)
{
    // No window of the file manager can be found or raised here: the desktop opens the folder.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder)})) {
        // A failed start is only logged; the caller is told nothing.
        std::fprintf(stderr, "trelvo: cannot start xdg-open for %s\n", folder.c_str());
    }
}

} // namespace platform
