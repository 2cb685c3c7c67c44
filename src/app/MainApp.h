#pragma once

#include <memory>

#include "platform/IDesktop.h"

class QLocale;

namespace ui {
class CMainDlg;
}

namespace app {

// The application: runs the main dialog modally and ends when it closes.
class CMainApp
{
public:
    // Asks Qt for X11 (xcb), or in a Wayland session for Wayland, unless the user chose a
    // platform.
    static void ChoosePlatform(int argc, char **argv);
    // Loads Qt's own texts (its dialogs, standard buttons) in the language of `locale`; false when
    // there are none for it, said on standard error when none are installed at all.
    static bool InstallQtTranslations(const QLocale &locale);
    // The desktop of this session, decided once from Qt's platform and the session's variables.
    static std::unique_ptr<platform::IDesktop> CreateDesktop();
    // Runs the main dialog on the user's settings; returns the process's exit status.
    int InitInstance();
    // Runs `dialog` until it closes, as the one that an ending signal closes (BeginEnding).
    static void RunDialog(ui::CMainDlg &dialog);

    // For an ending signal, on any thread: while the dialog runs, asks it to close as Esc does,
    // so that it saves the settings, and answers true; otherwise answers false.
    static bool BeginEnding(int signal);
    // The signal BeginEnding accepted, or 0: the process should end by it once the dialog closed.
    static int EndingSignal();
    // On the GUI thread: closes `dialog` as Esc does, which saves the settings, then whatever
    // menu, modal dialog, message box or folder chooser is open over it, so every event loop ends.
    static void EndRun(ui::CMainDlg &dialog);
};

} // namespace app
