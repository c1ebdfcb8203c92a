#include "display/engine/Display.h"

#include "core/DebugOutput.h"
#include "display/engine/SourceNames.h"
#include "display/engine/StreamManager.h"
#include "playback/SampleRequest.h"
#include "sources/FeedwellFactory.h"
#include "geometry/CartesianVector.h"
#include "geometry/Transformation.h"
#include "lens/Lens.h"
#include "platform/win32/ThreadName.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/OSIndependent.h"
#include "playback/RCLensSample.h"
#include "playback/RCPartialDecodeHint.h"

#include <boost/thread/lock_guard.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> RecursiveGuard;
typedef boost::lock_guard<boost::mutex> Guard;

void SleepMs(unsigned ms) { OSIndependentSleep(ms); }

void LogTimer(CAvgTimer &timer)
{
    if (timer.Stop()) {
        char text[256];
        timer.GetPrintString(text, sizeof text);
        text[sizeof text - 1] = '\0';
        displayDebugString("%s", text);
    }
}

}  // namespace

const float CDisplay::m_resetFOV = 90.0f;
const SphericalVector CDisplay::m_resetViewSphericalVector(RadianAngle(0.0f), RadianAngle(0.0f));

// ----- Construction and shutdown -----

CDisplay::CDisplay() : CDisplay(eStartNow) {}

CDisplay::CDisplay(StartMode deferred)
    : m_paintTimer("CDisplay::Paint TIMING ", 5000, true), m_frameTimer("CDisplay::Frame TIMING ", 5000, true),
      m_renderDataTimer("CDisplay::RenderData TIMING ", 5000, true), m_firstFrame(true), m_containedReferences(0),
      m_shutDown(true), m_switching(false), m_paintRequested(false), m_newFrame(false), m_threadsStopped(true),
      m_recordingAVI(false), m_paintPeriod(30), m_gpsValid(false),
      m_gps{-1000.0, -1000.0, -1000.0, -1000.0, -1000.0, -1000.0}, m_compassValid(false), m_compassHeading(-1000.0),
      m_specialViewMode(false), m_viewStream(0), m_visibility(true, true, true, false), m_autoActivate(true),
      m_externalViewer(false), m_viewportPathEnable(false), m_viewportPathAvailable(false), m_lastRendererHFov(5.0f),
      m_lastRendererVFov(5.0f), m_engineStarted(false)
{
    m_viewControl.SetQuarryCycle(m_paintPeriod.load());
    if (deferred != eDeferredStart)
        StartEngine();
}

void CDisplay::StartEngine()
{
    if (m_engineStarted.exchange(true))
        return;
    // The default broadcast channel on this host (it only seeds the stream manager).
    char host[129] = {};
    if (gethostname(host, 128) != 0 || !host[0])
        std::snprintf(host, sizeof host, "localhost");
    CKvPChannel channel("239.253.40.202:50202", host, 2);

    boost::shared_ptr<AbsFeedwell> source = FeedwellFactory::Create("logo://", nullptr);
    if (!source) {
        displayDebugString("ERROR: Glintora App: CDisplay::SampleThread(): OXCFeedwell Failed to be created\n");
        return;
    }
    {
        boost::lock_guard<boost::mutex> lock(m_objectsLock);
        m_source = source;
    }
    if (!m_calibration)
        m_calibration.reset(new SensorCLockedPtr());
    InitPresentation();
    StartClock();
    try {
        m_streamManager.reset(new StreamManager(this, GetPresentation(), source, 0));
    } catch (...) {
        displayDebugString("ERROR: Glintora App: CDisplay::CDisplay(): Creation of Stream Manager failed.\n");
        throw std::bad_alloc();
    }
    m_streamManager->receiveBroadcastPresentation(channel);
    m_streamManager->PresentationClockStarted();
    m_shutDown.store(false);
    SetPlayForward();
    SeekByTime(0);
    StartThreads();
}

void CDisplay::StartClock()
{
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    // The function holds its own counted reference to the presentation it tells.
    CUpdateThread::TimeSyncFunction sync;
    if (presentation)
        sync = [presentation](std::uint32_t t) { presentation->onTimeSync(t); };
    boost::shared_ptr<CUpdateThread> clock(new CUpdateThread(sync, this));
    if (source) {
        clock->SetSessionStart(source->GetSessionStart());
        clock->SetSessionStop(source->GetSessionStop());
    }
    clock->Start();
    boost::lock_guard<boost::mutex> lock(m_objectsLock);
    m_clock = clock;
}

void CDisplay::InitPresentation()
{
    m_decodeHints.Clear();
    ZEB::IPresentation *made = nullptr;
    ZEB::IZEBError const *failure = ZEB::ZEBCreateInstance(&made);
    if (failure) {
        ZEB::ErrorPtr error = ZEB::ErrorPtr::adopt(failure);
        displayDebugString("ERROR: Glintora App: CDisplay::InitPresentation(): no presentation\n");
        throw std::bad_alloc();
    }
    ZEB::IPtr<ZEB::IPresentation> presentation = ZEB::IPtr<ZEB::IPresentation>::adopt(made);
    {
        boost::lock_guard<boost::mutex> lock(m_objectsLock);
        m_presentation = presentation;
    }
    if (presentation->SetCalibrationObject(m_calibration)) {
        displayDebugString("Error passing camera calibration object into ZEB presentation\n");
        throw std::bad_alloc();
    }
    if (presentation->SetPresentationControl(static_cast<ZEB::IPresentationControl *>(this)))
        throw std::bad_alloc();
    if (presentation->SetPlaybackMode(0))
        throw std::bad_alloc();
    if (presentation->SetVideoSurface(static_cast<ZEB::IVideoSurface *>(this))) {
        displayDebugString("Failure setting video surface\n");
        throw std::bad_alloc();
    }
}

