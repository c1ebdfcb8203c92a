#include "display/render/d3d/Overlays.h"

#include "playback/MetadataSamples.h"

#include <cmath>
#include <cstdio>

namespace local {

// ----- GPS -----

GPSOverlayRenderer::GPSOverlayRenderer(std::string const &name, unsigned long order, IRendererClient *client)
    : ViewPortRenderer(name, order), m_valid(false), m_values{-1000.0, -1000.0, -1000.0, -1000.0, -1000.0, -1000.0},
      m_client(client)
{
}

GPSOverlayRenderer::~GPSOverlayRenderer()
{
    if (m_client)
        m_client->UpdateGPSData(false, -1000.0, -1000.0, -1000.0, -1000.0, -1000.0, -1000.0);
}

void GPSOverlayRenderer::UpdateSample(RCSample *sample, unsigned long time)
{
    if (auto *gps = dynamic_cast<RCGPSSample *>(sample)) {
        m_values[0] = gps->GetLatitude();
        m_values[1] = gps->GetLongitude();
        m_values[2] = gps->GetElevation();
        m_values[3] = gps->GetSpeed();
        m_values[4] = gps->GetCourse();
        m_values[5] = gps->GetMagVariation();
        m_startTime = gps->GetStartTime();
        m_endTime = gps->GetEndTime();
        m_lastTime = time;
        m_valid = true;
    } else {
        m_startTime = 0xFFFFFFFFu;
        m_endTime = 1;
        m_lastTime = 0;
        m_valid = false;
    }
}

void GPSOverlayRenderer::Paint()
{
    m_valid = m_valid && m_startTime <= m_lastTime && m_lastTime <= m_endTime;
    if (m_client)
        m_client->UpdateGPSData(m_valid, m_values[0], m_values[1], m_values[2], m_values[3], m_values[4], m_values[5]);
}

// ----- Attitude -----

AttitudeOverlayRenderer::AttitudeOverlayRenderer(boost::shared_ptr<CViewText> const &text, std::string const &name,
                                                 unsigned long order, IRendererClient *client)
    : ViewPortRenderer(name, order), m_heading(0), m_pitch(0), m_bank(0), m_client(client), m_text(text)
{
}

void AttitudeOverlayRenderer::UpdateSample(RCSample *sample, unsigned long time)
{
    if (auto *attitude = dynamic_cast<RCAttitudeSample *>(sample)) {
        m_heading = attitude->GetHeading();
        m_pitch = attitude->GetPitch();
        m_bank = attitude->GetBank();
        m_startTime = attitude->GetStartTime();
        m_endTime = attitude->GetEndTime();
        m_lastTime = time;
    } else {
        m_startTime = 0xFFFFFFFFu;
        m_endTime = 1;
        m_lastTime = 0;
    }
}

double AttitudeOverlayRenderer::CompassEntry(double angle)
{
    static double const entries[9] = {0, 45, 90, 135, 180, 225, 270, 315, 359.999};
    double best = entries[0], bestDistance = 1e9;
    for (double e : entries) {
        double d = std::fmod(std::fabs(angle - e), 360.0);
        if (d > 180)
            d = 360 - d;
        if (d < bestDistance) {
            bestDistance = d;
            best = e;
        }
    }
    return best;
}

std::string AttitudeOverlayRenderer::CompassText(double entry)
{
    char text[51];
    std::snprintf(text, sizeof text, "%3.0f\xC2\xB0", entry);
    return text;
}

void AttitudeOverlayRenderer::Paint()
{
    double h = (m_client ? m_client->GetCurrentViewerAzimuth() : 0.0f) + m_heading;
    while (h >= 360)
        h -= 360;
    while (h < 0)
        h += 360;
    double const c = CompassEntry(h);
    bool const valid = m_startTime <= m_lastTime && m_lastTime <= m_endTime;
    if (m_client)
        m_client->UpdateCompassData(valid, c);
    if (valid && m_text) {
        m_text->SetText(CompassText(c));
        if (!m_client || m_client->GetInteractivityVisibility().GetViewportVisibility())
            m_text->Paint();
    }
}

void AttitudeOverlayRenderer::Refresh()
{
    UpdateSample(nullptr, m_lastTime);
    if (m_text)
        m_text->Paint();
}

}  // namespace local
