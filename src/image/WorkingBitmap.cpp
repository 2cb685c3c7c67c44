#include "WorkingBitmap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace image {

void CWorkingBitmap::FreeDeleter::operator()(std::uint8_t *bits) const
{
    if (mapped > 0) {
        munmap(bits, mapped);
    } else {
        std::free(bits);
    }
}

namespace {

    // Asks for huge pages in the whole 2 MiB blocks of a bitmap's memory. A bitmap's pages are
    // touched once each, by the decoder, and on a virtual machine every first touch of a 4 kB page
    // costs a trap of several microseconds: a camera photo at half size has thousands. Where the
    // system gives huge pages only on request, this makes them a few hundred times fewer; where it
    // gives none, nothing changes.
    void AdviseHugePages(std::uint8_t *bits, std::size_t size)
    {
        constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
        const auto start = reinterpret_cast<std::uintptr_t>(bits);
        const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
        const std::uintptr_t end = (start + size) & ~(kHuge - 1);
        if (end > first) {
            (void)madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
        }
    }

    // Bitmaps of this size and more that need no clearing are mappings of their own: they go back
    // to the system when freed, and grow without a copy (mremap keeps the pages already touched).
    // From the heap, a block as large would be copied by realloc once the allocator had taken it
    // from its own free memory, as it does after a first large block is freed.
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer guards heap blocks only: there every bitmap comes from the heap, so
    // that a decoder or a colour step writing past a bitmap is caught.
    constexpr std::size_t kMapFrom = std::numeric_limits<std::size_t>::max();
#else
    constexpr std::size_t kMapFrom = std::size_t(1) << 20;
#endif

    std::uint8_t *Map(std::size_t size)
    {
        void *bits =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (bits == MAP_FAILED) {
            return nullptr;
        }
        AdviseHugePages(static_cast<std::uint8_t *>(bits), size);
        return static_cast<std::uint8_t *>(bits);
    }

} // namespace

CWorkingBitmap::CWorkingBitmap(
    int width, int height, std::uint8_t *bits, std::size_t capacity, std::size_t mapped)
    : m_width(width)
    , m_height(height)
    , m_stride(StrideFor(width))
    , m_capacity(capacity)
    , m_bits(bits, FreeDeleter{mapped})
{ }

std::size_t CWorkingBitmap::BytesFor(int width, int height)
{
    if (width <= 0 || height <= 0) {
        return 0;
    }
    const std::size_t stride = StrideFor(width);
    if (stride > std::numeric_limits<std::size_t>::max() / static_cast<std::size_t>(height)) {
        return 0;
    }
    return stride * static_cast<std::size_t>(height);
}

void CWorkingBitmap::ZeroPadding()
{
    // The padding as zero as Create's, whatever reads whole rows later.
    const std::size_t used = static_cast<std::size_t>(m_width) * 3;
    if (m_stride == used) {
        return;
    }
    for (int row = 0; row < m_height; ++row) {
        std::memset(MemoryRow(row) + used, 0, m_stride - used);
    }
}

std::unique_ptr<CWorkingBitmap> CWorkingBitmap::Reuse(
    std::unique_ptr<CWorkingBitmap> spare, int width, int height)
{
    const std::size_t size = BytesFor(width, height);
    if (!spare || size == 0) {
        spare.reset();
        return CreateUninitialized(width, height);
    }
    if (size > spare->m_capacity) {
        const std::size_t mapped = spare->m_bits.get_deleter().mapped;
        if (mapped == 0) {
            // Heap memory, which would be copied: freed before the new block is had.
            spare.reset();
            return CreateUninitialized(width, height);
        }
        void *grown = mremap(spare->m_bits.get(), mapped, size, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {
            spare.reset();
            return CreateUninitialized(width, height);
        }
        (void)spare->m_bits.release();
        spare->m_bits = std::unique_ptr<std::uint8_t, FreeDeleter>(
            static_cast<std::uint8_t *>(grown), FreeDeleter{size});
        spare->m_capacity = size;
        AdviseHugePages(spare->m_bits.get(), size);
    }
    spare->m_width = width;
    spare->m_height = height;
    spare->m_stride = StrideFor(width);
    spare->ZeroPadding();
    return spare;
}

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
    const std::size_t size = BytesFor(width, height);
    if (size == 0) {
        return nullptr;
    }
    // calloc costs nothing for a block that comes as fresh pages from the kernel, but once a freed
    // bitmap has raised malloc's mmap threshold, the next one of that size is reused heap memory
    // that calloc must clear.
    const std::size_t mapped = !zeroed && size >= kMapFrom ? size : 0;
    auto *bits = mapped > 0
        ? Map(size)
        : static_cast<std::uint8_t *>(zeroed ? std::calloc(size, 1) : std::malloc(size));
    if (!bits) {
        return nullptr;
    }
    std::unique_ptr<CWorkingBitmap> bitmap(
        new (std::nothrow) CWorkingBitmap(width, height, bits, size, mapped));
    if (!bitmap) {
        FreeDeleter{mapped}(bits);
        return nullptr;
    }
    if (!zeroed) {
        bitmap->ZeroPadding();
    }
    return bitmap;
}

} // namespace image
