#pragma once
// Processors that need no decoding: samples shown or played as delivered, and a test picture
// made for every time without any stream data.
#include "playback/SampleProcessor.h"

class PassThroughSampleProcessor : public SampleProcessor
{
public:
    PassThroughSampleProcessor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *header);
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    // Finds nothing.
    long getSampleTime(int direction, long time, bool *found) override;
};

class PCMAudioSampleProcessor : public SampleProcessor
{
public:
    PCMAudioSampleProcessor(SampleProcessorController *controller, SampleCache *cache);
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    // As the standard search, but direction 2 (backwards) finds nothing without asking the cache.
    long getSampleTime(int direction, long time, bool *found) override;
};

class UncompressedBitmapDecompressor : public SampleProcessor
{
public:
    UncompressedBitmapDecompressor(SampleProcessorController *controller, SampleCache *cache,
                                   unsigned short streamId);
    ~UncompressedBitmapDecompressor() override;
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    long getSampleTime(int direction, long time, bool *found) override;
};

class TestBitmapDecompressor : public SampleProcessor
{
public:
    TestBitmapDecompressor(SampleProcessorController *controller, SampleCache *cache);
    ~TestBitmapDecompressor() override;
    // A fresh 320 x 240 test picture for the time (made for 0 when time is not positive); the
    // cache is never asked.
    RCSample *getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback) override;
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    long getSampleTime(int direction, long time, bool *found) override;
};
