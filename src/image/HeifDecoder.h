#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "image/PhotoImage.h"
#include "image/WorkingBitmap.h"

namespace image {

// A HEIF file holding more items than this (images, tiles of a grid, metadata) is refused before
// anything is decoded: each tile is a picture of its own to decode, and phones write a few
// hundred at most (a 48 MP photo: 192 tiles and its auxiliary pictures).
constexpr std::uint32_t kMaxHeifItems = 4096;

// Whether a file starting with `head` (`size` bytes, 12 suffice) is an ISO base media file, the
// container of HEIF: a 'ftyp' box first. A JPEG never starts so.
bool LooksLikeHeif(const std::uint8_t *head, std::size_t size);

// What a HEIF decode gives: the picture, or why there is none, in words for a user.
struct HeifDecoded
{
    std::unique_ptr<CWorkingBitmap> bitmap;
    std::string error;
    std::string warning; // damaged data the decoder worked around
    std::string profileProblem; // why its colour profile or description could not be used
};

// Decodes the primary picture of the HEIF `file` (read from its start) with libheif into a working
// bitmap of ceil(width / d) x ceil(height / d) pixels, d being 1, 2, 4 or 8 as LoadJpeg chooses it
// from `denom`: each pixel the average of the d x d pixels it covers (fewer at the right and
// bottom edges), in 8 bits per channel, more bits rounded to 8. Upright: with the file's rotation,
// mirror and crop applied; AsStored: as coded, uncropped. An alpha channel is flattened onto
// white. With ConvertToSrgb, values that an ICC profile or a colour description (nclx) places
// elsewhere than sRGB are converted as for JPEGs. `threads`: libheif decodes tiles in this many
// threads while the caller waits (0: in the caller's own). Holds at most the decoded picture and
// the result.
HeifDecoded DecodeHeif(
    std::FILE *file, int denom, Orientation orientation, ColorProfile profile, int threads);

// The memory DecodeHeif(file, denom, ...) holds at its peak, read from the file's boxes: the
// compressed data, libheif's decoded planes and interleaved picture, and the result. 0 when the
// file cannot be read as HEIF, in which case the decode fails at once.
std::size_t HeifMemoryNeed(std::FILE *file, int denom);

} // namespace image
