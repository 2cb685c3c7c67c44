#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include <QImage>
#include <QObject>
#include <QVariantMap>

#include "platform/IDesktop.h"

class QDBusMessage;
class QDBusPendingCallWatcher;
class QTimer;

namespace platform {

// What the user reads when the desktop gives no screen shot: what is missing and what to do.
extern const char kPortalAdvice[];

// Whether the session is a wlroots desktop (sway, river, Wayfire, labwc…), told by the desktop
// names of XDG_CURRENT_DESKTOP (a list separated by ':') or by sway's IPC socket: there the
// portal's back end, xdg-desktop-portal-wlr, takes each picture by running grim.
bool IsWlrootsDesktop(const std::string &currentDesktop, bool swaySocket);

// What a refusal of the portal adds to kPortalAdvice on a wlroots desktop.
std::string WlrootsAdvice();

// What a Response of the portal's Request means for the program.
struct PortalAnswer
{
    Grab grab = Grab::Failed;
    std::string file; // Taken: the local file the portal wrote
    std::string reason; // Failed: why, with kPortalAdvice where installing or allowing helps
};

// Reads the Response signal's code and results: 0 with a local file "uri" is a picture, 1 the
// user's cancel, anything else a refusal, whose reason names grim too on a `wlroots` desktop.
PortalAnswer InterpretResponse(unsigned code, const QVariantMap &results, bool wlroots = false);

// The local file that `uri` names, as the bytes of its path: only a `file` URI whose host is
// empty or "localhost", with an absolute path; the escapes are decoded as bytes, since a file
// name need not be UTF-8. Nothing for any other URI, for a malformed escape, or a NUL.
std::optional<std::string> LocalFileOfUri(const QString &uri);

// Far above the PNG of any screen shot, and the most that the picture reader decodes anyway.
constexpr long long kMaxPortalFileBytes = 256LL << 20;

// Reads the portal's picture file into `bytes`: lstat first, so that a FIFO, a device, a
// directory or a link is never opened (opening or reading one can block the dialog for ever),
// then opened without following links nor waiting, and checked again through the descriptor.
// Only a regular file of 1 to kMaxPortalFileBytes bytes is read; false, with `reason`, else.
bool ReadPortalFile(const std::string &file, QByteArray &bytes, std::string &reason);

// Whether the portal's `file` may be removed after reading it: a regular file of this user (not
// a link), modified no earlier than `requestStart`, less the coarsest file-time step. Some back
// ends write into the user's home; anything else there stays.
bool MadeForRequest(const std::string &file, const struct timespec &requestStart);

// One request to the screen-shot interface of xdg-desktop-portal on the session bus. The answer
// comes from the event loop, never from the constructor; destroying the request first forgets it,
// and the desktop is asked to close whatever it still shows for it.
class CPortalScreenshot : public QObject
{
    Q_OBJECT

public:
    struct Result
    {
        Grab grab = Grab::Failed;
        QImage picture; // Taken: the whole picture the desktop gave
        std::string reason;
    };

    // Asks for a screen shot, or with `interactive` lets the user choose in the desktop's dialog;
    // `done` gets the answer, or after `timeoutMs` the lack of one. The portal's file is read and
    // removed when it was made for this request.
    CPortalScreenshot(bool interactive, int timeoutMs, std::function<void(Result)> done);
    ~CPortalScreenshot() override;
    CPortalScreenshot(const CPortalScreenshot &) = delete;
    CPortalScreenshot &operator=(const CPortalScreenshot &) = delete;

private slots:
    void OnResponse(const QDBusMessage &message);

private:
    void Send(bool interactive);
    void OnCallFinished(QDBusPendingCallWatcher *watcher);
    void OnTimeout();
    // Hands `result` to `done` from the event loop, once; the request is over.
    void Finish(Result result);
    bool Listen(const QString &path);
    void StopListening();

    std::function<void(Result)> m_done;
    int m_timeoutMs;
    QString m_path; // the Request object whose Response is awaited
    bool m_wlroots = false; // the advice of a refusal names grim too
    bool m_listening = false;
    bool m_over = false;
    struct timespec m_start
    { };
    QTimer *m_timer = nullptr;
};

} // namespace platform
