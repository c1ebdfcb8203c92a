#pragma once
// The display engine: one object that owns the view, the clock, the renderer and the engine's
// paint and activation threads, and is the host of its presentation (its control and video
// surface) and the client of its renderer. A hosting control derives from it and overrides the
// notifications (ViewChanged, NewFrame, NewFile) to reach its window.
#include "container/file/Interactivity.h"
#include "core/GUID.h"
#include "core/ProtectedQueue.h"
#include "core/Timers.h"
#include "display/engine/AbsDisplay.h"
#include "display/engine/DecodeHintCache.h"
#include "display/engine/DisplayControl.h"
#include "display/engine/UpdateThread.h"
#include "display/render/AbsDisplayRenderer.h"
#include "display/render/AbsDisplayRendererClient.h"
#include "display/render/IRendererClient.h"
#include "lens/SensorLockedPtr.h"
#include "playback/ZEBInterfaces.h"
#include "playback/ZEBPresentation.h"
#include "sources/AbsFeedwell.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>
#include <set>
#include <memory>
#include <string>

class StreamManager;

namespace local {

class CDisplay : public CUpdateThreadClient,
                 public AbsDisplay,
                 public virtual ZEB::IPresentationControl,
                 public virtual ZEB::IVideoSurface,
                 public virtual IRendererClient,
                 public virtual AbsDisplayRendererClient
{
public:
    static const float m_resetFOV;
    static const SphericalVector m_resetViewSphericalVector;

    // Starts the engine: the logo source, a presentation, the clock, the stream manager and the
    // threads.
    CDisplay();
    ~CDisplay() override;
    CDisplay(CDisplay const &) = delete;
    CDisplay &operator=(CDisplay const &) = delete;

    // Host notifications, empty here.
    void ClockOutOfRange() override;
    virtual void ViewChanged() {}
    virtual void NewFrame() {}
    virtual void PlaybackStopped() {}
    virtual void NewFile(const char *) {}

    // local::AbsDisplay
    void flushAllSamples(unsigned long ms) override;
    std::int32_t AddRefContained() override;
    std::int32_t ReleaseContained() override;
    boost::shared_ptr<SensorCLockedPtr> getCalibrationCache() override;
    std::uint32_t GetCurrentPresentationTime() override;
    void NoVideoReceived(unsigned long) override {}
    void NewCalibrationEvent() override {}

    // ZEB::IUnknown of both host interfaces: nothing is counted; unknown identifiers give
    // code 15 and an emptied pointer.
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;
    std::uint32_t AddRef() const override { return 0; }
    std::uint32_t Release() const override { return 0; }
    operator ZEB::IUnknown *() override { return static_cast<ZEB::IPresentationControl *>(this); }

    // ZEB::IPresentationControl
    ZEB::ErrorPtr OpenURLInBrowser(std::string const &url, std::string const &frame,
                                   COpenFileEventsCallback *callback) override;
    ZEB::ErrorPtr StartPlayback() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr StopPlayback() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr PausePlayback() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr SeekPlayback(unsigned long) override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr SetPresentationSize(unsigned long, unsigned long) override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr GetRealPlayState(tagPlaybackState &state) override;

    // ZEB::IVideoSurface
    ZEB::ErrorPtr DisplayBitmap(ZEB::ISample *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        return ZEB::ErrorPtr();
    }
    std::uint32_t GetSurfaceWidth() override { return 100; }
    std::uint32_t GetSurfaceHeight() override { return 100; }
    bool QuerySurfaceCapabilities(std::uint32_t) override { return true; }
    ZEB::ErrorPtr PrepareOpenGLContext() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr UnprepareOpenGLContext() override { return ZEB::ErrorPtr(); }
    // Takes over the caller's reference to the sample.
    void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &geometry) override;
    void RenderFrameData(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                         boost::intrusive_ptr<ProjectionGeometry> const &geometry) override;
    void ClearDisplay(unsigned short site) override;
    void RenderViewPortOverlay(std::string const &name, RCSample *sample, std::uint32_t a, std::uint32_t b,
                               std::uint32_t c) override;
    void ClearViewPortOverlay(std::string const &name) override;
    void UpdateViewPortControl(std::string const &name, RCSample *sample, std::uint32_t a) override;
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSite(unsigned short site) override;
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short site) override;
    void realtimeRenderComplete() override;

    // IRendererClient
    void UpdateCompassData(bool valid, double heading) override;
    void UpdateGPSData(bool valid, double latitude, double longitude, double elevation, double travelSpeed,
                       double travelCourse, double magneticVariation) override;
    float GetCurrentViewerAzimuth() override;
    bool GetFileToBuffer(GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer) override;
    bool GetFilePath(GUID::CGUID const &guid, std::string &path) override;
    float GetCurrentViewerFOV() override;
    FPoint HPtoXY(SphericalVector const &direction) override;
    SphericalVector XYtoHP(FPoint const &point) override;
    bool OpenNewFile(std::string &path) override;
    GUID::CGUID GetGUIDtoHide() override;
    CInteractivity::CVisibility GetInteractivityVisibility() override;
    void SetPlayback(bool play) override;
    bool GetAutoActivateEnable() override { return m_autoActivate.load(); }
    bool GetVrixActivateExternalViewer() override { return m_externalViewer.load(); }
    void SetOverlayRendererListDirty(bool dirty) override;
    void SetRawAzElRollFov(float azimuth, float elevation, float roll, float fov) override;
    bool GetViewportPathEnable() override { return m_viewportPathEnable.load(); }

    // local::AbsDisplayRendererClient
    void setAndLimitXYTranslation(float hfov, float vfov, float &x, float &y) override;

    // Sources and presentations.
    void SetAudioRenderer(ZEB::IAudioRenderer *renderer);
    void InitPresentation();
    void SetNewSource(boost::shared_ptr<AbsFeedwell> const &source);
    boost::shared_ptr<AbsFeedwell> const GetFeedwell() const;
    ZEB::IPtr<ZEB::IPresentation> GetPresentation() const;
    StreamManager *GetStreamManager() const { return m_streamManager.get(); }

    // Playback and seeking.
    void OnStartPlayback(bool forward);
    void OnPausePlayback();
    void OnStepPlayback(int steps, int stepMs, bool seeking);
    void SeekByTime(unsigned long ms);
    void SeekByFrame(unsigned long frame);
    float GetFrameRate() const;
    long GetMaxFrame() const;
    unsigned long GetCurrentFrameNumber();

    // The renderer and the window.
    void SetRenderer(boost::shared_ptr<AbsDisplayRenderer> const &renderer);
    boost::shared_ptr<AbsDisplayRenderer> GetRenderer() const;
    void ResizeScene(int width, int height);
    std::string GetRendererString();
    void ToggleDisplayDebugOverlays();
    void ToggleMemoryMode();
    void RequestPaint() { m_paintRequested.store(true); }
    bool IsPaintRequiered() const { return m_paintRequested.load(); }
    void Shutdown();

    // Playback state.
    bool GetRunState() const;
    bool GetSeekState() const;
    void OnStopPlayback();

    // The view.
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
    void UpdateBankGoal(float bank);
    void TranslatingRate(float xRate, float yRate);
    void TranslateView(float x, float y, unsigned long ms);
    void PanningVector(float azimuthRate, float elevationRate);
    void PanView(SphericalVector const &goal, float fieldOfView, unsigned long ms);
    SphericalVector GetDeltaVector(FPoint const &point);
    SphericalVector ViewingAxis();
    float GetAzimuth();
    float GetElevation();
    float GetBank();
    float GetFOV();
    float GetXTranslation();
    float GetYTranslation();
    // A copy of the view control, for inspection.
    CDisplayControl GetViewControl();

    // GPS, compass and interactivity settings.
    bool isGPSDataValid();
    double getLatitude();
    double getLongitude();
    double getGPSElevation();
    double getGPSTravelSpeed();
    double getGPSTravelCourse();
    double getGPSMagVariation();
    bool isCompassValid();
    double getCompassHeading();
    void SetGUIDtoHide(GUID::CGUID const &guid);
    void SetAllInteractivityVisibility(bool visible);
    bool GetAllInteractivityVisibility();
    void SetControlPointsVisibility(bool visible);
    bool GetControlPointsVisibility();
    void SetAutoActivateEnable(bool enable) { m_autoActivate.store(enable); }
    void SetVrixActivateExternalViewer(bool external) { m_externalViewer.store(external); }
    bool GetRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov, float &vfov,
                                           float &x, float &y);
    GUID::CGUID InteractivityHit(short x, short y, bool &hit);
    // Through the renderer's horizon (its transpose when inverse); false without a renderer.
    bool RawViewConvert(SphericalVector &direction, bool inverse);
    bool RawViewConvert(double &azimuth, double &elevation, bool inverse);
    bool RibbonModeEnabled() const { return m_specialViewMode.load(); }
    bool isViewportPathAvailableWhenOpenFile() const { return m_viewportPathAvailable.load(); }

    // Colour balance, pixels, captures and movie export.
    typedef std::map<unsigned long, std::pair<unsigned long, unsigned long> > ColorBalanceMap;
    typedef boost::function<bool()> ExportStopFunction;       // true stops the export
    typedef boost::function<void(float)> ExportProgressFunction; // percent done
    bool SetTempColorBalance(ColorBalanceMap const &balance);
    bool ClearTempColorBalance();
    void CheckTempColorBalanceOverPaint();
    bool GetRenderedPixel(unsigned long x, unsigned long y, int &lensId, unsigned long &value);
    bool CaptureCurrentViewport(std::string const &path);
    // What an export did: the frames of its range, those written into the file, and whether it
    // failed: the file refused, a frame the renderer could not write (a full file), no frame
    // painted within the idle time-out, or a shut-down meanwhile. A stop by the caller is no failure.
    struct ExportResult
    {
        std::uint32_t frames = 0;
        std::uint32_t framesWritten = 0;
        bool failed = false;
    };
    // Blocks until the last frame is written, the stop function answers true, a frame cannot be
    // written, or no frame has been written for the idle time-out.
    ExportResult ExportMovie(std::string const &path, unsigned long startMs, unsigned long endMs, unsigned width,
                             unsigned height, ExportStopFunction const &stop, ExportProgressFunction const &progress);
    void SetExportIdleTimeout(unsigned ms) { m_exportIdleMs.store(ms); }
    void SetViewportPathEnable(bool enable);
    void ClearArtificialHorizon();
    void RenderInteractivityEdit(CInteractivity const &figure, unsigned long a, unsigned long b);
    void ClearInteractivityEdit();

    // Lens calibration and the stream view.
    void UpdateCalibration(RCPtr<Sensor> sensor);
    void UpdateCalibration(boost::shared_ptr<Lens> const &lens);
    void CalibrateView(bool on);
    void MoveLens(boost::shared_ptr<Lens> const &lens, SphericalVector const &newAxis);
    void MoveImage(boost::shared_ptr<Lens> const &lens, SphericalVector const &newAxis);
    void MoveLensLeft(int);
    void MoveLensRight(int);
    void MoveImageLeft(int);
    void MoveImageRight(int);
    void MoveImageUp(int);
    void MoveImageDown(int);
    boost::shared_ptr<Lens> LensHit(SphericalVector const &direction);
    int VertexHit(boost::shared_ptr<Lens> const &lens, SphericalVector const &direction);
    bool GetLensAtPoint(long x, long y, int &lensId);
    void OutputCalibration(std::string const &path);
    unsigned long getNumOfStreams();
    void setStreamToView(unsigned long stream, bool clear);
    void ribbonMode(bool enter, unsigned stream);
    unsigned long GetStreamInView() const { return m_viewStream.load(); }

    // Test and tool hooks: the paint period (also the view's cycle) and the clock in use.
    void SetPaintPeriod(unsigned ms);
    boost::shared_ptr<CUpdateThread> GetClock() const;
    // While set, uploads, overlays and hit tests are dropped (a source switch or seek rebuilds).
    bool IsSwitching() const { return m_switching.load(); }
    void SetSwitching(bool switching) { m_switching.store(switching); }
    bool IsShutDown() const { return m_shutDown.load(); }
    bool ThreadsRunning() const { return !m_threadsStopped.load(); }

