#pragma once
// The renderer base that the display engine drives: the view with its limits and aspect rule,
// one lens renderer per lens stream, the named viewport overlays, the per-lens "updated" marks and
// the fixed order in which a frame is painted. A back end supplies the device operations.
#include "core/GUID.h"
#include "display/render/AbsDisplayRendererClient.h"
#include "display/render/IRendererClient.h"
#include "geometry/FPoint.h"
#include "geometry/SphericalPolygon.h"
#include "playback/OSIndependent.h"
#include "playback/ProjectionGeometry.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class RCSample;
class RCLensSample;

// Root of lens and overlay renderers.
class AbsVideoRenderer
{
public:
    virtual ~AbsVideoRenderer() = default;
    virtual void Paint() = 0;
};

// A named overlay (GPS, attitude, interactivity, frame rate), painted in ascending paint order.
class ViewPortRenderer : public AbsVideoRenderer
{
public:
    ViewPortRenderer(std::string const &name, unsigned long paintOrder);
    ~ViewPortRenderer() override = default;

    void Paint() override = 0;
    virtual void UpdateSample(RCSample *sample, unsigned long time) = 0;
    // Drops the held sample (an update with no sample at the last time).
    virtual void Refresh() = 0;
    virtual local::GUID::CGUID InteractivityHit(short x, short y, bool &hit);

    std::string GetName() const { return m_name; }
    unsigned long GetPaintOrder() const { return m_paintOrder; }

protected:
    unsigned long m_paintOrder;
    std::uint32_t m_startTime;
    std::uint32_t m_endTime;
    unsigned long m_lastTime;
    std::string m_name;
    bool m_flag;
};

// What a lens renderer knows of a pan-tilt-zoom (mirror) lens.
struct LensMirrorInfo
{
    double azimuth = 0;
    double elevation = 0;
    double fieldOfView = 0;
    std::uint32_t lens = 0;
    bool rotating = false;
    bool mirrored = false;
    bool valid = false;
};

// The footprint of a mirror lens on the sphere and its four texture points.
struct LensFootprint
{
    local::SphericalPolygon polygon;
    std::vector<local::FPoint> texturePoints;
};

// One lens stream's newest image and projection geometry, handed from the compositor thread
// to the paint thread under the sample lock.
class LensRenderer : public AbsVideoRenderer
{
public:
    LensRenderer(unsigned lens, unsigned drawOrder);
    ~LensRenderer() override;
    LensRenderer(LensRenderer const &) = delete;
    LensRenderer &operator=(LensRenderer const &) = delete;

    void Paint() override = 0;
    virtual void PaintPTZ(bool image, bool outline, bool applyModel);
    // Keeps a new sample (one reference of its own) unless it equals the held one; a null
    // sample drops the held one.
    virtual void UpdateSample(RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry,
                              unsigned long time);
    // The held sample with a reference for the caller, or null.
    virtual RCLensSample *GetSample();
    virtual void RefreshSample();
    virtual void GetSampleState(RCLensSample *&sample, boost::intrusive_ptr<ProjectionGeometry> &geometry,
                                bool &sampleUpdated, bool &geometryUpdated, bool clear);
    virtual bool IsUpdated();
    virtual void SetUpdated();
    virtual void SetColorBalance(unsigned long base, unsigned long range);
    virtual bool IsSampleCompatible(RCLensSample const *sample) = 0;
    virtual bool GetMirrorInfo(LensMirrorInfo &info);
    virtual void PaintPTZImage(LensFootprint const &footprint) = 0;
    virtual void PaintPTZOutline(LensFootprint const &footprint);
    virtual LensFootprint GetFootprint();

    unsigned GetDrawOrder() const { return m_drawOrder; }
    unsigned GetLensNumber() const { return m_lens; }

protected:
    // Under the sample lock: refreshes the mirror data from a newly updated sample.
    void RefreshMirrorData();

    unsigned m_drawOrder;
    OSIndependentCriticalSection m_sampleLock;
    std::uint32_t m_sampleStartTime;
    std::uint32_t m_sampleEndTime;
    std::uint32_t m_uploadTime;
    std::uint32_t m_lastTime;
    unsigned m_lens;
    RCLensSample *m_sample;
    boost::intrusive_ptr<ProjectionGeometry> m_geometry;
    bool m_sampleUpdated;
    bool m_geometryUpdated;
    LensMirrorInfo m_mirror;
    LensFootprint m_footprint;
};

