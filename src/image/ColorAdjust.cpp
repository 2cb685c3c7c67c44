#include "ColorAdjust.h"

#include <algorithm>
#include <array>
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

    // Bits of a hue's place entry: two per component (R, G, B from bit 0): v2 there, m there, or
    // else p; and f is 256, which the byte of f modulo 256 cannot say.
    constexpr unsigned kPlaceV = 1;
    constexpr unsigned kPlaceM = 2;
    constexpr unsigned kPlaceWholeF = 64;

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
        m_fraction[x] = static_cast<std::uint8_t>(f);
        m_place[x] = static_cast<std::uint8_t>(kPlaceV << 2 * kOffsets[sector][0]
            | kPlaceM << 2 * kOffsets[sector][1] | (f == 256 ? kPlaceWholeF : 0));
    }
    std::memcpy(m_bySaturation, saturation, sizeof saturation);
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

    // Constants of the VBMI step, made at compile time.
    struct ByteVector
    {
        std::uint8_t b[64];
    };

    // Pixel i of 64 packed B,G,R pixels has its `component` (0 B, 1 G, 2 R) at byte 3i +
    // component of their 192: an index into the first 128 bytes for vpermt2b, whose low six bits
    // index the last 64 as well.
    constexpr ByteVector PlaneIndex(int component)
    {
        ByteVector index{};
        for (int i = 0; i < 64; ++i) {
            index.b[i] = static_cast<std::uint8_t>((3 * i + component) & 127);
        }
        return index;
    }

    // The pixels whose `component` lies in the last 64 bytes.
    constexpr std::uint64_t PlaneFromLast(int component)
    {
        std::uint64_t mask = 0;
        for (int i = 0; i < 64; ++i) {
            mask |= static_cast<std::uint64_t>(3 * i + component >= 128) << i;
        }
        return mask;
    }

    // Byte j of the output's `part` (bytes 64·part + j of 64 packed R,G,B pixels) is component
    // (64·part + j) mod 3 of pixel (64·part + j) / 3: from the R plane (index i), the G plane
    // (64 + i) or, where PackFromBlue says, the B plane (i).
    constexpr ByteVector PackIndex(int part)
    {
        ByteVector index{};
        for (int j = 0; j < 64; ++j) {
            const int byte = 64 * part + j;
            index.b[j] = static_cast<std::uint8_t>(byte / 3 + (byte % 3 == 1 ? 64 : 0));
        }
        return index;
    }

    constexpr std::uint64_t PackFromBlue(int part)
    {
        std::uint64_t mask = 0;
        for (int j = 0; j < 64; ++j) {
            mask |= static_cast<std::uint64_t>((64 * part + j) % 3 == 2) << j;
        }
        return mask;
    }

    // The low (`high` false) or high byte of floor(65536 / v) for v from 2 to 255, 65535 for 1,
    // 0 for 0: with one correction, a quotient by v in 16-bit arithmetic.
    constexpr std::array<std::uint8_t, 256> ReciprocalBytes(bool high)
    {
        std::array<std::uint8_t, 256> bytes{};
        for (unsigned v = 0; v < 256; ++v) {
            const unsigned reciprocal = v == 0 ? 0 : v == 1 ? 65535 : 65536 / v;
            bytes[v] = static_cast<std::uint8_t>(high ? reciprocal >> 8 : reciprocal);
        }
        return bytes;
    }
    constexpr std::array<std::uint8_t, 256> kReciprocalLow = ReciprocalBytes(false);
    constexpr std::array<std::uint8_t, 256> kReciprocalHigh = ReciprocalBytes(true);

    struct VbmiConstants
    {
        ByteVector plane[3] = {PlaneIndex(0), PlaneIndex(1), PlaneIndex(2)};
        ByteVector pack[3] = {PackIndex(0), PackIndex(1), PackIndex(2)};
    };
    constexpr VbmiConstants kVbmi;
    constexpr std::uint64_t kPlaneFromLast[3] = {
        PlaneFromLast(0), PlaneFromLast(1), PlaneFromLast(2)};
    constexpr std::uint64_t kPackFromBlue[3] = {PackFromBlue(0), PackFromBlue(1), PackFromBlue(2)};

