#pragma once
// A processor stands between the sample cache and the overlays of the rule tree: asked for a
// time, it fetches the stream's sample from the cache, turns it into something displayable
// and keeps the result, so that asking twice for the same frame does not decode twice.
//
// Ownership: processSample consumes one reference to its input and returns its output with
// one reference for the caller (null for nothing); getSample returns its result with one
// reference, or lends it to the callback and returns null: a callback that keeps the sample
// adds its own reference, and one that does not releases nothing.
#include "playback/ZEBInterfaces.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DecodePool;
class RCSample;
class RCPartialDecodeHint;
class SampleCache;
class SampleProcessor;
class StreamHeader;

// What the processors and their factories need of the presentation's controller. The
// controller derives from it and passes itself to the factories.
class SampleProcessorController
{
public:
    // The presentation time the compositors work to (ms).
    virtual std::int32_t getPresentationTime() = 0;
    // The processor the controller keeps under a stream name, or null.
    virtual SampleProcessor *getProcessorByStreamName(std::string const &streamName) = 0;
    // The presentation's stream switches, used by the interactivity commands.
    virtual void disableStream(unsigned short streamId) = 0;
    virtual void enableStream(unsigned short streamId, unsigned long time) = 0;

protected:
    ~SampleProcessorController() = default;
};

typedef void (*SampleCallback)(void *callbackArg, RCSample *sample, long time);

// Decodes handed out by processors to run side by side, each on any thread, none throwing.
typedef std::vector<std::function<void()>> DecodeJobs;

// A decode made ahead of getSample: its jobs ran elsewhere; finish, on the processor's thread,
// makes the output from their results as processSample would have, and says what it writes.
class PreparedDecode
{
public:
    virtual ~PreparedDecode() = default;
    // The output with one reference, or null.
    virtual RCSample *finish() = 0;
    // Stopwatch readings around the jobs (0 when none ran or the clock failed).
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

class SampleProcessor
{
public:
    SampleProcessor(SampleProcessorController *controller, SampleCache *cache);
    SampleProcessor(SampleProcessor const &) = delete;
    SampleProcessor &operator=(SampleProcessor const &) = delete;
    virtual ~SampleProcessor();

    // Registers the stream with this processor and the cache and makes it the one fetched
    // from; keeps a copy of the header's common part (std::bad_alloc without memory).
    virtual void addStream(std::string const &typeName, int streamId, StreamHeader const *header);
    virtual RCSample *getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback);
    virtual RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) = 0;
    // What getSample(time, hint, ...) would fetch, kept with the decode it would make, whose
    // jobs go to jobs. The next getSample takes both when its time and hint are the same; one
    // that finds its output already stored, or anything else, drops them. Nothing is written
    // to the debug output here: the messages come out of that getSample as they would have.
    // A decode begun ahead (prepareAhead) of the very sample this fetches, with the same hint,
    // is taken over instead, once its jobs have ended.
    void prepareSample(long time, RCPartialDecodeHint *hint, DecodeJobs &jobs);
    void discardPrepared();
    // Begins on the pool the decode of the sample due at time (the presentation time now,
    // playing forward) or, when that is the one shown, of the next one, so that it is ready when
    // its time comes. Its jobs run while the caller goes on; it is given up (what has not begun
    // is dropped) by the next prepareAhead for another sample, by a prepareSample that finds a
    // later sample, by discardAhead and by the processor's end. Nothing is written to the debug
    // output until a getSample takes it. The fetches are at a time the presentation has
    // reached, so the cache still judges the play forward.
    void prepareAhead(long time, RCPartialDecodeHint *hint, DecodePool &pool);
    // While the decode begun ahead for the frame due at time is still the one to take, begins
    // the next frame's too, so that the pool's threads that this frame leaves idle go on with
    // it. At most two frames are under way.
    void prepareFurtherAhead(long time, RCPartialDecodeHint *hint, DecodePool &pool);
    void discardAhead();
    // How many decodes begun ahead were given up before a getSample took them (a frame skipped,
    // a view changed); discardAhead does not count.
    std::uint64_t aheadsDropped() const { return m_aheadsDropped; }
    // Expected duration of processSample in ms.
    virtual unsigned long getProcessingTime(long time) = 0;
    virtual void disableStreams();
    virtual void enableStreams();
    virtual void navigate(long x, long y);
    // Direction 1: the sample covering time, else the next; 2: the previous one; any other:
    // the next one. Its start time, or -1 with *found false.
    virtual long getSampleTime(int direction, long time, bool *found) = 0;

    unsigned short getStreamId() const { return m_streamId; }
    // The cache key of the sample the output was made from (kNoTime when there is none).
    std::uint32_t getOutputKey() const { return m_outputTime; }
    // The end time of the output (kNoTime when there is none).
    std::uint32_t getOutputEndTime() const;
    std::map<std::string, unsigned short> const &getStreams() const { return m_streams; }
    StreamHeader const *getHeader() const { return m_header.get(); }
    std::uint32_t getMargin() const { return m_margin; }
    void setMargin(std::uint32_t margin) { m_margin = margin; }
    std::uint32_t getProcessingTimeEstimate() const { return m_processingTime; }
    // Folds one measured duration (ms) into the estimate: up at once, down slowly.
    void updateProcessingTime(std::uint64_t elapsedMs);
    // The stopwatch of the estimate (100 ns units, 0 when the clock fails); any thread.
    static std::uint64_t StopwatchNow();

