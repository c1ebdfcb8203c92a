/*
 * Joins the host to the two compositors: play states and flushes go down to them, and composed
 * frames and audio come back through two render queues. Compositors put entries on the back of a
 * queue, and onTimeSync takes them from the front when they fall due and hands them to the host.
 * Showing a frame also makes its rule tree the current one and may adjust the blit estimate, which
 * seekToPosition uses. Mode, times and counters are atomics, while the rule tree, the sensor
 * holder and the named view values have locks of their own. In frames mode the held time replaces
 * the host's clock, and the frame count decides whether a notification shows a frame.
 */
#include "playback/Controller.h"

#include "core/DebugOutput.h"
#include "lens/SensorLockedPtr.h"
#include "playback/CompositorFactory.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"

#include <memory>
#include <new>

// The member initialisers give the blit estimate a start of 1 and the sensor a fresh holder, so
// both can be used before a frame or a sensor arrives. The compositors are left to the body.
Controller::Controller(SampleCache *cache, PresentationServices *presentation)
    : m_presentation(presentation),
      m_cache(cache),
      m_presentationHeight(0),
      m_presentationWidth(0),
      m_samplesPerSecond(0),
      m_blockValue(0),
      m_channels(0),
      m_bitsPerSample(0),
      m_rendererStream(0),
      m_videoQueue(10, 10),
      m_audioQueue(10, 10),
      m_heading(0.0),
      m_pitch(0.0),
      m_bank(0.0),
      m_fovHorizontal(90.0),
      m_fovVertical(90.0),
      m_compositorsStarted(false),
      m_blitEstimate(1),
      m_highestFrameRate(0.0f),
      m_endTime(0),
      m_endTimeKnown(false),
      m_currentSensor(new local::SensorCLockedPtr),
      m_requestedMode(eForwardByTime),
      m_playState(eStopped),
      m_heldTime(0),
      m_framesToGo(0),
      m_framesMode(false),
      m_leadTime(0)
{
    displayDebugString("Controller::Controller()\n");
    if (m_cache)
        m_cache->SetController(this);
    // The compositors come last because they are given this object as their controller, and the
    // video one starts its thread at once. Whatever that thread may call back into has to be set
    // up by now.
    m_videoCompositor = CreateVideoCompositor(this, this, 1);
    m_audioCompositor = CreateAudioCompositor(this, this, 0);
}

Controller::~Controller()
{
    displayDebugString("Controller::~Controller()\n");
    // The abort events are signalled before the flushes signal the unblock and wake events, so a
    // thread released by a flush can already find the abort.
    m_videoCompositor->GetAbortEvent().Signal();
    m_audioCompositor->GetAbortEvent().Signal();
    flushRendererQueue(&m_videoQueue, m_videoCompositor.get(), false);
    flushRendererQueue(&m_audioQueue, m_audioCompositor.get(), false);
    // The compositors go after the flushes, which dereference them, and before the rule tree and
    // the processors, which their threads may still be using.
    m_videoCompositor.reset();
    m_audioCompositor.reset();
    {
        OSIndependentScopedLock lock(m_rulesLock);
        m_currentRuleTree.reset();
    }
    destroyProcessors();
}

void Controller::ShutdownCompositors()
{
    displayDebugString("Controller::ShutdownCompositors()\n");
    // Tested for null because either compositor may be missing, unlike in the destructor, which
    // relies on both.
    if (m_videoCompositor)
        m_videoCompositor->ShutdownCompositionThread();
    if (m_audioCompositor)
        m_audioCompositor->ShutdownCompositionThread();
}

// Presentation-wide values.

void Controller::setViewParameter(std::string const &name, double value)
{
    // Five names have atomics of their own, read through their getters without a lock. Any other
    // name goes into the map, which is what getViewParameter searches, so it does not find these
    // five there.
    if (name == "Heading")
        m_heading = value;
    else if (name == "Pitch")
        m_pitch = value;
    else if (name == "Bank")
        m_bank = value;
    else if (name == "FieldOfViewHorizontal")
        m_fovHorizontal = value;
    else if (name == "FieldOfViewVertical")
        m_fovVertical = value;
    else {
        OSIndependentScopedLock lock(m_viewLock);
        m_viewValues[name] = value;
    }
}

