/*
 * Does the arithmetic on figure coordinates and builds the figure object that holds a start and an
 * end coordinate. Differences and offsets come in two kinds: plain ones that leave angles as they
 * fall, and Norm ones that first bring them onto the circle with the helpers at the top. The sums
 * are done in double on the stored fields and narrowed to float, while SetCoord goes through the
 * virtual accessors.
 */
#include "container/file/Interactivity.h"

#include <cmath>

namespace local {

namespace {

// fmod, not repeated steps: a huge value from a file must not loop for ever. Non-finite values,
// which have no place on the circle, become 0.
double Wrap360(double v)
{
    if (!std::isfinite(v))
        return 0.0;
    double r = std::fmod(v, 360.0);
    // fmod keeps the sign of its argument, so -30 is still -30 here and becomes 330.
    if (r < 0)
        r += 360.0;
    // A tiny negative remainder such as -1e-20 rounds to exactly 360 in the addition above and
    // would fall outside [0, 360).
    if (r >= 360.0)
        r = 0.0;
    return r;
}

// Removes or adds one turn at most, so the result is the short way for differences up to 540
// degrees either way. 350 becomes -10, while 180 and -180 both stay as they are.
double ShortWay(double d)
{
    if (d > 180)
        d -= 360;
    if (d < -180)
        d += 360;
    return d;
}

float F(double v) { return static_cast<float>(v); }

} // namespace

void CInteractivity::CCoord::SetCoord(CCoord const &other)
{
    SetCenter(other.GetCenterX(), other.GetCenterY());
    SetSize(other.GetWidth(), other.GetHeight());
    SetRotation(other.GetRotation());
}

bool CInteractivity::CCoord::operator==(CCoord const &o) const
{
    // Exact comparison of the stored values: a rotation of 0 differs from one of 360, and a NaN
    // field makes a coordinate unequal even to itself.
    return m_centerX == o.m_centerX && m_centerY == o.m_centerY && m_width == o.m_width && m_height == o.m_height &&
           m_rotation == o.m_rotation;
}

CInteractivity::CCoord CInteractivity::CCoord::AngleDiff(CCoord const &o) const
{
    return CCoord(F(ShortWay(double(m_centerX) - o.m_centerX)), F(ShortWay(double(m_centerY) - o.m_centerY)),
                  F(double(m_width) - o.m_width), F(double(m_height) - o.m_height),
                  F(double(m_rotation) - o.m_rotation));
}

CInteractivity::CCoord CInteractivity::CCoord::AngleOffset(CCoord const &d, float f) const
{
    return LinearAdd(d, f);
}

CInteractivity::CCoord CInteractivity::CCoord::LinearAdd(CCoord const &d, float f) const
{
    return CCoord(F(m_centerX + double(d.m_centerX) * f), F(m_centerY + double(d.m_centerY) * f),
                  F(m_width + double(d.m_width) * f), F(m_height + double(d.m_height) * f),
                  F(m_rotation + double(d.m_rotation) * f));
}

CInteractivity::CCoord CInteractivity::CCoord::LinearSub(CCoord const &d, float f) const
{
    return CCoord(F(m_centerX - double(d.m_centerX) * f), F(m_centerY - double(d.m_centerY) * f),
                  F(m_width - double(d.m_width) * f), F(m_height - double(d.m_height) * f),
                  F(m_rotation - double(d.m_rotation) * f));
}

CInteractivity::CCoord CInteractivity::CCoord::AngleDiffNorm(CCoord const &o) const
{
    // Wrapping both ends first keeps the difference within one turn, where the single correction
    // of ShortWay is enough: 10 minus 350 gives -340, then 20. The rotation is wrapped to a
    // positive turn instead, so 10 minus 20 gives 350.
    auto centre = [](float a, float b) { return F(ShortWay(F(Wrap360(a) - Wrap360(b)))); };
    return CCoord(centre(m_centerX, o.m_centerX), centre(m_centerY, o.m_centerY), F(double(m_width) - o.m_width),
                  F(double(m_height) - o.m_height), F(Wrap360(F(Wrap360(m_rotation) - Wrap360(o.m_rotation)))));
}

CInteractivity::CCoord CInteractivity::CCoord::AngleOffsetNorm(CCoord const &d, float f) const
{
    auto centre = [f](float a, float da) {
        // Centres come out above -180 and up to 180: 170 plus a delta of 20 gives 190, returned as
        // -170.
        double v = Wrap360(F(Wrap360(a) + double(da) * f));
        if (v > 180)
            v -= 360;
        return F(v);
    };
    return CCoord(centre(m_centerX, d.m_centerX), centre(m_centerY, d.m_centerY),
                  F(m_width + double(d.m_width) * f), F(m_height + double(d.m_height) * f),
                  F(Wrap360(Wrap360(m_rotation) + double(d.m_rotation) * f)));
}

CInteractivity::CInteractivity()
    : m_type(eMark), m_space(eDefaultSpace), m_figure(eNoOutline), m_colour(255, 0, 0, 255),
      m_lineWidth(eDefaultLineWidth), m_autoActivate(false), m_borderVisibility(false), m_lineArrowhead(false),
      m_textSize(eDefaultTextSize), m_stopOnActivate(false), m_drawOrder(0xFFFFFFFFul)
{
    GUID::GUID_clear(m_id.ptr());
    GUID::GUID_generate(m_id.ptr());
}

CInteractivity::CInteractivity(tagInteractivityType type, GUID::CGUID id, tagCoordinateSpace space,
                               tagFigureType figure, CColor colour, CCoord start, CCoord end, tagLineWidth lineWidth,
                               GUID::CGUID actionLink, GUID::CGUID picture, bool autoActivate, bool borderVisibility,
                               bool lineArrowhead, std::string const &textLabel, tagTextSize textSize,
                               bool stopOnActivate, unsigned long drawOrder)
    : m_type(type), m_id(id), m_space(space), m_figure(figure), m_colour(colour), m_start(CCopy(start)),
      m_end(CCopy(end)), m_lineWidth(lineWidth), m_actionLink(actionLink), m_picture(picture),
      m_autoActivate(autoActivate), m_borderVisibility(borderVisibility), m_lineArrowhead(lineArrowhead),
      m_textLabel(textLabel), m_textSize(textSize), m_stopOnActivate(stopOnActivate), m_drawOrder(drawOrder)
{
}

} // namespace local