ZEB::IPtr<ZEB::IPresentation> CDisplay::GetPresentation() const
{
    boost::lock_guard<boost::mutex> lock(m_objectsLock);
    return m_presentation;
}

boost::shared_ptr<AbsFeedwell> const CDisplay::GetFeedwell() const
{
    boost::lock_guard<boost::mutex> lock(m_objectsLock);
    return m_source;
}

void CDisplay::SetAudioRenderer(ZEB::IAudioRenderer *renderer)
{
    if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
        if (presentation->SetAudioRenderer(renderer))
            throw std::bad_alloc();
}

CDisplay::~CDisplay()
{
    if (!m_shutDown.load())
        Shutdown();
    {
        boost::lock_guard<boost::mutex> lock(m_objectsLock);
        m_clock.reset();
        m_presentation.reset();
    }
    m_streamManager.reset();
}

void CDisplay::Shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    StopThreads();
    // The presentation's threads call the clock and this object: they stop first.
    if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
        presentation->StopAllPresentationThreads();
    if (boost::shared_ptr<CUpdateThread> clock = GetClock())
        clock->Stop();
    if (boost::shared_ptr<AbsFeedwell> source = GetFeedwell())
        source->Stop();
    if (m_streamManager)
        m_streamManager->Shutdown();
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (renderer) {
        renderer->Shutdown();
        renderer->SetAbsDRCPtr(nullptr);
    }
}

void CDisplay::StartThreads()
{
    if (!m_threadsStopped.load())
        return;
    m_threadsStopped.store(false);
    m_paintThread = boost::thread([this] { (*this)(); });
    m_activationThread = boost::thread([this] { ActivateThread(); });
}

void CDisplay::StopThreads()
{
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        if (m_threadsStopped.exchange(true))
            return;
    }
    m_painted.notify_all();
    if (m_paintThread.joinable())
        m_paintThread.join();
    // Wakes the activation thread from its wait on the queue.
    m_activationQueue.TryPut(" ");
    if (m_activationThread.joinable())
        m_activationThread.join();
}

void CDisplay::operator()()
{
    try {
        PaintThread();
    } catch (...) {
        displayDebugString("CDisplay::operator()(): PaintThread() threw an exception\n");
    }
}

void CDisplay::SetPaintPeriod(unsigned ms)
{
    m_paintPeriod.store(ms ? ms : 1);
    Guard lock(m_viewLock);
    m_viewControl.SetQuarryCycle(m_paintPeriod.load());
}

boost::shared_ptr<CUpdateThread> CDisplay::GetClock() const
{
    boost::lock_guard<boost::mutex> lock(m_objectsLock);
    return m_clock;
}

RCPtr<Sensor> CDisplay::CurrentSensor() { return m_calibration ? m_calibration->Get() : RCPtr<Sensor>(); }

// ----- Renderer and paint thread -----

void CDisplay::SetRenderer(boost::shared_ptr<AbsDisplayRenderer> const &renderer)
{
    if (renderer)
        renderer->SetAbsDRCPtr(this);
    Guard lock(m_rendererLock);
    m_renderer = renderer;
}

boost::shared_ptr<AbsDisplayRenderer> CDisplay::GetRenderer() const
{
    Guard lock(m_rendererLock);
    return m_renderer;
}

void CDisplay::PaintThread()
{
    SetThreadName("PaintThread");
    boost::shared_ptr<AbsDisplayRenderer> renderer;
    // A stop before any renderer came ends the wait too.
    while (!(renderer = GetRenderer()) && !m_threadsStopped.load())
        SleepMs(m_paintPeriod.load());
    if (renderer)
        renderer->Init();
    // The view moves once a paint period; a new frame from the presentation is painted as soon
    // as it is complete, not at the next period, so that a frame shows when it is due.
    auto nextTick = std::chrono::steady_clock::now();
    while (!m_threadsStopped.load()) {
        renderer = GetRenderer();
        float az, el, bank, fov, x, y;
        bool changed = false;
        {
            // Between ticks only a view set anew (a jump, a step) is taken, so that a paint of a
            // new frame shows it; rates and animations move at the ticks alone.
            bool const tick = std::chrono::steady_clock::now() >= nextTick;
            if (tick)
                nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_paintPeriod.load());
            Guard lock(m_viewLock);
            if (tick || m_viewControl.GetViewChanged())
                changed = m_viewControl.UpdateAndGetViewingAxis(az, el, bank, fov, x, y);
        }
        if (!changed && !m_paintRequested.load()) {
            RestUntilTickOrFrame(nextTick, renderer != nullptr);
            continue;
        }
        if (changed)
            if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
                presentation->ResendLastFrame();
        if (changed && renderer) {
            renderer->setFieldOfViewHorizontalPreserveAspect(fov, false);
            float h, v;
            renderer->getFieldOfView(h, v);
            if (h != m_lastRendererHFov || v != m_lastRendererVFov) {
                float maxX = 0.5f, minX = -0.5f, maxY = 0.5f, minY = -0.5f;
                if (RCPtr<Sensor> sensor = CurrentSensor())
                    sensor->getXYTranslationLimits(h, v, maxX, minX, maxY, minY);
                Guard lock(m_viewLock);
                m_viewControl.SetTranslationLimits(maxX, minX, maxY, minY);
                m_viewControl.GetCurrentViewingAxis(az, el, bank, fov, x, y);
                m_lastRendererHFov = h;
                m_lastRendererVFov = v;
            }
            renderer->setHeadingPitchBank(az, el, bank, x, y);
            ViewChanged();
            // A new view must be drawn even when no new frame comes (paused, or a source that
            // cannot resend): the frame already uploaded is painted from the new direction.
            m_paintRequested.store(true);
        }
        if (m_firstFrame)
            m_firstFrame = false;
        else
            LogTimer(m_frameTimer);
        m_frameTimer.Start();
        m_paintTimer.Start();
        if (m_paintRequested.load())
            Paint();
        LogTimer(m_paintTimer);
        if (renderer)
            renderer->ClearLensUpdated();
        RestUntilTickOrFrame(nextTick, renderer != nullptr);
    }
    displayDebugString("CDisplay::PaintThread(): exiting\n");
}