bool Controller::getViewParameter(std::string const &name, double *value) const
{
    OSIndependentScopedLock lock(m_viewLock);
    auto found = m_viewValues.find(name);
    if (found == m_viewValues.end())
        return false;
    // A null value pointer turns the call into a plain test of whether the name was set.
    if (value)
        *value = found->second;
    return true;
}

void Controller::setView(double heading, double pitch, double bank, double fovHorizontal, double fovVertical)
{
    setViewOrientation(heading, pitch, bank);
    m_fovHorizontal = fovHorizontal;
    m_fovVertical = fovVertical;
}

void Controller::setViewOrientation(double heading, double pitch, double bank)
{
    m_heading = heading;
    m_pitch = pitch;
    m_bank = bank;
}

boost::shared_ptr<local::SensorCLockedPtr> Controller::getCurrentSensorHolder() const
{
    OSIndependentScopedLock lock(m_sensorLock);
    return m_currentSensor;
}

void Controller::setCurrentSensor(boost::shared_ptr<local::SensorCLockedPtr> const &sensor)
{
    // Declared before the lock so that it is destroyed after the lock is released: if this was the
    // last reference, the old holder's destructor runs outside m_sensorLock.
    boost::shared_ptr<local::SensorCLockedPtr> old;
    OSIndependentScopedLock lock(m_sensorLock);
    old = m_currentSensor;
    m_currentSensor = sensor;
}

local::RCPtr<local::Sensor> Controller::getCurrentSensor()
{
    // The sensor lock is held just while the holder pointer is copied, and the copy keeps the
    // holder alive during Get(). With no holder set, the default cubic sensor stands in.
    boost::shared_ptr<local::SensorCLockedPtr> holder = getCurrentSensorHolder();
    return holder ? holder->Get() : local::Sensor::defaultCubic();
}

void Controller::setPresentationSize(std::uint32_t width, std::uint32_t height)
{
    // The size starts at 0 by 0, and the host is told just when it changes, so a repeated size
    // costs no further call.
    if (width == m_presentationWidth && height == m_presentationHeight)
        return;
    m_presentationWidth = width;
    m_presentationHeight = height;
    // The host's answer changes nothing here.
    m_presentation->setSiteSize(width, height);
}

void Controller::getAudioFormat(std::uint32_t &blockValue, std::uint16_t &channels, std::uint16_t &bitsPerSample)
{
    blockValue = m_blockValue;
    channels = m_channels;
    bitsPerSample = m_bitsPerSample;
}

// Play states.

bool Controller::setPlaybackMode(int mode)
{
    // Only the three running modes are accepted; stopped and paused are refused with false and
    // change nothing. While playback runs, the new mode takes effect at once. Otherwise it is just
    // remembered, and OnBeginPlayback applies it.
    if (mode != eForwardByTime && mode != eForwardByCount && mode != eReverse)
        return false;
    m_requestedMode = static_cast<PlayState>(mode);
    PlayState const state = m_playState;
    if (state == eForwardByTime || state == eForwardByCount || state == eReverse)
        m_playState = static_cast<PlayState>(mode);
    NudgeCompositors();
    return true;
}

void Controller::OnBeginPlayback(unsigned long)
{
    m_playState = m_requestedMode.load();
    NudgeCompositors();
}

void Controller::NudgeCompositors()
{
    if (m_videoCompositor)
        m_videoCompositor->Nudge();
    if (m_audioCompositor)
        m_audioCompositor->Nudge();
}

void Controller::onProtectedSampleStored()
{
    if (m_videoCompositor)
        m_videoCompositor->SampleStoredForComposedTime();
    if (m_audioCompositor)
        m_audioCompositor->SampleStoredForComposedTime();
}

