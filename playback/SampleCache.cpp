#include "playback/SampleCache.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/QeltaException.h"
#include "playback/ReadAheadBudget.h"
#include "playback/RCSample.h"
#include "playback/SampleRequest.h"
#include "playback/StreamHeader.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {
enum Mode : int { eTimeMode = 0, eCountMode = 1 };
enum FetchKind { eCovering, eEarliest, eCoveringOrNext };
}  // namespace

// One stream's samples. Everything here is guarded by m_lock.
class SampleCache::StreamCache
{
public:
    StreamCache(SampleCache const *cache, std::uint32_t amount, std::uint16_t streamId, std::uint32_t streamEnd,
                bool frames)
        : m_frames(frames), m_cache(cache), m_amount(amount), m_protectedTime(0), m_protect(false), m_mode(eCountMode), m_reverse(false),
          m_lastFetchTime(0), m_streamId(streamId), m_streamEnd(streamEnd), m_accessed(false), m_dry(false)
    {
    }

    ~StreamCache()
    {
        if (m_budget)
            m_budget->Forget(m_cache);
    }

    // protectedHit: the sample is keyed at or before the protected time.
    bool PutSample(std::uint32_t time, RCSample *sample, bool &protectedHit)
    {
        if (!sample)
            throw QeltaException(IS_NULLSample, ZEB::IZEBError::ZEB_E_NULLSAMPLE);
        bool made = false;
        protectedHit = false;
        {
            OSIndependentScopedLock lock(m_lock);
            // Only a sample nearer the composed time than the one a fetch there finds now can
            // change what the composition shows: the one under way, or the last one made.
            protectedHit = (m_protect && Nearer(time, m_protectedTime)) || (m_accessed && Nearer(time, m_lastFetchTime));
            try {
                made = m_samples.emplace(time, ZEB::IPtr<RCSample>::share(sample)).second;
            } catch (...) {
                displayDebugString("ERROR: SampleCache::PutSample(): failed while inserting sample in sample map\n");
            }
            ReleaseSamples();
            m_dry = false;
        }
        return made;
    }

    // The request decision and the fetch at t in one hold of the lock: the decision still sees
    // the previous fetch time. The request, if any, is handed to the owner afterwards.
    SampleCache::FetchResult DecideAndFetch(int kind, std::uint32_t t, RCSample **sample, std::uint32_t *sampleTime,
                                            boost::shared_ptr<ZEB::ISampleRequest> &request)
    {
        OSIndependentScopedLock lock(m_lock);
        request = MakeRequest(t);
        SampleCache::FetchResult const result = Fetch(kind, t, sample, sampleTime);
        Reckon();
        return result;
    }

    // Whether the samples name a read-ahead budget; read without the lock.
    bool Budgeted() const { return m_budgeted.load(); }

private:
    // With m_lock held: a sample keyed time would cover t better than what the stream holds.
    bool Nearer(std::uint32_t time, std::uint32_t t) const
    {
        if (time > t)
            return false;
        auto covering = m_samples.upper_bound(t);
        return covering == m_samples.begin() || std::prev(covering)->first < time;
    }

    // Both with m_lock held.
    SampleCache::FetchResult Fetch(int kind, std::uint32_t t, RCSample **sample, std::uint32_t *sampleTime)
    {
        m_lastFetchTime = t;
        m_accessed = true;
        if (m_samples.empty())
            return m_dry ? eCacheDry : eCacheNoSample;
        auto found = m_samples.end();
        switch (kind) {
        case eCovering: {
            auto it = m_samples.upper_bound(t);
            if (it != m_samples.begin()) {
                --it;
                if (it->second->GetEndTime() >= t && !InReverseHole(it, t))
                    found = it;
            }
            break;
        }
        case eEarliest:
            found = m_samples.lower_bound(t);
            break;
        default: {
            auto it = m_samples.lower_bound(t);
            if (it != m_samples.end() && it->first == t) {
                found = it;
            } else if (it != m_samples.begin() && std::prev(it)->second->GetEndTime() >= t) {
                found = std::prev(it);
            } else {
                found = it;
            }
            break;
        }
        }
        if (found == m_samples.end())
            return eCacheNoSample;
        *sample = ZEB::IPtr<RCSample>(found->second).release();
        *sampleTime = found->first;
        return eCacheFound;
    }

