#include "playback/SampleBufferPool.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELTA_POOL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QELTA_POOL_ASAN)
#define QELTA_POOL_ASAN 1
#endif
#ifdef QELTA_POOL_ASAN
#include <sanitizer/asan_interface.h>
// A pooled buffer is poisoned: a sample used after its release is still reported.
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace samplebuffers {

namespace {

// Sizes are rounded up to a step, so that camera planes of nearby sizes share buffers; a buffer
// is taken for a request at most a quarter smaller than it.
constexpr std::uint32_t kStep = 64u << 10;
// A buffer not taken again within a second goes back to the allocator: the pool holds what
// playback frees and takes again, not what it once held. The limit only bounds a burst: a pool
// smaller than what one composition frees would drop what the next one needs.
constexpr std::uint64_t kLimit = std::uint64_t(256) << 20;
constexpr std::chrono::milliseconds kKeepFor(1000);

using Clock = std::chrono::steady_clock;

struct Pooled
{
    unsigned char *buffer;
    std::uint32_t capacity;
    Clock::time_point released;
};

struct Pool
{
    std::mutex lock;
    std::deque<Pooled> free;  // oldest first
    std::uint64_t bytes = 0;
};

Pool &ThePool()
{
    // Never destroyed: samples may outlive static destruction.
    static Pool *pool = new Pool;
    return *pool;
}

std::uint32_t Rounded(std::uint32_t size)
{
    std::uint64_t const r = (std::uint64_t(size) + kStep - 1) / kStep * kStep;
    return r > 0xFFFFFFFFull ? size : static_cast<std::uint32_t>(r);
}

// With the lock held: moves the buffers kept too long, or beyond the limit, to `dropped`.
void TakeStale(Pool &pool, Clock::time_point now, std::deque<Pooled> &dropped)
{
    while (!pool.free.empty() && (pool.bytes > kLimit || now - pool.free.front().released > kKeepFor)) {
        dropped.push_back(pool.free.front());
        pool.bytes -= pool.free.front().capacity;
        pool.free.pop_front();
    }
}

void Free(std::deque<Pooled> const &dropped)
{
    for (Pooled const &p : dropped) {
        POOL_UNPOISON(p.buffer, p.capacity);
        delete[] p.buffer;
    }
}

}  // namespace

unsigned char *Acquire(std::uint32_t size, std::uint32_t &capacity)
{
    if (size < kPooledFrom) {
        capacity = size;
        return new unsigned char[size];
    }
    std::uint32_t const wanted = Rounded(size);
    std::uint64_t const most = std::uint64_t(wanted) + wanted / 4;
    Pool &pool = ThePool();
    std::deque<Pooled> dropped;
    unsigned char *found = nullptr;
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        TakeStale(pool, Clock::now(), dropped);
        auto best = pool.free.end();
        for (auto it = pool.free.begin(); it != pool.free.end(); ++it)
            if (it->capacity >= size && it->capacity <= most && (best == pool.free.end() || it->capacity < best->capacity))
                best = it;
        if (best != pool.free.end()) {
            found = best->buffer;
            capacity = best->capacity;
            pool.bytes -= best->capacity;
            pool.free.erase(best);
            POOL_UNPOISON(found, capacity);
        }
    }
    Free(dropped);
    if (found)
        return found;
    capacity = wanted;
    return new unsigned char[wanted];
}

void Release(unsigned char *buffer, std::uint32_t capacity)
{
    if (!buffer)
        return;
    if (capacity < kPooledFrom || capacity > kLimit) {
        delete[] buffer;
        return;
    }
    std::deque<Pooled> dropped;
    Pool &pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        Clock::time_point const now = Clock::now();
        try {
            pool.free.push_back(Pooled{buffer, capacity, now});
        } catch (std::bad_alloc const &) {
            delete[] buffer;
            return;
        }
        POOL_POISON(buffer, capacity);
        pool.bytes += capacity;
        TakeStale(pool, now, dropped);
    }
    Free(dropped);
}

std::uint64_t PooledBytes()
{
    Pool &pool = ThePool();
    std::lock_guard<std::mutex> guard(pool.lock);
    return pool.bytes;
}

std::uint64_t PoolLimit() { return kLimit; }

void Drain()
{
    std::deque<Pooled> dropped;
    Pool &pool = ThePool();
    {
        std::lock_guard<std::mutex> guard(pool.lock);
        dropped.swap(pool.free);
        pool.bytes = 0;
    }
    Free(dropped);
}

}  // namespace samplebuffers