void Controller::onPause(unsigned long time)
{
    displayDebugString("Controller::onPause( %lu )\n", time);
    m_playState = ePaused;
    // The held time is what presentationTimeForState returns once stopped and what
    // getPresentationTime returns in frames mode. In the paused state itself the host's time is
    // still used.
    m_heldTime = static_cast<std::int32_t>(time);
    // A true result ends the pause handling without the idle wait. Otherwise the video compositor
    // gets a bounded time to become idle, and running past it is logged without undoing the pause.
    if (m_videoCompositor->WaitForWakeOrAbort())
        return;
    if (!m_videoCompositor->WaitUntilIdle(990))
        displayDebugString("Controller::onPause() WARNING VideoCompositor did not pause.\n");
}

void Controller::onStep(long frames)
{
    if (m_videoCompositor)
        m_videoCompositor->setStepCount(frames);
}

void Controller::onPostSeek(unsigned long, unsigned long)
{
    // After the count has run down to 0, onTimeSync shows nothing more in frames mode. Adding one
    // here lets a frame from the new position appear after a seek.
    if (m_framesMode)
        ++m_framesToGo;
}

void Controller::ResendLastFrame()
{
    if (m_videoCompositor)
        m_videoCompositor->ForceRecompose();
}

void Controller::FlushAllStreams()
{
    displayDebugString("Controller::FlushAllStreams(): called\n");
    // A control document the rule tree has not taken in yet is the presentation's layout, which
    // its source sends only once: taken in now, or a seek right after a source started would
    // leave the presentation without its overlays.
    m_videoCompositor->refreshRuleTree();
    m_audioCompositor->refreshRuleTree();
    if (m_cache)
        m_cache->FlushAllStreams();
    m_videoCompositor->flushAllInProgressWork();
    m_audioCompositor->flushAllInProgressWork();
    // Passing true also sets one pending time sync on the audio compositor, which the destructor's
    // flushes leave out.
    flushRendererQueue(&m_audioQueue, m_audioCompositor.get(), true);
}

long Controller::presentationTimeForState(long time)
{
    // The state is read once, so the case chosen and the value reported in the exception agree
    // even if another thread changes it meanwhile. A negative time becomes 0 in every state but
    // stopped, where the argument is ignored.
    PlayState const state = m_playState;
    switch (state) {
    case eStopped: return m_heldTime;
    case eForwardByTime:
    case eForwardByCount:
    case ePaused:
    case eReverse: return time < 0 ? 0 : time;
    default:
        throw QeltaException(IS_UnrecogonizedPlaybackState, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDPLAYBACKSTATE,
                             ZEBParam(static_cast<unsigned long>(state)));
    }
}

std::int32_t Controller::getPresentationTime()
{
    // In frames mode the position is that of the last frame taken for display, or the time at
    // which stepping began, so the host is not asked.
    if (m_framesMode)
        return m_heldTime;
    auto const host = static_cast<std::int32_t>(m_presentation->getCurrentPresentationTime());
    return static_cast<std::int32_t>(presentationTimeForState(host));
}

void Controller::protectCachedSamples(long time)
{
    if (m_cache)
        m_cache->ProtectSampleAt(static_cast<unsigned long>(time));
}

void Controller::unprotectCachedSamples(long)
{
    if (m_cache)
        m_cache->UnprotectSamples();
}

// Render queues.

bool Controller::putVideoSampleOnBack(long time, RCBitmap *frame, RefCountedObject *rules, OSIndependentEvent *unblock)
{
    VideoRenderQueueEntry *entry;
    try {
        entry = new VideoRenderQueueEntry(static_cast<std::int32_t>(time), frame, rules);
    } catch (std::bad_alloc const &) {
        displayDebugString("Controller::putVideoSampleOnBack( %ld, 0x%p ): failed allocating VideoRenderQueueEntry\n",
                           time, static_cast<void *>(frame));
        throw;
    }
    // The queue owns the entry once the put succeeds. On false it was not taken, so it is deleted
    // here and the caller learns that the frame was not queued. A failed allocation is logged and
    // passed on.
    bool const ok = m_videoQueue.putRenderQueueSampleOnBack(entry, unblock);
    if (!ok)
        delete entry;
    return ok;
}

