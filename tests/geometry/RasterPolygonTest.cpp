/*
 * Checks how a polygon with integer vertices is drawn into a grid of edge, interior and empty
 * cells and stored as a run-length code. The code is a list of pairs, a count followed by a cell
 * value, running row by row through the bounding box from its lower left corner. The tests read it
 * in three ways: cell by cell through a raster, word by word, and through an iterator that must be
 * started before use.
 */
#include "geometry/RasterPolygon.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

using namespace local;

namespace {

using Cells = std::set<std::pair<int, int>>;

// Collects the cells holding one value by visiting the whole bounding box. The results are in the
// polygon's own coordinates, not offsets from the corner, so they can be compared with vertices
// directly.
Cells CellsOf(RasterPolygon const &p, std::uint32_t value)
{
    Cells out;
    Raster r = p.raster();
    for (int y = 0; y < p.getExtent().y(); ++y)
        for (int x = 0; x < p.getExtent().x(); ++x) {
            RasterPoint const q(p.getLowerLeftPoint().x() + x, p.getLowerLeftPoint().y() + y);
            if (r.getPixel(q).value() == value)
                out.insert({q.x(), q.y()});
        }
    return out;
}

}  // namespace

TEST(RasterPolygon, EdgeStepsStopShortOfTheEnd)
{
    // A two-vertex polygon draws the edge there and the edge back.
    struct Case
    {
        RasterPoint a, b;
        Cells forward;  // cells the edge a -> b marks
    } const cases[] = {
        {RasterPoint(0, 0), RasterPoint(5, 2), {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
        {RasterPoint(0, 0), RasterPoint(1, 0), {{0, 0}}},
        {RasterPoint(0, 0), RasterPoint(2, 5), {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
        {RasterPoint(0, 0), RasterPoint(-3, -3), {{0, 0}, {-1, -1}, {-2, -2}}},
    };
    // Only the listed cells are required, because the edge back from b marks cells of its own, b
    // among them. For (0, 0) to (5, 2) there is one step per x, with y = 2x / 5 rounded: 0, 0.4,
    // 0.8, 1.2, 1.6 give 0, 0, 1, 1, 2.
    for (auto const &c : cases) {
        RasterPoint const v[] = {c.a, c.b};
        RasterPolygon p(v, 2);
        Cells edge = CellsOf(p, Pixel::edge);
        for (auto const &cell : c.forward)
            EXPECT_TRUE(edge.count(cell)) << cell.first << "," << cell.second;
    }
    RasterPoint const one[] = {RasterPoint(0, 0), RasterPoint(5, 2), RasterPoint(5, 2)};
    // The count passed in decides how many vertices are read; the third element is ignored.
    RasterPolygon only(one, 2);
    EXPECT_EQ(2, only.getNumberOfVertices());
}

TEST(RasterPolygon, SquareFillsItsInside)
{
    RasterPoint const v[] = {RasterPoint(0, 0), RasterPoint(4, 0), RasterPoint(4, 4), RasterPoint(0, 4)};
    RasterPolygon p(v, 4);
    // The extent counts cells and includes both ends, so corners 0 and 4 give 5.
    EXPECT_EQ(5, p.getExtent().x());
    EXPECT_EQ(5, p.getExtent().y());
    EXPECT_EQ(16u, CellsOf(p, Pixel::edge).size());
    Cells inside;
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x)
            inside.insert({x, y});
    EXPECT_EQ(inside, CellsOf(p, Pixel::interior));

    // The code: 6 edge, 3 interior, 2 edge, 3 interior, 2 edge, 3 interior, 6 edge.
    std::vector<std::uint32_t> code(p.getEncodedRaster(), p.getEncodedRaster() + p.getEncodedRasterLength());
    std::vector<std::uint32_t> const expected = {6, Pixel::edge,     3, Pixel::interior, 2, Pixel::edge,
                                                 3, Pixel::interior, 2, Pixel::edge,     3, Pixel::interior,
                                                 6, Pixel::edge};
    EXPECT_EQ(expected, code);

    RasterPolygonInteriorIterator it(&p);
    it.start();
    int visited = 0;
    // next() yields one cell per call, not one run, while end() turns true on reaching the last
    // run. The 6 edge cells of the top row are therefore not visited, leaving 19 of 25.
    while (!it.end()) {
        Pixel px = it.next();
        EXPECT_NE(Pixel::empty, px.value());
        ++visited;
    }
    EXPECT_EQ(6 + 3 + 2 + 3 + 2 + 3, visited);  // every run but the last
}

TEST(RasterPolygon, TriangleAndNegativeCoordinates)
{
    RasterPoint const v[] = {RasterPoint(-10, -10), RasterPoint(-2, -10), RasterPoint(-6, -4)};
    RasterPolygon p(v, 3);
    EXPECT_EQ(-10, p.getLowerLeftPoint().x());
    EXPECT_EQ(-10, p.getLowerLeftPoint().y());
    // From -10 to -2 is 9 cells and from -10 to -4 is 7. The slanted sides leave the box's upper
    // corners outside, which the two negative checks sample.
    EXPECT_EQ(9, p.getExtent().x());
    EXPECT_EQ(7, p.getExtent().y());
    Cells interior = CellsOf(p, Pixel::interior);
    EXPECT_TRUE(interior.count({-6, -8}));
    EXPECT_FALSE(interior.count({-10, -5}));
    EXPECT_FALSE(interior.count({-2, -5}));
    for (auto const &c : interior) {  // every interior cell lies between edge cells of its row
        bool left = false, right = false;
        Cells edge = CellsOf(p, Pixel::edge);
        for (auto const &e : edge) {
            left |= e.second == c.second && e.first < c.first;
            right |= e.second == c.second && e.first > c.first;
        }
        EXPECT_TRUE(left && right) << c.first << "," << c.second;
    }
}

TEST(RasterPolygon, OneVertexAndNone)
{
    RasterPoint const v[] = {RasterPoint(3, 7)};
    RasterPolygon p(v, 1);
    // The length counts words, not runs: a single run takes two.
    ASSERT_EQ(2, p.getEncodedRasterLength());
    EXPECT_EQ(1u, p.getEncodedRaster()[0]);
    EXPECT_EQ(Pixel::edge, p.getEncodedRaster()[1]);
    RasterPolygonInteriorIterator it(&p);
    it.start();
    // The only run is also the last, so end() is true at once, yet next() can still deliver its
    // cell.
    EXPECT_TRUE(it.end());
    EXPECT_EQ(Pixel::edge, it.next().value());
    EXPECT_EQ(Pixel::illegal, it.next().value());  // used up: never reads past the code

    // With a count of 0 the vertex pointer may be null.
    RasterPolygon none(nullptr, 0);
    EXPECT_EQ(0, none.getEncodedRasterLength());
    RasterPolygonInteriorIterator e(&none);
    e.start();
    EXPECT_TRUE(e.end());
    EXPECT_EQ(Pixel::illegal, e.next().value());
}

TEST(RasterPolygon, CopiesShareTheCode)
{
    RasterPoint const v[] = {RasterPoint(0, 0), RasterPoint(3, 0), RasterPoint(3, 3)};
    // Declared outside the inner block so that the copy outlives the polygon it was made from; the
    // shared code must stay readable after that polygon is destroyed.
    RasterPolygon const *copy;
    {
        RasterPolygon p(v, 3);
        copy = new RasterPolygon(p);
        EXPECT_EQ(p.getEncodedRaster(), copy->getEncodedRaster());
    }
    EXPECT_GT(copy->getEncodedRasterLength(), 0);
    EXPECT_EQ(1u, copy->getEncodedRaster()[0] > 0 ? 1u : 0u);
    delete copy;
}
