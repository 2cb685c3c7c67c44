/*
 * Makes HEIC test files with libheif and decodes them back as plain references. EncodeHeic copies
 * the 8-bit picture into an interleaved RGB or RGBA image at 8 or 10 bits, attaches an ICC or nclx
 * colour description, encodes it with libheif's HEVC encoder and streams the file into a vector
 * through the Append writer. DecodeHeicReference reads the primary image, asks for interleaved
 * RGB(A) at its luma depth and widens each sample to 16 bits. Every libheif result goes through
 * Check, and each libheif object sits in a unique_ptr with its release function, so a throw frees
 * what was made.
 */
#include "HeifFixtures.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <libheif/heif.h>

namespace testing_support {

namespace {

    // Turns a failing libheif result into std::runtime_error whose message starts with the step's
    // name, such as "encode: ...", so a failing test shows which call refused.
    void Check(const heif_error &error, const char *what)
    {
        if (error.code != heif_error_Ok) {
            throw std::runtime_error(std::string(what) + ": " + error.message);
        }
    }

    // Writer callback for heif_context_write: `userdata` is the vector passed there, and each
    // block libheif hands over is appended in order. It always reports success.
    heif_error Append(heif_context *, const void *data, std::size_t size, void *userdata)
    {
        auto &bytes = *static_cast<std::vector<std::uint8_t> *>(userdata);
        const auto *begin = static_cast<const std::uint8_t *>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    }

} // namespace

std::vector<std::uint8_t> EncodeHeic(const RgbPicture &picture, const HeicOptions &options)
{
    // Initialises libheif before any context is allocated.
    heif_init(nullptr);
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(
        heif_context_alloc(), &heif_context_free);
    heif_encoder *rawEncoder = nullptr;
    // Asks the context for an HEVC encoder. Throws "encoder: ..." when libheif has none.
    Check(heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder),
        "encoder");
    const std::unique_ptr<heif_encoder, void (*)(heif_encoder *)> encoder(
        rawEncoder, &heif_encoder_release);
    Check(heif_encoder_set_lossy_quality(encoder.get(), options.quality), "quality");

    // Any non-empty alpha turns on a fourth channel. It is read at the pixel's index, so it needs
    // one value per pixel.
    const bool alpha = !options.alpha.empty();
    const bool wide = options.bits > 8;
    // At 10 bits each sample takes two little-endian bytes (the _LE layouts). At 8 bits each
    // sample is one byte.
    const heif_chroma chroma = wide
        ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
        : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image *rawImage = nullptr;
    Check(heif_image_create(picture.width, picture.height, heif_colorspace_RGB, chroma, &rawImage),
        "image");
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(
        rawImage, &heif_image_release);
    Check(heif_image_add_plane(
              image.get(), heif_channel_interleaved, picture.width, picture.height, options.bits),
        "plane");
    int stride = 0;
    std::uint8_t *plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    // 255 at 8 bits and 1023 at 10 bits.
    const unsigned max = (1u << options.bits) - 1;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const std::size_t pixel = static_cast<std::size_t>(y) * picture.width + x;
                const unsigned value = c < 3 ? picture.pixels[pixel * 3 + c] : options.alpha[pixel];
                // Rescales 0..255 to 0..max, rounded. At 10 bits, 128 gives (130944 + 127) / 255 =
                // 514 and 255 gives 1023. At 8 bits the +127 never carries, so each value stays as
                // it is.
                const unsigned scaled = (value * max + 127) / 255;
                // Rows advance by libheif's stride, which can exceed the packed width. Within a
                // row the sample index is doubled when samples are two bytes wide.
                std::uint8_t *at = plane + static_cast<std::size_t>(y) * stride
                    + (static_cast<std::size_t>(x) * channels + c) * (wide ? 2 : 1);
                // Low byte first, then for 10 bits the high byte, matching the little-endian
                // chroma chosen above.
                at[0] = static_cast<std::uint8_t>(scaled);
                if (wide) {
                    at[1] = static_cast<std::uint8_t>(scaled >> 8);
                }
            }
        }
    }
    if (!options.iccProfile.empty()) {
        Check(heif_image_set_raw_color_profile(
                  image.get(), "prof", options.iccProfile.data(), options.iccProfile.size()),
            "profile");
    }
    // Stays empty unless nclx codes are asked for. Its pointer goes into the encoding options, so
    // it has to live until heif_context_encode_image returns.
    std::unique_ptr<heif_color_profile_nclx, void (*)(heif_color_profile_nclx *)> nclx(
        nullptr, &heif_nclx_color_profile_free);
    if (options.colourPrimaries != 0) {
        nclx.reset(heif_nclx_color_profile_alloc());
        Check(heif_nclx_color_profile_set_color_primaries(
                  nclx.get(), static_cast<std::uint16_t>(options.colourPrimaries)),
            "primaries");
        Check(heif_nclx_color_profile_set_transfer_characteristics(
                  nclx.get(), static_cast<std::uint16_t>(options.transfer)),
            "transfer");
        Check(heif_image_set_nclx_color_profile(image.get(), nclx.get()), "nclx");
    }
    const std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options *)> encoding(
        heif_encoding_options_alloc(), &heif_encoding_options_free);
    // The option's 1-8 value is passed through unchanged as libheif's orientation.
    encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
    encoding->output_nclx_profile = nclx.get();
    // Left to itself, libheif writes no colour description for Apple's sake.
    encoding->macOS_compatibility_workaround_no_nclx_profile = nclx ? 0 : 1;
    Check(heif_context_encode_image(
              context.get(), image.get(), encoder.get(), encoding.get(), nullptr),
        "encode");
    std::vector<std::uint8_t> bytes;
    // Version 1 writer: libheif calls Append with the address of `bytes` until the whole file is
    // written.
    heif_writer writer = {1, &Append};
    Check(heif_context_write(context.get(), &writer, &bytes), "write");
    return bytes;
}

