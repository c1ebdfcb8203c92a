/*
 * Stands between a playback host and the controller and sample cache of one presentation. Host
 * calls come in through the presentation proxy and go to the owner or its controller, while
 * samples come in through stream proxies and go to the cache. In the other direction, playback,
 * stream, drawing and audio requests go out to interfaces the host has set, each copied with a
 * reference under m_lock and called after the lock is released. A stream must be registered, which
 * happens once the controller has taken its header, before it can be enabled, disabled or asked
 * for data.
 */
#include "playback/RendererPlugin.h"

#include "core/DebugOutput.h"
#include "lens/SensorLockedPtr.h"
#include "playback/Controller.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"
#include "playback/RCSample.h"
#include "playback/SampleRequest.h"

#include <new>

// The stream object handed to the host: no count of its own, so a host that holds a stream
// keeps the whole presentation alive.
class RendererPlugin::IStreamImplementationProxyType : public ZEB::IStream
{
public:
    IStreamImplementationProxyType(RendererPlugin *owner, std::uint16_t stream, ZEB::IStreamControl *control)
        : m_owner(owner), m_stream(stream), m_control(ZEB::IPtr<ZEB::IStreamControl>::share(control))
    {
    }
    ~IStreamImplementationProxyType() override = default;

    // The owner answers for the stream, so IID_IUnknown asked here gives the same proxy as when it
    // is asked on the presentation.
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    ZEB::ErrorPtr AddSample(long time, ZEB::ISample *sample) override
    {
        return ZEBGuard([&] {
            // A null sample is passed on as null. PutSample also gives false for a missing cache
            // and for a QeltaException from the cache, so the host sees those as a duplicate
            // timecode too.
            RCSample *rc = sample ? static_cast<RCSample *>(sample->GetRCSample()) : nullptr;
            if (!m_owner->PutSample(static_cast<unsigned long>(time), static_cast<unsigned short>(m_stream), rc))
                throw QeltaException(IS_DuplicateTimecode, ZEB::IZEBError::ZEB_E_DUPLICATETIMECODE);
        });
    }
    std::uint32_t GetStreamNumber() override { return m_stream; }
    operator ZEB::IStream *() override { return this; }
    operator ZEB::IUnknown *() override { return this; }

    // Hands out a counted copy, which lets withStreamControl leave m_lock before it calls the
    // host.
    ZEB::IPtr<ZEB::IStreamControl> control() const { return m_control; }

private:
    // Not counted: streams are deleted in the owner's destructor, so a reference held here would
    // keep the owner's count above 0 and that destructor would never run.
    RendererPlugin *m_owner;
    // Wider than the 16-bit number it is built from, so the cast back to unsigned short in
    // AddSample loses nothing.
    std::uint32_t m_stream;
    ZEB::IPtr<ZEB::IStreamControl> m_control;
};

