#pragma once
// A processor stands between the sample cache and the overlays of the rule tree: asked for a
// time, it fetches the stream's sample from the cache, turns it into something displayable
// and keeps the result, so that asking twice for the same frame does not decode twice.
//
// Ownership: processSample consumes one reference to its input and returns its output with
// one reference for the caller (null for nothing); getSample returns its result with one
// reference, or lends it to the callback and returns null: a callback that keeps the sample
// adds its own reference, and one that does not releases nothing.
#include <cstdint>
#include <map>
#include <string>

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
    // Expected duration of processSample in ms.
    virtual unsigned long getProcessingTime(long time) = 0;
    virtual void disableStreams();
    virtual void enableStreams();
    virtual void navigate(long x, long y);
    // Direction 1: the sample covering time, else the next; 2: the previous one; any other:
    // the next one. Its start time, or -1 with *found false.
    virtual long getSampleTime(int direction, long time, bool *found) = 0;

    unsigned short getStreamId() const { return m_streamId; }
    std::map<std::string, unsigned short> const &getStreams() const { return m_streams; }
    StreamHeader const *getHeader() const { return m_header; }
    std::uint32_t getMargin() const { return m_margin; }
    void setMargin(std::uint32_t margin) { m_margin = margin; }
    std::uint32_t getProcessingTimeEstimate() const { return m_processingTime; }
    // Folds one measured duration (ms) into the estimate: up at once, down slowly.
    void updateProcessingTime(std::uint64_t elapsedMs);

protected:
    // The standard search of getSampleTime. The found sample, with one reference, goes to
    // *held when held is given (the caller keeps it), else it is released at once.
    long standardSampleTime(int direction, long time, bool *found, RCSample **held);
    void clearInputAndOutput();

    StreamHeader *m_header;
    SampleProcessorController *m_controller;
    SampleCache *m_cache;
    std::map<std::string, unsigned short> m_streams;
    std::uint16_t m_streamId;
    RCSample *m_output;
    std::uint32_t m_outputTime;
    RCSample *m_input;
    RCPartialDecodeHint *m_decodeHint;
    std::uint32_t m_margin;
    std::uint32_t m_processingTime;
    std::uint64_t m_timerStart;
    std::uint64_t m_timerEnd;
    bool m_timingValid;
};

// Factories: the processor already kept under the header's stream name (*created false), or a
// new one chosen by the type name's part before "::" (*created true). An unknown type part
// throws QeltaException (code 1, the whole type name); no memory, std::bad_alloc.
SampleProcessor *CreateVideoProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header,
                                      bool *created = nullptr);
SampleProcessor *CreateAudioProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header,
                                      bool *created = nullptr);
SampleProcessor *CreateControlProcessor(SampleProcessorController *controller, SampleCache *cache,
                                        std::string const &typeName, StreamHeader const *header,
                                        bool *created = nullptr);
SampleProcessor *CreatePassThroughProcessor(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header,
                                            bool *created = nullptr);

// The control-stream decoder and the FOURCC video decompressors live in their own files and
// sign in here, so that the factories do not depend on them. A creator returns null when it
// cannot make the processor. Until the control-stream decoder signs in, its type is unknown;
// until a video decompressor does, the compressed video types end in std::bad_alloc.
typedef SampleProcessor *(*SampleProcessorCreator)(SampleProcessorController *controller, SampleCache *cache,
                                                   StreamHeader const *header);
void SetControlStreamDecoderCreator(SampleProcessorCreator creator);
void SetVideoDecompressorCreator(SampleProcessorCreator creator);
// The FOURCC choice among the video decompressors: null when none fits (or none signed in).
SampleProcessor *CreateVideoDecompressor(SampleProcessorController *controller, SampleCache *cache,
                                         StreamHeader const *header);
