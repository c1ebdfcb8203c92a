#pragma once
// The GPS and attitude overlays: the GPS fix valid at the current time goes to the display
// engine; the compass heading of the view, from the camera's attitude, goes to the engine and
// is shown as a small text over the view.
#include "display/render/AbsDisplayRenderer.h"
#include "display/render/d3d/ViewFigures.h"

namespace local {

class GPSOverlayRenderer : public ViewPortRenderer
{
public:
    GPSOverlayRenderer(std::string const &name, unsigned long order, IRendererClient *client);
    ~GPSOverlayRenderer() override;

    void Paint() override;
    void UpdateSample(RCSample *sample, unsigned long time) override;
    void Refresh() override { UpdateSample(nullptr, m_lastTime); }

private:
    bool m_valid;
    double m_values[6];
    IRendererClient *m_client;
};

class AttitudeOverlayRenderer : public ViewPortRenderer
{
public:
    AttitudeOverlayRenderer(boost::shared_ptr<CViewText> const &text, std::string const &name, unsigned long order,
                            IRendererClient *client);

    void Paint() override;
    void UpdateSample(RCSample *sample, unsigned long time) override;
    void Refresh() override;

    // The compass entry nearest to an angle (0, 45, ..., 315, 359.999; the earlier on a tie).
    static double CompassEntry(double angle);
    // "%3.0f" and the degree sign.
    static std::string CompassText(double entry);

private:
    double m_heading;
    double m_pitch;
    double m_bank;
    IRendererClient *m_client;
    boost::shared_ptr<CViewText> m_text;
};

}  // namespace local
