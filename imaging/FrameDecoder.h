#pragma once
// Turns one stored lens frame of any codec into pixels: one bitmap for the whole lens image (the
// de-Bayered colour image of a four-plane frame), or a bitmap per plane. Copies share one
// implementation, so MPEG-4 reference pictures carry over between them. One thread at a time.
#include "imaging/bitmap/BitmapHolder.h"
#include "lens/CameraEnums.h"

#include <boost/shared_ptr.hpp>

#include <map>

namespace Vrix {

class LensFrameHolder;
class FrameDecoderImple;

// A fixed underlying type: values outside the two choices are held, and refused when used.
enum JPEG_Decoder_t : int { eJPEGDecoderOwn = 0, eJPEGDecoderFFMPEG = 1 };

// The plane decoder of four-plane JPEG frames for the whole process; set before decoding starts.
void SetJPEGFrameDecoder(JPEG_Decoder_t choice);

class FrameDecoder
{
public:
    FrameDecoder();
    FrameDecoder(FrameDecoder const &other) = default;
    FrameDecoder &operator=(FrameDecoder const &other) = default;
    ~FrameDecoder();

    void SetDecodeRect(int left, int top, int right, int bottom);
    void SetDecodeRes(int step);
    void SetSkipDebayer(bool skip);

    BitmapHolder operator()(LensFrameHolder const &frame);
    std::map<local::tagColorPlaneIdType, BitmapHolder> GetColorPlanes(LensFrameHolder const &frame);

    // How many times a plane decoder was called (reference frames fed included).
    unsigned long GetPlaneDecodeCount() const;

private:
    boost::shared_ptr<FrameDecoderImple> m_imple;
};

}  // namespace Vrix
