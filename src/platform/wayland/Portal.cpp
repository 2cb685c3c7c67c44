#include "Portal.h"

#include <atomic>
#include <cstdio>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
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

    // Receives the Request's Response; connected before the call, so that a fast answer is
    // not lost.
    class CResponseCatcher : public QObject
    {
        Q_OBJECT

    public:
        bool answered = false;
        unsigned code = 2;
        QVariantMap results;
        std::function<void()> onAnswer;

    public slots:
        void OnResponse(const QDBusMessage &message)
        {
            const QList<QVariant> arguments = message.arguments();
            if (answered || arguments.size() < 2) {
                return;
            }
            answered = true;
            code = arguments[0].toUInt();
            results = qdbus_cast<QVariantMap>(arguments[1]);
            if (onAnswer) {
                onAnswer();
            }
        }
    };

    QString RequestPath(const QDBusConnection &bus, const QString &token)
    {
        QString sender = bus.baseService();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

    bool ConnectResponse(QDBusConnection &bus, const QString &path, CResponseCatcher &catcher)
    {
        return bus.connect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequest),
            QStringLiteral("Response"), &catcher, SLOT(OnResponse(QDBusMessage)));
    }

    void DisconnectResponse(QDBusConnection &bus, const QString &path, CResponseCatcher &catcher)
    {
        bus.disconnect(QString::fromLatin1(kService), path, QString::fromLatin1(kRequest),
            QStringLiteral("Response"), &catcher, SLOT(OnResponse(QDBusMessage)));
    }

} // namespace

CPortalScreenshot::Result CPortalScreenshot::Take(bool interactive, int timeoutMs)
{
    Result result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        result.reason =
            Refusal("There is no session bus (" + bus.lastError().message().toStdString()
                + ") to reach the desktop's screen-shot portal");
        return result;
    }
    static std::atomic<unsigned> serial{0};
    const QString token = QStringLiteral("trelvo%1_%2").arg(getpid()).arg(++serial);
    QString path = RequestPath(bus, token);
    CResponseCatcher catcher;
    QEventLoop loop;
    catcher.onAnswer = [&loop] { loop.quit(); };
    if (!ConnectResponse(bus, path, catcher)) {
        result.reason =
            "Cannot listen to the desktop's answer: " + bus.lastError().message().toStdString();
        return result;
    }

    struct timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObject),
            QString::fromLatin1(kScreenshot), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), false);
    call << QString() << options;
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    std::string callError;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = watcher;
        if (reply.isError()) {
            callError = reply.error().message().toStdString();
            if (callError.empty()) {
                callError = reply.error().name().toStdString();
            }
            loop.quit();
            return;
        }
        // Portals before version 0.9 ignored the token: their answer comes on the path returned.
        const QString handle = reply.value().path();
        if (handle != path && !catcher.answered) {
            DisconnectResponse(bus, path, catcher);
            path = handle;
            ConnectResponse(bus, path, catcher);
        }
    });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!catcher.answered) {
        loop.exec();
    }
    DisconnectResponse(bus, path, catcher);

    if (!catcher.answered) {
        if (!callError.empty()) {
            result.reason = Refusal("The desktop has no screen-shot portal (" + callError + ")");
        } else {
            result.reason = Refusal("The desktop did not answer the screen shot within "
                + std::to_string(timeoutMs / 1000) + " s");
            // Whatever the desktop still shows for the request goes away; a late answer is lost.
            bus.asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService), path,
                QString::fromLatin1(kRequest), QStringLiteral("Close")));
        }
        return result;
    }
    const PortalAnswer answer = InterpretResponse(catcher.code, catcher.results);
    result.grab = answer.grab;
    result.reason = answer.reason;
    if (answer.grab != Grab::Taken) {
        return result;
    }
    QImageReader reader(QString::fromStdString(answer.file));
    result.picture = reader.read();
    if (MadeForRequest(answer.file, start) && unlink(answer.file.c_str()) != 0) {
        std::perror(("trelvo: cannot remove the portal's " + answer.file).c_str());
    }
    if (result.picture.isNull()) {
        result.grab = Grab::Failed;
        result.reason = "Cannot read the desktop's screen shot " + answer.file + ": "
            + reader.errorString().toStdString();
    }
    return result;
}

} // namespace platform

#include "Portal.moc"
