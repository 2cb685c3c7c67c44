/*
 * Makes JPEG test inputs with libjpeg and decodes them with fixed decoder settings, so tests
 * compare product output against plain references. Pictures come from MakePhotoLike, MakeFlat or
 * FromWorkingBitmap. EncodeJpeg writes them as baseline, progressive, grey or CMYK, optionally
 * with an Exif APP1 from MakeExifContents. PlainDecode backs DecodeReference and
 * DecodeReferenceCmyk. Byte-level helpers insert segments, list them with ParseSegments and
 * reorient pictures with Oriented and StoredFor. Together they build files that libjpeg's own
 * writer does not produce.
 */
#include "JpegFixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <random>

#include <jpeglib.h>

namespace testing_support {

// R ramps across, G ramps down, and B follows the diagonal from 80 to about 176, each with noise
// of ±12 clipped to 0..255. For width 100, x = 50 gives R near 127. The noise comes from mt19937
// seeded with `seed`, so a seed repeats its picture under one standard library.
RgbPicture MakePhotoLike(int width, int height, unsigned seed)
{
    RgbPicture picture{
        width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-12, 12);
    auto clamp = [](int x) { return static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    std::uint8_t *p = picture.pixels.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, p += 3) {
            p[0] = clamp(x * 255 / width + noise(random));
            p[1] = clamp(y * 255 / height + noise(random));
            p[2] = clamp(((x + y) * 97 / (width + height)) + 80 + noise(random));
        }
    }
    return picture;
}

// One copy of r, g, b is appended per pixel.
RgbPicture MakeFlat(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    RgbPicture picture{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        picture.pixels.insert(picture.pixels.end(), {r, g, b});
    }
    return picture;
}

void PrintTo(JpegKind kind, std::ostream *os)
{
    // Indexed by the enum's value, so the names must keep JpegKind's declaration order.
    static const char *const kNames[] = {
        "baseline", "progressive", "grey", "adobe_cmyk", "plain_cmyk"};
    *os << kNames[static_cast<int>(kind)];
}

namespace {

    // Receives the buffer and size that jpeg_mem_dest allocates. The destructor frees it with
    // std::free, and Bytes copies it out.
    struct MemoryDestination
    {
        unsigned char *buffer = nullptr;
        unsigned long size = 0;
        ~MemoryDestination() { std::free(buffer); }
        std::vector<std::uint8_t> Bytes() const
        {
            return std::vector<std::uint8_t>(buffer, buffer + size);
        }
    };

} // namespace

