#include "playback/JpegDecompressor.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "imaging/JPEGDecoder.h"
#include "imaging/JPEGWrapper.h"
#include "platform/win32/Process.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleMetadata.h"
#include "playback/StreamHeader.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

using local::kNoTime;

std::uint32_t FramePeriodMs(float frameRate)
{
    // A missing or absurd frame rate leaves the default margin.
    if (!(frameRate > 0.0f))
        return 1;
    float const period = 1000.0f / frameRate;
    if (!(period >= 1.0f))
        return 1;
    if (period >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(period);
}

// The slice a sample covers, all zeros when it says nothing.
void SliceOf(RCSample *sample, std::uint32_t &x, std::uint32_t &y, std::uint32_t &w, std::uint32_t &h, bool &present)
{
    SampleMetadata const *m = nullptr;
    present = sample->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &m) && m;
    SliceMetadata const *slice = present ? static_cast<SliceMetadata const *>(m) : nullptr;
    x = slice ? slice->GetXPosition() : 0;
    y = slice ? slice->GetYPosition() : 0;
    w = slice ? slice->GetWidth() : 0;
    h = slice ? slice->GetHeight() : 0;
}

RCBitmap *NewDecodedBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                           unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel)
{
    RCBitmap *bitmap = new RCBitmap(static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(rowPixels),
                                    bitsPerPixel, kNoTime, 0);
    ZEB::ImageRect rect;
    rect.top = 0;
    rect.left = 0;
    rect.width = static_cast<std::uint32_t>(width);
    rect.height = static_cast<std::uint32_t>(height);
    bitmap->SetValidRect(rect);
    bitmap->SetUseableWidth(static_cast<std::uint32_t>(width));
    std::size_t const n = std::min<std::size_t>(size, bitmap->GetSampleSize());
    if (pixels && n)
        std::memcpy(bitmap->GetSampleBuffer(), pixels, n);
    return bitmap;
}

// What a decode would write to the debug output, held until the processor's thread writes it:
// the output stamps each line with the thread that writes it, and the lines of one composition
// come out in the order of a decode plane after plane.
class DecodeLog
{
public:
    void add(char const *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        addArglist(format, arguments);
        va_end(arguments);
    }
    void addArglist(char const *format, va_list arguments) __attribute__((format(printf, 2, 0)))
    {
        va_list counting;
        va_copy(counting, arguments);
        int const n = std::vsnprintf(nullptr, 0, format, counting);
        va_end(counting);
        if (n < 0)
            return;
        std::string line(static_cast<std::size_t>(n) + 1, '\0');
        std::vsnprintf(&line[0], line.size(), format, arguments);
        line.resize(static_cast<std::size_t>(n));
        m_lines.push_back(std::move(line));
    }
    void write()
    {
        for (std::string const &line : m_lines)
            displayDebugString("%s", line.c_str());
        m_lines.clear();
    }

private:
    std::vector<std::string> m_lines;
};

// A line of a decode: into its log when it has one, else to the debug output at once.
void Say(DecodeLog *log, char const *format, ...) __attribute__((format(printf, 2, 3)));
void Say(DecodeLog *log, char const *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    if (log)
        log->addArglist(format, arguments);
    else
        displayDebugStringArglist(format, arguments);
    va_end(arguments);
}

