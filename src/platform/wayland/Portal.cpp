/*
 * Takes screen shots through the xdg-desktop-portal Screenshot interface on the session bus and
 * turns each answer into a picture or a reason for the user. CPortalScreenshot subscribes to the
 * Response signal of the Request path it expects before calling Screenshot, then waits for the
 * call's reply, the Response or its single-shot timer. Whichever of these first concludes calls
 * Finish, which sets m_over so that every later path returns early, and queues `done`. A Response
 * with code 0 names a file URI; LocalFileOfUri turns it into a path, ReadPortalFile reads it under
 * lstat and fstat checks and a size limit, and QImageReader decodes it. MadeForRequest then
 * decides whether the file is removed.
 */
#include "Portal.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImageReader>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// Appended by Refusal to reasons where installing or allowing the portal can help; the text
// reaches the user as it stands.
const char kPortalAdvice[] =
    "Screen shots on Wayland are taken by the desktop's screen-shot portal. Install "
    "xdg-desktop-portal with the back end for this desktop (GNOME: xdg-desktop-portal-gnome; "
    "KDE: xdg-desktop-portal-kde; sway and other wlroots desktops: xdg-desktop-portal-wlr with "
    "xdg-desktop-portal-gtk), or allow screen shots for Trelvo in the desktop's privacy "
    "settings.";

namespace {

    // The portal's well-known bus name and object, the interface whose Screenshot method is
    // called, and the interface of the per-call Request object that emits Response and accepts
    // Close.
    constexpr char kService[] = "org.freedesktop.portal.Desktop";
    constexpr char kObject[] = "/org/freedesktop/portal/desktop";
    constexpr char kScreenshot[] = "org.freedesktop.portal.Screenshot";
    constexpr char kRequest[] = "org.freedesktop.portal.Request";

    // Puts the specific cause and the general advice on lines of their own, e.g. "The desktop
    // refused the screen shot (answer 2)." then kPortalAdvice, then the grim note only when
    // `wlroots`.
    std::string Refusal(const std::string &what, bool wlroots)
    {
        return what + ".\n" + kPortalAdvice + (wlroots ? "\n" + WlrootsAdvice() : std::string());
    }

} // namespace

bool IsWlrootsDesktop(const std::string &currentDesktop, bool swaySocket)
{
    // A sway IPC socket decides at once; otherwise each ':'-separated name of XDG_CURRENT_DESKTOP,
    // trimmed and compared without regard to case, is looked up in a fixed list of wlroots
    // desktops.
    if (swaySocket) {
        return true;
    }
    static const QStringList kWlroots = {QStringLiteral("sway"), QStringLiteral("wlroots"),
        QStringLiteral("river"), QStringLiteral("wayfire"), QStringLiteral("labwc"),
        QStringLiteral("hikari"), QStringLiteral("dwl"), QStringLiteral("cage")};
    // For example "ubuntu:GNOME" splits into two names, neither in the list, so the answer is
    // false; " Sway" matches "sway" once trimmed, since case is ignored.
    const QStringList names = QString::fromStdString(currentDesktop).split(QLatin1Char(':'));
    return std::any_of(names.begin(), names.end(),
        [](const QString &name) { return kWlroots.contains(name.trimmed(), Qt::CaseInsensitive); });
}

std::string WlrootsAdvice()
{
    // Translated in the "Portal" context, so it reaches the user in the interface language when a
    // translation is installed.
    return QCoreApplication::translate("Portal",
        "On sway and other wlroots desktops, xdg-desktop-portal-wlr takes every picture by "
        "running grim: install grim too.")
        .toStdString();
}

PortalAnswer InterpretResponse(unsigned code, const QVariantMap &results, bool wlroots)
{
    PortalAnswer answer;
    // Code 1 is the user's cancel and carries no reason, so the caller has nothing to show.
    if (code == 1) {
        answer.grab = Grab::Cancelled;
        return answer;
    }
    // Any other non-zero code is a refusal, e.g. 2 gives "The desktop refused the screen shot
    // (answer 2)." followed by the advice.
    if (code != 0) {
        answer.reason = Refusal(
            "The desktop refused the screen shot (answer " + std::to_string(code) + ")", wlroots);
        return answer;
    }
    const QVariant uri = results.value(QStringLiteral("uri"));
    // An absent key gives an invalid QVariant, which is told apart from a URI that is present but
    // not usable.
    if (!uri.isValid()) {
        answer.reason = "The desktop answered the screen shot without a picture";
        return answer;
    }
    const std::optional<std::string> file = LocalFileOfUri(uri.toString());
    if (!file) {
        answer.reason =
            "The desktop's screen shot is not a local file: " + uri.toString().toStdString();
        return answer;
    }
    answer.grab = Grab::Taken;
    answer.file = *file;
    return answer;
}

