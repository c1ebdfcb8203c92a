#pragma once
// How one lens image is put on the sphere: the lens's render tiles for a projection, its draw
// order and its image size. Made from the current sensor calibration, shared by count.
#include "core/RefCount.h"
#include "lens/DisplayPolygon.h"
#include "lens/Sensor.h"
#include "playback/RefCountedObject.h"

#include <cstdint>
#include <vector>

class ProjectionGeometry : public RefCountedObject
{
public:
    // Asks the sensor for the lens's tiles and, when it knows the lens, its draw order and
    // image size (1216 x 1216 and draw order 0 otherwise).
    ProjectionGeometry(unsigned int lens, local::ProjectionType projectionType,
                       local::RCPtr<local::Sensor> const &calibration, unsigned long numberOfSteps);

    // "DeFisheye90" 0, "Rectilinear" 1, anything else (and null) 99; exact comparison.
    static local::ProjectionType TranslateDewarpingStyle(char const *style);

    std::vector<local::DisplayPolygon> *getPolygonDataPtr() { return &m_polygons; }
    std::vector<local::DisplayPolygon> *getBoundingPolygonDataPtr() { return &m_boundingPolygons; }
    std::uint32_t getNumberOfPolygons() const { return static_cast<std::uint32_t>(m_polygons.size()); }
    std::uint32_t getNumberOfBoundingPolygons() const
    {
        return static_cast<std::uint32_t>(m_boundingPolygons.size());
    }
    std::uint32_t getNumberOfSteps() const { return m_numberOfSteps; }
    std::uint32_t getDrawOrder() const { return m_drawOrder; }
    void setDrawOrder(std::uint32_t order) { m_drawOrder = order; }
    std::uint32_t getImageWidth() const { return m_imageWidth; }
    std::uint32_t getImageHeight() const { return m_imageHeight; }

private:
    ~ProjectionGeometry() override;

    std::vector<local::DisplayPolygon> m_polygons;
    std::vector<local::DisplayPolygon> m_boundingPolygons;
    std::uint32_t m_numberOfSteps;
    std::uint32_t m_drawOrder;
    std::uint32_t m_imageWidth;
    std::uint32_t m_imageHeight;
};

// For boost::intrusive_ptr<ProjectionGeometry>, in which the geometry travels to the display.
inline void intrusive_ptr_add_ref(ProjectionGeometry *g) { g->AddRef(); }
inline void intrusive_ptr_release(ProjectionGeometry *g) { g->Release(); }
