#pragma once

#include <cstdio>
#include <string>

namespace image {

// A new file beside the target, renamed over it only once complete, so that a failed write never
// leaves a partial file or damages the file that had the name. Removed unless committed.
class CPendingFile
{
public:
    // Creates the file; on failure File() is null and errno tells why.
    explicit CPendingFile(const std::string &target);
    ~CPendingFile();
    CPendingFile(const CPendingFile &) = delete;
    CPendingFile &operator=(const CPendingFile &) = delete;

    std::FILE *File() const { return m_file; }

    // Closes the file and puts it in the target's place; false (errno set) when that failed.
    [[nodiscard]] bool Commit();

private:
    std::string m_target;
    std::string m_path;
    std::FILE *m_file = nullptr;
    bool m_committed = false;
};

} // namespace image