    // The decision before a fetch at t whether to ask for more; the request, or empty.
    boost::shared_ptr<ZEB::ISampleRequest> MakeRequest(std::uint32_t t)
    {
        std::int64_t const span = static_cast<std::int64_t>(static_cast<double>(m_amount) * static_cast<double>(0.4f));
        std::int64_t const spanMs = span * 1000;
        std::int64_t const E = m_samples.empty() ? 0 : ReverseRunStart(t);
        std::int64_t const L = m_samples.empty() ? 0 : m_samples.rbegin()->first;
        std::int64_t const time = t;

        if (m_outstanding && m_outstanding->IsOpen() && m_outstanding->Age() < static_cast<float>(span))
            return {};
        if (E + spanMs <= time && time <= L - spanMs)
            return {};
        bool const backwards = m_accessed ? (t < m_lastFetchTime) : m_reverse;
        bool const forward = !backwards;
        bool const outside = time < E || time > L;
        std::int64_t amount = span;
        std::int64_t offset = spanMs;
        bool nearEnd = false;
        if (outside) {
            amount = 1;
            offset = 1000;
        } else {
            nearEnd = (E + spanMs > L - spanMs) ? forward : (time >= L - spanMs);
        }

        boost::shared_ptr<ZEB::ISampleRequest> request;
        if (m_mode == eTimeMode) {
            std::int64_t start;
            if (forward) {
                if (outside)
                    start = time;
                else if (!nearEnd || static_cast<std::uint32_t>(L) >= m_streamEnd)
                    return {};
                else
                    start = L;
            } else {
                if (outside)
                    start = time - offset;
                else if (nearEnd || E == 0)
                    return {};
                else
                    start = E - offset;
                if (start < 0) {
                    start = 0;
                    std::int64_t const limit = E / 1000 + 1;
                    if (limit < amount)
                        amount = limit;
                }
            }
            request.reset(new SampleRequest(m_streamId, static_cast<unsigned long>(start), static_cast<int>(amount)));
            request->setUnits(ZEB::ISampleRequest::eSeconds);
            request->setDeliverInReverse(backwards);
        } else {
            request.reset(new SampleRequest(m_streamId, 0, static_cast<int>(amount)));
            request->setUnits(ZEB::ISampleRequest::eSamples);
            request->setDeliverInReverse(false);
        }
        if (m_outstanding)
            CancelOutstanding();
        m_outstanding = request;
        return request;
    }

public:
    void SetMode(int mode, bool reverse)
    {
        OSIndependentScopedLock lock(m_lock);
        if (reverse != m_reverse && m_outstanding)
            CancelOutstanding();
        m_mode = mode;
        m_reverse = reverse;
        Reckon();
    }

    // The shortest step between neighbouring keys of a frame stream, 0 when unknown; a step over
    // one and a half of it is a hole.
    std::uint32_t Step() const
    {
        std::uint32_t step = 0;
        if (m_frames)
            for (auto it = m_samples.begin(); it != m_samples.end() && std::next(it) != m_samples.end(); ++it) {
                std::uint32_t const d = std::next(it)->first - it->first;
                if (step == 0 || d < step)
                    step = d;
            }
        return step;
    }

    bool ReverseFrames() const { return m_frames && m_reverse && m_mode == eTimeMode; }

    // Playing backwards, t lies in a hole after the sample `it` (a frame of open end that a later
    // one follows only after a hole): the frame of t was never delivered, and `it` is one further
    // on. With m_lock held.
    bool InReverseHole(std::map<std::uint32_t, ZEB::IPtr<RCSample>>::iterator it, std::uint32_t t) const
    {
        if (!ReverseFrames())
            return false;
        auto const next = std::next(it);
        std::uint32_t const step = Step();
        return step != 0 && next != m_samples.end() && next->first - it->first > std::uint64_t(step) * 3 / 2 &&
               t - it->first >= step;
    }