std::vector<std::uint8_t> EncodeJpeg(const RgbPicture &picture, const EncodeOptions &options)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // With libjpeg's standard error manager, a fatal error ends the process rather than throwing.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    MemoryDestination destination;
    jpeg_mem_dest(&info, &destination.buffer, &destination.size);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    const bool cmyk = options.kind == JpegKind::AdobeCmyk || options.kind == JpegKind::PlainCmyk;
    const bool grey = options.kind == JpegKind::Grey;
    info.input_components = grey ? 1 : cmyk ? 4 : 3;
    // in_color_space is set first because jpeg_set_defaults bases its choices on it.
    info.in_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // Leaving out JFIF when exifFirst is set makes the Exif APP1 the first segment after the start
    // of image.
    info.write_JFIF_header = options.jfif && !options.exifFirst;
    // libjpeg writes the Adobe marker for CMYK by default; without it the data is plain CMYK.
    info.write_Adobe_marker = options.kind == JpegKind::AdobeCmyk;
    // TRUE forces quantisation values into baseline range.
    jpeg_set_quality(&info, options.quality, TRUE);
    if (options.kind == JpegKind::Progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    // Written after jpeg_start_compress, so the segment follows any JFIF marker. An orientation of
    // 0 with exifFirst still writes a block, with ResolutionUnit in the orientation's place.
    if (options.exifFirst || options.orientation != 0) {
        const std::vector<std::uint8_t> exif = MakeExifContents(options.orientation);
        jpeg_write_marker(
            &info, JPEG_APP0 + 1, exif.data(), static_cast<unsigned int>(exif.size()));
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(picture.width) * info.input_components);
    while (info.next_scanline < info.image_height) {
        const std::uint8_t *rgb = picture.At(0, static_cast<int>(info.next_scanline));
        for (int x = 0; x < picture.width; ++x, rgb += 3) {
            if (grey) {
                // Grey uses only the green channel.
                row[x] = rgb[1];
            } else if (cmyk) {
                // Inverted as Adobe stores it: 255 is no ink. K carries nothing.
                const std::uint8_t k = 255;
                const bool inverted = options.kind == JpegKind::AdobeCmyk;
                // Adobe CMYK stores R, G, B unchanged as inverted c, m, y. Plain CMYK stores 255
                // minus each as ink. Red (255, 0, 0) in plain CMYK becomes C 0, M 255, Y 255, K 0.
                row[x * 4 + 0] = inverted ? rgb[0] : 255 - rgb[0];
                row[x * 4 + 1] = inverted ? rgb[1] : 255 - rgb[1];
                row[x * 4 + 2] = inverted ? rgb[2] : 255 - rgb[2];
                row[x * 4 + 3] = inverted ? k : 0;
            } else {
                row[x * 3 + 0] = rgb[0];
                row[x * 3 + 1] = rgb[1];
                row[x * 3 + 2] = rgb[2];
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return destination.Bytes();
}

namespace {

    // The product's decoder settings, `components` bytes a pixel in `space`; width and height out.
    std::vector<std::uint8_t> PlainDecode(const std::vector<std::uint8_t> &jpeg, unsigned denom,
        J_COLOR_SPACE space, int components, int &width, int &height)
    {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
        jpeg_read_header(&info, TRUE);
        info.scale_num = 1;
        info.scale_denom = denom;
        // Fast integer DCT and plain upsampling produce different bytes from libjpeg's defaults,
        // so references decode with the same settings.
        info.dct_method = JDCT_IFAST;
        info.do_fancy_upsampling = FALSE;
        // Set after reading the header and before starting, which is when libjpeg accepts an
        // output colour space.
        info.out_color_space = space;
        jpeg_start_decompress(&info);
        width = static_cast<int>(info.output_width);
        height = static_cast<int>(info.output_height);
        const std::size_t rowBytes = static_cast<std::size_t>(width) * components;
        std::vector<std::uint8_t> pixels(rowBytes * height);
        while (info.output_scanline < info.output_height) {
            // Each scanline goes straight into its row of the packed buffer.
            JSAMPROW rows[] = {pixels.data() + info.output_scanline * rowBytes};
            jpeg_read_scanlines(&info, rows, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        return pixels;
    }

} // namespace

int LargestDifference(const RgbPicture &a, const RgbPicture &b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) {
        // 256 means the sizes differ, since it exceeds any real difference between 0..255 values.
        return 256;
    }
    int largest = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        // Bytes are promoted to int before subtracting, so negative differences are seen.
        largest = std::max(largest, std::abs(a.pixels[i] - b.pixels[i]));
    }
    return largest;
}

RgbPicture DecodeReference(const std::vector<std::uint8_t> &jpeg, unsigned denom)
{
    RgbPicture picture;
    picture.pixels = PlainDecode(jpeg, denom, JCS_RGB, 3, picture.width, picture.height);
    return picture;
}

std::vector<std::uint8_t> DecodeReferenceCmyk(const std::vector<std::uint8_t> &jpeg, unsigned denom)
{
    int width = 0, height = 0;
    // Only the samples are kept; the decoded size is dropped.
    return PlainDecode(jpeg, denom, JCS_CMYK, 4, width, height);
}

std::vector<std::uint8_t> EncodeReference(const RgbPicture &picture, int quality, bool jfif)
{
    EncodeOptions options;
    options.quality = quality;
    options.jfif = jfif;
    // Other options keep their defaults, so the reference is written as the default kind with no
    // Exif.
    return EncodeJpeg(picture, options);
}

// Returns "Exif\0\0" and a TIFF block of 62 bytes (68 in all): the byte order mark, 42, the first
// IFD at offset 8 from the mark, four 12-byte SHORT entries, and a zero next-IFD offset.
std::vector<std::uint8_t> MakeExifContents(int orientation, bool bigEndian)
{
    std::vector<std::uint8_t> bytes = {'E', 'x', 'i', 'f', 0, 0};
    // Writes high byte then low for big-endian ("MM"), and the reverse for "II".
    auto put16 = [&](unsigned value) {
        const std::uint8_t high = static_cast<std::uint8_t>(value >> 8), low = value & 0xFF;
        bytes.insert(bytes.end(),
            bigEndian ? std::initializer_list<std::uint8_t>{high, low}
                      : std::initializer_list<std::uint8_t>{low, high});
    };
    // Splits into 16-bit halves, the high half first when big-endian, so all four bytes follow the
    // chosen order.
    auto put32 = [&](std::uint32_t value) {
        put16(bigEndian ? value >> 16 : value & 0xFFFF);
        put16(bigEndian ? value & 0xFFFF : value >> 16);
    };
    bytes.insert(bytes.end(), bigEndian ? 'M' : 'I');
    bytes.insert(bytes.end(), bigEndian ? 'M' : 'I');
    put16(42);
    put32(8);
    // ImageWidth, Orientation (or ResolutionUnit in its place), YCbCrPositioning, ExifImageWidth.
    const unsigned secondTag = orientation != 0 ? 0x0112 : 0x0128;
    const unsigned entries[4][2] = {
        {0x0100, 640}, {secondTag, static_cast<unsigned>(orientation)}, {0x0213, 1}, {0xA002, 640}};
    put16(4);
    for (const auto &[tag, value] : entries) {
        put16(tag);
        put16(3); // SHORT
        put32(1);
        put16(value); // a SHORT sits in the first two bytes of the value field
        put16(0);
    }
    // A zero offset means no further IFD follows.
    put32(0);
    return bytes;
}

std::vector<std::uint8_t> WithSegment(const std::vector<std::uint8_t> &jpeg, std::size_t at,
    std::uint8_t marker, const std::vector<std::uint8_t> &contents)
{
    // The length field counts itself and the contents but not the marker: 14 bytes of contents
    // give FF marker 00 10. `at` must not exceed jpeg.size().
    const std::size_t length = contents.size() + 2;
    std::vector<std::uint8_t> segment = {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length & 0xFF)};
    segment.insert(segment.end(), contents.begin(), contents.end());
    std::vector<std::uint8_t> result(jpeg.begin(), jpeg.begin() + at);
    result.insert(result.end(), segment.begin(), segment.end());
    result.insert(result.end(), jpeg.begin() + at, jpeg.end());
    return result;
}

RgbPicture FromWorkingBitmap(const std::uint8_t *bits, int width, int height, std::size_t stride)
{
    RgbPicture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // The bitmap is stored bottom-up, so picture row y reads bitmap row height - 1 - y.
        // `stride` is the byte length of a bitmap row, padding included.
        const std::uint8_t *row = bits + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x, row += 3) {
            // Each pixel is stored as B, G, R and is reordered to R, G, B.
            picture.pixels.insert(picture.pixels.end(), {row[2], row[1], row[0]});
        }
    }
    return picture;
}

