#include "playback/SampleProcessor.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/DecodePool.h"
#include "playback/OSIndependent.h"
#include "playback/QeltaException.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/RCSample.h"
#include "playback/SampleCache.h"
#include "playback/StreamHeader.h"

#include <atomic>
#include <new>

namespace {

// The stopwatch reads the same clock as the fine-grain timer.
struct StopwatchClock : OSIndependentFinegrainTimer
{
    static std::uint64_t Now() { return GetCurrentTimeAs__int64(); }
};

using local::kNoTime;

}  // namespace

struct SampleProcessor::Prepared
{
    unsigned long t;
    ZEB::IPtr<RCPartialDecodeHint> hint;
    SampleCache::FetchResult result;
    ZEB::IPtr<RCSample> found;
    std::uint32_t key;
    std::unique_ptr<PreparedDecode> decode;
};

// A decode begun ahead of its time; its jobs write into the prepared decode until joined.
struct SampleProcessor::Ahead
{
    std::unique_ptr<Prepared> prepared;
    std::unique_ptr<DecodePool::Ticket> ticket;
    ~Ahead() { ticket.reset(); }  // before the decode its jobs write into goes
};

SampleProcessor::SampleProcessor(SampleProcessorController *controller, SampleCache *cache)
    : m_controller(controller), m_cache(cache), m_streamId(0xFFFF),
      m_outputTime(kNoTime), m_margin(1), m_processingTime(1),
      m_timerStart(0), m_timerEnd(0), m_timingValid(false)
{
    displayDebugString("SampleProcessor::SampleProcessor()\n");
}

SampleProcessor::~SampleProcessor()
{
    discardAhead();
    m_prepared.reset();
    clearInputAndOutput();
    m_decodeHint.reset();
    m_header.reset();
    displayDebugString("SampleProcessor::~SampleProcessor()\n");
}

std::uint32_t SampleProcessor::getOutputEndTime() const
{
    return m_output ? m_output->GetEndTime() : kNoTime;
}

void SampleProcessor::clearInputAndOutput()
{
    m_output.reset();
    m_input.reset();
}

void SampleProcessor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    m_streams[typeName] = static_cast<unsigned short>(streamId);
    if (m_cache)
        m_cache->addStream(header);
    m_streamId = static_cast<std::uint16_t>(streamId);
    m_header.reset(header ? new StreamHeader(*header) : nullptr);
}

void SampleProcessor::prepareSample(long time, RCPartialDecodeHint *hint, DecodeJobs &jobs)
{
    m_prepared.reset();
    if (!decodesAhead())
        return;
    unsigned long const t = time <= 0 ? 0 : static_cast<unsigned long>(time);
    // The same tests as getSample's, without changing anything the walk will look at.
    bool const sameHint = hint == m_decodeHint.get();
    if (sameHint && t == m_outputTime && m_output && m_output->GetEndTime() >= t)
        return;
    std::unique_ptr<Prepared> prepared(new Prepared{t, ZEB::IPtr<RCPartialDecodeHint>::share(hint),
                                                    SampleCache::eCacheNoStream, {}, 0, {}});
    RCSample *fetched = nullptr;
    if (m_cache)
        prepared->result = m_cache->GetLatestSampleAtOrBefore(m_streamId, t, &fetched, &prepared->key);
    prepared->found = ZEB::IPtr<RCSample>::adopt(fetched);
    bool const stored = sameHint && prepared->found == m_input && m_output && m_output->GetEndTime() >= t;
    if (prepared->result == SampleCache::eCacheFound && prepared->found && !stored) {
        std::unique_ptr<Ahead> ahead = takeAhead(prepared->found.get(), hint);
        // Those begun for this frame (for another view) or one it comes after are not needed
        // any more, nor, when this frame was not begun, any other (begun before a seek or a
        // flush): their jobs would only hold up this frame's.
        if (ahead)
            abandonAheadsUpTo(prepared->key);
        else
            abandonAheads();
        if (ahead) {
            // Its time has come: the decode made ahead serves this fetch.
            if (ahead->ticket)
                ahead->ticket->Join();
            prepared->decode = std::move(ahead->prepared->decode);
        } else {
            prepared->decode = prepareProcess(prepared->found.get(), hint, jobs);
        }
    }
    m_prepared = std::move(prepared);
}

