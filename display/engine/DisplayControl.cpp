/*
 * Steers a view over a sphere and converts between window pixels and directions. Callers set
 * rates, start animations or nudge one value; UpdateAndGetViewingAxis then applies one pass of the
 * movement, brings the fields back into range, hands them out and clears m_changed. An animation
 * is kept as a fixed step per pass plus one pass counter, which direction and translation share,
 * so PanView has to come before TranslateView when both are to run. The pixel conversions read the
 * same fields, so their results follow the view as it moves.
 */
#include "display/engine/DisplayControl.h"

#include "core/DebugOutput.h"
#include "geometry/CartesianVector.h"
#include "geometry/Transformation.h"

#include <algorithm>
#include <cmath>

namespace local {

namespace {

// Latitude comes first, so callers pass elevation before azimuth.
SphericalVector FromDegrees(float latitude, float longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

}  // namespace

CDisplayControl::CDisplayControl()
    : m_elevation(0), m_azimuth(0), m_bank(0), m_fieldOfView(90), m_x(0), m_y(0), m_maxX(0.1f), m_minX(-0.1f),
      m_maxY(0.1f), m_minY(-0.1f), m_viewportWidth(0), m_viewportHeight(0), m_azimuthRate(0), m_elevationRate(0),
      m_xRate(0), m_yRate(0), m_goal(RadianAngle(0.0f), RadianAngle(0.0f)), m_azimuthStep(0), m_elevationStep(0),
      m_fovStep(0), m_goalX(0), m_goalY(0), m_xStep(0), m_yStep(0), m_passesRemaining(0), m_cycle(30),
      m_changed(false)
{
}

// Adds or takes off one turn at most, so the input has to lie within -540 to 540 to end up in
// range: 190 becomes -170, while exactly 180 and -180 stay as they are.
float CDisplayControl::LimitAz(float angle)
{
    if (angle < -180.0f)
        return angle + 360.0f;
    if (angle > 180.0f)
        return angle - 360.0f;
    return angle;
}

float CDisplayControl::LimitEl(float angle) { return std::min(90.0f, std::max(-90.0f, angle)); }

// Within these bounds half the field of view lies between 2.5 and 60 degrees, where the tangent
// that GetDistance divides by is finite and above zero.
float CDisplayControl::LimitFOV(float fov) { return std::min(120.0f, std::max(5.0f, fov)); }

// Azimuth and bank wrap round, while the other values stop at their bounds.
void CDisplayControl::CheckViewingLimits()
{
    m_azimuth = LimitAz(m_azimuth);
    m_bank = LimitAz(m_bank);
    m_elevation = LimitEl(m_elevation);
    m_fieldOfView = LimitFOV(m_fieldOfView);
    m_x = std::min(m_maxX, std::max(m_x, m_minX));
    m_y = std::min(m_maxY, std::max(m_y, m_minY));
}

float CDisplayControl::GetDistance(float width) const
{
    // Half the width over the tangent of half the angle: 800 pixels at 90 degrees give 800 / (2 *
    // 1) = 400, and a narrower view gives a longer distance.
    return static_cast<float>(width / (2.0 * std::tan(m_fieldOfView * RADIANS_PER_DEGREE / 2.0)));
}

// The current translation is not touched here; it moves inside the new limits at the next
// CheckViewingLimits.
void CDisplayControl::SetTranslationLimits(float maxX, float minX, float maxY, float minY)
{
    m_maxX = maxX;
    m_minX = minX;
    m_maxY = maxY;
    m_minY = minY;
}

void CDisplayControl::ResizeScene(int width, int height)
{
    m_viewportWidth = width;
    m_viewportHeight = height;
    m_changed = true;
}

void CDisplayControl::UpdateBankGoal(float bank)
{
    m_bank = bank;
    m_changed = true;
}

void CDisplayControl::PanningVector(float azimuthRate, float elevationRate)
{
    m_azimuthRate = azimuthRate;
    m_elevationRate = elevationRate;
    m_changed = true;
}

void CDisplayControl::TranslatingRate(float xRate, float yRate)
{
    m_xRate = xRate;
    m_yRate = yRate;
    m_changed = true;
}

void CDisplayControl::PanView(SphericalVector const &goal, float fieldOfView, unsigned long ms)
{
    // Whole passes only: 500 ms at a cycle of 30 gives 16, and a turn of 40 degrees then takes 2.5
    // per pass. A zero cycle gives 0 passes and so a jump, not a division by zero.
    unsigned long n = m_cycle ? ms / m_cycle : 0;
    float goalLatitude = goal.latitude().degrees();
    float goalLongitude = goal.longitude().degrees();
    if (ms == 0 || n == 0) {
        m_elevation = goalLatitude;
        m_azimuth = goalLongitude;
        m_fieldOfView = fieldOfView;
        m_changed = true;
        return;
    }
    m_goal = goal;
    m_passesRemaining = static_cast<std::uint32_t>(n);
    // The plain difference: an animation from 170 to -170 runs through 0.
    m_azimuthStep = (goalLongitude - m_azimuth) / n;
    m_elevationStep = (goalLatitude - m_elevation) / n;
    m_fovStep = (fieldOfView - m_fieldOfView) / n;
    // A direction animation moves no translation unless TranslateView follows.
    m_xStep = 0;
    m_yStep = 0;
}

void CDisplayControl::TranslateView(float x, float y, unsigned long ms)
{
    unsigned long n = m_cycle ? ms / m_cycle : 0;
    if (ms == 0 || n == 0) {
        m_x = x;
        m_y = y;
        m_changed = true;
        return;
    }
    // Alone (no animation running) it leaves the direction still; after PanView both run together.
    if (m_passesRemaining == 0) {
        m_azimuthStep = 0;
        m_elevationStep = 0;
        m_fovStep = 0;
    }
    m_goalX = x;
    m_goalY = y;
    // This replaces the count PanView set, so both calls need the same ms for both movements to
    // end on their goals.
    m_passesRemaining = static_cast<std::uint32_t>(n);
    m_xStep = (x - m_x) / n;
    m_yStep = (y - m_y) / n;
}

// Bank becomes level at once, while direction and field of view glide back: 16 passes at the
// initial cycle of 30. The translation keeps its value.
void CDisplayControl::ResetView()
{
    m_bank = 0;
    m_changed = true;
    PanView(FromDegrees(0.0f, 0.0f), 90.0f, 500);
}

// The reference has to name one of the view fields, since the limits are applied to the fields and
// not to the argument.
void CDisplayControl::Step(float &value, float delta)
{
    value += delta;
    CheckViewingLimits();
    m_changed = true;
}

// A twentieth of the current value, so zooming is proportional: 90 goes to 85.5, and zooming out
// again gives 89.775, not exactly 90.
void CDisplayControl::ZoomIn() { Step(m_fieldOfView, -m_fieldOfView / 20.0f); }
void CDisplayControl::ZoomOut() { Step(m_fieldOfView, m_fieldOfView / 20.0f); }
// The turn scales with the field of view, so it covers a similar share of the picture at any zoom:
// 4.5 degrees at 90, 1 degree at 20.
void CDisplayControl::ViewLeft() { Step(m_azimuth, -m_fieldOfView / 20.0f); }
void CDisplayControl::ViewRight() { Step(m_azimuth, m_fieldOfView / 20.0f); }
void CDisplayControl::ViewUp() { Step(m_elevation, m_fieldOfView / 20.0f); }
void CDisplayControl::ViewDown() { Step(m_elevation, -m_fieldOfView / 20.0f); }
void CDisplayControl::ViewRollLeft() { Step(m_bank, -m_fieldOfView / 90.0f); }
void CDisplayControl::ViewRollRight() { Step(m_bank, m_fieldOfView / 90.0f); }
void CDisplayControl::ViewShiftLeft() { Step(m_x, m_fieldOfView / 20.0f); }
void CDisplayControl::ViewShiftRight() { Step(m_x, -m_fieldOfView / 20.0f); }
void CDisplayControl::ViewShiftUp() { Step(m_y, m_fieldOfView / 20.0f); }
void CDisplayControl::ViewShiftDown() { Step(m_y, -m_fieldOfView / 20.0f); }

bool CDisplayControl::UpdateAndGetViewingAxis(float &azimuth, float &elevation, float &bank, float &fieldOfView,
                                              float &x, float &y)
{
    bool changed;
    if (m_azimuthRate != 0 || m_elevationRate != 0 || m_xRate != 0 || m_yRate != 0) {
        // Rates count per ten passes, so a rate of 5 moves half a degree in each pass.
        m_elevation += m_elevationRate / 10.0f;
        m_azimuth += m_azimuthRate / 10.0f;
        m_x += m_xRate / 10.0f;
        m_y += m_yRate / 10.0f;
        changed = true;
    } else {
        changed = m_changed;
    }
    // An animation adds its steps on top of any rate movement made above in the same pass.
    if (m_passesRemaining > 0) {
        std::uint32_t was = m_passesRemaining--;
        m_elevation += m_elevationStep;
        m_azimuth += m_azimuthStep;
        m_fieldOfView += m_fovStep;
        m_x += m_xStep;
        m_y += m_yStep;
        // The last pass adds its step like the others; the view is not set to the goal, so float
        // rounding may leave a tiny difference.
        if (was == 1)
            displayDebugString("CDisplayControl::UpdateAndGetViewingAxis() Goal Reached: view %.2f,%.2f goal "
                               "%.2f,%.2f \n",
                               m_azimuth, m_elevation, m_goal.longitude().degrees(), m_goal.latitude().degrees());
        changed = true;
    }
    // Checked once after both movements, so an azimuth that ran to 181 is handed out as -179.
    CheckViewingLimits();
    azimuth = m_azimuth;
    elevation = m_elevation;
    bank = m_bank;
    fieldOfView = m_fieldOfView;
    x = m_x;
    y = m_y;
    m_changed = false;
    return changed;
}

// Unlike UpdateAndGetViewingAxis this neither advances the movement nor clears m_changed, so the
// next pass still reports the change.
void CDisplayControl::GetCurrentViewingAxis(float &azimuth, float &elevation, float &bank, float &fieldOfView,
                                            float &x, float &y)
{
    CheckViewingLimits();
    azimuth = m_azimuth;
    elevation = m_elevation;
    bank = m_bank;
    fieldOfView = m_fieldOfView;
    x = m_x;
    y = m_y;
}

PerspectiveProjection CDisplayControl::GetPerspectiveProjection() const
{
    // The width goes in as pixels, so projected points come out in pixels from the viewport
    // centre, as TranslatePoint expects.
    return PerspectiveProjection(FromDegrees(m_elevation, m_azimuth), GetDistance(static_cast<float>(m_viewportWidth)));
}

// Window y grows downwards and projection y upwards, hence the flip. In an 800 by 600 window the
// pixel (500, 200) becomes (100, 100), and that turns back into (500, 200).
FPoint CDisplayControl::TranslatePoint(FPoint const &point, PointDirection direction) const
{
    FPoint c = GetViewPortCenter();
    if (direction == eToProjection)
        return FPoint(point.x() - c.x(), c.y() - point.y());
    return FPoint(c.x() + point.x(), c.y() - point.y());
}

FPoint CDisplayControl::HPtoXY(SphericalVector const &direction) const
{
    PerspectiveProjection projection = GetPerspectiveProjection();
    CartesianVector axis(FromDegrees(m_elevation, m_azimuth));
    axis = Transformation(1.0f, 1.0f, RadianAngle(0.0f), -m_x, -m_y).transform(axis);
    // The bank is applied with the opposite sign to the one in XYtoHP, about the viewing axis.
    CartesianVector turned =
        RotationalTransformation(RadianAngle(DegreeAngle(-m_bank)), axis).transform(CartesianVector(direction));
    return TranslatePoint(projection.sphericalToProjection(SphericalVector(turned)), eToWindow);
}

SphericalVector CDisplayControl::XYtoHP(FPoint const &point) const
{
    PerspectiveProjection projection = GetPerspectiveProjection();
    SphericalVector onSphere = projection.projectionToSpherical(TranslatePoint(point, eToProjection));
    CartesianVector axis(FromDegrees(m_elevation, m_azimuth));
    CartesianVector turned =
        RotationalTransformation(RadianAngle(DegreeAngle(m_bank)), axis).transform(CartesianVector(onSphere));
    return SphericalVector(Transformation(1.0f, 1.0f, RadianAngle(0.0f), m_x, m_y).transform(turned));
}

SphericalVector CDisplayControl::GetDeltaVector(FPoint const &point) const
{
    SphericalVector c = XYtoHP(GetViewPortCenter());
    SphericalVector p = XYtoHP(point);
    // Wrapping keeps the short way round: a centre at 175 and a point at -175 differ by -350,
    // which becomes 10.
    float azimuth = LimitAz(p.longitude().degrees() - c.longitude().degrees());
    float elevation = LimitEl(p.latitude().degrees() - c.latitude().degrees());
    return FromDegrees(elevation, azimuth);
}

}  // namespace local
