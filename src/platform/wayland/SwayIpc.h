#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>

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

// The views of a get_tree reply, the most recently focused first, and the focused one's id.
struct SwayTree
{
    std::vector<SwayView> views;
    WindowId focused = kNoWindow;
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
    // within `timeoutMs`.
    bool Request(Type type, const QByteArray &payload, QByteArray &reply, std::string &error,
        int timeoutMs = 2000) const;
    // A connection subscribed to `events` (a JSON list); its descriptor, or -1 with `error`.
    int Subscribe(const QByteArray &events, std::string &error, int timeoutMs = 2000) const;

    // Takes whole messages off the front of `buffer`: false when it holds no whole message yet.
    // A message whose header is not sway's leaves `broken` set.
    static bool NextMessage(
        QByteArray &buffer, std::uint32_t &type, QByteArray &payload, bool &broken);

    const std::string &SocketPath() const { return m_socketPath; }

private:
    int Connect(std::string &error) const;

    std::string m_socketPath;
};

} // namespace platform