std::unique_ptr<SampleProcessor::Ahead> SampleProcessor::takeAhead(RCSample *sample, RCPartialDecodeHint *hint)
{
    for (auto it = m_aheads.begin(); it != m_aheads.end(); ++it)
        if ((*it)->prepared->found.get() == sample && (*it)->prepared->hint.get() == hint) {
            std::unique_ptr<Ahead> ahead = std::move(*it);
            m_aheads.erase(it);
            return ahead;
        }
    return nullptr;
}

void SampleProcessor::reapDropped()
{
    // Those whose jobs have all ended go now; the composition need not wait for the others.
    for (auto it = m_dropped.begin(); it != m_dropped.end();)
        it = (*it)->ticket && (*it)->ticket->Pending() ? it + 1 : m_dropped.erase(it);
}

void SampleProcessor::abandon(std::unique_ptr<Ahead> ahead)
{
    ++m_aheadsDropped;
    reapDropped();
    if (ahead->ticket && ahead->ticket->Pending()) {
        ahead->ticket->Abandon();
        m_dropped.push_back(std::move(ahead));
    }
}

void SampleProcessor::abandonAheadsUpTo(std::uint32_t key)
{
    // In key order: the stale ones are at the front.
    while (!m_aheads.empty() && m_aheads.front()->prepared->key <= key) {
        abandon(std::move(m_aheads.front()));
        m_aheads.erase(m_aheads.begin());
    }
}

void SampleProcessor::abandonAheads()
{
    abandonAheadsUpTo(0xFFFFFFFFu);
}

void SampleProcessor::startAhead(ZEB::IPtr<RCSample> found, std::uint32_t key, RCPartialDecodeHint *hint,
                                 DecodePool &pool)
{
    reapDropped();
    std::unique_ptr<Ahead> ahead(new Ahead);
    ahead->prepared.reset(new Prepared{key, ZEB::IPtr<RCPartialDecodeHint>::share(hint),
                                       SampleCache::eCacheFound, found, key, {}});
    auto jobs = std::make_shared<DecodeJobs>();
    ahead->prepared->decode = prepareProcess(found.get(), hint, *jobs);
    if (!ahead->prepared->decode)
        return;  // nothing to decode ahead: getSample makes it as always
    if (!jobs->empty())
        ahead->ticket = pool.Start(jobs->size(), [jobs](std::size_t i) { (*jobs)[i](); });
    auto at = m_aheads.begin();
    while (at != m_aheads.end() && (*at)->prepared->key < key)
        ++at;
    m_aheads.insert(at, std::move(ahead));
}

bool SampleProcessor::hasAhead(RCSample *sample, RCPartialDecodeHint *hint) const
{
    for (auto const &ahead : m_aheads)
        if (ahead->prepared->found.get() == sample && ahead->prepared->hint.get() == hint)
            return true;
    return false;
}

void SampleProcessor::prepareAhead(long time, RCPartialDecodeHint *hint, DecodePool &pool)
{
    if (!decodesAhead() || !m_cache || !m_output || time < 0 || time >= 0x7FFFFFFF)
        return;
    unsigned long const t = static_cast<unsigned long>(time);
    RCSample *fetched = nullptr;
    std::uint32_t key = 0;
    // The sample due now when it is not the one shown (the composition fell behind), else the
    // next one. Both fetches are at the time reached, so the cache still judges the play forward.
    SampleCache::FetchResult result = m_cache->GetLatestSampleAtOrBefore(m_streamId, t, &fetched, &key);
    auto found = ZEB::IPtr<RCSample>::adopt(fetched);
    if (result == SampleCache::eCacheFound && found == m_input) {
        found.reset();
        fetched = nullptr;
        result = m_cache->GetEarliestSampleAtOrAfter(m_streamId, t, &fetched, &key);
        found = ZEB::IPtr<RCSample>::adopt(fetched);
    }
    if (result != SampleCache::eCacheFound || !found || found == m_input) {
        abandonAheads();
        return;
    }
    if (hasAhead(found.get(), hint))
        return;  // begun already for this sample and view
    // What else is under way was begun for other samples (before a seek or a flush) or another
    // view.
    abandonAheads();
    startAhead(std::move(found), key, hint, pool);
}

