#include "geometry/SphericalPolygon.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/Transformation.h"

#include <cmath>

namespace local {

namespace {

constexpr double PI = 3.141592653589793;

float triple(CartesianVector const &a, CartesianVector const &b, CartesianVector const &p)
{
    return a.crossProduct(b).innerProduct(p);
}

SphericalVector midpoint(CartesianVector const &a, CartesianVector const &b)
{
    return SphericalVector(a.sum(b.difference(a).scalarProduct(0.5f)));
}

}  // namespace

SphericalPolygon::SphericalPolygon(SphericalVector const *v, unsigned count)
{
    vertices.reserve(count);
    points.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        addVertex(v[i]);
}

SphericalPolygon::SphericalPolygon(std::vector<SphericalVector> const &v) : vertices(v)
{
    points.reserve(v.size());
    for (SphericalVector const &d : v)
        points.emplace_back(d);
}

SphericalPolygon::SphericalPolygon(SphericalPolygon const &p, float factor)
{
    CartesianVector const b(p.barycenter());
    for (CartesianPoint const &pt : p.points)
        addVertex(SphericalVector(b.sum(CartesianVector(pt).difference(b).scalarProduct(factor))));
}

SphericalPolygon::SphericalPolygon(SphericalPolygon const &p, Transformation const &t)
{
    vertices.reserve(p.points.size());
    points.reserve(p.points.size());
    for (CartesianPoint const &pt : p.points)
        addVertex(SphericalVector(t.transform(CartesianVector(pt))));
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
    makeCap(centre, u, std::atan(std::tan(u) * aspect));
}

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
    RotationalTransformation const r(CartesianVector(SphericalVector(RadianAngle(0.0), RadianAngle(0.0))), c);
    // Keep the rectangle upright: the middle of its upper edge on the centre's meridian.
    SphericalVector const u0(r.transform(CartesianVector(SphericalVector(RadianAngle(v), RadianAngle(0.0)))));
    SphericalVector const t(RadianAngle(centre.latitude().radians() + v), centre.longitude());
    float theta = GreatCircleArc(centre, t).angle(GreatCircleArc(centre, u0)).radians();
    if (!SphericalVector(RotationalTransformation(RadianAngle(theta), c).transform(CartesianVector(u0)))
             .roughlyEquals(t, 0.0001f))
        theta = -theta;
    RotationalTransformation const upright(RadianAngle(theta), c);
    for (SphericalVector const &corner : corners)
        addVertex(SphericalVector(upright.transform(r.transform(CartesianVector(corner)))));
}

CartesianPlane::CartesianPlane(SphericalPolygon const &polygon) : CartesianPlane()
{
    if (polygon.GetNumberOfVertices() < 3)
        return;
    CartesianPoint const p0 = polygon.GetCartesianPoint(0), p1 = polygon.GetCartesianPoint(1),
                         p2 = polygon.GetCartesianPoint(2);
    CartesianVector const n = p1.difference(p0).crossProduct(p2.difference(p0)).normalize();
    *this = CartesianPlane(n, CartesianPoint(n));
}

void SphericalPolygon::addVertex(SphericalVector const &v)
{
    vertices.push_back(v);
    points.emplace_back(v);
}

SphericalVector SphericalPolygon::getVertex(int i) const
{
    if (i < 0 || static_cast<std::size_t>(i) >= vertices.size())
        return SphericalVector();
    return vertices[static_cast<std::size_t>(i)];
}

CartesianPoint SphericalPolygon::GetCartesianPoint(unsigned i) const
{
    return i < points.size() ? points[i] : CartesianPoint();
}

SphericalVector SphericalPolygon::barycenter() const
{
    double x = 0, y = 0, z = 0;
    for (CartesianPoint const &p : points) {
        x += p.x();
        y += p.y();
        z += p.z();
    }
    float const n = static_cast<float>(points.size());
    return SphericalVector(CartesianVector(float(x / n), float(y / n), float(z / n)));
}

bool SphericalPolygon::isContained(SphericalVector const &p) const
{
    if (p.isNull())
        return false;
    CartesianVector const pv(p);
    std::size_t const n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        float const d = triple(points[i], points[(i + 1) % n], pv);
        if (!(d >= 0) || !std::isfinite(d))
            return false;
    }
    return true;
}

bool SphericalPolygon::isConvex() const
{
    std::size_t const n = points.size();
    std::vector<CartesianVector> edges;
    for (std::size_t i = 0; i < n; ++i) {
        CartesianVector const e = points[i].difference(points[(i + 1) % n]);
        if (!e.isVerySmall(1e-6f))
            edges.push_back(e);
    }
    std::size_t const m = edges.size();
    long count = 0;
    for (std::size_t k = 0; k < m; ++k) {
        std::size_t const l = (k + 1) % m;
        float const s = edges[k].crossProduct(edges[l]).innerProduct(points[l]);
        count += s <= 0 ? 1 : s > 0 ? -1 : 0;
    }
    return static_cast<std::size_t>(count < 0 ? -count : count) == m;
}

bool SphericalPolygon::isCounterclockwise() const
{
    std::size_t const n = points.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t const l = (i + 1) % n;
        CartesianVector const ei = points[l].difference(points[i]);
        CartesianVector const el = points[(l + 1) % n].difference(points[l]);
        if (!(triple(ei, el, points[l]) >= 0))
            return false;
    }
    return true;
}

