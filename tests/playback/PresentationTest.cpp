// The presentation as a host drives it: created through ZEB::ZEBCreateInstance, given test host
// interfaces, streams and samples, and timed by onTimeSync.
#include "../imaging/jpeg/PeerJpeg.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "playback/Compositors.h"
#include "playback/Controller.h"
#include "playback/ProjectionGeometry.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPCMAudio.h"
#include "playback/RendererPlugin.h"
#include "playback/RuleTree.h"
#include "playback/SampleRequest.h"
#include "playback/StreamHeader.h"
#include "playback/ZEBPresentation.h"
#include "tests/support/CameraRecording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Polls a condition that other threads bring about. The predicate runs on the calling thread and
// has to do its own locking, as the Snapshot methods do. It is tried before the deadline is looked
// at, so even a bound of zero gives it one try.
bool Eventually(std::function<bool()> const &pred, std::chrono::milliseconds bound = 5000ms)
{
    auto const end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::uint32_t Code(ZEB::ErrorPtr const &e)
{
    // A null error pointer means success. It maps to a value far from the small codes compared in
    // these tests, so a success cannot pass for an expected error.
    return e ? e->GetErrorCode() : 0xFFFFFFFFu;
}

std::string Text(ZEB::ErrorPtr const &e)
{
    // Zeroed, so success reads as an empty string.
    char buffer[256] = {};
    if (e)
        e->GetAsciiString(buffer, sizeof buffer);
    return buffer;
}

// One count for a test host object; it is never deleted by Release (the test owns it).
class Counted
{
public:
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &, ZEB::IPtr<ZEB::IUnknown> *)
    {
        return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);
    }
    std::uint32_t AddRef() const { return ++m_count; }
    // Counts down without deleting, because the host objects are members or locals of a test. The
    // count is there to be compared at the end.
    std::uint32_t Release() const { return --m_count; }
    // Signed, so one release too many from the initial 1 reads as 0 and further ones as negative
    // numbers.
    std::int32_t Count() const { return m_count.load(); }

private:
    // The 1 stands for the test's own reference. A presentation that has let go of an interface
    // brings the count back to it.
    mutable std::atomic<std::int32_t> m_count{1};
};

// Gives a host class the reference counting functions its interface demands by forwarding them to
// one Counted member. It has to stand in a public section, because the Host's destructor reads
// m_counted directly.
#define QELTA_TEST_UNKNOWN                                                                                    \
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &i, ZEB::IPtr<ZEB::IUnknown> *o) override              \
    {                                                                                                        \
        return m_counted.QueryInterface(i, o);                                                               \
    }                                                                                                        \
    std::uint32_t AddRef() const override { return m_counted.AddRef(); }                                     \
    std::uint32_t Release() const override { return m_counted.Release(); }                                   \
    operator ZEB::IUnknown *() override { return this; }                                                     \
    Counted m_counted;

// Plays the host's clock and transport. The presentation reads time and play state from its own
// threads while the test changes them, hence the atomic members; requests coming the other way are
// recorded as counts or as the last position.
class TestControl : public ZEB::IPresentationControl
{
public:
    QELTA_TEST_UNKNOWN
    std::uint32_t GetCurrentPresentationTime() override { return now.load(); }
    ZEB::ErrorPtr OpenURLInBrowser(std::string const &, std::string const &, COpenFileEventsCallback *) override
    {
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr StartPlayback() override { ++starts; return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr StopPlayback() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr PausePlayback() override { ++pauses; return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr SeekPlayback(unsigned long ms) override
    {
        seekedTo = static_cast<long>(ms);
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetPresentationSize(unsigned long, unsigned long) override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr GetRealPlayState(tagPlaybackState &state) override
    {
        // The state is kept as an int so that a test can set it with a plain assignment; the cast
        // turns it back into the interface's type.
        state = static_cast<tagPlaybackState>(playState.load());
        return ZEB::ErrorPtr();
    }

    std::atomic<std::uint32_t> now{0};
    std::atomic<int> playState{ePlayingForward};
    std::atomic<int> starts{0}, pauses{0};
    // The -1 means that no seek was asked for, since 0 is a position that some tests expect.
    std::atomic<long> seekedTo{-1};
};

// Records the two ways in which pictures arrive: flat bitmaps through DisplayBitmap, as start
// times, and lens images through RenderData, as samples with their site. The mutex guards both
// lists, since compositor threads write them while the test reads.
class TestSurface : public ZEB::IVideoSurface
{
public:
    QELTA_TEST_UNKNOWN
    ~TestSurface() { Drop(); }
    ZEB::ErrorPtr DisplayBitmap(ZEB::ISample *sample, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged before the refusal and the exception, so a frame that the surface turned down
        // still appears among the shown times.
        shownTimes.push_back(sample ? static_cast<long>(sample->GetStartTime()) : -1);
        if (refuse)
            return MakeError(IS_FailedAddingSample, ZEB::IZEBError::ZEB_E_INTERFACENOTSET);
        // The lock guard frees the mutex while the exception leaves, so the test can read the log
        // afterwards.
        if (throwing)
            throw std::runtime_error("surface lost");
        return ZEB::ErrorPtr();
    }
    std::uint32_t GetSurfaceWidth() override { return 0; }
    std::uint32_t GetSurfaceHeight() override { return 0; }
    bool QuerySurfaceCapabilities(std::uint32_t) override { return false; }
    ZEB::ErrorPtr PrepareOpenGLContext() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr UnprepareOpenGLContext() override { return ZEB::ErrorPtr(); }
    // Takes over the sample's reference.
    void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &geometry) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Of the geometry, just its presence is kept; holding a reference would lengthen its life
        // and could hide an error in its counting.
        rendered.push_back({site, time, sample, geometry.get() != nullptr});
    }
    void ClearDisplay(unsigned short) override { ++clears; }
    void RenderViewPortOverlay(std::string const &, RCSample *, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ClearViewPortOverlay(std::string const &) override {}
    void UpdateViewPortControl(std::string const &, RCSample *, std::uint32_t) override {}
    // Whatever site is asked for, the same surface answers. The site number stored with a rendered
    // entry is what tells the lenses apart.
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSite(unsigned short) override
    {
        ZEB::IPtr<ZEB::IVideoSurface> self;
        self = ZEB::IPtr<ZEB::IVideoSurface>::share(this);
        return self;
    }
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short) override { return nullptr; }
    void realtimeRenderComplete() override { ++renderCompletes; }

    // The sample pointer carries the reference handed over with the call, which lasts until Drop.
    struct Rendered {
        unsigned short site;
        unsigned long time;
        RCSample *sample;
        bool geometry;
    };
    std::size_t RenderedCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return rendered.size();
    }
    // Copies the entries under the lock, but takes no new references: the sample pointers in the
    // copy are valid until Drop is called.
    std::vector<Rendered> Snapshot()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return rendered;
    }
    std::vector<long> Shown()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return shownTimes;
    }
    // Gives back the references taken over in RenderData. The list is emptied with them, so the
    // second call from the destructor finds nothing to release twice.
    void Drop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &r : rendered)
            r.sample->Release();
        rendered.clear();
    }

    std::mutex m_mutex;
    std::vector<Rendered> rendered;
    std::vector<long> shownTimes;
    std::atomic<int> clears{0}, renderCompletes{0};
    // Looked at before throwing, so with both set the surface refuses and does not throw.
    std::atomic<bool> refuse{false};
    std::atomic<bool> throwing{false};
};

// Stands in for the sound output. It records what it is given and when, and holds the samples as a
// real output would while playing, which lets a test see whether they are freed after the last
// holder lets go.
class TestAudio : public ZEB::IAudioRenderer
{
public:
    QELTA_TEST_UNKNOWN
    ~TestAudio() { Drop(); }
    // Keeps the sample (its own reference) for as long as it "plays" it.
    ZEB::ErrorPtr PlayAudioSample(ZEB::ISample *sample, unsigned short const &stream, bool, unsigned long time,
                                  unsigned long byteOffset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Unlike RenderData, this call does not hand over a reference, so the renderer takes one
        // of its own and returns it in Drop.
        sample->AddRef();
        played.push_back({sample, stream, time, byteOffset});
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr SetAudioPlayingState(bool isPlaying, unsigned long) override
    {
        playing = isPlaying;
        return ZEB::ErrorPtr();
    }
    struct Played {
        ZEB::ISample *sample;
        unsigned short stream;
        unsigned long time;
        unsigned long offset;
    };
    std::vector<Played> Snapshot()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return played;
    }
    void Drop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto &p : played)
            p.sample->Release();
        played.clear();
    }
    std::mutex m_mutex;
    std::vector<Played> played;
    std::atomic<bool> playing{false};
};

