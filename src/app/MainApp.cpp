#include "MainApp.h"

#include <cstring>

#include <QApplication>
#include <QIcon>
#include <QSettings>

#include "platform/Session.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "settings/SettingsStore.h"
#include "ui/MainDlg.h"

namespace app {

void CMainApp::ChoosePlatform(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        return;
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0
            || std::strncmp(argv[i], "-platform=", 10) == 0) {
            return;
        }
    }
    // In a Wayland session the program runs natively; without Qt's Wayland plugin, on XWayland.
    qputenv(
        "QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb");
}

std::unique_ptr<platform::IDesktop> CMainApp::CreateDesktop()
{
    const platform::SessionKind session =
        platform::DecideSession(QGuiApplication::platformName().toStdString(),
            qEnvironmentVariable("WAYLAND_DISPLAY").toStdString(),
            qEnvironmentVariable("XDG_SESSION_TYPE").toStdString());
    if (session == platform::SessionKind::Wayland) {
        return std::make_unique<platform::CWaylandDesktop>(
            qEnvironmentVariable("SWAYSOCK").toStdString());
    }
    return std::make_unique<platform::CX11Desktop>();
}

int CMainApp::InitInstance()
{
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/trelvo/trelvo-%1.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("trelvo"));

    // The executable's base name names the settings file, as it names the application.
    const auto store = settings::OpenUserSettings(QCoreApplication::applicationName());
    const auto desktop = CreateDesktop();
    ui::CMainDlg dialog(*store, *desktop);
    dialog.RunUntilClosed();
    return 0;
}

} // namespace app
