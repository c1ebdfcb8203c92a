#pragma once
// The system's own MPEG-4 codec: one compressed frame in, one BitmapHolder out. This build has no
// such codec yet: every frame gives an empty holder, and the first one says so in the debug log.
#include "imaging/bitmap/BitmapHolder.h"

class DecodeQELTA_MPEG4
{
public:
    DecodeQELTA_MPEG4(unsigned char const *streamHeader, unsigned int length);
    ~DecodeQELTA_MPEG4();
    DecodeQELTA_MPEG4(DecodeQELTA_MPEG4 const &) = delete;
    DecodeQELTA_MPEG4 &operator=(DecodeQELTA_MPEG4 const &) = delete;

    void SetDecodeRect(int left, int top, int right, int bottom);
    void DecodeHeader(unsigned char const *buffer, unsigned int size);
    BitmapHolder operator()(unsigned char *frame, unsigned int size);
};
