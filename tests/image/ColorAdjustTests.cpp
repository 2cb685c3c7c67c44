#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/ColorAdjust.h"

using image::AdjustPixelReference;
using image::CColorAdjuster;
using image::ColorShift;

namespace image {
// Readable test names: the shift as hue/saturation/value.
void PrintTo(const ColorShift &shift, std::ostream *os)
{
    *os << shift.hue << "_" << shift.saturation << "_" << shift.value;
}
} // namespace image

namespace {

struct WorkedPixel
{
    std::array<int, 3> source;
    ColorShift shift;
    std::array<int, 3> hsv;
    std::array<int, 3> result;
};

void PrintTo(const WorkedPixel &p, std::ostream *os)
{
    *os << p.source[0] << "_" << p.source[1] << "_" << p.source[2] << "_shift_";
    image::PrintTo(p.shift, os);
}

ColorShift Shift(int hue, int saturation, int value)
{
    return ColorShift{true, hue, saturation, value};
}

const WorkedPixel kWorkedPixels[] = {
    {{255, 0, 0}, Shift(0, 40, 10), {0, 255, 255}, {255, 0, 0}},
    {{128, 128, 128}, Shift(0, 40, 10), {0, 0, 128}, {140, 140, 140}},
    {{200, 100, 50}, Shift(0, 40, 10), {14, 191, 200}, {220, 72, 0}},
    // 45 × 1.4000000000000001 = 63.00000000000001: a quotient by 100 would give 62.
    {{255, 210, 210}, Shift(0, 40, 10), {0, 45, 255}, {255, 192, 192}},
    {{10, 20, 30}, Shift(0, 40, 10), {149, 170, 30}, {3, 18, 33}},
    {{200, 100, 50}, Shift(0, 0, 0), {14, 191, 200}, {200, 100, 51}},
    {{1, 2, 3}, Shift(0, 0, 0), {149, 170, 3}, {1, 2, 3}},
    {{255, 0, 0}, Shift(180, 0, 0), {0, 255, 255}, {0, 255, 255}},
    {{255, 0, 0}, Shift(-1, 0, 0), {0, 255, 255}, {255, 0, 0}},
    {{255, 0, 0}, Shift(-2, 0, 0), {0, 255, 255}, {255, 0, 5}},
    {{200, 100, 50}, Shift(90, -50, -20), {14, 191, 200}, {111, 160, 101}},
    {{100, 150, 200}, Shift(-180, 100, 100), {149, 128, 200}, {255, 125, 0}},
};

class WorkedPixels : public ::testing::TestWithParam<WorkedPixel>
{ };

TEST_P(WorkedPixels, RgbToHsvGivesTheTabulatedHsv)
{
    const WorkedPixel &p = GetParam();
    int h, s, v;
    image::RgbToHsv(p.source[0], p.source[1], p.source[2], h, s, v);
    EXPECT_EQ((std::array<int, 3>{h, s, v}), p.hsv);
}

TEST_P(WorkedPixels, ReferenceAndTablesGiveTheTabulatedResult)
{
    const WorkedPixel &p = GetParam();
    std::uint8_t r = p.source[0], g = p.source[1], b = p.source[2];
    AdjustPixelReference(p.shift, r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), p.result);

    r = p.source[0], g = p.source[1], b = p.source[2];
    CColorAdjuster(p.shift).Adjust(r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), p.result);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkedPixels, ::testing::ValuesIn(kWorkedPixels));

TEST(HsvToRgb, GivesBackEveryGreyAndStaysInRange)
{
    for (int v = 0; v < 256; ++v) {
        int r, g, b;
        image::HsvToRgb(0, 0, v, r, g, b);
        ASSERT_EQ(r, v);
        ASSERT_EQ(g, v);
        ASSERT_EQ(b, v);
    }
    for (int h = 0; h < 256; h += 5) {
        for (int s = 0; s < 256; s += 15) {
            int r, g, b;
            image::HsvToRgb(h, s, 255, r, g, b);
            ASSERT_GE(std::min({r, g, b}), 0);
            ASSERT_LE(std::max({r, g, b}), 255);
        }
    }
}

TEST(ColorShift, SettingsBelowMinusHundredGiveZeroNotANegativeComponent)
{
    for (const ColorShift shift : {Shift(0, -150, 0), Shift(0, -100000, 0)}) {
        std::uint8_t r = 200, g = 100, b = 50;
        AdjustPixelReference(shift, r, g, b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{200, 200, 200}));
    }
    std::uint8_t r = 200, g = 100, b = 50;
    CColorAdjuster(Shift(0, 0, -101)).Adjust(r, g, b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 0, 0}));
}

