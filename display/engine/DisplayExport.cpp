// The display object's temporary colour balance, rendered-pixel read-back, view capture and
// movie export.
#include "display/engine/Display.h"

#include "core/DebugOutput.h"
#include "lens/Lens.h"
#include "playback/RCInteractivitySample.h"

#include <boost/thread/lock_guard.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> RecursiveGuard;
// This mutex is not recursive: a thread that holds m_exportLock must not call anything that takes
// it again. That is why the blocks below close before FinishExport is called.
typedef boost::lock_guard<boost::mutex> Guard;

void Sleep(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ----- Colour balance and pixels -----

void CDisplay::ApplyTempColorBalance(boost::shared_ptr<AbsDisplayRenderer> const &renderer)
{
    for (auto const &entry : m_tempColorBalance)
        renderer->SetLensColorBalance(entry.first, entry.second.first, entry.second.second);
}

// Replaces the whole map, not single entries. Without a renderer the balance is still stored and
// marked active, so CheckTempColorBalanceOverPaint can apply it once there is one.
bool CDisplay::SetTempColorBalance(ColorBalanceMap const &balance)
{
    RecursiveGuard state(m_stateLock);
    m_tempColorBalance = balance;
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (renderer)
        ApplyTempColorBalance(renderer);
    m_tempColorBalanceActive.store(true);
    if (renderer)
        renderer->Paint();
    return true;
}

bool CDisplay::ClearTempColorBalance()
{
    RecursiveGuard state(m_stateLock);
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->SetAllLensesDirty();
    Paint();
    m_tempColorBalanceActive.store(false);
    m_tempColorBalance.clear();
    return true;
}

// Puts the stored balance back on the lenses and paints again; does nothing while no temporary
// balance is active.
void CDisplay::CheckTempColorBalanceOverPaint()
{
    RecursiveGuard state(m_stateLock);
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!m_tempColorBalanceActive.load() || !renderer)
        return;
    ApplyTempColorBalance(renderer);
    renderer->Paint();
}

// Fails at once if no lens lies under the point. Otherwise it changes the balance of all lenses
// for one paint, reads the pixel and restores the picture, holding the state lock throughout.
bool CDisplay::GetRenderedPixel(unsigned long x, unsigned long y, int &lensId, unsigned long &value)
{
    RecursiveGuard state(m_stateLock);
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer || !GetLensAtPoint(static_cast<long>(x), static_cast<long>(y), lensId))
        return false;
    // The raw pixel: without any balance.
    renderer->SetAllLensesColorBalance(0, 0);
    // The pixel is requested before the Paint and fetched after it, so the value comes from a
    // picture drawn without balance.
    bool result = renderer->GetNextRenderedPixelValue(x, y);
    if (result) {
        renderer->Paint();
        result = false;
        // Eleven tries, 100 ms apart, so a value that never arrives costs about 1.1 seconds and
        // gives false.
        for (unsigned waited = 0; waited <= 1000; waited += 100) {
            if (renderer->GetRenderedPixelValue(value)) {
                result = true;
                break;
            }
            Sleep(100);
        }
    }
    // The zero balance set above has to be undone on success and failure alike: from the temporary
    // map if one is active, otherwise by marking the lenses dirty.
    if (m_tempColorBalanceActive.load())
        ApplyTempColorBalance(renderer);
    else
        renderer->SetAllLensesDirty();
    Paint();
    return result;
}

// ----- Capture -----

bool CDisplay::CaptureCurrentViewport(std::string const &path)
{
    RecursiveGuard state(m_stateLock);
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return false;
    renderer->Paint();
    bool result;
    // In this mode the picture is taken at the image size of the current stream's lens, not at the
    // window's size. A missing sensor or lens ends the capture before the view is altered.
    if (m_specialViewMode.load()) {
        RCPtr<Sensor> sensor = CurrentSensor();
        Lens *lens = sensor ? sensor->getLens(static_cast<int>(m_viewStream.load())) : nullptr;
        if (!lens)
            return false;
        unsigned long width = static_cast<unsigned long>(lens->getLensImageWidth());
        unsigned long height = static_cast<unsigned long>(lens->getLensImageHeight());
        float heading, pitch, bank, hfov, vfov, x, y;
        renderer->getHeadingPitchBankFieldofview(heading, pitch, bank, hfov, vfov, x, y);
        // The vertical angle that matches 90 degrees across: half of 90 has a tangent of 1, so
        // half the vertical angle has the tangent height / width. An image of 640 by 480 gives 2 *
        // atan(0.75), about 73.7 degrees.
        float vertical = static_cast<float>(2.0 * std::atan2(static_cast<double>(height), static_cast<double>(width)) *
                                            180.0 / M_PI);
        renderer->setHeadingPitchBankFieldofview(0, 0, 0, 90, vertical, 0, 0, false);
        result = renderer->CaptureToFile(width, height, path.c_str(), 0, 0, 0, hfov, vfov, x, y);
        renderer->Paint();
    } else {
        result = renderer->CaptureViewportTextureToFile(path.c_str());
        renderer->Paint();
    }
    return result;
}

