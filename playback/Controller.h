#pragma once
// The working half of a presentation: stream processors made from the host's stream headers,
// the two compositors and their render queues, the presentation-wide state that processors,
// compositors and interactivity commands read, the host's playback notifications, and the
// draining of the render queues to the host at each time notification.
//
// Locks: the time-sync lock, the rules lock and each render queue's lock and semaphore are never
// held together (the rules lock is taken inside the time-sync lock only to swap a reference).
#include "platform/win32/Bitmap.h"
#include "playback/CompositionHost.h"
#include "playback/InteractivityHost.h"
#include "playback/OSIndependent.h"
#include "playback/PlayState.h"
#include "playback/PresentationServices.h"
#include "playback/RenderQueue.h"
#include "playback/SampleCache.h"
#include "playback/SampleCompositor.h"
#include "playback/SampleProcessor.h"
#include "playback/ZEBInterfaces.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class RuleRootNode;
class RCBitmap;
class RCPCMAudio;
class StreamHeader;
class VideoStreamHeader;
class AudioStreamHeader;
class ControlStreamHeader;
class SimpleVideoStreamHeader;
namespace local {
class SensorCLockedPtr;
}

class Controller : public SampleCachePlayState,
                   public CompositorController,
                   public InteractivityHost,
                   public SampleProcessorController,
                   public CompositionHost
{
public:
    // Creates the render queues and both compositors (the video one with its thread) and
    // gives the cache its controller. Throws std::bad_alloc.
    Controller(SampleCache *cache, PresentationServices *presentation);
    ~Controller() override;
    Controller(Controller const &) = delete;
    Controller &operator=(Controller const &) = delete;

    void ShutdownCompositors();

    // Stream set-up. Throws QeltaException (code 1) for a type no factory knows.
    void onVideostreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                             std::string const &type, std::string const &rendezvous, unsigned long height,
                             unsigned long width, float frameRate, unsigned long value, BITMAPINFOHEADER *format,
                             unsigned char const *const codecHeader, int codecHeaderLength, unsigned long endTime,
                             unsigned long secondTime);
    void onVideoStreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                             std::string const &type, float frameRate, unsigned long endTime,
                             unsigned long secondTime);
    void onAudiostreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                             std::string const &type, std::string const &rendezvous,
                             unsigned long samplesPerSecond, unsigned short channels, unsigned short bitsPerSample,
                             unsigned long blockValue, unsigned long endTime, unsigned long secondTime,
                             unsigned short rendererStream);
    // Takes over flags (may be null).
    void onControlstreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                               std::string const &type, std::string const &rendezvous,
                               std::map<std::string, bool> *flags, unsigned long endTime, unsigned long secondTime);

    // The processor registered under a stream name (or a rendezvous name), or null.
    SampleProcessor *getProcessorByStreamName(std::string const &name) override;
    SampleProcessor *getProcessorByRendezvousName(std::string const &name);
    // The presentation's stream switches (errors from the host are thrown).
    void disableStream(unsigned short streamId) override;
    void enableStream(unsigned short streamId, unsigned long time) override;

    // Presentation-wide values.
    std::uint32_t getPresentationWidth() const override { return m_presentationWidth; }
    std::uint32_t getPresentationHeight() const override { return m_presentationHeight; }
    std::uint16_t getFrameDepth() const override;
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSurface() override;
    InteractivityHost *getInteractivityHost() override { return this; }
    float getHighestFrameRate() const { return m_highestFrameRate; }
    std::uint32_t getEndTime() const { return m_endTime; }
    bool isEndTimeKnown() const { return m_endTimeKnown; }
    void setViewParameter(std::string const &name, double value);
    // Further view values set by name; false when none of that name was set.
    bool getViewParameter(std::string const &name, double *value) const;
    void setView(double heading, double pitch, double bank, double fovHorizontal, double fovVertical);
    void setViewOrientation(double heading, double pitch, double bank);
    double getHeading() const { return m_heading; }
    double getPitch() const { return m_pitch; }
    double getBank() const { return m_bank; }
    double getFieldOfViewHorizontal() const { return m_fovHorizontal; }
    double getFieldOfViewVertical() const { return m_fovVertical; }

    // Global variables of the interactivity rules: InteractivityHost keeps them behind one lock
    // (the host's UI thread writes them, the compositors read them).
    void setGlobalVariableBool(std::string const &name, bool value) { globalVariables().setBool(name, value); }
    void setGlobalVariableInteger(std::string const &name, long value)
    {
        globalVariables().setInteger(name, static_cast<std::int32_t>(value));
    }
    void setGlobalVariableString(std::string const &name, std::string const &value)
    {
        globalVariables().setString(name, value);
    }

    boost::shared_ptr<local::SensorCLockedPtr> getCurrentSensorHolder() const;
    void setCurrentSensor(boost::shared_ptr<local::SensorCLockedPtr> const &sensor);

    // Audio format of the last audio header.
    std::uint32_t getAudioSamplesPerSecond() const { return m_samplesPerSecond; }
    std::uint32_t getAudioBlockValue() const { return m_blockValue; }
    std::uint16_t getAudioChannels() const { return m_channels; }
    std::uint16_t getAudioBitsPerSample() const { return m_bitsPerSample; }
    std::uint16_t getAudioRendererStream() const { return m_rendererStream; }

    // Playback notifications.
    bool setPlaybackMode(int mode);
    void OnBeginPlayback(unsigned long time);
    void onPause(unsigned long time);
    void onStep(long frames);
    void onPreSeek(unsigned long, unsigned long) {}
    void onPostSeek(unsigned long, unsigned long);
    void ResendLastFrame() override;
    void FlushAllStreams();
    bool handleMouseAction(unsigned short interaction, unsigned long x, unsigned long y);

    // Timing: the time notification drains the render queues to the host.
    void onTimeSync(unsigned long time) override;
    bool OnDryNotification(unsigned long time, unsigned long);
    void SetSampleGenerationLeadTime(unsigned long ms);
    std::uint32_t getSampleGenerationLeadTime() const { return m_leadTime; }
    std::uint32_t getBlitTimeEstimate() const { return m_blitEstimate; }

    // Services for the compositors, processors and commands.
    PlayState getPlayState() const override { return m_playState.load(); }
    void onProtectedSampleStored() override;
    PlayState getRequestedPlayMode() const { return m_requestedMode.load(); }
    long getHeldTime() const { return m_heldTime.load(); }
    std::int32_t getPresentationTime() override;
    // Throws QeltaException (code 10) for a play state outside 0..4.
    long presentationTimeForState(long time);
    void protectCachedSamples(long time) override;
    void unprotectCachedSamples(long time) override;
    // rules is the RuleRootNode the frame was composed with.
    bool putVideoSampleOnBack(long time, RCBitmap *frame, RefCountedObject *rules,
                              OSIndependentEvent *unblock) override;
    bool putAudioSampleOnBack(unsigned long time, RCPCMAudio *sample, unsigned long startOffset,
                              OSIndependentEvent *unblock) override;
    void flushRendererQueue(RenderQueue *queue, SampleCompositor *compositor, bool resend);
    void realtimeRenderComplete() override;

    // What the rule tree, its commands and the parser ask of the controller.
    SampleProcessor *findProcessor(std::string const &streamName) override;
    void setPresentationSize(std::uint32_t width, std::uint32_t height) override;
    void getAudioFormat(std::uint32_t &blockValue, std::uint16_t &channels, std::uint16_t &bitsPerSample) override;
    local::RCPtr<local::Sensor> getCurrentSensor() override;
    void resumePlayback() override;
    void seekToPosition(unsigned long position) override;
    bool pausePlayback() override;
    bool stopPlayback() override;
    bool openURLInBrowser(std::string const &url, std::string &frame) override;
    // Shows `frames` frames one per time notification, then pauses the host.
    void stepFrames(std::uint32_t frames) override;
    void enableProcessorStreams(SampleProcessor *p, bool enable) override;
    void navigateProcessor(SampleProcessor *p, long x, long y) override;
    bool isFramesMode() const { return m_framesMode.load(); }
    std::uint32_t getFramesToGo() const { return m_framesToGo.load(); }

    PresentationServices *getPresentation() const { return m_presentation; }
    SampleCache *getCache() const { return m_cache; }
    SampleCompositor *getVideoCompositor() const { return m_videoCompositor.get(); }
    SampleCompositor *getAudioCompositor() const { return m_audioCompositor.get(); }
    RenderQueue *getVideoRenderQueue() { return &m_videoQueue; }
    RenderQueue *getAudioRenderQueue() { return &m_audioQueue; }
    // The rule tree (a RuleRootNode) of the frame last shown, or null.
    ZEB::IPtr<RefCountedObject> getCurrentRuleTree();

