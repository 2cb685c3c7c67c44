#include "PendingFile.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image {

CPendingFile::CPendingFile(const std::string &target)
    : m_target(target)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = folder + ".trelvo-" + std::to_string(getpid()) + "-"
            + std::to_string(counter.fetch_add(1)) + ".tmp";
        // 0666 less the umask, as any new file of the user's.
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file = fdopen(fd, "wb");
            if (!m_file) {
                const int saved = errno;
                close(fd);
                unlink(m_path.c_str());
                errno = saved;
            }
            return;
        }
        if (errno != EEXIST) {
            return;
        }
    }
}

CPendingFile::~CPendingFile()
{
    if (m_file) {
        std::fclose(m_file);
    }
    if (!m_committed) {
        unlink(m_path.c_str());
    }
}

bool CPendingFile::Commit()
{
    std::FILE *file = m_file;
    m_file = nullptr;
    struct stat existing;
    if (stat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // A replaced file keeps its permissions, as when it is rewritten in place.
        (void)fchmod(fileno(file), existing.st_mode & 07777);
    }
    bool written = std::fflush(file) == 0 && !std::ferror(file);
    int error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        errno = error != 0 ? error : EIO;
        return false;
    }
    if (std::rename(m_path.c_str(), m_target.c_str()) != 0) {
        return false;
    }
    m_committed = true;
    return true;
}

} // namespace image