RgbPicture Oriented(const RgbPicture &stored, int orientation)
{
    const int w = stored.width, h = stored.height;
    // Orientations 5-8 turn a quarter or transpose, so width and height swap.
    const bool swapped = orientation >= 5;
    RgbPicture result{swapped ? h : w, swapped ? w : h, {}};
    result.pixels.resize(stored.pixels.size());
    for (int y = 0; y < result.height; ++y) {
        for (int x = 0; x < result.width; ++x) {
            // Which stored pixel is seen at (x, y), as the TIFF definition of each value says.
            int sx = x, sy = y;
            switch (orientation) {
            case 2:
                sx = w - 1 - x;
                break;
            case 3:
                sx = w - 1 - x, sy = h - 1 - y;
                break;
            case 4:
                sy = h - 1 - y;
                break;
            case 5:
                sx = y, sy = x;
                break;
            case 6:
                // On a 4x2 stored picture, orientation 6 gives a 2x4 result whose (0, 0) reads
                // stored (0, 1).
                sx = y, sy = h - 1 - x;
                break;
            case 7:
                sx = w - 1 - y, sy = h - 1 - x;
                break;
            case 8:
                sx = w - 1 - y, sy = x;
                break;
            // Values outside 2..8 copy the picture unchanged.
            default:
                break;
            }
            std::copy_n(stored.At(sx, sy), 3,
                result.pixels.begin() + (static_cast<std::ptrdiff_t>(y) * result.width + x) * 3);
        }
    }
    return result;
}

RgbPicture StoredFor(const RgbPicture &upright, int orientation)
{
    // Every turn undoes itself but the two quarter turns, which undo each other.
    return Oriented(upright, orientation == 6 ? 8 : orientation == 8 ? 6 : orientation);
}

std::vector<JpegSegment> ParseSegments(const std::vector<std::uint8_t> &jpeg)
{
    // The first two bytes are taken as the start of image. Walking stops at the end of image, at a
    // byte that is not 0xFF where a marker should be, or near the end of the data.
    std::vector<JpegSegment> segments{{0xD8, 0, 2}};
    std::size_t at = 2;
    while (at + 1 < jpeg.size() && jpeg[at] == 0xFF) {
        const std::uint8_t marker = jpeg[at + 1];
        if (marker == 0xD9) {
            segments.push_back({marker, at, at + 2});
            break;
        }
        // The end is the marker's two bytes plus the big-endian length field, which counts itself.
        std::size_t end = at + 2 + (static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3]);
        if (marker == 0xDA) {
            // Entropy-coded data runs on past the scan header until an 0xFF followed by a byte
            // that is neither 0x00 stuffing nor a restart marker D0-D7.
            while (end + 1 < jpeg.size()
                && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00
                    && !(jpeg[end + 1] >= 0xD0 && jpeg[end + 1] <= 0xD7))) {
                ++end;
            }
        }
        segments.push_back({marker, at, end});
        at = end;
    }
    return segments;
}

std::vector<std::uint8_t> WithSecondFrameAfterTheScan(const std::vector<std::uint8_t> &jpeg)
{
    const std::vector<JpegSegment> segments = ParseSegments(jpeg);
    // Expects a file with an SOF0 frame and the end of image as its last two bytes.
    const JpegSegment &frame = *std::find_if(
        segments.begin(), segments.end(), [](const JpegSegment &s) { return s.marker == 0xC0; });
    // Drops the end of image, appends a copy of the first frame header after the scan, and then
    // restores the end of image.
    std::vector<std::uint8_t> hostile(jpeg.begin(), jpeg.end() - 2);
    hostile.insert(hostile.end(), jpeg.begin() + frame.begin, jpeg.begin() + frame.end);
    hostile.insert(hostile.end(), {0xFF, 0xD9});
    return hostile;
}

} // namespace testing_support
