#include "playback/MetadataSamples.h"

namespace {

// A centre difference taken the short way round (once: inputs are angles within a turn).
float ShortWay(float d)
{
    if (d > 180.0f)
        d -= 360.0f;
    else if (d < -180.0f)
        d += 360.0f;
    return d;
}

}  // namespace

bool RCViewportPathSample::GetInterpolatedCoord(std::uint32_t t, double &horizontal, double &vertical,
                                                double &rotation, double &width) const
{
    std::uint32_t const start = GetStartTime();
    std::uint32_t const end = GetEndTime();
    if (t < start || t > end)
        return false;
    // Equal times would make 0/0; no source makes one, and the start view is the sound answer.
    std::int32_t const span = static_cast<std::int32_t>(end - start);
    float f = span == 0 ? 0.0f : static_cast<float>(static_cast<double>(t - start) / static_cast<double>(span));
    if (!(f >= 0.0f))
        f = 0.0f;
    else if (f > 1.0f)
        f = 1.0f;

    local::CInteractivity::CCoord const a = m_path.GetStartCoord();
    local::CInteractivity::CCoord const b = m_path.GetEndCoord();
    float const dx = ShortWay(b.GetCenterX() - a.GetCenterX());
    float const dy = ShortWay(b.GetCenterY() - a.GetCenterY());
    float const dw = b.GetWidth() - a.GetWidth();
    float const dr = b.GetRotation() - a.GetRotation();
    horizontal = a.GetCenterX() + f * dx;
    vertical = a.GetCenterY() + f * dy;
    rotation = a.GetRotation() + f * dr;
    width = a.GetWidth() + f * dw;
    return true;
}
