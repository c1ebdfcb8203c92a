/*
 * Turns control stream samples into rule trees and hands out the newest good one. getNewestTree
 * drives it: the base class's getSample is asked for the latest possible time, processSample
 * parses the sample into m_parsedTree, and getNewestTree moves that tree to m_newestTree and tells
 * the host. A static object registers the factory function at load, so the decoder needs no
 * explicit setup call.
 */
#include "playback/ControlStreamDecoder.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/InteractivityHost.h"
#include "playback/RCSample.h"
#include "playback/RuleTree.h"
#include "playback/SampleCache.h"
#include "playback/SampleProcessorFactory.h"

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

// m_host is null when the controller is not an InteractivityHost, and the parser is given the same
// pointer. m_host has to stay declared before m_parser, since members are initialised in
// declaration order.
ControlStreamDecoder::ControlStreamDecoder(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache), m_host(dynamic_cast<InteractivityHost *>(controller)),
      m_parser(m_host, this), m_foundTime(-1)
{
    displayDebugString("ControlStreamDecoder::ControlStreamDecoder()\n");
}

ControlStreamDecoder::~ControlStreamDecoder()
{
    displayDebugString("ControlStreamDecoder::~ControlStreamDecoder()\n");
    m_foundSample.reset();
    m_parsedTree.reset();
    m_newestTree.reset();
}

RuleRootNode *ControlStreamDecoder::getNewestTree()
{
    OSIndependentScopedLock hold(m_lock);
    // Fetching parses what came in; the sample itself is not wanted.
    ZEB::IPtr<RCSample>::adopt(SampleProcessor::getSample(0x7FFFFFFF, nullptr, nullptr, nullptr));
    // Empty when nothing new has parsed since the last call; the earlier tree is then returned
    // again and the host is not told.
    if (m_parsedTree) {
        m_newestTree = std::move(m_parsedTree);
        if (m_host)
            m_host->ResendLastFrame();
    }
    // Look into the cache again next time.
    m_outputTime = kNoTime;
    // The temporary copy takes a reference for the caller and release() gives it up without
    // dropping it, so m_newestTree keeps its own.
    return ZEB::IPtr<RuleRootNode>(m_newestTree).release();
}

RCSample *ControlStreamDecoder::getSample(long, RCPartialDecodeHint *, void *, SampleCallback)
{
    return nullptr;
}

RCSample *ControlStreamDecoder::processSample(RCSample *consumed, RCPartialDecodeHint *)
{
    auto input = ZEB::IPtr<RCSample>::adopt(consumed);
    if (!input)
        return nullptr;
    unsigned long const time = input->GetStartTime();
    displayDebugString("ControlStreamDecoder::processSample(): stream %hu: parsing a new control stream sample for "
                       "timecode %lu\n",
                       m_streamId, time);
    auto tree = ZEB::IPtr<RuleRootNode>::adopt(
        m_parser.ParseDocument(reinterpret_cast<char const *>(input->GetSampleBuffer()), input->GetSampleSize()));
    input.reset();
    displayDebugString("ControlStreamDecoder::processSample(): flusing stream: %hu <= sample for timecode %lu\n",
                       m_streamId, time);
    // Done for a refused document as well, so the same sample is not parsed again on the next
    // fetch.
    if (m_cache)
        m_cache->FlushSamplesAndEarlierForStream(m_streamId, time);
    displayDebugString("ControlStreamDecoder::processSample(): stream %hu: done parsing a control stream sample for "
                       "timecode %lu\n",
                       m_streamId, time);
    if (tree)
        m_parsedTree = std::move(tree);
    return nullptr;
}

unsigned long ControlStreamDecoder::getProcessingTime(long) { return 10; }

long ControlStreamDecoder::getSampleTime(int direction, long time, bool *found)
{
    RCSample *sample = nullptr;
    long const result = standardSampleTime(direction, time, found, &sample);
    // The found sample stays referenced until the next call replaces it.
    m_foundSample = ZEB::IPtr<RCSample>::adopt(sample);
    m_foundTime = result;
    return result;
}