protected:
    // The standard search of getSampleTime. The found sample, with one reference, goes to
    // *held when held is given (the caller keeps it), else it is released at once.
    long standardSampleTime(int direction, long time, bool *found, RCSample **held);
    // Whether prepareSample does anything: only for a processor that keeps the base's getSample
    // and can hand out its decode, so that no other processor fetches twice.
    virtual bool decodesAhead() const { return false; }
    // The decode processSample(input, hint) would make, with its jobs added to jobs; null
    // when it has none to make ahead (processSample then runs in getSample as it always did).
    virtual std::unique_ptr<PreparedDecode> prepareProcess(RCSample *input, RCPartialDecodeHint *hint,
                                                           DecodeJobs &jobs);
    void clearInputAndOutput();

    std::unique_ptr<StreamHeader> m_header;
    SampleProcessorController *m_controller;
    SampleCache *m_cache;
    std::map<std::string, unsigned short> m_streams;
    std::uint16_t m_streamId;
    ZEB::IPtr<RCSample> m_output;
    std::uint32_t m_outputTime;
    ZEB::IPtr<RCSample> m_input;
    ZEB::IPtr<RCPartialDecodeHint> m_decodeHint;
    std::uint32_t m_margin;
    std::uint32_t m_processingTime;
    std::uint64_t m_timerStart;
    std::uint64_t m_timerEnd;
    bool m_timingValid;

private:
    struct Prepared;
    struct Ahead;
    std::unique_ptr<Ahead> takeAhead(RCSample *sample, RCPartialDecodeHint *hint);
    bool hasAhead(RCSample *sample, RCPartialDecodeHint *hint) const;
    void startAhead(ZEB::IPtr<RCSample> found, std::uint32_t key, RCPartialDecodeHint *hint, DecodePool &pool);

    // Gives the decodes up without waiting for the jobs under way: they end in m_dropped.
    void abandonAheads();
    void abandonAheadsUpTo(std::uint32_t key);
    void abandon(std::unique_ptr<Ahead> ahead);
    void reapDropped();

    std::unique_ptr<Prepared> m_prepared;
    std::vector<std::unique_ptr<Ahead>> m_aheads;  // in key order, at most two
    std::vector<std::unique_ptr<Ahead>> m_dropped;  // given up, jobs still running
    std::uint64_t m_aheadsDropped = 0;
};