// One camera JPEG image decoded by decoder into a bitmap of owner's making, or null.
RCBitmap *DecodeCameraJpeg(local::CJPEGDecoder &decoder, JpegDecoderBase *owner, unsigned char *jpeg,
                           unsigned long size, DecodeLog *log)
{
    if (!jpeg || size == 0 || size > 0xFFFFFFFFul) {
        Say(log, "CDecoderCallback::PerformDecode() received an invalid JPEG, ignored\n");
        return nullptr;
    }
    local::CJPEGWrapper wrapper(jpeg, static_cast<unsigned int>(size));
    if (!wrapper.IsValid()) {
        Say(log, "CDecoderCallback::PerformDecode() received an invalid JPEG, ignored\n");
        return nullptr;
    }
    unsigned short const bitsPerPixel = wrapper.GetColorPlaneId() == local::eRGB ? 24 : 8;

    RCBitmap *result = nullptr;
    try {
        decoder.AttachDecoder();
        local::CAbsDecoder::RCPtr input = decoder.GetEmptyBuffer(static_cast<std::uint32_t>(size));
        local::CAbsDecoder::RCPtr output;
        std::memcpy(input->GetBuffer(), jpeg, size);
        input->SetSize(static_cast<std::uint32_t>(size));
        // A header that claims an RGB picture for a grey image gives rows too short to hold it.
        if (decoder.Decode(input, output, 0) && output &&
            decoder.GetOutputRowBytes() / (bitsPerPixel / 8) >= decoder.GetImageWidth()) {
            long const rowBytes = decoder.GetOutputRowBytes();
            result = owner->MakeBitmap(output->GetBuffer(), output->GetCapacity(),
                                       static_cast<unsigned long>(decoder.GetImageHeight()),
                                       static_cast<unsigned long>(rowBytes / (bitsPerPixel / 8)),
                                       static_cast<unsigned long>(decoder.GetImageWidth()), bitsPerPixel);
        }
        decoder.DetachDecoder();
    } catch (std::exception const &e) {
        Say(log, "PerformDecode(): save of received sample failed, exception: '%s'\n", e.what());
        decoder.DetachDecoder();
        return nullptr;
    } catch (...) {
        Say(log, "PerformDecode(): save of received sample failed\n");
        decoder.DetachDecoder();
        return nullptr;
    }
    return result;
}

// The calling thread's own decoder for lens planes: planes of one composition decode on several
// threads at once, and a decoder serves one decode at a time.
local::CJPEGDecoder &ThreadDecoder()
{
    thread_local std::unique_ptr<local::CJPEGDecoder> decoder;
    if (!decoder)
        decoder.reset(new local::CJPEGDecoder(local::CJPEGDecoder::SynchronousOnly()));
    return *decoder;
}

}  // namespace

// ---- the decoder callback

// The decoder's client interface: only the asynchronous path calls it, which this callback
// never uses.
class CDecoderCallback::Client : private local::CAbsDecoder::CAbsDecoderClient
{
public:
    explicit Client(JpegDecoderBase *owner) : m_owner(owner) {}
    local::CAbsDecoder::CAbsDecoderClient &AsClient() { return *this; }

private:
    void DecoderResult(local::CAbsDecoder::RCPtr const &, long, local::CAbsDecoder::RCPtr &) override
    {
        displayDebugString("CDecoderCallback::DecoderResult() called\n");
    }
    void DecoderError(local::CAbsDecoder::RCPtr const &, local::CAbsDecoder::CError const &) override
    {
        if (m_owner)
            m_owner->DecoderError();
    }

    JpegDecoderBase *m_owner;
};

CDecoderCallback::CDecoderCallback(JpegDecoderBase *owner)
    // Used only synchronously: a worker thread would idle, and its poll would hold up every
    // presentation's release.
    : m_owner(owner), m_decoder(new local::CJPEGDecoder(local::CJPEGDecoder::SynchronousOnly())),
      m_client(new Client(owner))
{
    displayDebugString("CDecoderCallback::CDecoderCallback(): Using software decoder\n");
}

CDecoderCallback::~CDecoderCallback()
{
    m_decoder.reset();
    m_client.reset();
}

RCBitmap *CDecoderCallback::PerformDecode(unsigned char *jpeg, unsigned long size)
{
    return DecodeCameraJpeg(*m_decoder, m_owner, jpeg, size, nullptr);
}

// ---- base

JpegDecoderBase::JpegDecoderBase(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache), m_callback(new CDecoderCallback(this)), m_neighbourTime(kNoTime)
{
    displayDebugString("JpegDecoderBase::JpegDecoderBase()\n");
}

