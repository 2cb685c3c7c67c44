/*
 * Decodes the primary picture of a HEIF file through libheif into a working bitmap shrunk by an
 * integer factor, and estimates the memory such a decode takes. DecodeHeif and HeifMemoryNeed both
 * begin with Open. Open counts the items the file declares from its box headers, has libheif read
 * the already open FILE through the kReader callbacks, and refuses pictures too large or out of
 * proportion to the file's size. DecodeHeif then asks for interleaved 8- or 16-bit RGB, with alpha
 * when present, and averages each d by d block onto white with CAreaAverager. Each output row can
 * then pass through an sRGB conversion built from the picture's ICC profile or nclx description.
 * Running out of memory becomes an error message instead of an exception.
 */
#include "HeifDecoder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <libheif/heif.h>

#include "image/IccChunks.h"
#include "image/SrgbTransform.h"

namespace image {

namespace {

    // HEVC codes at most 64 x 64 pixels in a unit, and even a flat one costs about a byte with
    // the headers of its tile: a real photo has far more bytes than a pixel in 16384.
    constexpr std::uint64_t kMaxPixelsPerByte = 16384;

    // libheif's plugins (the HEVC decoder among them) are registered once for the process.
    void InitLibheif()
    {
        // call_once lets threads that open their first file at the same time still register the
        // plugins only once.
        static std::once_flag once;
        std::call_once(once, [] { heif_init(nullptr); });
    }

    // Deleters for unique_ptr, so that every libheif object is released on each early return
    // below.
    struct ContextFree
    {
        void operator()(heif_context *context) const { heif_context_free(context); }
    };
    struct HandleRelease
    {
        void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
    };
    struct ImageRelease
    {
        void operator()(heif_image *image) const { heif_image_release(image); }
    };
    struct OptionsFree
    {
        void operator()(heif_decoding_options *options) const
        {
            heif_decoding_options_free(options);
        }
    };
    struct NclxFree
    {
        void operator()(heif_color_profile_nclx *nclx) const { heif_nclx_color_profile_free(nclx); }
    };
    using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
    using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
    using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;

    // libheif reads through these from the open file, so that a FIFO or a device, which the
    // caller has already refused, is never opened by name a second time.
    std::int64_t Position(void *file)
    {
        // ftell's long is widened to the 64-bit position that libheif asks for.
        return static_cast<std::int64_t>(std::ftell(static_cast<std::FILE *>(file)));
    }
    int Read(void *data, std::size_t size, void *file)
    {
        // libheif expects 0 for success; a short read near the end of the file gives -1 rather
        // than part of the data.
        return std::fread(data, 1, size, static_cast<std::FILE *>(file)) == size ? 0 : -1;
    }
    int Seek(std::int64_t position, void *file)
    {
        // Passes on fseek's result, which is 0 on success.
        return std::fseek(static_cast<std::FILE *>(file), static_cast<long>(position), SEEK_SET);
    }
    std::int64_t FileSize(std::FILE *file)
    {
        // The current position is restored, because libheif may ask for the size between its own
        // seeks and reads.
        const long here = std::ftell(file);
        std::fseek(file, 0, SEEK_END);
        const long size = std::ftell(file);
        std::fseek(file, here, SEEK_SET);
        return size;
    }
    heif_reader_grow_status WaitForSize(std::int64_t target, void *file)
    {
        // The whole file is already there, so this never waits: a target within the file's size is
        // reached, and anything beyond it lies past the end.
        return target <= FileSize(static_cast<std::FILE *>(file))
            ? heif_reader_grow_status_size_reached
            : heif_reader_grow_status_size_beyond_eof;
    }
    // The leading 1 is the heif_reader version field, followed by the four callbacks above.
    const heif_reader kReader = {1, &Position, &Read, &Seek, &WaitForSize};

    std::uint32_t Big32(const std::uint8_t *p)
    {
        return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16
            | static_cast<std::uint32_t>(p[2]) << 8 | p[3];
    }

