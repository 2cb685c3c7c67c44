/*
 * Sets up and runs the program's single main dialog, and lets a signal on another thread close it
 * cleanly. ChoosePlatform runs before QApplication exists. CreateDesktop, the translations and
 * InitInstance run after it. RunDialog publishes the running dialog in g_runningDialog for exactly
 * as long as RunUntilClosed lasts. Meanwhile BeginEnding, called from the signal thread, records
 * the signal and queues EndRun onto the GUI thread. Once the dialog has closed, main reads
 * EndingSignal to end the process by that signal.
 */
#include "MainApp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include "i18n/Language.h"
#include "platform/Session.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/x11/X11Desktop.h"
#include "settings/SettingsStore.h"
#include "ui/MainDlg.h"

namespace app {

namespace {

    // Held by BeginEnding across the check and the queued call, so RunDialog cannot clear the
    // pointer between them.
    std::mutex g_endingLock;
    ui::CMainDlg *g_runningDialog = nullptr; // under g_endingLock
    // Atomic because the signal thread writes it while main reads it after the dialog ends,
    // without the lock.
    std::atomic<int> g_endingSignal{0};

} // namespace

void CMainApp::ChoosePlatform(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        return;
    }
    for (int i = 1; i < argc; ++i) {
        // Both forms count as the user's choice: "-platform xcb" as two arguments and
        // "-platform=xcb" as one; strncmp compares only the 10 characters of "-platform=".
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
    // Reads the platform Qt actually loaded, so this must run after QApplication is constructed;
    // InitInstance calls it only then.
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

bool CMainApp::InstallQtTranslations(const QLocale &locale)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Parented to the application object so that, once installed, it lives as long as the
    // application; when loading fails the unique_ptr deletes it.
    auto translator = std::make_unique<QTranslator>(QCoreApplication::instance());
    // Looks for a file such as qtbase_de.qm in Qt's translations folder, trying the locale's UI
    // languages in turn.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        return QCoreApplication::installTranslator(translator.release());
    }
    // Only a folder with no qtbase file at all is reported; a missing language on its own stays
    // silent.
    if (QDir(folder).entryList({QStringLiteral("qtbase_*.qm")}).isEmpty()) {
        std::fprintf(stderr,
            "trelvo: Qt's translations are not installed in %s; its dialogs and buttons stay in "
            "English (Debian: qt6-translations-l10n)\n",
            QFile::encodeName(folder).constData());
    }
    return false;
}

void CMainApp::EndRun(ui::CMainDlg &dialog)
{
    dialog.reject();
    // Closes popups one at a time until none is left; the break stops the loop when a popup
    // refuses to close.
    while (QWidget *popup = QApplication::activePopupWidget()) {
        if (!popup->close()) {
            break;
        }
    }
    // Rejecting every other visible dialog ends its nested event loop, so control can return to
    // the main dialog's loop.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *other = qobject_cast<QDialog *>(widget);
        if (other && other != &dialog && other->isVisible()) {
            other->reject();
        }
    }
}

bool CMainApp::BeginEnding(int signal)
{
    const std::lock_guard<std::mutex> lock(g_endingLock);
    if (!g_runningDialog) {
        return false;
    }
    // Stored before the call is queued, so EndingSignal already holds it by the time the dialog
    // closes.
    g_endingSignal = signal;
    ui::CMainDlg *dialog = g_runningDialog;
    // Queued, because widgets may only be touched on the GUI thread, while this runs on the signal
    // thread.
    QMetaObject::invokeMethod(
        dialog, [dialog] { EndRun(*dialog); }, Qt::QueuedConnection);
    return true;
}

int CMainApp::EndingSignal()
{
    return g_endingSignal;
}

int CMainApp::InitInstance()
{
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addFile(QStringLiteral(":/trelvo/trelvo-%1.png").arg(size));
    }
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(QStringLiteral("trelvo"));
    // In the desktop's language, like the rest of the desktop; the dialog's own texts in the
    // language chosen at start, now that there is an application to give them to tr().
    InstallQtTranslations(QLocale());
    i18n::UseLanguage(i18n::CurrentLanguage());

    // The executable's base name names the settings file, as it names the application.
    const auto store = settings::OpenUserSettings(QCoreApplication::applicationName());
    const auto desktop = CreateDesktop();
    ui::CMainDlg dialog(*store, *desktop);
    RunDialog(dialog);
    // A signal ending is not reported here; main reads it separately through EndingSignal.
    return 0;
}

void CMainApp::RunDialog(ui::CMainDlg &dialog)
{
    {
        const std::lock_guard<std::mutex> lock(g_endingLock);
        g_runningDialog = &dialog;
    }
    dialog.RunUntilClosed();
    {
        const std::lock_guard<std::mutex> lock(g_endingLock);
        g_runningDialog = nullptr;
    }
}

} // namespace app