    // The first key the request logic counts: playing backwards, the start of the run of frames
    // without a hole that holds t (or, when t lies in a hole, the run after it), so that a hole
    // ahead is asked for; otherwise the first key held. With m_lock held, samples not empty.
    std::uint32_t ReverseRunStart(std::uint32_t t) const
    {
        std::uint32_t const step = ReverseFrames() ? Step() : 0;
        if (step == 0)
            return m_samples.begin()->first;
        std::uint64_t const hole = std::uint64_t(step) * 3 / 2;
        auto it = m_samples.upper_bound(t);
        if (it != m_samples.begin()) {
            auto const covering = std::prev(it);
            if (it == m_samples.end() || it->first - covering->first <= hole || t - covering->first < step)
                it = covering;
        }
        if (it == m_samples.end())
            return m_samples.begin()->first;
        while (it != m_samples.begin() && it->first - std::prev(it)->first <= hole)
            --it;
        return it->first;
    }

    // Before a change of direction: the last key, walking from the sample that covers the last
    // fetch in the new direction, before a hole; false when no hole lies that way. A hole is a
    // step between neighbours over one and a half of the shortest step held.
    bool HoleAhead(bool reverse, std::uint32_t &before)
    {
        OSIndependentScopedLock lock(m_lock);
        if (!m_frames || !m_accessed || m_samples.size() < 3)
            return false;
        std::uint32_t step = 0;
        for (auto it = std::next(m_samples.begin()); it != m_samples.end(); ++it) {
            std::uint32_t const d = it->first - std::prev(it)->first;
            if (step == 0 || d < step)
                step = d;
        }
        std::uint64_t const hole = std::uint64_t(step) * 3 / 2;
        auto const after = m_samples.upper_bound(m_lastFetchTime);
        if (!reverse) {
            auto it = after == m_samples.begin() ? after : std::prev(after);
            for (; it != m_samples.end() && std::next(it) != m_samples.end(); ++it)
                if (std::next(it)->first - it->first > hole) {
                    before = it->first;
                    return true;
                }
        } else if (after != m_samples.begin()) {
            for (auto it = std::prev(after); it != m_samples.begin(); --it)
                if (it->first - std::prev(it)->first > hole) {
                    before = it->first;
                    return true;
                }
        }
        return false;
    }

    // What lies beyond `from` in the given direction goes, but for the protected sample.
    void DropBeyond(bool reverse, std::uint32_t from)
    {
        OSIndependentScopedLock lock(m_lock);
        if (!m_frames)
            return;
        auto first = reverse ? m_samples.begin() : m_samples.upper_bound(from);
        auto last = reverse ? m_samples.lower_bound(from) : m_samples.end();
        while (first != last)
            first = m_protect && first->first == m_protectedTime ? std::next(first) : m_samples.erase(first);
        Reckon();
    }

    void Protect(std::uint32_t t)
    {
        OSIndependentScopedLock lock(m_lock);
        m_protectedTime = t;
        m_protect = true;
    }

    void Unprotect()
    {
        OSIndependentScopedLock lock(m_lock);
        m_protect = false;
    }

    void Flush()
    {
        OSIndependentScopedLock lock(m_lock);
        if (m_outstanding) {
            CancelOutstanding();
            m_outstanding.reset();
        }
        // Everything goes, whether or not anybody has fetched yet: a flush that kept
        // samples would show stale pictures after a seek.
        m_samples.clear();
        m_accessed = false;
        m_dry = true;
        Reckon();
    }

    void FlushUpTo(std::uint32_t t)
    {
        OSIndependentScopedLock lock(m_lock);
        m_samples.erase(m_samples.begin(), m_samples.upper_bound(t));
        Reckon();
    }

    // The cache's clock moved: it is the clock of a stream not fetched from yet.
    void ClockMoved()
    {
        OSIndependentScopedLock lock(m_lock);
        if (!m_accessed)
            Reckon();
    }