    // The number of items that the file's 'iinf' box declares, from its box headers alone: 0 when
    // there is no such box where a HEIF file has it (in the top-level 'meta' box).
    std::uint32_t DeclaredItems(std::FILE *file)
    {
        // The scan reads box headers only: each top-level box, then the children of the first
        // 'meta'.
        const std::int64_t size = FileSize(file);
        std::int64_t at = 0;
        std::uint8_t header[16];
        // Top-level boxes first, then the children of 'meta' after its version and flags.
        std::int64_t end = size;
        bool inMeta = false;
        // The cap of 10000 boxes bounds the scan. Each step also moves `at` forward by at least 8
        // bytes, so the loop always ends.
        for (int boxes = 0; boxes < 10000 && at + 8 <= end; ++boxes) {
            // Sixteen bytes are read so that a 64-bit size is at hand. Fewer than 8 means there is
            // no header left to read.
            if (std::fseek(file, static_cast<long>(at), SEEK_SET) != 0
                || std::fread(header, 1, 16, file) < 8) {
                return 0;
            }
            std::int64_t boxSize = Big32(header);
            std::int64_t headerSize = 8;
            // A size of 1 means a 64-bit size follows the type, making a 16-byte header. A size of
            // 0 means the box runs to the end of the enclosing range.
            if (boxSize == 1) {
                boxSize = static_cast<std::int64_t>(
                    static_cast<std::uint64_t>(Big32(header + 8)) << 32 | Big32(header + 12));
                headerSize = 16;
            } else if (boxSize == 0) {
                boxSize = end - at;
            }
            // A box smaller than its own header, or one running past its container, ends the scan.
            // For example, at = 100, end = 200 and a size of 150 gives 0.
            if (boxSize < headerSize || boxSize > end - at) {
                return 0;
            }
            // Entering 'meta' narrows `end` to that box and skips its 4 bytes of version and
            // flags, so the next pass reads its first child.
            if (!inMeta && std::memcmp(header + 4, "meta", 4) == 0) {
                inMeta = true;
                end = at + boxSize;
                at += headerSize + 4;
                continue;
            }
            if (inMeta && std::memcmp(header + 4, "iinf", 4) == 0) {
                // Version and flags, then the count: 16 bits in version 0, 32 after.
                std::uint8_t counts[8];
                if (std::fseek(file, static_cast<long>(at + headerSize), SEEK_SET) != 0) {
                    return 0;
                }
                const std::size_t got = std::fread(counts, 1, sizeof counts, file);
                // Version 0 needs 6 bytes (version, flags, 16-bit count); later versions need 8.
                if (got < 6 || (counts[0] != 0 && got < 8)) {
                    return 0;
                }
                // For example, version 0 with bytes 4 and 5 equal to 0x01 and 0x2C gives 300
                // items.
                return counts[0] == 0 ? static_cast<std::uint32_t>(counts[4] << 8 | counts[5])
                                      : Big32(counts + 4);
            }
            // Any other box is skipped whole, whether it sits at top level or inside 'meta'.
            at += boxSize;
        }
        return 0;
    }

