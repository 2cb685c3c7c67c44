// The program's run as main() makes it, on a Wayland desktop without sway, with a screen shot
// started at once: for a test that ends it by a signal while the portal has not answered.
// Usage: trelvo-ending-probe SETTINGS_FILE
#include <csignal>
#include <cstdio>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include "app/MainApp.h"
#include "job/Process.h"
#include "platform/wayland/WaylandDesktop.h"
#include "ui/MainDlg.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        return 2;
    }
    const std::string unwatched =
        job::EndCleanlyOn({SIGINT, SIGTERM, SIGHUP}, &app::CMainApp::BeginEnding);
    if (!unwatched.empty()) {
        std::fprintf(stderr, "trelvo-ending-probe: %s\n", unwatched.c_str());
        return 1;
    }
    {
        QApplication application(argc, argv);
        QSettings store(QString::fromLocal8Bit(argv[1]), QSettings::IniFormat);
        platform::CWaylandDesktop desktop("");
        ui::CMainDlg dialog(store, desktop);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.OnScreenShotButton(); });
        app::CMainApp::RunDialog(dialog);
    }
    if (const int signal = app::CMainApp::EndingSignal()) {
        job::EndBySignal(signal);
    }
    return 0;
}
