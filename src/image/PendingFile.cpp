#include "PendingFile.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image {

namespace {

    constexpr char kPrefix[] = ".trelvo-";
    constexpr char kSuffix[] = ".tmp";

    // Every pending file's path from just before it is created until it is renamed or removed.
    struct PendingRegistry
    {
        std::mutex mutex;
        std::set<std::string> paths;
        bool holding = false; // the process is ending: no new pending file
    };

    PendingRegistry &Registry()
    {
        static PendingRegistry *registry = new PendingRegistry; // never destroyed: used at exit
        return *registry;
    }

    bool Register(const std::string &path)
    {
        PendingRegistry &registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.holding) {
            return false;
        }
        registry.paths.insert(path);
        return true;
    }

    void Unregister(const std::string &path)
    {
        PendingRegistry &registry = Registry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.paths.erase(path);
    }

} // namespace

CPendingFile::CPendingFile(const std::string &target)
    : m_target(target)
{
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = target.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = folder + kPrefix + std::to_string(getpid()) + "-"
            + std::to_string(counter.fetch_add(1)) + kSuffix;
        // Known before it exists, so that an interruption between the two cannot leave it.
        if (!Register(m_path)) {
            errno = EINTR;
            return;
        }
        // 0666 less the umask, as any new file of the user's.
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_file = fdopen(fd, "wb");
            if (!m_file) {
                const int saved = errno;
                close(fd);
                unlink(m_path.c_str());
                Unregister(m_path);
                errno = saved;
            }
            return;
        }
        const int saved = errno;
        Unregister(m_path);
        errno = saved;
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
        Unregister(m_path);
    }
}

bool CPendingFile::Commit()
{
    std::FILE *file = m_file;
    m_file = nullptr;
    struct stat existing;
    // A replaced regular file keeps its permissions, as when it is rewritten in place; never
    // those of a link's target, and never the set-id or sticky bits.
    if (lstat(m_target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        (void)fchmod(fileno(file), existing.st_mode & 0777);
    }
    // On the disk before the rename: after a power cut the name holds the old file or the whole
    // new one, never an empty one.
    bool written = std::fflush(file) == 0 && !std::ferror(file) && fsync(fileno(file)) == 0;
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
    Unregister(m_path);
    return true;
}

bool IsPendingFileName(const std::string &name, long &pid)
{
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, kPrefix) != 0
        || name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
        return false;
    }
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const std::size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == middle.size()
        || middle.find_first_not_of("0123456789-") != std::string::npos
        || middle.find('-', dash + 1) != std::string::npos) {
        return false;
    }
    pid = std::strtol(middle.c_str(), nullptr, 10);
    return pid > 0;
}

void RemovePendingFilesAndHold()
{
    PendingRegistry &registry = Registry();
    // Held for good: a worker that tries to create a file now waits or fails, never leaves one.
    registry.mutex.lock();
    registry.holding = true;
    for (const std::string &path : registry.paths) {
        unlink(path.c_str());
    }
    registry.paths.clear();
}

int RemoveStalePendingFiles(const std::string &folder)
{
    DIR *dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) {
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = readdir(dir)) {
        long pid = 0;
        if (!IsPendingFileName(entry->d_name, pid) || pid == getpid()) {
            continue;
        }
        // ESRCH: no such process. EPERM means it runs under another user: leave its file.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            continue;
        }
        struct stat status;
        if (fstatat(dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(status.st_mode) && unlinkat(dirfd(dir), entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    closedir(dir);
    return removed;
}

bool SyncFolder(const std::string &folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

} // namespace image