    // libheif's words, with what a user can make of them first.
    std::string Reason(const heif_error &error)
    {
        // Some of libheif's messages run over several lines; the user gets one.
        std::string detail = error.message ? error.message : "";
        // For example, "bad box\r\n" becomes "bad box" once the trailing spaces are trimmed below.
        std::replace_if(
            detail.begin(), detail.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        while (!detail.empty() && detail.back() == ' ') {
            detail.pop_back();
        }
        // The code picks the sentence and the subcode refines it. Only the memory case leaves
        // libheif's detail out.
        switch (error.code) {
        case heif_error_Memory_allocation_error:
            return "not enough memory to decode the picture";
        case heif_error_Unsupported_filetype:
            return "not a HEIF picture (" + detail + ")";
        case heif_error_Unsupported_feature:
        case heif_error_Decoder_plugin_error:
            if (error.subcode == heif_suberror_Unsupported_codec) {
                return "its picture is compressed in a way that cannot be decoded here (" + detail
                    + ")";
            }
            return "the picture cannot be decoded (" + detail + ")";
        case heif_error_Invalid_input:
            if (error.subcode == heif_suberror_Security_limit_exceeded) {
                return "refused: the file asks for more than a photo needs (" + detail + ")";
            }
            return "the HEIF file is damaged (" + detail + ")";
        default:
            return "the HEIF file cannot be read (" + detail + ")";
        }
    }

    // The file that libheif has read, and its primary picture's handle: what both the decode and
    // the memory estimate begin with.
    struct OpenHeif
    {
        ContextPtr context;
        HandlePtr handle;
        std::string error;
    };

    OpenHeif Open(std::FILE *file, int threads)
    {
        InitLibheif();
        OpenHeif open;
        // The count is checked before libheif parses anything, so a file declaring too many items
        // is refused before libheif builds anything for them.
        const std::uint32_t items = DeclaredItems(file);
        if (items > kMaxHeifItems) {
            open.error = "refused: the file holds " + std::to_string(items) + " items (more than "
                + std::to_string(kMaxHeifItems) + ")";
            return open;
        }
        // DeclaredItems leaves the position wherever its last read ended.
        std::rewind(file);
        open.context.reset(heif_context_alloc());
        if (!open.context) {
            open.error = "not enough memory";
            return open;
        }
        // Each side of a picture is held to what the pixel limit allows for a panorama.
        heif_context_set_maximum_image_size_limit(open.context.get(), 1 << 16);
        // HeifMemoryNeed passes 0 here and never decodes.
        heif_context_set_max_decoding_threads(open.context.get(), threads);
        heif_error error =
            heif_context_read_from_reader(open.context.get(), &kReader, file, nullptr);
        if (error.code != heif_error_Ok) {
            open.error = Reason(error);
            return open;
        }
        heif_image_handle *handle = nullptr;
        error = heif_context_get_primary_image_handle(open.context.get(), &handle);
        // The handle is owned before the error is checked, so it is released either way.
        open.handle.reset(handle);
        if (error.code != heif_error_Ok) {
            open.error = Reason(error);
            return open;
        }
        // The coded size bounds what libheif allocates, whatever the transformations make of it.
        const auto codedWidth = static_cast<std::uint64_t>(std::max(
            heif_image_handle_get_ispe_width(handle), heif_image_handle_get_width(handle)));
        const auto codedHeight = static_cast<std::uint64_t>(std::max(
            heif_image_handle_get_ispe_height(handle), heif_image_handle_get_height(handle)));
        // Only the first failing check sets `error`. The context and handle are returned either
        // way, and every caller checks `error` first.
        if (heif_image_handle_get_width(handle) <= 0 || heif_image_handle_get_height(handle) <= 0) {
            open.error = "the HEIF file is damaged (its picture has no size)";
        } else if (codedWidth * codedHeight > kMaxSourcePixels) {
            open.error = "picture too large";
        } else if (static_cast<std::uint64_t>(FileSize(file)) * kMaxPixelsPerByte
            < codedWidth * codedHeight) {
            // A few bytes that claim a huge picture would still have libheif allocate and clear
            // all of it.
            open.error = "refused: the file is too small for the picture it says it holds";
        }
        return open;
    }

    int BitsOf(const heif_image_handle *handle)
    {
        const int bits = heif_image_handle_get_luma_bits_per_pixel(handle);
        // 10 stays 10 and 16 stays 16. Anything of 8 or less, including a negative answer, becomes
        // 8. DecodeHeif requires the decoded plane to report this same range.
        return bits > 8 ? std::min(bits, 16) : 8;
    }

    // The sRGB conversion that the picture's colour profile or description asks for; null when
    // none is needed or it cannot be used, `problem` saying why in the latter case.
    std::shared_ptr<const CSrgbTransform> ToSrgb(
        const heif_image_handle *handle, std::string &problem)
    {
        problem.clear();
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
        // Both types carry raw ICC bytes. The size is checked before the buffer is allocated.
        if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
            const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
            if (size > kMaxIccProfileBytes) {
                // The shift by 20 turns bytes into MiB.
                problem = "it is larger than " + std::to_string(kMaxIccProfileBytes >> 20) + " MiB";
                return nullptr;
            }
            std::vector<std::uint8_t> bytes(size);
            const heif_error error = heif_image_handle_get_raw_color_profile(handle, bytes.data());
            if (error.code != heif_error_Ok) {
                problem = std::string("it cannot be read (") + error.message + ")";
                return nullptr;
            }
            // Bgr matches the rows that CAreaAverager writes, which the conversion then changes in
            // place.
            return CSrgbTransform::FromIcc(
                bytes.data(), bytes.size(), ColorModel::Rgb, PixelLayout::Bgr, problem);
        }
        if (type == heif_color_profile_type_nclx) {
            heif_color_profile_nclx *raw = nullptr;
            // Here the result is null and `problem` stays empty, so the picture is kept as decoded
            // and no problem is reported.
            if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok) {
                return nullptr;
            }
            const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
            ColorDescription description;
            // The transfer is always taken. The primaries and white point are filled only when
            // given with a positive white y; otherwise the description keeps its own values.
            description.transfer = static_cast<int>(nclx->transfer_characteristics);
            // Unspecified primaries are taken for sRGB's, as a file without any description.
            if (nclx->color_primaries != heif_color_primaries_unspecified
                && nclx->color_primary_white_y > 0) {
                description.primaries[0][0] = nclx->color_primary_red_x;
                description.primaries[0][1] = nclx->color_primary_red_y;
                description.primaries[1][0] = nclx->color_primary_green_x;
                description.primaries[1][1] = nclx->color_primary_green_y;
                description.primaries[2][0] = nclx->color_primary_blue_x;
                description.primaries[2][1] = nclx->color_primary_blue_y;
                description.white[0] = nclx->color_primary_white_x;
                description.white[1] = nclx->color_primary_white_y;
            }
            return CSrgbTransform::FromDescription(description, PixelLayout::Bgr, problem);
        }
        // Any other profile type means no conversion.
        return nullptr;
    }

