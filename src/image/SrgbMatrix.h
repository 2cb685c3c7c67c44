#pragma once

#include <cstdint>
#include <memory>

namespace image {

// The conversion of a matrix profile's values (Adobe RGB, Display P3 and most camera and editing
// spaces: a tone curve per channel and a 3x3 matrix) to sRGB: each channel's level through its
// tone curve to a linear value, the matrix, and the linear sRGB value's encoding from a table of
// 32769 entries, clipped to the sRGB gamut (near black, where sRGB's curve is steepest, an entry
// is a tenth of a level). In single precision, each product and sum rounded in a fixed order with
// no fused operations, so that the AVX2 path computes exactly what the scalar path computes.
class CSrgbMatrix
{
public:
    static constexpr int kEncodeSteps = 1 << 15;

    // `linear[c][v]` is channel c's (0 R, 1 G, 2 B) level v as a linear value (0 to 1, clipped);
    // `toSrgb` takes linear R, G, B of the source to linear sRGB R, G, B (rows the output). nullptr
    // when memory is short.
    static std::unique_ptr<CSrgbMatrix> Create(
        const double linear[3][256], const double toSrgb[3][3]);

    // Converts `count` pixels of `pixelBytes` (3: B, G, R; 4: B, G, R and a byte left as it is)
    // from `in` to `out`, which may be `in`. Takes the AVX2 path where the processor has it.
    void Convert(const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const;
    // The same one pixel at a time: the path of processors without AVX2, and the one the vector
    // path is measured against.
    void ConvertScalar(const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const;
    static bool HasVectorPath();

private:
    CSrgbMatrix() = default;
    int ConvertAvx2(const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const;

    // Both in the memory order of a pixel, B, G, R: m_linear[0] is the blue channel's curve and
    // m_matrix[0] the row that gives blue. The matrix is scaled to the encoding table's steps.
    alignas(32) float m_linear[3][256];
    float m_matrix[3][3];
    // Three bytes more, so that a 32-bit gather at the last entry stays inside.
    std::uint8_t m_encode[kEncodeSteps + 1 + 3];
};

} // namespace image