void SampleProcessor::prepareFurtherAhead(long time, RCPartialDecodeHint *hint, DecodePool &pool)
{
    if (!decodesAhead() || !m_cache || m_aheads.size() != 1 || time < 0 || time >= 0x7FFFFFFF)
        return;
    Ahead const &under = *m_aheads.front();
    Prepared const &due = *under.prepared;
    // Only while the frame due now is still being decoded, and for the same view.
    if (due.hint.get() != hint || due.key > static_cast<std::uint32_t>(time) || !under.ticket ||
        !under.ticket->Pending())
        return;
    RCSample *fetched = nullptr;
    std::uint32_t key = 0;
    SampleCache::FetchResult const result =
        m_cache->GetEarliestSampleAtOrAfter(m_streamId, static_cast<unsigned long>(time), &fetched, &key);
    auto found = ZEB::IPtr<RCSample>::adopt(fetched);
    if (result != SampleCache::eCacheFound || !found || found == due.found || found == m_input || key <= due.key)
        return;
    startAhead(std::move(found), key, hint, pool);
}

void SampleProcessor::discardAhead()
{
    m_aheads.clear();
    m_dropped.clear();
}

std::uint64_t SampleProcessor::StopwatchNow()
{
    return StopwatchClock::Now();
}

void SampleProcessor::discardPrepared()
{
    m_prepared.reset();
}

std::unique_ptr<PreparedDecode> SampleProcessor::prepareProcess(RCSample *, RCPartialDecodeHint *, DecodeJobs &)
{
    return nullptr;
}

