#pragma once
// The camera JPEG processors: single JPEG images (JpegDecompressor) and lens frames of one
// JPEG image per colour plane (LensDecompressor), decoded by the imaging library's decoder: a
// single image on the calling thread, a lens frame's planes by one job each, which a
// composition runs side by side (SampleProcessor::prepareSample). A slice or plane outside the
// partial-decode hint is skipped.
#include "playback/SampleProcessor.h"

#include <cstdint>
#include <memory>

class JpegDecoderBase;
class MapOfMetadata;
class PreparedLens;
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
    std::unique_ptr<local::CJPEGDecoder> m_decoder;
    std::unique_ptr<Client> m_client;
};

// What both camera JPEG processors share: the decoder, the stream header copy, the neighbour
// sample that the time search holds, and the estimate and bitmap making.
class JpegDecoderBase : public SampleProcessor
{
public:
    JpegDecoderBase(SampleProcessorController *controller, SampleCache *cache);
    ~JpegDecoderBase() override;

    unsigned long getProcessingTime(long time) override;
    // The standard search; the sample found is held until the next call.
    long getSampleTime(int direction, long time, bool *found) override;
    // A new bitmap of rows of rowPixels pixels, valid rectangle and usable width from width,
    // holding min(size, its buffer) bytes of pixels; one reference. std::bad_alloc. Lens
    // planes call it from several threads at once.
    virtual RCBitmap *MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                                 unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel);
    virtual void DecoderError() = 0;
    virtual VideoStreamHeader *getStreamHeader();
    // The decoded bitmap given the source's metadata (false in *metadataKept when they did not
    // go over) and times; null stays null.
    static ZEB::IPtr<RCBitmap> withSourceData(ZEB::IPtr<RCBitmap> decoded, RCSample *source,
                                              MapOfMetadata &metadata, bool *metadataKept);

protected:
    // The source's bytes decoded, with its metadata (false in *metadataKept when they did not
    // go over) and its times; null when they do not decode.
    ZEB::IPtr<RCBitmap> decodeLike(RCSample *source, MapOfMetadata &metadata, bool *metadataKept);

    std::unique_ptr<CDecoderCallback> m_callback;
    std::unique_ptr<VideoStreamHeader> m_streamHeader;
    ZEB::IPtr<RCSample> m_neighbourSample;
    std::uint32_t m_neighbourTime;
};

class JpegDecompressor : public JpegDecoderBase
{
public:
    JpegDecompressor(SampleProcessorController *controller, SampleCache *cache, StreamHeader const *header);
    ~JpegDecompressor() override;

    // The header must be a VideoStreamHeader; its frame period becomes the estimate's margin.
    void addStream(std::string const &typeName, int streamId, StreamHeader const *header) override;
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    void DecoderError() override;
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
    void DecoderError() override;
    // getStreamHeader is always null: the lens decompressor keeps no header copy.

    // The planes of lens that the hint keeps, decoded, in a new lens sample (one reference).
    RCLensSample *DecodeLensSample(RCLensSample *lens, RCPartialDecodeHint *hint);

protected:
    bool decodesAhead() const override { return true; }
    // A lens frame still to decode: one job per plane that the hint keeps.
    std::unique_ptr<PreparedDecode> prepareProcess(RCSample *input, RCPartialDecodeHint *hint,
                                                   DecodeJobs &jobs) override;

private:
    std::unique_ptr<PreparedLens> prepareLens(RCLensSample *lens, RCPartialDecodeHint *hint, DecodeJobs &jobs);
};