void CDisplay::RestUntilTickOrFrame(std::chrono::steady_clock::time_point tick, bool early)
{
    std::unique_lock<std::mutex> lock(m_paintedLock);
    m_painted.wait_until(lock, tick, [&] {
        return m_threadsStopped.load() || (early && m_newFrame.load() && m_paintRequested.load());
    });
}

void CDisplay::Paint()
{
    bool recorded = false, written = false;
    bool fresh, whole;
    std::uint64_t seq;
    std::int64_t frameTime;
    std::uint32_t oldestKey;
    // Cleared before the newest composition is looked at: one completed after that asks again.
    if (GetRenderer())
        m_paintRequested.store(false);
    {
        // A composition whose lens images are partly uploaded is let finish first (for a while:
        // a thread held up under way must not stop the paint), so that the images painted
        // together are of one frame time.
        std::unique_lock<std::mutex> lock(m_paintedLock);
        m_painted.wait_for(lock, std::chrono::milliseconds(100),
                           [this] { return m_composingSites.empty() || m_shutDown.load(); });
        fresh = m_newFrame.load();
        seq = m_frameSeq;
        whole = m_newFrameWhole;
        frameTime = m_newFrameTime;
        oldestKey = m_newFrameOldestKey;
    }
    {
        RecursiveGuard lock(m_paintLock);
        boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
        if (renderer) {
            if (m_recordingAVI.load() && fresh && IsStepFrame(whole, frameTime, oldestKey))
                recorded = renderer->RecordNextFrameToAVI();
            renderer->Paint();
            written = recorded && renderer->AVIFrameWritten();
        }
    }
    if (fresh) {
        NewFrame();
        {
            // A composition completed meanwhile stays new for the next paint.
            std::lock_guard<std::mutex> lock(m_paintedLock);
            if (m_frameSeq == seq)
                m_newFrame.store(false);
            m_paintedSeq = seq;
            m_paintedWhole = whole;
        }
        m_painted.notify_all();
        // After the flag is cleared: the next step's frame may be flagged at once.
        if (recorded) {
            m_lastRecordedTime.store(frameTime);
            m_recordPartial.store(false);
            AVIFrameWriteComplete(written);
        }
    }
}

bool CDisplay::IsStepFrame(bool whole, std::int64_t frameTime, std::uint32_t oldestKey)
{
    // Without lens images there is nothing to tell a step's frame by.
    if (frameTime < 0)
        return whole;
    // An image made from a sample older than one step is the frame before, shown again until
    // the step's own sample arrives.
    std::uint32_t const length = m_exportFrameLength.load();
    if (whole && length && oldestKey != 0xFFFFFFFFu && oldestKey + length <= frameTime)
        whole = false;
    if (!whole && !m_recordPartial.load())
        return false;
    if (frameTime == m_lastRecordedTime.load())
        return false;
    // Before its step the clock stands still; a frame of another time (the one shown when the
    // export began) is not the step's.
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    return !clock || clock->PeekTime() == static_cast<std::uint32_t>(frameTime);
}

void CDisplay::ReofferShownFrame()
{
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        ++m_frameSeq;
        m_newFrame.store(true);
    }
    m_paintRequested.store(true);
}

void CDisplay::ResizeScene(int width, int height)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return;
    renderer->ReSize(width, height);
    Guard lock(m_viewLock);
    m_viewControl.ResizeScene(width, height);
}

std::string CDisplay::GetRendererString()
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    return renderer ? renderer->GetRendererString() : std::string();
}

void CDisplay::ToggleDisplayDebugOverlays()
{
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer()) {
        renderer->ToggleDisplayDebugOverlays();
        RequestPaint();
    }
}

void CDisplay::ToggleMemoryMode()
{
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->ToggleMemoryMode();
}

// ----- Activation -----

void CDisplay::ActivateThread()
{
    SetThreadName("ActivateThread (IA activate)");
    while (!m_threadsStopped.load()) {
        std::string path;
        m_activationQueue.Get(path);
        if (m_threadsStopped.load())
            break;
        boost::shared_ptr<CUpdateThread> clock = GetClock();
        if (GetPresentation() && GetFeedwell() && clock)
            clock->SetPaused(true);
        {
            Guard lock(m_viewLock);
            m_viewControl.ResetView();
        }
        NewFile(path.c_str());
        std::string name = path;
        FormatFileSource(name);
        {
            RecursiveGuard state(m_stateLock);
            m_seeksSinceSwitch = 0;
        }
        static_cast<ZEB::IPresentationControl *>(this)->OpenURLInBrowser(name, "NOT YET ENABLED", nullptr);
        if (GetFeedwell()) {
            SetPlayForward();
            // A seek asked for since the switch stands: the new file is not taken back to its start
            // after it.
            RecursiveGuard state(m_stateLock);
            if (m_seeksSinceSwitch == 0)
                SeekByTime(0);
        }
        displayDebugString("CDisplay::ActivateThread(): file=%s\n", path.c_str());
    }
    m_activationQueue.Flush();
    displayDebugString("CDisplay::ActivateThread(): exiting\n");
}

bool CDisplay::OpenNewFile(std::string &path)
{
    m_activationQueue.TryPut(path);
    return true;
}

