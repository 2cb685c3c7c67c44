/*
 * Builds the reference images that colour-shift tests compare against. Adjusted runs the per-pixel
 * reference shift over a packed RGB picture, and ShrinkReference decodes a JPEG at 1/denom scale,
 * shifts it only when the shift is enabled, then re-encodes it. MakeColourChart draws a synthetic
 * hue chart, and kChartSettings lists the hue, saturation and value cases, which PrintTo names.
 */
#include "ColourReference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace testing_support {

RgbPicture Adjusted(RgbPicture picture, const image::ColorShift &shift)
{
    // Pixels are packed as R, G, B bytes, so each step of 3 handles one pixel.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        image::AdjustPixelReference(
            shift, picture.pixels[i], picture.pixels[i + 1], picture.pixels[i + 2]);
    }
    return picture;
}

std::vector<std::uint8_t> ShrinkReference(const std::vector<std::uint8_t> &jpeg, unsigned denom,
    int quality, const image::ColorShift &shift, bool jfif)
{
    RgbPicture decoded = DecodeReference(jpeg, denom);
    if (shift.enabled) {
        decoded = Adjusted(std::move(decoded), shift);
    }
    return EncodeReference(decoded, quality, jfif);
}

RgbPicture MakeColourChart(int width, int height)
{
    RgbPicture chart{
        width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // The bottom eighth, at least one row, is a grey ramp. For example, height 64 gives 8 grey
    // rows and half = 28.
    const int greyRows = std::max(1, height / 8);
    const int half = (height - greyRows) / 2;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t *p = chart.pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            if (y >= height - greyRows) {
                // Ramps from 0 at the first column to 255 at the last; the max keeps a width of 1
                // from dividing by zero.
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(x * 255 / std::max(1, width - 1));
                continue;
            }
            // Patches of 4x4 pixels, so that the decoder at 1/2 and 1/4 still sees each colour.
            const double hue = 6.0 * (x / 4 * 4) / width;
            // Runs from 0 up to just under 1 within each half. The top half fades saturation and
            // the bottom half fades value, each down to about 0.1.
            const double band = static_cast<double>((y < half ? y : y - half) / 4 * 4) / half;
            const double saturation = y < half ? 1.0 - 0.9 * band : 1.0;
            const double value = y < half ? 1.0 : 1.0 - 0.9 * band;
            const double f = hue - std::floor(hue);
            // HSV to RGB: c holds value, p, q and t, and kPick chooses the order for each of the
            // six hue sectors.
            const double c[4] = {value, value * (1 - saturation), value * (1 - saturation * f),
                value * (1 - saturation * (1 - f))};
            static const int kPick[6][3] = {
                {0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
            const int *pick = kPick[static_cast<int>(hue) % 6];
            for (int k = 0; k < 3; ++k) {
                p[k] = static_cast<std::uint8_t>(std::lround(255 * c[pick[k]]));
            }
        }
    }
    return chart;
}

void PrintTo(const ChartSetting &setting, std::ostream *os)
{
    // Spells out minus signs, so {-45, 100, -50} prints as
    // hue_minus45_saturation_100_value_minus50.
    auto signedName = [](int x) { return (x < 0 ? "minus" : "") + std::to_string(std::abs(x)); };
    *os << "hue_" << signedName(setting.hue) << "_saturation_" << signedName(setting.saturation)
        << "_value_" << signedName(setting.value);
}

const std::vector<ChartSetting> kChartSettings = {
    {0, 40, 10}, // the defaults
    {-180, 100, 100},
    {-150, -100, 50},
    {-135, 40, 10},
    {-121, 0, 0},
    {-91, 100, -50},
    {-90, -50, 100},
    {-61, 40, -100},
    {-60, 100, 0},
    {-45, 100, -50},
    {-2, 100, 100},
    {-1, -50, 10},
    {1, 0, 0},
    {30, -100, -100},
    {45, 40, 100},
    {59, -100, 100},
    {60, 100, 100},
    {90, 0, 0},
    {119, -50, 50},
    {120, 40, 10},
    {135, 100, -50},
    {150, -100, 10},
    {179, 100, 100},
    {180, 0, 0},
};

} // namespace testing_support
