#pragma once
// The processor of the control stream: parses each newer control sample into a rule tree once
// and hands out the newest tree that parsed. A refused document leaves the previous tree.
#include "playback/ControlStreamParser.h"
#include "playback/OSIndependent.h"
#include "playback/SampleProcessor.h"

#include <string>

class RuleRootNode;

class ControlStreamDecoder : public SampleProcessor
{
public:
    // The controller is also asked for streams by name and told of new trees when it is an
    // InteractivityHost.
    ControlStreamDecoder(SampleProcessorController *controller, SampleCache *cache);
    ~ControlStreamDecoder() override;

    // The newest tree with one reference for the caller (null before the first one that
    // parsed): first parses the newest control sample in the cache, if there is one.
    RuleRootNode *getNewestTree();

    // Trees are not samples: always null (use getNewestTree).
    RCSample *getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback) override;
    // Parses the control sample (taking its reference), flushes it and every older one from
    // the cache, and keeps the tree for getNewestTree. Gives no sample.
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    long getSampleTime(int direction, long time, bool *found) override;

    // Where the parser's lines go (the debug output unless set).
    void SetLogSink(std::function<void(std::string const &)> sink) { m_parser.SetLogSink(std::move(sink)); }

private:
    InteractivityHost *m_host;
    ControlStreamParser m_parser;
    ZEB::IPtr<RCSample> m_foundSample;
    long m_foundTime;
    OSIndependentCriticalSection m_lock;
    ZEB::IPtr<RuleRootNode> m_newestTree;
    ZEB::IPtr<RuleRootNode> m_parsedTree;   // the tree the last processSample made, until getNewestTree takes it
};

// Signs the decoder in with the processor factories (done once when the library loads).
void RegisterControlStreamDecoder();
