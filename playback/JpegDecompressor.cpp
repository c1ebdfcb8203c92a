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
    : m_owner(owner), m_decoder(new local::CJPEGDecoder()), m_client(new Client(owner))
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
    auto out = ZEB::IPtr<RCLensSample>::adopt(new RCLensSample(lens->GetEndTime()));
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

        bool metadataKept = true;
        ZEB::IPtr<RCBitmap> d = decodeLike(s, metadata, &metadataKept);
        if (!d)
            continue;
        if (!metadataKept)
            displayDebugString("LensDecompressor::DecodeLensSample(): Failed to copy sample metadata to new decoded "
                               "bitmap\n ");
        out->AddSample(d->GetIBitmapSample(), lens->GetColor(static_cast<unsigned int>(i)), lens->Timecode(), true);
    }
    return out.release();
}

void LensDecompressor::DecoderError()
{
    try {
        displayDebugString("JpegDecompresor::DecoderError(): Decoder failed\n");
    } catch (...) {
    }
}