bool Controller::putAudioSampleOnBack(unsigned long time, RCPCMAudio *sample, unsigned long startOffset,
                                      OSIndependentEvent *unblock)
{
    AudioRenderQueueEntry *entry;
    try {
        entry = new AudioRenderQueueEntry(static_cast<std::int32_t>(time), sample,
                                          static_cast<std::uint32_t>(startOffset));
    } catch (std::bad_alloc const &) {
        displayDebugString("Controller::putAudioSampleOnBack( %ld, 0x%p ): failed allocating AudioRenderQueueEntry\n",
                           static_cast<long>(time), static_cast<void *>(sample));
        throw;
    }
    bool const ok = m_audioQueue.putRenderQueueSampleOnBack(entry, unblock);
    if (!ok)
        delete entry;
    return ok;
}

void Controller::flushRendererQueue(RenderQueue *queue, SampleCompositor *compositor, bool resend)
{
    displayDebugString("Controller::flushRendererQueue( 0x%p, 0x%p, %s )\n", static_cast<void *>(queue),
                       static_cast<void *>(compositor), resend ? "true" : "false");
    // The order matters: with the wake event reset, a thread that waits on it stays there until
    // the signal at the end, when the queue has been emptied. The unblock event is signalled first
    // so that a thread waiting on that one is let go before the draining.
    compositor->GetWakeEvent().Reset();
    compositor->GetUnblockEvent().Signal();
    if (resend)
        compositor->SetPendingTimeSyncs(1);
    compositor->SetFirstPass();
    // getFront removes the entry and hands over its ownership, so each one is deleted here until
    // the queue returns null.
    while (RenderQueueEntry *entry = queue->getFront())
        delete entry;
    compositor->GetWakeEvent().Signal();
}

ZEB::IPtr<RefCountedObject> Controller::getCurrentRuleTree()
{
    // The reference is copied under the lock, so the caller's tree stays alive even if the next
    // frame replaces the current one straight away.
    OSIndependentScopedLock lock(m_rulesLock);
    return m_currentRuleTree;
}

// Player control for the interactivity commands.

void Controller::resumePlayback()
{
    if (m_framesMode) {
        // The host is first sent to the time of the last stepped frame, so that playback goes on
        // from the picture on screen. The cast through 32 bits keeps a negative held time from
        // being sign-extended where unsigned long has 64 bits.
        m_presentation->seekPlayback(static_cast<unsigned long>(static_cast<std::uint32_t>(m_heldTime.load())));
        m_framesMode = false;
    }
    m_presentation->startPlayback();
}

void Controller::seekToPosition(unsigned long position)
{
    std::uint32_t const end = m_endTime;
    // The position counts ten-thousandths of the end time: with an end of 200000, position 5000
    // gives 100000. The product is formed in 64 bits because it would soon overflow 32.
    auto target = static_cast<std::uint32_t>(static_cast<std::uint64_t>(end) * position / 10000u);
    std::uint32_t b = m_blitEstimate;
    if (b == 0)
        b = 1;
    // Keeps the target at least the blit estimate plus 450 before the end. With an end of 200000
    // and an estimate of 1, position 10000 gives 199549 instead of 200000. For an end of 300 the
    // limit is -151, so the target becomes 0; signed 64-bit arithmetic makes that case visible. An
    // end of 0 skips the limit and seeks to 0.
    if (end != 0 && static_cast<std::int64_t>(target) > static_cast<std::int64_t>(end) - b - 450) {
        std::int64_t const limit = static_cast<std::int64_t>(end) - b - 450;
        target = limit < 0 ? 0 : static_cast<std::uint32_t>(limit);
    }
    m_presentation->seekPlayback(target);
}

std::uint16_t Controller::getFrameDepth() const
{
    return m_presentation->GetFrameDepth();
}

ZEB::IPtr<ZEB::IVideoSurface> Controller::getVideoSurface()
{
    return m_presentation->getVideoSurface();
}

void Controller::realtimeRenderComplete()
{
    m_presentation->videoSurfaceRealtimeRenderComplete();
}

bool Controller::pausePlayback()
{
    return m_presentation->pausePlayback();
}

bool Controller::stopPlayback()
{
    return m_presentation->stopPlayback();
}

