#pragma once
// A lock for sections of a few dozen instructions taken at the rate packets are read: taking it
// costs one atomic exchange and letting go a plain store, where a mutex costs an atomic operation
// for each.
#include <atomic>
#include <thread>

namespace Vrix {

class BriefLock
{
public:
    void lock() noexcept
    {
        while (m_held.exchange(true, std::memory_order_acquire))
            while (m_held.load(std::memory_order_relaxed))
                std::this_thread::yield();
    }
    void unlock() noexcept { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

} // namespace Vrix
