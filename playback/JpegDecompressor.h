#pragma once
// The camera JPEG processors: single JPEG images (JpegDecompressor) and lens frames of one
// JPEG image per colour plane (LensDecompressor), decoded on the calling thread by the
// imaging library's decoder. A slice or plane outside the partial-decode hint is skipped.
#include "playback/SampleProcessor.h"

#include <cstdint>

class JpegDecoderBase;
class RCBitmap;
class RCLensSample;
class VideoStreamHeader;

namespace local {
class CJPEGDecoder;
}

// Owns the decoder and turns one camera JPEG image into a bitmap of its owner's making.
class CDecoderCallback
{
public:
    explicit CDecoderCallback(JpegDecoderBase *owner);
    CDecoderCallback(CDecoderCallback const &) = delete;
    CDecoderCallback &operator=(CDecoderCallback const &) = delete;
    virtual ~CDecoderCallback();

    // The decoded picture (one reference), or null for bytes that are not a valid camera JPEG
    // or do not decode.
    RCBitmap *PerformDecode(unsigned char *jpeg, unsigned long size);

private:
    class Client;
    JpegDecoderBase *m_owner;
    local::CJPEGDecoder *m_decoder;
    Client *m_client;
};

class JpegDecoderBase : public SampleProcessor
{
public:
    JpegDecoderBase(SampleProcessorController *controller, SampleCache *cache);
    ~JpegDecoderBase() override;

    // A new bitmap of rows of rowPixels pixels, valid rectangle and usable width from width,
    // holding min(size, its buffer) bytes of pixels; one reference. std::bad_alloc.
    virtual RCBitmap *MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                                 unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel) = 0;
    virtual void DecoderError() = 0;

protected:
    CDecoderCallback *m_callback;
};

class JpegDecompressor : public JpegDecoderBase
{
public:
    JpegDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *header);
    ~JpegDecompressor() override;

    // The header must be a VideoStreamHeader; its frame period becomes the estimate's margin.
    void addStream(std::string const &typeName, int streamId, StreamHeader const *header) override;
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    // The standard search; the sample found is held until the next call.
    long getSampleTime(int direction, long time, bool *found) override;
    RCBitmap *MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                         unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel) override;
    void DecoderError() override;
    virtual VideoStreamHeader *getStreamHeader();

private:
    VideoStreamHeader *m_streamHeader;
    RCSample *m_neighbourSample;
    std::uint32_t m_neighbourTime;
};

class LensDecompressor : public JpegDecoderBase
{
public:
    LensDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *header);
    ~LensDecompressor() override;

    // The header must be a SimpleVideoStreamHeader; its frame period becomes the margin.
    void addStream(std::string const &typeName, int streamId, StreamHeader const *header) override;
    // A lens sample with every plane it needs decoded (one passed in decoded is given back as
    // it is), or null.
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    unsigned long getProcessingTime(long time) override;
    long getSampleTime(int direction, long time, bool *found) override;
    RCBitmap *MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                         unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel) override;
    void DecoderError() override;
    // Always null: the lens decompressor keeps no header copy.
    virtual VideoStreamHeader *getStreamHeader();

    // The planes of lens that the hint keeps, decoded, in a new lens sample (one reference).
    RCLensSample *DecodeLensSample(RCLensSample *lens, RCPartialDecodeHint *hint);

private:
    VideoStreamHeader *m_streamHeader;
    RCSample *m_neighbourSample;
    std::uint32_t m_neighbourTime;
};
