/*
 * Spreads numbered jobs over a set of worker threads and the threads that call in. Work arrives as
 * a batch, either from Run, which blocks, or from Start, which returns a ticket; both put a
 * pointer to it in one queue. Workers take from the front batch, while Run and Join take jobs of
 * their own batch through Finish. The counters next (handed out) and done (ended) change under the
 * pool's mutex, and a batch is complete when done equals count. A batch must stay alive until
 * then, since queue and workers hold plain pointers to it.
 */
#include "playback/DecodePool.h"

#include "core/ThreadName.h"

#include <sched.h>

#include <system_error>

std::shared_ptr<DecodePool> DecodePool::Shared()
{
    // The weak pointer lets the pool end with its last holder; the next call then makes a new one.
    // The lock keeps two simultaneous first callers from making two pools. With 8 usable cores
    // there are 7 threads, with 1 none.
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
        // Threads start in the body, when the members that Work reads are already initialised.
        while (m_threads.size() < threads)
            m_threads.emplace_back([this] { Work(); });
    } catch (std::system_error const &) {
    }
}

DecodePool::~DecodePool()
{
    {
        // Set under the lock, so a worker between testing its condition and falling asleep cannot
        // miss the wake-up.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void DecodePool::Claim(Batch &batch, std::size_t &index)
{
    // Needs next < count. With count 3 the third claim returns index 2, raises next to 3 and takes
    // the batch out of the queue.
    index = batch.next++;
    if (batch.next >= batch.count)
        Unqueue(batch);
}

void DecodePool::Unqueue(Batch &batch)
{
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
    Batch batch{{}, &job, count, 0, 0, {}};
    std::unique_lock<std::mutex> lock(m_lock);
    // The frame due now goes before any decoded ahead: those must not make it late.
    m_pending.push_front(&batch);
    // The caller takes a share itself, so count - 1 wake-ups are enough: 4 jobs on 7 threads wake
    // 3.
    if (count - 1 >= m_threads.size())
        m_work.notify_all();
    else
        for (std::size_t i = 1; i < count; ++i)
            m_work.notify_one();
    Finish(batch, lock);
}

void DecodePool::Finish(Batch &batch, std::unique_lock<std::mutex> &lock)
{
    auto const &job = *batch.job;
    // The caller takes only its own batch's jobs, so that it waits for no other composition.
    while (batch.next < batch.count) {
        std::size_t index = 0;
        Claim(batch, index);
        lock.unlock();
        job(index);
        lock.lock();
        ++batch.done;
    }
    // Jobs that workers claimed may still be running; RunFront signals when the last one ends.
    batch.finished.wait(lock, [&] { return batch.done == batch.count; });
}

std::unique_ptr<DecodePool::Ticket> DecodePool::Start(std::size_t count, std::function<void(std::size_t)> job)
{
    std::shared_ptr<DecodePool> self = weak_from_this().lock();
    std::unique_ptr<Batch> batch(new Batch{std::move(job), nullptr, count, 0, 0, {}});
    // Points into the heap object, so it stays valid when the unique_ptr moves into the ticket.
    batch->job = &batch->owned;
    if (!self || count == 0) {
        for (std::size_t i = 0; i < count; ++i)
            batch->owned(i);
        // Marks the batch complete; the ticket's null pool makes its methods return at once.
        batch->next = batch->done = count;
        return std::unique_ptr<Ticket>(new Ticket(nullptr, std::move(batch)));
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pending.push_back(batch.get());
    }
    // Without threads the batch waits for a caller that joins it or runs what is pending.
    if (count >= m_threads.size())
        m_work.notify_all();
    else
        for (std::size_t i = 0; i < count; ++i)
            m_work.notify_one();
    return std::unique_ptr<Ticket>(new Ticket(std::move(self), std::move(batch)));
}

DecodePool::Ticket::Ticket(std::shared_ptr<DecodePool> pool, std::unique_ptr<Batch> batch)
    : m_pool(std::move(pool)), m_batch(std::move(batch))
{
}

DecodePool::Ticket::~Ticket() { Cancel(); }

bool DecodePool::Ticket::Pending() const
{
    if (!m_pool)
        return false;
    std::lock_guard<std::mutex> lock(m_pool->m_lock);
    return m_batch->done < m_batch->count;
}

void DecodePool::Ticket::Abandon()
{
    if (!m_pool)
        return;
    std::lock_guard<std::mutex> lock(m_pool->m_lock);
    if (m_batch->next < m_batch->count) {
        // With count 8 and 3 jobs handed out, count becomes 3, so waiters need only those 3.
        m_pool->Unqueue(*m_batch);
        // What has begun is all there is.
        m_batch->count = m_batch->next;
    }
}

void DecodePool::Ticket::Cancel()
{
    if (!m_pool)
        return;
    Abandon();
    std::unique_lock<std::mutex> lock(m_pool->m_lock);
    m_batch->finished.wait(lock, [this] { return m_batch->done == m_batch->count; });
    // The mutex belongs to the pool, and the reset may destroy the pool, so it is released first.
    lock.unlock();
    m_pool.reset();
}

void DecodePool::Ticket::Join()
{
    if (!m_pool)
        return;
    // Its own jobs only: one of another batch could hold up the frame that waits for this one.
    std::unique_lock<std::mutex> lock(m_pool->m_lock);
    // Its frame is due now: the threads take its jobs before those of frames begun after it.
    if (m_batch->next < m_batch->count) {
        // Moves the batch to the front; Unqueue first, so that it is never queued twice.
        m_pool->Unqueue(*m_batch);
        m_pool->m_pending.push_front(m_batch.get());
    }
    m_pool->Finish(*m_batch, lock);
    lock.unlock();
    m_pool.reset();
}

bool DecodePool::RunOnePending()
{
    std::unique_lock<std::mutex> lock(m_lock);
    return RunFront(lock);
}

bool DecodePool::RunFront(std::unique_lock<std::mutex> &lock)
{
    if (m_pending.empty())
        return false;
    Batch *batch = m_pending.front();
    std::size_t index = 0;
    Claim(*batch, index);
    lock.unlock();
    (*batch->job)(index);
    lock.lock();
    // Signalled with the lock held: the waiter cannot wake and destroy the batch until this thread
    // has finished with it.
    if (++batch->done == batch->count)
        batch->finished.notify_all();
    return true;
}

void DecodePool::Work()
{
    SetCurrentThreadDebugName("LensDecode");
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        // False here means an empty queue, which after the wait occurs only when stopping; batches
        // still queued are run first.
        if (!RunFront(lock))
            return;  // stopping, and nothing is left
    }
}
