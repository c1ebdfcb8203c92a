#pragma once
// The samples that the source has delivered, per stream and keyed by start time: the only
// place the decoders and compositors fetch from. Every fetch first judges whether the cached
// range around its time runs short and, if so, asks the owner for more; every store trims
// the stream to a number of samples or to a time window around the last fetch. Samples that
// name a read-ahead budget are counted for it: what each stream holds ahead of its clock (its
// last fetch), and, in time mode, no more than its share of the budget behind it.
//
// Locks: the cache lock (stream map) before a stream's lock, never the other way round. The
// owner's requestStreamData is called with the cache lock held (GetLatestSampleAtOrBefore)
// and must neither block nor call back into the cache.
#include "playback/OSIndependent.h"
#include "playback/PlayState.h"
#include "playback/ZEBInterfaces.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>

class RCSample;
class StreamHeader;
namespace ZEB {
class ISampleRequest;
}

// What the cache needs of the presentation that owns it.
class SampleCacheOwner
{
public:
    virtual ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request) = 0;

protected:
    ~SampleCacheOwner() = default;
};

// What the cache needs of the presentation's controller: its current play state, read from
// any thread.
class SampleCachePlayState
{
public:
    virtual PlayState getPlayState() const = 0;
    // A sample was stored that a fetch at the protected time (a composition under way) or at a
    // stream's last fetch time would now find instead of the one it found.
    virtual void onProtectedSampleStored() {}

protected:
    ~SampleCachePlayState() = default;
};

class SampleCache
{
public:
    enum FetchResult : std::uint32_t { eCacheFound = 0, eCacheNoSample = 4, eCacheDry = 5, eCacheNoStream = 6 };

    SampleCache(SampleCacheOwner *owner, unsigned long maxSamplesPerStream);
    ~SampleCache();
    SampleCache(SampleCache const &) = delete;
    SampleCache &operator=(SampleCache const &) = delete;

    void SetController(SampleCachePlayState *controller);
    // A second stream of an id already held leaves the first in place.
    void addStream(StreamHeader const *header);

    // Stores the sample under time (its start time becomes time when it was 0); false when
    // the stream already holds a sample with that key (the sample is then not kept). Throws
    // QeltaException for an unknown stream (code 6) or a null sample (code 8).
    bool PutSample(unsigned long time, unsigned short streamId, RCSample *sample);

    // Each returns eCacheFound with the sample (one reference for the caller) and its key.
    // The sample that covers t (key at or before t, end time at or after t).
    FetchResult GetLatestSampleAtOrBefore(unsigned short streamId, unsigned long t, RCSample **sample,
                                          std::uint32_t *sampleTime);
    // The sample with the smallest key at or after t.
    FetchResult GetEarliestSampleAtOrAfter(unsigned short streamId, unsigned long t, RCSample **sample,
                                           std::uint32_t *sampleTime);
    // The sample keyed t, else the one before t if it covers t, else the next one after t.
    FetchResult GetSampleAtOrAfter(unsigned short streamId, unsigned long t, RCSample **sample,
                                   std::uint32_t *sampleTime);

    // Count retention keeps the sample keyed t in every stream until UnprotectSamples.
    void ProtectSampleAt(unsigned long t);
    void UnprotectSamples();
    void FlushAllStreams();
    void FlushSamplesAndEarlierForStream(unsigned short streamId, unsigned long t);

    // For tests and diagnostics: the number of samples a stream holds (0 for an unknown one)
    // and its outstanding request.
    std::size_t SampleCount(unsigned short streamId);
    boost::shared_ptr<ZEB::ISampleRequest> OutstandingRequest(unsigned short streamId);

    class StreamCache;

private:
    StreamCache *Find(unsigned short streamId);
    void UpdateStreamModes();
    // A fetch from a stream read under a budget sets the clock of the streams not fetched from
    // yet; with the cache lock held.
    void AdvanceClock(std::uint32_t t);
    FetchResult Fetch(int kind, unsigned short streamId, unsigned long t, RCSample **sample,
                      std::uint32_t *sampleTime);

    SampleCacheOwner *m_owner;
    std::atomic<SampleCachePlayState *> m_controller;
    std::uint32_t m_maxSamplesPerStream;
    std::atomic<bool> m_reverse;
    OSIndependentCriticalSection m_cacheLock;
    std::map<std::uint16_t, StreamCache *> m_streams;
    static constexpr int kNoState = -1;
    int m_appliedState;  // the play state the streams were last set from; guarded by the cache lock
    // The time of the latest such fetch since the last flush of all streams, or kNoClock.
    static constexpr std::int64_t kNoClock = -1;
    std::atomic<std::int64_t> m_clock;
};
