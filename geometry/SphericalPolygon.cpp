/*
 * Builds polygons on the unit sphere, tests them, clips them against each other or against arcs,
 * and splits them into triangles. Each corner holds its direction both as latitude and longitude
 * and as a Cartesian point, so that the side tests need no trigonometry. An edge is the great
 * circle arc between neighbouring corners, the last joined to the first, and its plane passes
 * through the sphere's centre. Containment and clipping take the positive side of the edge planes
 * as the inside, which calls for convex polygons with counterclockwise corners. Clipping and area
 * work on a copy from sanitize, and tile subdivides the fan made by triangulate.
 */
#include "geometry/SphericalPolygon.h"

#include "geometry/FloatRounding.h"
#include "geometry/GreatCircleArc.h"
#include "geometry/Transformation.h"

#include <cmath>

namespace local {

namespace {

constexpr double PI = 3.141592653589793;

// The sign tells on which side of the plane through a, b and the sphere's centre p lies. For a on
// the x axis, b on the y axis and p on the z axis it is +1: p is to the left of the way from a to
// b.
float triple(CartesianVector const &a, CartesianVector const &b, CartesianVector const &p)
{
    return a.crossProduct(b).innerProduct(p);
}

// CartesianPoint::difference of each pair and triple() of the differences, written out for the
// sense test that runs for every tile.
inline float senseAt(CartesianPoint const &a, CartesianPoint const &b, CartesianPoint const &c)
{
    // The rounding after each step keeps borderline signs equal to those of the calls written out
    // here; plain double arithmetic could turn a nearly straight corner the other way. The unit
    // points on the x, y and z axes, in this order, give the normal (1, 1, 1) and the result 1.
    double const ex = roundToFloat(double(b.x()) - a.x()), ey = roundToFloat(double(b.y()) - a.y()),
                 ez = roundToFloat(double(b.z()) - a.z());
    double const fx = roundToFloat(double(c.x()) - b.x()), fy = roundToFloat(double(c.y()) - b.y()),
                 fz = roundToFloat(double(c.z()) - b.z());
    double const nx = roundToFloat(ey * fz - ez * fy), ny = roundToFloat(ez * fx - ex * fz),
                 nz = roundToFloat(ex * fy - ey * fx);
    return static_cast<float>(nx * b.x() + ny * b.y() + nz * b.z());
}

// Halves the chord, whose middle lies below the sphere's surface; the conversion to a direction
// drops that shorter length.
SphericalVector midpoint(CartesianVector const &a, CartesianVector const &b)
{
    return SphericalVector(a.sum(b.difference(a).scalarProduct(0.5f)));
}

}  // namespace

SphericalPolygon::SphericalPolygon(SphericalVector const *v, unsigned count)
{
    corners.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        addVertex(v[i]);
}

SphericalPolygon::SphericalPolygon(std::vector<SphericalVector> const &v)
{
    corners.reserve(v.size());
    for (SphericalVector const &d : v)
        addVertex(d);
}

SphericalPolygon::SphericalPolygon(SphericalPolygon const &p, float factor)
{
    CartesianVector const b(p.barycenter());
    corners.reserve(p.corners.size());
    for (Corner const &c : p.corners)
        addVertex(SphericalVector(b.sum(CartesianVector(c.p).difference(b).scalarProduct(factor))));
}

SphericalPolygon::SphericalPolygon(SphericalPolygon const &p, Transformation const &t)
{
    corners.reserve(p.corners.size());
    for (Corner const &c : p.corners)
        addVertex(SphericalVector(t.transform(CartesianVector(c.p))));
}

SphericalPolygon::SphericalPolygon(SphericalVector const &centre, RadianAngle const &size)
{
    makeCap(centre, size.radians() * 0.5, size.radians() * 0.5);
}

SphericalPolygon::SphericalPolygon(SphericalVector const &centre, RadianAngle const &width, RadianAngle const &height)
{
    makeCap(centre, width.radians() * 0.5, height.radians() * 0.5);
}

SphericalPolygon::SphericalPolygon(SphericalVector const &centre, RadianAngle const &width, float aspect)
{
    double const u = width.radians() * 0.5;
    // The aspect is height over width on a tangent plane, so it applies to the tangents and not to
    // the angles. A width of 90 degrees with aspect 0.5 gives u = 45 degrees and v = atan(0.5) =
    // 26.6 degrees.
    makeCap(centre, u, std::atan(std::tan(u) * aspect));
}

// Makes a rectangle with half width u and half height v around latitude 0, longitude 0, then turns
// it to the centre. Each edge plane is given by its normal, 90 degrees away from the edge: for v =
// 10 degrees n1 points to latitude 80 and its plane cuts the zero meridian at latitude -10. n3
// does the same at +v, and n2 and n4 cut the equator at u and -u. Neighbouring planes meet in the
// corners.
void SphericalPolygon::makeCap(SphericalVector const &centre, double u, double v)
{
    double const quarter = 90 * RADIANS_PER_DEGREE;
    HomogeneousHalfPlane const n1(SphericalVector(RadianAngle(quarter - v), RadianAngle(0.0)));
    HomogeneousHalfPlane const n2(SphericalVector(RadianAngle(0.0), RadianAngle(-(quarter - u))));
    HomogeneousHalfPlane const n3(SphericalVector(RadianAngle(-(quarter - v)), RadianAngle(0.0)));
    HomogeneousHalfPlane const n4(SphericalVector(RadianAngle(0.0), RadianAngle(quarter - u)));
    SphericalVector const corners[4] = {n1.intersection(n4), n2.intersection(n1), n3.intersection(n2),
                                        n4.intersection(n3)};

    CartesianVector const c(centre);
    // Takes the middle of the rectangle to the centre but leaves it turned about that direction,
    // which the second rotation corrects.
    RotationalTransformation const r(CartesianVector(SphericalVector(RadianAngle(0.0), RadianAngle(0.0))), c);
    // Keep the rectangle upright: the middle of its upper edge on the centre's meridian.
    SphericalVector const u0(r.transform(CartesianVector(SphericalVector(RadianAngle(v), RadianAngle(0.0)))));
    SphericalVector const t(RadianAngle(centre.latitude().radians() + v), centre.longitude());
    // The angle between the two arcs gives the size of the turn but not its sense. The turn is
    // tried on u0, and the sign is flipped if u0 does not land on t.
    float theta = GreatCircleArc(centre, t).angle(GreatCircleArc(centre, u0)).radians();
    if (!SphericalVector(RotationalTransformation(RadianAngle(theta), c).transform(CartesianVector(u0)))
             .roughlyEquals(t, 0.0001f))
        theta = -theta;
    RotationalTransformation const upright(RadianAngle(theta), c);
    // r has to come first, because the upright turn is about the centre that r moves the rectangle
    // to.
    for (SphericalVector const &corner : corners)
        addVertex(SphericalVector(upright.transform(r.transform(CartesianVector(corner)))));
}

// Takes the normal from the first three corners, so these must not lie on one line; its direction
// follows their order. With fewer than three corners the plane stays as default constructed. The
// unit normal also serves as the plane's point, in place of a corner.
CartesianPlane::CartesianPlane(SphericalPolygon const &polygon) : CartesianPlane()
{
    if (polygon.GetNumberOfVertices() < 3)
        return;
    CartesianPoint const p0 = polygon.GetCartesianPoint(0), p1 = polygon.GetCartesianPoint(1),
                         p2 = polygon.GetCartesianPoint(2);
    CartesianVector const n = p1.difference(p0).crossProduct(p2.difference(p0)).normalize();
    *this = CartesianPlane(n, CartesianPoint(n));
}

// Fills both forms of the corner from one direction. Code that writes to corners directly has to
// keep the two in step.
void SphericalPolygon::addVertex(SphericalVector const &v)
{
    corners.push_back(Corner{v, CartesianPoint(v)});
}

SphericalVector SphericalPolygon::getVertex(int i) const
{
    // An index out of range yields a default vector and no exception; GetCartesianPoint does the
    // same with a default point.
    if (i < 0 || static_cast<std::size_t>(i) >= corners.size())
        return SphericalVector();
    return corners[static_cast<std::size_t>(i)].v;
}

CartesianPoint SphericalPolygon::GetCartesianPoint(unsigned i) const
{
    return i < corners.size() ? corners[i].p : CartesianPoint();
}

std::vector<SphericalVector> SphericalPolygon::getVertices() const
{
    std::vector<SphericalVector> v;
    v.reserve(corners.size());
    for (Corner const &c : corners)
        v.push_back(c.v);
    return v;
}

// Averages the Cartesian points, since averaging longitudes fails at the antimeridian: 179 and
// -179 degrees would give 0. The mean is shorter than 1, but just its direction is used.
SphericalVector SphericalPolygon::barycenter() const
{
    double x = 0, y = 0, z = 0;
    for (Corner const &c : corners) {
        x += c.p.x();
        y += c.p.y();
        z += c.p.z();
    }
    float const n = static_cast<float>(corners.size());
    return SphericalVector(CartesianVector(float(x / n), float(y / n), float(z / n)));
}

// Points on an edge count as inside. The corners must run counterclockwise, because for the
// reverse order the inner side gives negative values. Without corners no edge can reject, so any
// direction that is not null is accepted.
bool SphericalPolygon::isContained(SphericalVector const &p) const
{
    if (p.isNull())
        return false;
    CartesianVector const pv(p);
    std::size_t const n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        float const d = triple(corners[i].p, corners[(i + 1) % n].p, pv);
        // Written as a negated comparison so that a NaN is rejected as well.
        if (!(d >= 0) || !std::isfinite(d))
            return false;
    }
    return true;
}

