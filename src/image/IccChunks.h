#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace image {

// An embedded colour profile larger than this is not used. Print profiles with large tables
// reach a few MiB; nothing a camera or a phone writes comes near.
constexpr std::size_t kMaxIccProfileBytes = 8u << 20;

// What precedes a chunk of an ICC profile in an APP2 segment: "ICC_PROFILE\0", then the chunk's
// number (from 1) and the number of chunks, one byte each.
constexpr std::uint8_t kIccSignature[12] = {
    'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
constexpr std::size_t kIccChunkHeader = sizeof kIccSignature + 2;

// The chunks of an ICC profile as a JPEG file's APP2 segments bring them, in any order, checked
// as they come: a number out of range, a count that disagrees with the first chunk's, a chunk
// that comes twice or a profile over kMaxIccProfileBytes spoils the whole profile, and nothing
// more of it is kept. Each spoiled case costs nothing but the bytes skipped.
class CIccChunks
{
public:
    // `keep`: hold the chunks' bytes; without, only their sizes are summed (for a memory estimate).
    explicit CIccChunks(bool keep = true)
        : m_keep(keep)
    { }

    // Where the `size` bytes of chunk `number` of `count` go, or nullptr when they are not
    // wanted, and the caller skips them. Never throws.
    std::uint8_t *ChunkBuffer(int number, int count, std::size_t size);

    // Whether any ICC_PROFILE chunk came.
    bool Found() const { return m_found; }
    // The bytes of all chunks that came, whether kept or not, up to the point a problem was met.
    std::size_t Bytes() const { return m_bytes; }

    // The profile the chunks make, its size as its header gives it; empty with `problem` set (in
    // words for a user) when they do not make one.
    std::vector<std::uint8_t> Assemble(std::string &problem) const;

private:
    bool m_keep;
    bool m_found = false;
    int m_count = 0;
    std::size_t m_bytes = 0;
    std::string m_problem;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_chunks; // by number - 1
    std::vector<std::size_t> m_sizes;
    std::vector<bool> m_seen;
};

} // namespace image
