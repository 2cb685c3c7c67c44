// The sway tracking of the Wayland desktop against a stand-in sway: a Unix socket served by a
// thread of the test, which answers the subscription together with the first event in one write,
// and answers get_tree, or never does.
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "capture/Capture.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandDesktop.h"
#include "support/TempDir.h"

namespace {

constexpr std::uint32_t kWindowEvent = 0x80000003u;

QByteArray Fixture(const char *name)
{
    std::ifstream in(std::string(TRELVO_WAYLAND_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return QByteArray::fromStdString(text.str());
}

QByteArray FocusEvent(unsigned long id, const char *title, int x)
{
    return QStringLiteral("{\"change\":\"focus\",\"container\":{\"id\":%1,\"type\":\"con\","
                          "\"pid\":4242,\"name\":\"%2\",\"focused\":true,\"nodes\":[],"
                          "\"floating_nodes\":[],\"rect\":{\"x\":%3,\"y\":20,\"width\":300,"
                          "\"height\":200}}}")
        .arg(id)
        .arg(QString::fromUtf8(title))
        .arg(x)
        .toUtf8();
}

QGuiApplication &Application()
{
    static int argc = 1;
    static char name[] = "wayland_sway_tests";
    static char *argv[] = {name, nullptr};
    static auto *application = new QGuiApplication(argc, argv);
    return *application;
}

// A stand-in for sway's IPC on `socket`, served by a thread of its own.
class CStandInSway
{
public:
    CStandInSway(const std::string &socket, bool answersTree, QByteArray firstEvent)
        : m_answersTree(answersTree)
        , m_firstEvent(std::move(firstEvent))
    {
        m_listener = socket_fd();
        struct sockaddr_un address
        { };
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
        EXPECT_EQ(
            bind(m_listener, reinterpret_cast<struct sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listener, 8), 0);
        EXPECT_EQ(pipe(m_wake), 0);
        m_thread = std::thread([this] { Serve(); });
    }

    ~CStandInSway()
    {
        const char stop = 's';
        EXPECT_EQ(write(m_wake[1], &stop, 1), 1);
        m_thread.join();
        for (int fd : {m_listener, m_wake[0], m_wake[1]}) {
            close(fd);
        }
    }

    CStandInSway(const CStandInSway &) = delete;
    CStandInSway &operator=(const CStandInSway &) = delete;

    // A window event on the subscribed connection.
    void SendEvent(const QByteArray &json)
    {
        const QByteArray message = platform::CSwayIpc::Message(kWindowEvent, json);
        std::lock_guard<std::mutex> lock(m_mutex);
        ASSERT_GE(m_subscribed, 0);
        ASSERT_EQ(send(m_subscribed, message.constData(), static_cast<size_t>(message.size()),
                      MSG_NOSIGNAL),
            message.size());
    }

    int TreeRequests() const { return m_treeRequests; }

private:
    static int socket_fd() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

    void Serve()
    {
        struct Client
        {
            int fd;
            QByteArray in;
        };
        std::vector<Client> clients;
        for (;;) {
            std::vector<struct pollfd> polled = {{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
            for (const Client &client : clients) {
                polled.push_back({client.fd, POLLIN, 0});
            }
            if (poll(polled.data(), polled.size(), -1) < 0) {
                continue;
            }
            if (polled[0].revents != 0) {
                break;
            }
            if (polled[1].revents & POLLIN) {
                clients.push_back({accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC), {}});
            }
            for (std::size_t i = 2; i < polled.size(); ++i) {
                if (polled[i].revents == 0) {
                    continue;
                }
                Client &client = clients[i - 2];
                char chunk[4096];
                const ssize_t n = read(client.fd, chunk, sizeof chunk);
                if (n <= 0) {
                    close(client.fd);
                    client.fd = -1;
                    continue;
                }
                client.in.append(chunk, n);
                std::uint32_t type = 0;
                QByteArray payload;
                bool broken = false;
                while (platform::CSwayIpc::NextMessage(client.in, type, payload, broken)) {
                    Answer(client.fd, type);
                }
            }
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                              [](const Client &client) { return client.fd < 0; }),
                clients.end());
        }
        for (const Client &client : clients) {
            close(client.fd);
        }
    }

    void Answer(int fd, std::uint32_t type)
    {
        using platform::CSwayIpc;
        QByteArray out;
        if (type == CSwayIpc::kSubscribe) {
            // The reply and the first event in one write, so that they arrive in one read.
            out = CSwayIpc::Message(type, "{\"success\": true}")
                + CSwayIpc::Message(kWindowEvent, m_firstEvent);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_subscribed = fd;
        } else if (type == CSwayIpc::kGetTree) {
            ++m_treeRequests;
            if (m_answersTree) {
                out = CSwayIpc::Message(type, Fixture("sway-tree.json"));
            }
        } else if (type == CSwayIpc::kRunCommand) {
            out = CSwayIpc::Message(type, "[{\"success\": true}]");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // A client may have gone by now (the desktop is closed at the end of a test): its answer
        // is lost, and must not end the test's process with SIGPIPE.
        if (!out.isEmpty()) {
            (void)send(fd, out.constData(), static_cast<size_t>(out.size()), MSG_NOSIGNAL);
        }
    }

    const bool m_answersTree;
    const QByteArray m_firstEvent;
    int m_listener = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex; // the writes on the subscribed connection
    int m_subscribed = -1;
    std::atomic<int> m_treeRequests{0};
    std::thread m_thread;
};

// The first event comes in the same read as sway's reply to the subscription: it counts, and
// the stream goes on at the next message's start.
TEST(SwayTracking, TheEventThatCameWithTheSubscriptionReplyCounts)
{
    Application();
    testing_support::CTempDir dir;
    // "Green one" of the tree brought to the front; the tree says "Blue one" has the focus.
    const CStandInSway sway(dir.File("sway.sock"), true, FocusEvent(5, "Green one", 0));
    platform::CWaylandDesktop desktop(dir.File("sway.sock"));
    ASSERT_TRUE(desktop.HasSway());
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.ForegroundWindow() == 5; }, 5000))
        << desktop.ForegroundWindow();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sway.TreeRequests() > 0; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return desktop.WindowTitle(6) == "Blue one"; }, 5000));
    EXPECT_EQ(desktop.WindowTitle(5), "Green one");
    EXPECT_EQ(desktop.FindWindow("Blue one"), 6u);
    platform::Rect rect;
    ASSERT_TRUE(desktop.WindowRect(6, rect));
    EXPECT_EQ(rect, (platform::Rect{640, 0, 1280, 720}));
    EXPECT_EQ(desktop.ScreenRect(), (platform::Rect{0, 0, 1280, 720})); // the tree's output
    EXPECT_EQ(desktop.OwnWindowPresence(), platform::Presence::Gone);
}