    std::size_t Count()
    {
        OSIndependentScopedLock lock(m_lock);
        return m_samples.size();
    }

    boost::shared_ptr<ZEB::ISampleRequest> Outstanding()
    {
        OSIndependentScopedLock lock(m_lock);
        return m_outstanding;
    }

private:
    void Drop(std::map<std::uint32_t, ZEB::IPtr<RCSample>>::iterator it) { m_samples.erase(it); }

    // Retention, then what is left ahead of the clock is told to the budget.
    bool ReleaseSamples()
    {
        bool const released = Retain();
        Reckon();
        return released;
    }

    // Retention; nothing until the stream has been fetched from.
    bool Retain()
    {
        if (!m_accessed)
            return false;
        if (m_mode != eTimeMode) {
            std::size_t const n = m_samples.size();
            if (n <= m_amount)
                return false;
            std::size_t walk = n - m_amount;
            // The protected sample stays but still counts as walked: 11 may remain.
            for (auto it = m_samples.begin(); walk > 0 && it != m_samples.end(); --walk) {
                auto const next = std::next(it);
                if (!(m_protect && it->first == m_protectedTime))
                    Drop(it);
                it = next;
            }
            return true;
        }
        return ReleaseSamplesBasedOnTime();
    }

    bool ReleaseSamplesBasedOnTime()
    {
        if (m_samples.empty())
            return false;
        try {
            std::uint32_t const w = m_amount * 1000u;
            std::uint32_t const lo = m_lastFetchTime - w;
            std::uint32_t const hi = m_lastFetchTime + w;
            if (static_cast<std::int32_t>(lo) >= static_cast<std::int32_t>(m_samples.begin()->first)) {
                auto it = m_samples.begin();
                while (it != m_samples.end() && it->first < lo) {
                    auto const next = std::next(it);
                    std::uint32_t end = it->second->GetEndTime();
                    if (next != m_samples.end() && next->first < end)
                        end = next->first;
                    if (end >= lo)
                        break;
                    Drop(it);
                    it = next;
                }
            }
            if (!m_samples.empty() &&
                static_cast<std::int32_t>(hi) <= static_cast<std::int32_t>(m_samples.rbegin()->first)) {
                auto it = m_samples.upper_bound(hi);
                m_samples.erase(it, m_samples.end());
            }
        } catch (...) {
            displayDebugString("ERROR: SampleCache::StreamCache::ReleaseSamplesBasedOnTime(): threw while accessing "
                               "sample map\n");
        }
        return true;
    }

    // A source waiting for room gives a cancelled request up; the wake makes it look.
    void CancelOutstanding()
    {
        m_outstanding->CancelRequest();
        if (m_budget)
            m_budget->Wake();
    }

    // What this stream holds ahead of its clock, for the budget its samples were read under. The
    // clock is the stream's last fetch; before its first, that of the latest fetch of any stream
    // read under a budget, so that a stream nobody fetches from cannot hold the source up; before
    // any, everything is ahead. Behind the clock, in time mode, it keeps the sample that covers
    // the clock and then no more than its share of the budget: the time window alone would keep
    // seconds of frames that playing on never fetches again.
    void Reckon()
    {
        if (!m_budget && !m_samples.empty()) {
            m_budget = BudgetOf(*m_samples.rbegin()->second);
            if (!m_budget)
                m_budget = BudgetOf(*m_samples.begin()->second);
            m_budgeted = m_budget != nullptr;
        }
        if (!m_budget)
            return;
        std::int64_t const clock = m_accessed ? static_cast<std::int64_t>(m_lastFetchTime) : m_cache->m_clock.load();
        bool const known = clock >= 0;
        std::uint32_t const now = known ? static_cast<std::uint32_t>(clock) : 0;
        if (known && m_accessed && m_mode == eTimeMode)
            TrimBehind(now);
        // Everything is ahead until the clock is known; the covering sample never is.
        auto first = m_samples.begin(), last = m_samples.end();
        if (known) {
            auto const after = m_samples.upper_bound(now);
            if (!m_reverse)
                first = after;
            else
                last = after == m_samples.begin() ? after : std::prev(after);
        }
        std::uint64_t bytes = 0;
        for (auto it = first; it != last; ++it)
            bytes += ReadAheadBudget::BytesOf(it->second.get());
        m_budget->SetCached(m_cache, m_streamId, bytes);
    }

