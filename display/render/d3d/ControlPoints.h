#pragma once
// The five handles the edit renderer draws around the figure under edit: the middle of each side
// and one for rotation beyond the top. A hit on a handle is reported by its well-known GUID.
#include "display/render/d3d/SphericalFigures.h"

namespace local {

class CControlPoints
{
public:
    enum Handle { eTop = 0, eBottom, eLeft, eRight, eRotate, eHandles };

    CControlPoints(IRendererClient *client, CInteractivity::CCoord const &coord);
    virtual ~CControlPoints() = default;

    // The handle hit first in the order top, bottom, left, right, rotate; null for none.
    virtual GUID::CGUID HitTest(SphericalVector const &direction);
    // Places the handles for the coordinate; the same coordinate again builds nothing.
    virtual void Update(CInteractivity::CCoord const &coord);
    void Paint();

    // How many times the handles were built (for tests).
    unsigned BuildCount() const { return m_builds; }
    boost::shared_ptr<CSphericalRectangle> GetHandle(unsigned i) const { return m_handles[i]; }

private:
    boost::shared_ptr<CSphericalRectangle> m_handles[eHandles];
    CInteractivity::CCoord m_last;
    boost::shared_ptr<SphericalPolygon> m_areas[eHandles];
    IRendererClient *m_client;
    unsigned m_builds;
};

}  // namespace local
