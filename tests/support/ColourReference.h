#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "image/ColorAdjust.h"
#include "support/JpegFixtures.h"

// The slow path of the colour shift, as the references of the tests that check the product's
// output bytes: a plain decode, the double arithmetic per pixel, a plain encode.
namespace testing_support {

// `picture` with every pixel adjusted by AdjustPixelReference.
RgbPicture Adjusted(RgbPicture picture, const image::ColorShift &shift);

// A plain decode of `jpeg` at 1/denom, the shift per pixel when enabled, a plain encode.
std::vector<std::uint8_t> ShrinkReference(const std::vector<std::uint8_t> &jpeg, unsigned denom,
    int quality, const image::ColorShift &shift, bool jfif = true);

// Patches of every hue across the picture, from full to faint saturation down the upper half
// and from full to dark brightness down the lower half, with a band of greys at the bottom.
RgbPicture MakeColourChart(int width, int height);

// Settings of the colour dialog for a shrink of the chart: several hues in each sixth of the
// circle, with the ends of saturation and brightness among others.
struct ChartSetting
{
    int hue;
    int saturation;
    int value;
};
void PrintTo(const ChartSetting &setting, std::ostream *os);
extern const std::vector<ChartSetting> kChartSettings;

} // namespace testing_support