bool Controller::openURLInBrowser(std::string const &url, std::string &frame)
{
    return m_presentation->openURLInBrowser(url, frame);
}

void Controller::stepFrames(std::uint32_t frames)
{
    // Read before frames mode is switched on, since afterwards getPresentationTime would return
    // the old held time. The count and held time are stored before the flag, so a notification on
    // another thread that sees the flag also finds them set.
    std::int32_t const held = getPresentationTime();
    m_framesToGo = frames;
    m_heldTime = held;
    m_framesMode = true;
    // Shows the first frame now, if one is queued, instead of waiting for the host's next
    // notification. This takes m_timeSyncLock, which has to be kept in mind when calling
    // stepFrames from code that runs under it.
    onTimeSync(held < 0 ? 0ul : static_cast<unsigned long>(held));
}

// Timing.

void Controller::applyLeadTime(unsigned long ms, unsigned long samplesPerSecond, unsigned long blockValue)
{
    m_leadTime = static_cast<std::uint32_t>(ms);
    m_audioCompositor->SetSampleGenerationLeadTime(ms);
    // The zero tests guard the subtraction against wrapping and the division against a zero
    // divisor. Until an audio format is known, only the lead time is stored and passed on.
    if (ms != 0 && samplesPerSecond != 0 && blockValue != 0) {
        // Works out how many blocks the lead time spans. For 3001 ms, 44100 samples per second and
        // a block value of 4096 it is 3000 * 44100 / 4096000, or 32 after rounding down. The queue
        // is touched only if its capacity is below that, so a shorter lead time never shrinks it.
        std::uint32_t const n = static_cast<std::uint32_t>(ms - 1) * static_cast<std::uint32_t>(samplesPerSecond) /
                                (static_cast<std::uint32_t>(blockValue) * 1000u);
        if (n > m_audioQueue.GetCapacity())
            m_audioQueue.RaiseCount(n);
    }
}

void Controller::SetSampleGenerationLeadTime(unsigned long ms)
{
    applyLeadTime(ms, m_samplesPerSecond, m_blockValue);
}

void Controller::playAudioEntry(RenderQueueEntry *taken, bool dry, unsigned long time)
{
    auto *entry = static_cast<AudioRenderQueueEntry *>(taken);
    RCPCMAudio *sample = entry->GetAudio();
    // For 16 bits, 2 channels and 44100 samples per second this is 176400, the factor that turns
    // milliseconds into byte offsets below.
    std::uint32_t const bytesPerSecond = (static_cast<std::uint32_t>(m_bitsPerSample) / 8u) *
                                         static_cast<std::uint32_t>(m_channels) * m_samplesPerSecond;
    std::uint32_t offset = 0;
    std::uint32_t const size = sample ? sample->GetSampleSize() : 0;
    if (dry) {
        auto const entryTime = static_cast<std::uint32_t>(entry->GetTime());
        // Up to 100 ms of lateness is ignored and the sample plays from its start; beyond that,
        // the excess is skipped. An entry for 1000 played at 1350 is 250 ms over, which at 176400
        // bytes per second skips 44100 bytes.
        if (time > static_cast<unsigned long>(entryTime) + 100ul)
            offset = (static_cast<std::uint32_t>(time) - entryTime - 100u) * bytesPerSecond / 1000u;
        if (offset > size)
            offset = size;
    } else {
        // Here the offset comes from the compositor, in milliseconds, and not from the clock: 500
        // becomes 88200 bytes at 176400 per second. An offset past the end is cut to the sample's
        // size, and the host is still called, with no bytes left to play.
        std::uint32_t const s = entry->GetStartOffset();
        if (s != 0)
            offset = bytesPerSecond * s / 1000u;
        if (offset > size) {
            displayDebugString("Controller::OnTimeSync(): time already past end of audio sample, skipping playing it\n");
            offset = size;
        }
    }
    // No reference is added for the renderer: it takes its own for as long as it plays the
    // buffer (one added here would never come back).
    try {
        // Both kinds of exception caught below are logged and go no further, so one bad sample
        // neither stops the caller's draining loop nor keeps its entry from being deleted.
        m_presentation->playAudioSample(m_rendererStream, sample ? sample->getSyncToClockFlag() : false,
                                        static_cast<unsigned long>(static_cast<std::uint32_t>(entry->GetTime())),
                                        sample, offset);
    } catch (QeltaException const &e) {
        char text[256];
        e.GetAsciiString(text, sizeof text);
        if (dry)
            displayDebugString("ERROR: Controller::OnDryNotification(): error playing audio sample: %s\n", text);
        else
            displayDebugString("ERROR: Controller::onTimeSync(): error playing audio sample: %s\n", text);
    } catch (std::exception const &e) {
        if (dry)
            displayDebugString("ERROR: Controller::OnDryNotification(): error playing audio sample: %s\n", e.what());
        else
            displayDebugString("ERROR: Controller::onTimeSync(): error playing audio sample: %s\n", e.what());
    }
    delete entry;
}