std::optional<std::string> LocalFileOfUri(const QString &uri)
{
    // Works on the UTF-8 bytes, so the scheme test and the escape checks see exactly what
    // percent-decoding will see.
    const QByteArray text = uri.toUtf8();
    constexpr char kScheme[] = "file:";
    constexpr int kSchemeSize = 5;
    // The scheme is matched without regard to case, so "FILE:/tmp/a.png" is accepted too; anything
    // shorter than five bytes cannot hold it.
    if (text.size() < kSchemeSize || qstrnicmp(text.constData(), kScheme, kSchemeSize) != 0) {
        return std::nullopt;
    }
    QByteArray rest = text.mid(kSchemeSize);
    if (rest.startsWith("//")) {
        // Another host's file is not this machine's file of the same path.
        const qsizetype slash = rest.indexOf('/', 2);
        const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) {
            return std::nullopt;
        }
        // With no '/' after the host nothing remains, and the absolute-path test below refuses the
        // URI.
        rest = slash < 0 ? QByteArray() : rest.mid(slash);
    }
    // A query or a fragment has no place in a file's URI: a name holding '?' or '#' is escaped.
    if (!rest.startsWith('/') || rest.contains('?') || rest.contains('#')) {
        return std::nullopt;
    }
    // Every '%' must be followed by two hex digits: "%2" at the end or "%zz" makes the URI refused
    // rather than decoded.
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%'
            && (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1]))
                || !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))) {
            return std::nullopt;
        }
    }
    // Decoded as raw bytes, so "/tmp/caf%C3%A9.png" gives the UTF-8 bytes of "café" and a name in
    // another encoding keeps its own bytes.
    const QByteArray path = QByteArray::fromPercentEncoding(rest);
    // An escaped "%00" decodes to a NUL, which would cut the path short once it is handed on as a
    // C string.
    if (path.contains('\0')) {
        return std::nullopt;
    }
    return path.toStdString();
}

namespace {

    std::string Unreadable(const std::string &file, const QString &why)
    {
        // The path's bytes are shown in the local 8-bit encoding; every failure of ReadPortalFile
        // is worded through here.
        return QCoreApplication::translate("Portal", "Cannot read the desktop's screen shot %1: %2")
            .arg(QString::fromLocal8Bit(file.c_str()), why)
            .toStdString();
    }

    // Why a file of `status` is not taken for a picture, or nothing when it is.
    QString Refused(const struct stat &status)
    {
        // Fed with lstat's answer this also refuses a symbolic link, since S_ISREG is false for
        // the link itself.
        if (!S_ISREG(status.st_mode)) {
            return QCoreApplication::translate("Portal",
                "it is not a regular file (a link, a folder, a device or a pipe), so it was not "
                "opened");
        }
        // A size of zero means the portal wrote nothing worth decoding.
        if (status.st_size <= 0) {
            return QCoreApplication::translate("Portal", "it is empty");
        }
        if (status.st_size > kMaxPortalFileBytes) {
            // With the 256 MiB limit, kMaxPortalFileBytes >> 20 shows as 256.
            return QCoreApplication::translate("Portal", "it is larger than %1 MiB")
                .arg(kMaxPortalFileBytes >> 20);
        }
        // An empty string means accepted, so every refusal above must be non-empty text.
        return {};
    }

    QString SystemError(int error)
    {
        // Callers pass errno straight after the failing call, before anything else can change it.
        return QString::fromLocal8Bit(std::strerror(error));
    }

} // namespace

