#include <csignal>
#include <cstdio>
#include <string>

#include <QFile>
#include <QSettings>

#include "ShrinkCli.h"
#include "i18n/Language.h"
#include "job/Process.h"
#include "settings/SettingsStore.h"

int main(int argc, char **argv)
{
    job::OpenClosedStandardStreams();
    i18n::UseLanguage(i18n::ChooseLanguage(i18n::SessionEnvironment()));
    const std::string unwatched = job::EndCleanlyOn({SIGINT, SIGTERM, SIGHUP, SIGPIPE}, [](int) {
        EndProgressLine();
        return false; // then the pending files go and the program ends of the signal
    });
    if (!unwatched.empty()) {
        std::fprintf(stderr,
            "trelvo-shrink: warning: no thread to watch for signals (%s): an interrupted run may "
            "leave a pending file\n",
            unwatched.c_str());
    }
    // The dialog's stored settings, read only: this tool never writes them.
    const QString path = settings::UserSettingsPath(QStringLiteral("trelvo"));
    const auto stored = settings::OpenSettingsFile(path);
    settings::CQSettingsProfile profile(*stored);
    return RunShrinkCli(argc, argv, stdout, stderr, &profile, QFile::encodeName(path).constData());
}
