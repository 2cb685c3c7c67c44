#include "Portal.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImageReader>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

const char kPortalAdvice[] =
    "Screen shots on Wayland are taken by the desktop's screen-shot portal. Install "
    "xdg-desktop-portal with the back end for this desktop (GNOME: xdg-desktop-portal-gnome; "
    "KDE: xdg-desktop-portal-kde; sway and other wlroots desktops: xdg-desktop-portal-wlr with "
    "xdg-desktop-portal-gtk), or allow screen shots for Trelvo in the desktop's privacy "
    "settings.";

namespace {

    constexpr char kService[] = "org.freedesktop.portal.Desktop";
    constexpr char kObject[] = "/org/freedesktop/portal/desktop";
    constexpr char kScreenshot[] = "org.freedesktop.portal.Screenshot";
    constexpr char kRequest[] = "org.freedesktop.portal.Request";

    std::string Refusal(const std::string &what)
    {
        return what + ".\n" + kPortalAdvice;
    }

} // namespace

PortalAnswer InterpretResponse(unsigned code, const QVariantMap &results)
{
    PortalAnswer answer;
    if (code == 1) {
        answer.grab = Grab::Cancelled;
        return answer;
    }
    if (code != 0) {
        answer.reason =
            Refusal("The desktop refused the screen shot (answer " + std::to_string(code) + ")");
        return answer;
    }
    const QVariant uri = results.value(QStringLiteral("uri"));
    if (!uri.isValid()) {
        answer.reason = "The desktop answered the screen shot without a picture";
        return answer;
    }
    const QUrl url(uri.toString());
    if (!url.isLocalFile() || url.toLocalFile().isEmpty()) {
        answer.reason =
            "The desktop's screen shot is not a local file: " + uri.toString().toStdString();
        return answer;
    }
    answer.grab = Grab::Taken;
    answer.file = url.toLocalFile().toStdString();
    return answer;
}

bool MadeForRequest(const std::string &file, const struct timespec &requestStart)
{
    // File systems with the coarsest times (FAT) keep them in steps of 2 s.
    constexpr time_t kTimeStep = 2;
    struct stat status;
    if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != getuid()) {
        return false;
    }
    const struct timespec &modified = status.st_mtim;
    const time_t earliest = requestStart.tv_sec - kTimeStep;
    return modified.tv_sec > earliest
        || (modified.tv_sec == earliest && modified.tv_nsec >= requestStart.tv_nsec);
}

namespace {

    QString RequestPath(const QDBusConnection &bus, const QString &token)
    {
        QString sender = bus.baseService();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

} // namespace

CPortalScreenshot::CPortalScreenshot(
    bool interactive, int timeoutMs, std::function<void(Result)> done)
    : m_done(std::move(done))
    , m_timeoutMs(timeoutMs)
{
    Send(interactive);
}

CPortalScreenshot::~CPortalScreenshot()
{
    StopListening();
    // The path is cleared once the desktop has answered, or when no request stands.
    if (!m_path.isEmpty()) {
        // Whatever the desktop still shows for the request goes away; a late answer is lost.
        QDBusConnection::sessionBus().asyncCall(
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), m_path,
                QString::fromLatin1(kRequest), QStringLiteral("Close")));
    }
}

bool CPortalScreenshot::Listen(const QString &path)
{
    m_path = path;
    m_listening = QDBusConnection::sessionBus().connect(QString::fromLatin1(kService), path,
        QString::fromLatin1(kRequest), QStringLiteral("Response"), this,
        SLOT(OnResponse(QDBusMessage)));
    return m_listening;
}

void CPortalScreenshot::StopListening()
{
    if (m_listening) {
        QDBusConnection::sessionBus().disconnect(QString::fromLatin1(kService), m_path,
            QString::fromLatin1(kRequest), QStringLiteral("Response"), this,
            SLOT(OnResponse(QDBusMessage)));
        m_listening = false;
    }
}

void CPortalScreenshot::Send(bool interactive)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Result result;
        result.reason =
            Refusal("There is no session bus (" + bus.lastError().message().toStdString()
                + ") to reach the desktop's screen-shot portal");
        Finish(std::move(result));
        return;
    }
    static std::atomic<unsigned> serial{0};
    const QString token = QStringLiteral("trelvo%1_%2").arg(getpid()).arg(++serial);
    // Listening before the call, so that a fast answer is not lost.
    if (!Listen(RequestPath(bus, token))) {
        Result result;
        result.reason =
            "Cannot listen to the desktop's answer: " + bus.lastError().message().toStdString();
        m_path.clear();
        Finish(std::move(result));
        return;
    }
    clock_gettime(CLOCK_REALTIME, &m_start);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObject),
            QString::fromLatin1(kScreenshot), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), false);
    call << QString() << options;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &CPortalScreenshot::OnCallFinished);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CPortalScreenshot::OnTimeout);
    m_timer->start(m_timeoutMs);
}

void CPortalScreenshot::OnCallFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    if (m_over) {
        return;
    }
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        std::string error = reply.error().message().toStdString();
        if (error.empty()) {
            error = reply.error().name().toStdString();
        }
        Result result;
        result.reason = Refusal("The desktop has no screen-shot portal (" + error + ")");
        StopListening();
        m_path.clear();
        Finish(std::move(result));
        return;
    }
    // Portals before version 0.9 ignored the token: their answer comes on the path returned.
    const QString handle = reply.value().path();
    if (handle != m_path) {
        StopListening();
        Listen(handle);
    }
}

void CPortalScreenshot::OnTimeout()
{
    if (m_over) {
        return;
    }
    Result result;
    result.reason = Refusal("The desktop did not answer the screen shot within "
        + std::to_string(m_timeoutMs / 1000) + " s");
    Finish(std::move(result)); // the destructor closes the request
}

void CPortalScreenshot::OnResponse(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (m_over || arguments.size() < 2) {
        return;
    }
    StopListening();
    m_path.clear(); // answered: nothing to close
    Result result;
    const PortalAnswer answer =
        InterpretResponse(arguments[0].toUInt(), qdbus_cast<QVariantMap>(arguments[1]));
    result.grab = answer.grab;
    result.reason = answer.reason;
    if (answer.grab == Grab::Taken) {
        QImageReader reader(QString::fromStdString(answer.file));
        result.picture = reader.read();
        if (MadeForRequest(answer.file, m_start) && unlink(answer.file.c_str()) != 0) {
            std::perror(("trelvo: cannot remove the portal's " + answer.file).c_str());
        }
        if (result.picture.isNull()) {
            result.grab = Grab::Failed;
            result.reason = "Cannot read the desktop's screen shot " + answer.file + ": "
                + reader.errorString().toStdString();
        }
    }
    Finish(std::move(result));
}

void CPortalScreenshot::Finish(Result result)
{
    if (m_over) {
        return;
    }
    m_over = true;
    if (m_timer) {
        m_timer->stop();
    }
    // Queued even when the answer is already known, so that no caller is answered from inside
    // its own call; a request destroyed first drops it.
    QMetaObject::invokeMethod(
        this,
        [this, result = std::move(result)]() mutable {
            if (m_done) {
                auto done = std::move(m_done);
                done(std::move(result));
            }
        },
        Qt::QueuedConnection);
}

} // namespace platform
