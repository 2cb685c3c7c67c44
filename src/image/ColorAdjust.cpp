#include "ColorAdjust.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TRELVO_AVX2_PATH 1
#include <immintrin.h>
#endif

namespace image {

namespace {

    constexpr double kHueDegreesToSteps = 0.7111111111111111; // the double nearest 256/360
    constexpr double kHueSectorSteps = 42.666666666666664; // the double nearest 256/6

    double HueShift(const ColorShift &shift)
    {
        return shift.hue * kHueDegreesToSteps;
    }

    // A product with the double 0.01, not a quotient by 100: the two differ for some pixels.
    double Factor(int percent)
    {
        return (percent + 100.0) * 0.01;
    }

    int ShiftHue(int h, double hueShift)
    {
        // Truncation toward zero, then the low 8 bits: -0.71 gives 0, -1.42 gives -1, hence 255.
        return static_cast<int>(h + hueShift) & 255;
    }

    int Scale(int x, double factor)
    {
        const double scaled = x * factor;
        // Compared as doubles: a huge factor must not overflow the conversion to int. A factor
        // below zero (a setting below -100) gives 0 rather than a negative component.
        if (scaled >= 255.0) {
            return 255;
        }
        if (scaled <= 0.0) {
            return 0;
        }
        return static_cast<int>(scaled);
    }

    int Saturation255(int d, int v)
    {
        return static_cast<int>((255.0 * d) / v + 0.5);
    }

    // The hue of a pixel whose maximum minus minimum is d: `sector` 0 when red is the maximum,
    // 1 for green, 2 for blue; `numerator` the difference of the other two components.
    int HueOf(int sector, int numerator, int d)
    {
        double t = static_cast<double>(numerator) / d;
        if (sector == 1) {
            t += 2.0;
        } else if (sector == 2) {
            t += 4.0;
        }
        return static_cast<int>(t * kHueSectorSteps + 256.5) % 256;
    }

    // Hue and saturation tables shared by every adjuster. Hue: one cell for grey, then per sector,
    // per d in 1..255, the numerators -d..d, packed so that d starts at d*d. Saturation: per v, the
    // d in 0..v, starting at v*(v+1)/2.
    struct HsvTables
    {
        static constexpr unsigned kHuePerSector = 256 * 256 - 1;

        HsvTables()
            : hue(3 * kHuePerSector + 1)
            , saturation(256 * 257 / 2)
        {
            for (int sector = 0; sector < 3; ++sector) {
                for (int d = 1; d < 256; ++d) {
                    for (int n = -d; n <= d; ++n) {
                        hue[sector * kHuePerSector + d * d + n + d] =
                            static_cast<std::uint8_t>(HueOf(sector, n, d));
                    }
                }
            }
            for (int v = 1; v < 256; ++v) {
                for (int d = 0; d <= v; ++d) {
                    saturation[v * (v + 1) / 2 + d] =
                        static_cast<std::uint8_t>(Saturation255(d, v));
                }
            }
        }

        std::vector<std::uint8_t> hue;
        std::vector<std::uint8_t> saturation;
    };