HeicSamples DecodeHeicReference(const std::vector<std::uint8_t> &heic, bool asStored)
{
    heif_init(nullptr);
    const std::unique_ptr<heif_context, void (*)(heif_context *)> context(
        heif_context_alloc(), &heif_context_free);
    // Reads without copying, so `heic` is referenced by the context for its whole life. The
    // context is local and freed before return.
    Check(heif_context_read_from_memory_without_copy(
              context.get(), heic.data(), heic.size(), nullptr),
        "read");
    heif_image_handle *rawHandle = nullptr;
    Check(heif_context_get_primary_image_handle(context.get(), &rawHandle), "primary");
    const std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle *)> handle(
        rawHandle, &heif_image_handle_release);
    HeicSamples result;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // Depth is at least 8, so a smaller or unknown luma depth still gives one of the 8-bit
    // layouts.
    result.bits = std::max(8, heif_image_handle_get_luma_bits_per_pixel(handle.get()));
    result.channels = alpha ? 4 : 3;
    const bool wide = result.bits > 8;
    const std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options *)> options(
        heif_decoding_options_alloc(), &heif_decoding_options_free);
    // With asStored the rotation and mirror boxes are not applied, so the stored picture comes
    // back as encoded.
    options->ignore_transformations = asStored ? 1 : 0;
    heif_image *rawImage = nullptr;
    Check(
        heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
            wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                 : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB),
            options.get()),
        "decode");
    const std::unique_ptr<heif_image, void (*)(const heif_image *)> image(
        rawImage, &heif_image_release);
    // Size comes from the decoded image. With transformations applied, orientations that turn a
    // quarter give width and height swapped against the stored picture.
    result.width = heif_image_get_width(image.get(), heif_channel_interleaved);
    result.height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t *plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    // Counts samples, not bytes. In the wide case each sample spans two bytes of the plane row.
    const std::size_t perRow = static_cast<std::size_t>(result.width) * result.channels;
    result.samples.resize(perRow * result.height);
    for (int y = 0; y < result.height; ++y) {
        const std::uint8_t *line = plane + static_cast<std::size_t>(y) * stride;
        for (std::size_t i = 0; i < perRow; ++i) {
            // Builds each 10-bit value low byte first: bytes 0x02 then 0x03 give 0x0302 = 770.
            result.samples[y * perRow + i] =
                wide ? static_cast<std::uint16_t>(line[i * 2] | line[i * 2 + 1] << 8) : line[i];
        }
    }
    return result;
}

} // namespace testing_support
