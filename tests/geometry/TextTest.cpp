/*
 * Pins the exact text that the geometry types write to a stream, in a labelled multi-line form and
 * in a one-line form made by small formatter objects. The text helper streams a value into a
 * string, so spacing, line ends and number format are compared too.
 */
#include "TestGeometry.h"

#include "geometry/GeometryText.h"
#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

#include <sstream>

using namespace local;
using namespace geomtest;

namespace {

template <class T>
std::string text(T const &v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}

}  // namespace

TEST(GeometryText, VerboseForms)
{
    EXPECT_EQ(text(SphericalVector()),
              "SphericalVector\nNullVector:         true\nPhi (Latitude):     0\nLambda (Longitude): 0\n");
    EXPECT_EQ(text(dir(0.5, -0.25)),
              "SphericalVector\nNullVector:         false\nPhi (Latitude):     0.5\nLambda (Longitude): -0.25\n");
    EXPECT_EQ(text(CartesianPoint(1, 2.5f, -3)), "CartesianPoint\nx:   1\ny:   2.5\nz:   -3\n");
    EXPECT_EQ(text(SphericalPolygon()), "SphericalPolygon\nNumber Of Verticies:   0\n");
    SphericalPolygon one;
    one.addVertex(dir(0, 0));
    // A vertex is printed twice, as a direction and as a point; latitude 0 and longitude 0 become
    // the point (0, 0, 1).
    EXPECT_EQ(text(one), "SphericalPolygon\nNumber Of Verticies:   1\nVertex 0\n" + text(dir(0, 0)) +
                             "CartesianPoint\nx:   0\ny:   0\nz:   1\n");
    std::string const t = text(Transformation());
    EXPECT_EQ(t.substr(0, 40), "Transformation\nmatrixElements[0][0]:  1\n");
    EXPECT_NE(t.find("matrixElements[2][1]:  0\nmatrixElements[2][2]:  1\n"), std::string::npos);
}

TEST(GeometryText, ArcPrintsItsCacheAsStored)
{
    GreatCircleArc const arc(dir(0, 0), dir(0, 0.5));
    std::string const before = text(arc);
    EXPECT_EQ(before.substr(0, 27), "GreatCircleArc\np1:         ");
    EXPECT_NE(before.find("Lambda (Longitude): 0\n\np2:         SphericalVector\n"), std::string::npos);
    EXPECT_NE(before.find("Lambda2 (Longitude): 0.5\nsinPhi2 (Latitude):     0\n"), std::string::npos);
    EXPECT_NE(before.find("arcDistance: 0\nsinDistance: 0\n"), std::string::npos);
    // The call fills the cached distance although arc is const, so the same object prints 0 before
    // it and 0.5 after it. Printing alone must not compute the distance.
    arc.distance();
    EXPECT_NE(text(arc).find("arcDistance: 0.5\n"), std::string::npos);
}

TEST(GeometryText, CompactForms)
{
    SphericalVector const v = dir(PI / 2, PI);
    EXPECT_EQ(text(FmtSphericalVector(v)), "(phi: 90, lambda: 180)");
    SphericalVector const n;
    // A null vector prints like latitude 0, longitude 0; the short form does not tell them apart.
    EXPECT_EQ(text(FmtSphericalVector(n)), "(phi: 0, lambda: 0)");
    EXPECT_EQ(text(FmtSphericalPolygon(SphericalPolygon())), "{}");
    SphericalPolygon two;
    two.addVertex(v);
    two.addVertex(dir(0, -PI / 4));
    EXPECT_EQ(text(FmtSphericalPolygon(two)), "{(phi: 90, lambda: 180), (phi: 0, lambda: -45)}");
    EXPECT_EQ(text(CartesianVector(1, -2, 0.5f)), "{x: 1, y: -2, z: 0.5}");
}