    // Output rows of the result from the decoded picture: every source pixel flattened onto white
    // and summed per output pixel, then each sum divided with rounding to 8 bits.
    class CAreaAverager
    {
    public:
        // m_max is the largest sample, e.g. 1023 for 10 bits. m_sums holds three sums per output
        // column, e.g. 501 columns for width 1001 and d 2.
        CAreaAverager(const std::uint8_t *plane, int stride, int width, int height, int channels,
            int bits, bool premultiplied, unsigned d)
            : m_plane(plane)
            , m_stride(stride)
            , m_width(width)
            , m_height(height)
            , m_channels(channels)
            , m_max((1u << bits) - 1)
            , m_wide(bits > 8)
            , m_premultiplied(premultiplied)
            , m_d(d)
            , m_sums(static_cast<std::size_t>((width + d - 1) / d) * 3)
        { }

        // Output row `row` as B, G, R into `bgr`.
        void Row(int row, std::uint8_t *bgr)
        {
            // The sums start from zero for each output row.
            std::fill(m_sums.begin(), m_sums.end(), 0);
            const int d = static_cast<int>(m_d);
            const int top = row * d;
            // The last output row may cover fewer source rows. For example, height 5 and d 2 give
            // row 2 top = 4 and rows = 1.
            const int rows = std::min(d, m_height - top);
            const int outWidth = static_cast<int>(m_sums.size() / 3);
            for (int y = top; y < top + rows; ++y) {
                const std::uint8_t *line = m_plane + static_cast<std::size_t>(y) * m_stride;
                // 8-bit RGB without alpha needs no flattening and takes the faster loop.
                if (!m_wide && m_channels == 3) {
                    AddPlainRow(line);
                    continue;
                }
                // `x` carries over from one output column to the next, so each source column is
                // added to exactly one output pixel.
                for (int ox = 0, x = 0; ox < outWidth; ++ox) {
                    std::uint64_t *sum = &m_sums[static_cast<std::size_t>(ox) * 3];
                    for (const int end = std::min(x + d, m_width); x < end; ++x) {
                        for (int c = 0; c < 3; ++c) {
                            sum[c] += Flattened(line, x, c);
                        }
                    }
                }
            }
            for (int ox = 0; ox < outWidth; ++ox) {
                const int columns = std::min(d, m_width - ox * d);
                // The sums are in the source's scale, so multiplying by 255 and dividing by rows,
                // columns and max gives 8 bits with rounding. For example, a 2 x 2 block of 255
                // gives (1020 * 255 + 510) / 1020 = 255.
                const std::uint64_t divisor = static_cast<std::uint64_t>(rows) * columns * m_max;
                for (int c = 0; c < 3; ++c) {
                    // Sum c = 0 is red, so it goes to byte 2, giving B, G, R order.
                    bgr[ox * 3 + 2 - c] = static_cast<std::uint8_t>(
                        (m_sums[static_cast<std::size_t>(ox) * 3 + c] * 255 + divisor / 2)
                        / divisor);
                }
            }
        }

