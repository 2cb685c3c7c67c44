/*
 * Gathers the chunks of an embedded ICC profile as APP2 segments bring them, in any order, then
 * joins them into one profile. ChunkBuffer is called once per chunk and records the first problem
 * it meets; from then on it refuses every later chunk, and Assemble reports that problem. Assemble
 * joins the chunks by number and trims the result to the size the profile's header declares.
 */
#include "IccChunks.h"

#include <cstring>
#include <new>

namespace image {

std::uint8_t *CIccChunks::ChunkBuffer(int number, int count, std::size_t size)
{
    // Set before any check, so Found() is also true for a spoiled profile, and the caller still
    // calls Assemble and learns why the profile is unusable.
    m_found = true;
    if (!m_problem.empty()) {
        return nullptr;
    }
    // Number and count each come from one byte (0 to 255); a zero in either is refused.
    if (count < 1 || number < 1 || number > count) {
        m_problem =
            "its chunks are numbered " + std::to_string(number) + " of " + std::to_string(count);
        return nullptr;
    }
    // m_count stays 0 until the first accepted chunk sets it, and every later chunk must agree
    // with it.
    if (m_count == 0) {
        m_count = count;
        m_seen.assign(static_cast<std::size_t>(count), false);
        if (m_keep) {
            try {
                m_chunks.resize(static_cast<std::size_t>(count));
                m_sizes.assign(static_cast<std::size_t>(count), 0);
            } catch (const std::bad_alloc &) {
                m_problem = "not enough memory";
                return nullptr;
            }
        }
    } else if (count != m_count) {
        m_problem = "its chunks disagree on their number (" + std::to_string(m_count) + " and "
            + std::to_string(count) + ")";
        return nullptr;
    }
    const auto index = static_cast<std::size_t>(number - 1);
    if (m_seen[index]) {
        m_problem = "its chunk " + std::to_string(number) + " comes twice";
        return nullptr;
    }
    m_seen[index] = true;
    // Written as a subtraction so that it cannot overflow: m_bytes never exceeds the limit. With 8
    // MiB less 10 bytes already summed, a 20-byte chunk is refused.
    if (size > kMaxIccProfileBytes - m_bytes) {
        m_problem = "it is larger than " + std::to_string(kMaxIccProfileBytes >> 20) + " MiB";
        m_chunks.clear();
        return nullptr;
    }
    m_bytes += size;
    // In counting mode only m_bytes grows, and the caller skips the chunk's bytes.
    if (!m_keep) {
        return nullptr;
    }
    // One byte more, so that an empty chunk still has an address to be read into.
    m_chunks[index].reset(new (std::nothrow) std::uint8_t[size + 1]);
    if (!m_chunks[index]) {
        m_problem = "not enough memory";
        return nullptr;
    }
    m_sizes[index] = size;
    return m_chunks[index].get();
}

std::vector<std::uint8_t> CIccChunks::Assemble(std::string &problem) const
{
    problem = m_problem;
    if (!problem.empty()) {
        return {};
    }
    for (int k = 0; k < m_count; ++k) {
        if (!m_seen[static_cast<std::size_t>(k)]) {
            problem = "its chunk " + std::to_string(k + 1) + " of " + std::to_string(m_count)
                + " is missing";
            return {};
        }
    }
    // The header's first field is the profile's size; a writer may pad the last chunk, but a
    // profile that claims more than came was cut off.
    constexpr std::size_t kHeaderBytes = 128;
    if (m_bytes < kHeaderBytes) {
        problem = "it is truncated (" + std::to_string(m_bytes) + " bytes)";
        return {};
    }
    std::vector<std::uint8_t> profile;
    try {
        profile.resize(m_bytes);
    } catch (const std::bad_alloc &) {
        problem = "not enough memory";
        return {};
    }
    std::size_t at = 0;
    // Joined in number order, whatever order the chunks arrived in.
    for (int k = 0; k < m_count; ++k) {
        const auto index = static_cast<std::size_t>(k);
        std::memcpy(profile.data() + at, m_chunks[index].get(), m_sizes[index]);
        at += m_sizes[index];
    }
    // A big-endian 32-bit size.
    const std::size_t declared = static_cast<std::size_t>(profile[0]) << 24
        | static_cast<std::size_t>(profile[1]) << 16 | static_cast<std::size_t>(profile[2]) << 8
        | profile[3];
    if (declared > profile.size()) {
        problem = "it is truncated (" + std::to_string(profile.size()) + " of "
            + std::to_string(declared) + " bytes)";
        return {};
    }
    if (declared < kHeaderBytes + 4) {
        problem = "its header gives a size of " + std::to_string(declared) + " bytes";
        return {};
    }
    // Drops a padded tail: with 3000 bytes received and 2990 declared, the last 10 bytes go.
    profile.resize(declared);
    return profile;
}

} // namespace image
