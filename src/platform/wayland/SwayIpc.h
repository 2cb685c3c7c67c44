#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

class QSocketNotifier;

#include "platform/IDesktop.h"

namespace platform {

// A window of sway's tree: a view, not a workspace or a split container.
struct SwayView
{
    WindowId id = kNoWindow; // sway's container id
    long long pid = 0;
    std::string title;
    Rect rect; // the container: the window with its border and title bar
};

// The views of a get_tree reply, the most recently focused first, the focused one's id, and
// the smallest rectangle holding every output of the tree: the frame of the picture that a
// screen shot of all outputs gives.
struct SwayTree
{
    std::vector<SwayView> views;
    WindowId focused = kNoWindow;
    Rect outputs;
};

SwayTree ParseSwayTree(const QByteArray &json);

// A "window" event about a view: what changed ("new", "focus", "title", "close"…) and the view.
struct SwayWindowEvent
{
    std::string change;
    SwayView view;
};

// The event, or nothing when it is about no view (a split container) or is not one.
std::optional<SwayWindowEvent> ParseWindowEvent(const QByteArray &json);

// The window that a "window" event brought to the front, unless it belongs to `ownPid`, or the
// event is not a focus event.
std::optional<SwayView> ParseFocusEvent(const QByteArray &json, long long ownPid);

// The smallest rectangle holding every active output of a get_outputs reply: the frame of the
// picture that a screen shot of all outputs gives.
Rect ParseOutputsBounds(const QByteArray &json);

// sway's IPC: "i3-ipc", the payload's length and the message type in the machine's byte order,
// then a JSON payload.
class CSwayIpc
{
public:
    enum Type : std::uint32_t
    {
        kRunCommand = 0,
        kSubscribe = 2,
        kGetOutputs = 3,
        kGetTree = 4,
        kWindowEvent = 0x80000003u,
    };

    explicit CSwayIpc(std::string socketPath)
        : m_socketPath(std::move(socketPath))
    { }

    // One request on a connection of its own; false, with `error`, when sway did not answer
    // within `timeoutMs`. It waits: for tools and tests, never for a thread with a window
    // (CSwayConnection is for that).
    bool Request(Type type, const QByteArray &payload, QByteArray &reply, std::string &error,
        int timeoutMs = 2000) const;
    // A new connection to the socket that never blocks, or -1 with `error`.
    int Connect(std::string &error) const;
    // `type` and `payload` as a message.
    static QByteArray Message(std::uint32_t type, const QByteArray &payload);

    // Takes whole messages off the front of `buffer`: false when it holds no whole message yet.
    // A message whose header is not sway's leaves `broken` set.
    static bool NextMessage(
        QByteArray &buffer, std::uint32_t &type, QByteArray &payload, bool &broken);

    const std::string &SocketPath() const { return m_socketPath; }

private:
    std::string m_socketPath;
};

// A connection to sway's IPC that never waits: what is sent goes out as the socket takes it, and
// each whole message that comes in is handed to `onMessage` from the event loop, in order. Bytes
// that arrive in one read with a message are kept for the next one. A stream that is not sway's
// (see CSwayIpc::NextMessage), or its end, closes the connection and is told to `onGone` once.
class CSwayConnection
{
public:
    using OnMessage = std::function<void(std::uint32_t type, const QByteArray &payload)>;
    using OnGone = std::function<void(const std::string &why)>;

    CSwayConnection(OnMessage onMessage, OnGone onGone);
    ~CSwayConnection();
    CSwayConnection(const CSwayConnection &) = delete;
    CSwayConnection &operator=(const CSwayConnection &) = delete;

    // Connects to sway; false, with `error`, when that fails.
    bool Open(const CSwayIpc &sway, std::string &error);
    bool IsOpen() const { return m_fd >= 0; }
    // Queues a message; it leaves as soon as the socket takes it.
    void Send(std::uint32_t type, const QByteArray &payload);
    // Closes the connection; nothing more is told.
    void Close();

private:
    void OnReadable();
    void ReadSome();
    void OnWritable();
    void Fail(const std::string &why);

    OnMessage m_onMessage;
    OnGone m_onGone;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_reader;
    std::unique_ptr<QSocketNotifier> m_writer;
    QByteArray m_in;
    QByteArray m_out;
    bool m_notifying = false; // inside a notifier's activation
    // Lets a read that hands over messages see whether a handler closed the connection.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace platform
