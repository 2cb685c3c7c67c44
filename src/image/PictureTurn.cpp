#include "PictureTurn.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace image {

Turn TurnFor(int orientation)
{
    static const Turn kTurns[9] = {{}, {}, {false, true, false}, {false, true, true},
        {false, false, true}, {true, false, false}, {true, true, false}, {true, true, true},
        {true, false, true}};
    return orientation >= 0 && orientation <= 8 ? kTurns[orientation] : Turn{};
}

namespace {

    void CopyPixel(std::uint8_t *out, const std::uint8_t *in)
    {
        std::memcpy(out, in, 3);
    }

#if defined(__SSE2__)
    // Four B,G,R,X pixels as twelve B,G,R bytes at the bottom of the register, zeros above.
    __m128i Packed(__m128i pixels)
    {
        const __m128i first = _mm_setr_epi32(0x00FFFFFF, 0, 0, 0);
        const __m128i second = _mm_setr_epi32(0, 0x00FFFFFF, 0, 0);
        const __m128i third = _mm_setr_epi32(0, 0, 0x00FFFFFF, 0);
        const __m128i fourth = _mm_setr_epi32(0, 0, 0, 0x00FFFFFF);
        const __m128i low = _mm_or_si128(
            _mm_and_si128(pixels, first), _mm_srli_si128(_mm_and_si128(pixels, second), 1));
        const __m128i high = _mm_or_si128(_mm_srli_si128(_mm_and_si128(pixels, third), 2),
            _mm_srli_si128(_mm_and_si128(pixels, fourth), 3));
        return _mm_or_si128(low, high);
    }

    // Stores four packed pixels. A whole 16-byte store reaches 4 bytes into the pixels after them,
    // which only a caller that writes those pixels afterwards may allow (`roomAfter`).
    void StorePacked(std::uint8_t *out, __m128i pixels, bool roomAfter)
    {
        const __m128i packed = Packed(pixels);
        if (roomAfter) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
            const int last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
            std::memcpy(out + 8, &last, 4);
        }
    }

    __m128i Load(const std::uint8_t *in)
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
    }
#endif

    constexpr int kPrefetchColumns = 8;

    // One bitmap row from one strip row: `width` pixels, in the stored order or reversed.
    void WriteRow(std::uint8_t *out, const std::uint8_t *in, int width, bool reversed)
    {
        int i = 0;
#if defined(__SSE2__)
        for (; i + 4 <= width; i += 4) {
            // Bitmap pixels i..i+3 are stored pixels i..i+3, or width-1-i down to width-4-i.
            __m128i pixels = Load(in + (reversed ? width - 4 - i : i) * kStripPixelBytes);
            if (reversed) {
                pixels = _mm_shuffle_epi32(pixels, _MM_SHUFFLE(0, 1, 2, 3));
            }
            StorePacked(out + i * 3, pixels, i + 6 <= width);
        }
#endif
        for (; i < width; ++i) {
            CopyPixel(out + i * 3, in + (reversed ? width - 1 - i : i) * kStripPixelBytes);
        }
    }

    // Stored column x of the strip's rows into bitmap row `out`, as `count` contiguous pixels:
    // bitmap pixel i comes from `in` + i × rowStep (rowStep negative when mirrored).
    void WriteColumn(std::uint8_t *out, const std::uint8_t *in, std::ptrdiff_t rowStep, int count)
    {
        for (int i = 0; i < count; ++i) {
            CopyPixel(out + i * 3, in + i * rowStep);
        }
    }

} // namespace

void WriteTurnedStrip(const std::uint8_t *strip, std::size_t stripStride, int count, int first,
    int storedWidth, int storedHeight, const Turn &turn, CWorkingBitmap &bitmap)
{
    if (!turn.transpose) {
        for (int k = 0; k < count; ++k) {
            const int row = first + k;
            WriteRow(bitmap.PictureRow(turn.flip ? storedHeight - 1 - row : row),
                strip + k * stripStride, storedWidth, turn.mirror);
        }
        return;
    }
    // Stored row first + k lands in bitmap column first + k, or storedHeight - 1 - (first + k)
    // when mirrored. In address order the strip's rows are read forwards, or backwards.
    const int runStart = turn.mirror ? storedHeight - first - count : first;
    const std::ptrdiff_t rowStep = turn.mirror ? -static_cast<std::ptrdiff_t>(stripStride)
                                               : static_cast<std::ptrdiff_t>(stripStride);
    const std::uint8_t *base = strip + (turn.mirror ? (count - 1) * stripStride : 0);
    auto bitmapRow = [&](int x) {
        return bitmap.PictureRow(turn.flip ? storedWidth - 1 - x : x) + runStart * 3;
    };
    int x = 0;
#if defined(__SSE2__)
    // Four stored columns of four rows at a time: a 4 × 4 transpose of whole pixels.
    for (; x + 4 <= storedWidth; x += 4) {
        std::uint8_t *out[4] = {bitmapRow(x), bitmapRow(x + 1), bitmapRow(x + 2), bitmapRow(x + 3)};
        const std::uint8_t *in = base + x * kStripPixelBytes;
        // The runs of the bitmap rows a few groups on lie far apart, where no hardware
        // prefetcher looks: ask for their lines while these rows are written.
        if (x + kPrefetchColumns + 4 <= storedWidth) {
            for (int j = 0; j < 4; ++j) {
                const std::uint8_t *ahead = bitmapRow(x + kPrefetchColumns + j);
                for (int byte = 0; byte < count * 3; byte += 64) {
                    __builtin_prefetch(ahead + byte, 1);
                }
                __builtin_prefetch(ahead + count * 3 - 1, 1);
            }
        }
        int i = 0;
        for (; i + 4 <= count; i += 4) {
            const __m128i r0 = Load(in + i * rowStep), r1 = Load(in + (i + 1) * rowStep);
            const __m128i r2 = Load(in + (i + 2) * rowStep), r3 = Load(in + (i + 3) * rowStep);
            const __m128i t0 = _mm_unpacklo_epi32(r0, r1), t1 = _mm_unpacklo_epi32(r2, r3);
            const __m128i t2 = _mm_unpackhi_epi32(r0, r1), t3 = _mm_unpackhi_epi32(r2, r3);
            const bool roomAfter = i + 6 <= count;
            StorePacked(out[0] + i * 3, _mm_unpacklo_epi64(t0, t1), roomAfter);
            StorePacked(out[1] + i * 3, _mm_unpackhi_epi64(t0, t1), roomAfter);
            StorePacked(out[2] + i * 3, _mm_unpacklo_epi64(t2, t3), roomAfter);
            StorePacked(out[3] + i * 3, _mm_unpackhi_epi64(t2, t3), roomAfter);
        }
        for (int j = 0; j < 4; ++j) {
            WriteColumn(
                out[j] + i * 3, in + j * kStripPixelBytes + i * rowStep, rowStep, count - i);
        }
    }
#endif
    for (; x < storedWidth; ++x) {
        WriteColumn(bitmapRow(x), base + x * kStripPixelBytes, rowStep, count);
    }
}

} // namespace image