bool ReadPortalFile(const std::string &file, QByteArray &bytes, std::string &reason)
{
    // Cleared first so that a failure never leaves partial data; after open, every failure closes
    // the descriptor before returning.
    bytes.clear();
    struct stat named;
    if (lstat(file.c_str(), &named) != 0) {
        reason = Unreadable(file, SystemError(errno));
        return false;
    }
    QString refused = Refused(named);
    if (!refused.isEmpty()) {
        reason = Unreadable(file, refused);
        return false;
    }
    // O_NOFOLLOW refuses a link swapped in since lstat, O_NONBLOCK keeps a FIFO swapped in from
    // blocking the open, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        reason = Unreadable(file, SystemError(errno));
        return false;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
        reason = Unreadable(file, SystemError(errno));
        close(fd);
        return false;
    }
    refused = Refused(opened);
    // The same checks on the opened file, plus device and inode equal to lstat's, tell that the
    // path still names the file that was checked.
    if (refused.isEmpty() && (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
        refused = QCoreApplication::translate("Portal", "it was replaced while it was opened");
    }
    if (!refused.isEmpty()) {
        reason = Unreadable(file, refused);
        close(fd);
        return false;
    }
    // Read to its end, which may have moved since the check, but never past the limit.
    bytes.reserve(static_cast<qsizetype>(opened.st_size));
    char chunk[65536];
    // Reads in 64 KiB chunks: 0 is the end of the file and leaves the loop, EINTR retries, and any
    // other error drops what was read.
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            // Tested before appending, so the buffer never grows past the limit even when the file
            // grew after fstat.
            if (bytes.size() + n > kMaxPortalFileBytes) {
                reason = Unreadable(file,
                    QCoreApplication::translate("Portal", "it is larger than %1 MiB")
                        .arg(kMaxPortalFileBytes >> 20));
                bytes.clear();
                close(fd);
                return false;
            }
            bytes.append(chunk, static_cast<qsizetype>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            reason = Unreadable(file, SystemError(errno));
            bytes.clear();
            close(fd);
            return false;
        }
        break;
    }
    close(fd);
    return true;
}

bool MadeForRequest(const std::string &file, const struct timespec &requestStart)
{
    // File systems with the coarsest times (FAT) keep them in steps of 2 s.
    constexpr time_t kTimeStep = 2;
    struct stat status;
    // Refuses anything that is not a regular file owned by the real user, so a link or another
    // user's file is never removed.
    if (lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)
        || status.st_uid != getuid()) {
        return false;
    }
    const struct timespec &modified = status.st_mtim;
    // For example a request started at 100.300 s gives earliest 98: a file stamped 98.400 counts
    // as made for it, 98.200 or anything in 97 does not, and anything from 99 on does.
    const time_t earliest = requestStart.tv_sec - kTimeStep;
    return modified.tv_sec > earliest
        || (modified.tv_sec == earliest && modified.tv_nsec >= requestStart.tv_nsec);
}

namespace {

    QString RequestPath(const QDBusConnection &bus, const QString &token)
    {
        // The portal names a Request object after the caller's unique bus name without its leading
        // ':' and with '.' turned into '_', plus the handle token: ":1.42" and token "t" end in
        // "request/1_42/t".
        QString sender = bus.baseService();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
    }

} // namespace

CPortalScreenshot::CPortalScreenshot(
    bool interactive, int timeoutMs, std::function<void(Result)> done)
    : m_done(std::move(done))
    , m_timeoutMs(timeoutMs)
    , m_wlroots(IsWlrootsDesktop(qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString(),
          !qEnvironmentVariableIsEmpty("SWAYSOCK")))
{
    // Send runs here, but any result reaches `done` only through Finish's queued call, never
    // before the constructor returns.
    Send(interactive);
}

CPortalScreenshot::~CPortalScreenshot()
{
    // Disconnecting first means no Response is delivered to this object while it is being
    // destroyed.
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
    // m_path is set even when connecting fails, so the caller clears it; m_listening records
    // whether StopListening has anything to disconnect.
    m_path = path;
    m_listening = QDBusConnection::sessionBus().connect(QString::fromLatin1(kService), path,
        QString::fromLatin1(kRequest), QStringLiteral("Response"), this,
        SLOT(OnResponse(QDBusMessage)));
    return m_listening;
}

