#pragma once
// Compressors of uncompressed frames (a BITMAPINFOHEADER followed by its pixels): MPEG-4 part 2
// and Motion JPEG through libavcodec, and four 8-bit planes as four grey JPEG images through the
// system's own encoder. Construct, initialize with the first frame's header, then call per frame.
#include "container/format/ManagedBuffer.h"
#include "imaging/bitmap/BitmapHolder.h"
#include "platform/win32/Bitmap.h"

#include <boost/shared_ptr.hpp>
#include <boost/tuple/tuple.hpp>

#include <cstdint>
#include <list>
#include <utility>

class FFMPEGCompressorImple;
class JPEGCompressorImple;
class MPEG4CompressorImple;

// (coded bytes; display index of the coded picture, the input index counted from 0; picture type
// as libavcodec reports it: 1 intra, 2 predicted, 3 bidirectional). Empty bytes: no picture.
typedef boost::tuples::tuple<ManagedBufferPtrType, int, int> FFMPEGCompressorResult;

// What the two libavcodec compressors share; copies share one encoder.
class FFMPEGCompressorBase
{
public:
    typedef BITMAPINFOHEADER *argument_type;
    typedef FFMPEGCompressorResult result_type;

    virtual ~FFMPEGCompressorBase();
    // Sets up and opens the encoder; when the encoder cannot be found or opened (logged) the
    // compressor stays uninitialized and every call gives no bytes.
    virtual void initialize(BITMAPINFOHEADER *header) = 0;
    // A header followed by its pixels codes one frame; null drains a frame the encoder still
    // holds (call until no bytes come back).
    FFMPEGCompressorResult operator()(BITMAPINFOHEADER *header);

    // The 40-byte header given to initialize (null and 0 before).
    unsigned char const *GetHeader() const;
    int GetHeaderLen() const;
    bool isInitialized() const;

    // The encoder settings chosen by initialize (0 before): bit rate in bit/s and quantiser.
    std::int64_t GetBitRate() const;
    int GetQuantiser() const;
    bool IsGreyOnly() const;

    // 31 - floor(quality x 31 / 100), limited to 1..31.
    static int QuantiserForQuality(std::uint32_t quality);

protected:
    FFMPEGCompressorBase(std::uint32_t quality, std::uint32_t gopSize);
    boost::shared_ptr<FFMPEGCompressorImple> m_imple;
};

// MPEG-4 part 2 (stored as "FMP4"); the GOP size is also the most B-frames in a row.
class FFMPEGCompressor : public FFMPEGCompressorBase
{
public:
    explicit FFMPEGCompressor(std::uint32_t quality = 68, std::uint32_t gopSize = 10);
    void initialize(BITMAPINFOHEADER *header) override;
};

// Motion JPEG (stored as "MJPG"): full-range YUV 4:2:0, every frame independent.
class MJPGCompressor : public FFMPEGCompressorBase
{
public:
    explicit MJPGCompressor(std::uint32_t quality = 80);
    void initialize(BITMAPINFOHEADER *header) override;
};

// The system's own MPEG-4 variant (stored as "Qe10"): one coded picture per call, of the source
// frame the encoder asks for next; the caller feeds frames in that order (an anchor before the
// frames shown ahead of it). (coded frame: the stream's 24-bit BITMAPINFOHEADER followed by the
// coded picture; whether the frame after this one is independent - the first result always is).
typedef std::pair<ManagedBufferPtrType, bool> MPEG4CompressorResult;

class MPEG4Compressor
{
public:
    typedef BITMAPINFOHEADER *argument_type;
    typedef MPEG4CompressorResult result_type;

    // widthDivisor sets the motion search band (width / divisor, 0 counts as 8); quality 0..100;
    // lastFrame is the number of the last frame to be coded (frames count from 0).
    MPEG4Compressor(std::uint32_t widthDivisor, std::uint32_t layerParam, std::uint32_t quality,
                    std::uint32_t lastFrame);

    // Uncompressed 24- or 32-bit frames only; anything else leaves the compressor uninitialized.
    void initialize(BITMAPINFOHEADER *header);
    // An uninitialized compressor, or a frame that is not of the initialized size and depth, gives
    // no bytes (and changes nothing).
    MPEG4CompressorResult operator()(BITMAPINFOHEADER *header);

    // The MPEG-4 stream header (null and 0 before initialize).
    unsigned char const *GetHeader() const;
    std::uint32_t GetHeaderLen() const;
    bool isInitialized() const;
    // The frame the encoder codes next (0xFFFFFFFF once every frame is coded).
    std::uint32_t NextFrame() const;

private:
    boost::shared_ptr<MPEG4CompressorImple> m_imple;
};

// Four 8-bit planes, each halved in both directions, as four one-component JPEG images.
class JPEGCompressor
{
public:
    typedef std::pair<std::list<int>, std::list<ManagedBufferPtrType> > result_type;

    explicit JPEGCompressor(std::uint32_t quality);
    ~JPEGCompressor();

    // Sizes the plane buffers and the encoder from the planes' header (width and height).
    void initialize(BITMAPINFOHEADER *header);
    bool isInitialized() const;
    // Plane ids 0 to 3 and the coded plane of each.
    result_type operator()(BitmapHolder const planes[4]);
    // Frees the encoder (the plane buffers go with the last copy).
    void FreeEncoder();

private:
    boost::shared_ptr<JPEGCompressorImple> m_imple;
};
