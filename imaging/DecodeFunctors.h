#pragma once
// Decoding function objects: one compressed frame (bytes and size) in, one BitmapHolder out. MPEG-4
// part 2 and Motion JPEG through libavcodec, baseline JPEG through the system's own codec (the
// system's own MPEG-4 codec is in imaging/mpeg4/). None throws for bad input; failures give an
// empty holder.
#include "imaging/bitmap/BitmapHolder.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct jpg_decoder;

// Sends libavcodec's log lines to the debug output with the prefix "av_log: " (once per process;
// every decoder and encoder of the glue calls it).
void InstallFFMPEGLogForwarder();

// The process-wide lock around every libavcodec codec opening and closing.
class FFMPEGCodecLock
{
public:
    FFMPEGCodecLock();
    ~FFMPEGCodecLock();
    FFMPEGCodecLock(FFMPEGCodecLock const &) = delete;
    FFMPEGCodecLock &operator=(FFMPEGCodecLock const &) = delete;
};

// Shared by the libavcodec functors: the decoder, its context, the frames and the padded input.
class FFMPEGDecoderBase
{
public:
    FFMPEGDecoderBase(FFMPEGDecoderBase const &) = delete;
    FFMPEGDecoderBase &operator=(FFMPEGDecoderBase const &) = delete;

    // The reduced-resolution step (picture size / 2^factor), clamped to what the codec can do.
    void SetLowRes(int factor);
    // Every packet given to libavcodec so far (null drains included).
    unsigned long GetPacketCount() const { return m_packets; }

protected:
    FFMPEGDecoderBase();
    ~FFMPEGDecoderBase();
    // Sends a copy of the bytes (null: drains) and takes the next picture; false on a decoding error.
    bool Decode(unsigned char const *data, unsigned int size, bool &gotPicture);
    void Close();
    // Opens the decoder afresh with the current reduced-resolution step; false leaves no context.
    bool Reopen();

    AVCodec const *m_codec;
    AVCodecContext *m_context;
    AVFrame *m_picture;
    AVFrame *m_output;
    AVPacket *m_packet;
    std::uint32_t m_inputCapacity;
    boost::shared_array<unsigned char> m_input;
    int m_lowRes;
    bool m_started;
    unsigned long m_packets;
};

class DecodeFFMPEG_MPEG4 : public FFMPEGDecoderBase
{
public:
    // header: the stream's 40-byte BITMAPINFOHEADER (size and bit count of the pictures).
    DecodeFFMPEG_MPEG4(unsigned char *header, unsigned int headerSize);
    ~DecodeFFMPEG_MPEG4();

    // Decodes into out (width x height x 1 or 3 bytes, top row first). Null data drains the
    // picture the decoder holds back, after which it starts afresh. A frame held back leaves out
    // untouched and answers true.
    bool DecodeInPlace(unsigned char *data, unsigned int size, unsigned char *out);
    // Empty when the frame gave no picture (held back, damaged, or of another size than the header's).
    BitmapHolder operator()(unsigned char *data, unsigned int size);

    bool IsOpen() const { return m_context != nullptr; }
    unsigned int GetWidth() const;
    unsigned int GetHeight() const;
    std::uint32_t GetInputCapacity() const { return m_inputCapacity; }

private:
    bool m_grey;
    bool m_gotPicture;  // the last decode gave a picture
    unsigned int m_width;
    unsigned int m_height;
    SwsContext *m_scaler;
    // The scaler's SIMD paths write past a row's end: it converts here, the caller gets the rows.
    std::vector<unsigned char> m_bgr;
};

class DecodeFFMPEG_JPEG : public FFMPEGDecoderBase
{
public:
    DecodeFFMPEG_JPEG();
    ~DecodeFFMPEG_JPEG();
    // The picture's luminance as 8-bit grey, of the size the stream gives.
    BitmapHolder operator()(unsigned char *data, unsigned int size);
};

class CDecodeJPEG
{
public:
    CDecodeJPEG();
    ~CDecodeJPEG();
    CDecodeJPEG(CDecodeJPEG const &) = delete;
    CDecodeJPEG &operator=(CDecodeJPEG const &) = delete;
    BitmapHolder operator()(unsigned char *data, unsigned int size);

private:
    struct Plane {
        boost::shared_array<unsigned char> block;
        unsigned int size = 0;
    };
    boost::shared_ptr<jpg_decoder> m_context;
    std::vector<Plane> m_planes;  // component planes of frames with more than one component
    std::uint32_t m_outputSize;
    std::uint32_t m_outputRowBytes;
};

BitmapHolder decodeJPEG(unsigned char const *const data, unsigned int size);