JpegDecoderBase::~JpegDecoderBase()
{
    m_callback.reset();
    displayDebugString("JpegDecoderBase::~JpegDecoderBase()\n");
}

unsigned long JpegDecoderBase::getProcessingTime(long)
{
    return m_processingTime ? m_processingTime : 1;
}

long JpegDecoderBase::getSampleTime(int direction, long time, bool *found)
{
    m_neighbourSample.reset();
    m_neighbourTime = kNoTime;
    RCSample *held = nullptr;
    long const t = standardSampleTime(direction, time, found, &held);
    m_neighbourSample = ZEB::IPtr<RCSample>::adopt(held);
    if (m_neighbourSample)
        m_neighbourTime = static_cast<std::uint32_t>(t);
    return t;
}

RCBitmap *JpegDecoderBase::MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                                      unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel)
{
    return NewDecodedBitmap(pixels, size, height, rowPixels, width, bitsPerPixel);
}

VideoStreamHeader *JpegDecoderBase::getStreamHeader()
{
    return m_streamHeader.get();
}

ZEB::IPtr<RCBitmap> JpegDecoderBase::decodeLike(RCSample *source, MapOfMetadata &metadata, bool *metadataKept)
{
    auto decoded =
        ZEB::IPtr<RCBitmap>::adopt(m_callback->PerformDecode(source->GetSampleBuffer(), source->GetSampleSize()));
    return withSourceData(std::move(decoded), source, metadata, metadataKept);
}

ZEB::IPtr<RCBitmap> JpegDecoderBase::withSourceData(ZEB::IPtr<RCBitmap> decoded, RCSample *source,
                                                    MapOfMetadata &metadata, bool *metadataKept)
{
    if (!decoded)
        return decoded;
    *metadataKept = decoded->AddMetadataObjectInstances(metadata);
    decoded->ResetEndTime(source->GetEndTime());
    decoded->SetStartTime(source->GetStartTime());
    return decoded;
}

// ---- single JPEG images

JpegDecompressor::JpegDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *)
    : JpegDecoderBase(controller, cache)
{
    displayDebugString("JpegDecompressor::JpegDecompressor()\n");
}

JpegDecompressor::~JpegDecompressor()
{
    m_neighbourSample.reset();
    m_streamHeader.reset();
    displayDebugString("JpegDecompressor::~JpegDecompressor()\n");
}

void JpegDecompressor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    // Only a video header carries the frame rate and picture format this processor keeps.
    VideoStreamHeader const *video = dynamic_cast<VideoStreamHeader const *>(header);
    m_streamHeader.reset(video ? new VideoStreamHeader(*video) : nullptr);
    if (video)
        m_margin = FramePeriodMs(video->getFrameRate());
    SampleProcessor::addStream(typeName, streamId, header);
}

RCSample *JpegDecompressor::processSample(RCSample *consumed, RCPartialDecodeHint *hint)
{
    auto input = ZEB::IPtr<RCSample>::adopt(consumed);
    if (!input)
        return nullptr;
    MapOfMetadata metadata;
    input->CopyMetadataMap(metadata);

    if (hint) {
        std::uint32_t x, y, w, h;
        bool present;
        SliceOf(input.get(), x, y, w, h, present);
        if (!hint->TestRegion(y, x, w, h))
            return nullptr;
    }

    bool metadataKept = true;
    ZEB::IPtr<RCBitmap> output = decodeLike(input.get(), metadata, &metadataKept);
    if (output) {
        if (!metadataKept) {
            auto const now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            displayDebugString("TID:%lu: JpegDecompressor::processSample(): Failed to copy sample metadata to new "
                               "decoded bitmap at clock tick %lu.%06lu seconds\n",
                               static_cast<unsigned long>(GetCurrentThreadId()),
                               static_cast<unsigned long>(now / 1000000), static_cast<unsigned long>(now % 1000000));
        }
    }
    input.reset();
    return output.release();
}

