#include "SrgbMatrix.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

#include <immintrin.h>

namespace image {

namespace {

    double SrgbEncoded(double linear)
    {
        return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    }

    // The entry of the encoding table nearest to a scaled linear value, as _mm256_max_ps,
    // _mm256_min_ps and _mm256_cvttps_epi32 find it.
    inline int Entry(float scaled)
    {
        float value = scaled + 0.5f;
        value = value > 0.0f ? value : 0.0f;
        value = value < static_cast<float>(CSrgbMatrix::kEncodeSteps)
            ? value
            : static_cast<float>(CSrgbMatrix::kEncodeSteps);
        return static_cast<int>(value);
    }

} // namespace

std::unique_ptr<CSrgbMatrix> CSrgbMatrix::Create(
    const double linear[3][256], const double toSrgb[3][3])
{
    std::unique_ptr<CSrgbMatrix> matrix(new (std::nothrow) CSrgbMatrix);
    if (!matrix) {
        return nullptr;
    }
    // R, G, B to the memory order B, G, R.
    for (int c = 0; c < 3; ++c) {
        for (int v = 0; v < 256; ++v) {
            matrix->m_linear[c][v] = static_cast<float>(std::clamp(linear[2 - c][v], 0.0, 1.0));
        }
        for (int k = 0; k < 3; ++k) {
            matrix->m_matrix[c][k] = static_cast<float>(toSrgb[2 - c][2 - k] * kEncodeSteps);
        }
    }
    for (int i = 0; i <= kEncodeSteps; ++i) {
        matrix->m_encode[i] = static_cast<std::uint8_t>(
            std::lround(255 * SrgbEncoded(static_cast<double>(i) / kEncodeSteps)));
    }
    std::fill(std::begin(matrix->m_encode) + kEncodeSteps + 1, std::end(matrix->m_encode), 0);
    return matrix;
}

void CSrgbMatrix::ConvertScalar(
    const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const
{
    for (int i = 0; i < count; ++i, in += pixelBytes, out += pixelBytes) {
        const float b = m_linear[0][in[0]];
        const float g = m_linear[1][in[1]];
        const float r = m_linear[2][in[2]];
        std::uint8_t converted[3];
        for (int c = 0; c < 3; ++c) {
            const float sum = m_matrix[c][0] * b + m_matrix[c][1] * g + m_matrix[c][2] * r;
            converted[c] = m_encode[Entry(sum)];
        }
        out[0] = converted[0];
        out[1] = converted[1];
        out[2] = converted[2];
    }
}

// Eight pixels at a time: their levels gathered from the curves, the matrix in single-precision
// lanes, the encoded bytes gathered from the table. Returns how many pixels it did; the rest are
// the scalar path's.
__attribute__((target("avx2"))) int CSrgbMatrix::ConvertAvx2(
    const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const
{
    // Per 128-bit lane, four pixels' B, G or R into the low byte of four 32-bit lanes.
    const bool packed = pixelBytes == 3;
    const __m256i pickB = packed
        ? _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1,
            -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1)
        : _mm256_setr_epi8(0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1,
            -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
    const __m256i nextByte = _mm256_set1_epi32(1);
    const __m256i pickG = _mm256_add_epi8(pickB, nextByte);
    const __m256i pickR = _mm256_add_epi8(pickG, nextByte);
    // B, G, R of each 32-bit lane back to 12 packed bytes per 128-bit lane.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
        1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i fourthByte = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i lowByte = _mm256_set1_epi32(0xFF);
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 last = _mm256_set1_ps(static_cast<float>(kEncodeSteps));
    __m256 m[3][3];
    for (int c = 0; c < 3; ++c) {
        for (int k = 0; k < 3; ++k) {
            m[c][k] = _mm256_set1_ps(m_matrix[c][k]);
        }
    }
    const auto *encode = reinterpret_cast<const int *>(m_encode);

    // Packed pixels are read as 16 bytes from the first and from the fifth: 28 bytes for 24.
    const int stop = packed ? count - 10 : count - 8;
    int i = 0;
    for (; i <= stop; i += 8, in += 8 * pixelBytes, out += 8 * pixelBytes) {
        const __m256i pixels = packed
            ? _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in))),
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 12)), 1)
            : _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in));
        const __m256 b = _mm256_i32gather_ps(m_linear[0], _mm256_shuffle_epi8(pixels, pickB), 4);
        const __m256 g = _mm256_i32gather_ps(m_linear[1], _mm256_shuffle_epi8(pixels, pickG), 4);
        const __m256 r = _mm256_i32gather_ps(m_linear[2], _mm256_shuffle_epi8(pixels, pickR), 4);
        __m256i converted[3];
        for (int c = 0; c < 3; ++c) {
            const __m256 sum =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(m[c][0], b), _mm256_mul_ps(m[c][1], g)),
                    _mm256_mul_ps(m[c][2], r));
            const __m256 value = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(sum, half), zero), last);
            converted[c] = _mm256_and_si256(
                _mm256_i32gather_epi32(encode, _mm256_cvttps_epi32(value), 1), lowByte);
        }
        __m256i result = _mm256_or_si256(converted[0],
            _mm256_or_si256(
                _mm256_slli_epi32(converted[1], 8), _mm256_slli_epi32(converted[2], 16)));
        if (packed) {
            // Exactly 24 bytes: with `out` == `in` more would overwrite the next pixels unread.
            result = _mm256_shuffle_epi8(result, pack);
            const __m128i low = _mm256_castsi256_si128(result);
            const __m128i high = _mm256_extracti128_si256(result, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), low);
            _mm_storeu_si32(out + 8, _mm_srli_si128(low, 8));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 12), high);
            _mm_storeu_si32(out + 20, _mm_srli_si128(high, 8));
        } else {
            const __m256i kept = _mm256_and_si256(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(out)), fourthByte);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out), _mm256_or_si256(result, kept));
        }
    }
    return i;
}

void CSrgbMatrix::Convert(
    const std::uint8_t *in, std::uint8_t *out, int count, int pixelBytes) const
{
    static const bool vector = HasVectorPath();
    int done = 0;
    if (vector) {
        done = ConvertAvx2(in, out, count, pixelBytes);
    }
    ConvertScalar(in + done * pixelBytes, out + done * pixelBytes, count - done, pixelBytes);
}

bool CSrgbMatrix::HasVectorPath()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace image