bool SphericalPolygon::isConvex() const
{
    std::size_t const n = corners.size();
    std::vector<CartesianVector> edges;
    for (std::size_t i = 0; i < n; ++i) {
        CartesianVector const e = corners[i].p.difference(corners[(i + 1) % n].p);
        // An edge of almost no length has no usable direction, and its product of about zero would
        // be counted as a turn.
        if (!e.isVerySmall(1e-6f))
            edges.push_back(e);
    }
    std::size_t const m = edges.size();
    long count = 0;
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t const l = (k + 1) % m;
        float const s = edges[k].crossProduct(edges[l]).innerProduct(corners[l].p);
        // Turns of one sense add 1 and those of the other subtract 1, so the sum reaches m in size
        // just when they agree; both orientations pass. Four equal turns give 4 of 4, while one
        // opposite turn gives 2 of 4 and fails.
        count += s <= 0 ? 1 : s > 0 ? -1 : 0;
    }
    return static_cast<std::size_t>(count < 0 ? -count : count) == m;
}

// Asks for a left turn or a straight line at each corner. A polygon with a dent therefore fails
// even if its corners run counterclockwise as a whole.
bool SphericalPolygon::isCounterclockwise() const
{
    std::size_t const n = corners.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const l = (i + 1) % n;
        if (!(senseAt(corners[i].p, corners[l].p, corners[(l + 1) % n].p) >= 0))
            return false;
    }
    return true;
}

