#pragma once
// The headless renderer's movie file and pixel read-back (inside the renderer only).
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "platform/vfw/AviFile.h"

#include <boost/thread/mutex.hpp>

class RCLensSample;

namespace local {

// The first decoded plane of a lens sample, or null.
ZEB::IBitmapSample *FirstPlane(RCLensSample *sample);

struct HeadlessDisplayRenderer::Capture
{
    boost::mutex lock;
    PAVIFILE file = nullptr;
    PAVISTREAM stream = nullptr;
    unsigned width = 0;
    unsigned height = 0;
    bool recordNext = false;
    bool lastFrameWritten = false; // by the paint after the last recordNext
    unsigned framesWritten = 0;
    bool pixelAsked = false;
    unsigned long pixelX = 0;
    unsigned long pixelY = 0;
    bool pixelReady = false;
    unsigned long pixel = 0;
};

}  // namespace local
