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
#include <cstring>
#include <exception>
#include <new>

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
    : m_owner(owner), m_decoder(new local::CJPEGDecoder()), m_client(nullptr)
{
    try {
        m_client = new Client(owner);
    } catch (...) {
        delete m_decoder;
        throw;
    }
    displayDebugString("CDecoderCallback::CDecoderCallback(): Using software decoder\n");
}

CDecoderCallback::~CDecoderCallback()
{
    delete m_decoder;
    delete m_client;
}

RCBitmap *CDecoderCallback::PerformDecode(unsigned char *jpeg, unsigned long size)
{
    if (!jpeg || size == 0 || size > 0xFFFFFFFFul) {
        displayDebugString("CDecoderCallback::PerformDecode() received an invalid JPEG, ignored\n");
        return nullptr;
    }
    local::CJPEGWrapper wrapper(jpeg, static_cast<unsigned int>(size));
    if (!wrapper.IsValid()) {
        displayDebugString("CDecoderCallback::PerformDecode() received an invalid JPEG, ignored\n");
        return nullptr;
    }
    unsigned short const bitsPerPixel = wrapper.GetColorPlaneId() == local::eRGB ? 24 : 8;

    RCBitmap *result = nullptr;
    try {
        m_decoder->AttachDecoder();
        local::CAbsDecoder::RCPtr input = m_decoder->GetEmptyBuffer(static_cast<std::uint32_t>(size));
        local::CAbsDecoder::RCPtr output;
        std::memcpy(input->GetBuffer(), jpeg, size);
        input->SetSize(static_cast<std::uint32_t>(size));
        // A header that claims an RGB picture for a grey image gives rows too short to hold it.
        if (m_decoder->Decode(input, output, 0) && output &&
            m_decoder->GetOutputRowBytes() / (bitsPerPixel / 8) >= m_decoder->GetImageWidth()) {
            long const rowBytes = m_decoder->GetOutputRowBytes();
            result = m_owner->MakeBitmap(output->GetBuffer(), output->GetCapacity(),
                                         static_cast<unsigned long>(m_decoder->GetImageHeight()),
                                         static_cast<unsigned long>(rowBytes / (bitsPerPixel / 8)),
                                         static_cast<unsigned long>(m_decoder->GetImageWidth()), bitsPerPixel);
        }
        m_decoder->DetachDecoder();
    } catch (std::exception const &e) {
        displayDebugString("PerformDecode(): save of received sample failed, exception: '%s'\n", e.what());
        m_decoder->DetachDecoder();
        return nullptr;
    } catch (...) {
        displayDebugString("PerformDecode(): save of received sample failed\n");
        m_decoder->DetachDecoder();
        return nullptr;
    }
    return result;
}

// ---- base

JpegDecoderBase::JpegDecoderBase(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache), m_callback(new CDecoderCallback(this))
{
    displayDebugString("JpegDecoderBase::JpegDecoderBase()\n");
}

JpegDecoderBase::~JpegDecoderBase()
{
    delete m_callback;
    displayDebugString("JpegDecoderBase::~JpegDecoderBase()\n");
}

// ---- single JPEG images

JpegDecompressor::JpegDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *)
    : JpegDecoderBase(controller, cache), m_streamHeader(nullptr), m_neighbourSample(nullptr),
      m_neighbourTime(kNoTime)
{
    displayDebugString("JpegDecompressor::JpegDecompressor()\n");
}

JpegDecompressor::~JpegDecompressor()
{
    if (m_neighbourSample)
        m_neighbourSample->Release();
    delete m_streamHeader;
    displayDebugString("JpegDecompressor::~JpegDecompressor()\n");
}

void JpegDecompressor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    // Only a video header carries the frame rate and picture format this processor keeps.
    VideoStreamHeader const *video = dynamic_cast<VideoStreamHeader const *>(header);
    VideoStreamHeader *copy = video ? new VideoStreamHeader(*video) : nullptr;
    delete m_streamHeader;
    m_streamHeader = copy;
    if (video)
        m_margin = FramePeriodMs(video->getFrameRate());
    SampleProcessor::addStream(typeName, streamId, header);
}

RCSample *JpegDecompressor::processSample(RCSample *input, RCPartialDecodeHint *hint)
{
    if (!input)
        return nullptr;
    MapOfMetadata metadata;
    input->CopyMetadataMap(metadata);

    if (hint) {
        std::uint32_t x, y, w, h;
        bool present;
        SliceOf(input, x, y, w, h, present);
        if (!hint->TestRegion(y, x, w, h)) {
            input->Release();
            return nullptr;
        }
    }

    RCBitmap *output = m_callback->PerformDecode(input->GetSampleBuffer(), input->GetSampleSize());
    if (output) {
        if (!output->AddMetadataObjectInstances(metadata)) {
            auto const now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            displayDebugString("TID:%lu: JpegDecompressor::processSample(): Failed to copy sample metadata to new "
                               "decoded bitmap at clock tick %lu.%06lu seconds\n",
                               static_cast<unsigned long>(GetCurrentThreadId()),
                               static_cast<unsigned long>(now / 1000000), static_cast<unsigned long>(now % 1000000));
        }
        output->ResetEndTime(input->GetEndTime());
        output->SetStartTime(input->GetStartTime());
    }
    input->Release();
    return output;
}