// ----- Viewport path -----

void CDisplay::SetViewportPathEnable(bool enable)
{
    // The exchange makes a repeated call with the same value free of effect. After a real change a
    // stopped display seeks to its own current time, so that the still frame is shown again under
    // the new setting.
    if (m_viewportPathEnable.exchange(enable) == enable)
        return;
    if (!GetRunState())
        SeekByTime(GetCurrentPresentationTime());
}

// ----- Movie export -----

void CDisplay::SetAVIRecordFrames(std::uint32_t frames)
{
    Guard lock(m_exportLock);
    m_aviFrameCount = frames;
    m_aviFramesLeft = frames;
}

std::uint32_t CDisplay::GetAVIRecordFrames()
{
    Guard lock(m_exportLock);
    return m_aviFramesLeft;
}

// Returns whether frames are left after the count went down, so the last frame gives false; at
// zero the count stays there.
bool CDisplay::DecrementAVIRecordFrames()
{
    Guard lock(m_exportLock);
    if (m_aviFramesLeft > 0)
        --m_aviFramesLeft;
    return m_aviFramesLeft > 0;
}

void CDisplay::AVIFrameWriteEnable()
{
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->RecordNextFrameToAVI();
}

// Runs a whole export and blocks the calling thread until it ends. The frames themselves are
// counted in AVIFrameWriteComplete, which lets the clock take the next step; this thread only sets
// up, polls for a stop or a stall, and collects the result. An export ends through FinishExport,
// whichever side notices the end first.
CDisplay::ExportResult CDisplay::ExportMovie(std::string const &path, unsigned long startMs, unsigned long endMs,
                                             unsigned width, unsigned height, ExportStopFunction const &stop,
                                             ExportProgressFunction const &progress)
{
    ExportResult result;
    result.failed = true;
    if (m_recordingAVI.load()) {
        displayDebugString("CDisplay::ExportMovie(): an export is already running\n");
        return result;
    }
    {
        // Both functions are called with m_exportLock held, so calls to them never overlap. For
        // the same reason they must not call back into methods that take this lock, such as
        // GetAVIRecordFrames.
        Guard lock(m_exportLock);
        m_exportStop = stop;
        m_exportProgress = progress;
    }
    bool const savedViewportPath = m_viewportPathEnable.load();
    if (!savedViewportPath)
        SetViewportPathEnable(true);
    SeekByTime(startMs);
    // The clock steps for the movie's first frame at once: the start's frame is painted before,
    // or it would be written as the first frame with the first step's still to come, and the
    // movie would run one step behind the clock, a frame lost wherever the two meet.
    WaitUntilFramePainted(1000);

    boost::shared_ptr<CUpdateThread> clock = GetClock();
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    bool accepted = false;
    double frames = 0;
    double frameLength = 0;
    if (clock && renderer) {
        boost::shared_ptr<AbsFeedwell> source = GetFeedwell();
        float rate = source ? source->GetFrameRate() : 7.5f;
        // Milliseconds per frame, with 133 standing in for a rate of zero or below.
        frameLength = rate > 0 ? 1000.0 / rate : 133.0;
        // The comparison comes first because the times are unsigned: an end before the start would
        // wrap to a huge range instead of giving no frames.
        frames = endMs > startMs ? static_cast<double>(endMs - startMs) / frameLength : 0.0;
        accepted = renderer->SetupAVIFile(path, width, height, rate);
    }
    // A part frame at the end is dropped: 1050 ms at 10 frames per second is 10.5 and gives 10
    // frames.
    std::uint32_t const count = static_cast<std::uint32_t>(frames);
    result.frames = count;
    // Also reached when the clock or the renderer is missing, since accepted then stays false.
    if (!accepted) {
        displayDebugString("CDisplay::ExportMovie(): %s refused\n", path.c_str());
        SetViewportPathEnable(savedViewportPath);
        Guard lock(m_exportLock);
        m_exportStop.clear();
        m_exportProgress.clear();
        return result;
    }

    // The counters and flags of the previous export are reset before m_recordingAVI turns true,
    // because that flag is what lets AVIFrameWriteComplete count frames.
    SetAVIRecordFrames(count);
    m_lastRecordedTime.store(-1);
    m_exportFrameLength.store(static_cast<std::uint32_t>(frameLength));
    m_recordPartial.store(false);
    m_aviFramesDone.store(0);
    m_exportFailed.store(false);
    m_recordingAVI.store(true);
    // The flag is already set here, so FinishExport does its full work and closes the file that
    // SetupAVIFile opened. An empty range is thus reported as no failure with 0 frames.
    if (count == 0) {
        FinishExport("no frames in the range");
    } else {
        clock->SetPaused(true);
        // The clock's lock is held over all the settings, so they change as one for whoever else
        // takes it.
        boost::lock_guard<boost::recursive_mutex> lock(clock->GetLock());
        clock->SetStepsPending(static_cast<int>(count));
        clock->SetSeeking(false);
        clock->SetWaitForWrittenFrame(true);
        // No earlier frame is outstanding, so the first step need not wait for one; later steps
        // get this flag from AVIFrameWriteComplete.
        clock->SetFrameWritten(true);
        clock->SetStepLength(static_cast<int>(frameLength));
    }

    // A frame that is never painted (the source ran out, a step showed nothing new) would
    // leave the caller waiting for ever: the stop function is asked while waiting, and an
    // export with no written frame for the idle time ends.
    std::uint32_t seen = m_aviFramesDone.load();
    auto lastProgress = std::chrono::steady_clock::now();
    // The flag is cleared by FinishExport on whichever thread ends the export, and this loop
    // notices within about 100 ms.
    while (m_recordingAVI.load()) {
        Sleep(100);
        if (!m_recordingAVI.load() || m_shutDown.load())
            break;
        bool stopNow = false;
        {
            Guard lock(m_exportLock);
            if (m_exportStop)
                stopNow = m_exportStop();
        }
        if (stopNow) {
            FinishExport("stopped by the caller");
            break;
        }
        std::uint32_t done = m_aviFramesDone.load();
        auto now = std::chrono::steady_clock::now();
        if (done != seen) {
            seen = done;
            // Two stages, both measured from the last written frame. With an idle time of 5000 ms,
            // partial frames are allowed after 1000 ms without progress, and the export is given
            // up after 5000 ms.
            lastProgress = now;
        } else if (!m_recordPartial.load() &&
                   now - lastProgress > std::chrono::milliseconds(m_exportIdleMs.load() / 5)) {
            // A lens whose sample for the step does not come in this long has none there: the
            // step's frame is written as it is shown, without it.
            m_recordPartial.store(true);
            ReofferShownFrame();
        } else if (now - lastProgress > std::chrono::milliseconds(m_exportIdleMs.load())) {
            FinishExport("no frame painted within the idle time", true);
            break;
        }
    }
    FinishExport("shut down", true); // no-op unless shut down mid-export
    // The viewport-path flag comes back here, on the caller's thread: showing the frame again is
    // a seek, which the paint thread must not wait for.
    SetViewportPathEnable(savedViewportPath);
    // Once the functions are cleared under the lock, no call to them is running or can still come,
    // so the caller may destroy what they refer to.
    Guard lock(m_exportLock);
    m_exportStop.clear();
    m_exportProgress.clear();
    result.framesWritten = m_aviFramesDone.load();
    // An export stopped by the caller is not a failure; it shows only in framesWritten being lower
    // than frames.
    result.failed = m_exportFailed.load();
    return result;
}