// Counts what the presentation asks of the source and delivers nothing. A request is answered with
// success, but the samples themselves have to be added by the test.
class TestStreamControl : public ZEB::IStreamControl
{
public:
    QELTA_TEST_UNKNOWN
    ZEB::ErrorPtr DisableStream() override { ++disables; return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr EnableStream(unsigned long) override { ++enables; return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override
    {
        ++requests;
        return ZEB::ErrorPtr();
    }
    ZEB::ErrorPtr EnableStreamNoSeek() override { return ZEB::ErrorPtr(); }
    ZEB::ErrorPtr ClearUndeliveredSampleQueue() override { return ZEB::ErrorPtr(); }
    std::atomic<int> disables{0}, enables{0}, requests{0};
};

// A sample that counts its destruction.
template <class Base>
class Counting : public Base
{
public:
    // The counter is held by reference and has to outlive the samples. That is why tests declare
    // it before the Host, whose destructor may still free some.
    template <class... A>
    Counting(std::atomic<int> &destroyed, A... a) : Base(a...), m_destroyed(destroyed)
    {
    }

protected:
    // Protected, so a sample cannot be deleted or put on the stack by accident; it goes away
    // through Release.
    ~Counting() override { ++m_destroyed; }

private:
    std::atomic<int> &m_destroyed;
};

// The last release of the presentation within a bound: every thread ends or the test fails.
void ReleaseWithin(ZEB::IPresentation *p, std::chrono::milliseconds bound = 5000ms)
{
    // The release runs on another thread, so that a shutdown which hangs can be noticed here.
    auto done = std::async(std::launch::async, [p] { return p->Release(); });
    if (done.wait_for(bound) != std::future_status::ready) {
        // Waiting for the future would hang the whole run: end it here, failed.
        std::fprintf(stderr, "FATAL: presentation threads did not end within %lld ms\n",
                     static_cast<long long>(bound.count()));
        std::abort();
    }
    // A count of 0 proves that this was the last reference. A stream handle still held by the test
    // keeps the presentation alive and makes this fail.
    EXPECT_EQ(done.get(), 0u);
}

// One presentation with its host side. The fake interfaces are members and the presentation is
// released in the destructor's body, so they are still alive while its threads end and while it
// gives back its references.
struct Host {
    TestControl control;
    TestSurface surface;
    TestAudio audio;
    TestStreamControl streams;
    // A test that releases the presentation itself sets this to null, and the destructor then
    // skips its own release.
    ZEB::IPresentation *p = nullptr;
    RendererPlugin *plugin = nullptr;
    Controller *controller = nullptr;

    Host()
    {
        EXPECT_EQ(ZEB::ZEBCreateInstance(&p), nullptr);
        // The plugin and controller pointers are plain and hold no reference; they are good for as
        // long as p is.
        plugin = RendererPlugin::FromIPresentation(p);
        controller = plugin->GetController();
        p->SetPresentationControl(&control);
        p->SetVideoSurface(&surface);
        p->SetAudioRenderer(&audio);
    }
    ~Host()
    {
        if (p)
            ReleaseWithin(p);
        // The presentation let go of every host interface.
        EXPECT_EQ(control.m_counted.Count(), 1);
        EXPECT_EQ(surface.m_counted.Count(), 1);
        EXPECT_EQ(audio.m_counted.Count(), 1);
        EXPECT_EQ(streams.m_counted.Count(), 1);
    }
    // Chooses forward play first and begins then, since a mode set while stopped waits for the
    // beginning. A false value is the success here: the calls return a null error pointer.
    void Play()
    {
        EXPECT_FALSE(p->SetPlaybackMode(0));
        EXPECT_FALSE(p->OnBeginPlayback(0));
    }
};

// ---- camera JPEG planes

Bytes CameraPlane(int w, int h, local::tagColorPlaneIdType plane, unsigned seed, int lens)
{
    testsupport::CameraFrameSpec spec;
    spec.cameraId = 17;
    spec.lens = lens;
    spec.plane = plane;
    // One seed drives the sequence number, the time code and the picture content, so planes with
    // different seeds differ in their header as well as in their image.
    spec.sequence = spec.timeCode[0] = seed;
    spec.sliceWidth = static_cast<std::uint16_t>(w);
    spec.sliceHeight = static_cast<std::uint16_t>(h);
    return testsupport::CameraFrame(testsupport::OwnJpeg(w, h, {peer::Picture(w, h, 1, seed)}), spec);
}

// The position in this list ties a plane's bytes to its color: LensFrame pairs planes[i] with the
// i-th entry. Tests have to build their planes in this order, and no more than four.
std::vector<local::tagColorPlaneIdType> const kBayer = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

// A lens sample of four camera JPEG planes from start to end.
RCLensSample *LensFrame(std::vector<Bytes> const &planes, std::uint32_t start, std::uint32_t end)
{
    // The caller gets the one reference and has to release it, which the tests do as soon as a
    // stream has taken the frame.
    RCLensSample *lens = new RCLensSample(end);
    lens->SetStartTime(start);
    for (std::size_t i = 0; i < planes.size(); ++i) {
        RCSample *s = new RCSample(static_cast<std::uint32_t>(planes[i].size()), end);
        std::memcpy(s->GetSampleBuffer(), planes[i].data(), planes[i].size());
        s->SetStartTime(start);
        // The plane's own reference is dropped right after this call, which leaves the lens sample
        // as its holder.
        lens->AddSample(s->GetISample(), kBayer[i], start, false);
        s->Release();
    }
    return lens;
}

// Registers a lens under the name "lens N", which is the key SetSixLensTree looks up. The caller
// has to let go of the returned handle before the Host ends, because the stream keeps the
// presentation alive.
ZEB::IPtr<ZEB::IStream> AddLensStream(Host &host, unsigned short number)
{
    ZEB::IPtr<ZEB::IStream> stream;
    float const rate = 15.0f;
    // An end time of 0 means that the stream has no known end.
    std::uint32_t const end = 0, second = 0;
    EXPECT_FALSE(host.p->AddSimpleVideoStream(number, "lens " + std::to_string(number), ZEB::sLensSampleStream, rate,
                                              end, second, &host.streams, &stream));
    return stream;
}

// Six lenses as six SphericalOverlays, in the order of their sites.
void SetSixLensTree(Host &host)
{
    RuleRootNode *root = new RuleRootNode(nullptr);
    for (int i = 0; i < 6; ++i) {
        // Sites count from 0 and the streams from 1, so site 0 shows "lens 1". The streams have to
        // be registered before, or there is no processor to find.
        SampleProcessor *processor = host.controller->getProcessorByStreamName("lens " + std::to_string(i + 1));
        ASSERT_NE(processor, nullptr);
        auto *geometry = new ProjectionGeometry(unsigned(i), local::ProjectionType(0), host.controller->getCurrentSensor(), 4);
        root->appendChild(new SphericalOverlay(processor, i, geometry, static_cast<std::uint16_t>(i)));
        // The overlay keeps the geometry from here on, so the local reference goes. The same holds
        // for the root after the tree is set.
        geometry->Release();
    }
    host.controller->getVideoCompositor()->SetRuleTree(root);
    root->Release();
}

// A tiny bitmap that starts and ends at the given time. The surface logs start times, so the time
// serves as the frame's name in the checks.
RCBitmap *Frame(std::uint32_t time)
{
    RCBitmap *b = RCBitmap::CreateRCBitmap(4, 4, 24, time);
    b->SetStartTime(time);
    return b;
}

// Puts a frame straight into the render queue, past streams and compositor, which lets a test
// decide exactly what is waiting at a time notification.
void PutVideo(Host &host, std::uint32_t time)
{
    RCBitmap *b = Frame(time);
    // Nobody signals this event, so nothing cuts the put short.
    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    EXPECT_TRUE(host.controller->putVideoSampleOnBack(time, b, nullptr, &unblock));
    b->Release();
}

// The start offset is in milliseconds from the sample's beginning. The caller keeps its own
// reference and releases it separately.
void PutAudio(Host &host, RCPCMAudio *sample, std::uint32_t time, std::uint32_t startOffset)
{
    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    sample->SetStartTime(time);
    EXPECT_TRUE(host.controller->putAudioSampleOnBack(time, sample, startOffset, &unblock));
}

// Uses stream number 40 each time, so a second call replaces the first stream and its format. The
// 7 is the number under which the renderer sees the audio.
void AddAudioStream(Host &host, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits)
{
    ZEB::IPtr<ZEB::IStream> stream;
    EXPECT_FALSE(host.p->AddAudioStream(40, "audio", ZEB::sAudio, "", rate, channels, bits, 1, 0, 0, 7,
                                        &host.streams, &stream));
}

}  // namespace

TEST(PresentationThreads, CreationInterfacesAndPlayStates)
{
    ZEB::IPresentation *p = nullptr;
    ASSERT_EQ(ZEB::ZEBCreateInstance(&p), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->AddRef(), 2u);
    EXPECT_EQ(p->Release(), 1u);

    ZEB::IPtr<ZEB::IUnknown> answer;
    EXPECT_FALSE(p->QueryInterface(ZEB::IID_IPresentation, &answer));
    EXPECT_EQ(answer.get(), static_cast<ZEB::IUnknown *>(p));
    // One reference is the creator's, one belongs to answer and the third is this one, which is
    // given back at once.
    EXPECT_EQ(p->AddRef(), 3u);
    p->Release();
    answer.reset();
    // Asking the presentation for the stream interface has to end in the unknown interface error,
    // code 15.
    EXPECT_EQ(Code(p->QueryInterface(ZEB::IID_IStream, &answer)), 15u);

    // Modes: 0 forward, 1 reverse, 2 by count; the controller starts stopped.
    unsigned long state = 99;
    EXPECT_FALSE(p->GetPlaybackState(&state));
    EXPECT_EQ(state, 2u);
    ZEB::ErrorPtr bad = p->SetPlaybackMode(3);
    EXPECT_EQ(Code(bad), 27u);
    EXPECT_NE(Text(bad).find('3'), std::string::npos) << Text(bad);
    // While stopped, a mode is accepted but merely stored, so the state stays 2 until playback
    // begins.
    EXPECT_FALSE(p->SetPlaybackMode(1));
    EXPECT_FALSE(p->GetPlaybackState(&state));
    EXPECT_EQ(state, 2u);
    EXPECT_FALSE(p->OnBeginPlayback(0));
    EXPECT_FALSE(p->GetPlaybackState(&state));
    EXPECT_EQ(state, 3u);
    // During playback the change takes effect at once, with no new beginning.
    EXPECT_FALSE(p->SetPlaybackMode(2));
    EXPECT_FALSE(p->GetPlaybackState(&state));
    EXPECT_EQ(state, 1u);

    // Forwarding without a presentation control.
    RendererPlugin *plugin = RendererPlugin::FromIPresentation(p);
    std::string frame;
    // With no control set, starting playback and opening a link succeed without doing anything,
    // and the time reads 0. The site size is different: it reports error 18.
    EXPECT_FALSE(plugin->startPlayback());
    EXPECT_FALSE(plugin->openURLInBrowser("http://x", frame));
    EXPECT_EQ(plugin->getCurrentPresentationTime(), 0u);
    EXPECT_EQ(plugin->GetRealPlayState(), 1);
    EXPECT_EQ(Code(plugin->setSiteSize(10, 10)), 18u);
    try {
        // Calls made inside the presentation signal errors by exceptions, while those on the
        // host's interface return error objects. The two blocks check the first half of that rule.
        plugin->BlitBitmap(nullptr, 0, 0, 0, 0, 0, 0, 0, 0);
        ADD_FAILURE() << "no video surface must throw inward";
    } catch (QeltaException const &e) {
        EXPECT_EQ(e.GetErrorCode(), 18u);
    }
    try {
        plugin->playAudioSample(0, false, 0, nullptr, 0);
        ADD_FAILURE() << "no audio renderer must throw inward";
    } catch (QeltaException const &e) {
        EXPECT_EQ(e.GetErrorCode(), 18u);
    }
    // The time notification reports a missing surface as its result, not as an exception.
    RCBitmap *b = Frame(0);
    OSIndependentEvent unblock(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    // A frame due at 0 has to be waiting. With an empty queue the notification would not need the
    // surface and could not report that it is missing.
    plugin->GetController()->putVideoSampleOnBack(0, b, nullptr, &unblock);
    b->Release();
    EXPECT_EQ(Code(p->onTimeSync(0)), 18u);

    ZEB::IPtr<ZEB::ISample> sample;
    EXPECT_FALSE(p->CreateSample(&sample, 100, 5));
    EXPECT_EQ(sample->GetSampleSize(), 100u);
    EXPECT_EQ(sample->GetEndTime(), 5u);
    EXPECT_EQ(sample->AddRef(), 2u);  // *out is the only owner
    sample->Release();
    ZEB::IPtr<ZEB::IBitmapSample> bitmap;
    EXPECT_FALSE(p->CreateBitmapSample(&bitmap, 16, 8, 24, 9));
    EXPECT_EQ(bitmap->GetWidth(), 16u);
    EXPECT_EQ(bitmap->GetHeight(), 8u);
    sample.reset();
    bitmap.reset();

    EXPECT_EQ(Code(p->handleMouseAction(0, 1, 1)), 0xFFFFFFFFu);  // no tree yet: handled, nothing run
    ReleaseWithin(p);
}

TEST(PresentationThreads, StreamsReplacedUnderOneNumberStayValid)
{
    Host host;
    // The second registration takes over number 3, yet the first handle has to go on working for a
    // host that still holds it.
    ZEB::IPtr<ZEB::IStream> first = AddLensStream(host, 3);
    ZEB::IPtr<ZEB::IStream> second = AddLensStream(host, 3);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(first->GetStreamNumber(), 3u);
    EXPECT_EQ(second->GetStreamNumber(), 3u);
    ZEB::IPtr<ZEB::IUnknown> answer;
    EXPECT_EQ(Code(first->QueryInterface(ZEB::IID_IStream, &answer)), 15u);

    std::atomic<int> destroyed{0};
    RCSample *a = new Counting<RCSample>(destroyed, 8u, 200u);
    RCSample *b = new Counting<RCSample>(destroyed, 8u, 300u);
    EXPECT_FALSE(first->AddSample(100, a->GetISample()));
    EXPECT_FALSE(second->AddSample(200, b->GetISample()));
    // Both handles feed the cache under their common number, so the two samples add up there.
    EXPECT_EQ(host.plugin->GetCache()->SampleCount(3), 2u);
    // The time 100 was filled through the first handle. The collision shows up through the second
    // one, because the check goes by stream number.
    EXPECT_EQ(Code(second->AddSample(100, a->GetISample())), 14u);  // same time on the same stream
    EXPECT_EQ(Code(first->AddSample(5, nullptr)), 14u);
    // From here on the presentation alone keeps the two samples, so the count of 2 at the end
    // shows that it freed them.
    a->Release();
    b->Release();

    // An unknown stream type is an error result, not an exception.
    ZEB::IPtr<ZEB::IStream> none;
    float rate = 1;
    std::uint32_t z = 0;
    EXPECT_EQ(Code(host.p->AddSimpleVideoStream(9, "x", "stream type: slider control", rate, z, z, &host.streams,
                                                &none)),
              1u);
    EXPECT_FALSE(none);

    // Holding a stream keeps the presentation: the host's last release is that of the stream.
    first.reset();
    ZEB::IPresentation *p = host.p;
    // Cleared so that the Host's destructor does not release the presentation a second time.
    host.p = nullptr;
    EXPECT_EQ(p->Release(), 1u);
    // This reset ends the presentation and its threads, so it runs under a time limit just as
    // ReleaseWithin does.
    auto done = std::async(std::launch::async, [&] { second.reset(); });
    if (done.wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: presentation threads did not end within 5 s\n");
        std::abort();
    }
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(PresentationThreads, SixLensesGiveSixRenderDataAndNoBitmap)
{
    Host host;
    // Declared after the host and therefore destroyed before it. The handles have to be gone when
    // the Host's destructor expects its release to be the last.
    std::vector<ZEB::IPtr<ZEB::IStream>> streams;
    for (unsigned short i = 1; i <= 6; ++i)
        streams.push_back(AddLensStream(host, i));
    for (int i = 0; i < 6; ++i) {
        std::vector<Bytes> planes;
        // The seed differs for each plane: lens 0 uses 3 to 6, lens 1 uses 10 to 13.
        for (std::size_t k = 0; k < 4; ++k)
            planes.push_back(CameraPlane(64, 48, kBayer[k], 3 + 7 * i + unsigned(k), i));
        RCLensSample *frame = LensFrame(planes, 0, 999);
        EXPECT_FALSE(streams[i]->AddSample(0, frame->GetISample()));
        frame->Release();
    }
    SetSixLensTree(host);
    host.Play();
    // The notification is what wakes the compositor threads; without it they would not look at the
    // new tree.
    EXPECT_FALSE(host.p->onTimeSync(0));
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= 6; }));
    std::this_thread::sleep_for(100ms);  // same time, nothing new: no further composition
    auto rendered = host.surface.Snapshot();
    ASSERT_EQ(rendered.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        // The images arrive in the order of the overlays in the tree, one for each site.
        EXPECT_EQ(rendered[i].site, i);
        EXPECT_TRUE(rendered[i].geometry);
        auto *lens = dynamic_cast<RCLensSample *>(rendered[i].sample);
        ASSERT_NE(lens, nullptr);
        EXPECT_TRUE(lens->IsDecoded());
        EXPECT_NE(lens->GetDecodedSample(0u), nullptr);
    }
    // Lens images go to the surface directly. No flat bitmap may be queued or shown for a tree
    // without flat overlays.
    EXPECT_EQ(host.controller->getVideoRenderQueue()->GetNumberOfEntries(), 0u);
    EXPECT_TRUE(host.surface.Shown().empty());
    EXPECT_GE(host.surface.renderCompletes.load(), 1);