SphericalAngle SphericalPolygon::sphericalArea() const
{
    // Coinciding corners would form an arc without direction and spoil the angles.
    SphericalPolygon const p = sanitize();
    std::size_t const n = p.corners.size();
    if (n < 3)
        return SphericalAngle(0.0f);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Both arcs end at corner i + 1, so the angle between them is the polygon's angle there.
        GreatCircleArc const in(p.corners[i].v, p.corners[(i + 1) % n].v);
        GreatCircleArc const out(p.corners[(i + 2) % n].v, p.corners[(i + 1) % n].v);
        sum += in.angle(out).radians();
    }
    // The excess of the angle sum over that of a flat polygon is the area on the unit sphere. An
    // eighth of the sphere has three right angles: 3 * PI/2 - PI = PI/2.
    return SphericalAngle(static_cast<float>(sum - double(n - 2) * PI));
}

// Keeps corner i and skips its successor if the two differ by less than 0.0001 on each axis. For
// A, A', B with A' next to A, i goes from 0 to 2 and the result is A, B. Null corners are not
// treated as near.
SphericalPolygon SphericalPolygon::sanitize() const
{
    SphericalPolygon r;
    std::size_t const n = corners.size();
    r.corners.reserve(n);
    for (std::size_t i = 0; i < n;) {
        r.corners.push_back(corners[i]);
        std::size_t const j = (i + 1) % n;
        CartesianPoint const &a = corners[i].p, &b = corners[j].p;
        bool const near = !corners[i].v.isNull() && !corners[j].v.isNull() && std::fabs(a.x() - b.x()) < 0.0001f &&
                          std::fabs(a.y() - b.y()) < 0.0001f && std::fabs(a.z() - b.z()) < 0.0001f;
        i += near ? 2 : 1;
    }
    return r;
}

// Returns the first edge met by the full great circle through arc, or -1. The crossing must lie
// within the edge but may lie beyond the ends of arc.
int SphericalPolygon::crossingEdge(GreatCircleArc const &arc) const
{
    std::size_t const n = corners.size();
    HomogeneousHalfPlane const a{Hemisphere(arc)};
    for (std::size_t i = 0; i < n; ++i) {
        GreatCircleArc const edge(corners[i].v, corners[(i + 1) % n].v);
        SphericalVector const x = a.intersection(HomogeneousHalfPlane(Hemisphere(edge)));
        if (!x.isNull() && edge.isContained(x))
            return static_cast<int>(i);
    }
    return -1;
}

