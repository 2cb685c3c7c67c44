#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Small JPEG fixtures made in the test run with the same library as the product, and a plain
// libjpeg decoder and encoder that follow the product's steps, as references.
namespace testing_support {

// A packed R,G,B picture, top row first.
struct RgbPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;

    const std::uint8_t *At(int x, int y) const
    {
        return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
};

// Smooth colour gradients with some noise, like a photo; the same for the same arguments.
RgbPicture MakePhotoLike(int width, int height, unsigned seed = 1);
// One colour everywhere.
RgbPicture MakeFlat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b);

enum class JpegKind
{
    Baseline,
    Progressive,
    Grey,
    AdobeCmyk,
    PlainCmyk
};
void PrintTo(JpegKind kind, std::ostream *os);

struct EncodeOptions
{
    int quality = 90;
    JpegKind kind = JpegKind::Baseline;
    bool jfif = true;
    bool exifFirst = false; // an APP1 "Exif" segment right after the start of image
    // 1-8: an Exif segment that records this Orientation (after the JFIF segment unless
    // exifFirst); the pixels are stored as given.
    int orientation = 0;
};

std::vector<std::uint8_t> EncodeJpeg(const RgbPicture &picture, const EncodeOptions &options = {});

// A plain decode: scale 1/denom, fast integer DCT, no fancy upsampling, RGB out.
RgbPicture DecodeReference(const std::vector<std::uint8_t> &jpeg, unsigned denom);
// The same for a CMYK file, C, M, Y, K out as the decoder delivers them, top row first.
std::vector<std::uint8_t> DecodeReferenceCmyk(
    const std::vector<std::uint8_t> &jpeg, unsigned denom);

// A plain encode from R,G,B rows: library defaults, quality forced to baseline tables.
std::vector<std::uint8_t> EncodeReference(const RgbPicture &picture, int quality, bool jfif);

// The contents of an APP1 Exif segment as cameras write them: "Exif\0\0", a TIFF header in the
// chosen byte order, IFD0 at TIFF offset 8 with four SHORT entries in tag order and no next IFD.
// The second entry is the Orientation when `orientation` is not 0 (another tag otherwise); the
// value is written as given, in range or not.
std::vector<std::uint8_t> MakeExifContents(int orientation, bool bigEndian = true);
// Where MakeExifContents puts IFD0, and its Orientation entry (tag, type, count, value), in bytes
// from the start of the contents.
constexpr std::size_t kExifIfd0At = 14;
constexpr std::size_t kExifOrientationEntryAt = kExifIfd0At + 2 + 12;

// `jpeg` with a segment (marker, length and `contents`) inserted at byte offset `at`.
std::vector<std::uint8_t> WithSegment(const std::vector<std::uint8_t> &jpeg, std::size_t at,
    std::uint8_t marker, const std::vector<std::uint8_t> &contents);

// The pixels of a working bitmap (B,G,R, rows bottom-up, `stride` bytes apart) as R,G,B top down.
RgbPicture FromWorkingBitmap(const std::uint8_t *bits, int width, int height, std::size_t stride);

// The largest difference of one channel of one pixel between two pictures; 256 when their sizes
// differ.
int LargestDifference(const RgbPicture &a, const RgbPicture &b);

// The picture as it is meant to be seen when stored with the EXIF `orientation` (1-8); and the
// inverse: what a camera stores for `upright` so that `orientation` turns it back.
RgbPicture Oriented(const RgbPicture &stored, int orientation);
RgbPicture StoredFor(const RgbPicture &upright, int orientation);

// One marker segment of a JPEG file: [begin, end) covers the marker, its parameters and, for a
// start of scan, the entropy-coded data that follows it.
struct JpegSegment
{
    std::uint8_t marker;
    std::size_t begin;
    std::size_t end;
};

// The segments of a well-formed JPEG in file order, from the start of image to the end of image.
std::vector<JpegSegment> ParseSegments(const std::vector<std::uint8_t> &jpeg);
// `jpeg` (baseline) with a second frame header after its scan: every row decodes, then the
// decode fails, at jpeg_finish_decompress.
std::vector<std::uint8_t> WithSecondFrameAfterTheScan(const std::vector<std::uint8_t> &jpeg);

} // namespace testing_support