#define TRELVO_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

    TRELVO_VBMI inline __m512i Load(const ByteVector &vector)
    {
        return _mm512_loadu_si512(vector.b);
    }

    // table[x] for 64 bytes x, the table's 256 bytes held in four vectors.
    TRELVO_VBMI inline __m512i LookUp(const __m512i (&table)[4], __m512i x)
    {
        const __m512i low = _mm512_permutex2var_epi8(table[0], x, table[1]);
        const __m512i high = _mm512_permutex2var_epi8(table[2], x, table[3]);
        return _mm512_mask_mov_epi8(low, _mm512_movepi8_mask(x), high);
    }

    constexpr std::uint64_t kOddBytes = 0xAAAAAAAAAAAAAAAA;

    // Byte g of every 32-bit lane of `bytes`, in lane g of the result, as numbers.
    TRELVO_VBMI inline void BytesToDwords(__m512i bytes, __m512i (&lanes)[4])
    {
        const __m512i low8 = _mm512_set1_epi32(0xFF);
        lanes[0] = _mm512_and_si512(bytes, low8);
        lanes[1] = _mm512_and_si512(_mm512_srli_epi32(bytes, 8), low8);
        lanes[2] = _mm512_and_si512(_mm512_srli_epi32(bytes, 16), low8);
        lanes[3] = _mm512_srli_epi32(bytes, 24);
    }

    TRELVO_VBMI inline void BytesToDwords(__m512i bytes, __m512 (&lanes)[4])
    {
        __m512i numbers[4];
        BytesToDwords(bytes, numbers);
        for (int g = 0; g < 4; ++g) {
            lanes[g] = _mm512_cvtepi32_ps(numbers[g]);
        }
    }

    // The inverse: the low byte of every lane of lanes[g] to byte g of that lane.
    TRELVO_VBMI inline __m512i DwordsToBytes(const __m512i (&lanes)[4])
    {
        __m512i bytes =
            _mm512_mask_mov_epi8(lanes[0], 0x2222222222222222, _mm512_slli_epi32(lanes[1], 8));
        bytes = _mm512_mask_mov_epi8(bytes, 0x4444444444444444, _mm512_slli_epi32(lanes[2], 16));
        return _mm512_mask_mov_epi8(bytes, 0x8888888888888888, _mm512_slli_epi32(lanes[3], 24));
    }

    // Even pixels in the low bytes of 16-bit lanes, odd ones in the high bytes: the bytes of the
    // even (`odd` 0) or odd pixels as 16-bit numbers, and back.
    TRELVO_VBMI inline __m512i Words(__m512i bytes, int odd)
    {
        return odd ? _mm512_srli_epi16(bytes, 8) : _mm512_and_si512(bytes, _mm512_set1_epi16(0xFF));
    }

    // The same times 256.
    TRELVO_VBMI inline __m512i WordsTimes256(__m512i bytes, int odd)
    {
        return odd ? _mm512_andnot_si512(_mm512_set1_epi16(0xFF), bytes)
                   : _mm512_slli_epi16(bytes, 8);
    }

    // The 16-bit numbers of the even or odd pixels whose low and high bytes are in `low`, `high`.
    TRELVO_VBMI inline __m512i WordsOf(__m512i low, __m512i high, int odd)
    {
        return odd ? _mm512_mask_mov_epi8(_mm512_srli_epi16(low, 8), kOddBytes, high)
                   : _mm512_mask_mov_epi8(low, kOddBytes, _mm512_slli_epi16(high, 8));
    }

    TRELVO_VBMI inline __m512i JoinWords(__m512i even, __m512i odd)
    {
        return _mm512_mask_mov_epi8(even, kOddBytes, _mm512_slli_epi16(odd, 8));
    }

    // 64 pixels a step with the same arithmetic as the reference's integer steps, so every byte
    // is the reference's: the components go into byte planes (vpermb), the tables of 256 bytes
    // are byte permutes across four registers, the hue's quotient a single-precision division
    // sixteen at a time, the saturation's and the products 16-bit arithmetic 32 at a time.
    // Returns how many pixels it did: whole steps only.
    //
    // The hue is floor(N / 6d) mod 256 with N = 256·n + (1539 + 512·sector)·d, as in the AVX2
    // path, n = ±c with c the middle component minus the minimum: (1539 + 512·sector) / 6 ±
    // (256 / 6)·(c / d), whose distance from an integer (at least 1/1530) is far beyond the
    // rounding of the single-precision steps.
    TRELVO_VBMI int ConvertAvx512Vbmi(const std::uint8_t *bgr, std::uint8_t *rgb, int width,
        const std::uint8_t *valueTable, const std::uint8_t *saturationTable,
        const std::uint8_t *fractionTable, const std::uint8_t *placeTable)
    {
        __m512i value[4], saturation[4], fraction[4], place[4], reciprocalLow[4], reciprocalHigh[4];
        for (int k = 0; k < 4; ++k) {
            reciprocalLow[k] = _mm512_loadu_si512(kReciprocalLow.data() + 64 * k);
            reciprocalHigh[k] = _mm512_loadu_si512(kReciprocalHigh.data() + 64 * k);
            value[k] = _mm512_loadu_si512(valueTable + 64 * k);
            saturation[k] = _mm512_loadu_si512(saturationTable + 64 * k);
            fraction[k] = _mm512_loadu_si512(fractionTable + 64 * k);
            place[k] = _mm512_loadu_si512(placeTable + 64 * k);
        }
        // By kind (2·sector, plus 1 where n is negative): N / 6 = (±256/6)·c + ((1539 + 512·sector)
        // / 6)·d.
        const __m512 coefficientByKind = _mm512_setr_ps(1539.0f / 6, 1539.0f / 6, 2051.0f / 6,
            2051.0f / 6, 2563.0f / 6, 2563.0f / 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512 signByKind = _mm512_setr_ps(256.0f / 6, -256.0f / 6, 256.0f / 6, -256.0f / 6,
            256.0f / 6, -256.0f / 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m512i by255 = _mm512_set1_epi16(static_cast<short>(0x8081));
        const __m512i oneWord = _mm512_set1_epi16(1);
        const __m512i wholeFEven = _mm512_set1_epi16(kPlaceWholeF);
        const __m512i wholeFOdd = _mm512_set1_epi16(kPlaceWholeF << 8);
        const __m512i two = _mm512_set1_epi8(2);
        const __m512i four = _mm512_set1_epi8(4);
        const __m512i one = _mm512_set1_epi8(1);

        int x = 0;
        for (; x + 64 <= width; x += 64, bgr += 192, rgb += 192) {
            const __m512i first = _mm512_loadu_si512(bgr);
            const __m512i second = _mm512_loadu_si512(bgr + 64);
            const __m512i third = _mm512_loadu_si512(bgr + 128);
            __m512i planes[3];
            for (int c = 0; c < 3; ++c) {
                const __m512i index = Load(kVbmi.plane[c]);
                planes[c] =
                    _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(first, index, second),
                        kPlaneFromLast[c], index, third);
            }
            const __m512i b = planes[0], g = planes[1], r = planes[2];

            const __m512i v = _mm512_max_epu8(_mm512_max_epu8(r, g), b);
            const __m512i d = _mm512_sub_epi8(v, _mm512_min_epu8(_mm512_min_epu8(r, g), b));
            const __mmask64 redMax = _mm512_cmpeq_epi8_mask(v, r);
            const __mmask64 greenMax = _kandn_mask64(redMax, _mm512_cmpeq_epi8_mask(v, g));
            const __mmask64 blueMax = _knot_mask64(_kor_mask64(redMax, greenMax));
            // n = plus - minus: G - B where red is the maximum, B - R for green, R - G for blue.
            const __m512i plus =
                _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(r, greenMax, b), redMax, g);
            const __m512i minus =
                _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(g, greenMax, r), redMax, b);
            const __m512i c =
                _mm512_sub_epi8(_mm512_max_epu8(plus, minus), _mm512_min_epu8(plus, minus));
            const __m512i sectorBase = _mm512_or_si512(
                _mm512_maskz_mov_epi8(greenMax, two), _mm512_maskz_mov_epi8(blueMax, four));
            const __m512i kind = _mm512_mask_add_epi8(
                sectorBase, _mm512_cmplt_epu8_mask(plus, minus), sectorBase, one);

            // Byte g of each 32-bit lane (pixels 4j + g) as four vectors of sixteen lanes.
            __m512 df[4], cf[4];
            __m512i kinds[4];
            BytesToDwords(d, df);
            BytesToDwords(c, cf);
            BytesToDwords(kind, kinds);
            __m512i hues[4];
            for (int g = 0; g < 4; ++g) {
                // A grey pixel (d 0) gets some hue from 0 / 0: with saturation 0 it is never used.
                hues[g] = _mm512_cvttps_epi32(_mm512_fmadd_ps(_mm512_div_ps(cf[g], df[g]),
                    _mm512_permutexvar_ps(kinds[g], signByKind),
                    _mm512_permutexvar_ps(kinds[g], coefficientByKind)));
            }
            // The saturation floor((510·d + v) / 2v) is floor(y / v) with y = 255·d + v / 2 <
            // 2^16 (the fraction of the half cannot lift the quotient to the next integer). A
            // quotient by the reciprocal falls short by at most 1.
            const __m512i reciprocalLowBytes = LookUp(reciprocalLow, v);
            const __m512i reciprocalHighBytes = LookUp(reciprocalHigh, v);
            __m512i saturations[2];
            for (int odd = 0; odd < 2; ++odd) {
                const __m512i dw = Words(d, odd);
                const __m512i vw = Words(v, odd);
                const __m512i reciprocal = WordsOf(reciprocalLowBytes, reciprocalHighBytes, odd);
                const __m512i y = _mm512_add_epi16(
                    _mm512_sub_epi16(_mm512_slli_epi16(dw, 8), dw), _mm512_srli_epi16(vw, 1));
                const __m512i estimate = _mm512_mulhi_epu16(y, reciprocal);
                const __m512i rest = _mm512_sub_epi16(y, _mm512_mullo_epi16(estimate, vw));
                // rest >= v, as rest > v - 1 so that v 0 (y 0, quotient 0) is never raised.
                saturations[odd] = _mm512_mask_add_epi16(estimate,
                    _mm512_cmpgt_epu16_mask(rest, _mm512_sub_epi16(vw, oneWord)), estimate,
                    oneWord);
            }
            const __m512i hue = DwordsToBytes(hues);
            const __m512i v2 = LookUp(value, v);
            const __m512i s2 = LookUp(saturation, JoinWords(saturations[0], saturations[1]));
            const __m512i f = LookUp(fraction, hue);
            const __m512i where = LookUp(place, hue);

            __m512i ps[2], ms[2];
            for (int odd = 0; odd < 2; ++odd) {
                const __m512i s2w = Words(s2, odd);
                const __m512i v2w = Words(v2, odd);
                const __m512i f256 = WordsTimes256(f, odd);
                const __mmask32 whole = _mm512_test_epi16_mask(where, odd ? wholeFOdd : wholeFEven);
                const __m512i sv = _mm512_mullo_epi16(s2w, v2w);
                // (y·0x8081) >> 23 is y / 255 for y < 2^16.
                ps[odd] =
                    _mm512_sub_epi16(v2w, _mm512_srli_epi16(_mm512_mulhi_epu16(sv, by255), 7));
                // f·sv / 256: the high half of (256·f)·sv, or sv itself where f is 256.
                const __m512i fsv = _mm512_mask_mov_epi16(_mm512_mulhi_epu16(f256, sv), whole, sv);
                ms[odd] =
                    _mm512_add_epi16(ps[odd], _mm512_srli_epi16(_mm512_mulhi_epu16(fsv, by255), 7));
            }
            const __m512i p = JoinWords(ps[0], ps[1]);
            const __m512i m = JoinWords(ms[0], ms[1]);

            __m512i out[3];
            for (int component = 0; component < 3; ++component) {
                const __mmask64 takesV = _mm512_test_epi8_mask(
                    where, _mm512_set1_epi8(static_cast<char>(kPlaceV << 2 * component)));
                const __mmask64 takesM = _mm512_test_epi8_mask(
                    where, _mm512_set1_epi8(static_cast<char>(kPlaceM << 2 * component)));
                out[component] =
                    _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(p, takesV, v2), takesM, m);
            }
            for (int part = 0; part < 3; ++part) {
                const __m512i index = Load(kVbmi.pack[part]);
                _mm512_storeu_si512(rgb + 64 * part,
                    _mm512_mask_permutexvar_epi8(_mm512_permutex2var_epi8(out[0], index, out[1]),
                        kPackFromBlue[part], index, out[2]));
            }
        }
        return x;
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

    bool DetectAvx512Vbmi()
    {
        return DetectAvx512() && __builtin_cpu_supports("avx512vbmi");
    }

} // namespace
#endif