    const HsvTables &Tables()
    {
        static const HsvTables tables;
        return tables;
    }

} // namespace

void RgbToHsv(int r, int g, int b, int &h, int &s, int &v)
{
    v = std::max({r, g, b});
    const int d = v - std::min({r, g, b});
    h = 0;
    s = 0;
    if (d == 0) {
        return;
    }
    s = Saturation255(d, v);
    if (v == r) {
        h = HueOf(0, g - b, d);
    } else if (v == g) {
        h = HueOf(1, b - r, d);
    } else {
        h = HueOf(2, r - g, d);
    }
}

void HsvToRgb(int h, int s, int v, int &r, int &g, int &b)
{
    const int x = 6 * h;
    const int i = x / 256;
    const int pos = x - 256 * i;
    const int p = v - (s * v) / 255;
    const int f = (i & 1) ? 256 - pos : pos;
    const int m = p + (f * s * v) / 65280;
    switch (i) {
    case 0:
        r = v, g = m, b = p;
        break;
    case 1:
        r = m, g = v, b = p;
        break;
    case 2:
        r = p, g = v, b = m;
        break;
    case 3:
        r = p, g = m, b = v;
        break;
    case 4:
        r = m, g = p, b = v;
        break;
    default:
        r = v, g = p, b = m;
        break;
    }
}

void AdjustPixelReference(
    const ColorShift &shift, std::uint8_t &r, std::uint8_t &g, std::uint8_t &b)
{
    int h, s, v;
    RgbToHsv(r, g, b, h, s, v);
    const int h2 = ShiftHue(h, HueShift(shift));
    const int s2 = Scale(s, Factor(shift.saturation));
    const int v2 = Scale(v, Factor(shift.value));
    int r2, g2, b2;
    HsvToRgb(h2, s2, v2, r2, g2, b2);
    r = static_cast<std::uint8_t>(r2);
    g = static_cast<std::uint8_t>(g2);
    b = static_cast<std::uint8_t>(b2);
}

CColorAdjuster::CColorAdjuster(const ColorShift &shift)
{
    const double hueShift = HueShift(shift);
    const double saturationFactor = Factor(shift.saturation);
    const double valueFactor = Factor(shift.value);
    std::uint8_t saturation[256];
    for (int x = 0; x < 256; ++x) {
        saturation[x] = static_cast<std::uint8_t>(Scale(x, saturationFactor));
        m_value[x] = static_cast<std::uint8_t>(Scale(x, valueFactor));
    }
    const HsvTables &tables = Tables();
    m_hueTable = tables.hue.data();
    m_saturation.resize(tables.saturation.size());
    for (std::size_t k = 0; k < m_saturation.size(); ++k) {
        m_saturation[k] = saturation[tables.saturation[k]];
    }
    // Where HsvToRgb puts v, m and p among R, G and B, per sector.
    static const unsigned kOffsets[6][3] = {
        {0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}, {2, 0, 1}, {0, 2, 1}};
    for (int sector = 0; sector < 6; ++sector) {
        // The vector path holds a pixel's v2, p and m in its bytes 0, 1 and 2.
        m_sectorShuffle[sector] = 0u << 8 * kOffsets[sector][0] | 2u << 8 * kOffsets[sector][1]
            | 1u << 8 * kOffsets[sector][2];
    }
    for (int x = 0; x < 256; ++x) {
        const int shifted = ShiftHue(x, hueShift);
        const int sector = 6 * shifted / 256;
        const int position = 6 * shifted - 256 * sector;
        const unsigned f = static_cast<unsigned>((sector & 1) ? 256 - position : position);
        m_hueEntry[x] = static_cast<std::uint16_t>(
            f | kOffsets[sector][0] << 9 | kOffsets[sector][1] << 11 | kOffsets[sector][2] << 13);
        m_hueShuffle[x] = m_sectorShuffle[sector] | static_cast<std::uint32_t>(shifted) << 24;
    }
    // Usually the shift turns every hue by the same number of steps.
    m_hueOffset = ShiftHue(0, hueShift);
    for (int x = 0; x < 256; ++x) {
        if (ShiftHue(x, hueShift) != ((x + m_hueOffset) & 255)) {
            m_hueOffset = -1;
            break;
        }
    }
    m_valueDelta.resize(m_saturation.size());
    for (unsigned v = 0; v < 256; ++v) {
        const unsigned v2 = m_value[v];
        for (unsigned d = 0; d <= v; ++d) {
            const unsigned sv = m_saturation[v * (v + 1) / 2 + d] * v2;
            const unsigned p = v2 - sv / 255;
            m_valueDelta[v * (v + 1) / 2 + d] = v2 | p << 8 | sv << 16;
        }
    }
}

void CColorAdjuster::Adjust(std::uint8_t &r, std::uint8_t &g, std::uint8_t &b) const
{
    const std::uint8_t bgr[3] = {b, g, r};
    std::uint8_t rgb[3];
    ConvertBgrRowToRgb(bgr, rgb, 1);
    r = rgb[0], g = rgb[1], b = rgb[2];
}

#ifdef TRELVO_AVX2_PATH
namespace {

