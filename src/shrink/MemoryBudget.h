#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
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

// What a job keeps of one photo for the next (its bitmap, its row buffers), counted in the budget
// while it is kept, so that the photos in flight and the jobs' kept memory together stay within
// it. A job whose next photo does not fit beside what it keeps gives that back first and waits as
// any other: no job waits while it holds memory that another waits for.
class CKeptMemory
{
public:
    // `keptBytes` says how much the job keeps now; `release` frees all of it.
    CKeptMemory(CMemoryBudget &budget, std::function<std::size_t()> keptBytes,
        std::function<void()> release)
        : m_budget(budget)
        , m_keptBytes(std::move(keptBytes))
        , m_release(std::move(release))
    { }
    ~CKeptMemory() { GiveBack(); }
    CKeptMemory(const CKeptMemory &) = delete;
    CKeptMemory &operator=(const CKeptMemory &) = delete;

    // Takes `need` for the next photo beside what is kept, as though the photo allocated all of
    // its memory afresh; when that does not fit now, gives back what is kept and waits.
    void Admit(std::size_t need);
    // After a photo admitted with `need` (still held): what is kept now is counted, any growth
    // taken out of `need`, which the caller then releases. When `need` does not cover the growth,
    // everything kept is given back instead.
    void Keep(std::size_t &need);
    // Gives everything back unless what is kept is exactly what is counted and `uncounted` is
    // false: after a photo however it ended.
    void Settle(bool uncounted);
    void GiveBack();
    // The bytes counted for what is kept.
    std::size_t Held() const { return m_held; }

private:
    CMemoryBudget &m_budget;
    std::function<std::size_t()> m_keptBytes;
    std::function<void()> m_release;
    std::size_t m_held = 0;
};

// A sixteenth of the machine's memory, at least 512 MiB: room for many camera photos at once,
// and for one giant at a time.
std::size_t DefaultMemoryBudget();

} // namespace shrink
