#include "playback/SampleProcessor.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/JpegDecompressor.h"
#include "playback/OSIndependent.h"
#include "playback/QeltaException.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/RCSample.h"
#include "playback/SampleCache.h"
#include "playback/SimpleProcessors.h"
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

std::atomic<SampleProcessorCreator> g_controlStreamDecoderCreator{nullptr};
std::atomic<SampleProcessorCreator> g_videoDecompressorCreator{nullptr};

}  // namespace

SampleProcessor::SampleProcessor(SampleProcessorController *controller, SampleCache *cache)
    : m_header(nullptr), m_controller(controller), m_cache(cache), m_streamId(0xFFFF), m_output(nullptr),
      m_outputTime(kNoTime), m_input(nullptr), m_decodeHint(nullptr), m_margin(1), m_processingTime(1),
      m_timerStart(0), m_timerEnd(0), m_timingValid(false)
{
    displayDebugString("SampleProcessor::SampleProcessor()\n");
}

SampleProcessor::~SampleProcessor()
{
    clearInputAndOutput();
    if (m_decodeHint)
        m_decodeHint->Release();
    delete m_header;
    displayDebugString("SampleProcessor::~SampleProcessor()\n");
}

void SampleProcessor::clearInputAndOutput()
{
    if (m_output)
        m_output->Release();
    m_output = nullptr;
    if (m_input)
        m_input->Release();
    m_input = nullptr;
}

void SampleProcessor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    m_streams[typeName] = static_cast<unsigned short>(streamId);
    if (m_cache)
        m_cache->addStream(header);
    m_streamId = static_cast<std::uint16_t>(streamId);
    StreamHeader *copy = header ? new StreamHeader(*header) : nullptr;
    delete m_header;
    m_header = copy;
}

RCSample *SampleProcessor::getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback)
{
    unsigned long const t = time <= 0 ? 0 : static_cast<unsigned long>(time);

    if (hint != m_decodeHint) {
        m_outputTime = kNoTime;
        clearInputAndOutput();
        if (hint)
            hint->AddRef();
        if (m_decodeHint)
            m_decodeHint->Release();
        m_decodeHint = hint;
    }

    bool deliver = t == m_outputTime && m_output && m_output->GetEndTime() >= t;
    if (!deliver) {
        RCSample *found = nullptr;
        std::uint32_t key = 0;
        SampleCache::FetchResult const result =
            m_cache ? m_cache->GetLatestSampleAtOrBefore(m_streamId, t, &found, &key) : SampleCache::eCacheNoStream;
        if (result != SampleCache::eCacheFound || !found) {
            if (found)
                found->Release();
            if (callback && result != SampleCache::eCacheDry)
                callback(callbackArg, nullptr, 0);
            m_outputTime = kNoTime;
            clearInputAndOutput();
            return nullptr;
        }
        if (found == m_input && m_output && m_output->GetEndTime() >= t) {
            found->Release();
        } else {
            m_outputTime = key;
            if (m_input)
                m_input->Release();
            m_input = found;
            if (m_output)
                m_output->Release();
            m_output = nullptr;

            m_timerStart = StopwatchClock::Now();
            m_timingValid = m_timerStart != 0;
            m_input->AddRef();
            m_output = processSample(m_input, m_decodeHint);
            if (!m_output) {
                m_input->Release();
                m_input = nullptr;
                m_outputTime = kNoTime;
            }
            m_timerEnd = StopwatchClock::Now();
            if (m_timingValid && m_timerEnd != 0 && m_timerEnd >= m_timerStart)
                updateProcessingTime((m_timerEnd - m_timerStart) / 10000u);
            if (!m_output)
                return nullptr;
        }
    }

    // The callback borrows the output (it adds its own reference to keep it).
    if (callback) {
        callback(callbackArg, m_output, time);
        return nullptr;
    }
    m_output->AddRef();
    return m_output;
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
    RCSample *sample = nullptr;
    std::uint32_t key = 0;
    SampleCache::FetchResult result;
    // Times are cache keys: a negative time searches from 0.
    unsigned long const t = time < 0 ? 0 : static_cast<unsigned long>(time);
    if (direction == 1)
        result = m_cache->GetSampleAtOrAfter(m_streamId, t, &sample, &key);
    else if (direction == 2) {
        if (time <= 0)
            return -1;  // nothing lies before time 0
        result = m_cache->GetLatestSampleAtOrBefore(m_streamId, t - 1, &sample, &key);
    } else
        result = m_cache->GetEarliestSampleAtOrAfter(m_streamId, t + 1, &sample, &key);
    if (result != SampleCache::eCacheFound || !sample) {
        if (sample)
            sample->Release();
        return -1;
    }
    long const start = static_cast<long>(sample->GetStartTime());
    if (held)
        *held = sample;
    else
        sample->Release();
    if (found)
        *found = true;
    return start;
}