ZEB::ErrorPtr CDisplay::OpenURLInBrowser(std::string const &name, std::string const &, COpenFileEventsCallback *callback)
{
    boost::shared_ptr<AbsFeedwell> source = FeedwellFactory::Create(name, callback);
    if (!source)
        return MakeError(IS_MalformedURLForFeedwell, ZEB::IZEBError::ZEB_E_MALFORMEDURL,
                         ZEBParam("Null sample source provided to CDisplay"),
                         ZEBParam(FeedwellFactory::m_errMsg.c_str()));
    SetNewSource(source);
    return ZEB::ErrorPtr();
}

void CDisplay::SetNewSource(boost::shared_ptr<AbsFeedwell> const &source)
{
    if (!source)
        return;
    if (ZEB::IPtr<ZEB::IPresentation> old = GetPresentation())
        old->StopAllPresentationThreads();
    m_switching.store(true);
    RecursiveGuard state(m_stateLock);
    RecursiveGuard paint(m_paintLock);
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (GetPresentation() && GetFeedwell() && clock)
        clock->SetPaused(true);
    // The old presentation and source are let go below: a seek of theirs to show their first
    // frame again would only hold up the switch.
    displayDebugString("CDisplay::flushAllSamples() called\n");
    FlushQueuedSamples();
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->ClearAll();
    {
        // The new source's lenses are counted afresh.
        std::lock_guard<std::mutex> lock(m_paintedLock);
        m_lensSites.clear();
        m_composingSites.clear();
        m_composingCleared = false;
        m_composingOldestKey = 0xFFFFFFFFu;
    }
    m_calibration->Set(Sensor::defaultCubic());
    m_viewportPathAvailable.store(false);
    source->SetIndexByTime();
    if (m_streamManager) {
        boost::shared_ptr<AbsFeedwell> oldSource = GetFeedwell();
        if (oldSource)
            oldSource->Stop();
        // The old reception thread ends and the manager takes the new source before the clock
        // and presentation it reads go.
        m_streamManager->SwapSource(source);
        {
            boost::lock_guard<boost::mutex> lock(m_objectsLock);
            m_source = source;
        }
        if (clock)
            clock->Stop();
        {
            boost::lock_guard<boost::mutex> lock(m_objectsLock);
            m_clock.reset();
        }
        clock.reset();
        source->SetCalibrationObject(m_calibration);
        m_viewportPathAvailable.store(source->HasViewportPathStreamData());
        ZEB::IPtr<ZEB::IPresentation> old = GetPresentation();
        if (old)
            old->onPause(0);
        {
            boost::lock_guard<boost::mutex> lock(m_objectsLock);
            m_presentation.reset();
        }
        InitPresentation();
        m_streamManager->newSession(GetPresentation(), source);
        old.reset();
        StartClock();
    }
    if (!m_specialViewMode.load()) {
        Guard lock(m_dataLock);
        m_visibility.SetSphericalVisibility(true);
        m_visibility.SetViewportTrayVisibility(true);
        m_visibility.SetViewportVisibility(true);
    }
    // The user's auto-activate choice stays as it was.
    if (m_viewportPathEnable.exchange(false) && !GetRunState())
        SeekByTime(GetCurrentPresentationTime());
    {
        Guard lock(m_viewLock);
        m_viewControl.ResetView();
    }
    m_seeksSinceSwitch = 0;   // the old source's and the switch's own do not count
    m_switching.store(false);
}

// ----- Playback state -----

void CDisplay::ClockOutOfRange()
{
    OnPausePlayback();
    PlaybackStopped();
}

void CDisplay::SetPlayForward()
{
    if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
        if (presentation->SetPlaybackMode(0))
            throw std::bad_alloc();
}

void CDisplay::SetPlayReverse()
{
    if (ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation())
        if (presentation->SetPlaybackMode(1))
            throw std::bad_alloc();
}

void CDisplay::OnStartPlayback(bool forward)
{
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (!presentation || !source || !clock)
        return;
    if (forward)
        SetPlayForward();
    else
        SetPlayReverse();
    presentation->OnBeginPlayback(clock->GetTime());
    source->StartDeliveringSamples();
    clock->SetForward(forward);
    clock->Resume();
}

void CDisplay::OnPausePlayback()
{
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (GetPresentation() && GetFeedwell() && clock) {
        clock->SetPaused(true);
        OnStepPlayback(1, 1, false);
    }
}

void CDisplay::OnStepPlayback(int steps, int stepMs, bool seeking)
{
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (!presentation || !source || !clock || !clock->IsPaused())
        return;
    if (stepMs < 0) {
        float rate = source->GetFrameRate();
        stepMs = rate > 0 ? static_cast<int>(1000.0 / rate) : 0;
    }
    unsigned long state = 0;
    if (presentation->GetPlaybackState(&state)) {
        displayDebugString("Error:\tError returned by presentation from GetPlaybackState\n");
        throw std::bad_alloc();
    }
    if (steps >= 0) {
        clock->AddSteps(steps, stepMs, seeking);
        presentation->onStep(steps);
    } else {
        clock->AddSteps(-steps, -stepMs, seeking);
        presentation->onStep(-steps);
    }
}