    private:
        // 8-bit R, G, B without alpha, the common case: the samples summed as they lie.
        void AddPlainRow(const std::uint8_t *line)
        {
            const int d = static_cast<int>(m_d);
            std::uint64_t *sum = m_sums.data();
            // Each block's part of one source row is summed in 32 bits before being added to the
            // 64-bit totals.
            for (int x = 0; x < m_width; sum += 3) {
                std::uint32_t r = 0, g = 0, b = 0;
                for (const int end = std::min(x + d, m_width); x < end; ++x, line += 3) {
                    r += line[0];
                    g += line[1];
                    b += line[2];
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
            }
        }

        std::uint32_t Sample(const std::uint8_t *line, int x, int c) const
        {
            const std::size_t at = static_cast<std::size_t>(x) * m_channels + c;
            if (!m_wide) {
                return line[at];
            }
            // Wide samples are little-endian, as the _LE chroma asked of libheif.
            return static_cast<std::uint32_t>(line[at * 2] | line[at * 2 + 1] << 8);
        }

        // Channel c of pixel x over white: c·a + max·(max − a), divided by max with rounding, or
        // c + max − a for premultiplied values.
        std::uint32_t Flattened(const std::uint8_t *line, int x, int c) const
        {
            // Clamping keeps 16-bit storage holding values above the bit range from exceeding max.
            const std::uint32_t value = std::min(Sample(line, x, c), m_max);
            if (m_channels == 3) {
                return value;
            }
            const std::uint32_t alpha = std::min(Sample(line, x, 3), m_max);
            if (m_premultiplied) {
                // A premultiplied value already carries its alpha, so only white's share max − a
                // is added, clamped to max.
                return std::min(value + m_max - alpha, m_max);
            }
            // For example, 8 bits, value 200 and alpha 128 give (25600 + 32385 + 127) / 255 = 227.
            return (value * alpha + m_max * (m_max - alpha) + m_max / 2) / m_max;
        }

        const std::uint8_t *m_plane;
        int m_stride;
        int m_width;
        int m_height;
        int m_channels;
        std::uint32_t m_max;
        bool m_wide;
        bool m_premultiplied;
        unsigned m_d;
        std::vector<std::uint64_t> m_sums;
    };

} // namespace

bool LooksLikeHeif(const std::uint8_t *head, std::size_t size)
{
    // Only 'ftyp' at offset 4 is checked. The brand is not, so any file with that box passes here
    // and is left to libheif.
    return size >= 12 && std::memcmp(head + 4, "ftyp", 4) == 0;
}

HeifDecoded DecodeHeif(
    std::FILE *file, int denom, Orientation orientation, ColorProfile profile, int threads)
{
    HeifDecoded result;
    try {
        OpenHeif open = Open(file, threads);
        if (!open.error.empty()) {
            result.error = open.error;
            return result;
        }
        heif_image_handle *handle = open.handle.get();
        const int bits = BitsOf(handle);
        const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
        // The chroma follows the luma depth and alpha, matching the channel count and `bits` given
        // to CAreaAverager.
        const heif_chroma chroma = bits > 8
            ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
            : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
        std::shared_ptr<const CSrgbTransform> toSrgb;
        if (profile == ColorProfile::ConvertToSrgb) {
            // A conversion that cannot be built leaves its reason in profileProblem, and the
            // picture is still decoded, without conversion.
            toSrgb = ToSrgb(handle, result.profileProblem);
        }

        const std::unique_ptr<heif_decoding_options, OptionsFree> options(
            heif_decoding_options_alloc());
        if (!options) {
            result.error = "not enough memory";
            return result;
        }
        // With AsStored the pixels come as coded. Otherwise libheif rotates and mirrors them, so
        // width and height below are read from the decoded picture.
        options->ignore_transformations = orientation == Orientation::AsStored ? 1 : 0;
        heif_image *decoded = nullptr;
        const heif_error error =
            heif_decode_image(handle, &decoded, heif_colorspace_RGB, chroma, options.get());
        const ImagePtr picture(decoded);
        if (error.code != heif_error_Ok) {
            result.error = Reason(error);
            return result;
        }
        heif_error warning;
        // Only the first warning is reported.
        if (heif_image_get_decoding_warnings(decoded, 0, &warning, 1) > 0) {
            result.warning = warning.message ? warning.message : "damaged data";
        }
        const int width = heif_image_get_width(decoded, heif_channel_interleaved);
        const int height = heif_image_get_height(decoded, heif_channel_interleaved);
        int stride = 0;
        const std::uint8_t *plane =
            heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
        if (!plane || width <= 0 || height <= 0
            || heif_image_get_bits_per_pixel_range(decoded, heif_channel_interleaved) != bits) {
            result.error = "the picture cannot be decoded (libheif gave no picture)";
            return result;
        }

        // Output sizes round up. For example, width 1001 with d 4 gives 251 columns.
        const unsigned d = ScaleDenominator(denom);
        const int outWidth = static_cast<int>((width + d - 1) / d);
        const int outHeight = static_cast<int>((height + d - 1) / d);
        // Leaving the bitmap uninitialized is enough, since Row writes every byte of each output
        // row's outWidth pixels.
        result.bitmap = CWorkingBitmap::CreateUninitialized(outWidth, outHeight);
        if (!result.bitmap) {
            result.error = "not enough memory for the picture";
            return result;
        }
        CAreaAverager averager(plane, stride, width, height, alpha ? 4 : 3, bits,
            heif_image_handle_is_premultiplied_alpha(handle) != 0, d);
        for (int row = 0; row < outHeight; ++row) {
            std::uint8_t *bgr = result.bitmap->PictureRow(row);
            averager.Row(row, bgr);
            if (toSrgb) {
                toSrgb->Convert(bgr, bgr, outWidth);
            }
        }
    } catch (const std::bad_alloc &) {
        result.bitmap.reset();
        result.error = "not enough memory for the picture";
    }
    return result;
}

std::size_t HeifMemoryNeed(std::FILE *file, int denom)
{
    try {
        // This opens the file with the same checks as a decode, without decoding.
        const OpenHeif open = Open(file, 0);
        if (!open.error.empty()) {
            return 0;
        }
        const heif_image_handle *handle = open.handle.get();
        const auto width = static_cast<std::size_t>(std::max(
            heif_image_handle_get_ispe_width(handle), heif_image_handle_get_width(handle)));
        const auto height = static_cast<std::size_t>(std::max(
            heif_image_handle_get_ispe_height(handle), heif_image_handle_get_height(handle)));
        const std::size_t sampleBytes = BitsOf(handle) > 8 ? 2 : 1;
        const std::size_t channels = heif_image_handle_has_alpha_channel(handle) ? 4 : 3;
        const unsigned d = ScaleDenominator(denom);
        // For example, 4000 x 3000 8-bit RGB at d 1 gives the file's size plus 12,000,000 * 3 * 2
        // = 72,000,000 bytes, plus the bitmap's stride times 3000.
        const std::size_t pixels = width * height;
        // The compressed tiles, the decoder's planes (full chroma at most), the interleaved
        // picture, and the result.
        return static_cast<std::size_t>(FileSize(file)) + pixels * sampleBytes * channels * 2
            + CWorkingBitmap::StrideFor(static_cast<int>((width + d - 1) / d))
            * ((height + d - 1) / d);
    } catch (const std::bad_alloc &) {
        // 0 here and after a failed Open means no estimate.
        return 0;
    }
}

} // namespace image