// Compares corner by corner from the first, so the same outline started at another corner is not
// equal.
bool SphericalPolygon::operator==(SphericalPolygon const &o) const
{
    return corners == o.corners;
}

// Yields a list of one polygon, or an empty one if neither order leaves corners.
SphericalPolygonList SphericalPolygon::intersection(SphericalPolygon const &other) const
{
    SphericalPolygon const a = sanitize(), b = other.sanitize();
    SphericalPolygon r = a.intersection(0, b);
    if (r.GetNumberOfVertices() > 0)
        return SphericalPolygonList{r};
    // The other order succeeds where orientation or tolerance made the first fail.
    r = b.intersection(0, a);
    if (r.GetNumberOfVertices() > 0)
        return SphericalPolygonList{r};
    return SphericalPolygonList();
}

SphericalPolygon SphericalPolygon::intersection(int edge, SphericalPolygon const &subject) const
{
    // Sutherland-Hodgman, one clip edge after the other from the given edge to the last.
    std::size_t const n = corners.size();
    SphericalPolygon current = subject;
    // The result of one edge is the subject of the next, and the loop ends early once nothing is
    // left.
    for (std::size_t e = static_cast<std::size_t>(edge); e < n && !current.corners.empty(); ++e) {
        SphericalVector const &a = corners[e].v, &b = corners[(e + 1) % n].v;
        HomogeneousHalfPlane const h{Hemisphere(GreatCircleArc(a, b))};
        CartesianVector const normal(h.getNormal());
        SphericalPolygon out;
        std::size_t const m = current.corners.size();
        out.corners.reserve(m + 2);
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t const q = (k + 1) % m;
            // A corner exactly on the plane counts as outside; the crossing computed for its edge
            // then takes its place.
            bool const pIn = CartesianVector(current.corners[k].p).innerProduct(normal) > 0;
            bool const qIn = CartesianVector(current.corners[q].p).innerProduct(normal) > 0;
            if (pIn)
                out.corners.push_back(current.corners[k]);
            // Added after corner k, so the order of the outline is kept. A square with one corner
            // outside keeps three corners and gains two crossings, five in all.
            if (pIn != qIn)
                out.addVertex(h.intersection(GreatCircleArc(current.corners[k].v, current.corners[q].v)));
        }
        current = std::move(out);
    }
    return current;
}

// Shortens the arc edge by edge and replaces the end that lies outside with the crossing. If both
// ends are outside the same plane, a null arc is returned, which holds for arcs shorter than half
// a circle.
GreatCircleArc SphericalPolygon::intersection(int edge, GreatCircleArc const &arc) const
{
    std::size_t const n = corners.size();
    GreatCircleArc current = arc;
    for (std::size_t e = static_cast<std::size_t>(edge); e < n; ++e) {
        HomogeneousHalfPlane const h{Hemisphere(GreatCircleArc(corners[e].v, corners[(e + 1) % n].v))};
        CartesianVector const normal(h.getNormal());
        SphericalVector const a = current.getInitialPoint(), b = current.getTerminalPoint();
        bool const aIn = CartesianVector(a).innerProduct(normal) > 0;
        bool const bIn = CartesianVector(b).innerProduct(normal) > 0;
        if (!aIn && !bIn)
            return GreatCircleArc();
        if (aIn && !bIn)
            current = GreatCircleArc(a, h.intersection(current));
        else if (!aIn && bIn)
            current = GreatCircleArc(h.intersection(current), b);
    }
    return current;
}

std::vector<SphericalVector> SphericalPolygon::intersection(GreatCircleArc const &arc) const
{
    GreatCircleArc const r = sanitize().intersection(0, arc);
    if (r.isNull())
        return {};
    return {r.getInitialPoint(), r.getTerminalPoint()};
}

