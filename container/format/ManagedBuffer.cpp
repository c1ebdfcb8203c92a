#include "container/format/ManagedBuffer.h"

#include "container/format/BriefLock.h"
#include "container/format/PlacementTrial.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define QELTA_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QELTA_POOL_ASAN 1
#endif
#endif
#ifdef QELTA_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Payload blocks read from files come back here when their last packet goes. Without it a reader
// in a process of its own runs three to four times slower: the allocator gives a freed read-ahead
// batch back to the system (the heap's top, or a mapping for a large payload), and the next batch
// faults every page in again. A few megabytes kept for reuse is what a media reader's pool costs.
class ReadBlockPool
{
public:
    // Smaller ones stay in the allocator's bins, where they are cheap. Between the two, a block
    // the allocator takes from its bins and merges again on every release costs more than a copy
    // of its bytes.
    static std::size_t const kSmallest = 1024;
    static std::size_t const kMaxBytes = 8u << 20;
    static std::size_t const kMaxBlocks = 128;
    // Behind each block's capacity: room for the count of its holders, so that handing a block
    // out takes no allocation of its own.
    static std::size_t const kCountRoom = 64;

    static ReadBlockPool &Instance()
    {
        static ReadBlockPool *pool = new ReadBlockPool;   // never destroyed: packets may outlive statics
        return *pool;
    }

    // The smallest kept block that holds `bytes` without wasting more than as much again; of
    // equal ones the last given back, whose bytes are likeliest still in the cache.
    unsigned char *Take(std::size_t bytes, std::size_t &capacity)
    {
        std::size_t const rounded = Rounded(bytes);
        {
            std::lock_guard<Vrix::BriefLock> lock(m_lock);
            std::size_t best = m_free.size();
            for (std::size_t i = m_free.size(); i-- > 0;) {
                if (m_free[i].capacity >= bytes && m_free[i].capacity <= 2 * bytes &&
                    (best == m_free.size() || m_free[i].capacity < m_free[best].capacity))
                    best = i;
                if (m_free[i].capacity == rounded)
                    break;   // no block is smaller: a reader's sizes repeat, so this ends early
            }
            if (best != m_free.size()) {
                Block const b = m_free[best];
                m_free.erase(m_free.begin() + static_cast<std::ptrdiff_t>(best));
                m_bytes -= b.capacity;
                capacity = b.capacity;
                Unpoison(b.data, b.capacity + kCountRoom);
                return b.data;
            }
        }
        capacity = rounded;
        return new unsigned char[capacity + kCountRoom];
    }

    // Oldest first out, so that blocks of sizes no longer read make room for the current ones.
    // Called from a release, so it never throws: short of memory, the block is simply freed.
    void Give(unsigned char *data, std::size_t capacity) noexcept
    {
        if (capacity > kMaxBytes) {
            delete[] data;
            return;
        }
        std::vector<Block> evicted;
        try {
            std::lock_guard<Vrix::BriefLock> lock(m_lock);
            while (!m_free.empty() && (m_bytes + capacity > kMaxBytes || m_free.size() >= kMaxBlocks)) {
                evicted.push_back(m_free.front());
                m_bytes -= m_free.front().capacity;
                m_free.erase(m_free.begin());
            }
            Poison(data, capacity + kCountRoom);
            m_free.push_back(Block{data, capacity});   // never grows: reserved for kMaxBlocks
            m_bytes += capacity;
        } catch (...) {
            delete[] data;
        }
        for (Block const &b : evicted) {
            Unpoison(b.data, b.capacity + kCountRoom);
            delete[] b.data;
        }
    }

private:
    // Near sizes share blocks. Capacities are multiples of 512, and from 16 KiB on of 4096, so
    // the rounded size is the smallest capacity that holds a request; it is never more than
    // twice the request.
    static std::size_t Rounded(std::size_t bytes)
    {
        std::size_t const step = bytes < 16 * 1024 ? 512 : 4096;
        return (bytes + step - 1) & ~(step - 1);
    }

    struct Block
    {
        unsigned char *data;
        std::size_t capacity;
    };

    ReadBlockPool() { m_free.reserve(kMaxBlocks); }

