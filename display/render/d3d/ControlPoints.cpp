#include "display/render/d3d/ControlPoints.h"

#include <cmath>

namespace local {

namespace {

CartesianVector Normalised(CartesianVector v)
{
    float const l = v.length();
    return l > 0 ? v.scalarProduct(1.0f / l) : v;
}

float Degrees(RadianAngle const &a) { return static_cast<float>(a.radians() * 180.0 / 3.14159265358979323846); }

}  // namespace

CControlPoints::CControlPoints(IRendererClient *client, CInteractivity::CCoord const &coord)
    : m_last(0, 0, 0, 0, 0), m_client(client), m_builds(0)
{
    Update(coord);
}

void CControlPoints::Update(CInteractivity::CCoord const &coord)
{
    CInteractivity::CCoord const c = coord.GetCoord();
    if (c == m_last && m_handles[0])
        return;
    boost::shared_ptr<SphericalPolygon> const p = c.GetSphericalPoly();
    if (!p || p->GetNumberOfVertices() < 4)
        return;
    CartesianVector corner[4];
    for (unsigned i = 0; i < 4; ++i)
        corner[i] = CartesianVector(p->GetCartesianPoint(i));
    CartesianVector mid[4];
    for (unsigned i = 0; i < 4; ++i)
        mid[i] = Normalised(corner[i].sum(corner[(i + 1) % 4]));
    // Two degrees on along the great circle from the bottom middle through the top middle.
    CartesianVector const away = Normalised(mid[2].scalarProduct(mid[0].innerProduct(mid[2])).difference(mid[0]));
    double const step = 2.0 * 3.14159265358979323846 / 180.0;
    CartesianVector const rotate =
        Normalised(mid[2].scalarProduct(float(std::cos(step))).sum(away.scalarProduct(float(std::sin(step)))));
    CartesianVector const at[eHandles] = {mid[2], mid[0], mid[3], mid[1], rotate};
    for (unsigned i = 0; i < eHandles; ++i) {
        SphericalVector const s(at[i]);
        CInteractivity::CCoord const h(Degrees(s.longitude()), Degrees(s.latitude()), 1, 1, c.GetRotation());
        m_handles[i].reset(new CSphericalRectangle(4, CColor(255, 255, 255, 255), "Control Point", m_client, h, false));
        m_areas[i] = h.GetSphericalPoly();
    }
    m_last = c;
    ++m_builds;
}

GUID::CGUID CControlPoints::HitTest(SphericalVector const &direction)
{
    static GUID::CGUID const *const answers[eHandles] = {&GUID::CONTROL_POINT_TOP_GUID, &GUID::CONTROL_POINT_BOTTOM_GUID,
                                                         &GUID::CONTROL_POINT_LEFT_GUID, &GUID::CONTROL_POINT_RIGHT_GUID,
                                                         &GUID::CONTROL_POINT_ROTATE_GUID};
    for (unsigned i = 0; i < eHandles; ++i)
        if (m_areas[i] && m_areas[i]->isContained(direction))
            return *answers[i];
    return GUID::CGUID();
}

void CControlPoints::Paint()
{
    for (auto &h : m_handles)
        if (h)
            h->Paint();
}

}  // namespace local