protected:
    // For a host that derives from the engine: its threads call the host's overrides, so they
    // start only when the host's own construction is done (StartEngine at its end). Such a host
    // calls Shutdown first in its destructor.
    enum StartMode { eStartNow, eDeferredStart };
    explicit CDisplay(StartMode mode);
    void StartEngine();
    void Paint();

private:
    void StartThreads();
    void StopThreads();
    void PaintThread();
    // Until the view's next tick, a stop, or (early) a new frame asked to be painted.
    void RestUntilTickOrFrame(std::chrono::steady_clock::time_point tick, bool early);
    void ActivateThread();
    void operator()();
    RCPtr<Sensor> CurrentSensor();
    void SetPlayForward();
    void SetPlayReverse();
    void StartClock();
    // flushAllSamples without its seek: drops what the source and the presentation hold.
    void FlushQueuedSamples();
    // After each painted frame of an export; written is false when the renderer left it out.
    void AVIFrameWriteComplete(bool written);
    void AVIFrameWriteEnable();
    void SetRecordingAVI(bool recording) { m_recordingAVI.store(recording); }
    bool GetRecordingAVI() const { return m_recordingAVI.load(); }
    void SetAVIRecordFrames(std::uint32_t frames);
    std::uint32_t GetAVIRecordFrames();
    bool DecrementAVIRecordFrames();
    // Ends a running export once (from the paint thread or the waiting caller); a failure marks
    // its result.
    void FinishExport(char const *why, bool failure = false);
    void ApplyTempColorBalance(boost::shared_ptr<AbsDisplayRenderer> const &renderer);

    GUID::CGUID m_guidToHide;
    std::unique_ptr<StreamManager> m_streamManager;
    mutable boost::mutex m_objectsLock; // the presentation, source and clock pointers
    ZEB::IPtr<ZEB::IPresentation> m_presentation;
    boost::shared_ptr<SensorCLockedPtr> m_calibration;
    boost::shared_ptr<AbsFeedwell> m_source;
    boost::shared_ptr<CUpdateThread> m_clock;
    mutable boost::recursive_mutex m_stateLock;
    // Seeks made since the last switch of source began; under m_stateLock.
    unsigned m_seeksSinceSwitch = 0;
    boost::recursive_mutex m_paintLock;
    // The paint tells here when it took the newest composition (m_newFrame cleared).
    std::mutex m_paintedLock;
    std::condition_variable m_painted;
    // Up to timeoutMs until the newest composition was painted (true) or not.
    bool WaitUntilFramePainted(unsigned timeoutMs);
    // The composition under way (what its lens sites got) and the newest one complete; all
    // under m_paintedLock. A composition is whole when every lens site seen since the source
    // was opened got its image for the composed time; a movie writes only whole frames of the
    // clock's step, so that a frame whose samples are still on their way is not taken for it.
    std::set<unsigned short> m_composingSites;
    bool m_composingCleared = false;     // a site had no sample at the time
    unsigned long m_composingTime = 0;
    std::uint32_t m_composingOldestKey = 0xFFFFFFFFu;  // of the samples its images were made from
    std::uint32_t m_newFrameOldestKey = 0xFFFFFFFFu;
    std::atomic<std::uint32_t> m_exportFrameLength{0};
    std::set<unsigned short> m_lensSites;
    std::uint64_t m_frameSeq = 0;        // compositions completed
    std::uint64_t m_paintedSeq = 0;      // the newest a paint took, and whether it was whole
    bool m_paintedWhole = false;
    // Up to timeoutMs until a whole composition completed after the seq'th was painted.
    bool WaitForWholeFramePaintedAfter(std::uint64_t seq, unsigned timeoutMs);
    bool m_newFrameWhole = false;
    std::int64_t m_newFrameTime = -1;    // -1: no lens image in it
    // The composed time of the last frame a movie took (-1: none yet in this export).
    std::atomic<std::int64_t> m_lastRecordedTime{-1};
    // Set by the export when no whole frame of the step came within a while: the lens that
    // missed it has no sample there, and the frame is written as it is shown.
    std::atomic<bool> m_recordPartial{false};
    // Whether a frame composed at frameTime, its oldest lens image made from the sample keyed
    // oldestKey, is the one the movie's current step waits for.
    bool IsStepFrame(bool whole, std::int64_t frameTime, std::uint32_t oldestKey);
    void Render(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                boost::intrusive_ptr<ProjectionGeometry> const &geometry);
    // Flags the shown frame as new again, so that the paint looks at it once more.
    void ReofferShownFrame();
    CAvgTimer m_paintTimer;
    CAvgTimer m_frameTimer;
    CAvgTimer m_renderDataTimer;
    bool m_firstFrame;
    std::atomic<std::int32_t> m_containedReferences;
    std::atomic<bool> m_shutDown;
    std::atomic<bool> m_switching;
    std::atomic<bool> m_paintRequested;
    std::atomic<bool> m_newFrame;
    std::atomic<bool> m_threadsStopped;
    std::atomic<bool> m_recordingAVI;
    std::atomic<unsigned> m_paintPeriod;
    mutable boost::mutex m_viewLock; // the view control is moved by the paint thread and the host
    CDisplayControl m_viewControl;
    mutable boost::mutex m_rendererLock; // guards the renderer pointer only
    boost::shared_ptr<AbsDisplayRenderer> m_renderer;
    boost::thread m_paintThread;
    boost::thread m_activationThread;
    boost::mutex m_dataLock; // GPS, compass, GUID to hide and visibility
    bool m_gpsValid;
    double m_gps[6];
    bool m_compassValid;
    double m_compassHeading;
    CDecodeHintCache m_decodeHints;
    std::map<unsigned short, std::pair<std::uint32_t, std::uint32_t> > m_siteImageSizes; // under m_dataLock
    CProtectedQueue<std::string> m_activationQueue;
    std::atomic<bool> m_specialViewMode;
    std::atomic<unsigned> m_viewStream;
    CInteractivity::CVisibility m_visibility;
    std::atomic<bool> m_autoActivate;
    std::atomic<bool> m_externalViewer;
    std::atomic<bool> m_viewportPathEnable;
    std::atomic<bool> m_viewportPathAvailable;
    float m_lastRendererHFov;
    float m_lastRendererVFov;
    std::atomic<bool> m_engineStarted;
    // Temporary colour balance (under the state lock).
    ColorBalanceMap m_tempColorBalance;
    std::atomic<bool> m_tempColorBalanceActive{false};
    // Movie export.
    boost::mutex m_exportLock; // counts, callbacks and the end of an export
    std::uint32_t m_aviFramesLeft = 0;
    std::uint32_t m_aviFrameCount = 0;
    ExportStopFunction m_exportStop;
    ExportProgressFunction m_exportProgress;
    std::atomic<unsigned> m_exportIdleMs{5000};
    std::atomic<std::uint32_t> m_aviFramesDone{0}; // frames written, watched by the waiting caller
    std::atomic<bool> m_exportFailed{false};
    bool m_savedVisibility = true;
};

}  // namespace local
