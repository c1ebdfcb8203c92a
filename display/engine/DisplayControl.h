#pragma once
// What the user sees of the sphere: viewing direction, bank, horizontal field of view and a small
// translation in the screen plane, with goals and rates for smooth movement, limits on every
// value, and the conversion between window pixels and directions. Angles are degrees.
#include "geometry/FPoint.h"
#include "geometry/Projection.h"
#include "geometry/SphericalVector.h"

#include <cstdint>

namespace local {

class CDisplayControl
{
public:
    CDisplayControl();
    CDisplayControl(CDisplayControl const &) = default;
    CDisplayControl &operator=(CDisplayControl const &) = default;
    virtual ~CDisplayControl() = default;

    float GetAzimuth() const { return m_azimuth; }
    float GetElevation() const { return m_elevation; }
    float GetBank() const { return m_bank; }
    float GetFOV() const { return m_fieldOfView; }
    float GetXTranslation() const { return m_x; }
    float GetYTranslation() const { return m_y; }
    bool GetViewChanged() const { return m_changed; }
    int GetViewPortWidth() const { return m_viewportWidth; }
    int GetViewPortHeight() const { return m_viewportHeight; }
    FPoint GetViewPortCenter() const { return FPoint(m_viewportWidth * 0.5f, m_viewportHeight * 0.5f); }
    void SetQuarryCycle(unsigned cycle) { m_cycle = cycle; }
    unsigned GetPassesRemaining() const { return m_passesRemaining; }

    void SetTranslationLimits(float maxX, float minX, float maxY, float minY);
    void ResizeScene(int width, int height);
    void UpdateBankGoal(float bank);
    // Continuous movement per ten passes; (0, 0) stops it.
    void PanningVector(float azimuthRate, float elevationRate);
    void TranslatingRate(float xRate, float yRate);
    // Animate towards a goal over ms; a time shorter than one cycle jumps at once.
    void PanView(SphericalVector const &goal, float fieldOfView, unsigned long ms);
    void TranslateView(float x, float y, unsigned long ms);
    void ResetView();

    void ZoomIn();
    void ZoomOut();
    void ViewLeft();
    void ViewRight();
    void ViewUp();
    void ViewDown();
    void ViewRollLeft();
    void ViewRollRight();
    void ViewShiftLeft();
    void ViewShiftRight();
    void ViewShiftUp();
    void ViewShiftDown();

    PerspectiveProjection GetPerspectiveProjection() const;
    FPoint HPtoXY(SphericalVector const &direction) const;
    SphericalVector XYtoHP(FPoint const &point) const;
    SphericalVector GetDeltaVector(FPoint const &point) const;
    // One pass of the paint thread: advances rates and animations; true when the view changed.
    bool UpdateAndGetViewingAxis(float &azimuth, float &elevation, float &bank, float &fieldOfView, float &x,
                                 float &y);
    void GetCurrentViewingAxis(float &azimuth, float &elevation, float &bank, float &fieldOfView, float &x,
                               float &y);

    // Image-plane distance for a viewport width at the current field of view.
    float GetDistance(float width) const;
    static float LimitAz(float angle);
    static float LimitEl(float angle);
    static float LimitFOV(float fov);

private:
    enum PointDirection { eToProjection, eToWindow };
    void CheckViewingLimits();
    void Step(float &value, float delta);
    FPoint TranslatePoint(FPoint const &point, PointDirection direction) const;

    float m_elevation;
    float m_azimuth;
    float m_bank;
    float m_fieldOfView;
    float m_x;
    float m_y;
    float m_maxX;
    float m_minX;
    float m_maxY;
    float m_minY;
    std::int32_t m_viewportWidth;
    std::int32_t m_viewportHeight;
    float m_azimuthRate;
    float m_elevationRate;
    float m_xRate;
    float m_yRate;
    SphericalVector m_goal;
    float m_azimuthStep;
    float m_elevationStep;
    float m_fovStep;
    float m_goalX;
    float m_goalY;
    float m_xStep;
    float m_yStep;
    std::uint32_t m_passesRemaining;
    std::uint32_t m_cycle;
    bool m_changed;
};

}  // namespace local