    // A later time inside the same samples composes again from the kept decodes.
    host.control.now = 500;
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= 12; }));
    rendered = host.surface.Snapshot();
    // The surface still holds the first six samples, so their addresses cannot have been reused:
    // equal pointers mean the same sample, with its decoded image kept.
    EXPECT_EQ(rendered[6].sample, rendered[0].sample);
    host.surface.Drop();
}

// Six lenses whose planes decode side by side on the pool while the time moves on, while the
// streams are flushed and refilled as a seek does, and while the presentation goes away.
TEST(PresentationThreads, LensDecodesSideBySideThroughFlushSeekAndShutdown)
{
    Host host;
    std::vector<ZEB::IPtr<ZEB::IStream>> streams;
    for (unsigned short i = 1; i <= 6; ++i)
        streams.push_back(AddLensStream(host, i));
    // Adds four frames per lens, 100 ms apart. From 1000 they cover 1000 to 1099, 1100 to 1199 and
    // so on up to 1399, which makes 96 planes to decode for six lenses.
    auto fill = [&](std::uint32_t from) {
        for (int i = 0; i < 6; ++i)
            for (std::uint32_t t = from; t < from + 400; t += 100) {
                std::vector<Bytes> planes;
                for (std::size_t k = 0; k < 4; ++k)
                    planes.push_back(CameraPlane(160, 120, kBayer[k], 1 + t + 4 * unsigned(i) + unsigned(k), i));
                RCLensSample *frame = LensFrame(planes, t, t + 99);
                EXPECT_FALSE(streams[i]->AddSample(t, frame->GetISample()));
                frame->Release();
            }
    };
    // Recognizes a frame by its end time and waits for six renders of it. The caller passes start
    // + 99, since the samples' end times are set that way in fill.
    auto renderedUpTo = [&](std::uint32_t end) {
        return Eventually([&] {
            auto rendered = host.surface.Snapshot();
            return std::count_if(rendered.begin(), rendered.end(),
                                 [&](TestSurface::Rendered const &r) { return r.sample->GetEndTime() == end; }) >= 6;
        });
    };
    fill(0);
    SetSixLensTree(host);
    host.Play();
    EXPECT_FALSE(host.p->onTimeSync(0));
    ASSERT_TRUE(renderedUpTo(99));
    for (std::uint32_t t = 100; t < 400; t += 100) {
        // Ten past the frame's start lies well within it. Moving the clock is enough here, because
        // the running compositor reads it by itself.
        host.control.now = t + 10;
        ASSERT_TRUE(renderedUpTo(t + 99));
    }

    // A seek: a frame to decode comes due and the streams are flushed at once, while the
    // composition is likely decoding it; then they are refilled further on.
    std::uint32_t previous = 0;
    for (std::uint32_t from = 1000; from <= 3000; from += 1000) {
        // After the round from 1000 this is 1210, inside the frame from 1200 to 1299, which the
        // clock had not reached before, so its planes are likely still to be decoded when the
        // flush comes.
        host.control.now = previous + 210;
        EXPECT_FALSE(host.p->FlushAllStreams());
        fill(from);
        host.control.now = from + 10;
        EXPECT_FALSE(host.p->onTimeSync(from + 10));
        ASSERT_TRUE(renderedUpTo(from + 99));
        previous = from;
    }
    // Looks at everything the surface received, flushes included: a sample that lost its planes
    // halfway through decoding must not have been handed out.
    for (TestSurface::Rendered const &r : host.surface.Snapshot()) {
        auto *lens = dynamic_cast<RCLensSample *>(r.sample);
        ASSERT_NE(lens, nullptr);
        EXPECT_TRUE(lens->IsDecoded() && lens->IsComplete());
        EXPECT_EQ(lens->NumSamples(), 4);
    }
    // Shut down with a new frame to decode: the Host's destructor releases the presentation.
    host.control.now = previous + 210;
}

