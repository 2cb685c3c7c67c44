#include <csignal>
#include <fstream>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/wayland/Portal.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"

using namespace testing_support;
using platform::Grab;

namespace {

const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");

bool PortalOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(kPortal);
}

// The real request on a private bus (see with-bare-bus.sh) against a stand-in portal that
// answers as each case says: the token's Request path, the Response, the picture and its file.
TEST(PortalRequest, AnswersOfAPortalOnTheBus)
{
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_FALSE(PortalOnBus()) << "needs a bus of its own: with-bare-bus.sh";
    CTempDir dir;
    const std::string made = dir.File("out.png");
    const std::string users = dir.File("Screenshot.png");
    {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(200, 0, 0));
        ASSERT_TRUE(picture.save(QString::fromStdString(users), "PNG"));
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, users.c_str(), old, 0), 0);
    }
    const auto url = [](const std::string &path) {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    };
    struct Case
    {
        const char *name;
        QStringList arguments;
        Grab grab;
        QSize picture; // of a Taken grab; none is 0×0
        const char *reasonHas; // in a Failed grab's reason
    };
    const Case cases[] = {
        {"picture made for the request", {"0", url(made), QString::fromStdString(made)},
            Grab::Taken, {64, 48}, ""},
        {"the user's older file", {"0", url(users)}, Grab::Taken, {8, 6}, ""},
        {"cancelled", {"1", url(made), QString::fromStdString(made)}, Grab::Cancelled, {0, 0}, ""},
        {"refused", {"2"}, Grab::Failed, {0, 0}, "xdg-desktop-portal-wlr"},
        {"no uri", {"0", "-"}, Grab::Failed, {0, 0}, "without a picture"},
        {"not a file", {"0", "https://example.org/a.png"}, Grab::Failed, {0, 0},
            "not a local file"},
        {"a file that is not a picture", {"0", url(dir.File("missing.png"))}, Grab::Failed, {0, 0},
            "Cannot read"},
        {"no answer", {"silent"}, Grab::Failed, {0, 0}, "did not answer"},
    };
    for (const Case &c : cases) {
        QProcess portal;
        portal.setProcessChannelMode(QProcess::ForwardedChannels);
        portal.start(QStringLiteral(TRELVO_FAKE_PORTAL), c.arguments);
        ASSERT_TRUE(portal.waitForStarted(5000)) << c.name;
        ASSERT_TRUE(QTest::qWaitFor(PortalOnBus, 10000)) << c.name;

        platform::CPortalScreenshot::Result result;
        bool answered = false;
        const platform::CPortalScreenshot request(
            false, 2000, [&](platform::CPortalScreenshot::Result answer) {
                result = std::move(answer);
                answered = true;
            });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000)) << c.name;
        EXPECT_EQ(result.grab, c.grab) << c.name << ": " << result.reason;
        EXPECT_EQ(result.picture.size(), c.picture) << c.name;
        EXPECT_NE(result.reason.find(c.reasonHas), std::string::npos)
            << c.name << ": " << result.reason;
        EXPECT_EQ(result.reason.empty(), c.grab != Grab::Failed) << c.name;
        // The request's own file goes, whatever came of it once read; the user's stays.
        EXPECT_FALSE(Exists(made) && c.grab == Grab::Taken) << c.name;
        EXPECT_TRUE(Exists(users)) << c.name;
        std::remove(made.c_str());

        portal.kill();
        portal.waitForFinished(5000);
        ASSERT_TRUE(QTest::qWaitFor([] { return !PortalOnBus(); }, 10000)) << c.name;
    }
}

// An ending signal (a logout) while the portal has not answered a screen shot ends the program at
// once: the settings are saved, no message is shown, and the 30 s of the request are not waited.
TEST(PortalRequest, AnEndingSignalWhileThePortalIsSilentEndsTheProgramAtOnce)
{
    ASSERT_FALSE(PortalOnBus()) << "needs a bus of its own: with-bare-bus.sh";
    CTempDir dir;
    QProcess portal;
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QStringLiteral(TRELVO_FAKE_PORTAL), {QStringLiteral("silent")});
    ASSERT_TRUE(portal.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor(PortalOnBus, 10000));

    const QString settingsFile = QString::fromStdString(dir.File("trelvo.conf"));
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(dir.Path()));
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(TRELVO_ENDING_PROBE), {settingsFile});
    ASSERT_TRUE(program.waitForStarted(5000));
    // The request is out, and nobody will answer it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return portal.canReadLine(); }, 20000))
        << program.readAllStandardError().toStdString();
    EXPECT_TRUE(portal.readLine().startsWith("request "));

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(program.exitStatus(), QProcess::CrashExit); // ended by the signal
    const std::string said = program.readAllStandardError().toStdString();
    EXPECT_EQ(said.find("did not answer"), std::string::npos) << said;
    QSettings saved(settingsFile, QSettings::IniFormat);
    saved.beginGroup(QString::fromUtf8(settings::kSection));
    EXPECT_EQ(saved.allKeys().size(), 20);

    portal.kill();
    portal.waitForFinished(5000);
    ASSERT_TRUE(QTest::qWaitFor([] { return !PortalOnBus(); }, 10000));
}

} // namespace