    void TrimBehind(std::uint32_t now)
    {
        std::uint64_t const share = m_budget->Limit() / std::max<std::size_t>(1, m_budget->Streams());
        auto const after = m_samples.upper_bound(now);
        // Walked from the clock outwards; once one sample does not fit, those further off go too.
        std::uint64_t kept = 0;
        std::vector<std::uint32_t> gone;
        auto const walk = [&](std::uint32_t key, RCSample *sample) {
            if (m_protect && key == m_protectedTime)
                return;
            if (gone.empty()) {
                kept += ReadAheadBudget::BytesOf(sample);
                if (kept <= share)
                    return;
            }
            gone.push_back(key);
        };
        if (!m_reverse) {
            if (after == m_samples.begin())
                return;
            auto const covering = std::prev(after);
            for (auto it = std::make_reverse_iterator(covering); it != m_samples.rend(); ++it)
                walk(it->first, it->second.get());
        } else {
            for (auto it = after; it != m_samples.end(); ++it)
                walk(it->first, it->second.get());
        }
        for (std::uint32_t key : gone)
            m_samples.erase(key);
    }

    static std::shared_ptr<ReadAheadBudget> BudgetOf(RCSample &sample)
    {
        SampleMetadata const *found = nullptr;
        if (!sample.GetMetadataObject(ReadAheadMetadata::GetStaticTypeName(), &found) || !found)
            return nullptr;
        return static_cast<ReadAheadMetadata const *>(found)->GetBudget();
    }

    // A stream of video frames, read together with the others: only these are judged for holes
    // (metadata and control samples come at irregular times).
    bool const m_frames;
    SampleCache const *m_cache;
    std::shared_ptr<ReadAheadBudget> m_budget;  // found on the first sample that names one
    std::atomic<bool> m_budgeted{false};
    OSIndependentCriticalSection m_lock;
    std::map<std::uint32_t, ZEB::IPtr<RCSample>> m_samples;
    std::uint32_t m_amount;
    std::uint32_t m_protectedTime;
    bool m_protect;
    int m_mode;
    bool m_reverse;
    std::uint32_t m_lastFetchTime;
    std::uint16_t m_streamId;
    std::uint32_t m_streamEnd;
    boost::shared_ptr<ZEB::ISampleRequest> m_outstanding;
    bool m_accessed;
    bool m_dry;
};

SampleCache::SampleCache(SampleCacheOwner *owner, unsigned long maxSamplesPerStream)
    : m_owner(owner), m_controller(nullptr), m_maxSamplesPerStream(static_cast<std::uint32_t>(maxSamplesPerStream)),
      m_reverse(false), m_appliedState(kNoState), m_clock(kNoClock)
{
    displayDebugString("SampleCache::SampleCache( maxSamplesPerStream=%lu )\n", maxSamplesPerStream);
}

SampleCache::~SampleCache()
{
    for (auto &entry : m_streams)
        delete entry.second;
}

void SampleCache::SetController(SampleCachePlayState *controller)
{
    if (!controller)
        return;
    m_controller.store(controller);
    OSIndependentScopedLock lock(m_cacheLock);
    m_appliedState = kNoState;
    UpdateStreamModes();
}

