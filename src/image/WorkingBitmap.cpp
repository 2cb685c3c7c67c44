#include "WorkingBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace image {

void CWorkingBitmap::FreeDeleter::operator()(std::uint8_t *bits) const
{
    std::free(bits);
}

CWorkingBitmap::CWorkingBitmap(int width, int height, std::uint8_t *bits)
    : m_width(width)
    , m_height(height)
    , m_stride(StrideFor(width))
    , m_bits(bits)
{ }

std::unique_ptr<CWorkingBitmap> CWorkingBitmap::Create(int width, int height)
{
    return Allocate(width, height, true);
}

std::unique_ptr<CWorkingBitmap> CWorkingBitmap::CreateUninitialized(int width, int height)
{
    return Allocate(width, height, false);
}

std::unique_ptr<CWorkingBitmap> CWorkingBitmap::Allocate(int width, int height, bool zeroed)
{
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    const std::size_t stride = StrideFor(width);
    if (stride > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height)) {
        return nullptr;
    }
    // calloc costs nothing for a block that comes as fresh pages from the kernel, but once a freed
    // bitmap has raised malloc's mmap threshold, the next one of that size is reused heap memory
    // that calloc must clear.
    const std::size_t size = stride * static_cast<std::size_t>(height);
    auto *bits = static_cast<std::uint8_t *>(zeroed ? std::calloc(size, 1) : std::malloc(size));
    if (!bits) {
        return nullptr;
    }
    if (!zeroed && stride > static_cast<std::size_t>(width) * 3) {
        // The padding as zero as Create's, whatever reads whole rows later.
        const std::size_t used = static_cast<std::size_t>(width) * 3;
        for (int row = 0; row < height; ++row) {
            std::memset(bits + stride * row + used, 0, stride - used);
        }
    }
    return std::unique_ptr<CWorkingBitmap>(new CWorkingBitmap(width, height, bits));
}

} // namespace image
