#pragma once

#include <cstddef>
#include <cstdint>

namespace image {

// The EXIF Orientation tag (0x0112): 1 is upright; 2 to 8 say how the stored pixels are turned
// and mirrored against the photo as it is meant to be seen, 5 to 8 with width and height swapped.
constexpr int kOrientationUpright = 1;
constexpr int kOrientationMax = 8;

// The Orientation (1 to 8) that IFD0 of an APP1 Exif segment records. `data` holds the segment's
// contents after its length field ("Exif\0\0", then the TIFF structure), `size` bytes of them.
// 0 when the segment is no Exif segment, has no such tag, holds a value out of range, or points
// outside itself. Reads nothing outside [data, data + size) and follows no IFD links.
int ReadExifOrientation(const std::uint8_t *data, std::size_t size);

} // namespace image
