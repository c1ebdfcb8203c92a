#pragma once
// The overlay that turns one interactive record into figures, paints them, answers hit tests and
// opens the record's link: a container file is handed back to the display engine, any other
// file is opened with the program the desktop associates with it. The renderer named
// "edit interactivity" draws the figure under edit with a dashed border and control points and
// opens nothing by itself.
#include "display/render/AbsDisplayRenderer.h"
#include "display/render/d3d/ControlPoints.h"
#include "display/render/d3d/ViewFigures.h"
#include "playback/RCInteractivitySample.h"

#include <boost/thread/recursive_mutex.hpp>

#include <list>

namespace local {

class CInteractivityRenderer : public ViewPortRenderer
{
public:
    CInteractivityRenderer(std::string const &name, unsigned long order, IRendererClient *client);
    ~CInteractivityRenderer() override;

    void Paint() override;
    void UpdateSample(RCSample *sample, unsigned long time) override;
    void Refresh() override { UpdateSample(nullptr, m_lastTime); }
    GUID::CGUID InteractivityHit(short x, short y, bool &activate) override;

    // Opens what the link names. A click may open any file that runs no code; without one (a
    // record that activates itself while playing) only a container file, queued for the engine.
    bool ActivateObject(GUID::CGUID const &link, bool fromClick = true);

    bool IsEditRenderer() const { return m_edit; }
    // Copies for inspection.
    std::list<boost::shared_ptr<CInteractivityObject> > GetFigures();
    boost::shared_ptr<CControlPoints> GetControlPoints();
    CInteractivity::CCoord InterpolateCoord(std::uint32_t time);

    // The tray of viewport images of every renderer, in order of their times.
    static std::list<boost::shared_ptr<CViewImage> > GetTray();

private:
    void BuildFigures(RCInteractivitySample &record);
    void MoveFigures(std::uint32_t time);
    void ClearFigures();
    bool IsHidden(GUID::CGUID const &id, int space);
    static void LayoutTray();

    CInteractivity::CCoord m_start;
    CInteractivity::CCoord m_end;
    RCInteractivitySample *m_sample;
    IRendererClient *m_client;
    std::list<boost::shared_ptr<CInteractivityObject> > m_figures;
    int m_space;
    bool m_edit;
    boost::shared_ptr<CControlPoints> m_controlPoints;
    boost::recursive_mutex m_figureLock;
    boost::recursive_mutex m_controlPointLock;
    boost::recursive_mutex m_sampleLock;
};

}  // namespace local