// Being nested in RendererPlugin, it can use the owner's fields directly, and it takes the owner's
// m_lock when it replaces a host interface. AddRef and Release move the owner's count, so
// releasing the last interface deletes the owner, and this proxy goes with it.
template <class Owner>
class RendererPlugin::IPresentationImplementationProxy final : public ZEB::IPresentation
{
public:
    explicit IPresentationImplementationProxy(Owner *owner) : m_owner(owner) {}

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }

    ZEB::ErrorPtr SetPresentationControl(ZEB::IPresentationControl *control) override
    {
        // Pairs with the lock in presentationControl(): a thread asking for the control gets the
        // old pointer or the new one, with a reference that keeps the old one usable until its
        // call is over.
        OSIndependentScopedLock lock(m_owner->m_lock);
        m_owner->m_presentationControl = ZEB::IPtr<ZEB::IPresentationControl>::share(control);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr StopAllPresentationThreads() override
    {
        m_owner->StopAllPresentationThreads();
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetPlaybackMode(unsigned long mode) override
    {
        int playMode;
        // The host's mode numbers are not the ones the controller takes: 0 stays 0, 1 becomes 4
        // and 2 becomes 1. A mode of 3 or more is answered with an error that carries the number,
        // before the controller is looked at.
        switch (mode) {
        case 0: playMode = 0; break;
        case 1: playMode = 4; break;
        case 2: playMode = 1; break;
        default:
            return MakeError(IS_IllegalPlaybackmodeError, ZEB::IZEBError::ZEB_E_ILLEGALPLAYBACKMODE, ZEBParam(mode));
        }
        if (!m_owner->m_controller)
            return MakeError(IS_PlaybackmodeSetError, ZEB::IZEBError::ZEB_E_PLAYBACKMODESET);
        // A refusal by the controller has the same message id as a missing controller; the ZEB
        // code tells the two apart.
        if (!m_owner->m_controller->setPlaybackMode(playMode))
            return MakeError(IS_PlaybackmodeSetError, ZEB::IZEBError::ZEB_E_ILLEGALPLAYBACKMODE);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr GetPlaybackState(unsigned long *state) override
    {
        if (!m_owner->m_controller)
            return MakeError(IS_PlaybackmodeSetError, ZEB::IZEBError::ZEB_E_PLAYBACKMODESET);
        // Read once, so that the switch and the error parameter speak of the same state even if
        // playback changes meanwhile.
        PlayState const s = m_owner->m_controller->getPlayState();
        unsigned long answer;
        switch (s) {
        case eForwardByTime: answer = 0; break;
        case eForwardByCount: answer = 1; break;
        // Paused and stopped both answer 2, so the host cannot tell them apart by this call.
        case ePaused:
        case eStopped: answer = 2; break;
        case eReverse: answer = 3; break;
        default:
            return MakeError(IS_IllegalPlaybackmodeError, ZEB::IZEBError::ZEB_E_ILLEGALPLAYBACKMODE,
                             ZEBParam(static_cast<unsigned long>(s)));
        }
        // Written only after the state has been mapped: on an error *state keeps its old value,
        // and a null state still gets the error check.
        if (state)
            *state = answer;
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr FlushAllStreams() override
    {
        // The ErrorPtr that the owner's FlushAllStreams returns is dropped without loss, because
        // it is empty on both of its paths; a failure in the controller comes as an exception.
        return ZEBGuard([&] { m_owner->FlushAllStreams(); });
    }
    ZEB::ErrorPtr AddSimpleVideoStream(unsigned short const &stream, std::string const &name, std::string const &type,
                                       float const &frameRate, std::uint32_t const &endTime,
                                       std::uint32_t const &secondTime, ZEB::IStreamControl *control,
                                       ZEB::IPtr<ZEB::IStream> *out) override
    {
        return ZEBGuard([&] {
            // The controller goes first in each of the Add...Stream calls. If it throws,
            // registerStream is not reached, so no stream object exists for a header that was not
            // accepted and *out is left alone.
            m_owner->m_controller->onVideoStreamHeader(stream, control, name, type, frameRate, endTime, secondTime);
            m_owner->registerStream(stream, control, out);
        });
    }
    ZEB::ErrorPtr AddVideoStream(unsigned short stream, std::string const &name, std::string const &type,
                                 std::string const &rendezvous, float frameRate, BITMAPINFOHEADER *format,
                                 unsigned char const *codecHeader, int codecHeaderLength, std::uint32_t endTime,
                                 std::uint32_t secondTime, ZEB::IStreamControl *control,
                                 ZEB::IPtr<ZEB::IStream> *out) override
    {
        return ZEBGuard([&] {
            // The controller gets a heap copy instead of a pointer into the caller's structure,
            // and this method does not delete that copy. Only the fixed-size header is copied;
            // bytes that follow it in the caller's memory are not, and codec data travels
            // separately in codecHeader.
            BITMAPINFOHEADER *copy = format ? new BITMAPINFOHEADER(*format) : nullptr;
            // A null codecHeader forces its length to 0, so a length given without data is never
            // passed on. The codec bytes themselves go on as the caller's pointer, not as a copy.
            m_owner->m_controller->onVideostreamHeader(stream, control, name, type, rendezvous, 0, 0, frameRate, 0,
                                                       copy, codecHeader, codecHeader ? codecHeaderLength : 0,
                                                       endTime, secondTime);
            m_owner->registerStream(stream, control, out);
        });
    }
    ZEB::ErrorPtr AddAudioStream(unsigned short stream, std::string const &name, std::string const &type,
                                 std::string const &rendezvous, std::uint32_t samplesPerSecond, std::uint16_t channels,
                                 std::uint16_t bitsPerSample, std::uint32_t blockValue, std::uint32_t endTime,
                                 std::uint32_t secondTime, std::uint16_t rendererStream, ZEB::IStreamControl *control,
                                 ZEB::IPtr<ZEB::IStream> *out) override
    {
        return ZEBGuard([&] {
            m_owner->m_controller->onAudiostreamHeader(stream, control, name, type, rendezvous, samplesPerSecond,
                                                       channels, bitsPerSample, blockValue, endTime, secondTime,
                                                       rendererStream);
            // rendererStream went to the controller alone. The stream object and its key in
            // m_streams use stream, and that is the number by which samples are cached and the
            // stream control is found.
            m_owner->registerStream(stream, control, out);
        });
    }
    ZEB::ErrorPtr AddInteractivityMarkupStream(unsigned short stream, std::string const &name,
                                               std::string const &type, std::string const &rendezvous,
                                               std::map<std::string, bool> const &flags, std::uint32_t endTime,
                                               std::uint32_t secondTime, ZEB::IStreamControl *control,
                                               ZEB::IPtr<ZEB::IStream> *out) override
    {
        return ZEBGuard([&] {
            // The caller's map is only a reference, so the controller is given a heap copy, which
            // this method does not delete.
            auto *copy = new std::map<std::string, bool>(flags);
            m_owner->m_controller->onControlstreamHeader(stream, control, name, type, rendezvous, copy, endTime,
                                                         secondTime);
            m_owner->registerStream(stream, control, out);
        });
    }
    ZEB::ErrorPtr SetVideoSurface(ZEB::IVideoSurface *surface) override
    {
        // BlitBitmap takes its own reference for each call, so a blit already under way finishes
        // on the surface it began with.
        OSIndependentScopedLock lock(m_owner->m_lock);
        m_owner->m_videoSurface = ZEB::IPtr<ZEB::IVideoSurface>::share(surface);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetAudioRenderer(ZEB::IAudioRenderer *renderer) override
    {
        OSIndependentScopedLock lock(m_owner->m_lock);
        m_owner->m_audioRenderer = ZEB::IPtr<ZEB::IAudioRenderer>::share(renderer);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetSampleGenerationLeadTime(unsigned long ms) override
    {
        // The owner's constructor creates m_controller and its destructor resets it, which is why
        // the forwarding calls here use it without a null test.
        return ZEBGuard([&] { m_owner->m_controller->SetSampleGenerationLeadTime(ms); });
    }
    ZEB::ErrorPtr SetGlobalVariableBool(std::string const &name, bool value) override
    {
        return ZEBGuard([&] { m_owner->m_controller->setGlobalVariableBool(name, value); });
    }
    ZEB::ErrorPtr SetGlobalVariableInteger(std::string const &name, long value) override
    {
        return ZEBGuard([&] { m_owner->m_controller->setGlobalVariableInteger(name, value); });
    }
    ZEB::ErrorPtr SetGlobalVariableString(std::string const &name, std::string const &value) override
    {
        return ZEBGuard([&] { m_owner->m_controller->setGlobalVariableString(name, value); });
    }
    ZEB::ErrorPtr SetViewParameter(std::string const &name, double value) override
    {
        return ZEBGuard([&] { m_owner->m_controller->setViewParameter(name, value); });
    }
    ZEB::ErrorPtr SetView(double heading, double pitch, double bank, double fovH, double fovV) override
    {
        m_owner->m_controller->setView(heading, pitch, bank, fovH, fovV);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetViewOrientation(double heading, double pitch, double bank) override
    {
        m_owner->m_controller->setViewOrientation(heading, pitch, bank);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetCalibrationObject(boost::shared_ptr<local::SensorCLockedPtr> const &sensor) override
    {
        return ZEBGuard([&] { m_owner->m_controller->setCurrentSensor(sensor); });
    }
    ZEB::ErrorPtr CreateSample(ZEB::IPtr<ZEB::ISample> *out, unsigned long size, unsigned long time) override
    {
        return ZEBGuard([&] {
            // adopt takes over the reference a new object starts with; share would add a second
            // one that nobody gives back. With a null out, made releases the sample when the
            // lambda ends.
            auto made = ZEB::IPtr<ZEB::ISample>::adopt(
                (new RCSample(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(time)))->GetISample());
            if (out)
                *out = std::move(made);
        });
    }
    ZEB::ErrorPtr CreateBitmapSample(ZEB::IPtr<ZEB::IBitmapSample> *out, unsigned long width, unsigned long height,
                                     unsigned short bitsPerPixel, unsigned long time) override
    {
        return ZEBGuard([&] {
            // The height is passed before the width, the reverse of this method's own order: a
            // request for 640 by 480 hands over 480 first. Ownership works as in CreateSample.
            auto made = ZEB::IPtr<ZEB::IBitmapSample>::adopt(
                (new RCBitmap(static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width), bitsPerPixel,
                              static_cast<std::uint32_t>(time), 0))
                    ->GetIBitmapSample());
            if (out)
                *out = std::move(made);
        });
    }
    std::uint32_t getPresentationWidth() override { return m_owner->m_controller->getPresentationWidth(); }
    std::uint32_t getPresentationHeight() override { return m_owner->m_controller->getPresentationHeight(); }
    ZEB::ErrorPtr onTimeSync(unsigned long time) override
    {
        return ZEBGuard([&] { m_owner->m_controller->onTimeSync(time); });
    }
    // Accepted without effect; of the two seek notices only onPostSeek reaches the controller.
    ZEB::ErrorPtr onPreSeek(unsigned long, unsigned long) override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr onPostSeek(unsigned long a, unsigned long b) override
    {
        return ZEBGuard([&] { m_owner->m_controller->onPostSeek(a, b); });
    }
    ZEB::ErrorPtr onPause(unsigned long time) override
    {
        return ZEBGuard([&] { m_owner->m_controller->onPause(time); });
    }
    ZEB::ErrorPtr onStep(long frames) override
    {
        return ZEBGuard([&] { m_owner->m_controller->onStep(frames); });
    }
    ZEB::ErrorPtr OnBeginPlayback(unsigned long time) override
    {
        m_owner->m_controller->OnBeginPlayback(time);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr handleMouseAction(unsigned short interaction, unsigned long x, unsigned long y) override
    {
        return ZEBGuard([&] {
            // A false from the controller means nothing took the action; it is thrown so that the
            // host gets an error instead of an empty ErrorPtr.
            if (!m_owner->m_controller->handleMouseAction(interaction, x, y))
                throw QeltaException(IS_EventNotHandled, ZEB::IZEBError::ZEB_E_EVENTNOTHANDLED);
        });
    }
    ZEB::ErrorPtr onTimeSyncAtZero() override { return onTimeSync(0); }
    ZEB::ErrorPtr OnDryNotification(unsigned long time, unsigned long second) override
    {
        return ZEBGuard([&] { m_owner->m_controller->OnDryNotification(time, second); });
    }
    ZEB::ErrorPtr ResendLastFrame() override
    {
        return ZEBGuard([&] { m_owner->m_controller->ResendLastFrame(); });
    }
    operator ZEB::IPresentation *() override { return this; }
    operator ZEB::IUnknown *() override { return this; }

    Owner *owner() const { return m_owner; }

private:
    // Not counted, because the owner holds this proxy in m_presentationProxy and a reference back
    // would keep both alive for good.
    Owner *m_owner;
};

RendererPlugin::RendererPlugin()
    : m_frameDepth(24)
{
    displayDebugString("RendererPlugin::RendererPlugin()\n");
    // The order matters: the controller is given the cache pointer, so the cache must exist first.
    // Both also receive this while the constructor is still running, when only the members set so
    // far can be used.
    m_presentationProxy.reset(new IPresentationImplementationProxy<RendererPlugin>(this));
    m_cache.reset(new SampleCache(this, 10));
    m_controller.reset(new Controller(m_cache.get(), this));
}

RendererPlugin::~RendererPlugin()
{
    displayDebugString("RendererPlugin::~RendererPlugin()\n");
    // Undoes the constructor's order: the controller was given the cache pointer and goes before
    // the cache. The stream objects and host interfaces are still in place while these two are
    // destroyed, in case their shutdown calls back into this object.
    m_controller.reset();
    m_cache.reset();
    std::map<std::uint16_t, IStreamImplementationProxyType *> streams;
    std::vector<IStreamImplementationProxyType *> replaced;
    {
        // Only the swap is done under the lock. Deleting a stream drops its reference to the
        // host's control, and that Release may run host code, which must not happen with m_lock
        // held.
        OSIndependentScopedLock lock(m_lock);
        streams.swap(m_streams);
        replaced.swap(m_replacedStreams);
    }
    // Deleted directly, because Release on a stream would lower this object's count and leave the
    // stream where it is.
    for (auto &entry : streams)
        delete entry.second;
    for (auto *stream : replaced)
        delete stream;
    m_audioRenderer.reset();
    m_videoSurface.reset();
    m_presentationControl.reset();
    m_presentationProxy.reset();
}

ZEB::ErrorPtr RendererPlugin::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    // Answer returns the proxy with a reference added to this object; with a null out it only
    // confirms that the interface exists. Other ids go to the base, which knows IID_IUnknown and
    // refuses the rest.
    if (iid == ZEB::IID_IPresentation)
        return Answer(m_presentationProxy.get(), out);
    return RefCountedObject::QueryInterface(iid, out);
}

// Adds no reference: the pointer is good only while someone keeps the presentation alive.
// ZEBCreateInstance relies on this when it hands over the first reference.
ZEB::IPresentation *RendererPlugin::GetIPresentation()
{
    return m_presentationProxy.get();
}

// Leads from the interface back to the object behind it. A null pointer or an implementation of
// another class fails the cast and gives null; the result is borrowed, with no reference added.
RendererPlugin *RendererPlugin::FromIPresentation(ZEB::IPresentation *presentation)
{
    auto *proxy = dynamic_cast<IPresentationImplementationProxy<RendererPlugin> *>(presentation);
    return proxy ? proxy->owner() : nullptr;
}

// Creates the stream object and makes it the current one for its number. If stream 3 is registered
// twice, m_streams[3] holds the second object and m_replacedStreams the first; control calls for 3
// then use the second control, while samples added through either object go to the cache under 3.
void RendererPlugin::registerStream(unsigned short stream, ZEB::IStreamControl *control, ZEB::IPtr<ZEB::IStream> *out)
{
    auto *object = new IStreamImplementationProxyType(this, stream, control);
    {
        OSIndependentScopedLock lock(m_lock);
        // With room reserved, push_back need not allocate, so setting the old pointer aside and
        // storing the new one cannot be split by an exception.
        m_replacedStreams.reserve(m_replacedStreams.size() + 1);
        auto found = m_streams.find(stream);
        if (found != m_streams.end()) {
            // The host may still hold the old object: it stays valid until the presentation ends.
            m_replacedStreams.push_back(found->second);
            found->second = object;
        } else {
            m_streams[stream] = object;
        }
    }
    // The reference counts on the presentation, not on the stream. With a null out the stream is
    // still registered, and the destructor deletes it.
    if (out)
        *out = ZEB::IPtr<ZEB::IStream>::share(object);
}

// The copy is made under the lock and carries a reference, so the caller can use the control
// unlocked even if another thread replaces it. The two getters below work the same way.
ZEB::IPtr<ZEB::IPresentationControl> RendererPlugin::presentationControl()
{
    OSIndependentScopedLock lock(m_lock);
    return m_presentationControl;
}

ZEB::IPtr<ZEB::IAudioRenderer> RendererPlugin::audioRenderer()
{
    OSIndependentScopedLock lock(m_lock);
    return m_audioRenderer;
}

ZEB::IPtr<ZEB::IVideoSurface> RendererPlugin::getVideoSurface()
{
    OSIndependentScopedLock lock(m_lock);
    return m_videoSurface;
}

// Shuts down the compositors but destroys nothing; the controller, cache and streams stay until
// the destructor.
void RendererPlugin::StopAllPresentationThreads()
{
    if (m_controller)
        m_controller->ShutdownCompositors();
}

std::uint32_t RendererPlugin::getCurrentPresentationTime()
{
    ZEB::IPtr<ZEB::IPresentationControl> control = presentationControl();
    // A missing control also reads as time 0, so callers cannot tell it from the start of the
    // presentation.
    return control ? control->GetCurrentPresentationTime() : 0;
}

namespace {

// A host's error as an exception of our own, keeping its code.
[[noreturn]] void ThrowConverted(ZEB::ErrorPtr const &error)
{
    // The factory's object is counted, and converted gives it back as the stack unwinds. What is
    // thrown is a copy, because the runtime destroys exception objects itself without going
    // through Release.
    auto converted = ZEB::IPtr<QeltaException>::adopt(QeltaException::QeltaExceptionFactory(error.get()));
    throw QeltaException(*converted);
}

}  // namespace

// Finds the stream's control and runs fn on it. Three failures end in an exception: an unknown
// number, a stream registered with a null control, and an error returned by fn, which keeps the
// host's code.
template <class Fn>
void RendererPlugin::withStreamControl(unsigned short stream, Fn &&fn)
{
    ZEB::IPtr<ZEB::IStreamControl> control;
    {
        OSIndependentScopedLock lock(m_lock);
        auto found = m_streams.find(stream);
        if (found == m_streams.end())
            throw QeltaException(IS_NoSuchStream, ZEB::IZEBError::ZEB_E_NOSUCHSTREAM, ZEBParam(stream));
        // The copy outlives the lock, so fn runs unlocked, and a host that answers by adding a
        // stream or setting a surface does not run into m_lock held by this call.
        control = found->second->control();
    }
    if (!control)
        throw QeltaException(IS_IStreamControlNotSet, ZEB::IZEBError::ZEB_E_INTERFACENOTSET, ZEBParam(stream));
    ZEB::ErrorPtr error = fn(control.get());
    if (error)
        ThrowConverted(error);
}

void RendererPlugin::disableStream(unsigned short stream)
{
    withStreamControl(stream, [](ZEB::IStreamControl *c) { return c->DisableStream(); });
}

// Unlike disableStream and the two enable calls, which throw, this returns the failure, with
// ZEBGuard turning the exceptions of withStreamControl into an ErrorPtr. A null request counts as
// success.
ZEB::ErrorPtr RendererPlugin::requestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request)
{
    if (!request)
        return ZEB::ErrorPtr();
    return ZEBGuard([&] {
        withStreamControl(static_cast<unsigned short>(request->getStreamId()),
                          [&](ZEB::IStreamControl *c) { return c->RequestStreamData(request); });
    });
}

void RendererPlugin::enableStream(unsigned short stream, long time)
{
    withStreamControl(stream, [&](ZEB::IStreamControl *c) { return c->EnableStream(static_cast<unsigned long>(time)); });
}

void RendererPlugin::enableStreamNoSeek(unsigned short stream)
{
    withStreamControl(stream, [](ZEB::IStreamControl *c) { return c->EnableStreamNoSeek(); });
}

namespace {

// Turns a host call into yes or no. An ErrorPtr tests true when it holds an error, hence the
// negation; false stands alike for a missing control, an error and an exception from the host.
template <class Fn>
bool HostSays(ZEB::IPtr<ZEB::IPresentationControl> const &control, Fn &&fn)
{
    if (!control)
        return false;
    try {
        return !fn(control.get());
    } catch (...) {
        return false;
    }
}

}  // namespace

bool RendererPlugin::openURLInBrowser(std::string const &url, std::string &frame)
{
    return HostSays(presentationControl(),
                    [&](ZEB::IPresentationControl *c) { return c->OpenURLInBrowser(url, frame, nullptr); });
}

bool RendererPlugin::startPlayback()
{
    return HostSays(presentationControl(), [](ZEB::IPresentationControl *c) { return c->StartPlayback(); });
}

bool RendererPlugin::stopPlayback()
{
    return HostSays(presentationControl(), [](ZEB::IPresentationControl *c) { return c->StopPlayback(); });
}

bool RendererPlugin::pausePlayback()
{
    return HostSays(presentationControl(), [](ZEB::IPresentationControl *c) { return c->PausePlayback(); });
}

bool RendererPlugin::seekPlayback(unsigned long time)
{
    return HostSays(presentationControl(), [&](ZEB::IPresentationControl *c) { return c->SeekPlayback(time); });
}

ZEB::IPresentationControl::tagPlaybackState RendererPlugin::GetRealPlayState()
{
    ZEB::IPtr<ZEB::IPresentationControl> control = presentationControl();
    if (!control)
        return ZEB::IPresentationControl::eNotPlaying;
    ZEB::IPresentationControl::tagPlaybackState state = ZEB::IPresentationControl::eNotPlaying;
    // On an error the local state is ignored, even if the host has already written to it, and the
    // answer is the same as without a control.
    if (control->GetRealPlayState(state))
        return ZEB::IPresentationControl::eNotPlaying;
    return state;
}

void RendererPlugin::BlitBitmap(RCBitmap *bitmap, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3,
                                std::uint32_t a4, std::uint32_t a5, std::uint32_t a6, std::uint32_t a7,
                                std::uint32_t a8)
{
    ZEB::IPtr<ZEB::IVideoSurface> surface = getVideoSurface();
    if (!surface)
        throw QeltaException(IS_IVideoSurfaceNotSet, ZEB::IZEBError::ZEB_E_INTERFACENOTSET);
    // A null bitmap is passed on as a null sample, and a1 to a8 go through unchanged in the same
    // order; what they mean is left to the surface.
    ZEB::ErrorPtr error = surface->DisplayBitmap(bitmap ? bitmap->GetISample() : nullptr, a1, a2, a3, a4, a5, a6,
                                                 a7, a8);
    if (error)
        ThrowConverted(error);
}

void RendererPlugin::playAudioSample(unsigned short stream, bool syncToClock, unsigned long time, RCPCMAudio *sample,
                                     unsigned long byteOffset)
{
    ZEB::IPtr<ZEB::IAudioRenderer> renderer = audioRenderer();
    if (!renderer)
        throw QeltaException(IS_IAudioRendererNotSet, ZEB::IZEBError::ZEB_E_INTERFACENOTSET);
    // The sample moves to the front for the renderer, and the other arguments keep their order. A
    // null sample is passed on, while a missing renderer has already thrown.
    ZEB::ErrorPtr error =
        renderer->PlayAudioSample(sample ? sample->GetISample() : nullptr, stream, syncToClock, time, byteOffset);
    if (error)
        ThrowConverted(error);
}

void RendererPlugin::SetAudioPlayingState(bool playing, unsigned long time)
{
    ZEB::IPtr<ZEB::IAudioRenderer> renderer = audioRenderer();
    // Here a missing renderer is no error, unlike in playAudioSample: the notice is simply not
    // sent.
    if (renderer)
        renderer->SetAudioPlayingState(playing, time);
}

ZEB::ErrorPtr RendererPlugin::FlushAllStreams()
{
    if (m_controller)
        m_controller->FlushAllStreams();
    return ZEB::ErrorPtr();
}

bool RendererPlugin::PutSample(unsigned long time, unsigned short stream, RCSample *sample)
{
    if (!m_cache)
        return false;
    try {
        return m_cache->PutSample(time, stream, sample);
    } catch (QeltaException const &) {
        return false;
    }
}

ZEB::ErrorPtr RendererPlugin::setSiteSize(unsigned long width, unsigned long height)
{
    ZEB::IPtr<ZEB::IPresentationControl> control = presentationControl();
    if (!control)
        return MakeError(IS_IPresentationControlNotSet, ZEB::IZEBError::ZEB_E_INTERFACENOTSET);
    // The host's error is returned as it came, without the conversion that the throwing methods
    // apply.
    return control->SetPresentationSize(width, height);
}

void RendererPlugin::videoSurfaceRealtimeRenderComplete()
{
    ZEB::IPtr<ZEB::IVideoSurface> surface = getVideoSurface();
    if (surface)
        surface->realtimeRenderComplete();
}

namespace ZEB {

// Returns null on success. The count of 1 the object is born with passes to the caller through
// *out, so one Release by the caller destroys the presentation. On failure *out is not written,
// and the returned error carries a reference that the caller must release. out itself must not be
// null.
IZEBError const *ZEBCreateInstance(IPresentation **const out)
{
    try {
        RendererPlugin *presentation = new RendererPlugin;
        *out = presentation->GetIPresentation();
        return nullptr;
    } catch (QeltaException const &e) {
        // e ends with this handler, so the caller gets a separate counted object made from it.
        return QeltaException::QeltaExceptionFactory(&e)->GetIZEBError();
    } catch (std::bad_alloc const &) {
        // Creating a new error could fail for the same lack of memory, so a shared one is
        // returned. AddRef gives the caller a reference to release, which keeps the shared
        // object's count balanced. This handler must stand before the one for std::exception,
        // which would otherwise catch bad_alloc.
        QeltaException &oom = QeltaException::OutOfMemoryObject();
        oom.AddRef();
        return oom.GetIZEBError();
    } catch (std::exception const &e) {
        // Building this error allocates as well; if that throws, the shared out-of-memory object
        // takes its place, so the exception does not escape to the host.
        try {
            return (new QeltaException(IS_ZEBCreationError, IZEBError::ZEB_E_PLAYBACKMODESET, ZEBParam(e.what())))
                ->GetIZEBError();
        } catch (...) {
            QeltaException &oom = QeltaException::OutOfMemoryObject();
            oom.AddRef();
            return oom.GetIZEBError();
        }
    }
}

}  // namespace ZEB
