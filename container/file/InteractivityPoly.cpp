/*
 * Turns a coordinate into a polygon on the sphere by building it unrotated around its centre and
 * then turning it about the axis through that centre.
 */
#include "container/file/Interactivity.h"

#include "geometry/Angle.h"
#include "geometry/CartesianVector.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/SphericalVector.h"
#include "geometry/Transformation.h"

#include <cmath>

namespace local {

boost::shared_ptr<SphericalPolygon> CInteractivity::CCoord::GetSphericalPoly() const
{
    const double pi = 2 * std::acos(0.0);
    const double toRadians = pi / 180;
    // Latitude goes first here, so centre y comes before centre x.
    const SphericalVector centre{RadianAngle(m_centerY * toRadians), RadianAngle(m_centerX * toRadians)};
    const SphericalPolygon flat(centre, RadianAngle(m_width * toRadians), RadianAngle(m_height * toRadians));
    const RotationalTransformation turn(RadianAngle(-m_rotation * toRadians), CartesianVector(centre));
    return boost::shared_ptr<SphericalPolygon>(new SphericalPolygon(flat, turn));
}

} // namespace local