RCSample *SampleProcessor::getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback)
{
    unsigned long const t = time <= 0 ? 0 : static_cast<unsigned long>(time);
    // What was prepared serves this call only, and only for the time and hint it was made for.
    std::unique_ptr<Prepared> prepared = std::move(m_prepared);
    if (prepared && (prepared->t != t || prepared->hint.get() != hint))
        prepared.reset();

    if (hint != m_decodeHint.get()) {
        m_outputTime = kNoTime;
        clearInputAndOutput();
        m_decodeHint = ZEB::IPtr<RCPartialDecodeHint>::share(hint);
    }

    bool deliver = t == m_outputTime && m_output && m_output->GetEndTime() >= t;
    if (!deliver) {
        RCSample *fetched = nullptr;
        std::uint32_t key = 0;
        SampleCache::FetchResult result;
        if (prepared) {
            result = prepared->result;
            fetched = prepared->found.release();
            key = prepared->key;
        } else {
            result = m_cache ? m_cache->GetLatestSampleAtOrBefore(m_streamId, t, &fetched, &key)
                             : SampleCache::eCacheNoStream;
        }
        auto found = ZEB::IPtr<RCSample>::adopt(fetched);
        if (result != SampleCache::eCacheFound || !found) {
            found.reset();
            if (callback && result != SampleCache::eCacheDry)
                callback(callbackArg, nullptr, 0);
            m_outputTime = kNoTime;
            clearInputAndOutput();
            return nullptr;
        }
        if (found == m_input && m_output && m_output->GetEndTime() >= t) {
            found.reset();
        } else {
            m_outputTime = key;
            m_input = std::move(found);
            m_output.reset();

            if (prepared && prepared->decode) {
                // Decoded already: only the assembly runs here, and the estimate counts the
                // jobs and the assembly together.
                PreparedDecode &decode = *prepared->decode;
                std::uint64_t const assemblyStart = StopwatchClock::Now();
                m_output = ZEB::IPtr<RCSample>::adopt(decode.finish());
                std::uint64_t const assemblyEnd = StopwatchClock::Now();
                m_timerStart = decode.start ? decode.start : assemblyStart;
                m_timerEnd = (decode.end ? decode.end : assemblyStart) +
                             (assemblyEnd >= assemblyStart ? assemblyEnd - assemblyStart : 0);
                m_timingValid = m_timerStart != 0 && assemblyStart != 0 && assemblyEnd != 0;
            } else {
                m_timerStart = StopwatchClock::Now();
                m_timingValid = m_timerStart != 0;
                ZEB::IPtr<RCSample> consumed = m_input;  // processSample takes this reference
                m_output = ZEB::IPtr<RCSample>::adopt(processSample(consumed.release(), m_decodeHint.get()));
                m_timerEnd = StopwatchClock::Now();
            }
            prepared.reset();
            if (!m_output) {
                m_input.reset();
                m_outputTime = kNoTime;
            }
            if (m_timingValid && m_timerEnd != 0 && m_timerEnd >= m_timerStart)
                updateProcessingTime((m_timerEnd - m_timerStart) / 10000u);
            if (!m_output)
                return nullptr;
        }
    }

    // The callback borrows the output (it adds its own reference to keep it).
    if (callback) {
        callback(callbackArg, m_output.get(), time);
        return nullptr;
    }
    return ZEB::IPtr<RCSample>(m_output).release();
}

void SampleProcessor::updateProcessingTime(std::uint64_t e)
{
    if (e >= 300000u)
        return;
    if (m_processingTime < e) {
        m_processingTime = static_cast<std::uint32_t>(e);
    } else if (m_processingTime > e + 4ull * m_margin) {
        m_processingTime = m_processingTime > 4 ? m_processingTime - 4 : 0;
    } else if (m_processingTime > e + m_margin) {
        m_processingTime -= 1;
    }
    if (m_processingTime < 1)
        m_processingTime = 1;
}

void SampleProcessor::disableStreams()
{
    if (!m_controller)
        return;
    for (auto const &stream : m_streams)
        m_controller->disableStream(stream.second);
}

void SampleProcessor::enableStreams()
{
    if (!m_controller)
        return;
    std::int32_t const now = m_controller->getPresentationTime();
    for (auto const &stream : m_streams)
        m_controller->enableStream(stream.second, static_cast<unsigned long>(now));
}

void SampleProcessor::navigate(long, long) {}

long SampleProcessor::standardSampleTime(int direction, long time, bool *found, RCSample **held)
{
    if (found)
        *found = false;
    if (!m_cache)
        return -1;
    RCSample *fetched = nullptr;
    std::uint32_t key = 0;
    SampleCache::FetchResult result;
    // Times are cache keys: a negative time searches from 0.
    unsigned long const t = time < 0 ? 0 : static_cast<unsigned long>(time);
    if (direction == 1)
        result = m_cache->GetSampleAtOrAfter(m_streamId, t, &fetched, &key);
    else if (direction == 2) {
        if (time <= 0)
            return -1;  // nothing lies before time 0
        result = m_cache->GetLatestSampleAtOrBefore(m_streamId, t - 1, &fetched, &key);
    } else
        result = m_cache->GetEarliestSampleAtOrAfter(m_streamId, t + 1, &fetched, &key);
    auto sample = ZEB::IPtr<RCSample>::adopt(fetched);
    if (result != SampleCache::eCacheFound || !sample)
        return -1;
    long const start = static_cast<long>(sample->GetStartTime());
    if (held)
        *held = sample.release();
    else
        sample.reset();
    if (found)
        *found = true;
    return start;
}
