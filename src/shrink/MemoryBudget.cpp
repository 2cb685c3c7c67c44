#include "MemoryBudget.h"

#include <algorithm>

#include <unistd.h>

namespace shrink {

void CMemoryBudget::Acquire(std::size_t need)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_released.wait(lock, [&] { return Fits(need); });
    m_inUse += need;
}

bool CMemoryBudget::TryAcquire(std::size_t need)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Fits(need)) {
        return false;
    }
    m_inUse += need;
    return true;
}

void CMemoryBudget::Release(std::size_t need)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_inUse -= std::min(need, m_inUse);
    }
    m_released.notify_all();
}

std::size_t DefaultMemoryBudget()
{
    constexpr std::size_t kFloor = std::size_t(512) * 1024 * 1024;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return kFloor;
    }
    return std::max(
        kFloor, static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 16);
}

} // namespace shrink