void SampleCache::addStream(StreamHeader const *header)
{
    if (!header)
        return;
    m_cacheLock.Lock();
    try {
        std::uint16_t const id = header->getStreamId();
        if (!m_streams.count(id)) {
            m_appliedState = kNoState;  // the new stream takes the current state at the next fetch
            std::string const &type = header->getStreamType();
            bool const frames = type.find(ZEB::sLensSampleStream) != std::string::npos ||
                                type.find(ZEB::sJpegVideo) != std::string::npos;
            auto *stream = new StreamCache(this, m_maxSamplesPerStream, id, header->getEndTime(), frames);
            try {
                m_streams.emplace(id, stream);
            } catch (...) {
                delete stream;
                throw;
            }
        }
    } catch (...) {
        m_cacheLock.Unlock();
        displayDebugString("ERROR: SampleCache::addStream(): failed while inserting stream in stream map\n");
        throw QeltaException(IS_InternalDataError, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDPLAYBACKSTATE);
    }
    m_cacheLock.Unlock();
}

SampleCache::StreamCache *SampleCache::Find(unsigned short streamId)
{
    auto const it = m_streams.find(streamId);
    return it == m_streams.end() ? nullptr : it->second;
}

bool SampleCache::PutSample(unsigned long time, unsigned short streamId, RCSample *sample)
{
    StreamCache *stream;
    {
        OSIndependentScopedLock lock(m_cacheLock);
        stream = Find(streamId);
    }
    if (!stream) {
        displayDebugString("ERROR: SampleCache::PutSample(): failed while accessing stream map for stream %hu\n",
                           streamId);
        throw QeltaException(IS_NoSuchStream, ZEB::IZEBError::ZEB_E_NOSUCHSTREAM,
                             ZEBParam(static_cast<unsigned long>(streamId)));
    }
    if (sample && sample->GetStartTime() == 0)
        sample->SetStartTime(static_cast<std::uint32_t>(time));
    bool protectedHit = false;
    bool const made = stream->PutSample(static_cast<std::uint32_t>(time), sample, protectedHit);
    if (made && protectedHit)
        if (SampleCachePlayState *controller = m_controller.load())
            controller->onProtectedSampleStored();
    return made;
}

void SampleCache::UpdateStreamModes()
{
    SampleCachePlayState *controller = m_controller.load();
    if (!controller)
        return;
    PlayState const state = controller->getPlayState();
    // Called with the cache lock held. The walk changes nothing while the state stays.
    if (state == m_appliedState)
        return;
    m_appliedState = state;
    int mode;
    bool reverse;
    switch (state) {
    case eForwardByTime: mode = eTimeMode; reverse = false; break;
    case eForwardByCount: mode = eCountMode; reverse = false; break;
    case eReverse: mode = eTimeMode; reverse = true; break;
    default: return;
    }
    if (reverse != m_reverse.load()) {
        // A range given up part way (a request cancelled, or a read abandoned while it waited
        // for room) that began on the far side of held samples leaves a hole among them, which
        // the request logic, judging by a stream's first and last keys, takes for held; a
        // covering fetch across it would show a frame further on. Turning towards it, every
        // stream gives up what lies beyond the hole nearest the clock in any stream, since the
        // requests of one stream read them all; it is asked for again in the new direction.
        bool any = false;
        std::uint32_t cut = 0;
        for (auto &entry : m_streams) {
            std::uint32_t before = 0;
            if (entry.second->HoleAhead(reverse, before)) {
                cut = !any ? before : reverse ? std::max(cut, before) : std::min(cut, before);
                any = true;
            }
        }
        if (any)
            for (auto &entry : m_streams)
                entry.second->DropBeyond(reverse, cut);
    }
    for (auto &entry : m_streams)
        entry.second->SetMode(mode, reverse);
    m_reverse.store(reverse);
}