// Cuts the polygon in two along a line given by two arcs, for example the two halves of a
// meridian. The corners go to piece c, which changes at each crossing, and a crossing joins both
// pieces. With crossings on edges 0 and 2 of four corners, piece 0 gets corner 0, both crossings
// and corner 3, and piece 1 gets corners 1 and 2 between the crossings.
SphericalPolygonList SphericalPolygon::slice(GreatCircleArc const &first, GreatCircleArc const &second) const
{
    SphericalPolygonList pieces(2);
    std::size_t c = 0;
    int crossings = 0;
    std::size_t const n = corners.size();
    double const half = 180 * RADIANS_PER_DEGREE;
    for (std::size_t i = 0; i < n; ++i) {
        pieces[c].addVertex(corners[i].v);
        GreatCircleArc const edge(corners[i].v, corners[(i + 1) % n].v);
        // The second arc is tried only where the first misses, so an edge yields at most one
        // crossing.
        SphericalVector x = first.correctedIntersection(edge);
        if (x.isNull())
            x = second.correctedIntersection(edge);
        if (x.isNull())
            continue;
        ++crossings;
        if (std::fabs(x.longitude().degrees()) <= 179.9999f) {
            pieces[0].addVertex(x);
            pieces[1].addVertex(x);
        } else {
            // On the antimeridian: each piece gets the side of its own vertices.
            double const own = corners[i].v.longitude().degrees() >= 0 ? half : -half;
            pieces[c].addVertex(SphericalVector(x.latitude(), RadianAngle(own)));
            pieces[1 - c].addVertex(SphericalVector(x.latitude(), RadianAngle(-own)));
        }
        c = (c + 1) % 2;
    }
    // A clean cut enters and leaves once; with another number of crossings the pieces are dropped
    // and the list is empty.
    if (crossings != 2)
        return SphericalPolygonList();
    return pieces;
}

// Spans a fan from the barycenter with one triangle per edge, so a triangle also becomes three.
// The barycenter has to lie inside, as it does in a convex polygon, and the triangles keep the
// polygon's orientation.
SphericalPolygonList SphericalPolygon::triangulate() const
{
    SphericalPolygonList r;
    SphericalVector const b = barycenter();
    if (b.isNull())
        return r;
    std::size_t const n = corners.size();
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        SphericalVector const t[3] = {b, corners[i].v, corners[(i + 1) % n].v};
        r.push_back(SphericalPolygon(t, 3));
    }
    return r;
}

// Splits a triangle at the middles of its edges into three corner triangles and a central one,
// level times over, which gives 4^level tiles. The corners are passed on in the parent's order, so
// the tiles keep its orientation.
void SphericalPolygon::tileCorners(Corner const &a, Corner const &b, Corner const &c, int level,
                                   SphericalPolygonList &out)
{
    if (level <= 0) {
        // Builds the tile in place in the list, which saves copying a polygon for each tile.
        out.emplace_back();
        SphericalPolygon &t = out.back();
        t.corners = {a, b, c};
        return;
    }
    CartesianVector const v0(a.p), v1(b.p), v2(c.p);
    SphericalVector const m01 = midpoint(v0, v1), m12 = midpoint(v1, v2), m20 = midpoint(v2, v0);
    // Each middle belongs to three of the four children, so its Cartesian point is computed once
    // here and handed down.
    Corner const c01{m01, CartesianPoint(m01)}, c12{m12, CartesianPoint(m12)}, c20{m20, CartesianPoint(m20)};
    tileCorners(a, c01, c20, level - 1, out);
    tileCorners(c01, b, c12, level - 1, out);
    tileCorners(c20, c12, c, level - 1, out);
    tileCorners(c01, c12, c20, level - 1, out);
}

void SphericalPolygon::tileTriangle(int level, SphericalPolygonList &out) const
{
    // At level 0 the polygon is passed on as it is, whatever its number of corners.
    if (level <= 0) {
        out.push_back(*this);
        return;
    }
    // Not a triangle: nothing to subdivide (and no vertex to read past the end).
    if (corners.size() < 3)
        return;
    tileCorners(corners[0], corners[1], corners[2], level, out);
}

SphericalPolygonList SphericalPolygon::tile(int level) const
{
    SphericalPolygonList r;
    // Just a starting capacity: the result has n * 4^level tiles, for instance 4 * 64 = 256 for
    // four corners at level 3, and the list grows beyond 2024 if needed.
    r.reserve(2024);
    for (SphericalPolygon const &t : triangulate())
        t.tileTriangle(level, r);
    return r;
}

ConvexHull::ConvexHull(std::vector<SphericalVector> const &directions)
{
    if (!directions.empty())
        addVectors(directions, 0);
}

void ConvexHull::addVectors(std::vector<SphericalVector> const &directions, unsigned index)
{
    if (index >= directions.size())
        return;
    SphericalVector const &p = directions[index];
    if (corners.size() < 2) {
        corners.push_back(p);
        return;
    }
    // As it was sketched: the side tests leave the hull unchanged.
    CartesianVector const pv(p);
    for (std::size_t i = 0; i + 1 < corners.size(); ++i)
        (void)triple(CartesianVector(corners[i]), CartesianVector(corners[i + 1]), pv);
}

}  // namespace local
