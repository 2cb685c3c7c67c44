#pragma once

#include <ctime>
#include <functional>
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

// What a Response of the portal's Request means for the program.
struct PortalAnswer
{
    Grab grab = Grab::Failed;
    std::string file; // Taken: the local file the portal wrote
    std::string reason; // Failed: why, with kPortalAdvice where installing or allowing helps
};

// Reads the Response signal's code and results: 0 with a local file "uri" is a picture, 1 the
// user's cancel, anything else a refusal.
PortalAnswer InterpretResponse(unsigned code, const QVariantMap &results);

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
    bool m_listening = false;
    bool m_over = false;
    struct timespec m_start
    { };
    QTimer *m_timer = nullptr;
};

} // namespace platform
