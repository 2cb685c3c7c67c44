#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <thread>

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
#include <unistd.h>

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

// Should the program open a FIFO after all, its test ends with a failure, not a hang: every 15 s
// a writer comes and goes, which lets an open that blocks return.
class CFifoUnblocker
{
public:
    explicit CFifoUnblocker(std::string fifo)
        : m_thread([fifo = std::move(fifo), done = m_over.get_future()] {
            while (done.wait_for(std::chrono::seconds(15)) != std::future_status::ready) {
                const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0) {
                    close(writer);
                }
            }
        })
    { }
    ~CFifoUnblocker()
    {
        m_over.set_value();
        m_thread.join();
    }
    CFifoUnblocker(const CFifoUnblocker &) = delete;
    CFifoUnblocker &operator=(const CFifoUnblocker &) = delete;

private:
    std::promise<void> m_over;
    std::thread m_thread;
};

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
    const std::string fifo = dir.File("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoLink = dir.File("fifo-link.png");
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    const CFifoUnblocker unblocker(fifo);
    const auto url = [](const std::string &path) {
        return QUrl::fromLocalFile(QString::fromStdString(path)).toString();
    };
    const QString madeArg = QString::fromStdString(made);
    const QString notUtf8 = QString::fromStdString(dir.Path()) + QStringLiteral("/%FF%FE.png");
    struct Case
    {
        const char *name;
        QStringList arguments;
        Grab grab;
        QSize picture; // of a Taken grab; none is 0×0
        const char *reasonHas; // in a Failed grab's reason
        std::string written; // the file the portal writes, if any
        bool removed; // whether it is gone afterwards
    };
    const Case cases[] = {
        {"picture made for the request", {"0", url(made), madeArg}, Grab::Taken, {64, 48}, "", made,
            true},
        {"the user's older file", {"0", url(users)}, Grab::Taken, {8, 6}, "", "", false},
        {"cancelled", {"1", url(made), madeArg}, Grab::Cancelled, {0, 0}, "", made, false},
        {"refused", {"2"}, Grab::Failed, {0, 0}, "xdg-desktop-portal-wlr", "", false},
        {"no uri", {"0", "-"}, Grab::Failed, {0, 0}, "without a picture", "", false},
        {"not a file", {"0", "https://example.org/a.png"}, Grab::Failed, {0, 0}, "not a local file",
            "", false},
        {"a file that is not a picture", {"0", url(dir.File("missing.png"))}, Grab::Failed, {0, 0},
            "Cannot read", "", false},
        {"no answer", {"silent"}, Grab::Failed, {0, 0}, "did not answer", "", false},
        // The host "host" with the path of the request's file: neither read nor removed.
        {"another host", {"0", "file://host" + madeArg, madeArg}, Grab::Failed, {0, 0},
            "not a local file", made, false},
        {"localhost", {"0", "file://localhost" + madeArg, madeArg}, Grab::Taken, {64, 48}, "", made,
            true},
        {"a name that is not UTF-8", {"0", "file://" + notUtf8, notUtf8}, Grab::Taken, {64, 48}, "",
            dir.File("\xff\xfe.png"), true},
        {"a FIFO", {"0", url(fifo)}, Grab::Failed, {0, 0}, "not a regular file", "", false},
        {"a link to a FIFO", {"0", url(fifoLink)}, Grab::Failed, {0, 0}, "not a regular file", "",
            false},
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
        if (!c.written.empty()) {
            EXPECT_EQ(Exists(c.written), !c.removed) << c.name;
            std::remove(c.written.c_str());
        }
        EXPECT_TRUE(Exists(users)) << c.name;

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
