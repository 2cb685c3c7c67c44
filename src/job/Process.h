#pragma once

#include <initializer_list>

namespace job {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Run first thing in
// main(): otherwise the first file a job opens takes descriptor 1 or 2, and whatever the program
// prints would land in a photo.
void OpenClosedStandardStreams();

// Blocks `endingSignals` in every thread (call before any thread starts) and handles them on a
// thread of their own: the pending files of unfinished results are removed, then the process ends
// with the signal's usual status. A SIGPIPE among them that is raised by a write to a closed pipe
// stays with the writing thread, whose write then fails with EPIPE.
void EndCleanlyOn(std::initializer_list<int> endingSignals);

} // namespace job
