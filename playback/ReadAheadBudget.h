#pragma once
// The bytes a presentation may hold ahead of its clock, shared by the source that reads samples
// and the cache that keeps them: the cache tells, stream by stream, how many bytes it holds that
// the clock has not reached yet, and the source waits before it delivers a sample until that sample
// fits beside them. The clock's moving on, a flush and the end of a cache make room. A sample
// names the budget it was read under (ReadAheadMetadata), so the cache finds it from what it stores.
//
// Thread-safe; the lock is a leaf (nothing is called while it is held but the waiter's test).
#include "playback/SampleMetadata.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class RCSample;

class ReadAheadBudget
{
public:
    explicit ReadAheadBudget(std::uint64_t limit = 0) : m_limit(limit), m_cached(0), m_waiting(0) {}
    ReadAheadBudget(ReadAheadBudget const &) = delete;
    ReadAheadBudget &operator=(ReadAheadBudget const &) = delete;

    // The bytes a sample holds: its own buffer, or a lens sample's planes.
    static std::uint64_t BytesOf(RCSample *sample);

    void SetLimit(std::uint64_t bytes);
    std::uint64_t Limit() const;

    // The bytes that a stream of a cache holds ahead of the cache's clock.
    void SetCached(void const *cache, std::uint16_t stream, std::uint64_t bytes);
    // The cache is gone: its streams hold nothing.
    void Forget(void const *cache);
    std::uint64_t Cached() const;
    // The streams that keep samples of this budget.
    std::size_t Streams() const;

    // Waits until `held` bytes (read, not yet delivered) fit beside what the caches hold ahead,
    // or until nothing is held ahead at all, so that a sample larger than the whole budget
    // still goes; false when it would have to wait while interrupted() is true. interrupted is
    // tested under the lock: whatever makes it true must call Wake after.
    template <class Interrupted>
    bool WaitForRoom(std::uint64_t held, Interrupted interrupted)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (m_cached == 0 || m_cached + held <= m_limit)
                return true;
            if (interrupted())
                return false;
            ++m_waiting;
            m_changed.wait(lock);
            --m_waiting;
        }
    }

    // Makes a waiting source look again at what interrupts it (a flush, seek, pause or stop).
    void Wake();
    // For tests: the threads waiting for room.
    std::size_t Waiting() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::uint64_t m_limit;
    std::uint64_t m_cached;  // the sum of m_streams
    std::size_t m_waiting;
    std::map<std::pair<void const *, std::uint16_t>, std::uint64_t> m_streams;
};

// Carried by a sample: the budget it was read under.
class ReadAheadMetadata : public SampleMetadata
{
public:
    static const char m_Typename[];
    static char const *GetStaticTypeName() { return m_Typename; }

    explicit ReadAheadMetadata(std::shared_ptr<ReadAheadBudget> budget) : m_budget(std::move(budget)) {}

    SampleMetadata *Replicate() const override;
    char const *GetTypeName() const override { return m_Typename; }
    void DumpMetadata(FILE *file) const override;

    std::shared_ptr<ReadAheadBudget> const &GetBudget() const { return m_budget; }

private:
    std::shared_ptr<ReadAheadBudget> m_budget;
};
