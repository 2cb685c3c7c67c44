#include "Process.h"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "image/PendingFile.h"

namespace job {

void OpenClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one, since those below it are open.
            const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (opened != fd && opened >= 0) {
                close(opened);
            }
        }
    }
}

void EndBySignal(int signal)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal); // reached only for a signal whose default action does not end a process
}

std::string EndCleanlyOn(
    std::initializer_list<int> endingSignals, std::function<bool(int)> beginEnding)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : endingSignals) {
        sigaddset(&set, signal);
    }
    // Threads started later inherit the mask, so only the thread below receives these.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread([set, beginEnding = std::move(beginEnding)] {
            int signal = 0;
            while (sigwait(&set, &signal) != 0) { }
            if (beginEnding && beginEnding(signal)) {
                while (sigwait(&set, &signal) != 0) { }
            }
            image::RemovePendingFilesAndHold();
            EndBySignal(signal);
        }).detach();
    } catch (const std::system_error &e) {
        // Blocked with nobody to take them, the signals would never end the process.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return e.what();
    }
    return {};
}

} // namespace job