void Controller::showVideoEntry(RenderQueueEntry *taken, long p, bool &timerRunning)
{
    // The frame and its rule tree outlive the entry: the tree becomes the current one.
    std::unique_ptr<VideoRenderQueueEntry> entry(static_cast<VideoRenderQueueEntry *>(taken));
    auto frame = ZEB::IPtr<RCBitmap>::share(entry->GetFrame());
    auto rules = ZEB::IPtr<RefCountedObject>::share(entry->GetRuleTree());
    entry.reset();
    // Without a frame the current rule tree is left alone, and clearing the flag shows that no
    // blit was timed.
    if (!frame) {
        displayDebugString("Controller::onTimeSync( %lu ): Oops, NULL bitmap on video render queue\n",
                           static_cast<unsigned long>(p));
        timerRunning = false;
        return;
    }
    // If the blit throws, the rule tree below is not swapped, so the current tree still belongs to
    // the frame last shown successfully. The exception goes on to onTimeSync's caller.
    try {
        m_presentation->BlitBitmap(frame.get(), 0, 0, frame->GetWidth(), frame->GetHeight(), 0, 0, m_presentationWidth,
                                   m_presentationHeight);
    } catch (...) {
        displayDebugString("FAILURE: Controller::OnTimeSync( %lu ): found a bitmap to blit to the screen and FAILED "
                           "to do so\n",
                           static_cast<unsigned long>(p));
        timerRunning = false;
        throw;
    }
    {
        OSIndependentScopedLock lock(m_rulesLock);
        m_currentRuleTree = std::move(rules);
    }
    frame.reset();
    if (timerRunning) {
        // The timer was restarted at the start of onTimeSync, so the duration also covers the
        // audio drained before the blit.
        timerRunning = m_blitTimer.StopTimer();
        if (timerRunning) {
            std::uint32_t const d = m_blitTimer.GetDurationInMs();
            std::uint32_t const estimate = m_blitEstimate;
            // The estimate jumps up at once but comes down by 1 per frame, and only when it is
            // more than 10 too high. From 1, a blit of 25 ms makes it 25; one of 10 ms then makes
            // it 24, while one of 16 ms would leave it at 25. Durations of 300000 ms or more are
            // ignored as implausible.
            if (d >= 300000u) {
                displayDebugString("FAILURE: Controller::onTimeSync( %lu ): ignoring blit duration of %lums\n",
                                   static_cast<unsigned long>(p), static_cast<unsigned long>(d));
            } else if (estimate < d) {
                displayDebugString("Controller::onTimeSync( %lu ): adjusting blit time from %lums to %lums\n",
                                   static_cast<unsigned long>(p), static_cast<unsigned long>(estimate),
                                   static_cast<unsigned long>(d));
                m_blitEstimate = d;
            } else if (estimate > d + 10u) {
                m_blitEstimate = estimate - 1u == 0 ? 1u : estimate - 1u;
            }
        }
    }
}

