// Per-pixel throughput of the colour step on one buffer of photo-like pixels:
//   naive_reference  AdjustPixelReference per pixel (the plain double arithmetic)
//   tables           CColorAdjuster::ConvertBgrRowToRgbTables (the per-pixel table path, which
//                    processors without AVX2 still run)
//   row_path         CColorAdjuster::ConvertBgrRowToRgb (what SaveJpeg runs: the fastest path
//                    the processor has)
//   avx2, avx512     the slower vector paths this processor also has (AVX2; AVX-512 without
//                    VBMI): what the row path gains over them
//   memcpy_floor     a memcpy of the same rows (the memory traffic alone)
// The summary prints throughput ratios between them; absolute MP/s only depend on the machine.
//
// Extra flag: --photo=PATH takes the pixels from a JPEG decoded at 1/2 instead of the
// synthetic picture, so that the hue/saturation mix of real photos can be checked too.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "MedianReporter.h"
#include "SyntheticPhoto.h"
#include "image/ColorAdjust.h"
#include "image/PhotoImage.h"

namespace {

struct Pixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr; // packed rows, no padding
    std::string origin;

    std::size_t Count() const { return static_cast<std::size_t>(width) * height; }
    std::size_t Stride() const { return static_cast<std::size_t>(width) * 3; }
};

Pixels MakeSyntheticPixels(int width, int height)
{
    Pixels pixels;
    pixels.width = width;
    pixels.height = height;
    pixels.bgr.resize(pixels.Count() * 3);
    for (int y = 0; y < height; ++y) {
        std::uint8_t *row = pixels.bgr.data() + y * pixels.Stride();
        for (int x = 0; x < width; ++x) {
            std::uint8_t rgb[3];
            bench::SyntheticPixel(x, y, width, height, rgb);
            row[3 * x] = rgb[2];
            row[3 * x + 1] = rgb[1];
            row[3 * x + 2] = rgb[0];
        }
    }
    pixels.origin = "synthetic " + std::to_string(width) + "x" + std::to_string(height);
    return pixels;
}

bool LoadPhotoPixels(const std::string &path, Pixels &pixels)
{
    image::CPhotoImage photo;
    if (!photo.LoadJpeg(path, 2)) {
        std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), photo.LastError().c_str());
        return false;
    }
    const image::CWorkingBitmap &bitmap = *photo.m_bitmap;
    pixels.width = bitmap.Width();
    pixels.height = bitmap.Height();
    pixels.bgr.resize(pixels.Count() * 3);
    for (int y = 0; y < pixels.height; ++y) {
        std::memcpy(pixels.bgr.data() + y * pixels.Stride(), bitmap.PictureRow(y), pixels.Stride());
    }
    pixels.origin = path + " at 1/2 (" + std::to_string(pixels.width) + "x"
        + std::to_string(pixels.height) + ")";
    return true;
}

// Kept out of line so that each variant pays one call per row, as ConvertBgrRowToRgb does.
[[gnu::noinline]] void NaiveRow(
    const image::ColorShift &shift, const std::uint8_t *bgr, std::uint8_t *rgb, int width)
{
    for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        std::uint8_t r = bgr[2], g = bgr[1], b = bgr[0];
        image::AdjustPixelReference(shift, r, g, b);
        rgb[0] = r;
        rgb[1] = g;
        rgb[2] = b;
    }
}

[[gnu::noinline]] void CopyRow(const std::uint8_t *bgr, std::uint8_t *rgb, int width)
{
    std::memcpy(rgb, bgr, static_cast<std::size_t>(width) * 3);
}