void JpegDecompressor::DecoderError()
{
    try {
        displayDebugString("TID:%lu: JpegDecompresor::DecoderError(): Decoder failed\n",
                           static_cast<unsigned long>(GetCurrentThreadId()));
    } catch (...) {
    }
}


// ---- lens frames

LensDecompressor::LensDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *)
    : JpegDecoderBase(controller, cache)
{
    displayDebugString("LensDecompressor::LensDecompressor()\n");
}

LensDecompressor::~LensDecompressor()
{
    // Its jobs make their bitmaps through this object.
    discardAhead();
    m_neighbourSample.reset();
    m_streamHeader.reset();
    displayDebugString("LensDecompressor::~LensDecompressor()\n");
}

void LensDecompressor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    m_streamHeader.reset();
    // Lens streams are announced with a simple video header; any other kind keeps the margin.
    if (SimpleVideoStreamHeader const *simple = dynamic_cast<SimpleVideoStreamHeader const *>(header))
        m_margin = FramePeriodMs(simple->getFrameRate());
    SampleProcessor::addStream(typeName, streamId, header);
}

class PreparedLens : public PreparedDecode
{
public:
    // One plane of a lens frame on its way: what the decode of planes in order writes and keeps,
    // the decode itself a job that may run on any thread.
    struct Plane
    {
        std::int32_t index = 0;
        RCSample *source = nullptr;  // held by the lens frame
        local::tagColorPlaneIdType color = local::eGray;
        bool missing = false;  // no sample: the line is written, nothing decoded
        MapOfMetadata metadata;
        DecodeLog log;
        std::exception_ptr error;
        ZEB::IPtr<RCBitmap> decoded;
        bool metadataKept = true;
        std::uint64_t start = 0;
        std::uint64_t end = 0;
    };

    PreparedLens(LensDecompressor *owner, RCLensSample *lens)
        : m_owner(owner), m_lens(ZEB::IPtr<RCLensSample>::share(lens))
    {
    }

    // The plane's decode; never throws: what escapes the decode's own handler is kept and
    // thrown again on the processor's thread at the plane's turn.
    void decode(Plane &plane)
    {
        plane.start = SampleProcessor::StopwatchNow();
        try {
            local::CJPEGDecoder &decoder = ThreadDecoder();
            // A context left by a failed decode would read the next plane with the old one's tables.
            decoder.Reset();
            auto bitmap = ZEB::IPtr<RCBitmap>::adopt(DecodeCameraJpeg(
                decoder, m_owner, plane.source->GetSampleBuffer(), plane.source->GetSampleSize(), &plane.log));
            plane.decoded = JpegDecoderBase::withSourceData(std::move(bitmap), plane.source, plane.metadata,
                                                            &plane.metadataKept);
        } catch (...) {
            plane.decoded.reset();
            plane.error = std::current_exception();
        }
        plane.end = SampleProcessor::StopwatchNow();
    }

    // The planes' lines written and the decoded ones gathered in plane order: the new lens
    // sample (one reference).
    RCLensSample *assemble()
    {
        auto out = ZEB::IPtr<RCLensSample>::adopt(new RCLensSample(m_lens->GetEndTime()));
        for (Plane &plane : planes) {
            if (plane.missing) {
                displayDebugString(
                    "LensDecompressor::DecodeLensSample() sample %d of %d is NULL, internal error ignored\n",
                    plane.index, m_lens->NumSamples());
                continue;
            }
            plane.log.write();
            if (plane.start && (!start || plane.start < start))
                start = plane.start;
            if (plane.end > end)
                end = plane.end;
            if (plane.error)
                std::rethrow_exception(plane.error);
            if (!plane.decoded)
                continue;
            if (!plane.metadataKept)
                displayDebugString("LensDecompressor::DecodeLensSample(): Failed to copy sample metadata to new "
                                   "decoded bitmap\n ");
            out->AddSample(plane.decoded->GetIBitmapSample(), plane.color, m_lens->Timecode(), true);
            plane.decoded.reset();
        }
        return out.release();
    }