void Controller::onTimeSync(unsigned long time)
{
    // Held for the whole notification, so that the host's calls and those from stepFrames drain
    // the queues one at a time.
    OSIndependentScopedLock lock(m_timeSyncLock);
    bool timerRunning = m_blitTimer.ReStartTimer();
    // The cast to 32 signed bits makes a wrapped time negative, and a running state turns that
    // into 0: 4294967295 becomes -1 and then 0.
    long const p = presentationTimeForState(static_cast<long>(static_cast<std::int32_t>(time)));
    // The exchange lets just the first notification signal the wake events, even if several arrive
    // together.
    if (!m_compositorsStarted.exchange(true)) {
        m_videoCompositor->GetWakeEvent().Signal();
        m_audioCompositor->GetWakeEvent().Signal();
    }
    // Telling the host the audio state is a side matter: a failure here is swallowed so that due
    // audio and video are still delivered.
    try {
        ZEB::IPresentationControl::tagPlaybackState const state = m_presentation->GetRealPlayState();
        m_presentation->SetAudioPlayingState(state == ZEB::IPresentationControl::ePlayingForward, time);
    } catch (...) {
    }

    // Audio is handed over ahead of its time by the lead time: at 5000 with a lead of 2000,
    // entries stamped up to 7000 go out now. Video below gets no such lead.
    std::uint32_t const due = static_cast<std::uint32_t>(time) + m_leadTime;
    for (;;) {
        RenderQueueEntry *front = m_audioQueue.peekFront();
        if (!front || static_cast<std::uint32_t>(front->GetTime()) > due)
            break;
        RenderQueueEntry *taken = m_audioQueue.getFront();
        // The queue may have been flushed by another thread between the peek and the take, so a
        // null entry ends the loop.
        if (!taken)
            break;
        playAudioEntry(taken, false, time);
    }

    if (m_framesMode) {
        // Stepped frames are not used to measure blits, so the estimate stays as it was.
        timerRunning = false;
        displayDebugString("Controller::onTimeSync( %lu ): displaying frames, %lu frames yet to go\n", time,
                           static_cast<unsigned long>(m_framesToGo.load()));
        if (m_framesToGo == 0) {
            displayDebugString(
                "Controller::onTimeSync( %lu ): displaying frames, no more frames need to be displayed\n", time);
            return;
        }
        // The front frame is taken whatever its time, one per notification. With an empty queue
        // the count is left alone, so the step is made up at a later notification.
        RenderQueueEntry *entry = m_videoQueue.getFront();
        if (!entry)
            return;
        // The entry's time has to be read before showVideoEntry, which destroys the entry.
        m_heldTime = entry->GetTime();
        displayDebugString("Controller::onTimeSync( %lu ): got frame with presentation time %lu while displaying "
                           "frames\n",
                           time, static_cast<unsigned long>(static_cast<std::uint32_t>(entry->GetTime())));
        if (--m_framesToGo == 0) {
            displayDebugString("Controller::onTimeSync( %lu ): done displaying frames, pausing playback\n", time);
            m_presentation->pausePlayback();
        }
        showVideoEntry(entry, p, timerRunning);
        return;
    }

    RenderQueueEntry *taken = nullptr;
    // Leaves the last due frame in taken. With p at 200 and frames at 100, 140, 180 and 220, the
    // first two are deleted, 180 is shown and 220 stays queued. Deleting the null pointer of the
    // first round does nothing.
    for (;;) {
        RenderQueueEntry *front = m_videoQueue.peekFront();
        if (!front || front->GetTime() > p)
            break;
        RenderQueueEntry *next = m_videoQueue.getFront();
        if (!next)
            break;
        delete taken;  // overtaken by a later due frame: dropped unshown
        taken = next;
    }
    if (taken)
        showVideoEntry(taken, p, timerRunning);
}

bool Controller::OnDryNotification(unsigned long time, unsigned long)
{
    // Empties the whole audio queue without comparing times, unlike onTimeSync. The dry flag makes
    // playAudioEntry skip the part of a late sample that has already passed.
    while (RenderQueueEntry *entry = m_audioQueue.getFront())
        playAudioEntry(entry, true, time);
    return true;
}

// The compositors reach the controller through the loop's interface.
SampleCompositor::SampleCompositor(Controller *controller, int startThread)
    : SampleCompositor(controller, controller, startThread)
{
}
