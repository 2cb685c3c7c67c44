/*
 * Counts bytes taken from a shared budget under one mutex: Acquire blocks until a need fits, and
 * every Release wakes the waiters. CKeptMemory keeps m_held equal to what it has counted for a
 * job's retained buffers, and GiveBack both frees them through the release callback and returns
 * that count.
 */
#include "MemoryBudget.h"

#include <algorithm>

#include <unistd.h>

namespace shrink {

void CMemoryBudget::Acquire(std::size_t need)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Fits admits any need when nothing is in use, so a need larger than the whole budget waits
    // only for zero use, never forever.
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
        // Clamped so that releasing more than is in use leaves zero instead of wrapping the
        // unsigned count.
        m_inUse -= std::min(need, m_inUse);
    }
    // All waiters recheck, since one release may make room for several.
    m_released.notify_all();
}

void CKeptMemory::Admit(std::size_t need)
{
    if (m_held > 0 && m_budget.TryAcquire(need)) {
        return;
    }
    GiveBack();
    m_budget.Acquire(need);
}

void CKeptMemory::Keep(std::size_t &need)
{
    const std::size_t kept = m_keptBytes();
    // Example: held 10, kept 4 releases 6; kept 15 with need 8 leaves need 3; kept 30 with need 8
    // gives everything back.
    if (kept <= m_held) {
        m_budget.Release(m_held - kept);
        m_held = kept;
    } else if (kept - m_held <= need) {
        need -= kept - m_held;
        m_held = kept;
    } else {
        GiveBack();
    }
}

void CKeptMemory::Settle(bool uncounted)
{
    if (uncounted || m_keptBytes() != m_held) {
        GiveBack();
    }
}

void CKeptMemory::GiveBack()
{
    m_release();
    m_budget.Release(m_held);
    m_held = 0;
}

std::size_t DefaultMemoryBudget()
{
    constexpr std::size_t kFloor = std::size_t(512) * 1024 * 1024;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) {
        return kFloor;
    }
    // Example: 16 GiB gives 1 GiB; 4 GiB gives 256 MiB, raised to the 512 MiB floor.
    return std::max(
        kFloor, static_cast<std::size_t>(pages) * static_cast<std::size_t>(pageSize) / 16);
}

} // namespace shrink
