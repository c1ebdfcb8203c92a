#include "playback/ControlStreamDecoder.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/InteractivityHost.h"
#include "playback/RCSample.h"
#include "playback/RuleTree.h"
#include "playback/SampleCache.h"

namespace {

using local::kNoTime;

SampleProcessor *CreateDecoder(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *)
{
    return new ControlStreamDecoder(controller, cache);
}

struct SignIn
{
    SignIn() { RegisterControlStreamDecoder(); }
} const g_signIn;

}  // namespace

void RegisterControlStreamDecoder() { SetControlStreamDecoderCreator(&CreateDecoder); }

ControlStreamDecoder::ControlStreamDecoder(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache), m_host(dynamic_cast<InteractivityHost *>(controller)),
      m_parser(m_host, this), m_foundSample(nullptr), m_foundTime(-1), m_newestTree(nullptr), m_parsedTree(nullptr)
{
    displayDebugString("ControlStreamDecoder::ControlStreamDecoder()\n");
}

ControlStreamDecoder::~ControlStreamDecoder()
{
    displayDebugString("ControlStreamDecoder::~ControlStreamDecoder()\n");
    if (m_foundSample)
        m_foundSample->Release();
    if (m_parsedTree)
        m_parsedTree->Release();
    if (m_newestTree)
        m_newestTree->Release();
}

RuleRootNode *ControlStreamDecoder::getNewestTree()
{
    OSIndependentScopedLock hold(m_lock);
    RCSample *const sample = SampleProcessor::getSample(0x7FFFFFFF, nullptr, nullptr, nullptr);
    if (sample)
        sample->Release();
    if (m_parsedTree) {
        if (m_newestTree)
            m_newestTree->Release();
        m_newestTree = m_parsedTree;
        m_parsedTree = nullptr;
        if (m_host)
            m_host->ResendLastFrame();
    }
    // Look into the cache again next time.
    m_outputTime = kNoTime;
    if (m_newestTree)
        m_newestTree->AddRef();
    return m_newestTree;
}

RCSample *ControlStreamDecoder::getSample(long, RCPartialDecodeHint *, void *, SampleCallback)
{
    return nullptr;
}

RCSample *ControlStreamDecoder::processSample(RCSample *input, RCPartialDecodeHint *)
{
    if (!input)
        return nullptr;
    unsigned long const time = input->GetStartTime();
    displayDebugString("ControlStreamDecoder::processSample(): stream %hu: parsing a new control stream sample for "
                       "timecode %lu\n",
                       m_streamId, time);
    RuleRootNode *tree = nullptr;
    try {
        tree = m_parser.ParseDocument(reinterpret_cast<char const *>(input->GetSampleBuffer()),
                                      input->GetSampleSize());
    } catch (...) {
        input->Release();
        throw;
    }
    input->Release();
    displayDebugString("ControlStreamDecoder::processSample(): flusing stream: %hu <= sample for timecode %lu\n",
                       m_streamId, time);
    if (m_cache)
        m_cache->FlushSamplesAndEarlierForStream(m_streamId, time);
    displayDebugString("ControlStreamDecoder::processSample(): stream %hu: done parsing a control stream sample for "
                       "timecode %lu\n",
                       m_streamId, time);
    if (tree) {
        if (m_parsedTree)
            m_parsedTree->Release();
        m_parsedTree = tree;
    }
    return nullptr;
}

unsigned long ControlStreamDecoder::getProcessingTime(long) { return 10; }

long ControlStreamDecoder::getSampleTime(int direction, long time, bool *found)
{
    RCSample *sample = nullptr;
    long const result = standardSampleTime(direction, time, found, &sample);
    if (m_foundSample)
        m_foundSample->Release();
    m_foundSample = sample;
    m_foundTime = result;
    return result;
}