namespace local {

// The overlay kind chosen from a sample's class.
enum ViewPortOverlayRendererType {
    eUnknownOverlay = 0,
    eAttitudeOverlay = 1,
    eGPSOverlay = 2,
    eInteractivityOverlay = 3
};

class AbsDisplayRenderer
{
public:
    AbsDisplayRenderer();
    virtual ~AbsDisplayRenderer();
    AbsDisplayRenderer(AbsDisplayRenderer const &) = delete;
    AbsDisplayRenderer &operator=(AbsDisplayRenderer const &) = delete;

    virtual void Init() = 0;
    virtual void Paint();
    virtual void ReSize(int width, int height);
    virtual void Shutdown() = 0;
    virtual std::string GetRendererString() = 0;
    virtual void setFrustum(double hfov, double vfov) = 0;
    virtual void ClearBackBuffer() = 0;
    virtual void SetModelRotationScale() = 0;
    virtual void SwapBuffers() = 0;
    virtual bool BeginScene() = 0;
    virtual bool EndScene() = 0;
    virtual void SetHorizon(float heading, float pitch, float bank) = 0;
    virtual void GetHorizon(float &heading, float &pitch, float &bank) = 0;
    virtual void SetViewport(int width, int height) = 0;
    virtual void EnableHorizonMode(bool on);
    virtual bool CaptureFrontBuffer(const char *file);
    virtual bool CaptureViewportTextureToFile(const char *file);
    virtual bool CaptureToFile(unsigned long width, unsigned long height, const char *file, float heading, float pitch,
                               float bank, float hfov, float vfov, float x, float y);
    virtual bool RecordNextFrameToAVI();
    // Whether the Paint after the last RecordNextFrameToAVI wrote that frame into the file (a full
    // or failing file leaves it out); false when none was asked for.
    virtual bool AVIFrameWritten();
    virtual bool CloseAVIFile();
    virtual bool SetupAVIFile(std::string file, unsigned width, unsigned height, float rate);
    virtual bool GetNextRenderedPixelValue(unsigned long x, unsigned long y);
    virtual bool GetRenderedPixelValue(unsigned long &value);
    virtual GUID::CGUID InteractivityHit(short x, short y, bool &hit);
    virtual bool TakeContext() = 0;
    virtual void ReleaseContext() = 0;
    virtual boost::shared_ptr<LensRenderer> ConstructRenderer(unsigned lens, RCLensSample const *sample,
                                                              unsigned drawOrder) = 0;
    virtual boost::shared_ptr<ViewPortRenderer> ConstructViewPortOverlayRenderer(
        std::string const &name, ViewPortOverlayRendererType const &type, unsigned long order, unsigned long x,
        unsigned long y, IRendererClient *client) = 0;
    virtual void getHeadingPitchBankFieldofview(long &heading, long &pitch, long &bank, long &hfov, long &vfov,
                                                long &x, long &y);
    virtual void getHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov, float &vfov,
                                                float &x, float &y);
    // Azimuth, elevation, bank, horizontal and vertical field of view, x and y translation.
    virtual void getRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov,
                                                   float &vfov, float &x, float &y);
    virtual void ToggleMemoryMode();

    // View.
    void setHeading(float heading);
    void setPitch(float pitch);
    void setBank(float bank);
    void setHeadingPitchBank(float heading, float pitch, float bank, float x, float y);
    void setHeadingPitchBankFieldofview(float heading, float pitch, float bank, float hfov, float vfov, float x,
                                        float y, bool computeAspect);
    void setHeadingPitchBankHorizFieldofview(float heading, float pitch, float bank, float hfov);
    void setFieldOfView(float hfov, float vfov);
    void setFieldOfViewHorizontalPreserveAspect(float hfov, bool force);
    void setFieldOfViewVerticalPreserveAspect(float vfov, bool force);
    void setFieldOfViewAspectRatio(float aspect);
    void getFieldOfView(float &hfov, float &vfov);
    void setHeading(int heading);
    void setPitch(int pitch);
    void setBank(int bank);
    void setFieldOfView(int hfov, int vfov);
    void setHeadingPitchBank(int heading, int pitch, int bank, int x, int y);
    void setHeadingPitchBankFieldofview(int heading, int pitch, int bank, int hfov, int vfov, int x, int y);
    void setFieldOfViewHorizontalPreserveAspect(int hfov);
    void setFieldOfViewVerticalPreserveAspect(int vfov);
    float GetAspect() const;

    // Lens renderers.
    void Add(boost::shared_ptr<LensRenderer> const &renderer);
    boost::shared_ptr<LensRenderer> GetStreamRenderer(unsigned lens, RCLensSample *sample,
                                                      boost::intrusive_ptr<ProjectionGeometry> const &geometry);
    boost::shared_ptr<LensRenderer> FindStreamRenderer(unsigned lens);
    std::vector<unsigned> GetListOfStreams();
    void UpdateRenderList(std::vector<boost::shared_ptr<LensRenderer> > &list);
    void ClearAll();

    // Per-lens state.
    void LensUpdated(unsigned lens);
    bool IsLensUpdated(unsigned lens);
    void ClearLensUpdated();
    bool SetLensDirty(unsigned long lens);
    bool SetAllLensesDirty();
    bool SetLensColorBalance(unsigned long lens, unsigned long offsets, unsigned long gains);
    bool SetAllLensesColorBalance(unsigned long offsets, unsigned long gains);

    // Overlays.
    void UpdateViewPortSample(std::string const &name, IRendererClient *client, RCSample *sample,
                              unsigned long order, unsigned long x, unsigned long y, unsigned time);
    void UpdateViewPortControl(std::string const &name, IRendererClient *client, RCSample *sample,
                               unsigned long time);
    void ClearViewportSample(std::string const &name);
    boost::shared_ptr<ViewPortRenderer> FindViewPortOverlayRender(std::string const &name);
    void RemoveViewPortOverlayRenderer(std::string const &name);
    void UpdateViewportRenderList(std::list<boost::shared_ptr<ViewPortRenderer> > &list);
    void SetOverlayRendererListDirty(bool dirty);
    // The overlays in paint order (a copy, for inspection).
    std::list<boost::shared_ptr<ViewPortRenderer> > GetOverlays();

    void ToggleDisplayDebugOverlays();
    bool DisplayDebugOverlays() const { return m_debugOverlays; }
    void SetAbsDRCPtr(AbsDisplayRendererClient *client) { m_client = client; }
    AbsDisplayRendererClient *GetAbsDRCPtr() const { return m_client; }

