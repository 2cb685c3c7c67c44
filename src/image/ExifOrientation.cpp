#include "ExifOrientation.h"

#include <cstring>

namespace image {

namespace {

    constexpr std::uint16_t kOrientationTag = 0x0112;
    constexpr std::uint16_t kTypeShort = 3;
    constexpr std::size_t kEntrySize = 12;

    // The TIFF structure behind "Exif\0\0", read in the byte order its header names. Every read
    // is checked against the end of the segment by the caller through Fits.
    class CTiffReader
    {
    public:
        CTiffReader(const std::uint8_t *data, std::size_t size, bool bigEndian)
            : m_data(data)
            , m_size(size)
            , m_bigEndian(bigEndian)
        { }

        bool Fits(std::size_t offset, std::size_t length) const
        {
            return offset <= m_size && length <= m_size - offset;
        }
        std::uint16_t U16(std::size_t offset) const
        {
            const std::uint8_t *p = m_data + offset;
            return static_cast<std::uint16_t>(m_bigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
        }
        std::uint32_t U32(std::size_t offset) const
        {
            const std::uint32_t high = U16(offset), low = U16(offset + 2);
            return m_bigEndian ? high << 16 | low : low << 16 | high;
        }

    private:
        const std::uint8_t *m_data;
        std::size_t m_size;
        bool m_bigEndian;
    };

} // namespace

int ReadExifOrientation(const std::uint8_t *data, std::size_t size)
{
    static const std::uint8_t kSignature[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (size < sizeof kSignature || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        return 0;
    }
    const std::uint8_t *tiff = data + sizeof kSignature;
    const std::size_t tiffSize = size - sizeof kSignature;
    if (tiffSize < 8 || tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) {
        return 0;
    }
    const CTiffReader reader(tiff, tiffSize, tiff[0] == 'M');
    if (reader.U16(2) != 42) {
        return 0;
    }
    // Only IFD0 holds the tag that describes the main picture; the link to the next IFD (the
    // thumbnail's) is never followed, so no chain of links can loop.
    const std::size_t ifd = reader.U32(4);
    if (!reader.Fits(ifd, 2)) {
        return 0;
    }
    const std::size_t count = reader.U16(ifd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = ifd + 2 + i * kEntrySize;
        if (!reader.Fits(entry, kEntrySize)) {
            return 0; // the IFD runs past the end of the segment
        }
        if (reader.U16(entry) != kOrientationTag) {
            continue;
        }
        if (reader.U16(entry + 2) != kTypeShort || reader.U32(entry + 4) != 1) {
            return 0;
        }
        const int value = reader.U16(entry + 8);
        return value >= kOrientationUpright && value <= kOrientationMax ? value : 0;
    }
    return 0;
}

} // namespace image