void CDisplay::SeekByTime(unsigned long ms)
{
    displayDebugString("CDisplay::SeekByTime() to %lu ms\n", ms);
    RecursiveGuard state(m_stateLock);
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (!presentation || !source || !m_streamManager || !clock)
        return;
    ++m_seeksSinceSwitch;
    m_switching.store(true);
    clock->SetPaused(true);
    // The presentation pauses before the source is flushed: a composition still under way at the
    // old time would otherwise ask the emptied source for samples there.
    presentation->onPause(ms);
    m_streamManager->PauseSampleDelivery();
    m_streamManager->Flush();
    if (presentation->FlushAllStreams())
        displayDebugString("CDisplay::SeekByTime(): Error flushing all samples in presentation\n");
    float rate = source->GetFrameRate();
    long frame = rate > 0 ? static_cast<long>(1000.0 / rate) : 0;
    long start = static_cast<long>(ms) - frame;
    if (start <= 0)
        start = 0;
    boost::shared_ptr<SampleRequest> request(new SampleRequest(0xFFFFFFFFul, static_cast<unsigned long>(start), 3));
    m_switching.store(false);
    m_streamManager->RequestStreamData(request);
    m_streamManager->ResumeSampleDelivery();
    request->WaitWhileOpen(3030);
    // The clock is at the sought time before the presentation composes again: a composition at
    // the time it left would ask for samples nobody wants.
    clock->SeekTo(ms);
    presentation->OnBeginPlayback(ms);
    std::uint64_t stepped;
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        stepped = m_frameSeq;
    }
    OnStepPlayback(1, 1, true);
    // The sought frame's paint ends the seek; a frame that does not come whole (a lens without a
    // sample there) is waited for no longer than the settle time a seek always had.
    WaitForWholeFramePaintedAfter(stepped, 50);
}

bool CDisplay::WaitForWholeFramePaintedAfter(std::uint64_t seq, unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_paintedLock);
    return m_painted.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_paintedSeq > seq && m_paintedWhole; });
}

void CDisplay::SeekByFrame(unsigned long frame)
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    if (!source)
        return;
    if (frame == 0) {
        SetPlayForward();
        SeekByTime(0);
    } else if (frame == source->GetNumberFrames()) {
        SetPlayForward();
        SeekByTime(source->GetDuration());
    } else {
        float rate = source->GetFrameRate();
        SeekByTime(rate > 0 ? static_cast<unsigned long>((1000.0 / rate) * frame) : 0);
    }
}

float CDisplay::GetFrameRate() const
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    return source ? source->GetFrameRate() : 7.5f;
}

long CDisplay::GetMaxFrame() const
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    return source ? static_cast<long>(source->GetNumberFrames()) : 0;
}

unsigned long CDisplay::GetCurrentFrameNumber()
{
    if (!GetFeedwell())
        return 0;
    float rate = GetFrameRate();
    if (!(rate > 0))
        return 0;
    return static_cast<unsigned long>(GetCurrentPresentationTime() / (1000.0 / rate));
}

void CDisplay::flushAllSamples(unsigned long ms)
{
    displayDebugString("CDisplay::flushAllSamples() called\n");
    if (!GetPresentation()) {
        displayDebugString(" CDisplay::::flushAllSamples() no presentation to flush\n");
        return;
    }
    FlushQueuedSamples();
    SeekByTime(ms);
}

void CDisplay::FlushQueuedSamples()
{
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    if (!presentation)
        return;
    if (m_streamManager) {
        m_streamManager->PauseSampleDelivery();
        m_streamManager->Flush();
    }
    if (presentation->FlushAllStreams()) {
        displayDebugString("Error flushing all samples in presentation\n");
        throw std::bad_alloc();
    }
    if (m_streamManager)
        m_streamManager->ResumeSampleDelivery();
}

std::int32_t CDisplay::AddRefContained() { return ++m_containedReferences; }

std::int32_t CDisplay::ReleaseContained() { return --m_containedReferences; }

boost::shared_ptr<SensorCLockedPtr> CDisplay::getCalibrationCache() { return m_calibration; }

std::uint32_t CDisplay::GetCurrentPresentationTime()
{
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    return clock ? static_cast<std::uint32_t>(clock->GetTime()) : 0;
}

bool CDisplay::GetRunState() const
{
    ZEB::IPtr<ZEB::IPresentation> presentation = GetPresentation();
    if (!presentation)
        return false;
    unsigned long state = 0;
    if (presentation->GetPlaybackState(&state)) {
        displayDebugString("Error:\tError returned by presentation from GetPlaybackState\n");
        throw std::bad_alloc();
    }
    if (state > 3) {
        displayDebugString("Error: Unknown Playback state returned from the presentation, assuming not playing.");
        return false;
    }
    if (state == 2)
        return false;
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    return clock && !clock->IsPaused();
}

bool CDisplay::GetSeekState() const
{
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    return clock ? clock->IsSeeking() : false;
}

ZEB::ErrorPtr CDisplay::GetRealPlayState(tagPlaybackState &state)
{
    try {
        boost::shared_ptr<CUpdateThread> clock = GetClock();
        if (GetRunState() && clock)
            state = clock->IsForward() ? ePlayingForward : ePlayingReverse;
        else
            state = eNotPlaying;
        return ZEB::ErrorPtr();
    } catch (...) {
        return MakeError(IS_UnhandledThrownObject, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION,
                         ZEBParam("CDisplay::GetRealPlayState(): exception while trying to get run state"));
    }
}

void CDisplay::OnStopPlayback()
{
    boost::shared_ptr<CUpdateThread> clock = GetClock();
    if (GetPresentation() && GetFeedwell() && clock)
        clock->SetPaused(true);
}

void CDisplay::SetPlayback(bool play)
{
    if (!play)
        OnStopPlayback();
}

// ----- Host interfaces -----

ZEB::ErrorPtr CDisplay::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    ZEB::IUnknown *answer = nullptr;
    if (iid == ZEB::IID_IUnknown || iid == ZEB::IID_IPresentationControl)
        answer = static_cast<ZEB::IPresentationControl *>(this);
    else if (iid == ZEB::IID_IVideoSurface)
        answer = static_cast<ZEB::IVideoSurface *>(this);
    if (answer) {
        if (out)
            *out = ZEB::IPtr<ZEB::IUnknown>::share(answer);
        return ZEB::ErrorPtr();
    }
    if (out)
        out->reset();
    return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);
}

void CDisplay::RenderData(unsigned short site, unsigned long time, RCSample *sample,
                          boost::intrusive_ptr<ProjectionGeometry> const &geometry)
{
    Render(site, time, static_cast<std::uint32_t>(time), sample, geometry);
}