// ---- factories

void SetControlStreamDecoderCreator(SampleProcessorCreator creator)
{
    g_controlStreamDecoderCreator.store(creator);
}

void SetVideoDecompressorCreator(SampleProcessorCreator creator)
{
    g_videoDecompressorCreator.store(creator);
}

SampleProcessor *CreateVideoDecompressor(SampleProcessorController *controller, SampleCache *cache,
                                         StreamHeader const *header)
{
    SampleProcessorCreator const creator = g_videoDecompressorCreator.load();
    return creator ? creator(controller, cache, header) : nullptr;
}

namespace {

enum FactoryKind { eVideoFactory, eAudioFactory, eControlFactory, ePassThroughFactory };

SampleProcessor *CreateControlStreamDecoder(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header)
{
    SampleProcessorCreator const creator = g_controlStreamDecoderCreator.load();
    if (!creator)
        throw QeltaException(IS_unrecogonizedstreamtype, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                             ZEBParam(typeName.c_str()));
    SampleProcessor *processor = creator(controller, cache, header);
    if (!processor)
        throw std::bad_alloc();
    return processor;
}

SampleProcessor *CreateProcessor(FactoryKind kind, SampleProcessorController *controller, SampleCache *cache,
                                 std::string const &typeName, StreamHeader const *header, bool *created)
{
    if (controller && header) {
        if (SampleProcessor *existing = controller->getProcessorByStreamName(header->getStreamName())) {
            if (created)
                *created = false;
            return existing;
        }
    }

    std::string::size_type const cut = typeName.find(ZEB::sTypenamePartSeparator);
    std::string const part = cut == std::string::npos ? typeName : typeName.substr(0, cut);

    SampleProcessor *processor = nullptr;
    switch (kind) {
    case eVideoFactory:
        if (part == ZEB::sTestBitmap)
            processor = new TestBitmapDecompressor(controller, cache);
        else if (part == ZEB::sUncompressedBitmap)
            processor = new UncompressedBitmapDecompressor(controller, cache, header ? header->getStreamId() : 0);
        else if (part == ZEB::sPANAudioVideo || part == ZEB::sPANPanoramicAudioVideo) {
            processor = CreateVideoDecompressor(controller, cache, header);
            if (!processor)
                throw std::bad_alloc();
        } else if (part == ZEB::sControl)
            processor = CreateControlStreamDecoder(controller, cache, typeName, header);
        else if (part == ZEB::sJpegVideo)
            processor = new JpegDecompressor(controller, cache, header);
        else if (part == ZEB::sLensSampleStream)
            processor = new LensDecompressor(controller, cache, header);
        break;
    case eAudioFactory:
        if (part == ZEB::sAudio)
            processor = new PCMAudioSampleProcessor(controller, cache);
        break;
    case eControlFactory:
        if (part == ZEB::sControl)
            processor = CreateControlStreamDecoder(controller, cache, typeName, header);
        break;
    case ePassThroughFactory:
        if (part == ZEB::sPassThroughSampleProcessor)
            processor = new PassThroughSampleProcessor(controller, cache, header);
        else if (part == ZEB::sLensSampleStream)
            processor = new LensDecompressor(controller, cache, header);
        else if (part == ZEB::sUncompressedBitmap)
            processor = new UncompressedBitmapDecompressor(controller, cache, header ? header->getStreamId() : 0);
        break;
    }
    if (!processor)
        throw QeltaException(IS_unrecogonizedstreamtype, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                             ZEBParam(typeName.c_str()));
    if (created)
        *created = true;
    return processor;
}

}  // namespace

SampleProcessor *CreateVideoProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eVideoFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreateAudioProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eAudioFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreateControlProcessor(SampleProcessorController *controller, SampleCache *cache,
                                        std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eControlFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreatePassThroughProcessor(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(ePassThroughFactory, controller, cache, typeName, header, created);
}
