#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QProcess>
#include <QProgressBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "image/WorkingBitmap.h"
#include "job/JobParams.h"
#include "platform/x11/X11Desktop.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"
#include "ui/BatchRunner.h"
#include "ui/MainDlg.h"

using namespace testing_support;

namespace {

constexpr int kPhotoKinds = 4;
constexpr int kCopiesPerKind = 16;

// Runs xdotool with `arguments` and waits for it while the event loop turns: the dialog must
// answer the drag's messages meanwhile.
bool Xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(5000)) {
        return false;
    }
    const bool ended =
        QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10000);
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool MoveTo(QPoint at)
{
    return Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())});
}

// Counts the drag messages that reach the dialog, so that the button is released over it only
// once the dialog has answered the drag there.
class CDragWatcher : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            ++moves;
        }
        return QObject::eventFilter(watched, event);
    }
    int moves = 0;
};

std::unique_ptr<image::CWorkingBitmap> Capture(
    platform::CX11Desktop &desktop, const platform::Rect &rect)
{
    auto bitmap = image::CWorkingBitmap::Create(rect.Width(), rect.Height());
    if (!desktop.CaptureRect(rect, *bitmap)) {
        return nullptr;
    }
    return bitmap;
}

bool SamePixels(const image::CWorkingBitmap &a, const image::CWorkingBitmap &b)
{
    for (int y = 0; y < a.Height(); ++y) {
        if (!std::equal(a.PictureRow(y), a.PictureRow(y) + a.Width() * 3, b.PictureRow(y))) {
            return false;
        }
    }
    return true;
}