TEST(PresentationThreads, DrainsDueFramesAtTimeSync)
{
    Host host;
    host.Play();
    PutVideo(host, 100);
    PutVideo(host, 200);
    PutVideo(host, 300);
    // The earliest frame is for 100, so at 50 nothing may be shown.
    EXPECT_FALSE(host.p->onTimeSync(50));
    EXPECT_TRUE(host.surface.Shown().empty());
    EXPECT_FALSE(host.p->onTimeSync(250));
    // Both 100 and 200 are due at 250. The later one is shown, the older is dropped unseen, and
    // 300 stays in the queue.
    EXPECT_EQ(host.surface.Shown(), std::vector<long>{200});
    EXPECT_EQ(host.controller->getVideoRenderQueue()->GetNumberOfEntries(), 1u);
    // The estimate has a floor of 1 ms, even for a surface that returns at once.
    EXPECT_GE(host.controller->getBlitTimeEstimate(), 1u);

    // A refused frame: the host's error comes back as the result.
    host.surface.refuse = true;
    // The frame for 300 is due now. It leaves the queue although the surface refuses it, so one
    // bad frame cannot block those behind it.
    EXPECT_EQ(Code(host.p->onTimeSync(400)), 18u);
    host.surface.refuse = false;
    EXPECT_EQ(host.controller->getVideoRenderQueue()->GetNumberOfEntries(), 0u);

    // A host that throws: the exception stops at the interface as an error object.
    host.surface.throwing = true;
    PutVideo(host, 500);
    EXPECT_EQ(Code(host.p->onTimeSync(600)), 19u);
    host.surface.throwing = false;
    PutVideo(host, 700);
    EXPECT_FALSE(host.p->onTimeSync(700));
    // The log also holds the refused 300 and the failed 500, so the check looks at its last entry.
    EXPECT_EQ(host.surface.Shown().back(), 700);
}

TEST(PresentationThreads, StoppedShowsTheHeldTimeOnly)
{
    Host host;
    PutVideo(host, 0);
    PutVideo(host, 40);
    // Without a beginning of playback the held time 0 counts, not the 5000 passed in. That is why
    // the frame for 40 stays queued.
    EXPECT_FALSE(host.p->onTimeSync(5000));
    EXPECT_EQ(host.surface.Shown(), std::vector<long>{0});
    EXPECT_EQ(host.controller->getVideoRenderQueue()->GetNumberOfEntries(), 1u);
}

TEST(PresentationThreads, FramesModeStepsThenPausesTheHost)
{
    Host host;
    host.Play();
    PutVideo(host, 900);
    PutVideo(host, 1000);
    host.control.now = 10;
    // The host's clock stands at 10, far before the frame for 900. Steps take the next frame in
    // the queue regardless, and one of the two steps is used up at once.
    host.controller->stepFrames(2);  // shows the first frame whatever its time
    EXPECT_EQ(host.surface.Shown(), std::vector<long>{900});
    EXPECT_EQ(host.controller->getFramesToGo(), 1u);
    // In frames mode the time is that of the frame last shown and not the clock's 10.
    EXPECT_EQ(host.controller->getPresentationTime(), 900);
    EXPECT_FALSE(host.p->onPostSeek(0, 0));  // a seek in frames mode adds one
    EXPECT_EQ(host.controller->getFramesToGo(), 2u);
    EXPECT_FALSE(host.p->onTimeSync(20));
    // The notification at 20 showed the frame for 1000. This one finds the queue empty, and a
    // notification without a frame must not use up a step, so one is left.
    EXPECT_FALSE(host.p->onTimeSync(30));
    EXPECT_EQ(host.surface.Shown(), (std::vector<long>{900, 1000}));
    EXPECT_EQ(host.controller->getFramesToGo(), 1u);
    PutVideo(host, 1100);
    // Shows the last frame owed. The count reaches 0, and with that the host is asked to pause,
    // once.
    EXPECT_FALSE(host.p->onTimeSync(40));
    EXPECT_EQ(host.controller->getFramesToGo(), 0u);
    EXPECT_EQ(host.control.pauses.load(), 1);
    EXPECT_FALSE(host.p->onTimeSync(50));  // nothing more while no frames are to go
    EXPECT_EQ(host.surface.Shown().size(), 3u);

    // Going back to normal play moves the host to the last frame shown, 1100, before starting it,
    // so that playback goes on from the picture on screen.
    host.controller->resumePlayback();
    EXPECT_FALSE(host.controller->isFramesMode());
    EXPECT_EQ(host.control.seekedTo.load(), 1100);
    EXPECT_EQ(host.control.starts.load(), 1);
}

