/*
 * Speaks the i3-style IPC of sway over its Unix socket and reads its JSON answers. Each message is
 * framed as magic bytes, a 32-bit length and a 32-bit type in host byte order, then the payload;
 * Message builds a frame and NextMessage takes complete ones off a buffer. CSwayIpc::Request opens
 * a fresh connection for each request and sends and receives through poll under one deadline,
 * skipping events until the reply's type. CSwayConnection keeps a lasting non-blocking connection
 * driven by QSocketNotifiers, buffering output and handing each complete message to a callback; a
 * shared alive flag lets that callback close or destroy the connection. The parsers turn the tree,
 * window events and outputs into views, the focused window and the screen bounds.
 */
#include "SwayIpc.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

    // Each frame begins with the six magic bytes, a 32-bit payload length and a 32-bit type, so a
    // header is 14 bytes.
    constexpr char kMagic[] = "i3-ipc";
    constexpr int kMagicSize = 6;
    constexpr int kHeaderSize = kMagicSize + 8;
    // Far above any tree of a real desktop; a larger length means a broken stream.
    constexpr std::uint32_t kMaxPayload = 64u << 20;

    Rect RectOf(const QJsonValue &value)
    {
        // sway gives x, y, width and height and the Rect's right and bottom are exclusive, so x
        // 10, y 20, width 100, height 50 becomes 10, 20, 110, 70; missing keys read as 0.
        const QJsonObject object = value.toObject();
        const int x = object.value(QStringLiteral("x")).toInt();
        const int y = object.value(QStringLiteral("y")).toInt();
        return {x, y, x + object.value(QStringLiteral("width")).toInt(),
            y + object.value(QStringLiteral("height")).toInt()};
    }

    bool IsView(const QJsonObject &node)
    {
        // A view is a leaf container with a numeric pid; workspaces, outputs and split containers
        // have another type or hold children, so they are not views.
        const QString type = node.value(QStringLiteral("type")).toString();
        return (type == QLatin1String("con") || type == QLatin1String("floating_con"))
            && node.value(QStringLiteral("pid")).isDouble()
            && node.value(QStringLiteral("nodes")).toArray().isEmpty()
            && node.value(QStringLiteral("floating_nodes")).toArray().isEmpty();
    }

    SwayView ViewOf(const QJsonObject &node)
    {
        SwayView view;
        // Ids and pids arrive as JSON numbers, which Qt holds as doubles, so they are converted
        // back; a missing id becomes 0, which is kNoWindow.
        view.id = static_cast<WindowId>(node.value(QStringLiteral("id")).toDouble());
        view.pid = static_cast<long long>(node.value(QStringLiteral("pid")).toDouble());
        view.title = node.value(QStringLiteral("name")).toString().toStdString();
        view.rect = RectOf(node.value(QStringLiteral("rect")));
        return view;
    }

    // Children in the order of the node's "focus" list (most recent first), the rest after.
    void Walk(const QJsonObject &node, SwayTree &tree, int depth)
    {
        // The cap stops recursion in a tree nested more than 256 levels deep; anything deeper is
        // left out of the views and outputs.
        if (depth > 256) {
            return;
        }
        // Only a focused leaf view sets the focus; a focused workspace or split container does
        // not.
        if (node.value(QStringLiteral("focused")).toBool() && IsView(node)) {
            tree.focused = ViewOf(node).id;
        }
        // A view ends the descent; views are appended in walk order, so within each parent the
        // most recently focused come first.
        if (IsView(node)) {
            tree.views.push_back(ViewOf(node));
            return;
        }
        if (node.value(QStringLiteral("type")).toString() == QLatin1String("output")) {
            // An output whose name starts with "__" is skipped along with everything under it.
            if (node.value(QStringLiteral("name")).toString().startsWith(QLatin1String("__"))) {
                return; // the scratchpad's hidden windows are on no screen
            }
            const Rect rect = RectOf(node.value(QStringLiteral("rect")));
            // Each output of positive size widens the box around all outputs, e.g. 0,0–1920,1080
            // and 1920,0–3200,1024 give 0,0–3200,1080; a box of zero width means none was seen
            // yet, so the first is taken as it is.
            if (rect.Width() > 0 && rect.Height() > 0) {
                const Rect &was = tree.outputs;
                tree.outputs = was.Width() > 0
                    ? Rect{std::min(was.left, rect.left), std::min(was.top, rect.top),
                        std::max(was.right, rect.right), std::max(was.bottom, rect.bottom)}
                    : rect;
            }
        }
        // Tiled and floating children are gathered before ordering, so a floating window precedes
        // a tiled one when it had the focus more recently.
        std::vector<QJsonObject> children;
        for (const char *key : {"nodes", "floating_nodes"}) {
            for (const QJsonValue &child : node.value(QLatin1String(key)).toArray()) {
                children.push_back(child.toObject());
            }
        }
        const QJsonArray focus = node.value(QStringLiteral("focus")).toArray();
        // A child's rank is its place in the focus list; one not listed gets INT_MAX and, since
        // the sort is stable, keeps its order after the listed ones.
        auto rank = [&focus](const QJsonObject &child) {
            const double id = child.value(QStringLiteral("id")).toDouble();
            for (int i = 0; i < focus.size(); ++i) {
                if (focus[i].toDouble() == id) {
                    return i;
                }
            }
            return INT_MAX;
        };
        std::stable_sort(children.begin(), children.end(),
            [&](const QJsonObject &a, const QJsonObject &b) { return rank(a) < rank(b); });
        for (const QJsonObject &child : children) {
            Walk(child, tree, depth + 1);
        }
    }

    long RemainingMs(const struct timespec &deadline)
    {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Negative once the deadline has passed; WaitFor takes zero or less as expired.
        return (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    }

    struct timespec DeadlineIn(int ms)
    {
        // Monotonic, so a change of the wall clock cannot stretch or cut the wait; 1500 ms added
        // at 10 s 700 ms gives 12 s 200 ms after the carry.
        struct timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += ms / 1000;
        deadline.tv_nsec += (ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        return deadline;
    }

    bool WaitFor(int fd, short events, const struct timespec &deadline)
    {
        for (;;) {
            // Polls with the time left each round, so a retry after EINTR never extends the
            // deadline.
            const long left = RemainingMs(deadline);
            if (left <= 0) {
                return false;
            }
            struct pollfd entry
            {
                fd, events, 0
            };
            const int ready = poll(&entry, 1, static_cast<int>(left));
            // Any ready entry counts, error or hang-up included; the send or recv that follows
            // reports the problem.
            if (ready > 0) {
                return true;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    bool SendMessage(
        int fd, std::uint32_t type, const QByteArray &payload, const struct timespec &deadline)
    {
        const QByteArray message = CSwayIpc::Message(type, payload);
        qsizetype sent = 0;
        // The socket is non-blocking, so a partial send or EAGAIN just waits for POLLOUT again;
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        while (sent < message.size()) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return false;
            }
            const ssize_t n = send(fd, message.constData() + sent,
                static_cast<std::size_t>(message.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                return false;
            }
            // A negative n from EINTR or EAGAIN adds nothing.
            sent += std::max<ssize_t>(n, 0);
        }
        return true;
    }

    // The next message of `expected` type; events that come first are skipped.
    bool ReceiveMessage(
        int fd, std::uint32_t expected, QByteArray &payload, const struct timespec &deadline)
    {
        QByteArray buffer;
        char chunk[65536];
        for (;;) {
            std::uint32_t type = 0;
            bool broken = false;
            // Complete frames are taken from the buffer before reading more, since one recv can
            // bring several; events of other types are dropped.
            while (CSwayIpc::NextMessage(buffer, type, payload, broken)) {
                if (type == expected) {
                    return true;
                }
            }
            if (broken || !WaitFor(fd, POLLIN, deadline)) {
                return false;
            }
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            // 0 means sway closed the socket before the expected reply came.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                return false;
            }
            if (n > 0) {
                buffer.append(chunk, static_cast<qsizetype>(n));
            }
        }
    }

} // namespace

SwayTree ParseSwayTree(const QByteArray &json)
{
    SwayTree tree;
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // Invalid JSON or a document that is not an object gives the tree as default-constructed, with
    // no views.
    if (document.isObject()) {
        Walk(document.object(), tree, 0);
    }
    return tree;
}

std::optional<SwayWindowEvent> ParseWindowEvent(const QByteArray &json)
{
    const QJsonObject event = QJsonDocument::fromJson(json).object();
    const QJsonObject container = event.value(QStringLiteral("container")).toObject();
    // Events about containers that are not leaf views are dropped, as is one whose id is missing
    // or 0.
    if (!IsView(container)) {
        return std::nullopt;
    }
    SwayWindowEvent parsed{
        event.value(QStringLiteral("change")).toString().toStdString(), ViewOf(container)};
    if (parsed.view.id == kNoWindow) {
        return std::nullopt;
    }
    return parsed;
}

std::optional<SwayView> ParseFocusEvent(const QByteArray &json, long long ownPid)
{
    const auto event = ParseWindowEvent(json);
    // Only "focus" changes count, and focus moving to a window of the program's own process is
    // ignored, so its own window is never reported.
    if (!event || event->change != "focus" || event->view.pid == ownPid) {
        return std::nullopt;
    }
    return event->view;
}

Rect ParseOutputsBounds(const QByteArray &json)
{
    // The union of the active outputs of positive size; with none, the default Rect is returned.
    Rect bounds;
    bool any = false;
    for (const QJsonValue &value : QJsonDocument::fromJson(json).array()) {
        const QJsonObject output = value.toObject();
        if (!output.value(QStringLiteral("active")).toBool()) {
            continue;
        }
        const Rect rect = RectOf(output.value(QStringLiteral("rect")));
        if (rect.Width() <= 0 || rect.Height() <= 0) {
            continue;
        }
        // `any` rather than a width test marks the first output, so the default Rect never takes
        // part in the min and max.
        bounds = any ? Rect{std::min(bounds.left, rect.left), std::min(bounds.top, rect.top),
                     std::max(bounds.right, rect.right), std::max(bounds.bottom, rect.bottom)}
                     : rect;
        any = true;
    }
    return bounds;
}

bool CSwayIpc::NextMessage(
    QByteArray &buffer, std::uint32_t &type, QByteArray &payload, bool &broken)
{
    // Returns false both when more bytes are needed and when the stream is broken; only `broken`
    // tells these apart, and it is only ever set here, so callers start it false.
    if (buffer.size() < kHeaderSize) {
        return false;
    }
    std::uint32_t length = 0;
    if (std::memcmp(buffer.constData(), kMagic, kMagicSize) != 0) {
        broken = true;
        return false;
    }
    // Length and type are copied in host byte order, as the protocol sends them.
    std::memcpy(&length, buffer.constData() + kMagicSize, 4);
    std::memcpy(&type, buffer.constData() + kMagicSize + 4, 4);
    // A length over 64 MiB marks the stream broken instead of waiting for bytes that would grow
    // the buffer without bound.
    if (length > kMaxPayload) {
        broken = true;
        return false;
    }
    // A frame whose payload has not fully arrived leaves the buffer untouched for the next call.
    if (buffer.size() - kHeaderSize < static_cast<qsizetype>(length)) {
        return false;
    }
    payload = buffer.mid(kHeaderSize, static_cast<qsizetype>(length));
    buffer.remove(0, kHeaderSize + static_cast<qsizetype>(length));
    return true;
}

int CSwayIpc::Connect(std::string &error) const
{
    struct sockaddr_un address
    { };
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its NUL, so a path as long as the array or longer is refused
    // rather than cut.
    if (m_socketPath.empty() || m_socketPath.size() >= sizeof address.sun_path) {
        error = "no usable sway socket path";
        return -1;
    }
    std::memcpy(address.sun_path, m_socketPath.c_str(), m_socketPath.size() + 1);
    // Non-blocking from the start, so both one-shot requests and the lasting connection wait in
    // poll or the event loop, never inside send or recv.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return -1;
    }
    // A local socket connects at once or not at all.
    if (connect(fd, reinterpret_cast<const struct sockaddr *>(&address), sizeof address) != 0) {
        error = "cannot connect to " + m_socketPath + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool CSwayIpc::Request(Type type, const QByteArray &payload, QByteArray &reply, std::string &error,
    int timeoutMs) const
{
    // A new connection for each request keeps its reply apart from any event stream; send and
    // receive share one deadline, so timeoutMs bounds the whole exchange.
    const int fd = Connect(error);
    if (fd < 0) {
        return false;
    }
    const struct timespec deadline = DeadlineIn(timeoutMs);
    // The reply is the first message whose type equals the request's, as sway answers with the
    // type it was asked.
    const bool answered =
        SendMessage(fd, type, payload, deadline) && ReceiveMessage(fd, type, reply, deadline);
    close(fd);
    if (!answered) {
        error = "sway did not answer on " + m_socketPath;
    }
    return answered;
}

QByteArray CSwayIpc::Message(std::uint32_t type, const QByteArray &payload)
{
    // For example type 4 with an empty payload gives the 14-byte header alone: the magic, length 0
    // and type 4.
    QByteArray message(kMagic, kMagicSize);
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char *>(&length), 4);
    message.append(reinterpret_cast<const char *>(&type), 4);
    message.append(payload);
    return message;
}

CSwayConnection::CSwayConnection(OnMessage onMessage, OnGone onGone)
    : m_onMessage(std::move(onMessage))
    , m_onGone(std::move(onGone))
{ }

CSwayConnection::~CSwayConnection()
{
    *m_alive = false;
    Close();
}

bool CSwayConnection::Open(const CSwayIpc &sway, std::string &error)
{
    // Closes any earlier socket first; the write notifier starts disabled and is enabled only
    // while m_out holds unsent bytes, so an idle writable socket does not wake the loop.
    Close();
    m_fd = sway.Connect(error);
    if (m_fd < 0) {
        return false;
    }
    m_reader = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    // Each notifier is the context of its own lambda, so the signal connection ends when the
    // notifier is deleted.
    QObject::connect(
        m_reader.get(), &QSocketNotifier::activated, m_reader.get(), [this] { OnReadable(); });
    m_writer = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    m_writer->setEnabled(false);
    QObject::connect(
        m_writer.get(), &QSocketNotifier::activated, m_writer.get(), [this] { OnWritable(); });
    return true;
}

void CSwayConnection::Close()
{
    // A notifier that is telling its activation is deleted after it, by the event loop.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&m_reader, &m_writer}) {
        // Outside a notification reset deletes the notifiers at once; inside one, release hands
        // ownership to deleteLater and reset then has nothing to free.
        if (*notifier && m_notifying) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
        notifier->reset();
    }
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    // Buffered input and unsent output belong to the old socket and are dropped with it.
    m_in.clear();
    m_out.clear();
}

void CSwayConnection::Send(std::uint32_t type, const QByteArray &payload)
{
    // Nothing is queued while closed; otherwise the frame is flushed as far as the socket takes it
    // and the rest waits for the write notifier.
    if (m_fd < 0) {
        return;
    }
    m_out.append(CSwayIpc::Message(type, payload));
    OnWritable();
}

void CSwayConnection::OnWritable()
{
    const std::shared_ptr<bool> alive = m_alive;
    // Raised for the duration, so that a Fail inside defers deleting the notifiers; the earlier
    // value is restored so that a call nested in another notification keeps its state.
    const bool wasNotifying = std::exchange(m_notifying, true);
    while (m_fd >= 0 && !m_out.isEmpty()) {
        const ssize_t n = send(m_fd, m_out.constData(), static_cast<std::size_t>(m_out.size()),
            MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            m_out.remove(0, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break; // the rest when the socket takes it
        }
        // Any other error closes the connection and reports it through the gone callback.
        Fail(std::string("cannot write to sway: ") + std::strerror(errno));
        // The gone callback may have destroyed this object, so nothing of it may be touched once
        // the flag is false.
        if (!*alive) {
            return;
        }
        break;
    }
    if (m_writer) {
        // After a failure the notifier is gone and this is skipped; otherwise it watches for
        // writability only while output waits.
        m_writer->setEnabled(!m_out.isEmpty());
    }
    m_notifying = wasNotifying;
}

void CSwayConnection::OnReadable()
{
    const std::shared_ptr<bool> alive = m_alive;
    const bool wasNotifying = std::exchange(m_notifying, true);
    ReadSome();
    // Restored only when the object still exists, since handlers called from ReadSome may destroy
    // it.
    if (*alive) {
        m_notifying = wasNotifying;
    }
}

void CSwayConnection::ReadSome()
{
    // A bounded share per wake-up: an event storm cannot keep the event loop from turning.
    constexpr qsizetype kReadPerWake = 1 << 20;
    // A local copy of the flag outlives this object, so it can be read after a handler has
    // destroyed it.
    const std::shared_ptr<bool> alive = m_alive;
    char chunk[65536];
    for (qsizetype taken = 0; taken < kReadPerWake;) {
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        // 0 is an orderly close by sway; a negative value is any error other than EINTR or EAGAIN.
        if (n <= 0) {
            Fail(n == 0 ? std::string("sway closed the connection")
                        : std::string("cannot read from sway: ") + std::strerror(errno));
            return;
        }
        taken += n;
        m_in.append(chunk, static_cast<qsizetype>(n));
        std::uint32_t type = 0;
        QByteArray payload;
        bool broken = false;
        // Every complete message is delivered before reading on; a partial one stays in m_in for
        // the next chunk or wake-up.
        while (CSwayIpc::NextMessage(m_in, type, payload, broken)) {
            m_onMessage(type, payload);
            if (!*alive || m_fd < 0) {
                return; // closed or destroyed by the handler
            }
        }
        if (broken) {
            Fail("sway's messages are broken");
            return;
        }
    }
}

void CSwayConnection::Fail(const std::string &why)
{
    // Closes before calling the gone callback, so the handler sees a closed connection and may
    // reopen it with Open or destroy this object.
    Close();
    if (m_onGone) {
        m_onGone(why);
    }
}

} // namespace platform
