#pragma once
// Closed polygons of integer vertices turned into pixels: edges drawn by integer stepping, the
// interior filled by a scanline parity rule, the result kept as a run-length code.
#include "geometry/Raster.h"
#include "geometry/RasterPoint.h"

#include <boost/shared_array.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace local {

class RasterPolygon
{
public:
    // The vertices are not copied: they must outlive the polygon.
    RasterPolygon(RasterPoint const *vertices, int count);
    // Copies share the drawing and the code; both go with the last copy.
    RasterPolygon(RasterPolygon const &) = default;
    RasterPolygon &operator=(RasterPolygon const &) = default;

    RasterPoint getVertex(int i) const { return m_vertices[i]; }
    int getNumberOfVertices() const { return m_count; }
    RasterPoint getLowerLeftPoint() const { return m_lowerLeft; }
    RasterVector getExtent() const { return m_extent; }
    // Pairs of (count, Pixel value), rows upward, each row from the left.
    std::uint32_t const *getEncodedRaster() const { return m_encoded.get(); }
    int getEncodedRasterLength() const { return m_encodedLength; }
    Raster const &raster() const { return *m_raster; }
    void printRaster() const;

    enum { major = 0, combo = 1 };
    static RasterVector const increment[8][2];

private:
    bool isEdge(int x, int y) const;
    void drawEdge(RasterPoint const &p, RasterPoint const &q);
    void fillInterior();
    void encode();

    RasterPoint const *m_vertices;
    std::int32_t m_count;
    RasterVector m_extent;
    RasterPoint m_lowerLeft;
    boost::shared_ptr<Raster> m_raster;
    boost::shared_array<std::uint32_t> m_encoded;
    std::int32_t m_encodedLength;
};

class RasterPolygonInteriorIterator
{
public:
    explicit RasterPolygonInteriorIterator(RasterPolygon const *polygon);
    RasterPolygonInteriorIterator &operator=(RasterPolygonInteriorIterator const &) = default;

    void start();
    // The next pixel that is not empty; a Pixel::illegal pixel once the code is used up.
    Pixel next();
    // True once the last pair has been loaded: its run is not visited by a loop on end().
    bool end() const { return m_nextIndex >= m_length; }

private:
    bool load();
    void advance();

    RasterPolygon const *m_polygon;
    std::uint32_t m_count;
    std::uint32_t m_value;
    std::int32_t m_x0, m_y0;
    std::int32_t m_x, m_y;
    std::int32_t m_width, m_height;
    std::int32_t m_length;
    std::uint32_t const *m_code;
    std::int32_t m_nextIndex;
};

}  // namespace local
