#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace image {

// A new file beside the target, renamed over it only once complete, so that a failed write never
// leaves a partial file or damages the file that had the name. Removed unless committed, also
// when the process is interrupted (see RemovePendingFilesAndHold).
class CPendingFile
{
public:
    // Creates the file; on failure File() is null and errno tells why.
    explicit CPendingFile(const std::string &target);
    ~CPendingFile();
    CPendingFile(const CPendingFile &) = delete;
    CPendingFile &operator=(const CPendingFile &) = delete;

    std::FILE *File() const { return m_file; }

    // Flushes the file to the disk, closes it and puts it in the target's place; false (errno
    // set) when any of that failed, and the target is then untouched.
    [[nodiscard]] bool Commit();

private:
    std::string m_target;
    std::string m_path;
    std::FILE *m_file = nullptr;
    bool m_committed = false;
};

// The name pattern of pending files: a hidden ".trelvo-<pid>-<n>.tmp" beside the target.
bool IsPendingFileName(const std::string &name, long &pid);

// Removes the pending files of this process and blocks every later one from being created, so
// that the caller can end the process leaving no debris. Not for signal handlers: it takes a lock.
void RemovePendingFilesAndHold();

// Removes pending files in `folder` left by processes that no longer exist (killed in the middle
// of a write); returns how many went. Files of running processes are left alone.
int RemoveStalePendingFiles(const std::string &folder);

// Flushes a folder's entries (the renames into it) to the disk; false with errno on failure.
bool SyncFolder(const std::string &folder);

} // namespace image
