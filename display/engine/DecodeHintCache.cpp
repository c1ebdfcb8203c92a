#include "display/engine/DecodeHintCache.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "lens/Lens.h"
#include "playback/RCPartialDecodeHint.h"

#include <boost/thread/lock_guard.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace local {

CDecodeHintCache::~CDecodeHintCache() { Clear(); }

void CDecodeHintCache::Clear()
{
    boost::lock_guard<boost::mutex> lock(m_lock);
    m_entries.clear();
}

RCPartialDecodeHint *CDecodeHintCache::Get(unsigned short site, float const raw[7], RCPtr<Sensor> const &sensor)
{
    boost::lock_guard<boost::mutex> lock(m_lock);
    auto found = m_entries.find(site);
    if (found != m_entries.end() && found->second.hint && std::equal(raw, raw + 7, found->second.raw))
        return ZEB::IPtr<RCPartialDecodeHint>(found->second.hint).release();
    if (!sensor)
        return nullptr;
    RCPartialDecodeHint *hint = Compute(site, raw, *sensor);
    if (!hint)
        return nullptr;
    Entry &entry = m_entries[site];
    std::copy(raw, raw + 7, entry.raw);
    entry.hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(hint);
    return ZEB::IPtr<RCPartialDecodeHint>(entry.hint).release();
}

namespace {

// A point of an arc at the antimeridian goes to the side where the arc starts.
SphericalVector OnStartSide(SphericalVector const &point, SphericalVector const &start)
{
    if (std::fabs(point.longitude().degrees()) <= 179.9999f)
        return point;
    float lon = std::fabs(point.longitude().radians());
    if (!(start.longitude().radians() > 0))
        lon = -lon;
    return SphericalVector(point.latitude(), RadianAngle(lon));
}

// Truncated to an unsigned pixel value; values past the range are held at its ends.
std::uint32_t Pixel(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 4294967040.0f)
        return 0xFFFFFF00u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace

RCPartialDecodeHint *CDecodeHintCache::Compute(unsigned short site, float const raw[7], Sensor &sensor)
{
    Lens *lens = sensor.getLens(site);
    if (!lens)
        return nullptr;
    SphericalPolygonList polygons = sensor.getIntersectionWithViewportForLens(
        site, raw[0], raw[1], raw[2], std::min(raw[3] + 5.0f, 180.0f), std::min(raw[4] + 10.0f, 180.0f), raw[5],
        raw[6]);
    RCPartialDecodeHint *hint = new RCPartialDecodeHint();
    if (polygons.empty()) {
        hint->AddRegion(0, 0, 0, 0);
        return hint;
    }
    for (SphericalPolygon const &polygon : polygons) {
        std::vector<SphericalVector> vertices = polygon.getVertices();
        if (vertices.empty())
            continue;
        std::vector<FPoint> points;
        for (std::size_t i = 0; i < vertices.size(); ++i) {
            SphericalVector const &from = vertices[i];
            SphericalVector const &to = vertices[(i + 1) % vertices.size()];
            std::vector<SphericalVector> along{from};
            GreatCircleArc arc(from, to);
            for (float f : {0.2f, 0.4f, 0.6f, 0.8f})
                along.push_back(OnStartSide(arc.arcPoint(f), from));
            for (SphericalVector const &v : along) {
                FPoint p = lens->getCCDImagePoint(v);
                // A direction the lens cannot map adds nothing to the box.
                if (std::isfinite(p.x()) && std::isfinite(p.y()))
                    points.push_back(p);
            }
        }
        if (points.empty())
            continue;
        float minX = points[0].x(), maxX = minX, minY = points[0].y(), maxY = minY;
        for (FPoint const &p : points) {
            minX = std::min(minX, p.x());
            maxX = std::max(maxX, p.x());
            minY = std::min(minY, p.y());
            maxY = std::max(maxY, p.y());
        }
        minX = std::max(minX, 0.0f);
        maxX = std::max(maxX, 0.0f);
        minY = std::max(minY, 0.0f);
        maxY = std::max(maxY, 0.0f);
        float width = std::max(0.0f, maxX - minX);
        float height = std::max(0.0f, maxY - minY);
        // (top row, left column, width, height), each truncated.
        hint->AddRegion(Pixel(minY), Pixel(minX), Pixel(width), Pixel(height));
    }
    if (hint->getNumOfRegions() == 0)
        hint->AddRegion(0, 0, 0, 0);
    return hint;
}

}  // namespace local