void CDisplay::AVIFrameWriteComplete(bool written)
{
    if (!written) {
        // A frame left out of the file would shift every later one: the export ends here, as a
        // failure, with the frames written so far.
        char why[64];
        {
            Guard lock(m_exportLock);
            if (!m_recordingAVI.load())
                return;
            // The frame that failed is the one after those already counted: with 10 in all and 7
            // left, 3 are done and this is frame 4 of 10.
            std::snprintf(why, sizeof why, "frame %u of %u not written",
                          static_cast<unsigned>(m_aviFrameCount - m_aviFramesLeft + 1),
                          static_cast<unsigned>(m_aviFrameCount));
        }
        FinishExport(why, true);
        return;
    }
    bool stopped = false;
    bool left;
    {
        Guard lock(m_exportLock);
        // A completion that arrives after the export has ended is ignored, so neither the counts
        // nor the caller's functions are touched.
        if (!m_recordingAVI.load())
            return;
        if (m_aviFramesLeft > 0)
            --m_aviFramesLeft;
        left = m_aviFramesLeft > 0;
        // Counted under the lock: an export that ends meanwhile reports it.
        m_aviFramesDone.fetch_add(1);
        if (m_exportStop)
            stopped = m_exportStop();
        // Progress is a percentage of the planned frames: 7 left of 10 gives 30. The count is
        // tested first because it is the divisor.
        if (m_aviFrameCount && m_exportProgress)
            m_exportProgress(static_cast<float>((1.0 - static_cast<double>(m_aviFramesLeft) / m_aviFrameCount) * 100.0));
    }
    if (left && !stopped) {
        // Only now may the clock step on, which keeps it from running ahead of the file.
        if (boost::shared_ptr<CUpdateThread> clock = GetClock())
            clock->SetFrameWritten(true);
        return;
    }
    FinishExport(stopped ? "stopped by the caller" : "last frame written");
}