    // A block waiting here is freed memory to AddressSanitizer: a packet used after its release
    // is still reported.
    static void Poison(unsigned char *data, std::size_t bytes)
    {
#ifdef QELTA_POOL_ASAN
        ASAN_POISON_MEMORY_REGION(data, bytes);
#else
        (void)data, (void)bytes;
#endif
    }
    static void Unpoison(unsigned char *data, std::size_t bytes)
    {
#ifdef QELTA_POOL_ASAN
        ASAN_UNPOISON_MEMORY_REGION(data, bytes);
#else
        (void)data, (void)bytes;
#endif
    }

    Vrix::BriefLock m_lock;
    std::vector<Block> m_free;
    std::size_t m_bytes = 0;
};

// A pooled block's count of holders lives in the block's own tail, and the block goes back to the
// pool when the count itself goes: the last step of a release, after which nothing of it is used.
template <class T>
struct InBlockCount
{
    typedef T value_type;
    unsigned char *data;
    std::size_t capacity;

    InBlockCount(unsigned char *d, std::size_t c) : data(d), capacity(c) {}
    template <class U>
    InBlockCount(InBlockCount<U> const &o) : data(o.data), capacity(o.capacity)
    {
    }
    T *allocate(std::size_t n)
    {
        static_assert(sizeof(T) <= ReadBlockPool::kCountRoom && alignof(T) <= 16, "the count fits behind the block");
        if (n != 1)
            throw std::bad_alloc();
        return reinterpret_cast<T *>(data + capacity);
    }
    void deallocate(T *, std::size_t) noexcept { ReadBlockPool::Instance().Give(data, capacity); }
    template <class U>
    bool operator==(InBlockCount<U> const &o) const
    {
        return data == o.data;
    }
    template <class U>
    bool operator!=(InBlockCount<U> const &o) const
    {
        return data != o.data;
    }
};

struct NothingToDelete
{
    void operator()(unsigned char *) const noexcept {}
};

// Frees an allocation through the start it was made at, whichever part of it the array points to.
struct DeleteFrom
{
    unsigned char *start;
    void operator()(unsigned char *) const noexcept { delete[] start; }
};

// Arrays made with their start already shifted into the allocation: made at its start first and
// then shared at the shift, each costs a count raised and lowered again.
// Should making the count fail, the deleter frees the allocation.
boost::shared_array<unsigned char> OwnedFrom(unsigned char *start, std::size_t shift)
{
    return boost::shared_array<unsigned char>(start + shift, DeleteFrom{start});
}

boost::shared_array<unsigned char> PooledFrom(unsigned char *data, std::size_t capacity, std::size_t shift)
{
    // The count lives in the block: making it allocates nothing, and cannot fail.
    return boost::shared_array<unsigned char>(data + shift, NothingToDelete(), InBlockCount<unsigned char>(data, capacity));
}


boost::shared_array<unsigned char> ReadBlock(std::size_t bytes)
{
    if (bytes < ReadBlockPool::kSmallest)
        return boost::shared_array<unsigned char>(bytes ? new unsigned char[bytes] : nullptr);
    std::size_t capacity = 0;
    unsigned char *data = ReadBlockPool::Instance().Take(bytes, capacity);
    return PooledFrom(data, capacity, 0);
}

} // namespace

ManagedBufferPtrType ManagedBufferPtrType::ForReading(std::uint32_t size)
{
    ManagedBufferPtrType b;
    b.m_size = size;
    b.m_buffer = ReadBlock(size);
    return b;
}

ManagedBufferPtrType ManagedBufferPtrType::ForFileBytes(std::uint32_t size, std::uint64_t source, Placement placement)
{
    // Small reads are not copied that way.
    if (size < 256)
        return ManagedBufferPtrType(size);
    std::size_t const bytes = std::size_t(size) + 63;
    ManagedBufferPtrType b;
    b.m_size = size;
    if (bytes < ReadBlockPool::kSmallest) {
        unsigned char *const start = new unsigned char[bytes];
        b.m_buffer = OwnedFrom(start, PlacementShift(reinterpret_cast<std::uintptr_t>(start), size, source, placement));
    } else {
        std::size_t capacity = 0;
        unsigned char *const data = ReadBlockPool::Instance().Take(bytes, capacity);
        b.m_buffer =
            PooledFrom(data, capacity, PlacementShift(reinterpret_cast<std::uintptr_t>(data), size, source, placement));
    }
    return b;
}