void CDisplay::RenderFrameData(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                               boost::intrusive_ptr<ProjectionGeometry> const &geometry)
{
    Render(site, time, sampleTime == 0xFFFFFFFFu ? static_cast<std::uint32_t>(time) : sampleTime, sample, geometry);
}

void CDisplay::Render(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                      boost::intrusive_ptr<ProjectionGeometry> const &geometry)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (m_shutDown.load() || !renderer || m_switching.load() || !sample) {
        if (sample)
            sample->Release();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        m_composingSites.insert(site);
        m_composingTime = time;
        m_composingOldestKey = std::min(m_composingOldestKey, sampleTime);
    }
    {
        RecursiveGuard lock(m_paintLock);
        RCLensSample *lens = dynamic_cast<RCLensSample *>(sample);
        RCLensSample *wrapper = nullptr;
        if (!lens) {
            if (RCBitmap *bitmap = dynamic_cast<RCBitmap *>(sample)) {
                wrapper = new RCLensSample(bitmap->GetEndTime());
                std::uint16_t bpp = bitmap->GetBitsPerPixel();
                local::tagColorPlaneIdType plane = static_cast<local::tagColorPlaneIdType>(bpp == 24 || bpp == 32 ? 4 : 5);
                wrapper->AddSample(bitmap->GetISample(), plane, static_cast<std::uint32_t>(time), true);
                lens = wrapper;
            } else {
                displayDebugString("Orbscope::RenderData(): sample is neither a lens or a bmp sample. site Id: %d\n",
                                   static_cast<int>(site));
            }
        }
        if (lens) {
            for (unsigned i = 0; i < static_cast<unsigned>(lens->NumSamples()); ++i)
                if (ZEB::IBitmapSample *plane = lens->GetDecodedSample(i)) {
                    Guard data(m_dataLock);
                    m_siteImageSizes[site] = std::make_pair(plane->GetValidRect().left + plane->GetValidRect().width,
                                                            plane->GetHeight());
                    break;
                }
            boost::shared_ptr<LensRenderer> lensRenderer = renderer->GetStreamRenderer(site, lens, geometry);
            if (!lensRenderer) {
                displayDebugString("CDisplay::RenderData(): usSite %d, could not get/create a lens renderer\n",
                                   static_cast<int>(site));
            } else {
                m_renderDataTimer.Start();
                lensRenderer->UpdateSample(lens, geometry, time);
                renderer->LensUpdated(site);
                LogTimer(m_renderDataTimer);
            }
        }
        if (wrapper)
            wrapper->Release();
    }
    sample->Release();
}

void CDisplay::ClearDisplay(unsigned short site)
{
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        m_composingCleared = true;
    }
    RecursiveGuard lock(m_stateLock);
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return;
    if (boost::shared_ptr<LensRenderer> lens = renderer->FindStreamRenderer(site)) {
        lens->RefreshSample();
        renderer->LensUpdated(site);
    }
}

void CDisplay::RenderViewPortOverlay(std::string const &name, RCSample *sample, std::uint32_t a, std::uint32_t b,
                                     std::uint32_t c)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (m_shutDown.load() || !renderer || m_switching.load())
        return;
    RecursiveGuard lock(m_paintLock);
    renderer->UpdateViewPortSample(name, static_cast<IRendererClient *>(this), sample, 0, a, b, c);
}

void CDisplay::ClearViewPortOverlay(std::string const &name)
{
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->ClearViewportSample(name);
}

void CDisplay::UpdateViewPortControl(std::string const &name, RCSample *sample, std::uint32_t a)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (m_shutDown.load() || !renderer || m_switching.load())
        return;
    RecursiveGuard lock(m_paintLock);
    renderer->UpdateViewPortControl(name, static_cast<IRendererClient *>(this), sample, a);
}

ZEB::IPtr<ZEB::IVideoSurface> CDisplay::getVideoSite(unsigned short)
{
    // Nothing is counted on the display, so the pointer needs no reference of its own.
    return ZEB::IPtr<ZEB::IVideoSurface>::adopt(static_cast<ZEB::IVideoSurface *>(this));
}

RCPartialDecodeHint *CDisplay::getPartialDecodeHint(unsigned short site)
{
    if (!GetRunState() && !GetSeekState())
        return nullptr;
    // The stream view decodes its one lens whole and nothing of the others.
    if (m_specialViewMode.load())
        return site == m_viewStream.load() ? nullptr : new RCPartialDecodeHint();
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return nullptr;
    // A hint is in the calibration's image pixels: it serves only images of that size (the
    // first image of a site, and images of a recording without its calibration, decode whole).
    RCPtr<Sensor> sensor = CurrentSensor();
    Lens *lens = sensor ? sensor->getLens(site) : nullptr;
    {
        Guard lock(m_dataLock);
        auto size = m_siteImageSizes.find(site);
        if (!lens || size == m_siteImageSizes.end() ||
            static_cast<std::uint32_t>(lens->getLensImageWidth()) != size->second.first ||
            static_cast<std::uint32_t>(lens->getLensImageHeight()) != size->second.second)
            return nullptr;
    }
    float raw[7];
    renderer->getRawHeadingPitchBankFieldofview(raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6]);
    return m_decodeHints.Get(site, raw, sensor);
}