TEST(PresentationThreads, PauseStepSeekAndFlush)
{
    Host host;
    AddAudioStream(host, 8000, 1, 8);
    std::vector<ZEB::IPtr<ZEB::IStream>> streams;
    for (unsigned short i = 1; i <= 6; ++i)
        streams.push_back(AddLensStream(host, i));
    for (int i = 0; i < 6; ++i)
        for (std::uint32_t t = 0; t < 400; t += 100) {
            std::vector<Bytes> planes;
            for (std::size_t k = 0; k < 4; ++k)
                planes.push_back(CameraPlane(32, 16, kBayer[k], 5 + t + unsigned(k), i));
            RCLensSample *frame = LensFrame(planes, t, t + 99);
            EXPECT_FALSE(streams[i]->AddSample(t, frame->GetISample()));
            frame->Release();
        }
    SetSixLensTree(host);
    host.Play();
    EXPECT_FALSE(host.p->onTimeSync(0));
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= 6; }));

    // Pause: the compositor idles; nothing more is composed.
    EXPECT_FALSE(host.p->onPause(150));
    // Checked without waiting: the pause has to return after the compositor has come to rest, not
    // just after asking it to.
    EXPECT_TRUE(host.controller->getVideoCompositor()->IsIdle());
    unsigned long state = 9;
    host.p->GetPlaybackState(&state);
    EXPECT_EQ(state, 2u);
    std::size_t const paused = host.surface.RenderedCount();
    // The clock moves into a frame not yet shown. If the pause did not hold, the compositor would
    // render it during the sleep.
    host.control.now = 300;
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(host.surface.RenderedCount(), paused);

    // One step while paused composes once (the forced resend with it), then the thread idles again.
    EXPECT_FALSE(host.p->onStep(1));
    EXPECT_FALSE(host.p->ResendLastFrame());
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= paused + 6; }));
    // The step has to be finished before the exact count is taken; the pause after it would reveal
    // a second composition.
    ASSERT_TRUE(Eventually([&] { return host.controller->getVideoCompositor()->stepsDone(); }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(host.surface.RenderedCount(), paused + 6);
    // The paused frame is at the held time's sample.
    auto rendered = host.surface.Snapshot();
    // The clock stood at 300 when the step was made, so the expected frame is the one from 300 to
    // 399 and not the one covering the 150 given to the pause.
    EXPECT_EQ(rendered.back().time, 300u);
    EXPECT_EQ(rendered.back().sample->GetEndTime(), 399u);

    // Seek by position keeps clear of the end: end time unbounded here, so 0.
    host.controller->seekToPosition(10000);
    EXPECT_EQ(host.control.seekedTo.load(), 0);

    // Flush: the audio queue empties, the video queue is left to the clock.
    RCPCMAudio *audio = new RCPCMAudio(100, 1, 1, 50);
    PutAudio(host, audio, 50, 0);
    audio->Release();
    // Due far in the future, so a time notification could not have removed it and its survival is
    // due to the flush alone.
    PutVideo(host, 5000);
    EXPECT_FALSE(host.p->FlushAllStreams());
    EXPECT_EQ(host.controller->getAudioRenderQueue()->GetNumberOfEntries(), 0u);
    EXPECT_EQ(host.controller->getVideoRenderQueue()->GetNumberOfEntries(), 1u);
    EXPECT_EQ(host.plugin->GetCache()->SampleCount(1), 0u);
    // The flushed audio was dropped from the queue and not played on its way out.
    EXPECT_TRUE(host.audio.Snapshot().empty());
    host.surface.Drop();
}

// The audio offsets of a time notification and of a dry notification, the lead time, the
// capacity it raises, and no reference left behind once the renderer lets go.
TEST(PresentationThreads, AudioOffsetsLeadTimeAndNoLeak)
{
    std::atomic<int> destroyed{0};  // outlives the host, whose presentation frees what it still holds
    Host host;
    host.Play();
    AddAudioStream(host, 44100, 2, 16);
    // A sample of 44100 frames with 2 channels of 2 bytes each, which is one second at the
    // stream's rate.
    auto *a = new Counting<RCPCMAudio>(destroyed, 44100u, std::uint16_t(2), std::uint16_t(2), 1000u);
    PutAudio(host, a, 0, 250);
    a->Release();
    EXPECT_FALSE(host.p->onTimeSync(0));
    auto played = host.audio.Snapshot();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].offset, 44100u);  // 250 ms x 2 channels x 2 bytes x 44100 / 1000
    EXPECT_EQ(played[0].stream, 7);
    EXPECT_TRUE(host.audio.playing.load());
    // An offset past the sample's end skips the whole sample.
    auto *s = new Counting<RCPCMAudio>(destroyed, 10u, std::uint16_t(2), std::uint16_t(2), 1000u);
    PutAudio(host, s, 0, 5000);
    s->Release();
    host.p->onTimeSync(0);
    played = host.audio.Snapshot();
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[1].offset, 40u);
    host.audio.Drop();
    // The creators' references are gone and the queue has handed both samples on, so the renderer
    // was the last holder. A count below 2 would mean a reference left behind.
    EXPECT_EQ(destroyed.load(), 2) << "every played sample is freed once the renderer lets go";

    // Lead time 500: 1400 is due at 900, 1401 is not.
    host.p->SetSampleGenerationLeadTime(500);
    auto *b = new Counting<RCPCMAudio>(destroyed, 8u, std::uint16_t(1), std::uint16_t(1), 1500u);
    auto *c = new Counting<RCPCMAudio>(destroyed, 8u, std::uint16_t(1), std::uint16_t(1), 1500u);
    PutAudio(host, b, 1400, 0);
    PutAudio(host, c, 1401, 0);
    b->Release();
    c->Release();
    // The limit is 900 + 500 = 1400 and includes the limit itself; the sample for 1401 stays in
    // the queue for the dry notification below.
    host.p->onTimeSync(900);
    played = host.audio.Snapshot();
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].time, 1400u);
    host.audio.Drop();

    // Dry: everything goes at once, less what is more than 100 ms late.
    AddAudioStream(host, 8000, 1, 8);
    auto *d = new Counting<RCPCMAudio>(destroyed, 8000u, std::uint16_t(1), std::uint16_t(1), 1800u);
    PutAudio(host, d, 800, 0);
    d->Release();
    EXPECT_FALSE(host.p->OnDryNotification(1000, 0));
    played = host.audio.Snapshot();
    ASSERT_EQ(played.size(), 2u);
    // The sample for 1401 was queued first and comes out first, although the other one starts
    // earlier: a dry notification follows the queue's order.
    EXPECT_EQ(played[0].time, 1401u);
    EXPECT_EQ(played[0].offset, 0u);
    EXPECT_EQ(played[1].offset, 800u);  // (1000 - 800 - 100) x 1 x 1 x 8000 / 1000
    host.audio.Drop();
    // The two from the offsets, the two around the lead time and the late one: all five are freed
    // before the host ends.
    EXPECT_EQ(destroyed.load(), 5);

    // Not playing at the host: the audio output is told to stop.
    host.control.playState = ZEB::IPresentationControl::eNotPlaying;
    host.p->onTimeSync(950);
    EXPECT_FALSE(host.audio.playing.load());

}

TEST(PresentationThreads, LeadTimeRaisesTheAudioQueue)
{
    Host host;
    // The lead time comes before a stream is known. Without a rate it cannot be turned into a
    // number of entries, so the capacity keeps its 10.
    host.p->SetSampleGenerationLeadTime(1001);
    EXPECT_EQ(host.controller->getAudioRenderQueue()->GetCapacity(), 10u);
    // The audio header applies it with its own rate: 1001 ms at 8000 per second and block 1.
    AddAudioStream(host, 8000, 1, 8);
    // 8000 is one full second of this stream; the exact product 1001 x 8 would be 8008.
    EXPECT_EQ(host.controller->getAudioRenderQueue()->GetCapacity(), 8000u);
}

TEST(PresentationThreads, ViewVariablesAndStreamControls)
{
    Host host;
    EXPECT_FALSE(host.p->SetViewParameter("Heading", 10));
    // Names are told apart by case. "Heading" is the parameter that turns the view, while
    // "heading" is a variable of its own that leaves getHeading at 10.
    EXPECT_FALSE(host.p->SetViewParameter("heading", 11));
    EXPECT_EQ(host.controller->getHeading(), 10);
    double v = 0;
    EXPECT_TRUE(host.controller->getViewParameter("heading", &v));
    EXPECT_EQ(v, 11);
    EXPECT_EQ(host.controller->getFieldOfViewHorizontal(), 90);
    host.p->SetGlobalVariableInteger("opacity", 300);
    host.p->SetGlobalVariableBool("flag", true);
    // The value is stored as given, with no limit to a range of opacities. It is cut to range
    // where an overlay uses it.
    EXPECT_EQ(host.controller->getGlobalVariableInteger("opacity"), 300);
    EXPECT_TRUE(host.controller->getGlobalVariableBool("flag"));
    // An unknown name reads as 0 and is no error, so a rule may use a variable before anyone sets
    // it.
    EXPECT_EQ(host.controller->getGlobalVariableInteger("never"), 0);

    // The handle is dropped at once, yet the presentation still finds the stream and its control
    // under the number 4.
    AddLensStream(host, 4);
    host.plugin->disableStream(4);
    host.plugin->enableStream(4, 100);
    EXPECT_EQ(host.streams.disables.load(), 1);
    EXPECT_EQ(host.streams.enables.load(), 1);
    try {
        host.plugin->disableStream(77);
        ADD_FAILURE();
    } catch (QeltaException const &e) {
        EXPECT_EQ(e.GetErrorCode(), 6u);
    }
    // A request for a stream without a control is reported, not thrown (the cache's thread
    // would have no one to catch it).
    ZEB::IPtr<ZEB::IStream> bare;
    float rate = 15;
    std::uint32_t z = 0;
    // The null in the place of the stream control is the point of this registration: there is no
    // one to ask for data.
    EXPECT_FALSE(host.p->AddSimpleVideoStream(5, "lens 5", ZEB::sLensSampleStream, rate, z, z, nullptr, &bare));
    boost::shared_ptr<ZEB::ISampleRequest> request(new SampleRequest(5, 0, 1));
    EXPECT_EQ(Code(host.plugin->requestStreamData(request)), 18u);

    // End times: 5000 then 8000 give 8000; a seek to the end keeps clear of it.
    ZEB::IPtr<ZEB::IStream> s;
    std::uint32_t e1 = 5000;
    host.p->AddSimpleVideoStream(6, "a", ZEB::sLensSampleStream, rate, e1, z, &host.streams, &s);
    EXPECT_EQ(host.controller->getEndTime(), 0u);  // the first lens stream was unbounded
    // The bounded end of 5000 does not bring the end time back once a stream without an end was
    // added. With an end of 0, the seek to the middle goes to 0 as well.
    host.controller->seekToPosition(5000);
    EXPECT_EQ(host.control.seekedTo.load(), 0);
}

namespace {

// Registers a 64 x 48 JPEG stream. The rendezvous name decides whether it joins an existing
// processor or gets its own, and an end of 0 means that it is unbounded.
ZEB::IPtr<ZEB::IStream> AddJpegStream(Host &host, unsigned short number, std::string const &name,
                                      std::string const &rendezvous, std::uint32_t end)
{
    ZEB::IPtr<ZEB::IStream> stream;
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = 64;
    format.biHeight = 48;
    format.biBitCount = 24;
    EXPECT_FALSE(host.p->AddVideoStream(number, name, ZEB::sJpegVideo, rendezvous, 25.0f, &format, nullptr, 0, end, 0,
                                        &host.streams, &stream));
    return stream;
}

}  // namespace