private:
    void NudgeCompositors();
    enum HeaderKind { eVideoHeader, eSimpleVideoHeader, eAudioHeader, eControlHeader };
    void onHeader(HeaderKind kind, StreamHeader const &header, float frameRate, std::uint32_t height,
                  std::uint32_t width);
    void applyLeadTime(unsigned long ms, unsigned long samplesPerSecond, unsigned long blockValue);
    void showVideoEntry(RenderQueueEntry *entry, long p, bool &timerRunning);
    void playAudioEntry(RenderQueueEntry *entry, bool dry, unsigned long time);
    void destroyProcessors();

    PresentationServices *m_presentation;
    SampleCache *m_cache;
    // Streams are registered on the reception thread while the parser looks processors up by
    // name on a compositor thread.
    OSIndependentCriticalSection m_processorsLock;
    std::map<std::string, SampleProcessor *> m_processorsByName;
    std::map<std::string, SampleProcessor *> m_processorsByRendezvous;
    std::atomic<std::uint32_t> m_presentationHeight;
    std::atomic<std::uint32_t> m_presentationWidth;
    std::atomic<std::uint32_t> m_samplesPerSecond;
    std::atomic<std::uint32_t> m_blockValue;
    std::atomic<std::uint16_t> m_channels;
    std::atomic<std::uint16_t> m_bitsPerSample;
    std::atomic<std::uint16_t> m_rendererStream;
    RenderQueue m_videoQueue;
    RenderQueue m_audioQueue;
    mutable OSIndependentCriticalSection m_viewLock;
    std::map<std::string, double> m_viewValues;
    std::atomic<double> m_heading;
    std::atomic<double> m_pitch;
    std::atomic<double> m_bank;
    std::atomic<double> m_fovHorizontal;
    std::atomic<double> m_fovVertical;
    OSIndependentCriticalSection m_rulesLock;
    ZEB::IPtr<RefCountedObject> m_currentRuleTree;
    std::atomic<bool> m_compositorsStarted;
    std::atomic<std::uint32_t> m_blitEstimate;
    OSIndependentFinegrainTimer m_blitTimer;
    std::atomic<float> m_highestFrameRate;
    std::atomic<std::uint32_t> m_endTime;
    std::atomic<bool> m_endTimeKnown;
    mutable OSIndependentCriticalSection m_sensorLock;
    boost::shared_ptr<local::SensorCLockedPtr> m_currentSensor;
    std::atomic<PlayState> m_requestedMode;
    std::atomic<PlayState> m_playState;
    std::atomic<std::int32_t> m_heldTime;
    std::atomic<std::uint32_t> m_framesToGo;
    std::atomic<bool> m_framesMode;
    OSIndependentCriticalSection m_timeSyncLock;
    std::atomic<std::uint32_t> m_leadTime;
    // Last, so that they go first: their threads use the queues and locks above.
    std::unique_ptr<SampleCompositor> m_videoCompositor;
    std::unique_ptr<SampleCompositor> m_audioCompositor;
};
