#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/JpegFixtures.h"

// ICC profiles made in the test run with LittleCMS from published colour-space definitions, JPEGs
// that embed them, and an independent conversion to sRGB written out from the published matrices.
namespace testing_support {

// An RGB colour space as its standard publishes it: the chromaticities of its primaries and white,
// its matrix from linear R, G, B to XYZ, and its transfer curve (a pure power, or sRGB's curve).
struct PublishedSpace
{
    const char *name;
    double primaries[3][2]; // x, y of R, G, B
    double white[2];
    double toXyz[3][3];
    double gamma; // 0: sRGB's piecewise curve
};

extern const PublishedSpace kSrgb;
extern const PublishedSpace kAdobeRgb; // Adobe RGB (1998)
extern const PublishedSpace kDisplayP3;
// Wider than any of these (the primaries of ROMM RGB, with its D50 white): coefficients of its
// conversion to sRGB reach 2.
extern const PublishedSpace kWideGamut;

void PrintTo(const PublishedSpace &space, std::ostream *os);

// A display profile of `space` built by LittleCMS from its primaries, white and curve (a
// parametric curve; with `tabulated`, 1024 samples of it, as many cameras write sRGB).
std::vector<std::uint8_t> RgbProfile(const PublishedSpace &space, bool tabulated = false);
// A grey profile (gamma 2.2) and a device link: each of a kind that an RGB photo cannot use.
std::vector<std::uint8_t> GreyProfile();
std::vector<std::uint8_t> DeviceLinkProfile();
// An output profile of CMYK whose table takes inks c, m, y, k (0 to 1) to the sRGB colour R = (1 -
// y)(1 - k), G = (1 - m)(1 - k), B = (1 - c)(1 - k): the plain formula with cyan and yellow
// exchanged, so that a result made without the profile is far from it. Its grid has 17 points
// per ink, where LittleCMS samples an 8-bit CMYK conversion, and the products are what
// interpolation between them reproduces exactly; fewer make a smaller profile.
std::vector<std::uint8_t> CmykProfile(int gridPoints = 17);

// The contents of one APP2 segment carrying chunk `number` of `count` of a profile.
std::vector<std::uint8_t> IccChunk(int number, int count, const std::vector<std::uint8_t> &data);
// `jpeg` with `segments` (APP2 contents each) inserted after its JFIF segment, or after its start
// of image when it has none.
std::vector<std::uint8_t> WithApp2Segments(
    const std::vector<std::uint8_t> &jpeg, const std::vector<std::vector<std::uint8_t>> &segments);
// The APP2 contents that embed `profile` in chunks of at most `chunkBytes`, numbered in order.
std::vector<std::vector<std::uint8_t>> IccSegments(
    const std::vector<std::uint8_t> &profile, std::size_t chunkBytes = 65519);
// `jpeg` embedding `profile` in chunks of at most `chunkBytes`, numbered in order.
std::vector<std::uint8_t> WithIccProfile(const std::vector<std::uint8_t> &jpeg,
    const std::vector<std::uint8_t> &profile, std::size_t chunkBytes = 65519);

// `picture`, whose values are in `space`, converted to sRGB from the published matrices: decoded
// through the space's curve, to XYZ and on to linear sRGB, clipped, encoded and rounded.
RgbPicture PublishedToSrgb(const RgbPicture &picture, const PublishedSpace &space);
// The sRGB colour of CmykProfile's inks, as 8-bit values the decoder delivers for a CMYK JPEG
// (`inverted`: as Adobe stores them, 255 = no ink).
void CmykProfileToSrgb(const std::uint8_t cmyk[4], bool inverted, std::uint8_t rgb[3]);

// A colour chart: 8x8 patches of every mixture of eight levels per channel, then greys.
RgbPicture MakeColorChart();

} // namespace testing_support
