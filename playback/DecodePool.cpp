#include "playback/DecodePool.h"

#include "core/ThreadName.h"

#include <sched.h>

#include <system_error>

std::shared_ptr<DecodePool> DecodePool::Shared()
{
    static std::mutex lock;
    static std::weak_ptr<DecodePool> current;
    std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<DecodePool> pool = current.lock();
    if (!pool) {
        pool = std::make_shared<DecodePool>(UsableCores() - 1);
        current = pool;
    }
    return pool;
}

unsigned DecodePool::UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int const n = CPU_COUNT(&set);
    return n > 1 ? static_cast<unsigned>(n) : 1u;
}

DecodePool::DecodePool(unsigned threads) : m_stopping(false)
{
    // Without all of them the callers do more themselves.
    try {
        while (m_threads.size() < threads)
            m_threads.emplace_back([this] { Work(); });
    } catch (std::system_error const &) {
    }
}

DecodePool::~DecodePool()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void DecodePool::Claim(Batch &batch, std::size_t &index)
{
    index = batch.next++;
    if (batch.next < batch.count)
        return;
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        if (*it == &batch) {
            m_pending.erase(it);
            return;
        }
}

void DecodePool::Run(std::size_t count, std::function<void(std::size_t)> const &job)
{
    if (count == 0)
        return;
    if (count == 1 || m_threads.empty()) {
        for (std::size_t i = 0; i < count; ++i)
            job(i);
        return;
    }
    Batch batch{&job, count, 0, 0, {}};
    std::unique_lock<std::mutex> lock(m_lock);
    m_pending.push_back(&batch);
    if (count - 1 >= m_threads.size())
        m_work.notify_all();
    else
        for (std::size_t i = 1; i < count; ++i)
            m_work.notify_one();
    // The caller takes only its own batch's jobs, so that it waits for no other composition.
    while (batch.next < batch.count) {
        std::size_t index = 0;
        Claim(batch, index);
        lock.unlock();
        job(index);
        lock.lock();
        ++batch.done;
    }
    batch.finished.wait(lock, [&] { return batch.done == batch.count; });
}

void DecodePool::Work()
{
    SetCurrentThreadDebugName("LensDecode");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty())
            return;  // stopping, and nothing is left
        std::size_t index = 0;
        Batch *batch = m_pending.front();
        Claim(*batch, index);
        lock.unlock();
        (*batch->job)(index);
        lock.lock();
        if (++batch->done == batch->count)
            batch->finished.notify_all();
    }
}
