#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace shrink {

// The memory that the photos of a batch may hold at once. A photo is admitted when its need fits
// beside those running; one that alone exceeds the budget runs when nothing else does, so that a
// batch of giants takes the memory of one at a time whatever the number of jobs.
class CMemoryBudget
{
public:
    explicit CMemoryBudget(std::size_t bytes)
        : m_budget(bytes)
    { }
    CMemoryBudget(const CMemoryBudget &) = delete;
    CMemoryBudget &operator=(const CMemoryBudget &) = delete;

    // Waits until `need` bytes may be taken, then takes them.
    void Acquire(std::size_t need);
    // Gives back what Acquire(need) took.
    void Release(std::size_t need);
    // Takes `need` bytes when they may be taken now; false otherwise.
    bool TryAcquire(std::size_t need);

private:
    bool Fits(std::size_t need) const { return m_inUse == 0 || m_inUse + need <= m_budget; }

    const std::size_t m_budget;
    std::size_t m_inUse = 0;
    std::mutex m_mutex;
    std::condition_variable m_released;
};

// A sixteenth of the machine's memory, at least 512 MiB: room for many camera photos at once,
// and for one giant at a time.
std::size_t DefaultMemoryBudget();

} // namespace shrink
