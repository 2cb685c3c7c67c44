#include <csignal>
#include <cstdio>
#include <string>

#include <QApplication>

#include "app/CommandLine.h"
#include "app/MainApp.h"
#include "i18n/Language.h"
#include "job/Process.h"

int main(int argc, char **argv)
{
    job::OpenClosedStandardStreams();
    i18n::UseLanguage(i18n::ChooseLanguage(i18n::SessionEnvironment()));
    if (const int status = app::HandleInfoOptions(argc, argv, stdout); status >= 0) {
        return status;
    }
    app::CMainApp::ChoosePlatform(argc, argv);
    // Qt ends a program it cannot give a display with an abort and advice that does not fit.
    const std::string problem = app::DisplayProblem(argc, argv, app::SystemDisplayProbes());
    if (!problem.empty()) {
        std::fprintf(stderr, "trelvo: %s\n", problem.c_str());
        return 1;
    }
    // Before Qt starts threads of its own: only the signal thread may take these. A signal closes
    // the dialog as Esc does, so the settings are saved; a second one ends the program at once.
    const std::string unwatched =
        job::EndCleanlyOn({SIGINT, SIGTERM, SIGHUP}, &app::CMainApp::BeginEnding);
    if (!unwatched.empty()) {
        std::fprintf(stderr,
            "trelvo: warning: no thread to watch for signals (%s): a logout ends the program "
            "without saving its settings\n",
            unwatched.c_str());
    }
    int status = 0;
    {
        QApplication application(argc, argv);
        if (const int usage = app::RejectLeftoverArguments(argc, argv, stderr); usage >= 0) {
            return usage;
        }
        app::CMainApp mainApp;
        status = mainApp.InitInstance();
    }
    if (const int signal = app::CMainApp::EndingSignal()) {
        job::EndBySignal(signal);
    }
    return status;
}