// The bounding box of the pixels that differ, in the bitmaps' coordinates; empty when none do.
QRect ChangedArea(const image::CWorkingBitmap &before, const image::CWorkingBitmap &after)
{
    QRect area;
    for (int y = 0; y < before.Height(); ++y) {
        const std::uint8_t *a = before.PictureRow(y);
        const std::uint8_t *b = after.PictureRow(y);
        for (int x = 0; x < before.Width(); ++x) {
            if (!std::equal(a + x * 3, a + x * 3 + 3, b + x * 3)) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

// Waits until two captures in a row agree: the window has finished drawing.
std::unique_ptr<image::CWorkingBitmap> SettledCapture(
    platform::CX11Desktop &desktop, const platform::Rect &rect)
{
    std::unique_ptr<image::CWorkingBitmap> last = Capture(desktop, rect);
    for (int i = 0; last && i < 50; ++i) {
        QTest::qWait(200);
        std::unique_ptr<image::CWorkingBitmap> next = Capture(desktop, rect);
        if (!next) {
            return nullptr;
        }
        if (SamePixels(*last, *next)) {
            return next;
        }
        last = std::move(next);
    }
    return nullptr;
}

std::optional<platform::WindowId> WindowTitled(
    platform::IDesktop &desktop, const std::string &title)
{
    for (const platform::WindowId window : desktop.TopLevelWindows()) {
        if (desktop.WindowTitle(window) == title) {
            return window;
        }
    }
    return std::nullopt;
}

// A point of the dialog, in global coordinates, where no control lies and that no part of
// `covered` hides: a right click there is the dialog's own.
std::optional<QPoint> BarePointOf(const QWidget &dialog, const QRect &covered)
{
    for (int y = 2; y < dialog.height(); y += 3) {
        for (int x = 2; x < dialog.width(); x += 3) {
            const QPoint global = dialog.mapToGlobal(QPoint(x, y));
            if (!dialog.childAt(x, y) && !covered.contains(global)) {
                return global;
            }
        }
    }
    return std::nullopt;
}

QRect ToQRect(const platform::Rect &rect)
{
    return QRect(rect.left, rect.top, rect.Width(), rect.Height());
}

// The whole road of a drop on a real desktop: a folder of photos is dragged from pcmanfm's window
// onto the dialog; while its batch runs, the dialog's menu opens on a right click and closes
// again; then every photo is written, the same bytes as a batch of one job, and the output folder
// is shown.
TEST(DragFromFileManager, FolderIsShrunkWhileTheDialogsMenuOpens)
{
    for (const char *tool : {"pcmanfm", "xdotool", "xdg-open"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            GTEST_SKIP() << tool << " is missing (scripts/install-deps.sh installs it)";
        }
    }
    CTempDir dir;
    const std::string config = dir.File("config");
    ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/pcmanfm").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((config + "/pcmanfm/default").c_str(), 0700), 0);
    auto writeText = [](const std::string &path, const std::string &text) {
        WriteFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    };
    // Icons only, without a status bar: a new item is then the only change in the window.
    writeText(config + "/pcmanfm/default/pcmanfm.conf",
        "[ui]\nwin_width=560\nwin_height=400\nview_mode=icon\nshow_statusbar=0\n");
    writeText(
        config + "/mimeapps.list", "[Default Applications]\ninode/directory=pcmanfm.desktop\n");
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("HOME", dir.Path().c_str(), 1);

    // The photos are made beside the folder that pcmanfm shows and moved into it at once.
    const std::string staged = dir.File("写真");
    const std::string parent = dir.File("parent");
    const std::string outputFolder = dir.File("縮小結果");
    for (const std::string &folder : {staged, parent, outputFolder}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    std::vector<std::string> names;
    for (int kind = 0; kind < kPhotoKinds; ++kind) {
        const std::vector<std::uint8_t> jpeg = EncodeJpeg(MakePhotoLike(2400, 1600, kind + 1));
        for (int copy = 0; copy < kCopiesPerKind; ++copy) {
            names.push_back("p" + std::to_string(kind) + "-" + std::to_string(copy));
            WriteFile(staged + "/" + names.back() + ".jpg", jpeg);
        }
    }

    platform::CX11Desktop desktop;
    ASSERT_TRUE(desktop.Valid());
    QProcess fileManager;
    fileManager.start(QStringLiteral("pcmanfm"), {QString::fromStdString(parent)});
    ASSERT_TRUE(fileManager.waitForStarted(5000));
    struct Stop
    {
        QProcess &process;
        ~Stop()
        {
            process.terminate();
            if (!process.waitForFinished(5000)) {
                process.kill();
                process.waitForFinished(5000);
            }
        }
    } stopFileManager{fileManager};
    std::optional<platform::WindowId> folderWindow;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (folderWindow = WindowTitled(desktop, "parent")).has_value(); }, 20000))
        << "pcmanfm showed no window for the folder";

    QSettings store(QString::fromStdString(dir.File("trelvo.conf")), QSettings::IniFormat);
    store.setValue(QString::fromUtf8(settings::kSection) + "/CompressPath",
        QString::fromStdString(outputFolder));
    ui::CMainDlg dialog(store, desktop);
    CDragWatcher watcher;
    dialog.installEventFilter(&watcher);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const auto dialogWindow = static_cast<platform::WindowId>(dialog.winId());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto windows = desktop.TopLevelWindows();
            return !windows.empty() && windows.front() == dialogWindow;
        },
        5000));

    // Where the folder's icon appears: what changes in pcmanfm's window when the folder comes.
    platform::Rect managerRect;
    ASSERT_TRUE(desktop.WindowRect(*folderWindow, managerRect));
    const auto before = SettledCapture(desktop, managerRect);
    ASSERT_TRUE(before) << "pcmanfm's window does not settle";
    const std::string dropped = parent + "/写真";
    ASSERT_EQ(std::rename(staged.c_str(), dropped.c_str()), 0);
    std::unique_ptr<image::CWorkingBitmap> after;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            after = SettledCapture(desktop, managerRect);
            return after && !SamePixels(*before, *after);
        },
        20000))
        << "the folder's icon did not appear in pcmanfm";
    const QRect icon = ChangedArea(*before, *after).translated(managerRect.left, managerRect.top);
    ASSERT_LT(icon.width(), 200) << "more than the icon changed";
    ASSERT_LT(icon.height(), 200) << "more than the icon changed";

    // However fast the machine, the batch waits after its first photos until the menu has been
    // seen open (or half a minute has passed); it then goes on, writing the same bytes.
    std::atomic<bool> menuSeen{false};
    dialog.Batches().runBatch = [&menuSeen](const std::vector<std::string> &items,
                                    const job::JobParams &params,
                                    const shrink::BatchOptions &options) {
        shrink::BatchOptions held = options;
        held.onPhotoDone = [&menuSeen, inner = options.onPhotoDone](std::size_t index,
                               std::size_t count, const shrink::PhotoResult &photo) {
            if (inner) {
                inner(index, count, photo);
            }
            for (int waited = 0; !menuSeen && waited < 30000; waited += 5) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        };
        return shrink::RunShrinkBatch(items, params, held);
    };

    // The drag: press on the icon, move past the drag threshold, over the dialog until it takes
    // the files, and release there.
    const std::optional<QPoint> target = BarePointOf(dialog, ToQRect(managerRect));
    ASSERT_TRUE(target) << "pcmanfm's window hides the whole dialog";
    ASSERT_TRUE(MoveTo(icon.center()));
    ASSERT_TRUE(Xdotool({"mousedown", "1"}));
    for (int step = 1; step <= 3; ++step) {
        ASSERT_TRUE(MoveTo(icon.center() + QPoint(6 * step, 6 * step)));
    }
    for (int step = 1; step <= 8; ++step) {
        ASSERT_TRUE(MoveTo(icon.center() + (*target - icon.center()) * step / 8));
    }
    const bool entered = QTest::qWaitFor(
        [&] {
            if (watcher.moves >= 2) {
                return true;
            }
            MoveTo(*target + QPoint(watcher.moves % 2, 0));
            return false;
        },
        10000);
    ASSERT_TRUE(Xdotool({"mouseup", "1"}));
    ASSERT_TRUE(entered) << "the drag from pcmanfm never reached the dialog";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog.BatchRunning(); }, 10000))
        << "the dialog started no batch for the drop";

    // The menu, while the batch runs, once the progress display is up.
    auto *progress = dialog.findChild<QProgressBar *>();
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return progress->isVisible() && progress->value() >= 1; }, 30000));
    const std::optional<QPoint> bare = BarePointOf(dialog, ToQRect(managerRect));
    ASSERT_TRUE(bare);
    ASSERT_TRUE(MoveTo(*bare));
    ASSERT_TRUE(Xdotool({"click", "3"}));
    bool runningWhenOpen = false;
    int doneWhenOpen = 0;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu && menu->isVisible()) {
                runningWhenOpen = dialog.BatchRunning();
                doneWhenOpen = progress->value();
                menuSeen = true;
                return true;
            }
            return false;
        },
        10000))
        << "no menu opened on the right click";
    EXPECT_TRUE(runningWhenOpen) << "the batch ended before the menu opened";
    std::printf("menu opened with %d of %zu photos done\n", doneWhenOpen, names.size());
    ASSERT_TRUE(Xdotool({"key", "Escape"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QApplication::activePopupWidget(); }, 5000));

    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.BatchRunning(); }, 120000));
    job::JobParams params = job::FromSettings();
    params.outputFolder = dir.File("reference");
    ASSERT_EQ(mkdir(params.outputFolder.c_str(), 0700), 0);
    const shrink::BatchResult reference = shrink::RunShrinkBatch({dropped}, params);
    ASSERT_EQ(reference.photos.size(), names.size());
    std::vector<std::string> expected;
    for (const std::string &name : names) {
        expected.push_back(name + "s.jpg");
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(ListFolder(outputFolder), expected);
    for (const std::string &name : expected) {
        EXPECT_EQ(ReadFile(outputFolder + "/" + name), ReadFile(params.outputFolder + "/" + name))
            << name;
    }
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return WindowTitled(desktop, "縮小結果").has_value(); }, 20000))
        << "the output folder was not shown";
    dialog.reject();
}

} // namespace
