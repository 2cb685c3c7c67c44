/*
 * Gives tests real files to work on: a temporary folder made with mkdtemp under $TMPDIR or /tmp
 * and removed with all its contents on destruction, whole-file byte reads and writes, an existence
 * check, sorted folder listings and a count of this process's open descriptors. The folder's name
 * is redrawn until it holds no "jpg" in any case, because NamesJpg is the same check that decides
 * whether a dropped item is a photo.
 */
#include "TempDir.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace testing_support {

bool NamesJpg(const std::string &text)
{
    // Each byte goes to toupper as unsigned char, so bytes above 127 never reach it as negative
    // values; for example "trelvo-test.aJpGx1" becomes "TRELVO-TEST.AJPGX1" and gives true.
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(),
        [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper.find("JPG") != std::string::npos;
}

CTempDir::CTempDir()
{
    const char *base = std::getenv("TMPDIR");
    // A random part holding "jpg" in any case would make every folder-drop test take the folder for
    // a photo; such a name is given back and another drawn.
    for (;;) {
        // mkdtemp replaces the six X's in place, so the pattern string itself becomes the folder's
        // path; an empty TMPDIR counts as unset.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvo-test.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        if (!NamesJpg(pattern)) {
            m_path = pattern;
            return;
        }
        // The rejected folder was just made and is empty, so rmdir is enough before the next draw.
        rmdir(pattern.c_str());
    }
}

CTempDir::~CTempDir()
{
    // Every filesystem call here takes this error_code, so the destructor never throws; an error
    // ends the walk, and later steps still run.
    std::error_code error;
    // Tests may leave read-only folders behind; make them writable so they can go.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Permissions are added before the iterator steps in, so it can then descend into a folder
        // that was unreadable; symlinked folders are skipped so that nothing outside the tree is
        // changed.
        if (it->is_directory(error) && !it->is_symlink(error)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, error);
        }
    }
    // The iterator yields only the entries below m_path, so the root gets its permissions here.
    std::filesystem::permissions(
        m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(m_path, error);
}

std::vector<std::uint8_t> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, since the failed stream yields no bytes.
    return std::vector<std::uint8_t>(
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    // trunc drops any longer earlier contents, so the file holds exactly `bytes`.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string &path)
{
    struct stat status;
    // lstat does not follow a final symlink, so a dangling link still counts as existing.
    return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> ListFolder(const std::string &path)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified; sorting makes listings comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> FilesStartingWith(const std::string &folder, const std::string &prefix)
{
    std::vector<std::string> paths;
    for (const std::string &name : ListFolder(folder)) {
        // rfind from position 0 matches only at the start of the name; an empty prefix matches
        // every name.
        if (name.rfind(prefix, 0) == 0) {
            paths.push_back(folder + "/" + name);
        }
    }
    return paths;
}

int OpenFileCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto &entry :
        std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

} // namespace testing_support
