#include <csignal>
#include <cstdio>

#include <QSettings>

#include "ShrinkCli.h"
#include "job/Process.h"
#include "settings/SettingsStore.h"

int main(int argc, char **argv)
{
    job::OpenClosedStandardStreams();
    job::EndCleanlyOn({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
    // The dialog's stored settings, read only: this tool never writes them.
    const auto stored = settings::OpenUserSettings(QStringLiteral("trelvo"));
    settings::CQSettingsProfile profile(*stored);
    return RunShrinkCli(argc, argv, stdout, stderr, &profile);
}