TEST(ColorShift, ExtremeSettingsSaturateWithoutOverflow)
{
    std::uint8_t r = 200, g = 100, b = 50;
    AdjustPixelReference(Shift(2000000000, 2000000000, 2000000000), r, g, b);
    EXPECT_EQ(std::max({r, g, b}), 255);
}

using RowPath = CColorAdjuster::RowPath;

// Every vector path this machine can take, each of which the sweeps below hold against the
// reference (a processor without AVX-512 cannot prove that path: the run says what it swept).
std::vector<RowPath> VectorPaths()
{
    std::vector<RowPath> paths;
    for (const RowPath path : {RowPath::Avx2, RowPath::Avx512, RowPath::Avx512Vbmi}) {
        if (CColorAdjuster::HasRowPath(path)) {
            paths.push_back(path);
        }
    }
    return paths;
}

std::string SweptPaths()
{
    std::string names = "tables";
    for (const RowPath path : VectorPaths()) {
        names += std::string(", ") + CColorAdjuster::RowPathName(path);
    }
    return names;
}

// Says once per run which paths the sweeps compared with the reference on this machine.
class SweptPathsReport : public ::testing::Environment
{
public:
    void SetUp() override
    {
        std::printf("Row paths swept against the reference on this machine: %s (the product "
                    "takes %s)\n",
            SweptPaths().c_str(), CColorAdjuster::RowPathName(CColorAdjuster::BestRowPath()));
    }
};
[[maybe_unused]] ::testing::Environment *const kSweptPathsReport =
    ::testing::AddGlobalTestEnvironment(new SweptPathsReport);

TEST(RowPaths, TheProductTakesTheFastestPathThisMachineHas)
{
    ::testing::Test::RecordProperty("row_paths", SweptPaths());
    const std::vector<RowPath> paths = VectorPaths();
    EXPECT_EQ(CColorAdjuster::BestRowPath(), paths.empty() ? RowPath::Tables : paths.back());
    EXPECT_EQ(CColorAdjuster::HasVectorPath(), !paths.empty());
}

// Every fast path must be bit-identical to the plain double arithmetic for every colour. Each row
// of 256 blues ends in filler pixels, so that all 256 go through the vector steps (the AVX2 path
// leaves the last few pixels of a row to the tables).
class AllColours : public ::testing::TestWithParam<ColorShift>
{ };

