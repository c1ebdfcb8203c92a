#pragma once
// One segment of a scripted camera path: from a start view to an end view. A view's azimuth is
// the coordinate's centre x, its elevation the centre y, its roll the rotation, and its field of
// view both the width and the height.
#include "container/file/Interactivity.h"

namespace local {

class CViewportPath
{
public:
    CViewportPath(float startAzimuth = 0, float startElevation = 0, float startRoll = 0, float startFov = 90,
                  float endAzimuth = 0, float endElevation = 0, float endRoll = 0, float endFov = 90)
        : m_start(startAzimuth, startElevation, startFov, startFov, startRoll),
          m_end(endAzimuth, endElevation, endFov, endFov, endRoll)
    {
    }
    CViewportPath(CViewportPath const &) = default;
    CViewportPath &operator=(CViewportPath const &) = default;
    ~CViewportPath() = default;

    CInteractivity::CCoord GetStartCoord() const { return m_start; }
    CInteractivity::CCoord GetEndCoord() const { return m_end; }

private:
    CInteractivity::CCoord m_start;
    CInteractivity::CCoord m_end;
};

}  // namespace local