bool CColorAdjuster::HasRowPath(RowPath path)
{
#ifdef TRELVO_AVX2_PATH
    static const bool avx2 = DetectAvx2();
    static const bool avx512 = DetectAvx512();
    static const bool avx512Vbmi = DetectAvx512Vbmi();
    switch (path) {
    case RowPath::Tables:
        return true;
    case RowPath::Avx2:
        return avx2;
    case RowPath::Avx512:
        return avx512;
    case RowPath::Avx512Vbmi:
        return avx512Vbmi;
    }
    return false;
#else
    return path == RowPath::Tables;
#endif
}

CColorAdjuster::RowPath CColorAdjuster::BestRowPath()
{
    static const RowPath best = HasRowPath(RowPath::Avx512Vbmi) ? RowPath::Avx512Vbmi
        : HasRowPath(RowPath::Avx512)                           ? RowPath::Avx512
        : HasRowPath(RowPath::Avx2)                             ? RowPath::Avx2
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
    case RowPath::Avx512Vbmi:
        return "AVX-512 VBMI";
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
    if (path == RowPath::Avx512Vbmi) {
        const int done =
            ConvertAvx512Vbmi(bgr, rgb, width, m_value, m_bySaturation, m_fraction, m_place);
        bgr += 3 * done;
        rgb += 3 * done;
        width -= done;
        path = RowPath::Avx512;
    }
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
