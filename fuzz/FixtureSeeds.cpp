// Writes seeds for load_jpeg_fuzzer that make-seeds.sh cannot make with the command-line tools,
// with the tests' fixtures: small JPEGs that embed the ICC profiles the tests build from published
// colour spaces (matrix profiles, a CMYK table, grey, a device link), one split in several chunks,
// a damaged one; and small HEIC files (turned, 10 bits, alpha, a Display P3 profile). Each file is
// behind a control byte, as the fuzzer reads its input.
//
// usage: fixture_seeds FOLDER

#include <cstdio>
#include <string>
#include <vector>

#include "support/HeifFixtures.h"
#include "support/IccFixtures.h"
#include "support/JpegFixtures.h"
#include "support/TempDir.h"

using namespace testing_support;

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fixture_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    EncodeOptions cmykOptions;
    cmykOptions.kind = JpegKind::AdobeCmyk;
    EncodeOptions greyOptions;
    greyOptions.kind = JpegKind::Grey;
    EncodeOptions turnedOptions;
    turnedOptions.orientation = 6;
    const RgbPicture picture = MakePhotoLike(24, 16);
    const std::vector<std::uint8_t> rgb = EncodeJpeg(picture);
    HeicOptions turned, deep, transparent, wide;
    turned.orientation = 6;
    deep.bits = 10;
    transparent.alpha.assign(static_cast<std::size_t>(picture.width) * picture.height, 128);
    wide.iccProfile = RgbProfile(kDisplayP3);
    std::vector<std::uint8_t> cut = RgbProfile(kAdobeRgb);
    cut.resize(cut.size() - 30);

    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> seeds = {
        {"icc-adobe-rgb", WithIccProfile(rgb, RgbProfile(kAdobeRgb))},
        {"icc-display-p3-turned",
            WithIccProfile(EncodeJpeg(picture, turnedOptions), RgbProfile(kDisplayP3))},
        {"icc-srgb-tabulated", WithIccProfile(rgb, RgbProfile(kSrgb, true))},
        {"icc-romm-rgb", WithIccProfile(rgb, RgbProfile(kWideGamut))},
        {"icc-cmyk", WithIccProfile(EncodeJpeg(picture, cmykOptions), CmykProfile(3))},
        {"icc-grey", WithIccProfile(EncodeJpeg(picture, greyOptions), GreyProfile())},
        {"icc-device-link", WithIccProfile(rgb, DeviceLinkProfile())},
        {"icc-three-chunks", WithIccProfile(rgb, RgbProfile(kDisplayP3), 200)},
        {"icc-truncated", WithIccProfile(rgb, cut)},
        {"heic", EncodeHeic(picture)},
        {"heic-turned", EncodeHeic(picture, turned)},
        {"heic-10-bit", EncodeHeic(picture, deep)},
        {"heic-alpha", EncodeHeic(picture, transparent)},
        {"heic-display-p3", EncodeHeic(picture, wide)},
    };
    int written = 0;
    for (const auto &[name, bytes] : seeds) {
        for (int scale = 0; scale < 4; ++scale) {
            std::vector<std::uint8_t> seed = bytes;
            seed.insert(seed.begin(), static_cast<std::uint8_t>(written * 8 % 256 + scale));
            WriteFile(folder + "/" + name + "-" + std::to_string(scale), seed);
        }
        ++written;
    }
    std::printf("fixture_seeds: %d seeds in %s\n", written * 4, folder.c_str());
    return 0;
}