SampleCache::FetchResult SampleCache::Fetch(int kind, unsigned short streamId, unsigned long t, RCSample **sample,
                                            std::uint32_t *sampleTime)
{
    std::uint32_t const time = static_cast<std::uint32_t>(t);
    m_cacheLock.Lock();
    StreamCache *stream = Find(streamId);
    if (!stream) {
        m_cacheLock.Unlock();
        displayDebugString(kind == eCovering
                               ? "ERROR: SampleCache::GetLatestSampleAtOrBefore():  failed while accessing stream map\n"
                               : "ERROR: SampleCache::GetEarliestSampleAtOrAfter(): failed while accessing stream "
                                 "map\n");
        return eCacheNoStream;
    }
    *sample = nullptr;
    *sampleTime = local::kNoTime;
    boost::shared_ptr<ZEB::ISampleRequest> request;
    FetchResult result;
    try {
        UpdateStreamModes();
        if (stream->Budgeted())
            AdvanceClock(time);
        if (kind == eCovering) {
            // The hand-over to the owner happens under the cache lock.
            result = stream->DecideAndFetch(kind, time, sample, sampleTime, request);
            if (request && m_owner)
                m_owner->requestStreamData(request);
            m_cacheLock.Unlock();
            return result;
        }
    } catch (...) {
        m_cacheLock.Unlock();
        throw;
    }
    m_cacheLock.Unlock();
    try {
        result = stream->DecideAndFetch(kind, time, sample, sampleTime, request);
    } catch (...) {
        if (kind == eEarliest)
            displayDebugString("ERROR: SampleCache::StreamCache::GetEarliestSampleAtOrAfter(): threw while accessing "
                               "sample map\n");
        throw;
    }
    if (request && m_owner)
        m_owner->requestStreamData(request);
    return result;
}

SampleCache::FetchResult SampleCache::GetLatestSampleAtOrBefore(unsigned short streamId, unsigned long t,
                                                                RCSample **sample, std::uint32_t *sampleTime)
{
    return Fetch(eCovering, streamId, t, sample, sampleTime);
}

SampleCache::FetchResult SampleCache::GetEarliestSampleAtOrAfter(unsigned short streamId, unsigned long t,
                                                                 RCSample **sample, std::uint32_t *sampleTime)
{
    return Fetch(eEarliest, streamId, t, sample, sampleTime);
}

SampleCache::FetchResult SampleCache::GetSampleAtOrAfter(unsigned short streamId, unsigned long t, RCSample **sample,
                                                         std::uint32_t *sampleTime)
{
    return Fetch(eCoveringOrNext, streamId, t, sample, sampleTime);
}

void SampleCache::ProtectSampleAt(unsigned long t)
{
    OSIndependentScopedLock lock(m_cacheLock);
    for (auto &entry : m_streams)
        entry.second->Protect(static_cast<std::uint32_t>(t));
}

void SampleCache::UnprotectSamples()
{
    OSIndependentScopedLock lock(m_cacheLock);
    for (auto &entry : m_streams)
        entry.second->Unprotect();
}

void SampleCache::AdvanceClock(std::uint32_t t)
{
    if (m_clock.exchange(t) == static_cast<std::int64_t>(t))
        return;
    for (auto &entry : m_streams)
        entry.second->ClockMoved();
}

void SampleCache::FlushAllStreams()
{
    OSIndependentScopedLock lock(m_cacheLock);
    m_clock.store(kNoClock);
    for (auto &entry : m_streams)
        entry.second->Flush();
}

void SampleCache::FlushSamplesAndEarlierForStream(unsigned short streamId, unsigned long t)
{
    OSIndependentScopedLock lock(m_cacheLock);
    StreamCache *stream = Find(streamId);
    if (!stream) {
        displayDebugString("SampleCache::FlushSamplesAndEarlierForStream:  unknown stream ID\n");
        return;
    }
    stream->FlushUpTo(static_cast<std::uint32_t>(t));
    displayDebugString("SampleCache::FlushSamplesAndEarlierForStream:  stream %hu flushed till %lu\n", streamId, t);
}

std::size_t SampleCache::SampleCount(unsigned short streamId)
{
    OSIndependentScopedLock lock(m_cacheLock);
    StreamCache *stream = Find(streamId);
    return stream ? stream->Count() : 0;
}

boost::shared_ptr<ZEB::ISampleRequest> SampleCache::OutstandingRequest(unsigned short streamId)
{
    OSIndependentScopedLock lock(m_cacheLock);
    StreamCache *stream = Find(streamId);
    return stream ? stream->Outstanding() : boost::shared_ptr<ZEB::ISampleRequest>();
}
