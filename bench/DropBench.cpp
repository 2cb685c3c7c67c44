// One drop of a folder onto the main dialog, as a user makes it: the drop event goes to the
// dialog's window, the dialog reads its controls and hands the folder to its batch runner, and the
// batch ends when the output folder is presented. Prints how long that took and the longest gap
// between two ticks of a 5 ms timer on the GUI thread meanwhile: how long the dialog could not
// have painted or answered. run-drop.sh times it against the djpeg|cjpeg floor and trelvo-shrink.
//
//   drop_bench --folder=DIR --out=DIR [--drops=N]
//
// DIR of --out is the output folder (CompressPath); it is emptied before each drop. The dialog
// runs with the default settings otherwise (scale 1/2, quality 60, colour shift on), on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise. Exit status 1 when a drop failed,
// showed a message or wrote fewer photos than the folder holds.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMimeData>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <sys/resource.h>

#include "fakes/FakeDesktop.h"
#include "settings/SettingsStore.h"
#include "shrink/ShrinkBatch.h"
#include "ui/MainDlg.h"

namespace {

constexpr int kTickMs = 5;
constexpr int kDropTimeoutMs = 600000;

// The desktop of the offscreen platform: no windows; opening the folder marks the batch's end.
class CBenchDesktop : public testing_support::CFakeDesktop
{
public:
    void OpenFolder(const std::string &folder) override
    {
        CFakeDesktop::OpenFolder(folder);
        if (onOpened) {
            onOpened();
        }
    }
    std::function<void()> onOpened;
};

struct DropFigures
{
    double wallMs = 0.0; // from the drop event to the output folder presented
    double cpuMs = 0.0; // of the whole process, every thread, meanwhile
    double maxGapMs = 0.0; // longest interval between two ticks of the GUI thread's timer
    int ticks = 0;
    bool ok = false;
};

std::string Argument(int argc, char **argv, const char *name, const char *fallback)
{
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            return argv[i] + length + 1;
        }
    }
    return fallback;
}

double CpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

bool SendDrop(ui::CMainDlg &dialog, const QString &folder)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(folder)});
    const QPoint at = dialog.rect().center();
    QWindow *window = dialog.windowHandle();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
    return drop.isAccepted();
}

DropFigures DropOnce(ui::CMainDlg &dialog, CBenchDesktop &desktop, const QString &folder)
{
    DropFigures figures;
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    bool running = false;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (running) {
            figures.maxGapMs = std::max(figures.maxGapMs, (now - lastTick) / 1e6);
            ++figures.ticks;
        }
        lastTick = now;
    });
    // A message box would wait for a user: close it, and count the drop as failed.
    bool messageShown = false;
    QTimer modalWatch;
    modalWatch.setInterval(50);
    QObject::connect(&modalWatch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            std::fprintf(stderr, "drop_bench: the dialog showed a message\n");
            messageShown = true;
            modal->close();
        }
    });
    const double cpuStart = CpuMs();
    desktop.onOpened = [&] {
        figures.wallMs = clock.nsecsElapsed() / 1e6;
        figures.cpuMs = CpuMs() - cpuStart;
        running = false;
        loop.quit();
    };
    QTimer::singleShot(kDropTimeoutMs, &loop, [&] {
        std::fprintf(
            stderr, "drop_bench: no end of the batch within %d s\n", kDropTimeoutMs / 1000);
        loop.quit();
    });

    clock.start();
    ticker.start();
    modalWatch.start();
    lastTick = clock.nsecsElapsed();
    running = true;
    if (!SendDrop(dialog, folder)) {
        std::fprintf(stderr, "drop_bench: the dialog did not take the drop\n");
        return figures;
    }
    loop.exec();
    // The summary, if any, comes right after the folder is presented.
    QCoreApplication::processEvents();
    ticker.stop();
    modalWatch.stop();
    desktop.onOpened = nullptr;
    while (dialog.BatchRunning()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    figures.ok = figures.wallMs > 0.0 && !messageShown;
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    const std::string folder = Argument(argc, argv, "--folder", "");
    const std::string out = Argument(argc, argv, "--out", "");
    const int drops = std::max(1, std::atoi(Argument(argc, argv, "--drops", "1").c_str()));
    if (folder.empty() || out.empty()) {
        std::fprintf(stderr, "usage: drop_bench --folder=DIR --out=DIR [--drops=N]\n");
        return 2;
    }
    QApplication application(argc, argv);
    const QString outFolder = QDir(QString::fromStdString(out)).absolutePath();
    const QString config = outFolder + QStringLiteral(".conf");
    QFile::remove(config);
    QSettings store(config, QSettings::IniFormat);
    store.setValue(
        QString::fromUtf8(settings::kSection) + QStringLiteral("/CompressPath"), outFolder);

    std::vector<std::string> photos;
    shrink::ScanPhotoFolder(folder, &photos);

    CBenchDesktop desktop;
    int status = 0;
    {
        ui::CMainDlg dialog(store, desktop);
        dialog.show();
        QCoreApplication::processEvents();
        for (int i = 0; i < drops; ++i) {
            QDir(outFolder).removeRecursively();
            QDir().mkpath(outFolder);
            const DropFigures figures =
                DropOnce(dialog, desktop, QDir(QString::fromStdString(folder)).absolutePath());
            const auto written = QDir(outFolder).entryList(QDir::Files).size();
            const bool ok = figures.ok && static_cast<std::size_t>(written) == photos.size();
            std::printf("drop %d: wall_ms=%.1f cpu_ms=%.1f max_gap_ms=%.1f ticks=%d photos=%zu "
                        "written=%lld %s\n",
                i + 1, figures.wallMs, figures.cpuMs, figures.maxGapMs, figures.ticks,
                photos.size(), static_cast<long long>(written), ok ? "ok" : "FAILED");
            std::fflush(stdout);
            status |= ok ? 0 : 1;
        }
        dialog.reject();
    }
    QFile::remove(config);
    return status;
}