protected:
    // The view as one consistent set: the paint thread writes it while other threads read it.
    struct ViewValues
    {
        float heading = 0, pitch = 0, bank = 0, hfov = 0, vfov = 0, x = 0, y = 0, aspect = 1;
        float maxHFov = 179.9f, maxVFov = 179.9f;
    };
    ViewValues CurrentView() const;
    static float limitFoV(float fov, float max);
    void InternalAdd(boost::shared_ptr<LensRenderer> const &renderer);
    boost::shared_ptr<ViewPortRenderer> GetViewPortOverlayRender(std::string const &name, RCSample *sample,
                                                                 unsigned long order, unsigned long x,
                                                                 unsigned long y, IRendererClient *client);

    float m_hfov;
    float m_vfov;
    float m_aspect;
    float m_pitch;
    float m_heading;
    float m_bank;
    bool m_viewChanged;
    bool m_debugOverlays;
    float m_maxHFov;
    float m_maxVFov;
    float m_xTranslation;
    float m_yTranslation;
    std::vector<boost::shared_ptr<LensRenderer> > m_paintList;
    std::multimap<unsigned, boost::shared_ptr<LensRenderer> > m_drawOrderMap;
    std::map<unsigned, boost::shared_ptr<LensRenderer> > m_streamMap;
    std::list<boost::shared_ptr<ViewPortRenderer> > m_overlays;
    std::set<unsigned> m_updatedLenses;
    boost::recursive_mutex m_lensSetLock;
    bool m_renderListDirty;
    bool m_overlayListDirty;
    boost::recursive_mutex m_paintLock;
    boost::recursive_mutex m_overlayLock;
    boost::recursive_mutex m_renderListLock;
    std::atomic<AbsDisplayRendererClient *> m_client;
    mutable boost::mutex m_viewLock; // guards the view fields above
    float m_horizonHeading;
    float m_horizonPitch;
    float m_horizonBank;
    bool m_horizonMode;
};

}  // namespace local
