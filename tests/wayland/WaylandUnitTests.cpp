/*
 * Unit tests for the Wayland platform layer's pure functions. They cover the X11-or-Wayland
 * session choice, the reading of a screenshot portal's response and of the file it names, sway IPC
 * parsing (tree, focus events, output bounds, message framing), the cropping of a whole-desktop
 * picture to one window, and the advice given for area shots. Most tests are tables of cases run
 * through one function each, with each case's name or inputs streamed into its failure message.
 * The tests share no state: JSON fixtures come from the TRELVO_WAYLAND_FIXTURES folder, and files
 * are made in a temporary folder per test.
 */
#include <fstream>
#include <sstream>

#include <QImage>
#include <QUrl>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image/WorkingBitmap.h"
#include "platform/Session.h"
#include "platform/wayland/Portal.h"
#include "platform/wayland/SwayIpc.h"
#include "platform/wayland/WaylandDesktop.h"
#include "support/TempDir.h"

using platform::Grab;
using platform::Rect;

namespace {

// Reads a fixture whole, as bytes. If the file cannot be opened, nothing is extracted and the
// result is empty, so a test then fails on its own expectations rather than here.
QByteArray Fixture(const char *name)
{
    std::ifstream in(std::string(TRELVO_WAYLAND_FIXTURES) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return QByteArray::fromStdString(text.str());
}

// The table expects Wayland from any Wayland sign: a platform name such as "wayland" or
// "wayland-egl", a set display variable, or a session type of "wayland". The "offscreen" platform
// keeps X11 even with every sign present.
TEST(SessionDecision, WaylandWheneverXCapturesWouldBeBlack)
{
    struct Case
    {
        const char *platform, *waylandDisplay, *sessionType;
        platform::SessionKind expected;
    };
    using K = platform::SessionKind;
    // The row {"xcb", "wayland-0", "x11"} shows that a set display variable outweighs an "x11"
    // session type.
    const Case cases[] = {
        {"wayland", "wayland-0", "wayland", K::Wayland},
        {"wayland", "", "", K::Wayland}, // a socket given another way
        {"wayland-egl", "wayland-1", "", K::Wayland},
        {"xcb", "wayland-0", "", K::Wayland}, // XWayland under sway: no session type
        {"xcb", "", "wayland", K::Wayland}, // XWayland with the display variable unset
        {"xcb", "wayland-0", "x11", K::Wayland}, {"xcb", "", "x11", K::X11},
        {"xcb", "", "", K::X11}, {"xcb", "", "tty", K::X11},
        {"offscreen", "wayland-0", "wayland", K::X11}, // not a desktop: the X11 path as before
    };
    for (const Case &c : cases) {
        // The inputs are streamed in quotes, so that a failing row with an empty variable shows as
        // '' and not as nothing.
        EXPECT_EQ(platform::DecideSession(c.platform, c.waylandDisplay, c.sessionType), c.expected)
            << c.platform << " / '" << c.waylandDisplay << "' / '" << c.sessionType << "'";
    }
}

// Per the table, code 0 with a usable file URI is Taken, code 1 is Cancelled whatever the results
// hold, and every other code or unusable URI is Failed with a reason.
TEST(PortalResponse, CodesAndResults)
{
    struct Case
    {
        const char *name;
        unsigned code;
        QVariantMap results;
        Grab grab;
        std::string file;
        // True only for the rows whose code is neither 0 nor 1; a bad URI with code 0 fails
        // without install advice.
        bool advised; // the reason says what to install or allow
    };
    // Wraps a string as a results map with the single key "uri", the one key these rows set.
    const auto uri = [](const char *text) {
        return QVariantMap{{QStringLiteral("uri"), QString::fromUtf8(text)}};
    };
    // Percent escapes decode to raw bytes, including ones that are not UTF-8 and an escaped slash;
    // a decoded NUL, a cut-short escape, a query or a fragment fail. "localhost" matches in any
    // case, and any other host fails.
    const Case cases[] = {
        {"picture", 0, uri("file:///tmp/out.png"), Grab::Taken, "/tmp/out.png", false},
        {"escaped name", 0, uri("file:///home/u/Screenshot%20from%20x%E3%81%82.png"), Grab::Taken,
            "/home/u/Screenshot from xあ.png", false},
        {"cancelled", 1, {}, Grab::Cancelled, "", false},
        {"cancelled with a uri", 1, uri("file:///tmp/out.png"), Grab::Cancelled, "", false},
        {"refused", 2, {}, Grab::Failed, "", true},
        {"unknown code", 7, uri("file:///tmp/out.png"), Grab::Failed, "", true},
        {"no uri", 0, {}, Grab::Failed, "", false},
        {"other results only", 0, QVariantMap{{QStringLiteral("color"), 1}}, Grab::Failed, "",
            false},
        {"not a file", 0, uri("https://example.org/out.png"), Grab::Failed, "", false},
        {"relative", 0, uri("out.png"), Grab::Failed, "", false},
        {"empty", 0, uri(""), Grab::Failed, "", false},
        {"document portal", 0, uri("file:"), Grab::Failed, "", false},
        {"localhost", 0, uri("file://localhost/tmp/out.png"), Grab::Taken, "/tmp/out.png", false},
        {"LOCALHOST, FILE", 0, uri("FILE://LocalHost/tmp/out.png"), Grab::Taken, "/tmp/out.png",
            false},
        {"no authority", 0, uri("file:/tmp/out.png"), Grab::Taken, "/tmp/out.png", false},
        // Not the local /tmp/x: a host named "tmp".
        {"another host", 0, uri("file://tmp/x"), Grab::Failed, "", false},
        {"another host with a path", 0, uri("file://example.org/tmp/out.png"), Grab::Failed, "",
            false},
        {"host alone", 0, uri("file://localhost"), Grab::Failed, "", false},
        {"not UTF-8", 0, uri("file:///tmp/%FF%FE.png"), Grab::Taken, "/tmp/\xff\xfe.png", false},
        {"escaped slash", 0, uri("file:///tmp%2Fout.png"), Grab::Taken, "/tmp/out.png", false},
        {"a NUL", 0, uri("file:///tmp/out.png%00.txt"), Grab::Failed, "", false},
        {"broken escape", 0, uri("file:///tmp/%F.png"), Grab::Failed, "", false},
        {"escape at the end", 0, uri("file:///tmp/out%2"), Grab::Failed, "", false},
        {"a query", 0, uri("file:///tmp/out.png?x=1"), Grab::Failed, "", false},
        {"a fragment", 0, uri("file:///tmp/out.png#top"), Grab::Failed, "", false},
        {"relative file", 0, uri("file:out.png"), Grab::Failed, "", false},
        {"scheme alone", 0, uri("fil"), Grab::Failed, "", false},
    };
    for (const Case &c : cases) {
        // The two-argument call is used here; the three-argument form with the wlroots flag is
        // tested further down.
        const platform::PortalAnswer answer = platform::InterpretResponse(c.code, c.results);
        EXPECT_EQ(answer.grab, c.grab) << c.name;
        EXPECT_EQ(answer.file, c.file) << c.name;
        // A reason is given exactly when the grab failed, so a cancel and a success both leave it
        // empty.
        EXPECT_EQ(answer.grab == Grab::Failed, !answer.reason.empty()) << c.name;
        EXPECT_EQ(answer.reason.find("xdg-desktop-portal-gnome") != std::string::npos, c.advised)
            << c.name << ": " << answer.reason;
    }
}

TEST(PortalResponse, AdviceNamesEveryBackEndAndThePrivacySettings)
{
    // Only substring presence is checked: the order and wording around the names are free.
    const std::string advice = platform::kPortalAdvice;
    for (const char *part : {"xdg-desktop-portal-gnome", "xdg-desktop-portal-kde",
             "xdg-desktop-portal-wlr", "xdg-desktop-portal-gtk", "privacy"}) {
        EXPECT_NE(advice.find(part), std::string::npos) << part;
    }
}

// On a wlroots desktop the portal's back end runs grim for every picture: a refusal names it.
TEST(PortalResponse, ARefusalOnAWlrootsDesktopNamesGrim)
{
    struct Case
    {
        const char *currentDesktop;
        bool swaySocket;
        bool wlroots;
    };
    // XDG_CURRENT_DESKTOP is read as a colon-separated list whose entries match whole and without
    // regard to case ("foo:Sway" matches, "swayfx-like" does not). A sway socket makes the desktop
    // wlroots even when the variable says GNOME.
    const Case cases[] = {
        {"sway", false, true}, {"GNOME", false, false}, {"ubuntu:GNOME", false, false},
        {"KDE", false, false}, {"", false, false},
        {"", true, true}, // sway started without the variable
        {"GNOME", true, true}, {"foo:Sway", false, true}, {"river", false, true},
        {"Wayfire", false, true}, {"swayfx-like", false, false}, // names are whole
    };
    for (const Case &c : cases) {
        EXPECT_EQ(platform::IsWlrootsDesktop(c.currentDesktop, c.swaySocket), c.wlroots)
            << c.currentDesktop << " / " << c.swaySocket;
    }
    for (const bool wlroots : {false, true}) {
        // Code 2 is a refusal; only this three-argument form lets the wlroots flag change the
        // reason.
        const std::string refused = platform::InterpretResponse(2, {}, wlroots).reason;
        EXPECT_EQ(refused.find("grim") != std::string::npos, wlroots) << refused;
        // The wlr back end is named in the refusal on both kinds of desktop, and grim only on
        // wlroots.
        EXPECT_NE(refused.find("xdg-desktop-portal-wlr"), std::string::npos) << refused;
        // Only a refusal: a cancel says nothing.
        EXPECT_TRUE(platform::InterpretResponse(1, {}, wlroots).reason.empty());
    }
}

// Whatever the portal's answer names, only a regular file of a sane size is opened, and nothing
// that could block on its open or read: the table's special files fail at once, with the reason.
TEST(PortalFile, OnlyARegularFileOfASaneSizeIsRead)
{
    testing_support::CTempDir dir;
    const std::string png = dir.File("shot.png");
    {
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(qRgb(0, 0, 200));
        ASSERT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
    }
    // A FIFO would block an open or read with no writer, so the table expects it to fail before
    // either.
    const std::string fifo = dir.File("fifo.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoLink = dir.File("fifo-link.png");
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    const std::string pngLink = dir.File("png-link.png");
    // A symlink to the good PNG is still rejected, so links are not followed even to a regular
    // file.
    ASSERT_EQ(symlink(png.c_str(), pngLink.c_str()), 0);
    const std::string folder = dir.File("folder.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string empty = dir.File("empty.png");
    std::ofstream(empty).close();
    const std::string huge = dir.File("huge.png"); // sparse: no disc space taken
    std::ofstream(huge).close();
    // One byte over the limit tests the size check at its boundary; the huge case's reason names
    // the limit as 256 MiB.
    ASSERT_EQ(truncate(huge.c_str(), platform::kMaxPortalFileBytes + 1), 0);
    const std::string notUtf8 = dir.File("\xff\xfe.png");
    // A hard link gives the same PNG a name that is not UTF-8, so the path has to pass through as
    // raw bytes for the read to succeed.
    ASSERT_EQ(link(png.c_str(), notUtf8.c_str()), 0);

    struct Case
    {
        std::string file;
        bool read;
        const char *reasonHas;
    };
    // The device files fail by their type, the empty file by its size, and the missing one with
    // the system's own error text.
    const Case cases[] = {
        {png, true, ""},
        {notUtf8, true, ""},
        {fifo, false, "not a regular file"},
        {fifoLink, false, "not a regular file"},
        {pngLink, false, "not a regular file"},
        {folder, false, "not a regular file"},
        {"/dev/zero", false, "not a regular file"},
        {"/dev/null", false, "not a regular file"},
        {empty, false, "empty"},
        {huge, false, "larger than 256 MiB"},
        {dir.File("missing.png"), false, "No such file"},
    };
    for (const Case &c : cases) {
        QByteArray bytes;
        std::string reason;
        EXPECT_EQ(platform::ReadPortalFile(c.file, bytes, reason), c.read) << c.file;
        // An empty reasonHas is found at position 0 of any string, so the readable rows pass
        // whatever their reason holds.
        EXPECT_NE(reason.find(c.reasonHas), std::string::npos) << c.file << ": " << reason;
        if (c.read) {
            EXPECT_EQ(QImage::fromData(bytes).size(), QSize(8, 6)) << c.file;
        } else {
            EXPECT_TRUE(bytes.isEmpty()) << c.file;
            // Every failure's reason quotes the path it refused.
            EXPECT_NE(reason.find(c.file), std::string::npos) << c.file << ": " << reason;
        }
    }
}

// Only the file that the portal wrote for this request is removed: some back ends write into
// the user's home, where an older file of the same name is the user's.
TEST(PortalFile, RemovedOnlyWhenMadeForTheRequest)
{
    testing_support::CTempDir dir;
    struct timespec start;
    // The start time is taken before the fresh file is written, so its modification time is not
    // earlier than the start.
    clock_gettime(CLOCK_REALTIME, &start);
    const std::string fresh = dir.File("fresh.png");
    std::ofstream(fresh) << "x";
    const std::string old = dir.File("old.png");
    std::ofstream(old) << "x";
    // Access and modification times are both set 60 seconds before the start, so the old file
    // predates the request as a user's earlier file would.
    const struct timespec times[2] = {{start.tv_sec - 60, 0}, {start.tv_sec - 60, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
    const std::string link = dir.File("link.png");
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    const std::string folder = dir.File("folder.png");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    // Per these checks, only a regular file written after the start counts. A symlink to that same
    // fresh file does not, nor does a folder or a missing path.
    EXPECT_TRUE(platform::MadeForRequest(fresh, start));
    EXPECT_FALSE(platform::MadeForRequest(old, start));
    EXPECT_FALSE(platform::MadeForRequest(link, start));
    EXPECT_FALSE(platform::MadeForRequest(folder, start));
    EXPECT_FALSE(platform::MadeForRequest(dir.File("missing.png"), start));
}

TEST(SwayIpc, TreeListsViewsMostRecentlyFocusedFirst)
{
    // Two tiled windows of the test's colour-window program, "Blue one" focused last.
    const platform::SwayTree tree = platform::ParseSwayTree(Fixture("sway-tree.json"));
    // The views come most recently focused first, and the focused id agrees with the first view.
    ASSERT_EQ(tree.views.size(), 2u);
    EXPECT_EQ(tree.views[0].title, "Blue one");
    EXPECT_EQ(tree.views[0].id, 6u);
    EXPECT_EQ(tree.views[0].rect, (Rect{640, 0, 1280, 720}));
    EXPECT_EQ(tree.views[1].title, "Green one");
    EXPECT_EQ(tree.focused, 6u);
    EXPECT_EQ(tree.outputs, (Rect{0, 0, 1280, 720})); // the scratchpad's output is on no screen
}

TEST(SwayIpc, FocusEventsOfOtherProcessesOnly)
{
    const QByteArray event = Fixture("focus-event.json");
    // The second argument is a pid whose events are ignored: pid 1 keeps the fixture's view, and
    // the view's own pid rejects it.
    const auto view = platform::ParseFocusEvent(event, 1);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->id, 6u);
    EXPECT_EQ(view->title, "Blue one");
    // The rect is the container's outer one, border included.
    EXPECT_EQ(view->rect, (Rect{640, 0, 1280, 720})); // the border is in
    EXPECT_FALSE(platform::ParseFocusEvent(event, view->pid).has_value()); // the program's own

    QByteArray title = event;
    // The search text must match the fixture's spacing exactly. If it did not, nothing would
    // change, the event would stay a focus event, and the check below would fail.
    title.replace("\"change\": \"focus\"", "\"change\": \"title\"");
    EXPECT_FALSE(platform::ParseFocusEvent(title, 1).has_value());
    // An empty text, a cut-off object, an array, a focus change with no container, and a container
    // that is a workspace rather than a view all give no view.
    for (const char *broken : {"", "{", "[]", "{\"change\":\"focus\"}",
             "{\"change\":\"focus\",\"container\":{\"type\":\"workspace\",\"id\":4}}"}) {
        EXPECT_FALSE(platform::ParseFocusEvent(broken, 1).has_value()) << broken;
    }
}

TEST(SwayIpc, OutputsBoundActiveOutputsOnly)
{
    EXPECT_EQ(platform::ParseOutputsBounds(Fixture("sway-outputs.json")), (Rect{0, 0, 1280, 720}));
    // Worked union: x runs from -1920 to 0 and from 0 to 1280, and y from 0 to 1080 and from 200
    // to 920, giving {-1920, 0, 1280, 1080}. The inactive output at x 5000 is left out.
    const QByteArray two = R"([
        {"active": true, "rect": {"x": -1920, "y": 0, "width": 1920, "height": 1080}},
        {"active": true, "rect": {"x": 0, "y": 200, "width": 1280, "height": 720}},
        {"active": false, "rect": {"x": 5000, "y": 0, "width": 800, "height": 600}}])";
    EXPECT_EQ(platform::ParseOutputsBounds(two), (Rect{-1920, 0, 1280, 1080}));
    // Text that does not parse gives a default Rect, not an error.
    EXPECT_EQ(platform::ParseOutputsBounds("nonsense"), Rect{});
}

// Builds a frame by hand: the six-byte magic, then the payload length and the type as four bytes
// each in host byte order, then the payload. The framing is checked against a writer other than
// the one in CSwayIpc.
QByteArray Message(std::uint32_t type, const QByteArray &payload)
{
    QByteArray message("i3-ipc");
    const auto length = static_cast<std::uint32_t>(payload.size());
    message.append(reinterpret_cast<const char *>(&length), 4);
    message.append(reinterpret_cast<const char *>(&type), 4);
    return message + payload;
}

TEST(SwayIpc, MessagesAreTakenWholeFromAStream)
{
    // An event and a reply back to back, as one read can deliver both.
    QByteArray stream = Message(0x80000003u, "{\"a\":1}") + Message(4, "[]");
    QByteArray buffer;
    std::vector<std::pair<std::uint32_t, QByteArray>> seen;
    bool broken = false;
    // Byte by byte, as a socket may hand them over.
    for (char byte : stream) {
        buffer.append(byte);
        std::uint32_t type = 0;
        QByteArray payload;
        // NextMessage yields nothing until a whole frame is buffered; the inner loop drains every
        // complete frame the last byte finished.
        while (platform::CSwayIpc::NextMessage(buffer, type, payload, broken)) {
            seen.emplace_back(type, payload);
        }
    }
    EXPECT_FALSE(broken);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(0x80000003u, QByteArray("{\"a\":1}")));
    EXPECT_EQ(seen[1], std::make_pair(4u, QByteArray("[]")));
    // Each taken frame is removed from the buffer, so nothing is left once both are read.
    EXPECT_TRUE(buffer.isEmpty());

    // The first frame is 15 bytes (6 magic, 8 header, 1 payload) with a wrong magic. The second
    // overwrites the four bytes after the magic, the length field, with a length far larger than
    // any reply.
    for (QByteArray bad : {QByteArray("xx-ipc\1\0\0\0\4\0\0\0x", 15),
             Message(4, {}).replace(6, 4, QByteArray("\xff\xff\xff\x7f", 4))}) {
        std::uint32_t type = 0;
        QByteArray payload;
        // Reset so that each case's flag reflects its own call alone.
        broken = false;
        EXPECT_FALSE(platform::CSwayIpc::NextMessage(bad, type, payload, broken));
        EXPECT_TRUE(broken); // a header that is not sway's, a length no tree reaches
    }
}

// A picture of the layout with one coloured window (`painted`, in picture pixels); where the
// crop of `window` (in layout coordinates) lands in the bitmap.
TEST(CropPicture, CutsTheWindowsRectangleScaledAsThePicture)
{
    // Layout and window are Rects of left, top, right, bottom in layout coordinates, and the
    // picture covers the layout at its own scale. For "scale 2", a 200-by-100 layout in a
    // 400-by-200 picture maps the window {50, 20, 150, 80} to 100..300 by 40..160, a 200-by-120
    // bitmap.
    struct Case
    {
        const char *name;
        Rect layout;
        QSize picture;
        QRect painted;
        Rect window;
        int width, height; // the bitmap
        QPoint inside; // a bitmap pixel that shows the window's colour
        QPoint outside; // one that shows the desktop, or black off the picture; none when -1
        QRgb outsideColour;
    };
    const QRgb desktop = qRgb(40, 40, 40);
    // "frame in" asks for 2 pixels more on each side than is painted, giving 104 by 64 with
    // desktop grey at (0, 0). "output left of zero" shifts by the layout's -100 left edge. "off
    // the right" runs 50 columns past the picture, and those come out black.
    const Case cases[] = {
        {"one output", {0, 0, 200, 100}, {200, 100}, {50, 20, 100, 60}, {50, 20, 150, 80}, 100, 60,
            {0, 0}, {-1, -1}, 0},
        {"frame in", {0, 0, 200, 100}, {200, 100}, {50, 20, 100, 60}, {48, 18, 152, 82}, 104, 64,
            {2, 2}, {0, 0}, desktop},
        {"scale 2", {0, 0, 200, 100}, {400, 200}, {100, 40, 200, 120}, {50, 20, 150, 80}, 200, 120,
            {0, 0}, {-1, -1}, 0},
        {"output left of zero", {-100, 0, 100, 100}, {200, 100}, {50, 20, 100, 60},
            {-50, 20, 50, 80}, 100, 60, {0, 0}, {-1, -1}, 0},
        {"off the right", {0, 0, 200, 100}, {200, 100}, {150, 20, 50, 60}, {150, 20, 250, 80}, 100,
            60, {0, 0}, {99, 30}, qRgb(0, 0, 0)},
    };
    for (const Case &c : cases) {
        QImage picture(c.picture, QImage::Format_RGB32);
        picture.fill(desktop);
        for (int y = c.painted.top(); y <= c.painted.bottom(); ++y) {
            for (int x = c.painted.left(); x <= c.painted.right(); ++x) {
                picture.setPixel(x, y, qRgb(200, 10, 30));
            }
        }
        std::unique_ptr<image::CWorkingBitmap> into;
        std::string reason;
        ASSERT_EQ(platform::CropPicture(picture, c.layout, c.window, into, reason), Grab::Taken)
            << c.name << ": " << reason;
        ASSERT_EQ(into->Width(), c.width) << c.name;
        ASSERT_EQ(into->Height(), c.height) << c.name;
        // Bitmap pixels are 3 bytes in blue, green, red order, so the colour is rebuilt from bytes
        // 2, 1 and 0.
        const std::uint8_t *pixel = into->PictureRow(c.inside.y()) + c.inside.x() * 3;
        EXPECT_EQ(qRgb(pixel[2], pixel[1], pixel[0]), qRgb(200, 10, 30)) << c.name;
        // The point mirrored through the bitmap's centre, for "one output" (99, 59). It is checked
        // only when the window fills the bitmap; otherwise the outside point replaces it.
        pixel = into->PictureRow(c.height - 1 - c.inside.y()) + (c.width - 1 - c.inside.x()) * 3;
        if (c.outside.x() < 0) { // the window fills the bitmap
            EXPECT_EQ(qRgb(pixel[2], pixel[1], pixel[0]), qRgb(200, 10, 30)) << c.name;
        } else {
            pixel = into->PictureRow(c.outside.y()) + c.outside.x() * 3;
            EXPECT_EQ(qRgb(pixel[2], pixel[1], pixel[0]), c.outsideColour) << c.name;
        }
    }
}

// A null picture, a layout of no size, and a window of no width each fail. The output pointer
// stays null, and a reason is left.
TEST(CropPicture, NothingFromNothing)
{
    std::unique_ptr<image::CWorkingBitmap> into;
    std::string reason;
    QImage picture(10, 10, QImage::Format_RGB32);
    EXPECT_EQ(
        platform::CropPicture(QImage(), {0, 0, 10, 10}, {0, 0, 5, 5}, into, reason), Grab::Failed);
    EXPECT_EQ(
        platform::CropPicture(picture, {0, 0, 0, 0}, {0, 0, 5, 5}, into, reason), Grab::Failed);
    EXPECT_EQ(
        platform::CropPicture(picture, {0, 0, 10, 10}, {5, 5, 5, 9}, into, reason), Grab::Failed);
    EXPECT_EQ(into, nullptr);
    EXPECT_FALSE(reason.empty());
}

} // namespace

namespace {

// XDG_CURRENT_DESKTOP is a list; sway's IPC answering settles it.
TEST(AreaShotAdvice, NamesSlurpOnWlrootsDesktopsOnly)
{
    // Per the table, AreaShotAdvice names slurp exactly on the desktops that IsWlrootsDesktop
    // calls wlroots; "SWAY" matches in capitals and "swaylike" does not.
    struct Case
    {
        const char *currentDesktop;
        bool hasSway;
        bool wlroots;
    };
    const Case cases[] = {
        {"sway", false, true},
        {"", true, true},
        {"GNOME", true, true},
        {"labwc", false, true},
        {"ubuntu:GNOME", false, false},
        {"KDE", false, false},
        {"", false, false},
        {"X-Generic:river", false, true},
        {"swaylike", false, false},
        {"SWAY", false, true},
    };
    for (const Case &c : cases) {
        // Labels every expectation in the loop with its case, as the two inner checks per row
        // would be indistinguishable otherwise.
        SCOPED_TRACE(std::string(c.currentDesktop) + (c.hasSway ? " with sway" : ""));
        EXPECT_EQ(platform::IsWlrootsDesktop(c.currentDesktop, c.hasSway), c.wlroots);
        for (const bool found : {false, true}) {
            const std::string advice = platform::AreaShotAdvice(c.currentDesktop, c.hasSway, found);
            EXPECT_EQ(advice.find("slurp") != std::string::npos, c.wlroots);
            // The install hint appears only on wlroots desktops and only when slurp was not found.
            EXPECT_EQ(advice.find("not installed (Debian: slurp)") != std::string::npos,
                c.wlroots && !found);
        }
    }
}

} // namespace
