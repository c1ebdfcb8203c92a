/*
 * Turns a closed polygon into a pixel grid and then into run lengths that an iterator walks. The
 * constructor does all the work in a fixed order: bounding box, empty raster, edges, interior,
 * code. The fill recognises the outline by its edge pixels, and the code is a snapshot of the
 * filled raster. The iterator reads only that code, the box corner and the extent, and rebuilds
 * positions by counting pixels, so start() must run before next() and the polygon must stay alive
 * meanwhile.
 */
#include "geometry/RasterPolygon.h"

#include <algorithm>
#include <vector>

namespace local {

// Indexed by octant, then by major or combo: the first step moves along the longer axis only, the
// second moves diagonally. The order must match the sums 4, 2 and 1 formed in drawEdge.
RasterVector const RasterPolygon::increment[8][2] = {
    {RasterVector(1, 0), RasterVector(1, 1)},   {RasterVector(0, 1), RasterVector(1, 1)},
    {RasterVector(1, 0), RasterVector(1, -1)},  {RasterVector(0, -1), RasterVector(1, -1)},
    {RasterVector(-1, 0), RasterVector(-1, 1)}, {RasterVector(0, 1), RasterVector(-1, 1)},
    {RasterVector(-1, 0), RasterVector(-1, -1)}, {RasterVector(0, -1), RasterVector(-1, -1)},
};

RasterPolygon::RasterPolygon(RasterPoint const *vertices, int count)
    : m_vertices(vertices), m_count(count > 0 && vertices ? count : 0), m_encodedLength(0)
{
    // Without vertices the code stays null with length 0, and an iterator started on it yields
    // Pixel::illegal at once.
    if (m_count == 0) {
        m_raster.reset(new Raster(RasterPoint(0, 0), RasterVector(0, 0), false));
        return;
    }
    int minX = vertices[0].x(), maxX = minX, minY = vertices[0].y(), maxY = minY;
    for (int i = 1; i < m_count; ++i) {
        minX = std::min(minX, vertices[i].x());
        maxX = std::max(maxX, vertices[i].x());
        minY = std::min(minY, vertices[i].y());
        maxY = std::max(maxY, vertices[i].y());
    }
    m_lowerLeft = RasterPoint(minX, minY);
    // Both limits belong to the box, hence the 1: x from 2 to 5 is a width of 4.
    m_extent = RasterVector(maxX - minX + 1, maxY - minY + 1);
    m_raster.reset(new Raster(m_lowerLeft, m_extent, true));
    // The modulus joins the last vertex to the first. A single vertex is joined to itself and
    // draws one pixel.
    for (int i = 0; i < m_count; ++i)
        drawEdge(vertices[i], vertices[(i + 1) % m_count]);
    fillInterior();
    encode();
}

void RasterPolygon::printRaster() const { m_raster->printRaster(); }

// Draws from p up to, but not including, q, which the following edge draws as its own start. The
// signs and the steeper axis select the octant, after which dx is the longer side and err decides
// between straight and diagonal steps. From (0, 0) to (5, 2), err starts at -5 and the pixels are
// (0, 0), (1, 0), (2, 1), (3, 1) and (4, 2).
void RasterPolygon::drawEdge(RasterPoint const &p, RasterPoint const &q)
{
    int dx = q.x() - p.x(), dy = q.y() - p.y();
    int octant = 0;
    if (dx < 0) {
        octant += 4;
        dx = -dx;
    }
    if (dy < 0) {
        octant += 2;
        dy = -dy;
    }
    if (dy > dx) {
        octant += 1;
        std::swap(dx, dy);
    }
    RasterPoint at = p;
    m_raster->setPixel(Pixel(at, Pixel::edge));
    // The end is the start itself or a direct neighbour, so there is nothing between them to draw.
    if (dx < 2)
        return;
    int err = -dx;
    for (int k = 0; k < dx - 1; ++k) {
        err += 2 * dy;
        RasterVector step = increment[octant][major];
        if (err > 0) {
            err -= 2 * dx;
            step = increment[octant][combo];
        }
        at = at.sum(step);
        m_raster->setPixel(Pixel(at, Pixel::edge));
    }
}

// Neighbours outside the box are not edge pixels.
bool RasterPolygon::isEdge(int x, int y) const
{
    if (x < m_lowerLeft.x() || y < m_lowerLeft.y() || x >= m_lowerLeft.x() + m_extent.x() ||
        y >= m_lowerLeft.y() + m_extent.y())
        return false;
    return m_raster->getPixel(RasterPoint(x, y)).value() == Pixel::edge;
}

// Walks each row from the left and flips inside where the outline crosses it. A horizontal run
// counts as a crossing only if the outline enters from one side and leaves on the other: fromBelow
// or fromAbove remembers the entry until the run's last pixel. Interior pixels written on the way
// do not disturb isEdge, which accepts Pixel::edge alone.
void RasterPolygon::fillInterior()
{
    for (int y = m_lowerLeft.y(); y < m_lowerLeft.y() + m_extent.y(); ++y) {
        bool inside = false, fromBelow = false, fromAbove = false;
        for (int x = m_lowerLeft.x(); x < m_lowerLeft.x() + m_extent.x(); ++x) {
            if (!isEdge(x, y)) {
                if (inside)
                    m_raster->setPixel(Pixel(RasterPoint(x, y), Pixel::interior));
                continue;
            }
            bool const NW = isEdge(x - 1, y + 1), N = isEdge(x, y + 1), NE = isEdge(x + 1, y + 1);
            bool const E = isEdge(x + 1, y), SE = isEdge(x + 1, y - 1), S = isEdge(x, y - 1);
            bool const SW = isEdge(x - 1, y - 1), W = isEdge(x - 1, y);
            bool const U = NW || N || NE, D = SW || S || SE;
            // At least two of the three lower neighbours are edges: both sides of the outline hang
            // below this pixel, so the row only touches it and the parity stays.
            if (!U && !W && !E && (SW ? (S || SE) : (S && SE))) {
                // lower tip
            } else if (!D && !W && !E && (NW ? (N || NE) : (N && NE))) {
                // upper tip
            } else if (W && E && !U && !D) {
                // middle of a horizontal run
            } else if (!E && U && D) {
                // The last edge pixel before a gap, with outline above and below it, is a
                // crossing.
                inside = !inside;
            } else if (E && !W && D && !U) {
                fromBelow = true;
            } else if (E && !W && U && !D) {
                fromAbove = true;
            } else if (W && !E && U && !D) {
                // Entered from below and left upward is a crossing; entered from above and left
                // upward is a turn back.
                if (fromBelow) {
                    fromBelow = false;
                    inside = !inside;
                } else if (fromAbove) {
                    fromAbove = false;
                }
            } else if (W && !E && D && !N && !NE) {
                if (fromBelow) {
                    fromBelow = false;
                } else if (fromAbove) {
                    fromAbove = false;
                    inside = !inside;
                }
            }
        }
    }
}

// Runs continue across row ends, so a reader needs the box width to recover positions. Two empty
// pixels followed by three edge pixels become 2, empty, 3, edge.
void RasterPolygon::encode()
{
    std::vector<std::uint32_t> pairs;
    std::uint32_t current = Pixel::illegal, count = 0;
    for (int y = m_lowerLeft.y(); y < m_lowerLeft.y() + m_extent.y(); ++y) {
        for (int x = m_lowerLeft.x(); x < m_lowerLeft.x() + m_extent.x(); ++x) {
            std::uint32_t const v = m_raster->getPixel(RasterPoint(x, y)).value();
            if (v == current) {
                ++count;
                continue;
            }
            if (count > 0) {
                pairs.push_back(count);
                pairs.push_back(current);
            }
            current = v;
            count = 1;
        }
    }
    // The loop stores a run only when the value changes, so the last one is still pending here.
    if (count > 0) {
        pairs.push_back(count);
        pairs.push_back(current);
    }
    m_encodedLength = static_cast<std::int32_t>(pairs.size());
    m_encoded.reset(new std::uint32_t[pairs.empty() ? 1 : pairs.size()]);
    std::copy(pairs.begin(), pairs.end(), m_encoded.get());
}

RasterPolygonInteriorIterator::RasterPolygonInteriorIterator(RasterPolygon const *polygon)
    : m_polygon(polygon), m_count(0), m_value(Pixel::empty), m_x0(0), m_y0(0), m_x(0), m_y(0), m_width(0),
      m_height(0), m_length(0), m_code(nullptr), m_nextIndex(0)
{
}

void RasterPolygonInteriorIterator::start()
{
    m_x0 = m_x = m_polygon->getLowerLeftPoint().x();
    m_y0 = m_y = m_polygon->getLowerLeftPoint().y();
    m_width = m_polygon->getExtent().x();
    m_height = m_polygon->getExtent().y();
    m_length = m_polygon->getEncodedRasterLength();
    m_code = m_polygon->getEncodedRaster();
    m_nextIndex = 0;
    m_count = 0;
    // load() must find the first pair here, as next() relies on a loaded run with a count of at
    // least 1.
    m_value = Pixel::illegal;
    load();
}

// False when the code holds no further pair.
bool RasterPolygonInteriorIterator::load()
{
    if (m_nextIndex + 1 >= m_length) {
        m_nextIndex = m_length;
        m_count = 0;
        m_value = Pixel::illegal;
        return false;
    }
    m_count = m_code[m_nextIndex];
    m_value = m_code[m_nextIndex + 1];
    m_nextIndex += 2;
    return true;
}

void RasterPolygonInteriorIterator::advance()
{
    if (++m_x >= m_x0 + m_width) {
        m_x = m_x0;
        ++m_y;
    }
}

Pixel RasterPolygonInteriorIterator::next()
{
    while (m_value == Pixel::empty) {
        // Uses up one empty pixel; when the run ends, load() brings in the next value, which the
        // loop tests again.
        if (--m_count == 0 && !load())
            return Pixel(RasterPoint(m_x, m_y), Pixel::illegal);
        advance();
    }
    if (m_count == 0)
        return Pixel(RasterPoint(m_x, m_y), Pixel::illegal);  // the code is used up
    // Taken before load(), which overwrites m_value with that of the next run.
    Pixel const p(RasterPoint(m_x, m_y), m_value);
    if (--m_count == 0)
        load();
    advance();
    return p;
}

}  // namespace local