TEST(ControllerThreads, RendezvousEndTimesAndSeekLimit)
{
    Host host;
    AddJpegStream(host, 1, "front", "pair", 5000);
    SampleProcessor *front = host.controller->getProcessorByStreamName("front");
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(host.controller->getProcessorByRendezvousName("pair"), front);
    AddJpegStream(host, 2, "back", "pair", 8000);  // joins the first one's processor
    // A stream that joins does not leave its own name behind: the shared processor is found under
    // the first stream's name and under the rendezvous name.
    EXPECT_EQ(host.controller->getProcessorByStreamName("back"), nullptr);
    EXPECT_EQ(front->getStreams().size(), 1u);  // same type name: the entry now names stream 2
    EXPECT_EQ(front->getStreamId(), 2);
    AddJpegStream(host, 3, "side", "front", 6000);  // a rendezvous name equal to a stream name
    EXPECT_EQ(host.controller->getProcessorByStreamName("side"), nullptr);
    EXPECT_EQ(front->getStreamId(), 3);
    // The largest of 5000, 8000 and 6000 counts, regardless of the order in which the streams
    // came.
    EXPECT_EQ(host.controller->getEndTime(), 8000u);
    EXPECT_EQ(host.controller->getHighestFrameRate(), 25.0f);

    // Seeks to a position keep the blit estimate and 450 ms clear of the end.
    host.controller->seekToPosition(10000);
    // Positions run from 0 to 10000, so this asks for the very end. With a blit estimate of 1 the
    // target would be 8000 - 1 - 450 = 7549.
    EXPECT_EQ(host.control.seekedTo.load(), long(8000 - host.controller->getBlitTimeEstimate() - 450));
    host.controller->seekToPosition(5000);
    // Half of 8000 lies well before that limit and is used unchanged.
    EXPECT_EQ(host.control.seekedTo.load(), 4000);

    AddJpegStream(host, 4, "open", "", 0);  // an unbounded stream makes the end unknown for good
    EXPECT_EQ(host.controller->getEndTime(), 0u);
    AddJpegStream(host, 5, "more", "", 9000);
    EXPECT_EQ(host.controller->getEndTime(), 0u);
    host.controller->seekToPosition(10000);
    EXPECT_EQ(host.control.seekedTo.load(), 0);
}

TEST(ControllerThreads, PlayModesAndTimesByState)
{
    Host host;
    Controller &c = *host.controller;
    // The controller numbers its states differently from the interface's GetPlaybackState: here 3
    // is stopped, 2 is paused and 4 is reached through a mode set earlier.
    EXPECT_EQ(c.getPlayState(), 3);
    EXPECT_TRUE(c.setPlaybackMode(4));
    EXPECT_EQ(c.getPlayState(), 3);  // waits for the beginning of playback
    EXPECT_EQ(c.presentationTimeForState(-5), 0);  // held time
    c.OnBeginPlayback(0);
    EXPECT_EQ(c.getPlayState(), 4);
    // 2 is the paused state and is entered by a pause, so it is refused as a mode, and the one in
    // force stays.
    EXPECT_FALSE(c.setPlaybackMode(2));
    EXPECT_TRUE(c.setPlaybackMode(0));
    EXPECT_EQ(c.getPlayState(), 0);  // while playing, at once
    // During forward play the given time is used, but not below 0.
    EXPECT_EQ(c.presentationTimeForState(-5), 0);
    EXPECT_EQ(c.presentationTimeForState(70), 70);
    host.control.now = 1234;
    EXPECT_EQ(c.getPresentationTime(), 1234);
    host.p->onTimeSync(1234);  // wakes the compositors, so that a pause can wait for them
    EXPECT_FALSE(host.p->onPause(600));
    EXPECT_EQ(c.getPlayState(), 2);
    EXPECT_EQ(c.getHeldTime(), 600);
    // The pause is held at 600, yet the time passed in still decides here, and -5 is raised to 0.
    EXPECT_EQ(c.presentationTimeForState(-5), 0);
    EXPECT_FALSE(host.p->onStep(3));
    EXPECT_EQ(c.getVideoCompositor()->GetStepCount(), 3);
    EXPECT_FALSE(host.p->onPostSeek(0, 0));  // outside frames mode: nothing
    EXPECT_EQ(c.getFramesToGo(), 0u);
}

// The blit estimate climbs at once to a longer blit and sinks by 1 ms per shown frame.
TEST(ControllerThreads, BlitEstimateFollowsTheBlits)
{
    // Delays the blit and then lets the base class log it, so the time measured by the controller
    // can be set from the test.
    class SlowSurface : public TestSurface
    {
    public:
        ZEB::ErrorPtr DisplayBitmap(ZEB::ISample *s, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                                    std::uint32_t e, std::uint32_t f, std::uint32_t g, std::uint32_t h) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay.load()));
            return TestSurface::DisplayBitmap(s, a, b, c, d, e, f, g, h);
        }
        std::atomic<int> delay{60};
    };
    Host host;
    // Declared after the host, so it is destroyed before the presentation is. The last line of the
    // test therefore has to put the host's own surface back.
    SlowSurface slow;
    host.p->SetVideoSurface(&slow);
    host.Play();
    PutVideo(host, 10);
    host.p->onTimeSync(10);
    std::uint32_t const first = host.controller->getBlitTimeEstimate();
    EXPECT_GE(first, 60u);
    EXPECT_LT(first, 2000u);
    slow.delay = 0;
    PutVideo(host, 20);
    host.p->onTimeSync(20);
    // A blit of nearly no time does not pull the estimate down at once. If the first was 63, the
    // next two frames bring 62 and 61.
    EXPECT_EQ(host.controller->getBlitTimeEstimate(), first - 1);
    PutVideo(host, 30);
    host.p->onTimeSync(30);
    EXPECT_EQ(host.controller->getBlitTimeEstimate(), first - 2);
    // Without this the presentation would keep a pointer to a surface that is gone when the Host's
    // destructor runs.
    host.p->SetVideoSurface(&host.surface);
}

namespace {

// The lens sources' default document for six lenses on streams 1 to 6 and audio on stream 8.
std::string SixLensDocument(bool withAudio = true)
{
    std::string const dq = "\"";
    std::string d = "<RuleRootNode Width=500 Height=400>";
    // The sites run from 0 to 5 and the stream names from "Stream: 1" to "Stream: 6". Tests have
    // to register their streams under exactly these names for the overlays to find them.
    for (int lens = 0; lens < 6; ++lens)
        d += "<SphericalOverlay SiteID=" + std::to_string(lens) + " StreamName=" + dq + "Stream: " +
             std::to_string(lens + 1) + dq + " Lens=" + std::to_string(lens) + " Dewarping=" + dq + "DeFisheye90" +
             dq + ">" + "</SphericalOverlay>";
    // Left out by a test that has no stream 8 for the overlay to refer to.
    if (withAudio)
        d += "<AudioOverlay StreamName=" + dq + "Stream: 8" + dq + " >" + "</AudioOverlay>";
    return d + "</RuleRootNode>";
}

}  // namespace

// Everything through the host's interfaces: the control stream's markup builds the tree that
// the compositors walk, six lens images per composition reach the surface, and the audio
// compositor's samples are played at the time notifications.
TEST(PresentationThreads, MarkupDrivenLensesAndAudio)
{
    std::atomic<int> destroyed{0};  // outlives the host, whose presentation frees what it still holds
    Host host;
    std::vector<ZEB::IPtr<ZEB::IStream>> lenses;
    for (unsigned short i = 1; i <= 6; ++i) {
        ZEB::IPtr<ZEB::IStream> stream;
        float rate = 15;
        std::uint32_t z = 0;
        EXPECT_FALSE(host.p->AddSimpleVideoStream(i, "Stream: " + std::to_string(i), ZEB::sLensSampleStream, rate, z,
                                                  z, &host.streams, &stream));
        lenses.push_back(stream);
    }
    ZEB::IPtr<ZEB::IStream> audio;
    EXPECT_FALSE(host.p->AddAudioStream(8, "Stream: 8", ZEB::sAudio, "", 8000, 1, 8, 1, 0, 0, 3, &host.streams,
                                        &audio));
    ZEB::IPtr<ZEB::IStream> control;
    // The flags passed with the control stream become global variables at registration, before a
    // document has arrived.
    std::map<std::string, bool> flags{{"shown", true}};
    EXPECT_FALSE(host.p->AddInteractivityMarkupStream(20, "control", ZEB::sControl, "", flags, 10000, 0,
                                                      &host.streams, &control));
    EXPECT_TRUE(host.controller->getGlobalVariableBool("shown"));

    for (int i = 0; i < 6; ++i) {
        std::vector<Bytes> planes;
        for (std::size_t k = 0; k < 4; ++k)
            planes.push_back(CameraPlane(48, 32, kBayer[k], 11 + 5 * i + unsigned(k), i));
        RCLensSample *frame = LensFrame(planes, 0, 5000);
        EXPECT_FALSE(lenses[i]->AddSample(0, frame->GetISample()));
        frame->Release();
    }
    for (std::uint32_t t = 0; t < 1000; t += 250) {
        // 2000 frames at 8000 per second last 250 ms, so the four samples follow each other
        // without a gap: 0 to 249, 250 to 499, 500 to 749 and 750 to 999.
        auto *pcm = new Counting<RCPCMAudio>(destroyed, 2000u, std::uint16_t(1), std::uint16_t(1), t + 249);
        pcm->SetStartTime(t);
        EXPECT_FALSE(audio->AddSample(t, pcm->GetISample()));
        pcm->Release();
    }
    std::string const document = SixLensDocument();
    // The extra byte carries the terminating zero, so the document can be read as a C string.
    RCSample *markup = new RCSample(std::uint32_t(document.size() + 1), 0xFFFFFFFFu);  // in force until replaced
    std::memcpy(markup->GetSampleBuffer(), document.c_str(), document.size() + 1);
    EXPECT_FALSE(control->AddSample(0, markup->GetISample()));
    markup->Release();

    host.Play();
    host.p->SetSampleGenerationLeadTime(500);
    EXPECT_FALSE(host.p->onTimeSync(0));
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= 6; }));
    // The size comes from the root element of the document, which shows that the markup was taken
    // in and not just stored.
    EXPECT_EQ(host.p->getPresentationWidth(), 500u);
    EXPECT_EQ(host.p->getPresentationHeight(), 400u);
    auto rendered = host.surface.Snapshot();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rendered[i].site, i);
        EXPECT_TRUE(rendered[i].geometry);
    }
    EXPECT_TRUE(host.surface.Shown().empty());

    // The audio compositor queues what lies within the lead time; time notifications play it.
    ASSERT_TRUE(Eventually([&] {
        // Called again on each try, because two threads have a part in this: the compositor fills
        // the queue on its own, and a notification plays what it finds there.
        host.p->onTimeSync(0);
        return host.audio.Snapshot().size() >= 3;
    }));
    auto played = host.audio.Snapshot();
    EXPECT_EQ(played[0].time, 0u);
    EXPECT_EQ(played[1].time, 250u);
    // With a lead time of 500 at time 0, the samples for 0, 250 and 500 are within reach and the
    // one for 750 is not.
    EXPECT_EQ(played[2].time, 500u);
    EXPECT_EQ(played[0].stream, 3);
    host.control.now = 600;
    ASSERT_TRUE(Eventually([&] {
        // The limit is now 600 + 500 = 1100, which lets the sample for 750 through.
        host.p->onTimeSync(600);
        return host.audio.Snapshot().size() >= 4;
    }));
    // The threads stop before the recorders are emptied, so no compositor can add a new entry
    // behind the clearing.
    host.p->StopAllPresentationThreads();
    host.surface.Drop();
    host.audio.Drop();
}

