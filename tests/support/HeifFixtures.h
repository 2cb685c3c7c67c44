#pragma once

#include <cstdint>
#include <vector>

#include "support/JpegFixtures.h"

// Small HEIC files made in the test run with libheif and its x265 encoder, and a plain libheif
// decode of them, as references.
namespace testing_support {

struct HeicOptions
{
    int quality = 90;
    int bits = 8; // 8, or 10 with samples scaled from the 8-bit picture
    // One value per pixel (top row first) for an alpha channel; none when empty.
    std::vector<std::uint8_t> alpha;
    int orientation = 1; // 1-8, written as the rotation and mirror boxes
    std::vector<std::uint8_t> iccProfile; // written as the 'prof' colour profile
    // With colourPrimaries not 0: a colour description (nclx) with these H.273 codes instead.
    int colourPrimaries = 0;
    int transfer = 13;
};

// `picture` as a HEIC file; throws std::runtime_error when libheif cannot encode.
std::vector<std::uint8_t> EncodeHeic(const RgbPicture &picture, const HeicOptions &options = {});

// A plain libheif decode of the primary picture, transformations applied unless `asStored`:
// interleaved samples (R, G, B and A when it has alpha), 16 bits each, little-endian values in
// host order, `bits` significant.
struct HeicSamples
{
    int width = 0;
    int height = 0;
    int channels = 0;
    int bits = 0;
    std::vector<std::uint16_t> samples;
};
HeicSamples DecodeHeicReference(const std::vector<std::uint8_t> &heic, bool asStored = false);

} // namespace testing_support