TEST_P(AllColours, FastPathsMatchTheReference)
{
    const ColorShift shift = GetParam();
    const CColorAdjuster adjuster(shift);
    constexpr int kWidth = 256 + 16;
    std::vector<RowPath> paths = VectorPaths();
    paths.push_back(RowPath::Tables);
    std::uint8_t bgr[kWidth * 3] = {}, out[kWidth * 3];
    for (int r = 0; r < 256; ++r) {
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                bgr[b * 3 + 0] = static_cast<std::uint8_t>(b);
                bgr[b * 3 + 1] = static_cast<std::uint8_t>(g);
                bgr[b * 3 + 2] = static_cast<std::uint8_t>(r);
            }
            std::array<int, 3> expected[256];
            for (int b = 0; b < 256; ++b) {
                std::uint8_t rr = static_cast<std::uint8_t>(r), gg = static_cast<std::uint8_t>(g),
                             bb = static_cast<std::uint8_t>(b);
                AdjustPixelReference(shift, rr, gg, bb);
                expected[b] = {rr, gg, bb};
            }
            for (const RowPath path : paths) {
                adjuster.ConvertBgrRowToRgbWith(
                    path, bgr, out, path == RowPath::Tables ? 256 : kWidth);
                for (int b = 0; b < 256; ++b) {
                    const std::array<int, 3> got{out[b * 3], out[b * 3 + 1], out[b * 3 + 2]};
                    if (got != expected[b]) {
                        FAIL() << "colour " << r << "," << g << "," << b << ": "
                               << CColorAdjuster::RowPathName(path) << " gives " << got[0] << ","
                               << got[1] << "," << got[2] << ", reference " << expected[b][0] << ","
                               << expected[b][1] << "," << expected[b][2];
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, AllColours,
    ::testing::Values(Shift(0, 40, 10), Shift(0, 0, 0), Shift(-2, -50, 35), Shift(137, 100, -100),
        Shift(-180, -150, 120), Shift(90, 0, 0), Shift(-45, 40, 10)));

// The colours every setting of the sweep is checked on, as B,G,R: every grey; every colour made
// of the extreme and middle component values; every colour with two equal components, which
// holds the borders of the hue sectors (a tie of the maximum or of the minimum) and the colours
// nearest to grey; and a fixed, seeded draw of further colours, which reaches every hue at many
// distances from grey and so the borders of the sectors after any shift.
std::vector<std::uint8_t> SweepColours()
{
    std::vector<std::uint8_t> bgr;
    auto add = [&bgr](int r, int g, int b) {
        bgr.insert(bgr.end(),
            {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g),
                static_cast<std::uint8_t>(r)});
    };
    for (int v = 0; v < 256; ++v) {
        add(v, v, v);
    }
    const int kLevels[] = {0, 1, 2, 42, 43, 85, 127, 128, 129, 170, 213, 253, 254, 255};
    for (const int r : kLevels) {
        for (const int g : kLevels) {
            for (const int b : kLevels) {
                add(r, g, b);
            }
        }
    }
    for (int pair = 0; pair < 256; ++pair) {
        for (int other = 0; other < 256; ++other) {
            if (other != pair) {
                add(pair, pair, other);
                add(other, pair, pair);
                add(pair, other, pair);
            }
        }
    }
    std::mt19937 draw(20261213); // fixed: every run checks the same colours
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t bits = draw();
        add(bits & 255, bits >> 8 & 255, bits >> 16 & 255);
    }
    return bgr;
}

// Saturation and value steps: the ends of the dialog's range, steps between them, the defaults,
// and settings beyond the range that the factors clamp (below -100 every component scales to 0,
// above 100 many saturate at 255).
const int kSaturationSteps[] = {-150, -100, -50, 0, 40, 100, 150};
const int kValueSteps[] = {-150, -100, -50, 0, 10, 100, 150};
constexpr int kSteps = 7;

// Unoptimised and sanitizer builds run the vector path many times slower: there the sweep takes
// every eighth colour. The optimised build, which CI runs too, takes them all.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr std::size_t kSweepColourStride = 8;
#else
constexpr std::size_t kSweepColourStride = 1;
#endif

// Every hue setting from -180 to 180: every vector path this machine has, the table path and the
// reference must agree on every sweep colour, with every saturation step and every value step,
// paired so that each pair of steps meets at every seventh hue (over all six sectors), and with
// the defaults. The colours go through each vector path as one row; the AVX2 path leaves only the
// last few pixels of a row to the tables, and those are filler here.
class HueSweep : public ::testing::TestWithParam<int>
{ };

TEST_P(HueSweep, FastPathsMatchTheReferenceAtSaturationAndValueSteps)
{
    constexpr int kFiller = 16;
    // The colours, then the filler.
    static const std::vector<std::uint8_t> kSource = [] {
        const std::vector<std::uint8_t> all = SweepColours();
        std::vector<std::uint8_t> taken;
        for (std::size_t i = 0; i < all.size(); i += 3 * kSweepColourStride) {
            taken.push_back(all[i]);
            taken.push_back(all[i + 1]);
            taken.push_back(all[i + 2]);
        }
        taken.insert(taken.end(), 3 * kFiller, 0x80);
        return taken;
    }();
    const int count = static_cast<int>(kSource.size() / 3) - kFiller;
    const std::vector<RowPath> paths = VectorPaths();
    std::vector<std::vector<std::uint8_t>> vectors(
        paths.size(), std::vector<std::uint8_t>(kSource.size()));
    std::vector<std::uint8_t> tables(kSource.size()), reference(kSource.size());
    const int hue = GetParam();
    std::vector<std::pair<int, int>> settings = {{40, 10}};
    for (int i = 0; i < kSteps; ++i) {
        settings.emplace_back(
            kSaturationSteps[i], kValueSteps[(i + (hue % kSteps + kSteps)) % kSteps]);
    }
    for (const auto &[saturation, value] : settings) {
        const ColorShift shift = Shift(hue, saturation, value);
        const CColorAdjuster adjuster(shift);
        for (std::size_t p = 0; p < paths.size(); ++p) {
            adjuster.ConvertBgrRowToRgbWith(
                paths[p], kSource.data(), vectors[p].data(), count + kFiller);
        }
        adjuster.ConvertBgrRowToRgbTables(kSource.data(), tables.data(), count);
        for (int i = 0; i < 3 * count; i += 3) {
            std::uint8_t r = kSource[i + 2], g = kSource[i + 1], b = kSource[i];
            AdjustPixelReference(shift, r, g, b);
            reference[i] = r, reference[i + 1] = g, reference[i + 2] = b;
        }
        const auto end = reference.begin() + 3 * count;
        auto firstDifference = std::mismatch(reference.begin(), end, tables.begin()).first;
        for (const std::vector<std::uint8_t> &vector : vectors) {
            firstDifference = std::min(
                firstDifference, std::mismatch(reference.begin(), end, vector.begin()).first);
        }
        if (firstDifference != end) {
            const auto i = (firstDifference - reference.begin()) / 3 * 3;
            const auto pixel = [i](const std::vector<std::uint8_t> &rgb, int first) {
                return std::to_string(rgb[i + first]) + "," + std::to_string(rgb[i + 1]) + ","
                    + std::to_string(rgb[i + 2 - first]);
            };
            std::string got;
            for (std::size_t p = 0; p < paths.size(); ++p) {
                got += pixel(vectors[p], 0) + " (" + CColorAdjuster::RowPathName(paths[p]) + "), ";
            }
            FAIL() << "hue " << shift.hue << ", saturation " << saturation << ", value " << value
                   << ": colour " << pixel(kSource, 2) << " gives " << got << pixel(tables, 0)
                   << " (tables), reference " << pixel(reference, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryHue, HueSweep, ::testing::Range(-180, 181), [](const ::testing::TestParamInfo<int> &info) {
        return (info.param < 0 ? "minus" : "") + std::to_string(std::abs(info.param));
    });

// Every saturation and every value setting, each with every other: the fast paths read both
// through per-setting tables of the component (0..255) and the product of the two, so every pair
// is checked on a colour of every maximum v and every spread d (v >= d), which reaches every cell
// of those tables. The middle component and the channel order turn with the colour's index, and
// the hue setting with the pair's, so that every hue from -180 to 180 meets about as many pairs.
// Beside the dialog's range, settings that a hand-edited settings file can give: those the
// factors clamp (below -100 every component scales to 0) and those that saturate (above 100).
std::vector<int> PercentSettings()
{
    std::vector<int> settings;
    for (int percent = -101; percent <= 101; ++percent) {
        settings.push_back(percent);
    }
    settings.insert(settings.end(),
        {std::numeric_limits<int>::min(), -1000, -150, 102, 150, 199, 200, 254, 1000, 25400,
            std::numeric_limits<int>::max()});
    return settings;
}

// Unoptimised and sanitizer builds take every ninth spread of each maximum.
#if defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
constexpr int kSpreadStride = 9;
#else
constexpr int kSpreadStride = 1;
#endif

class SaturationValueSweep : public ::testing::TestWithParam<int>
{ };

TEST_P(SaturationValueSweep, FastPathsMatchTheReferenceWithEveryValueSetting)
{
    constexpr int kFiller = 16;
    static const std::vector<std::uint8_t> kSource = [] {
        std::vector<std::uint8_t> bgr;
        int index = 0;
        for (int v = 0; v < 256; ++v) {
            for (int d = 0; d <= v; d += (d == v - 1 ? 1 : kSpreadStride), ++index) {
                const int low = v - d;
                const int middle = low + (d == 0 ? 0 : (index * 37) % (d + 1));
                std::array<int, 3> rgb{v, middle, low};
                // Six orders of (max, middle, min): every sector of the hue circle.
                static const int kOrders[6][3] = {
                    {0, 1, 2}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}, {1, 2, 0}, {0, 2, 1}};
                const int *order = kOrders[index % 6];
                const std::array<int, 3> placed{rgb[order[0]], rgb[order[1]], rgb[order[2]]};
                bgr.insert(bgr.end(),
                    {static_cast<std::uint8_t>(placed[2]), static_cast<std::uint8_t>(placed[1]),
                        static_cast<std::uint8_t>(placed[0])});
            }
        }
        bgr.insert(bgr.end(), 3 * kFiller, 0x80);
        return bgr;
    }();
    static const std::vector<int> kSettings = PercentSettings();
    const int count = static_cast<int>(kSource.size() / 3) - kFiller;
    const std::vector<RowPath> paths = VectorPaths();
    std::vector<std::vector<std::uint8_t>> vectors(
        paths.size(), std::vector<std::uint8_t>(kSource.size()));
    std::vector<std::uint8_t> tables(kSource.size());
    const int saturationIndex = GetParam();
    const int saturation = kSettings[saturationIndex];
    for (std::size_t valueIndex = 0; valueIndex < kSettings.size(); ++valueIndex) {
        const int value = kSettings[valueIndex];
        const int hue =
            static_cast<int>((saturationIndex * kSettings.size() + valueIndex) % 361) - 180;
        const ColorShift shift = Shift(hue, saturation, value);
        const CColorAdjuster adjuster(shift);
        for (std::size_t p = 0; p < paths.size(); ++p) {
            adjuster.ConvertBgrRowToRgbWith(
                paths[p], kSource.data(), vectors[p].data(), count + kFiller);
        }
        adjuster.ConvertBgrRowToRgbTables(kSource.data(), tables.data(), count);
        for (int i = 0; i < 3 * count; i += 3) {
            std::uint8_t r = kSource[i + 2], g = kSource[i + 1], b = kSource[i];
            AdjustPixelReference(shift, r, g, b);
            const std::array<int, 3> expected{r, g, b};
            const auto at = [i](const std::vector<std::uint8_t> &rgb) {
                return std::array<int, 3>{rgb[i], rgb[i + 1], rgb[i + 2]};
            };
            bool same = at(tables) == expected;
            for (const std::vector<std::uint8_t> &vector : vectors) {
                same = same && at(vector) == expected;
            }
            if (!same) {
                std::string got;
                for (std::size_t p = 0; p < paths.size(); ++p) {
                    const std::array<int, 3> row = at(vectors[p]);
                    got += std::to_string(row[0]) + "," + std::to_string(row[1]) + ","
                        + std::to_string(row[2]) + " (" + CColorAdjuster::RowPathName(paths[p])
                        + "), ";
                }
                const std::array<int, 3> table = at(tables);
                FAIL() << "hue " << hue << ", saturation " << saturation << ", value " << value
                       << ": colour " << int(kSource[i + 2]) << "," << int(kSource[i + 1]) << ","
                       << int(kSource[i]) << " gives " << got << table[0] << "," << table[1] << ","
                       << table[2] << " (tables), reference " << expected[0] << "," << expected[1]
                       << "," << expected[2];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EverySaturation, SaturationValueSweep,
    ::testing::Range(0, static_cast<int>(PercentSettings().size())),
    [](const ::testing::TestParamInfo<int> &info) {
        const int saturation = PercentSettings()[info.param];
        return (saturation < 0 ? "minus" : "")
            + std::to_string(std::abs(static_cast<long>(saturation)));
    });

// Rows of every width around the vector paths' steps of eight and sixteen, converted into a
// separate row and in place by every path this machine has: each pixel must come out as the
// reference gives it, and nothing past the row may be written.
class RowWidths : public ::testing::TestWithParam<int>
{ };

TEST_P(RowWidths, EveryPixelConvertedAndNothingBeyond)
{
    const int width = GetParam();
    const ColorShift shift = Shift(30, -20, -10);
    const CColorAdjuster adjuster(shift);
    constexpr std::uint8_t kGuard = 0xA5;
    std::vector<std::uint8_t> source(width * 3 + 64);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(i * 37 + i / 3 * 11);
    }
    std::vector<RowPath> paths = VectorPaths();
    paths.push_back(RowPath::Tables);
    for (const RowPath path : paths) {
        SCOPED_TRACE(CColorAdjuster::RowPathName(path));
        std::vector<std::uint8_t> separate(source.size(), kGuard), inPlace = source;
        adjuster.ConvertBgrRowToRgbWith(path, source.data(), separate.data(), width);
        adjuster.ConvertBgrRowToRgbWith(path, inPlace.data(), inPlace.data(), width);
        for (int x = 0; x < width; ++x) {
            std::uint8_t r = source[x * 3 + 2], g = source[x * 3 + 1], b = source[x * 3];
            AdjustPixelReference(shift, r, g, b);
            const std::array<int, 3> expected{r, g, b};
            EXPECT_EQ(
                (std::array<int, 3>{separate[x * 3], separate[x * 3 + 1], separate[x * 3 + 2]}),
                expected)
                << "pixel " << x;
            EXPECT_EQ((std::array<int, 3>{inPlace[x * 3], inPlace[x * 3 + 1], inPlace[x * 3 + 2]}),
                expected)
                << "pixel " << x << " in place";
        }
        for (std::size_t i = width * 3; i < source.size(); ++i) {
            EXPECT_EQ(separate[i], kGuard) << "byte " << i;
            EXPECT_EQ(inPlace[i], source[i]) << "byte " << i << " in place";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RowWidths,
    ::testing::Values(
        0, 1, 7, 8, 9, 10, 11, 15, 16, 17, 18, 19, 25, 26, 31, 32, 33, 47, 48, 49, 64, 100, 1001));

} // namespace