unsigned long JpegDecompressor::getProcessingTime(long)
{
    return m_processingTime ? m_processingTime : 1;
}

long JpegDecompressor::getSampleTime(int direction, long time, bool *found)
{
    if (m_neighbourSample)
        m_neighbourSample->Release();
    m_neighbourSample = nullptr;
    m_neighbourTime = kNoTime;
    long const t = standardSampleTime(direction, time, found, &m_neighbourSample);
    if (m_neighbourSample)
        m_neighbourTime = static_cast<std::uint32_t>(t);
    return t;
}

RCBitmap *JpegDecompressor::MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                                       unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel)
{
    return NewDecodedBitmap(pixels, size, height, rowPixels, width, bitsPerPixel);
}

void JpegDecompressor::DecoderError()
{
    try {
        displayDebugString("TID:%lu: JpegDecompresor::DecoderError(): Decoder failed\n",
                           static_cast<unsigned long>(GetCurrentThreadId()));
    } catch (...) {
    }
}

VideoStreamHeader *JpegDecompressor::getStreamHeader()
{
    return m_streamHeader;
}

// ---- lens frames

LensDecompressor::LensDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *)
    : JpegDecoderBase(controller, cache), m_streamHeader(nullptr), m_neighbourSample(nullptr),
      m_neighbourTime(kNoTime)
{
    displayDebugString("LensDecompressor::LensDecompressor()\n");
}

LensDecompressor::~LensDecompressor()
{
    if (m_neighbourSample)
        m_neighbourSample->Release();
    delete m_streamHeader;
    displayDebugString("LensDecompressor::~LensDecompressor()\n");
}

void LensDecompressor::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    delete m_streamHeader;
    m_streamHeader = nullptr;
    // Lens streams are announced with a simple video header; any other kind keeps the margin.
    if (SimpleVideoStreamHeader const *simple = dynamic_cast<SimpleVideoStreamHeader const *>(header))
        m_margin = FramePeriodMs(simple->getFrameRate());
    SampleProcessor::addStream(typeName, streamId, header);
}

RCSample *LensDecompressor::processSample(RCSample *input, RCPartialDecodeHint *hint)
{
    if (!input)
        return nullptr;
    RCLensSample *lens = dynamic_cast<RCLensSample *>(input);
    if (!lens) {
        displayDebugString("LensDecompressor::processSample(): sample is not an RCLensSample, can't process it\n");
        input->Release();
        return nullptr;
    }
    RCLensSample *result;
    if (lens->IsDecoded()) {
        lens->AddRef();
        result = lens;
    } else {
        try {
            result = DecodeLensSample(lens, hint);
        } catch (...) {
            input->Release();
            throw;
        }
    }
    input->Release();
    if (result && result->IsComplete())
        return result;
    if (result)
        result->Release();
    return nullptr;
}

RCLensSample *LensDecompressor::DecodeLensSample(RCLensSample *lens, RCPartialDecodeHint *hint)
{
    RCLensSample *out = new RCLensSample(lens->GetEndTime());
    std::int32_t const count = lens->NumSamples();
    for (std::int32_t i = 0; i < count; ++i) {
        ZEB::ISample *plane = lens->GetSample(static_cast<unsigned int>(i));
        RCSample *s = plane ? static_cast<RCSample *>(plane->GetRCSample()) : nullptr;
        if (!s) {
            displayDebugString("LensDecompressor::DecodeLensSample() sample %d of %d is NULL, internal error ignored\n",
                               i, count);
            continue;
        }
        MapOfMetadata metadata;
        s->CopyMetadataMap(metadata);

        if (hint) {
            std::uint32_t x, y, w, h;
            bool present;
            SliceOf(s, x, y, w, h, present);
            if (!present) {
                VideoStreamHeader const *header = m_streamHeader;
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

        RCBitmap *d = m_callback->PerformDecode(s->GetSampleBuffer(), s->GetSampleSize());
        if (!d)
            continue;
        if (!d->AddMetadataObjectInstances(metadata))
            displayDebugString("LensDecompressor::DecodeLensSample(): Failed to copy sample metadata to new decoded "
                               "bitmap\n ");
        d->ResetEndTime(s->GetEndTime());
        d->SetStartTime(s->GetStartTime());
        out->AddSample(d->GetIBitmapSample(), lens->GetColor(static_cast<unsigned int>(i)), lens->Timecode(), true);
        d->Release();
    }
    return out;
}

unsigned long LensDecompressor::getProcessingTime(long)
{
    return m_processingTime ? m_processingTime : 1;
}

long LensDecompressor::getSampleTime(int direction, long time, bool *found)
{
    if (m_neighbourSample)
        m_neighbourSample->Release();
    m_neighbourSample = nullptr;
    m_neighbourTime = kNoTime;
    long const t = standardSampleTime(direction, time, found, &m_neighbourSample);
    if (m_neighbourSample)
        m_neighbourTime = static_cast<std::uint32_t>(t);
    return t;
}

RCBitmap *LensDecompressor::MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                                       unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel)
{
    return NewDecodedBitmap(pixels, size, height, rowPixels, width, bitsPerPixel);
}

void LensDecompressor::DecoderError()
{
    try {
        displayDebugString("JpegDecompresor::DecoderError(): Decoder failed\n");
    } catch (...) {
    }
}

VideoStreamHeader *LensDecompressor::getStreamHeader()
{
    return m_streamHeader;
}
