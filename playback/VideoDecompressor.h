#pragma once
// Compressed lens video decoded into bitmaps, the codec chosen by the FOURCC of the stream's
// bitmap header: "Qe10" (the system's own MPEG-4) and "FMP4" (FFmpeg's MPEG-4). The streams hold
// I-frames and B-frames between them; a decoder gives an I-frame's picture only once the next
// I-frame is in, and a B-frame needs the I-frames on both sides. So before a B-frame the decoder
// is fed the I-frame before it and the one after it, and a requested I-frame is followed by the
// next one; the two references stay in the decoder until a frame needs others.
//
// A host's partial-decode hint limits the decoding to its regions, widened to 16-pixel blocks;
// a frame wholly outside the hint is not decoded at all. Used on the compositor thread only.
#include "playback/SampleProcessor.h"
#include "platform/win32/Bitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

class DecodeFFMPEG_MPEG4;
class QeltaCodec;
class RCBitmap;
class VideoStreamHeader;

// The mean of the last five decode times (ms), 1 before any.
class DecompressionTimer
{
public:
    virtual ~DecompressionTimer() = default;
    void Start();
    void Stop();
    std::uint32_t Average() const { return m_average; }

private:
    std::uint64_t m_start = 0;
    std::uint64_t m_end = 0;
    std::uint32_t m_ring[5] = {0, 0, 0, 0, 0};
    unsigned m_next = 0;
    std::uint32_t m_average = 1;
};

class VideoDecompressor : public SampleProcessor
{
public:
    VideoDecompressor(SampleProcessorController *controller, SampleCache *cache);
    ~VideoDecompressor() override;

    unsigned long getProcessingTime(long time) override;
    VideoStreamHeader const *getStreamHeader() const { return m_streamHeader.get(); }
    void setStreamHeaderCopy(VideoStreamHeader const &header);

    // True when the regions to decode changed. Null drops the caller's hint (the whole frame
    // again); a hint of the same regions as the one held changes nothing.
    virtual bool SetDecodeHint(RCPartialDecodeHint *hint);
    // Whether the caller's hint, if any, wants any of the frame.
    virtual bool IsFrameNeeded();
    // For time t: 2 the decoded bitmap serves, 1 the requested sample is to be decoded, 0 the
    // cache holds nothing for t.
    int UpdateRequestedSample(long t);

    // The regions decoded: the caller's, aligned to 16 pixels and kept on the frame, or the
    // whole frame.
    RCPartialDecodeHint const *getDecodeRegions() const { return m_regionHint.get(); }
    std::uint32_t OutputWidth() const;
    std::uint32_t OutputHeight() const;

protected:
    // Formats and the whole-frame regions from a video header with a bitmap header; false (and
    // nothing kept) for any other.
    bool setFormats(StreamHeader const *header);
    void setWholeFrameRegions();

    ZEB::IPtr<RCSample> m_decoded;
    std::uint32_t m_decodedTime;
    ZEB::IPtr<RCSample> m_requested;
    std::uint32_t m_requestedTime;
    ZEB::IPtr<RCPartialDecodeHint> m_callerHint;
    ZEB::IPtr<RCPartialDecodeHint> m_regionHint;
    BITMAPINFOHEADER m_inputFormat;
    BITMAPINFOHEADER m_outputFormat;
    std::unique_ptr<VideoStreamHeader> m_streamHeader;
    DecompressionTimer m_timer;
};

// The reference-frame feeding shared by the MPEG-4 decoders.
class VideoDecompressorMPEG : public VideoDecompressor
{
public:
    VideoDecompressorMPEG(SampleProcessorController *controller, SampleCache *cache);
    ~VideoDecompressorMPEG() override;

    // Always returns its result (one reference), never through the callback.
    RCSample *getSample(long time, RCPartialDecodeHint *hint, void *callbackArg, SampleCallback callback) override;
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *hint) override;
    long getSampleTime(int direction, long time, bool *found) override;

    // Decodes one coded frame and writes the picture the decoder gives out into target (made
    // when null). target with one reference added, or null when the frame does not decode.
    virtual RCBitmap *DecodeFrame(RCSample *input, RCBitmap *target, bool perRegion) = 0;
    virtual bool DecodesRegions() const { return false; }
    // Whether a decoder is there that writes pictures of the output format.
    virtual bool CanDecode() const = 0;

protected:
    bool getFutureIFrame(std::uint32_t t);
    bool getPastIFrame(std::uint32_t t);
    // The references are no longer known to be in the decoder (after a failed decode).
    void forgetReferences();

    std::uint32_t m_pastTime;
    std::uint32_t m_futureTime;
    bool m_pastDecoded;
    bool m_futureDecoded;
    ZEB::IPtr<RCSample> m_past;
    ZEB::IPtr<RCSample> m_future;

private:
    bool feedIFrame(std::uint32_t next, RCBitmap *target);
    bool feedBFrame(std::uint32_t previous, std::uint32_t next, RCBitmap *target);
    bool feed(RCSample *input, RCBitmap *target, bool perRegion);
    bool fetchReference(std::uint32_t t, char const *who, ZEB::IPtr<RCSample> &held, std::uint32_t &heldTime,
                        bool &heldDecoded);
};

// "Qe10": every coded frame is a BITMAPINFOHEADER followed by the codec's bytes.
class VideoDecompressorQELTA_MPEG4 : public VideoDecompressorMPEG
{
public:
    VideoDecompressorQELTA_MPEG4(SampleProcessorController *controller, SampleCache *cache);
    ~VideoDecompressorQELTA_MPEG4() override;

    // Opens the codec on the header's codec header; a stream it cannot decode into the
    // header's picture format is logged, and its frames then give nothing.
    void addStream(std::string const &typeName, int streamId, StreamHeader const *header) override;
    RCBitmap *DecodeFrame(RCSample *input, RCBitmap *target, bool perRegion) override;
    bool DecodesRegions() const override { return true; }
    bool CanDecode() const override { return m_decoding; }

private:
    std::unique_ptr<QeltaCodec> m_decoder;
    std::vector<std::uint8_t> m_codecHeader;
    std::vector<std::uint8_t> m_scratch;
    bool m_decoding;
};

// "FMP4": whole frames through the imaging library's libavcodec glue.
class VideoDecompressorFFMPEG_MPEG4 : public VideoDecompressorMPEG
{
public:
    VideoDecompressorFFMPEG_MPEG4(SampleProcessorController *controller, SampleCache *cache);
    ~VideoDecompressorFFMPEG_MPEG4() override;

    void addStream(std::string const &typeName, int streamId, StreamHeader const *header) override;
    RCBitmap *DecodeFrame(RCSample *input, RCBitmap *target, bool perRegion) override;
    bool CanDecode() const override { return m_decoder != nullptr; }

private:
    // A decoder afresh on the codec header; false (and none) when it does not fit the format.
    bool openDecoder();

    std::unique_ptr<DecodeFFMPEG_MPEG4> m_decoder;
    std::vector<unsigned char> m_codecHeader;
    std::vector<std::uint8_t> m_scratch;
    std::uint32_t m_lastAnchorTime;
};

// The decompressor for the FOURCC of the header's bitmap header, with a copy of the header, or
// null for a FOURCC without one.
SampleProcessor *CreateVideoDecompressorForFourcc(SampleProcessorController *controller, SampleCache *cache,
                                                  StreamHeader const *header);
// Signs the FOURCC choice in with the video factory (done when the library loads).
void RegisterVideoDecompressors();