// A sway that never answers get_tree while its focus events arrive: the tracker takes each
// window and its title from the events, and the event loop keeps turning all the while.
TEST(SwayTracking, ASwayThatNeverAnswersStopsNothing)
{
    Application();
    testing_support::CTempDir dir;
    CStandInSway sway(dir.File("sway.sock"), false, FocusEvent(42, "Editor", 10));
    platform::CWaylandDesktop desktop(dir.File("sway.sock"));
    ASSERT_TRUE(desktop.HasSway());

    capture::CForegroundTracker tracker;
    QTimer tracking;
    QObject::connect(&tracking, &QTimer::timeout, [&] { tracker.Step(desktop); });
    tracking.start(capture::kTrackPeriodMs);
    // The longest time the event loop did not turn.
    QElapsedTimer sinceBeat;
    sinceBeat.start();
    qint64 longestGap = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout,
        [&] { longestGap = std::max(longestGap, sinceBeat.restart()); });
    heartbeat.start(20);

    EXPECT_TRUE(QTest::qWaitFor([&] { return tracker.m_strCaptureTitle == "Editor"; }, 5000))
        << tracker.m_strCaptureTitle;
    EXPECT_EQ(tracker.m_pCaptureWnd, 42u);
    platform::Rect rect;
    ASSERT_TRUE(desktop.WindowRect(42, rect));
    EXPECT_EQ(rect, (platform::Rect{10, 20, 310, 220}));
    // Past the time limit of a request, events still come and count.
    for (int i = 1; i <= 4; ++i) {
        const std::string title = "Window " + std::to_string(i);
        sway.SendEvent(FocusEvent(100 + i, title.c_str(), 10 * i));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tracker.m_strCaptureTitle == title; }, 5000))
            << title << " / " << tracker.m_strCaptureTitle;
        QTest::qWait(platform::CWaylandDesktop::kSwayAnswerMs / 2);
    }
    EXPECT_GT(sway.TreeRequests(), 0);
    EXPECT_EQ(desktop.FindWindow("Editor"), 42u);
    // A request that waited for sway would stop the loop for its whole time limit; a loaded
    // machine (a sanitizer build beside other tests) may pause it for far less than that.
    EXPECT_LT(longestGap, platform::CWaylandDesktop::kSwayAnswerMs * 3 / 4);
}

} // namespace
