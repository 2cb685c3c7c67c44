#pragma once

#include <cstddef>
#include <cstdint>

#include "image/WorkingBitmap.h"

namespace image {

// An EXIF Orientation as steps on the stored picture, in this order: `transpose` makes stored rows
// into columns (width and height change places), `mirror` swaps left and right, `flip` top and
// bottom.
struct Turn
{
    bool transpose = false;
    bool mirror = false;
    bool flip = false;
};

// The steps for Orientation 1 to 8; none for any other value.
Turn TurnFor(int orientation);

// A turned picture is decoded into a strip of this many stored rows at a time and written out
// from there: a transposed strip gives every bitmap row one run of 64 contiguous pixels, where
// single rows would scatter single pixels one bitmap row apart, a cache line and often a page each.
constexpr int kStripRows = 64;
// Pixels of a strip: B, G, R and one byte that is never copied, so that four pixels fill 16 bytes.
constexpr std::size_t kStripPixelBytes = 4;

// Writes `count` stored rows of a picture `storedWidth` × `storedHeight`, the first of them stored
// row `first`, into their turned places in `bitmap` (already of the turned size). Strip row k
// starts at strip + k × stripStride and holds storedWidth pixels of kStripPixelBytes. Writes only
// the pixels of those rows, never a row's padding.
void WriteTurnedStrip(const std::uint8_t *strip, std::size_t stripStride, int count, int first,
    int storedWidth, int storedHeight, const Turn &turn, CWorkingBitmap &bitmap);

} // namespace image