void CPortalScreenshot::StopListening()
{
    // The disconnect must name the same path that was connected, so callers change m_path only
    // after this runs.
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
    // Without a bus no request stands, so m_path stays empty and the destructor sends no Close.
    if (!bus.isConnected()) {
        Result result;
        result.reason =
            Refusal("There is no session bus (" + bus.lastError().message().toStdString()
                    + ") to reach the desktop's screen-shot portal",
                m_wlroots);
        Finish(std::move(result));
        return;
    }
    // A counter shared by all requests of the process, with the process id, keeps tokens distinct,
    // e.g. pid 4321 and the third request give a token ending in "4321_3", so two requests never
    // wait on the same Request path.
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
    // Taken just before the call with the realtime clock, the clock of file times, since
    // MadeForRequest compares the file's modification time with it.
    clock_gettime(CLOCK_REALTIME, &m_start);
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kObject),
            QString::fromLatin1(kScreenshot), QStringLiteral("Screenshot"));
    QVariantMap options;
    options.insert(QStringLiteral("handle_token"), token);
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), false);
    // The first argument is the parent window identifier; an empty string names none.
    call << QString() << options;
    // The D-Bus call uses the same timeout as the whole exchange; the watcher is parented to this
    // object, so it goes with the request.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, m_timeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &CPortalScreenshot::OnCallFinished);
    // Bounds the whole exchange, the user's time in the desktop's dialog included; Finish stops
    // it.
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &CPortalScreenshot::OnTimeout);
    m_timer->start(m_timeoutMs);
}

void CPortalScreenshot::OnCallFinished(QDBusPendingCallWatcher *watcher)
{
    // Scheduled before the early return, so the watcher is freed on every path.
    watcher->deleteLater();
    if (m_over) {
        return;
    }
    // A successful reply only carries the Request path; the picture comes later through Response.
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    // An error reply means no Request exists, so listening stops and m_path is cleared, leaving
    // the destructor nothing to close.
    if (reply.isError()) {
        std::string error = reply.error().message().toStdString();
        if (error.empty()) {
            error = reply.error().name().toStdString();
        }
        Result result;
        result.reason = Refusal("The desktop has no screen-shot portal (" + error + ")", m_wlroots);
        StopListening();
        m_path.clear();
        Finish(std::move(result));
        return;
    }
    // Portals before version 0.9 ignored the token: their answer comes on the path returned.
    const QString handle = reply.value().path();
    // Listen replaces m_path with the returned handle, so the destructor's Close targets the
    // object the portal created.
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
    // m_path stays set, so destroying the request afterwards sends Close for it; the seconds are
    // whole, e.g. 2500 ms reads "within 2 s".
    result.reason = Refusal("The desktop did not answer the screen shot within "
            + std::to_string(m_timeoutMs / 1000) + " s",
        m_wlroots);
    Finish(std::move(result)); // the destructor closes the request
}

void CPortalScreenshot::OnResponse(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // A Response with fewer than two arguments is ignored, leaving the timer to end the request.
    if (m_over || arguments.size() < 2) {
        return;
    }
    StopListening();
    m_path.clear(); // answered: nothing to close
    Result result;
    const PortalAnswer answer =
        InterpretResponse(arguments[0].toUInt(), qdbus_cast<QVariantMap>(arguments[1]), m_wlroots);
    result.grab = answer.grab;
    result.reason = answer.reason;
    if (answer.grab == Grab::Taken) {
        // Read through a check of its own: the file is whatever the answer names.
        QByteArray bytes;
        std::string unreadable;
        if (ReadPortalFile(answer.file, bytes, unreadable)) {
            // Decoding from memory means the reader never opens the path again after
            // ReadPortalFile's checks.
            QBuffer buffer(&bytes);
            QImageReader reader(&buffer);
            result.picture = reader.read();
            if (result.picture.isNull()) {
                unreadable = "Cannot read the desktop's screen shot " + answer.file + ": "
                    + reader.errorString().toStdString();
            }
        }
        // Removal is tried whether reading succeeded or not, but only for a file MadeForRequest
        // accepts; a failed unlink is only reported on standard error.
        if (MadeForRequest(answer.file, m_start) && unlink(answer.file.c_str()) != 0) {
            std::perror(("trelvo: cannot remove the portal's " + answer.file).c_str());
        }
        // A null picture covers both a file that could not be read and one that could not be
        // decoded; the reason is the last one set.
        if (result.picture.isNull()) {
            result.grab = Grab::Failed;
            result.reason = unreadable;
        }
    }
    Finish(std::move(result));
}

void CPortalScreenshot::Finish(Result result)
{
    // The first call wins: m_over makes every later call, and every handler above, return early.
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
                // Moved into a local before the call, so `done` runs at most once and m_done is
                // empty while it runs.
                auto done = std::move(m_done);
                done(std::move(result));
            }
        },
        Qt::QueuedConnection);
}

} // namespace platform
