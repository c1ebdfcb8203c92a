#pragma once
// What the renderer and its overlays ask of the display engine: compass and GPS reports, the
// viewer's direction, files embedded in the current source, opening a linked file, the figure
// to hide, interactivity settings, playback and raw view settings. The first five have no
// default; the rest answer as a display without an engine would.
#include "container/file/Interactivity.h"
#include "container/format/ManagedBuffer.h"
#include "core/GUID.h"
#include "geometry/FPoint.h"
#include "geometry/SphericalVector.h"

#include <cstdint>
#include <string>

class IRendererClient
{
public:
    virtual ~IRendererClient() = default;

    virtual void UpdateCompassData(bool valid, double heading) = 0;
    virtual void UpdateGPSData(bool valid, double latitude, double longitude, double elevation, double travelSpeed,
                               double travelCourse, double magneticVariation) = 0;
    virtual float GetCurrentViewerAzimuth() = 0;
    virtual bool GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer) = 0;
    virtual bool GetFilePath(local::GUID::CGUID const &guid, std::string &path) = 0;
    virtual float GetCurrentViewerFOV() { return 0.0f; }
    virtual local::FPoint HPtoXY(local::SphericalVector const &) { return local::FPoint(-1.0f, -1.0f); }
    virtual local::SphericalVector XYtoHP(local::FPoint const &) { return local::SphericalVector(); }
    virtual bool OpenNewFile(std::string &) { return false; }
    virtual local::GUID::CGUID GetGUIDtoHide() { return local::GUID::CGUID(); }
    virtual std::uint32_t GetCurrentPresentationTime() { return 0; }
    virtual local::CInteractivity::CVisibility GetInteractivityVisibility()
    {
        return local::CInteractivity::CVisibility(true, true, true, false);
    }
    virtual void SetPlayback(bool) {}
    virtual bool GetAutoActivateEnable() { return false; }
    virtual bool GetVrixActivateExternalViewer() { return false; }
    virtual void SetOverlayRendererListDirty(bool) {}
    virtual void SetRawAzElRollFov(float, float, float, float) {}
    virtual bool GetViewportPathEnable() { return false; }
};
