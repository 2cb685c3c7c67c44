#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// True when `text` holds "jpg" in any case: the test that takes a dropped item for a photo.
bool NamesJpg(const std::string &text);

// A fresh folder under $TMPDIR (or /tmp) whose name never holds "jpg", removed with its contents
// on destruction.
class CTempDir
{
public:
    CTempDir();
    ~CTempDir();
    CTempDir(const CTempDir &) = delete;
    CTempDir &operator=(const CTempDir &) = delete;

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::vector<std::uint8_t> ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::vector<std::uint8_t> &bytes);
bool Exists(const std::string &path);
// Names in a folder, sorted; hidden ones included.
std::vector<std::string> ListFolder(const std::string &path);
// Paths of the files in a folder whose names start with `prefix`, sorted by name.
std::vector<std::string> FilesStartingWith(const std::string &folder, const std::string &prefix);
// The number of open file descriptors of this process.
int OpenFileCount();

} // namespace testing_support
