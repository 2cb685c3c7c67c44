#pragma once

#include <functional>
#include <initializer_list>
#include <string>

namespace job {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Run first thing in
// main(): otherwise the first file a job opens takes descriptor 1 or 2, and whatever the program
// prints would land in a photo.
void OpenClosedStandardStreams();

// Blocks `endingSignals` in every thread (call before any thread starts) and handles them on a
// thread of their own: the pending files of unfinished results are removed, then the process ends
// with the signal's usual status. A SIGPIPE among them that is raised by a write to a closed pipe
// stays with the writing thread, whose write then fails with EPIPE.
//
// A program that must finish work of its own first (a GUI saving its settings) passes
// `beginEnding`: it is called on that thread with the first signal, and when it answers true the
// program is trusted to end itself soon (by EndBySignal); a second signal then ends it as above.
//
// Returns why, when the system gives no thread for this (a process or memory limit); the signals
// then keep their default actions, which end the process without removing pending files.
[[nodiscard]] std::string EndCleanlyOn(
    std::initializer_list<int> endingSignals, std::function<bool(int)> beginEnding = {});

// Ends the process as `signal` would have, so that a parent sees what ended it: its default
// action, raised with the signal unblocked in this thread.
[[noreturn]] void EndBySignal(int signal);

} // namespace job