template <typename RowFunction>
void RunOverPixels(benchmark::State &state, const Pixels &pixels, RowFunction row)
{
    std::vector<std::uint8_t> out(pixels.bgr.size());
    for (auto _ : state) {
        for (int y = 0; y < pixels.height; ++y) {
            row(pixels.bgr.data() + y * pixels.Stride(), out.data() + y * pixels.Stride(),
                pixels.width);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const auto count = static_cast<std::int64_t>(pixels.Count());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["MP/s"] = benchmark::Counter(
        static_cast<double>(count) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

struct NamedShift
{
    const char *name;
    image::ColorShift shift;
};

// The defaults are what most photos get; the second shift also turns the hue, which they leave.
// A hue of 0 or above turns every hue by the same number of steps, and the row path then finds
// the sector without a table; a negative one that is no multiple of 45 degrees does not, and
// takes the table for every pixel.
const NamedShift kShifts[] = {
    {"defaults_h0_s40_v10", {true, 0, 40, 10}},
    {"h30_s-20_v-10", {true, 30, -20, -10}},
    {"h-30_s-20_v-10", {true, -30, -20, -10}},
};

// Pixels where the table path, and where the row path, disagree with the reference.
std::pair<std::size_t, std::size_t> CountMismatches(
    const Pixels &pixels, const image::ColorShift &shift)
{
    const image::CColorAdjuster adjuster(shift);
    std::vector<std::uint8_t> naive(pixels.Stride()), tables(pixels.Stride()),
        rowPath(pixels.Stride());
    std::pair<std::size_t, std::size_t> mismatches{0, 0};
    for (int y = 0; y < pixels.height; ++y) {
        const std::uint8_t *row = pixels.bgr.data() + y * pixels.Stride();
        NaiveRow(shift, row, naive.data(), pixels.width);
        adjuster.ConvertBgrRowToRgbTables(row, tables.data(), pixels.width);
        adjuster.ConvertBgrRowToRgb(row, rowPath.data(), pixels.width);
        for (int x = 0; x < pixels.width; ++x) {
            mismatches.first += std::memcmp(&naive[3 * x], &tables[3 * x], 3) != 0;
            mismatches.second += std::memcmp(&naive[3 * x], &rowPath[3 * x], 3) != 0;
        }
    }
    return mismatches;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string photo;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--photo=", 8) == 0) {
            photo = argv[i] + 8;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }

    static Pixels pixels;
    if (photo.empty()) {
        pixels = MakeSyntheticPixels(2400, 1600);
    } else if (!LoadPhotoPixels(photo, pixels)) {
        return 1;
    }
    std::printf("pixels: %s, %.2f MP\n", pixels.origin.c_str(), pixels.Count() / 1e6);
    using RowPath = image::CColorAdjuster::RowPath;
    const RowPath best = image::CColorAdjuster::BestRowPath();
    std::printf("row path: %s\n", image::CColorAdjuster::RowPathName(best));
    // The vector paths below the best one, each timed beside it.
    struct SlowerPath
    {
        RowPath path;
        const char *prefix;
    };
    std::vector<SlowerPath> slower;
    for (const SlowerPath candidate :
        {SlowerPath{RowPath::Avx2, "avx2/"}, SlowerPath{RowPath::Avx512, "avx512/"}}) {
        // The paths are declared from the slowest to the fastest.
        if (image::CColorAdjuster::HasRowPath(candidate.path)
            && static_cast<int>(candidate.path) < static_cast<int>(best)) {
            slower.push_back(candidate);
        }
    }
    // Equality is the tests' business; a mismatch here would make the timings meaningless.
    for (const NamedShift &named : kShifts) {
        const auto mismatches = CountMismatches(pixels, named.shift);
        std::printf("against the reference, %s: tables differ on %zu, row path on %zu of %zu "
                    "pixels\n",
            named.name, mismatches.first, mismatches.second, pixels.Count());
    }
    std::fflush(stdout);

    for (const NamedShift &named : kShifts) {
        const image::ColorShift shift = named.shift;
        benchmark::RegisterBenchmark((std::string("naive_reference/") + named.name).c_str(),
            [shift](benchmark::State &state) {
                RunOverPixels(state, pixels, [&](const std::uint8_t *in, std::uint8_t *out, int w) {
                    NaiveRow(shift, in, out, w);
                });
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("tables/") + named.name).c_str(),
            [shift](benchmark::State &state) {
                const image::CColorAdjuster adjuster(shift);
                RunOverPixels(state, pixels, [&](const std::uint8_t *in, std::uint8_t *out, int w) {
                    adjuster.ConvertBgrRowToRgbTables(in, out, w);
                });
            })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("row_path/") + named.name).c_str(),
            [shift](benchmark::State &state) {
                const image::CColorAdjuster adjuster(shift);
                RunOverPixels(state, pixels, [&](const std::uint8_t *in, std::uint8_t *out, int w) {
                    adjuster.ConvertBgrRowToRgb(in, out, w);
                });
            })
            ->Unit(benchmark::kMillisecond);
        for (const SlowerPath &other : slower) {
            const RowPath path = other.path;
            benchmark::RegisterBenchmark((std::string(other.prefix) + named.name).c_str(),
                [shift, path](benchmark::State &state) {
                    const image::CColorAdjuster adjuster(shift);
                    RunOverPixels(
                        state, pixels, [&](const std::uint8_t *in, std::uint8_t *out, int w) {
                            adjuster.ConvertBgrRowToRgbWith(path, in, out, w);
                        });
                })
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("memcpy_floor", [](benchmark::State &state) {
        RunOverPixels(state, pixels, CopyRow);
    })->Unit(benchmark::kMillisecond);

    bench::CMedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double floor = reporter.Get("memcpy_floor").itemsPerSecond;
    std::printf("\nThroughput ratios (CPU time, medians; target: row_path >= 3x tables)\n");
    std::printf("%-20s %9s %9s %9s %11s %11s %12s\n", "shift", "naive", "tables", "row_path",
        "row/tables", "row/naive", "row/memcpy");
    for (const NamedShift &named : kShifts) {
        const double naive =
            reporter.Get(std::string("naive_reference/") + named.name).itemsPerSecond;
        const double tables = reporter.Get(std::string("tables/") + named.name).itemsPerSecond;
        const double row = reporter.Get(std::string("row_path/") + named.name).itemsPerSecond;
        if (tables <= 0.0 || row <= 0.0) {
            continue;
        }
        std::printf("%-20s %9.1f %9.1f %9.1f %10.2fx %10.2fx %11.3fx  %s\n", named.name,
            naive / 1e6, tables / 1e6, row / 1e6, row / tables, naive > 0.0 ? row / naive : 0.0,
            floor > 0.0 ? row / floor : 0.0, row / tables >= 3.0 ? "met" : "MISSED");
    }
    for (const SlowerPath &other : slower) {
        for (const NamedShift &named : kShifts) {
            const double row = reporter.Get(std::string("row_path/") + named.name).itemsPerSecond;
            const double rate = reporter.Get(std::string(other.prefix) + named.name).itemsPerSecond;
            if (rate > 0.0) {
                std::printf("%-20s %s row path %.1f MP/s, %s %.1f MP/s: %.2fx\n", named.name,
                    image::CColorAdjuster::RowPathName(best), row / 1e6,
                    image::CColorAdjuster::RowPathName(other.path), rate / 1e6, row / rate);
            }
        }
    }
    if (floor > 0.0) {
        std::printf("memcpy_floor: %.1f MP/s (MP/s columns above are megapixels per second)\n",
            floor / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}
