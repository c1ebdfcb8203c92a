/*
 * Keeps the total that caches hold ahead of their clocks, so that a reader can wait for room.
 * Caches report per stream, and the total changes under the same lock as the stream entries, which
 * keeps it equal to their sum. Changes that may make room wake the waiters, which then test again
 * for themselves.
 */
#include "playback/ReadAheadBudget.h"

#include "playback/RCLensSample.h"

#include <cstdint>
#include <new>

std::uint64_t ReadAheadBudget::BytesOf(RCSample *sample)
{
    if (!sample)
        return 0;
    RCLensSample const *lens = dynamic_cast<RCLensSample const *>(sample);
    if (!lens)
        return sample->GetSampleSize();
    // A lens sample is created with an empty buffer of its own, so its planes are added up: four
    // planes of 1000 bytes count as 4000.
    std::uint64_t bytes = 0;
    for (std::int32_t i = 0; i < lens->NumSamples(); ++i)
        if (ZEB::ISample const *plane = lens->GetSample(static_cast<unsigned>(i)))
            bytes += plane->GetSampleSize();
    return bytes;
}

void ReadAheadBudget::SetLimit(std::uint64_t bytes)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_limit = bytes;
    }
    m_changed.notify_all();
}

std::uint64_t ReadAheadBudget::Limit() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_limit;
}

void ReadAheadBudget::SetCached(void const *cache, std::uint16_t stream, std::uint64_t bytes)
{
    bool room;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // A new stream is entered here with 0, so even a first report of 0 bytes makes it count in
        // Streams.
        std::uint64_t &held = m_streams[std::make_pair(cache, stream)];
        if (held == bytes)
            return;
        // Only a drop can let a waiter through, so growth wakes nobody.
        room = bytes < held;
        // Swaps the stream's old share for the new one: a total of 500 with 200 held and 50
        // reported becomes 350.
        m_cached = m_cached - held + bytes;
        held = bytes;
    }
    if (room)
        m_changed.notify_all();
}

void ReadAheadBudget::Forget(void const *cache)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keys sort by cache and then by stream, so the cache's entries form one run that begins
        // at stream 0 or later.
        for (auto it = m_streams.lower_bound(std::make_pair(cache, std::uint16_t(0)));
             it != m_streams.end() && it->first.first == cache;) {
            m_cached -= it->second;
            it = m_streams.erase(it);
        }
    }
    m_changed.notify_all();
}

std::uint64_t ReadAheadBudget::Cached() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cached;
}

std::size_t ReadAheadBudget::Streams() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streams.size();
}

void ReadAheadBudget::Wake()
{
    // Taking the lock orders this after the waiter's test, so the wake-up is not lost.
    { std::lock_guard<std::mutex> lock(m_lock); }
    m_changed.notify_all();
}

std::size_t ReadAheadBudget::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waiting;
}

const char ReadAheadMetadata::m_Typename[] = "ReadAheadMetadata";

// Gives null when memory runs out instead of throwing; the copy shares the same budget object.
SampleMetadata *ReadAheadMetadata::Replicate() const { return new (std::nothrow) ReadAheadMetadata(*this); }

void ReadAheadMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file, "<ReadAheadMetadata this=\"0x%08lx\" m_Typename=\"%s\" />\n",
                 static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)), m_Typename);
}