    // Eight pixels per step, as far as two 16-byte loads of each step stay inside the row;
    // returns how many pixels it did. The hue needs no table: with N = 256·n + (1539 +
    // 512·sector)·d the reference's double arithmetic gives floor(N / 6d) mod 256, because N / 6d
    // is never an integer (that would need n/d = 3(2j+1)/256 - 2·sector, impossible for d < 256)
    // and lies at least 1/1530 from one, far beyond the rounding of either calculation. For N <
    // 2^24 and 6d <= 1530, a single-precision quotient is close enough to truncate to the same
    // integer.
    //
    // With `kHueOffset`, the shifted hue is the hue plus `hueOffset` modulo 256 and the shuffle
    // is that of its sector in `sectorShuffle`, which saves a table lookup; otherwise both come
    // from `hueShuffle`, by the hue before the shift.
    template <bool kHueOffset>
    __attribute__((target("avx2"))) int ConvertAvx2(const std::uint8_t *bgr, std::uint8_t *rgb,
        int width, const std::uint32_t *valueDelta, const std::uint32_t *hueShuffle,
        const std::uint32_t *sectorShuffle, int hueOffset)
    {
        const __m256i takeB = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1,
            -1, -1, 0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
        const __m256i takeG = _mm256_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1,
            -1, -1, 1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
        const __m256i takeR = _mm256_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1,
            -1, -1, 2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
        const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1,
            -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
        // Pixel k of a 128-bit lane has its bytes at 4k: added to the shuffle's R, G, B bytes.
        const __m256i laneOffsets =
            _mm256_setr_epi32(0, 0x040404, 0x080808, 0x0C0C0C, 0, 0x040404, 0x080808, 0x0C0C0C);
        const __m256i one = _mm256_set1_epi32(1);
        const __m256i low8 = _mm256_set1_epi32(255);
        const __m256i low16 = _mm256_set1_epi32(0xFFFF);
        const __m256i bit8 = _mm256_set1_epi32(256);
        const __m256i six = _mm256_set1_epi32(6);
        const __m256i by255 = _mm256_set1_epi32(0x8081); // (y·0x8081) >> 23 is y / 255 for y < 2^16
        const __m256i redCoefficient = _mm256_set1_epi32(1539);
        const __m256i greenCoefficient = _mm256_set1_epi32(1539 + 512);
        const __m256i blueCoefficient = _mm256_set1_epi32(1539 + 1024);
        const int *valueDeltaInts = reinterpret_cast<const int *>(valueDelta);
        const int *hueShuffleInts = reinterpret_cast<const int *>(hueShuffle);
        const __m256i offset = _mm256_set1_epi32(hueOffset);
        // Indexed by the sector of the shifted hue, which is all that the shuffle depends on.
        const __m256i shuffleBySector = _mm256_setr_epi32(static_cast<int>(sectorShuffle[0]),
            static_cast<int>(sectorShuffle[1]), static_cast<int>(sectorShuffle[2]),
            static_cast<int>(sectorShuffle[3]), static_cast<int>(sectorShuffle[4]),
            static_cast<int>(sectorShuffle[5]), 0, 0);

        int x = 0;
        for (; x + 10 <= width; x += 8, bgr += 24, rgb += 24) {
            const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr));
            const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + 12));
            const __m256i pixels =
                _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
            const __m256i b = _mm256_shuffle_epi8(pixels, takeB);
            const __m256i g = _mm256_shuffle_epi8(pixels, takeG);
            const __m256i r = _mm256_shuffle_epi8(pixels, takeR);

            const __m256i v = _mm256_max_epi32(_mm256_max_epi32(r, g), b);
            const __m256i d = _mm256_sub_epi32(v, _mm256_min_epi32(_mm256_min_epi32(r, g), b));
            const __m256i redMax = _mm256_cmpeq_epi32(v, r);
            const __m256i greenMax = _mm256_andnot_si256(redMax, _mm256_cmpeq_epi32(v, g));
            __m256i numerator =
                _mm256_blendv_epi8(_mm256_sub_epi32(r, g), _mm256_sub_epi32(b, r), greenMax);
            numerator = _mm256_blendv_epi8(numerator, _mm256_sub_epi32(g, b), redMax);
            __m256i coefficient = _mm256_blendv_epi8(blueCoefficient, greenCoefficient, greenMax);
            coefficient = _mm256_blendv_epi8(coefficient, redCoefficient, redMax);
            const __m256i n = _mm256_add_epi32(
                _mm256_slli_epi32(numerator, 8), _mm256_mullo_epi32(d, coefficient));
            // A grey pixel (d 0, n 0) gets hue 0, as in the reference; it does not matter anyway.
            const __m256i denominator = _mm256_mullo_epi32(_mm256_max_epi32(d, one), six);
            const __m256i hue = _mm256_and_si256(
                _mm256_cvttps_epi32(
                    _mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(denominator))),
                low8);

            const __m256i vv = _mm256_mullo_epi16(v, v); // v·v < 2^16: the low half is exact
            const __m256i cell = _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(vv, v), 1), d);
            const __m256i entry = _mm256_i32gather_epi32(valueDeltaInts, cell, 4);
            __m256i shuffle, sixTimesHue;
            if (kHueOffset) {
                sixTimesHue =
                    _mm256_mullo_epi16(_mm256_and_si256(_mm256_add_epi32(hue, offset), low8), six);
                shuffle =
                    _mm256_permutevar8x32_epi32(shuffleBySector, _mm256_srli_epi32(sixTimesHue, 8));
            } else {
                shuffle = _mm256_i32gather_epi32(hueShuffleInts, hue, 4);
                sixTimesHue = _mm256_mullo_epi16(_mm256_srli_epi32(shuffle, 24), six);
            }
            const __m256i f = _mm256_abs_epi32(_mm256_sub_epi32(
                _mm256_and_si256(sixTimesHue, low8), _mm256_and_si256(sixTimesHue, bit8)));
            const __m256i fsv =
                _mm256_srli_epi32(_mm256_mullo_epi32(f, _mm256_srli_epi32(entry, 16)), 8);
            const __m256i m = _mm256_add_epi32(_mm256_and_si256(_mm256_srli_epi32(entry, 8), low8),
                _mm256_srli_epi32(_mm256_mullo_epi32(fsv, by255), 23));
            const __m256i vpm =
                _mm256_or_si256(_mm256_and_si256(entry, low16), _mm256_slli_epi32(m, 16));
            const __m256i ordered =
                _mm256_shuffle_epi8(vpm, _mm256_add_epi32(shuffle, laneOffsets));
            const __m256i packed = _mm256_shuffle_epi8(ordered, pack);

            // Exactly 24 bytes written, so that the next step's input is intact when in place.
            const __m128i high = _mm256_extracti128_si256(packed, 1);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb), _mm256_castsi256_si128(packed));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(rgb + 12), high);
            const int last = _mm_cvtsi128_si32(_mm_srli_si128(high, 8));
            std::memcpy(rgb + 20, &last, 4);
        }
        return x;
    }

    // The AVX2 step sixteen pixels wide: each 128-bit lane holds four pixels as the AVX2 path's
    // lanes do, and computes them with the same operations in the same order, so that the two
    // give the same bytes. The end of a row is read and written through byte masks: every pixel
    // goes this way, and nothing beyond the row is touched.
    // GCC 12's headers make the "undefined" vector of the broadcasts and permutes by initialising
    // a variable with itself, which its own warning then reports where they are inlined.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    template <bool kHueOffset>
    __attribute__((target("avx512f,avx512bw"))) void ConvertAvx512(const std::uint8_t *bgr,
        std::uint8_t *rgb, int width, const std::uint32_t *valueDelta,
        const std::uint32_t *hueShuffle, const std::uint32_t *sectorShuffle, int hueOffset)
    {
        const __m512i takeB = _mm512_broadcast_i32x4(
            _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1));
        const __m512i takeG = _mm512_broadcast_i32x4(
            _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1));
        const __m512i takeR = _mm512_broadcast_i32x4(
            _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1));
        const __m512i pack = _mm512_broadcast_i32x4(
            _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
        // Twelve bytes of the row to the start of each lane, and back.
        const __m512i spread = _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0);
        const __m512i gather =
            _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
        const __m512i laneOffsets =
            _mm512_broadcast_i32x4(_mm_setr_epi32(0, 0x040404, 0x080808, 0x0C0C0C));
        const __m512i one = _mm512_set1_epi32(1);
        const __m512i low8 = _mm512_set1_epi32(255);
        const __m512i low16 = _mm512_set1_epi32(0xFFFF);
        const __m512i bit8 = _mm512_set1_epi32(256);
        const __m512i six = _mm512_set1_epi32(6);
        const __m512i by255 = _mm512_set1_epi32(0x8081);
        const __m512i redCoefficient = _mm512_set1_epi32(1539);
        const __m512i greenCoefficient = _mm512_set1_epi32(1539 + 512);
        const __m512i blueCoefficient = _mm512_set1_epi32(1539 + 1024);
        const __m512i offset = _mm512_set1_epi32(hueOffset);
        const __m512i shuffleBySector = _mm512_setr_epi32(static_cast<int>(sectorShuffle[0]),
            static_cast<int>(sectorShuffle[1]), static_cast<int>(sectorShuffle[2]),
            static_cast<int>(sectorShuffle[3]), static_cast<int>(sectorShuffle[4]),
            static_cast<int>(sectorShuffle[5]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

        for (int x = 0; x < width; x += 16, bgr += 48, rgb += 48) {
            const int count = std::min(16, width - x);
            // Masked byte loads and stores cost this processor many times plain ones: a whole step
            // reads and writes its 48 bytes as 32 and 16.
            const __mmask64 bytes = (__mmask64(1) << (3 * count)) - 1;
            const __m512i row = count == 16
                ? _mm512_inserti32x4(_mm512_castsi256_si512(_mm256_loadu_si256(
                                         reinterpret_cast<const __m256i *>(bgr))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(bgr + 32)), 2)
                : _mm512_maskz_loadu_epi8(bytes, bgr);
            const __m512i pixels = _mm512_permutexvar_epi32(spread, row);
            const __m512i b = _mm512_shuffle_epi8(pixels, takeB);
            const __m512i g = _mm512_shuffle_epi8(pixels, takeG);
            const __m512i r = _mm512_shuffle_epi8(pixels, takeR);

            const __m512i v = _mm512_max_epi32(_mm512_max_epi32(r, g), b);
            const __m512i d = _mm512_sub_epi32(v, _mm512_min_epi32(_mm512_min_epi32(r, g), b));
            const __mmask16 redMax = _mm512_cmpeq_epi32_mask(v, r);
            const __mmask16 greenMax =
                static_cast<__mmask16>(~redMax & _mm512_cmpeq_epi32_mask(v, g));
            __m512i numerator =
                _mm512_mask_blend_epi32(greenMax, _mm512_sub_epi32(r, g), _mm512_sub_epi32(b, r));
            numerator = _mm512_mask_blend_epi32(redMax, numerator, _mm512_sub_epi32(g, b));
            __m512i coefficient =
                _mm512_mask_blend_epi32(greenMax, blueCoefficient, greenCoefficient);
            coefficient = _mm512_mask_blend_epi32(redMax, coefficient, redCoefficient);
            const __m512i n = _mm512_add_epi32(
                _mm512_slli_epi32(numerator, 8), _mm512_mullo_epi32(d, coefficient));
            const __m512i denominator = _mm512_mullo_epi32(_mm512_max_epi32(d, one), six);
            const __m512i hue = _mm512_and_si512(
                _mm512_cvttps_epi32(
                    _mm512_div_ps(_mm512_cvtepi32_ps(n), _mm512_cvtepi32_ps(denominator))),
                low8);

            const __m512i vv = _mm512_mullo_epi16(v, v);
            const __m512i cell = _mm512_add_epi32(_mm512_srli_epi32(_mm512_add_epi32(vv, v), 1), d);
            const __m512i entry = _mm512_i32gather_epi32(cell, valueDelta, 4);
            __m512i shuffle, sixTimesHue;
            if (kHueOffset) {
                sixTimesHue =
                    _mm512_mullo_epi16(_mm512_and_si512(_mm512_add_epi32(hue, offset), low8), six);
                shuffle =
                    _mm512_permutexvar_epi32(_mm512_srli_epi32(sixTimesHue, 8), shuffleBySector);
            } else {
                shuffle = _mm512_i32gather_epi32(hue, hueShuffle, 4);
                sixTimesHue = _mm512_mullo_epi16(_mm512_srli_epi32(shuffle, 24), six);
            }
            const __m512i f = _mm512_abs_epi32(_mm512_sub_epi32(
                _mm512_and_si512(sixTimesHue, low8), _mm512_and_si512(sixTimesHue, bit8)));
            const __m512i fsv =
                _mm512_srli_epi32(_mm512_mullo_epi32(f, _mm512_srli_epi32(entry, 16)), 8);
            const __m512i m = _mm512_add_epi32(_mm512_and_si512(_mm512_srli_epi32(entry, 8), low8),
                _mm512_srli_epi32(_mm512_mullo_epi32(fsv, by255), 23));
            const __m512i vpm =
                _mm512_or_si512(_mm512_and_si512(entry, low16), _mm512_slli_epi32(m, 16));
            const __m512i ordered =
                _mm512_shuffle_epi8(vpm, _mm512_add_epi32(shuffle, laneOffsets));
            const __m512i packed =
                _mm512_permutexvar_epi32(gather, _mm512_shuffle_epi8(ordered, pack));
            if (count == 16) {
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i *>(rgb), _mm512_castsi512_si256(packed));
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(rgb + 32), _mm512_extracti32x4_epi32(packed, 2));
            } else {
                _mm512_mask_storeu_epi8(rgb, bytes, packed);
            }
        }
    }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    bool DetectAvx2()
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2");
    }

    bool DetectAvx512()
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    }

} // namespace
#endif

