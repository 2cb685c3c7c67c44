#pragma once

#include <cstdint>
#include <vector>

namespace image {

// The colour shift applied while saving: hue in degrees, saturation and value in percent.
struct ColorShift
{
    bool enabled = false;
    int hue = 0;
    int saturation = 0;
    int value = 0;
};

// Integer HSV on 0..255 scales (hue 0..255 for one full turn). Inputs outside 0..255 are not
// supported.
void RgbToHsv(int r, int g, int b, int &h, int &s, int &v);
void HsvToRgb(int h, int s, int v, int &r, int &g, int &b);

// The adjustment of one pixel in plain double arithmetic, step by step; the reference that
// CColorAdjuster must match bit for bit.
void AdjustPixelReference(
    const ColorShift &shift, std::uint8_t &r, std::uint8_t &g, std::uint8_t &b);

// The same adjustment without floating point per pixel: every step that depends on the shift
// depends on at most two values in 0..255 and is tabulated once per shift.
class CColorAdjuster
{
public:
    explicit CColorAdjuster(const ColorShift &shift);

    void Adjust(std::uint8_t &r, std::uint8_t &g, std::uint8_t &b) const;
    // The ways a row can be converted; every one gives the same bytes.
    enum class RowPath
    {
        Tables, // per-pixel table lookups: any processor
        Avx2, // eight pixels a step, the rest of a row by the tables
        Avx512, // sixteen pixels a step, the rest of a row masked: AVX-512 F and BW
        Avx512Vbmi // 64 pixels a step, byte permutes for the tables: AVX-512 F, BW and VBMI
    };

    // Adjusts `width` pixels of a B,G,R row into a packed R,G,B row; `rgb` may be `bgr` itself.
    // Takes the fastest path this processor has (BestRowPath).
    void ConvertBgrRowToRgb(const std::uint8_t *bgr, std::uint8_t *rgb, int width) const;
    // The same through per-pixel table lookups only: the path of processors without AVX2, and
    // the one the vector paths are measured against.
    void ConvertBgrRowToRgbTables(const std::uint8_t *bgr, std::uint8_t *rgb, int width) const;
    // The same through `path`, which must be one this processor has (HasRowPath).
    void ConvertBgrRowToRgbWith(
        RowPath path, const std::uint8_t *bgr, std::uint8_t *rgb, int width) const;
    // Whether this build and processor can take `path`.
    static bool HasRowPath(RowPath path);
    // The path ConvertBgrRowToRgb takes here.
    static RowPath BestRowPath();
    // "tables", "AVX2", "AVX-512", "AVX-512 VBMI".
    static const char *RowPathName(RowPath path);
    // Whether ConvertBgrRowToRgb takes a vector path on this processor.
    static bool HasVectorPath() { return BestRowPath() != RowPath::Tables; }

private:
    std::uint8_t m_value[256]; // scaled value by value
    const std::uint8_t *m_hueTable; // the shared hue table
    std::vector<std::uint8_t> m_saturation; // the shared saturation table, scaled
    // By hue before the shift: f of the shifted hue's sector, and where v, m and p go among R, G
    // and B (bits 9, 11, 13).
    std::uint16_t m_hueEntry[256];

    // For the vector path. By v*(v+1)/2 + d (v the maximum, d the maximum minus the minimum):
    // scaled value v2 in bits 0-7, p in bits 8-15, scaled saturation times v2 in bits 16-31.
    std::vector<std::uint32_t> m_valueDelta;
    // By sector of the shifted hue: a byte shuffle that puts v2, p and m (bytes 0, 1, 2 of a
    // pixel) in R, G, B order (bytes 0-2).
    std::uint32_t m_sectorShuffle[6];
    // By hue before the shift: the shuffle of the shifted hue's sector, and the shifted hue in
    // byte 3.
    std::uint32_t m_hueShuffle[256];
    // The shifted hue minus the hue, modulo 256, when that is the same for every hue; else -1.
    int m_hueOffset;

    // For the VBMI path, besides m_value: the scaled saturation by saturation, and by hue before
    // the shift, f modulo 256 and where v2, m and p go (the kPlace bits in the source).
    std::uint8_t m_bySaturation[256];
    std::uint8_t m_fraction[256];
    std::uint8_t m_place[256];
};

} // namespace image