// Can be called from several places and threads, but only the first call for an export has an
// effect: the exchange under the lock lets one caller through and turns the others away.
void CDisplay::FinishExport(char const *why, bool failure)
{
    unsigned frames;
    {
        Guard lock(m_exportLock);
        if (!m_recordingAVI.exchange(false))
            return;
        // Set under the same lock as the flag, and only by the call that really ends the export,
        // so a late failure cannot alter a finished result.
        if (failure)
            m_exportFailed.store(true);
        frames = m_aviFrameCount;
    }
    displayDebugString("CDisplay::ExportMovie(): export ends: %s (%u of %u frames written)\n", why,
                       static_cast<unsigned>(m_aviFramesDone.load()), frames);
    // Cancels the remaining steps and the waiting for written frames, so the clock is not left
    // held up by an export that is over. The export lock is already released, so the two locks are
    // never held together here.
    if (boost::shared_ptr<CUpdateThread> clock = GetClock()) {
        boost::lock_guard<boost::recursive_mutex> lock(clock->GetLock());
        clock->SetStepsPending(0);
        clock->SetStepLength(0);
        clock->SetSeeking(false);
        clock->SetWaitForWrittenFrame(false);
        clock->SetFrameWritten(true);
    }
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->CloseAVIFile();
}

// ----- Other renderer commands -----

void CDisplay::ClearArtificialHorizon()
{
    if (m_shutDown.load() || m_switching.load())
        return;
    if (boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer())
        renderer->SetHorizon(0, 0, 0);
}

void CDisplay::RenderInteractivityEdit(CInteractivity const &figure, unsigned long a, unsigned long b)
{
    if (m_shutDown.load() || m_switching.load())
        return;
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return;
    {
        RecursiveGuard paint(m_paintLock);
        // The sample is created here and given up with Release after the update, so it must not be
        // used beyond that point.
        RCInteractivitySample *sample = new RCInteractivitySample(a, b, figure);
        renderer->UpdateViewPortSample("edit interactivity", static_cast<IRendererClient *>(this), sample,
                                       0xFFFFFFFEul, 0, 0, GetCurrentPresentationTime());
        sample->Release();
    }
    // The paint is requested after m_paintLock has been released by the block above.
    RequestPaint();
}

void CDisplay::ClearInteractivityEdit()
{
    if (m_shutDown.load() || m_switching.load())
        return;
    boost::shared_ptr<AbsDisplayRenderer> renderer = GetRenderer();
    if (!renderer)
        return;
    // The same name and number as in RenderInteractivityEdit address the same entry, and the null
    // sample takes the place of the figure.
    renderer->UpdateViewPortSample("edit interactivity", static_cast<IRendererClient *>(this), nullptr, 0xFFFFFFFEul,
                                   0, 0, 1);
    RequestPaint();
}

}  // namespace local