bool CColorAdjuster::HasRowPath(RowPath path)
{
#ifdef TRELVO_AVX2_PATH
    static const bool avx2 = DetectAvx2();
    static const bool avx512 = DetectAvx512();
    switch (path) {
    case RowPath::Tables:
        return true;
    case RowPath::Avx2:
        return avx2;
    case RowPath::Avx512:
        return avx512;
    }
    return false;
#else
    return path == RowPath::Tables;
#endif
}

CColorAdjuster::RowPath CColorAdjuster::BestRowPath()
{
    static const RowPath best = HasRowPath(RowPath::Avx512) ? RowPath::Avx512
        : HasRowPath(RowPath::Avx2)                         ? RowPath::Avx2
                                                            : RowPath::Tables;
    return best;
}

const char *CColorAdjuster::RowPathName(RowPath path)
{
    switch (path) {
    case RowPath::Avx2:
        return "AVX2";
    case RowPath::Avx512:
        return "AVX-512";
    default:
        return "tables";
    }
}

void CColorAdjuster::ConvertBgrRowToRgb(const std::uint8_t *bgr, std::uint8_t *rgb, int width) const
{
    ConvertBgrRowToRgbWith(BestRowPath(), bgr, rgb, width);
}

void CColorAdjuster::ConvertBgrRowToRgbWith(
    RowPath path, const std::uint8_t *bgr, std::uint8_t *rgb, int width) const
{
#ifdef TRELVO_AVX2_PATH
    if (path == RowPath::Avx512) {
        if (m_hueOffset >= 0) {
            ConvertAvx512<true>(
                bgr, rgb, width, m_valueDelta.data(), m_hueShuffle, m_sectorShuffle, m_hueOffset);
        } else {
            ConvertAvx512<false>(
                bgr, rgb, width, m_valueDelta.data(), m_hueShuffle, m_sectorShuffle, 0);
        }
        return;
    }
    if (path == RowPath::Avx2) {
        const int done = m_hueOffset >= 0 ? ConvertAvx2<true>(bgr, rgb, width, m_valueDelta.data(),
                             m_hueShuffle, m_sectorShuffle, m_hueOffset)
                                          : ConvertAvx2<false>(bgr, rgb, width, m_valueDelta.data(),
                                              m_hueShuffle, m_sectorShuffle, 0);
        bgr += 3 * done;
        rgb += 3 * done;
        width -= done;
    }
#else
    (void)path;
#endif
    ConvertBgrRowToRgbTables(bgr, rgb, width);
}

