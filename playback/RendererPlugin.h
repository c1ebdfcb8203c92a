#pragma once
// The object behind ZEB::IPresentation: it owns the sample cache and the controller, keeps the
// host's interfaces and the stream objects, and offers the inner parts a few operations that
// forward to the host. Exceptions of the inner parts become error objects at its interface.
//
// One lock guards the stream map and the host-interface holders: streams are registered on the
// source's reception thread while the compositor threads forward requests. The lock is never
// held while a host interface is called (the holder is copied out first).
#include "playback/OSIndependent.h"
#include "playback/PresentationServices.h"
#include "playback/RefCountedObject.h"
#include "playback/SampleCache.h"
#include "playback/ZEBPresentation.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Controller;
class RCBitmap;
class RCPCMAudio;
class RCSample;

class RendererPlugin : public RefCountedObject, public SampleCacheOwner, public PresentationServices
{
public:
    template <class Owner>
    class IPresentationImplementationProxy;
    class IStreamImplementationProxyType;

    // Creates the cache (10 samples per stream) and the controller. Throws std::bad_alloc.
    RendererPlugin();

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;

    virtual void StopAllPresentationThreads();
    // The host clock in ms; 0 without a presentation control.
    std::uint32_t getCurrentPresentationTime() override;
    // The stream's control. Throw QeltaException (code 18 without a control, code 6 for a
    // stream never added, else the host's code).
    void disableStream(unsigned short stream) override;
    // For the cache, which calls it with its lock held on a compositor thread: a failure is
    // returned, never thrown.
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request) override;
    void enableStream(unsigned short stream, long time) override;
    virtual void enableStreamNoSeek(unsigned short stream);
    // False without a presentation control or when the host refuses.
    bool openURLInBrowser(std::string const &url, std::string &frame) override;
    bool startPlayback() override;
    bool stopPlayback() override;
    bool pausePlayback() override;
    bool seekPlayback(unsigned long time) override;
    // 1 (not playing) without a presentation control or when the host fails.
    ZEB::IPresentationControl::tagPlaybackState GetRealPlayState() override;
    // Throw QeltaException: code 18 without the interface, else the host's code.
    void BlitBitmap(RCBitmap *bitmap, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t a4,
                    std::uint32_t a5, std::uint32_t a6, std::uint32_t a7, std::uint32_t a8) override;
    // The renderer takes its own reference when it keeps the sample.
    void playAudioSample(unsigned short stream, bool syncToClock, unsigned long time, RCPCMAudio *sample,
                         unsigned long byteOffset) override;
    void SetAudioPlayingState(bool playing, unsigned long time) override;
    virtual ZEB::ErrorPtr FlushAllStreams();

    bool PutSample(unsigned long time, unsigned short stream, RCSample *sample);
    ZEB::ErrorPtr setSiteSize(unsigned long width, unsigned long height) override;
    void videoSurfaceRealtimeRenderComplete() override;
    // The host's surface (empty when none is set), for the video composition.
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSurface() override;

    ZEB::IPresentation *GetIPresentation();
    // The presentation behind one of its interfaces (null for another object's).
    static RendererPlugin *FromIPresentation(ZEB::IPresentation *presentation);
    Controller *GetController() const { return m_controller.get(); }
    SampleCache *GetCache() const { return m_cache.get(); }
    std::uint16_t GetFrameDepth() const override { return m_frameDepth; }

protected:
    ~RendererPlugin() override;

private:
    friend class IPresentationImplementationProxy<RendererPlugin>;
    template <class Fn>
    void withStreamControl(unsigned short stream, Fn &&fn);
    ZEB::IPtr<ZEB::IPresentationControl> presentationControl();
    ZEB::IPtr<ZEB::IAudioRenderer> audioRenderer();
    void registerStream(unsigned short stream, ZEB::IStreamControl *control, ZEB::IPtr<ZEB::IStream> *out);

    std::unique_ptr<SampleCache> m_cache;
    std::unique_ptr<Controller> m_controller;
    std::uint16_t m_frameDepth;
    std::unique_ptr<IPresentationImplementationProxy<RendererPlugin>> m_presentationProxy;
    OSIndependentCriticalSection m_lock;
    ZEB::IPtr<ZEB::IPresentationControl> m_presentationControl;
    ZEB::IPtr<ZEB::IVideoSurface> m_videoSurface;
    ZEB::IPtr<ZEB::IAudioRenderer> m_audioRenderer;
    std::map<std::uint16_t, IStreamImplementationProxyType *> m_streams;
    // Stream objects replaced under the same number: a host may still hold them.
    std::vector<IStreamImplementationProxyType *> m_replacedStreams;
};