void CDisplay::realtimeRenderComplete()
{
    float const rate = GetFrameRate();
    std::uint32_t const frame = rate > 0 ? static_cast<std::uint32_t>(1000.0f / rate) : 0u;
    {
        std::lock_guard<std::mutex> lock(m_paintedLock);
        m_lensSites.insert(m_composingSites.begin(), m_composingSites.end());
        // Whole: every lens has an image, each made from the sample of the composed frame time
        // (not one a frame or more before it, shown again until the newer one arrives).
        m_newFrameWhole = !m_composingCleared && m_composingSites.size() >= m_lensSites.size() &&
                          (m_composingSites.empty() || frame == 0 || m_composingOldestKey == 0xFFFFFFFFu ||
                           m_composingOldestKey + frame > m_composingTime);
        m_newFrameTime = m_composingSites.empty() ? -1 : static_cast<std::int64_t>(m_composingTime);
        m_newFrameOldestKey = m_composingOldestKey;
        m_composingOldestKey = 0xFFFFFFFFu;
        m_composingSites.clear();
        m_composingCleared = false;
        ++m_frameSeq;
        m_newFrame.store(true);
        m_paintRequested.store(true);
    }
    m_painted.notify_all();
}

bool CDisplay::WaitUntilFramePainted(unsigned timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_paintedLock);
    return m_painted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_newFrame.load(); });
}

// ----- Renderer-client services -----

void CDisplay::UpdateCompassData(bool valid, double heading)
{
    Guard lock(m_dataLock);
    m_compassValid = valid;
    m_compassHeading = heading;
}

void CDisplay::UpdateGPSData(bool valid, double latitude, double longitude, double elevation, double travelSpeed,
                             double travelCourse, double magneticVariation)
{
    Guard lock(m_dataLock);
    m_gpsValid = valid;
    m_gps[0] = latitude;
    m_gps[1] = longitude;
    m_gps[2] = elevation;
    m_gps[3] = travelSpeed;
    m_gps[4] = travelCourse;
    m_gps[5] = magneticVariation;
}

bool CDisplay::isGPSDataValid()
{
    Guard lock(m_dataLock);
    return m_gpsValid;
}

#define QELTA_GPS_GETTER(name, index)                                                                              \
    double CDisplay::name()                                                                                        \
    {                                                                                                              \
        Guard lock(m_dataLock);                                                                                    \
        return m_gps[index];                                                                                       \
    }
QELTA_GPS_GETTER(getLatitude, 0)
QELTA_GPS_GETTER(getLongitude, 1)
QELTA_GPS_GETTER(getGPSElevation, 2)
QELTA_GPS_GETTER(getGPSTravelSpeed, 3)
QELTA_GPS_GETTER(getGPSTravelCourse, 4)
QELTA_GPS_GETTER(getGPSMagVariation, 5)
#undef QELTA_GPS_GETTER

bool CDisplay::isCompassValid()
{
    Guard lock(m_dataLock);
    return m_compassValid;
}

double CDisplay::getCompassHeading()
{
    Guard lock(m_dataLock);
    return m_compassHeading;
}

float CDisplay::GetCurrentViewerAzimuth()
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return 0.0f;
    float raw[7];
    renderer->getRawHeadingPitchBankFieldofview(raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6]);
    return raw[0];
}

float CDisplay::GetCurrentViewerFOV()
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return 0.0f;
    float raw[7];
    renderer->getRawHeadingPitchBankFieldofview(raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6]);
    return raw[3];
}

bool CDisplay::GetFileToBuffer(GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer)
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    return source && source->GetFileToBuffer(guid, name, buffer);
}

bool CDisplay::GetFilePath(GUID::CGUID const &guid, std::string &path)
{
    boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
    return source && source->GetFilePath(guid, path);
}

FPoint CDisplay::HPtoXY(SphericalVector const &direction)
{
    Guard lock(m_viewLock);
    return m_viewControl.HPtoXY(direction);
}

SphericalVector CDisplay::XYtoHP(FPoint const &point)
{
    Guard lock(m_viewLock);
    return m_viewControl.XYtoHP(point);
}

GUID::CGUID CDisplay::GetGUIDtoHide()
{
    Guard lock(m_dataLock);
    return m_guidToHide;
}

void CDisplay::SetGUIDtoHide(GUID::CGUID const &guid)
{
    {
        Guard lock(m_dataLock);
        m_guidToHide = guid;
    }
    RequestPaint();
}

CInteractivity::CVisibility CDisplay::GetInteractivityVisibility()
{
    Guard lock(m_dataLock);
    return m_visibility;
}

void CDisplay::SetAllInteractivityVisibility(bool visible)
{
    if (visible && m_specialViewMode.load())
        return;
    Guard lock(m_dataLock);
    m_visibility.SetSphericalVisibility(visible);
    m_visibility.SetViewportTrayVisibility(visible);
    m_visibility.SetViewportVisibility(visible);
}

bool CDisplay::GetAllInteractivityVisibility()
{
    if (m_specialViewMode.load())
        return false;
    Guard lock(m_dataLock);
    return m_visibility.GetSphericalVisibility();
}

void CDisplay::SetControlPointsVisibility(bool visible)
{
    Guard lock(m_dataLock);
    m_visibility.SetControlPointsVisibility(visible);
}

bool CDisplay::GetControlPointsVisibility()
{
    Guard lock(m_dataLock);
    return m_visibility.GetControlPointsVisibility();
}

void CDisplay::SetOverlayRendererListDirty(bool dirty)
{
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->SetOverlayRendererListDirty(dirty);
}

bool CDisplay::RawViewConvert(SphericalVector &direction, bool inverse)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return false;
    float heading, pitch, bank;
    renderer->GetHorizon(heading, pitch, bank);
    if (heading == 0.0f && pitch == 0.0f && bank == 0.0f)
        return true;
    Transformation horizon{RadianAngle(DegreeAngle(heading)), RadianAngle(DegreeAngle(pitch)),
                           RadianAngle(DegreeAngle(bank))};
    CartesianVector v{direction};
    direction = SphericalVector(inverse ? horizon.transpose().transform(v) : horizon.transform(v));
    return true;
}