void CColorAdjuster::ConvertBgrRowToRgbTables(
    const std::uint8_t *bgr, std::uint8_t *rgb, int width) const
{
    // Locals, not members: the stores through byte pointers could alias the members and would
    // make the compiler reload them for every pixel.
    const std::uint8_t *hueTable = m_hueTable;
    const std::uint8_t *saturationTable = m_saturation.data();
    for (int x = 0; x < width; ++x, bgr += 3, rgb += 3) {
        const unsigned red = bgr[2], green = bgr[1], blue = bgr[0];
        const unsigned v = std::max({red, green, blue});
        const unsigned d = v - std::min({red, green, blue});
        const unsigned v2 = m_value[v];
        // Selects rather than branches: which component is largest is as good as random. A grey
        // pixel (d 0) reads the leading hue cell and saturation 0, and comes out grey.
        const bool redMax = v == red;
        const bool greenMax = !redMax && v == green;
        const unsigned base = redMax ? 0
            : greenMax               ? HsvTables::kHuePerSector
                                     : 2 * HsvTables::kHuePerSector;
        // Unsigned wrap-around: the sum below is the signed index all the same.
        const unsigned numerator = redMax ? green - blue : greenMax ? blue - red : red - green;
        const unsigned entry = m_hueEntry[hueTable[base + d * d + numerator + d]];
        const unsigned sv = saturationTable[v * (v + 1) / 2 + d] * v2;
        const unsigned p = v2 - sv / 255;
        const unsigned m = p + ((entry & 511) * sv) / 65280;
        rgb[(entry >> 9) & 3] = static_cast<std::uint8_t>(v2);
        rgb[(entry >> 11) & 3] = static_cast<std::uint8_t>(m);
        rgb[entry >> 13] = static_cast<std::uint8_t>(p);
    }
}

} // namespace image