SphericalAngle SphericalPolygon::sphericalArea() const
{
    SphericalPolygon const p = sanitize();
    std::size_t const n = p.vertices.size();
    if (n < 3)
        return SphericalAngle(0.0f);
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        GreatCircleArc const in(p.vertices[i], p.vertices[(i + 1) % n]);
        GreatCircleArc const out(p.vertices[(i + 2) % n], p.vertices[(i + 1) % n]);
        sum += in.angle(out).radians();
    }
    return SphericalAngle(static_cast<float>(sum - double(n - 2) * PI));
}

SphericalPolygon SphericalPolygon::sanitize() const
{
    SphericalPolygon r;
    std::size_t const n = vertices.size();
    r.vertices.reserve(n);
    r.points.reserve(n);
    for (std::size_t i = 0; i < n;) {
        r.vertices.push_back(vertices[i]);
        r.points.push_back(points[i]);
        std::size_t const j = (i + 1) % n;
        CartesianPoint const &a = points[i], &b = points[j];
        bool const near = !vertices[i].isNull() && !vertices[j].isNull() && std::fabs(a.x() - b.x()) < 0.0001f &&
                          std::fabs(a.y() - b.y()) < 0.0001f && std::fabs(a.z() - b.z()) < 0.0001f;
        i += near ? 2 : 1;
    }
    return r;
}

int SphericalPolygon::crossingEdge(GreatCircleArc const &arc) const
{
    std::size_t const n = vertices.size();
    HomogeneousHalfPlane const a{Hemisphere(arc)};
    for (std::size_t i = 0; i < n; ++i) {
        GreatCircleArc const edge(vertices[i], vertices[(i + 1) % n]);
        SphericalVector const x = a.intersection(HomogeneousHalfPlane(Hemisphere(edge)));
        if (!x.isNull() && edge.isContained(x))
            return static_cast<int>(i);
    }
    return -1;
}

bool SphericalPolygon::operator==(SphericalPolygon const &o) const
{
    return vertices == o.vertices && points == o.points;
}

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
    std::size_t const n = vertices.size();
    SphericalPolygon current = subject;
    for (std::size_t e = static_cast<std::size_t>(edge); e < n && !current.vertices.empty(); ++e) {
        SphericalVector const &a = vertices[e], &b = vertices[(e + 1) % n];
        HomogeneousHalfPlane const h{Hemisphere(GreatCircleArc(a, b))};
        CartesianVector const normal(h.getNormal());
        SphericalPolygon out;
        std::size_t const m = current.vertices.size();
        out.vertices.reserve(m + 2);
        out.points.reserve(m + 2);
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t const q = (k + 1) % m;
            bool const pIn = CartesianVector(current.points[k]).innerProduct(normal) > 0;
            bool const qIn = CartesianVector(current.points[q]).innerProduct(normal) > 0;
            if (pIn) {
                out.vertices.push_back(current.vertices[k]);
                out.points.push_back(current.points[k]);
            }
            if (pIn != qIn)
                out.addVertex(h.intersection(GreatCircleArc(current.vertices[k], current.vertices[q])));
        }
        current = std::move(out);
    }
    return current;
}

GreatCircleArc SphericalPolygon::intersection(int edge, GreatCircleArc const &arc) const
{
    std::size_t const n = vertices.size();
    GreatCircleArc current = arc;
    for (std::size_t e = static_cast<std::size_t>(edge); e < n; ++e) {
        HomogeneousHalfPlane const h{Hemisphere(GreatCircleArc(vertices[e], vertices[(e + 1) % n]))};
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

SphericalPolygonList SphericalPolygon::slice(GreatCircleArc const &first, GreatCircleArc const &second) const
{
    SphericalPolygonList pieces(2);
    std::size_t c = 0;
    int crossings = 0;
    std::size_t const n = vertices.size();
    double const half = 180 * RADIANS_PER_DEGREE;
    for (std::size_t i = 0; i < n; ++i) {
        pieces[c].addVertex(vertices[i]);
        GreatCircleArc const edge(vertices[i], vertices[(i + 1) % n]);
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
            double const own = vertices[i].longitude().degrees() >= 0 ? half : -half;
            pieces[c].addVertex(SphericalVector(x.latitude(), RadianAngle(own)));
            pieces[1 - c].addVertex(SphericalVector(x.latitude(), RadianAngle(-own)));
        }
        c = (c + 1) % 2;
    }
    if (crossings != 2)
        return SphericalPolygonList();
    return pieces;
}

SphericalPolygonList SphericalPolygon::triangulate() const
{
    SphericalPolygonList r;
    SphericalVector const b = barycenter();
    if (b.isNull())
        return r;
    std::size_t const n = vertices.size();
    r.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        SphericalVector const t[3] = {b, vertices[i], vertices[(i + 1) % n]};
        r.push_back(SphericalPolygon(t, 3));
    }
    return r;
}

void SphericalPolygon::tileTriangle(int level, SphericalPolygonList &out) const
{
    if (level <= 0) {
        out.push_back(*this);
        return;
    }
    CartesianVector const v0(points[0]), v1(points[1]), v2(points[2]);
    SphericalVector const m01 = midpoint(v0, v1), m12 = midpoint(v1, v2), m20 = midpoint(v2, v0);
    SphericalVector const t[4][3] = {
        {vertices[0], m01, m20},
        {m01, vertices[1], m12},
        {m20, m12, vertices[2]},
        {m01, m12, m20},
    };
    for (auto const &tri : t)
        SphericalPolygon(tri, 3).tileTriangle(level - 1, out);
}

SphericalPolygonList SphericalPolygon::tile(int level) const
{
    SphericalPolygonList r;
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