ManagedBufferPtrType ManagedBufferPtrType::SliceForFileBytes(std::uint32_t from, std::uint32_t size,
                                                             std::uint64_t source, Placement placement) const
{
    unsigned char *start = m_buffer.get() + from;
    start += PlacementShift(reinterpret_cast<std::uintptr_t>(start), size, source, placement);
    ManagedBufferPtrType b;
    b.m_size = size;
    b.m_buffer = boost::shared_array<unsigned char>(m_buffer, start);
    return b;
}

ManagedBufferPtrType ManagedBufferPtrType::Part(std::uint32_t from, std::uint32_t size) const
{
    ManagedBufferPtrType b;
    b.m_size = size;
    b.m_buffer = boost::shared_array<unsigned char>(m_buffer, m_buffer.get() + from);
    return b;
}

bool ManagedBufferPtrType::operator==(ManagedBufferPtrType const &other) const
{
    if (m_buffer.get() == other.m_buffer.get())
        return true;
    if (m_size != other.m_size)
        return false;
    if (m_size == 0)
        return true;
    if (!m_buffer || !other.m_buffer)
        return false;
    return std::memcmp(m_buffer.get(), other.m_buffer.get(), m_size) == 0;
}

namespace Vrix {

ManagedBufferPtrType::Placement PlacementTrial::Next()
{
    int const state = m_state.load(std::memory_order_relaxed);
    if (state != kTrying)
        return state == kAtSource ? Placement::eAtSource : Placement::eCacheLine;
    return m_turn.fetch_add(1, std::memory_order_relaxed) % 2 ? Placement::eAtSource : Placement::eCacheLine;
}

void PlacementTrial::Report(Placement placement, std::uint64_t bytes, std::uint64_t nanoseconds)
{
    if (!Trying() || bytes < kMinBytes || nanoseconds == 0)
        return;
    std::lock_guard<BriefLock> lock(m_lock);
    int const k = placement == Placement::eAtSource ? 1 : 0;
    if (m_count[k] == kSamples)
        return;
    m_nsPerByte[k][m_count[k]++] = static_cast<double>(nanoseconds) / static_cast<double>(bytes);
    if (m_count[0] < kSamples || m_count[1] < kSamples)
        return;
    // Medians: a batch now and then meets a busy moment of the machine. Where the middle half of
    // either spreads wide, the reads waited on the disk rather than copied: those say nothing,
    // and the trial starts again, a few times at most.
    bool steady = true;
    for (double *v : {m_nsPerByte[0], m_nsPerByte[1]}) {
        std::sort(v, v + kSamples);
        steady = steady && v[kSamples * 3 / 4] - v[kSamples / 4] <= kSpread * v[kSamples / 2];
    }
    if (!steady && ++m_rounds < kRounds) {
        m_count[0] = m_count[1] = 0;
        return;
    }
    bool const atSource =
        steady && m_nsPerByte[1][kSamples / 2] < m_nsPerByte[0][kSamples / 2] * (1.0 - kMargin);
    m_state.store(atSource ? kAtSource : kCacheLine, std::memory_order_relaxed);
}

PlacementTrial &PlacementTrialFor(std::uint64_t device)
{
    // Never destroyed: readers may outlive statics. Past the table's size, file systems share one.
    static BriefLock lock;
    static std::pair<std::uint64_t, PlacementTrial *> table[16];
    static std::size_t used = 0;
    static PlacementTrial *const shared = new PlacementTrial;
    std::lock_guard<BriefLock> hold(lock);
    for (std::size_t i = 0; i < used; ++i)
        if (table[i].first == device)
            return *table[i].second;
    if (used == sizeof table / sizeof table[0])
        return *shared;
    table[used] = std::make_pair(device, new PlacementTrial);
    return *table[used++].second;
}

} // namespace Vrix
