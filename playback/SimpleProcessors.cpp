/*
 * Implements the processors that hand samples on as they are, and one that makes its own pictures.
 * The first three return the input of processSample untouched and differ mainly in how
 * getSampleTime searches. The test-picture processor overrides getSample instead, so its pictures
 * come from the requested time and not from stored samples.
 */
#include "playback/SimpleProcessors.h"

#include "core/DebugOutput.h"
#include "playback/OSIndependent.h"
#include "playback/RCBitmap.h"
#include "playback/RCSample.h"
#include "playback/SampleCache.h"

// ---- pass-through

PassThroughSampleProcessor::PassThroughSampleProcessor(SampleProcessorController *controller, SampleCache *cache,
                                                       StreamHeader const *)
    : SampleProcessor(controller, cache)
{
}

// The caller's reference travels back with the same pointer, so the input must not be released
// here.
RCSample *PassThroughSampleProcessor::processSample(RCSample *input, RCPartialDecodeHint *)
{
    return input;
}

unsigned long PassThroughSampleProcessor::getProcessingTime(long)
{
    return 0;
}

// *found carries the answer; the 0 returned is only a filler and not a sample's time.
long PassThroughSampleProcessor::getSampleTime(int, long, bool *found)
{
    if (found)
        *found = false;
    return 0;
}

// ---- PCM audio

PCMAudioSampleProcessor::PCMAudioSampleProcessor(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache)
{
}

RCSample *PCMAudioSampleProcessor::processSample(RCSample *input, RCPartialDecodeHint *)
{
    return input;
}

unsigned long PCMAudioSampleProcessor::getProcessingTime(long)
{
    return 0;
}

long PCMAudioSampleProcessor::getSampleTime(int direction, long time, bool *found)
{
    // Cleared before the direction is looked at, so that the early return below also leaves a
    // definite answer.
    if (found)
        *found = false;
    if (direction == 2)
        return -1;
    return standardSampleTime(direction, time, found, nullptr);
}

// ---- uncompressed bitmaps

UncompressedBitmapDecompressor::UncompressedBitmapDecompressor(SampleProcessorController *controller,
                                                               SampleCache *cache, unsigned short)
    : SampleProcessor(controller, cache)
{
    displayDebugString("UncompressedBitmapDecompressor::UncompressedBitmapDecompressor()\n");
}

UncompressedBitmapDecompressor::~UncompressedBitmapDecompressor()
{
    displayDebugString("UncompressedBitmapDecompressor::~UncompressedBitmapDecompressor()\n");
}

RCSample *UncompressedBitmapDecompressor::processSample(RCSample *input, RCPartialDecodeHint *)
{
    return input;
}

unsigned long UncompressedBitmapDecompressor::getProcessingTime(long)
{
    return 10;
}

// Unlike the PCM processor, passes every direction on to the standard search, 2 included, and
// leaves *found to it.
long UncompressedBitmapDecompressor::getSampleTime(int direction, long time, bool *found)
{
    return standardSampleTime(direction, time, found, nullptr);
}

// ---- test pictures

TestBitmapDecompressor::TestBitmapDecompressor(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache)
{
    displayDebugString("TestBitmapDecompressor::TestBitmapDecompressor()\n");
}

TestBitmapDecompressor::~TestBitmapDecompressor()
{
    displayDebugString("TestBitmapDecompressor::~TestBitmapDecompressor()\n");
}

// Delivers in one of two ways: with a callback the picture goes there before this method returns,
// and the null result then does not mean failure; without one the caller receives the picture and
// its reference.
RCSample *TestBitmapDecompressor::getSample(long time, RCPartialDecodeHint *, void *callbackArg,
                                            SampleCallback callback)
{
    // A time of -5 gives 0 and a time of 40 stays 40; the callback is told this adjusted time.
    long const t = time <= 0 ? 0 : time;
    // The height is passed before the width. The result may be null, which is why each use below
    // is guarded; the callback can be handed that null.
    RCBitmap *bitmap =
        GenerateUncompressedBitmap(static_cast<std::uint32_t>(t), OSIndependent_DebugBitmapHeight,
                                   OSIndependent_DebugBitmapWidth, 24);
    if (bitmap)
        bitmap->SetStartTime(static_cast<std::uint32_t>(time));
    if (callback) {
        callback(callbackArg, bitmap, t);
        // Lent to the callback, which adds its own reference to keep it.
        if (bitmap)
            bitmap->Release();
        return nullptr;
    }
    return bitmap;
}

// The input is used up: its reference is dropped here because it is not handed back, and keeping
// it would leak the sample.
RCSample *TestBitmapDecompressor::processSample(RCSample *input, RCPartialDecodeHint *)
{
    if (input)
        input->Release();
    return nullptr;
}

unsigned long TestBitmapDecompressor::getProcessingTime(long)
{
    return 50;
}

// There are no stored samples to step through, so each search fails, with -1 as the time.
long TestBitmapDecompressor::getSampleTime(int, long, bool *found)
{
    if (found)
        *found = false;
    return -1;
}