// A source sends its control document once. A seek that flushes the streams before the
// compositor took the document in (right after a new source started) must not leave the
// presentation without its overlays: the frames delivered for the seek are shown.
TEST(PresentationThreads, ControlDocumentSurvivesAFlushBeforeItWasTakenIn)
{
    Host host;
    std::vector<ZEB::IPtr<ZEB::IStream>> lenses;
    for (unsigned short i = 1; i <= 6; ++i) {
        ZEB::IPtr<ZEB::IStream> stream;
        float rate = 15;
        std::uint32_t z = 0;
        EXPECT_FALSE(host.p->AddSimpleVideoStream(i, "Stream: " + std::to_string(i), ZEB::sLensSampleStream, rate, z,
                                                  z, &host.streams, &stream));
        lenses.push_back(stream);
    }
    ZEB::IPtr<ZEB::IStream> control;
    std::map<std::string, bool> flags;
    EXPECT_FALSE(host.p->AddInteractivityMarkupStream(20, "control", ZEB::sControl, "", flags, 10000, 0,
                                                      &host.streams, &control));
    // Gives each of the six lenses one frame of 1000 ms. It runs again for the seek, since the
    // flush takes the first set away.
    auto const addFrames = [&](std::uint32_t start) {
        for (int i = 0; i < 6; ++i) {
            std::vector<Bytes> planes;
            for (std::size_t k = 0; k < 4; ++k)
                planes.push_back(CameraPlane(48, 32, kBayer[k], 11 + 5 * i + unsigned(k), i));
            RCLensSample *frame = LensFrame(planes, start, start + 999);
            EXPECT_FALSE(lenses[i]->AddSample(long(start), frame->GetISample()));
            frame->Release();
        }
    };
    addFrames(0);
    // A document stamped after the presentation's time, as after a switch of sources.
    std::string const document = SixLensDocument(false);
    RCSample *markup = new RCSample(std::uint32_t(document.size() + 1), 0xFFFFFFFFu);
    std::memcpy(markup->GetSampleBuffer(), document.c_str(), document.size() + 1);
    // Lies after the time 0 of the first notification, so the compositor has no reason to take the
    // document in before the flush.
    markup->SetStartTime(3);
    EXPECT_FALSE(control->AddSample(3, markup->GetISample()));
    markup->Release();

    // The clock runs (the compositors wake) while nothing plays yet; then the seek: paused,
    // flushed, the sought frames delivered, played from there.
    EXPECT_FALSE(host.p->onTimeSync(0));
    EXPECT_FALSE(host.p->onPause(80));
    EXPECT_FALSE(host.p->FlushAllStreams());
    addFrames(80);
    // The clock is moved before playback begins, so the compositors start at the sought time and
    // find the frames from 80 on.
    host.control.now = 80;
    host.Play();
    EXPECT_FALSE(host.p->onTimeSync(80));
    // Six renders need the tree, and the tree comes from the document alone. A flush that dropped
    // it would leave this waiting until the time limit.
    ASSERT_TRUE(Eventually([&] { return host.surface.RenderedCount() >= 6; }));
    auto rendered = host.surface.Snapshot();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(rendered[i].site, i);
        EXPECT_TRUE(rendered[i].geometry);
    }
    host.p->StopAllPresentationThreads();
    host.surface.Drop();
}

namespace {

ZEB::IPtr<ZEB::IStream> AddFlatStream(Host &host, unsigned short number, std::string const &name)
{
    ZEB::IPtr<ZEB::IStream> stream;
    float rate = 25;
    std::uint32_t z = 0;
    EXPECT_FALSE(host.p->AddSimpleVideoStream(number, name, ZEB::sPassThroughSampleProcessor, rate, z, z,
                                              &host.streams, &stream));
    return stream;
}

// Fills the whole picture with one grey, so a single byte of the result tells which overlay it
// came from.
void AddBitmap(ZEB::IPtr<ZEB::IStream> const &stream, std::uint32_t start, std::uint32_t end, unsigned char grey)
{
    RCBitmap *b = RCBitmap::CreateRCBitmap(8, 8, 24, end);
    std::memset(b->GetSampleBuffer(), grey, b->GetSampleSize());
    b->SetStartTime(start);
    EXPECT_FALSE(stream->AddSample(long(start), b->GetISample()));
    b->Release();
}

// A compositor of the host's controller without a thread: the test calls its operations.
template <class Compositor>
struct Standalone {
    Compositor compositor;
    // The caller keeps its reference to the root and releases it afterwards. The controller still
    // supplies times, streams and variables, so the host has to outlive this object.
    explicit Standalone(Controller *c, RuleRootNode *root) : compositor(c, c, 0) { compositor.SetRuleTree(root); }
};

InteractionVector const kNone;

}  // namespace

TEST(CompositorThreads, FlatOverlaysBlendIntoOneBitmap)
{
    Host host;
    auto a = AddFlatStream(host, 1, "a");
    auto b = AddFlatStream(host, 2, "b");
    auto c = AddFlatStream(host, 3, "c");
    AddBitmap(a, 0, 400, 10);
    AddBitmap(b, 0, 300, 20);
    AddBitmap(c, 0, 300, 200);
    // The composed bitmap takes its size from here: 16 x 16, four times the area of one overlay.
    host.controller->setPresentationSize(16, 16);
    Controller &k = *host.controller;

    RuleRootNode *root = new RuleRootNode(nullptr);
    // The first four numbers are the part taken from the source, the next four its place in the
    // result. Stream a lies at the origin, b at 8, 8, and c covers a with an opacity read from
    // "alpha".
    root->appendChild(new VideoOverlay(k.getProcessorByStreamName("a"), 0, 0, 8, 8, 0, 0, 8, 8, kNone, nullptr));
    root->appendChild(new VideoOverlay(k.getProcessorByStreamName("b"), 0, 0, 8, 8, 8, 8, 8, 8, kNone, nullptr));
    root->appendChild(new TransparencyVideoOverlay(k.getProcessorByStreamName("c"), "alpha", 0, 0, 8, 8, 0, 0, 8, 8,
                                                   kNone, nullptr));
    Standalone<VideoSampleCompositor> video(host.controller, root);
    root->Release();

    struct Case {
        long variable;
        bool set;
        int expected;  // the blended grey of the first quarter
    };
    // The opacity is held between 0 and 255. 300 acts as opaque and shows the 200 of c, while -5
    // acts as 0 and leaves the 10 of a.
    for (Case const &cs : {Case{300, true, 200}, Case{-5, true, 10}, Case{0, false, 10}}) {
        if (cs.set)
            host.p->SetGlobalVariableInteger("alpha", cs.variable);
        // The rounds differ in the variable alone and compose the same time 100, so a new picture
        // has to be asked for explicitly.
        video.compositor.ForceRecompose();
        auto *frame = static_cast<RCBitmap *>(video.compositor.compose(100));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->GetWidth(), 16u);
        EXPECT_EQ(frame->GetEndTime(), 300u);  // the smallest end time of the samples blended
        unsigned char const *px = frame->GetSampleBuffer();
        std::uint32_t const row = frame->GetRowBytes();
        // Rows are counted from the bottom; the first overlay covers rows 0-7, columns 0-7.
        EXPECT_NEAR(px[0], cs.expected, 1) << cs.variable;
        // Row 8 and column 8 with 3 bytes per pixel: the first pixel of b, which nothing covers.
        EXPECT_EQ(px[8 * row + 8 * 3], 20);
        frame->Release();
        // Puts the variable back to 0. The last case sets nothing and relies on this value.
        host.p->SetGlobalVariableInteger("alpha", 0);
    }

    // A flat overlay without a sample still gives a bitmap, with no end time; no flat overlay, none.
    RuleRootNode *empty = new RuleRootNode(nullptr);
    empty->appendChild(new VideoOverlay(k.getProcessorByStreamName("a"), 0, 0, 8, 8, 0, 0, 8, 8, kNone, nullptr));
    Standalone<VideoSampleCompositor> late(host.controller, empty);
    empty->Release();
    // The last sample ends at 400, so at 5000 the overlay finds nothing to draw.
    auto *frame = static_cast<RCBitmap *>(late.compositor.compose(5000));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetEndTime(), 0xFFFFFFFFu);
    frame->Release();
    RuleRootNode *none = new RuleRootNode(nullptr);
    Standalone<VideoSampleCompositor> nothing(host.controller, none);
    none->Release();
    // A null result tells the caller that there is nothing to queue, which is how trees made of
    // lens overlays alone work too.
    EXPECT_EQ(nothing.compositor.compose(100), nullptr);
}

