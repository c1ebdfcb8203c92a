/*
 * Gathers what is needed to draw one lens image: the sensor's calibration fills the render tiles,
 * and the lens found in it supplies the draw order and image size. All of this happens in the
 * constructor; without a calibration or a known lens, the draw order and size from the initialiser
 * list stay. The bounding polygons are left empty here.
 */
#include "playback/ProjectionGeometry.h"

#include "core/DebugOutput.h"
#include "lens/Lens.h"

#include <cstring>

ProjectionGeometry::ProjectionGeometry(unsigned int lens, local::ProjectionType projectionType,
                                       local::RCPtr<local::Sensor> const &calibration, unsigned long numberOfSteps)
    : m_numberOfSteps(static_cast<std::uint32_t>(numberOfSteps)), m_drawOrder(0), m_imageWidth(1216),
      m_imageHeight(1216)
{
    displayDebugString("ProjectionGeometry::ProjectionGeometry(lens:%d, pt:%d, calibObjPtr:%p, numberOfSteps:%d), "
                       "this:%p\n",
                       static_cast<int>(lens), static_cast<int>(projectionType),
                       static_cast<void const *>(calibration.get()), static_cast<int>(numberOfSteps),
                       static_cast<void const *>(this));
    local::Lens *found = nullptr;
    if (calibration) {
        calibration->GenerateTiles(static_cast<local::LensIdType>(lens), projectionType, numberOfSteps, m_polygons);
        found = calibration->getLens(static_cast<int>(lens));
    }
    if (found) {
        m_drawOrder = found->getDrawOrder();
        // Truncated toward zero; a negative or absurd size keeps the default.
        double const width = found->getLensImageWidth();
        double const height = found->getLensImageHeight();
        // Each side is checked on its own, so one bad value does not discard the other. The bound
        // is 2^32 because converting a larger double to 32 bits is undefined; NaN fails the
        // comparison as well. 1920.7 becomes 1920, while -0.5 leaves 1216.
        if (width >= 0 && width < 4294967296.0)
            m_imageWidth = static_cast<std::uint32_t>(width);
        if (height >= 0 && height < 4294967296.0)
            m_imageHeight = static_cast<std::uint32_t>(height);
    } else {
        displayDebugString("ProjectionGeometry::ProjectionGeometry() no calibration information for lens: %d\n",
                           static_cast<int>(lens));
    }
    displayDebugString("ProjectionGeometry::ProjectionGeometry() returning\n");
}

ProjectionGeometry::~ProjectionGeometry()
{
    displayDebugString("ProjectionGeometry::~ProjectionGeometry(), this: %p\n", static_cast<void const *>(this));
}

local::ProjectionType ProjectionGeometry::TranslateDewarpingStyle(char const *style)
{
    // strcmp must not be given null, so a null style skips both tests.
    if (style && std::strcmp(style, "DeFisheye90") == 0)
        return local::eDefisheyeProjection;
    if (style && std::strcmp(style, "Rectilinear") == 0)
        return local::eRectilinearProjection;
    return local::eUnknownProjection;
}