bool CDisplay::RawViewConvert(double &azimuth, double &elevation, bool inverse)
{
    SphericalVector direction{RadianAngle(DegreeAngle(elevation)), RadianAngle(DegreeAngle(azimuth))};
    if (!RawViewConvert(direction, inverse))
        return false;
    azimuth = direction.longitude().degrees();
    elevation = direction.latitude().degrees();
    return true;
}

void CDisplay::SetRawAzElRollFov(float azimuth, float elevation, float roll, float fov)
{
    // The camera-frame direction through the horizon, inverted, gives the view direction.
    double az = azimuth;
    double el = elevation;
    RawViewConvert(az, el, true);
    {
        Guard lock(m_viewLock);
        m_viewControl.UpdateBankGoal(roll);
    }
    PanView(SphericalVector(RadianAngle(DegreeAngle(el)), RadianAngle(DegreeAngle(az))), fov, 150);
}

void CDisplay::setAndLimitXYTranslation(float hfov, float vfov, float &x, float &y)
{
    RCPtr<Sensor> sensor = CurrentSensor();
    Guard lock(m_viewLock);
    if (!sensor) {
        m_viewControl.SetTranslationLimits(0.5f, -0.5f, 0.5f, -0.5f);
        return;
    }
    float maxX = 0, minX = 0, maxY = 0, minY = 0;
    sensor->getXYTranslationLimits(hfov, vfov, maxX, minX, maxY, minY);
    m_viewControl.SetTranslationLimits(maxX, minX, maxY, minY);
    x = std::min(maxX, std::max(x, minX));
    y = std::min(maxY, std::max(y, minY));
}

bool CDisplay::GetRawHeadingPitchBankFieldofview(float &heading, float &pitch, float &bank, float &hfov,
                                                 float &vfov, float &x, float &y)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return false;
    renderer->getRawHeadingPitchBankFieldofview(heading, pitch, bank, hfov, vfov, x, y);
    return true;
}

GUID::CGUID CDisplay::InteractivityHit(short x, short y, bool &hit)
{
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (m_shutDown.load() || !renderer || m_switching.load())
        return GUID::CGUID();
    return renderer->InteractivityHit(x, y, hit);
}

// ----- The view -----

#define QELTA_VIEW_STEP(name)                                                                                      \
    void CDisplay::name()                                                                                          \
    {                                                                                                              \
        Guard lock(m_viewLock);                                                                                    \
        m_viewControl.name();                                                                                      \
    }
QELTA_VIEW_STEP(ZoomIn)
QELTA_VIEW_STEP(ZoomOut)
QELTA_VIEW_STEP(ViewLeft)
QELTA_VIEW_STEP(ViewRight)
QELTA_VIEW_STEP(ViewUp)
QELTA_VIEW_STEP(ViewDown)
QELTA_VIEW_STEP(ViewRollLeft)
QELTA_VIEW_STEP(ViewRollRight)
QELTA_VIEW_STEP(ViewShiftLeft)
QELTA_VIEW_STEP(ViewShiftRight)
QELTA_VIEW_STEP(ViewShiftUp)
QELTA_VIEW_STEP(ViewShiftDown)
#undef QELTA_VIEW_STEP

#define QELTA_VIEW_GETTER(name)                                                                                    \
    float CDisplay::name()                                                                                         \
    {                                                                                                              \
        Guard lock(m_viewLock);                                                                                    \
        return m_viewControl.name();                                                                               \
    }
QELTA_VIEW_GETTER(GetAzimuth)
QELTA_VIEW_GETTER(GetElevation)
QELTA_VIEW_GETTER(GetBank)
QELTA_VIEW_GETTER(GetFOV)
QELTA_VIEW_GETTER(GetXTranslation)
QELTA_VIEW_GETTER(GetYTranslation)
#undef QELTA_VIEW_GETTER

void CDisplay::UpdateBankGoal(float bank)
{
    Guard lock(m_viewLock);
    m_viewControl.UpdateBankGoal(bank);
}

void CDisplay::TranslatingRate(float xRate, float yRate)
{
    Guard lock(m_viewLock);
    m_viewControl.TranslatingRate(xRate, yRate);
}

void CDisplay::TranslateView(float x, float y, unsigned long ms)
{
    Guard lock(m_viewLock);
    m_viewControl.TranslateView(x, y, ms);
}

void CDisplay::PanningVector(float azimuthRate, float elevationRate)
{
    float xRate = 0, yRate = 0;
    if (RCPtr<Sensor> sensor = CurrentSensor())
        sensor->AdjustPanVectorTranslationVector(azimuthRate, elevationRate, xRate, yRate);
    Guard lock(m_viewLock);
    m_viewControl.PanningVector(azimuthRate, elevationRate);
    m_viewControl.TranslatingRate(xRate, yRate);
}

void CDisplay::PanView(SphericalVector const &goal, float fieldOfView, unsigned long ms)
{
    float x = 0, y = 0;
    if (RCPtr<Sensor> sensor = CurrentSensor()) {
        SphericalVector goalCopy = goal;
        sensor->AdjustPanAngleFOVTranslation(goalCopy, fieldOfView, x, y);
    }
    Guard lock(m_viewLock);
    m_viewControl.PanView(goal, fieldOfView, ms);
    m_viewControl.TranslateView(x, y, ms);
}

SphericalVector CDisplay::GetDeltaVector(FPoint const &point)
{
    Guard lock(m_viewLock);
    return m_viewControl.GetDeltaVector(point);
}

SphericalVector CDisplay::ViewingAxis()
{
    Guard lock(m_viewLock);
    return SphericalVector(RadianAngle(DegreeAngle(m_viewControl.GetElevation())),
                           RadianAngle(DegreeAngle(m_viewControl.GetAzimuth())));
}

CDisplayControl CDisplay::GetViewControl()
{
    Guard lock(m_viewLock);
    return m_viewControl;
}

}  // namespace local