    RCSample *finish() override
    {
        auto result = ZEB::IPtr<RCLensSample>::adopt(assemble());
        if (result && result->IsComplete())
            return result.release();
        return nullptr;
    }

    std::deque<Plane> planes;  // addresses stay while the jobs run

private:
    LensDecompressor *m_owner;
    ZEB::IPtr<RCLensSample> m_lens;
};

std::unique_ptr<PreparedLens> LensDecompressor::prepareLens(RCLensSample *lens, RCPartialDecodeHint *hint,
                                                            DecodeJobs &jobs)
{
    std::unique_ptr<PreparedLens> prepared(new PreparedLens(this, lens));
    DecodeJobs planeJobs;
    std::int32_t const count = lens->NumSamples();
    for (std::int32_t i = 0; i < count; ++i) {
        prepared->planes.emplace_back();
        PreparedLens::Plane &p = prepared->planes.back();
        p.index = i;
        ZEB::ISample *plane = lens->GetSample(static_cast<unsigned int>(i));
        RCSample *s = plane ? static_cast<RCSample *>(plane->GetRCSample()) : nullptr;
        if (!s) {
            p.missing = true;
            continue;
        }
        p.source = s;
        p.color = lens->GetColor(static_cast<unsigned int>(i));
        s->CopyMetadataMap(p.metadata);

        if (hint) {
            std::uint32_t x, y, w, h;
            bool present;
            SliceOf(s, x, y, w, h, present);
            if (!present) {
                VideoStreamHeader const *header = m_streamHeader.get();
                x = y = 0;
                w = header ? header->getWidth() : 0;
                h = header ? header->getHeight() : 0;
            }
            // Four Bayer planes each hold every second site: the lens image is twice their size.
            if (lens->Is4Plane()) {
                w *= 2;
                h *= 2;
            }
            if (!hint->TestRegion(y, x, w, h))
                continue;
        }
        PreparedLens *owner = prepared.get();
        planeJobs.emplace_back([owner, &p] { owner->decode(p); });
    }
    // Handed over only whole: a job must not outlive the planes it decodes.
    jobs.reserve(jobs.size() + planeJobs.size());
    for (auto &job : planeJobs)
        jobs.push_back(std::move(job));
    return prepared;
}

std::unique_ptr<PreparedDecode> LensDecompressor::prepareProcess(RCSample *input, RCPartialDecodeHint *hint,
                                                                 DecodeJobs &jobs)
{
    // Anything but a lens frame still to decode is processSample's to handle, lines and all.
    RCLensSample *lens = dynamic_cast<RCLensSample *>(input);
    if (!lens || lens->IsDecoded())
        return nullptr;
    return prepareLens(lens, hint, jobs);
}

RCSample *LensDecompressor::processSample(RCSample *consumed, RCPartialDecodeHint *hint)
{
    auto input = ZEB::IPtr<RCSample>::adopt(consumed);
    if (!input)
        return nullptr;
    RCLensSample *lens = dynamic_cast<RCLensSample *>(input.get());
    if (!lens) {
        displayDebugString("LensDecompressor::processSample(): sample is not an RCLensSample, can't process it\n");
        return nullptr;
    }
    auto result = lens->IsDecoded() ? ZEB::IPtr<RCLensSample>::share(lens)
                                    : ZEB::IPtr<RCLensSample>::adopt(DecodeLensSample(lens, hint));
    input.reset();
    if (result && result->IsComplete())
        return result.release();
    return nullptr;
}

RCLensSample *LensDecompressor::DecodeLensSample(RCLensSample *lens, RCPartialDecodeHint *hint)
{
    DecodeJobs jobs;
    std::unique_ptr<PreparedLens> prepared = prepareLens(lens, hint, jobs);
    for (auto &job : jobs)
        job();
    return prepared->assemble();
}

void LensDecompressor::DecoderError()
{
    try {
        displayDebugString("JpegDecompresor::DecoderError(): Decoder failed\n");
    } catch (...) {
    }
}
