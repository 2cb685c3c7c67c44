// A stand-in for xdg-desktop-portal's screen-shot interface on a private session bus, answering
// every request as told. Usage:
//   trelvo-fake-portal CODE [URI [PNG]]
// CODE is the Response code, or "silent" for no Response at all; URI goes into the results
// unless it is "-"; with PNG, a 64×48 picture is written there first, as a back end does (PNG is
// percent-decoded into the path's bytes, so that a name that is not UTF-8 can be given). Each
// request is told on standard output ("request PATH interactive=true|false"), so that a test
// knows one is waiting, and what it asked for.
#include <cstdio>

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QImage>
#include <QTimer>

namespace {

class CFakeScreenshot : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")

public:
    QString code, uri;
    QByteArray png; // the path's bytes

public slots:
    QDBusObjectPath Screenshot(
        const QString &, const QVariantMap &options, const QDBusMessage &message)
    {
        QString sender = message.service();
        sender.remove(0, 1).replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(sender, options.value(QStringLiteral("handle_token")).toString());
        std::printf("request %s interactive=%s\n", qPrintable(path),
            options.value(QStringLiteral("interactive")).toBool() ? "true" : "false");
        std::fflush(stdout);
        if (code != QLatin1String("silent")) {
            // After the reply, as a portal answers once the user or the back end has.
            QTimer::singleShot(50, this, [this, path] { Respond(path); });
        }
        return QDBusObjectPath(path);
    }

private:
    void Respond(const QString &path)
    {
        if (!png.isEmpty()) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(qRgb(10, 200, 30));
            QByteArray encoded;
            QBuffer buffer(&encoded);
            picture.save(&buffer, "PNG");
            if (FILE *file = std::fopen(png.constData(), "wb")) {
                std::fwrite(encoded.constData(), 1, static_cast<std::size_t>(encoded.size()), file);
                std::fclose(file);
            }
        }
        QVariantMap results;
        if (uri != QLatin1String("-")) {
            results.insert(QStringLiteral("uri"), uri);
        }
        QDBusMessage response = QDBusMessage::createSignal(
            path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        response << static_cast<uint>(code.toUInt()) << results;
        QDBusConnection::sessionBus().send(response);
    }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        return 2;
    }
    CFakeScreenshot screenshot;
    screenshot.code = QString::fromUtf8(argv[1]);
    screenshot.uri = argc > 2 ? QString::fromUtf8(argv[2]) : QStringLiteral("-");
    screenshot.png = argc > 3 ? QByteArray::fromPercentEncoding(argv[3]) : QByteArray();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &screenshot,
            QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "trelvo-fake-portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    return QCoreApplication::exec();
}

#include "FakePortal.moc"
