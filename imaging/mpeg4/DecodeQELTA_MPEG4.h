#pragma once
// The system's own MPEG-4 codec ("Qe10"): one coded frame (a BITMAPINFOHEADER followed by the coded
// picture) in, one BitmapHolder out, in the codec's display order one call late.
#include "imaging/bitmap/BitmapHolder.h"

#include <boost/shared_ptr.hpp>

class QeltaCodec;

class DecodeQELTA_MPEG4
{
public:
    DecodeQELTA_MPEG4(unsigned char const *streamHeader, unsigned int length);
    ~DecodeQELTA_MPEG4();
    DecodeQELTA_MPEG4(DecodeQELTA_MPEG4 const &) = delete;
    DecodeQELTA_MPEG4 &operator=(DecodeQELTA_MPEG4 const &) = delete;

    // Inclusive bounds: right and bottom are the last column and row decoded.
    void SetDecodeRect(int left, int top, int right, int bottom);
    // True when the coded picture behind the leading 40-byte header starts with an I-VOP.
    bool DecodeHeader(unsigned char const *buffer, unsigned int size);
    // A frame of exactly 40 bytes (a header alone) flushes the decoder: the last picture again. An
    // empty holder when the stream header did not open, the frame's header disagrees with the
    // stream (size, or not 24 bits) or the frame does not decode.
    BitmapHolder operator()(unsigned char *frame, unsigned int size);

    bool IsOpen() const { return m_open; }

private:
    boost::shared_ptr<QeltaCodec> m_codec;
    bool m_open;
};