TEST(CompositorThreads, VideoTimeChoiceByPlayState)
{
    Host host;
    auto one = AddLensStream(host, 1);
    auto two = AddLensStream(host, 2);
    for (int i = 0; i < 2; ++i) {
        std::vector<Bytes> planes;
        for (std::size_t k = 0; k < 4; ++k)
            planes.push_back(CameraPlane(16, 16, kBayer[k], 40 + unsigned(k), i));
        // The latest-sample search asks for the sample covering 2^31 - 2: open-ended samples.
        RCLensSample *frame = LensFrame(planes, i ? 1200 : 1000, 0xFFFFFFFFu);
        EXPECT_FALSE((i ? two : one)->AddSample(i ? 1200 : 1000, frame->GetISample()));
        frame->Release();
    }
    RuleRootNode *root = new RuleRootNode(nullptr);
    for (int i = 0; i < 2; ++i) {
        auto *geometry = new ProjectionGeometry(unsigned(i), local::ProjectionType(0),
                                                host.controller->getCurrentSensor(), 4);
        root->appendChild(new SphericalOverlay(
            host.controller->getProcessorByStreamName("lens " + std::to_string(i + 1)), i, geometry, 0));
        geometry->Release();
    }
    Standalone<VideoSampleCompositor> video(host.controller, root);
    root->Release();
    unsigned long prep = 7;
    bool late = true;
    EXPECT_EQ(video.compositor.nextCompositionTime(4000, &prep, &late), 4000);  // stopped: now
    EXPECT_FALSE(late);
    EXPECT_EQ(prep, 0u);
    host.p->SetPlaybackMode(2);
    host.p->OnBeginPlayback(0);
    // The clock's 4000 does not matter in this mode. The newest samples start at 1000 and 1200,
    // and the later of the two is chosen.
    EXPECT_EQ(video.compositor.nextCompositionTime(4000, &prep, &late), 1200);  // by count: the latest sample
    host.p->SetPlaybackMode(0);
    EXPECT_EQ(video.compositor.nextCompositionTime(4000, &prep, &late), 4000);
    // Paused, the last composed time stays when the clock lags behind it.
    host.p->onTimeSync(0);
    host.p->onPause(0);
    // Nothing has been recorded as composed yet, so the paused choice is the clock's time.
    EXPECT_EQ(video.compositor.nextCompositionTime(4000, &prep, &late), 4000);
    video.compositor.ForceRecompose();
    RCSample *none = video.compositor.compose(5000);  // lens images only: no bitmap
    EXPECT_EQ(none, nullptr);
    // The loop records the time it composed; the base keeps it for the paused choice.
    struct Probe : VideoSampleCompositor {
        using VideoSampleCompositor::SetLastComposedTime;
        using VideoSampleCompositor::VideoSampleCompositor;
    };
    RuleRootNode *empty = new RuleRootNode(nullptr);
    Probe probe(host.controller, host.controller, 0);
    probe.SetRuleTree(empty);
    empty->Release();
    probe.SetLastComposedTime(5000);
    // Paused, the later of clock and last composed time wins: 5000 against 4000, and 6000 against
    // 5000 in the next line. The picture does not jump back when the clock lags.
    EXPECT_EQ(probe.nextCompositionTime(4000, &prep, &late), 5000);
    EXPECT_EQ(probe.nextCompositionTime(6000, &prep, &late), 6000);
    host.surface.Drop();
}

TEST(CompositorThreads, AudioTimeChoiceCursorAndLeadTime)
{
    Host host;
    ZEB::IPtr<ZEB::IStream> audio;
    EXPECT_FALSE(host.p->AddAudioStream(8, "audio", ZEB::sAudio, "", 8000, 1, 8, 1, 0, 0, 3, &host.streams, &audio));
    // Three samples in a row and then a gap from 1750 to 3000, which the choices below need to
    // show that nothing is due.
    for (std::uint32_t t : {1000u, 1250u, 1500u, 3000u}) {
        auto *pcm = new RCPCMAudio(2000u, 1, 1, t + 249);
        pcm->SetStartTime(t);
        EXPECT_FALSE(audio->AddSample(t, pcm->GetISample()));
        pcm->Release();
    }
    RuleRootNode *root = new RuleRootNode(nullptr);
    root->appendChild(new AudioOverlay(host.controller->getProcessorByStreamName("audio"), 1, 1, 8));
    Standalone<AudioSampleCompositor> a(host.controller, root);
    root->Release();
    a.compositor.SetSampleGenerationLeadTime(500);
    host.p->SetPlaybackMode(0);
    host.p->OnBeginPlayback(0);
    unsigned long prep = 0;
    bool late = false;
    // First choice: late, the sample covering now.
    EXPECT_EQ(a.compositor.nextCompositionTime(1100, &prep, &late), 1000);
    EXPECT_TRUE(late);
    EXPECT_EQ(prep, 0xFFFFFFFFul);
    // Then strictly after the cursor.
    EXPECT_EQ(a.compositor.nextCompositionTime(1100, &prep, &late), 1250);
    EXPECT_FALSE(late);
    // Still within reach, since 1500 is not beyond 1100 + 500. The calls repeat the same time, so
    // it is the cursor that moves on.
    EXPECT_EQ(a.compositor.nextCompositionTime(1100, &prep, &late), 1500);
    // 3000 is beyond now + lead time: nothing, not late.
    EXPECT_EQ(a.compositor.nextCompositionTime(1100, &prep, &late), -1);
    EXPECT_FALSE(late);
    // The limit is now 3100. The fruitless call before did not move the cursor, so the sample for
    // 3000 is still found.
    EXPECT_EQ(a.compositor.nextCompositionTime(2600, &prep, &late), 3000);
    // A reset starts again at the sample covering now.
    a.compositor.reset();
    // The cursor stood at 3000. After the reset, 1300 leads back to the sample from 1250 to 1499,
    // as after a seek.
    EXPECT_EQ(a.compositor.nextCompositionTime(1300, &prep, &late), 1250);
    EXPECT_TRUE(late);
    RCSample *chosen = a.compositor.compose(1250);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->GetStartTime(), 1250u);
    chosen->Release();
}

// Streams are registered and host interfaces set on one thread while the compositor thread
// composes and forwards the cache's requests through the stream map to the host.
TEST(PresentationThreads, StreamsRegisteredWhileTheCompositorForwardsRequests)
{
    Host host;
    std::vector<ZEB::IPtr<ZEB::IStream>> streams;
    for (unsigned short i = 1; i <= 6; ++i)
        streams.push_back(AddLensStream(host, i));
    for (int i = 0; i < 6; ++i) {
        std::vector<Bytes> planes;
        for (std::size_t k = 0; k < 4; ++k)
            planes.push_back(CameraPlane(16, 16, kBayer[k], 60 + unsigned(k), i));
        // The frames end at 99 on purpose. Once the clock has passed them the cache has to ask for
        // more, and those requests go through the stream map that the other thread is changing.
        RCLensSample *frame = LensFrame(planes, 0, 99);
        EXPECT_FALSE(streams[i]->AddSample(0, frame->GetISample()));
        frame->Release();
    }
    SetSixLensTree(host);
    host.Play();
    host.p->onTimeSync(0);

    std::atomic<bool> stop{false};
    std::thread reception([&] {
        for (unsigned short n = 100; n < 130 && !stop; ++n) {
            ZEB::IPtr<ZEB::IStream> extra;
            float rate = 15;
            std::uint32_t z = 0;
            host.p->AddSimpleVideoStream(n, "extra " + std::to_string(n), ZEB::sLensSampleStream, rate, z, z,
                                         &host.streams, &extra);
            // Sets the same two interfaces again and again. The presentation exchanges its
            // references while its other threads are using them, and the Host's destructor checks
            // that the counts still come out right.
            host.p->SetVideoSurface(&host.surface);
            host.p->SetPresentationControl(&host.control);
        }
    });
    auto const end = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < end) {
        // The clock moves 40 ms for about 5 ms of real time, so within the 400 ms the run gets far
        // beyond the last sample.
        host.control.now += 40;
        host.p->onTimeSync(host.control.now);
        std::this_thread::sleep_for(5ms);
    }
    stop = true;
    // A deadlock between registering and composing would make a plain join hang, so the join runs
    // under a time limit as well.
    auto joined = std::async(std::launch::async, [&] { reception.join(); });
    if (joined.wait_for(5s) != std::future_status::ready) {
        std::fprintf(stderr, "FATAL: the registering thread did not end\n");
        std::abort();
    }
    // Proves that the two paths really met: the compositor forwarded requests while streams were
    // being added.
    EXPECT_GT(host.streams.requests.load(), 0);
    EXPECT_GT(host.surface.clears.load(), 0);  // past the samples' end the lens sites are cleared
    host.p->StopAllPresentationThreads();
    host.surface.Drop();
}
