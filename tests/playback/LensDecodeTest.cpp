// Lens decodes made ahead of the walk and run side by side: the pool that runs them, the same
// samples and lines as the decode plane after plane, and a composition of six lenses that still
// renders and logs in document order.
#include "../imaging/jpeg/PeerJpeg.h"
#include "tests/support/CameraRecording.h"

#include "core/DebugOutput.h"
#include "core/DebugSink.h"
#include "platform/win32/Process.h"
#include "playback/Compositors.h"
#include "playback/DecodePool.h"
#include "playback/JpegDecompressor.h"
#include "playback/ProjectionGeometry.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using local::tagColorPlaneIdType;

std::vector<tagColorPlaneIdType> const kBayer = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

Bytes CameraPlane(int w, int h, tagColorPlaneIdType plane, unsigned seed)
{
    testsupport::CameraFrameSpec spec;
    spec.plane = plane;
    spec.sequence = spec.timeCode[0] = seed;
    spec.sliceWidth = static_cast<std::uint16_t>(w);
    spec.sliceHeight = static_cast<std::uint16_t>(h);
    return testsupport::CameraFrame(testsupport::OwnJpeg(w, h, {peer::Picture(w, h, 1, seed)}), spec);
}

// A lens frame of camera JPEG planes of w x h with their slice at (x, y), from start to end;
// the plane at index corrupt loses its start of image.
RCLensSample *LensFrame(std::vector<tagColorPlaneIdType> const &colours, int w, int h, std::uint32_t start,
                        std::uint32_t end, unsigned seed, int corrupt = -1, std::uint32_t x = 0, std::uint32_t y = 0)
{
    RCLensSample *lens = new RCLensSample(end);
    lens->SetStartTime(start);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        Bytes bytes = CameraPlane(w, h, colours[i], seed + unsigned(i));
        if (int(i) == corrupt)
            bytes[0] ^= 0xFF;
        RCSample *s = new RCSample(std::uint32_t(bytes.size()), end);
        std::memcpy(s->GetSampleBuffer(), bytes.data(), bytes.size());
        s->SetStartTime(start);
        SliceMetadata slice(x, y, std::uint32_t(w), std::uint32_t(h));
        EXPECT_TRUE(s->AddMetadataObject(slice));
        EXPECT_TRUE(lens->AddSample(s->GetISample(), colours[i], start + 7, false));
        s->Release();
    }
    return lens;
}

// The debug texts written while body runs, each with the thread that wrote it.
struct Line
{
    unsigned long thread;
    std::string text;
    bool operator==(Line const &o) const { return thread == o.thread && text == o.text; }
};
std::vector<Line> Lines(std::function<void()> const &body)
{
    local::TheDebugOutput().EchoToConsole(true);
    testing::internal::CaptureStderr();
    body();
    std::string const all = testing::internal::GetCapturedStderr();
    local::TheDebugOutput().EchoToConsole(false);
    std::vector<Line> lines;
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string::npos)
            end = all.size();
        std::string const line = all.substr(at, end - at);
        at = end + 1;
        std::size_t const id = line.find("ThreadID 0x");
        if (id == std::string::npos)
            continue;
        char *rest = nullptr;
        unsigned long const thread = std::strtoul(line.c_str() + id + 11, &rest, 16);
        lines.push_back({thread, std::string(rest + 2)});
    }
    return lines;
}

std::vector<std::string> Texts(std::vector<Line> const &lines)
{
    std::vector<std::string> texts;
    for (Line const &l : lines)
        texts.push_back(l.text);
    return texts;
}

class Owner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

class Stopped : public SampleCachePlayState
{
public:
    PlayState getPlayState() const override { return eStopped; }
};

class NoController : public SampleProcessorController
{
public:
    std::int32_t getPresentationTime() override { return 0; }
    SampleProcessor *getProcessorByStreamName(std::string const &) override { return nullptr; }
    void disableStream(unsigned short) override {}
    void enableStream(unsigned short, unsigned long) override {}
};

// Two decodes meet when they run at once: the first bitmap made waits (a bounded time) for one
// made on another thread. On one core nobody waits.
class Meeting
{
public:
    Meeting() : m_done(DecodePool::UsableCores() < 2) {}
    void Arrive()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_threads.insert(std::this_thread::get_id());
        m_change.notify_all();
        if (m_done)
            return;
        m_met = m_change.wait_for(lock, std::chrono::seconds(5), [this] { return m_threads.size() > 1; });
        m_done = true;
    }
    bool Met()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_met;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_change;
    std::set<std::thread::id> m_threads;
    bool m_done;
    bool m_met = false;
};

// Notes the thread that makes each decoded bitmap: which decode made the output.
class WatchedLens : public LensDecompressor
{
public:
    WatchedLens(SampleProcessorController *controller, SampleCache *cache, unsigned short stream,
                Meeting *meeting = nullptr)
        : LensDecompressor(controller, cache, nullptr), m_meeting(meeting)
    {
        SimpleVideoStreamHeader header(stream, nullptr, "lens " + std::to_string(stream), ZEB::sLensSampleStream,
                                       30.0f, 0, 0);
        addStream(ZEB::sLensSampleStream, stream, &header);
    }
    RCBitmap *MakeBitmap(unsigned char const *pixels, unsigned long size, unsigned long height,
                         unsigned long rowPixels, unsigned long width, unsigned short bitsPerPixel) override
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_makers.push_back(std::this_thread::get_id());
        }
        if (m_meeting)
            m_meeting->Arrive();
        if (beforeMake)
            beforeMake();
        if (refuse)
            throw std::runtime_error("no room");
        return LensDecompressor::MakeBitmap(pixels, size, height, rowPixels, width, bitsPerPixel);
    }
    std::vector<std::thread::id> TakeMakers()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::thread::id> makers;
        makers.swap(m_makers);
        return makers;
    }
    std::size_t MakerCount()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_makers.size();
    }
    // Before the members the jobs made ahead use go.
    ~WatchedLens() override { discardAhead(); }
    bool refuse = false;
    std::function<void()> beforeMake;  // set before any decode runs

private:
    Meeting *m_meeting;
    std::mutex m_lock;
    std::vector<std::thread::id> m_makers;
};

struct LensRig
{
    Owner owner;
    Stopped state;
    SampleCache cache{&owner, 100};
    NoController controller;
    LensRig() { cache.SetController(&state); }
    void Put(unsigned short stream, RCLensSample *lens)
    {
        ASSERT_TRUE(cache.PutSample(lens->GetStartTime(), stream, lens));
    }
};

// Two lens outputs hold the same planes: colours, times, bitmap formats, pixels and slices.
void ExpectSameLens(RCSample *a, RCSample *b)
{
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a)
        return;
    auto *x = dynamic_cast<RCLensSample *>(a);
    auto *y = dynamic_cast<RCLensSample *>(b);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->IsComplete(), y->IsComplete());
    EXPECT_EQ(x->Timecode(), y->Timecode());
    EXPECT_EQ(x->GetEndTime(), y->GetEndTime());
    ASSERT_EQ(x->NumSamples(), y->NumSamples());
    for (unsigned i = 0; i < unsigned(x->NumSamples()); ++i) {
        EXPECT_EQ(x->GetColor(i), y->GetColor(i));
        auto *p = static_cast<RCBitmap *>(x->GetDecodedSample(i)->GetRCSample());
        auto *q = static_cast<RCBitmap *>(y->GetDecodedSample(i)->GetRCSample());
        EXPECT_EQ(p->GetBitsPerPixel(), q->GetBitsPerPixel());
        EXPECT_EQ(p->GetHeight(), q->GetHeight());
        EXPECT_EQ(p->GetUseableWidth(), q->GetUseableWidth());
        EXPECT_EQ(p->GetStartTime(), q->GetStartTime());
        EXPECT_EQ(p->GetEndTime(), q->GetEndTime());
        ASSERT_EQ(p->GetSampleSize(), q->GetSampleSize());
        EXPECT_EQ(std::memcmp(p->GetSampleBuffer(), q->GetSampleBuffer(), p->GetSampleSize()), 0) << "plane " << i;
        SampleMetadata const *m = nullptr;
        SampleMetadata const *n = nullptr;
        ASSERT_TRUE(p->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &m));
        ASSERT_TRUE(q->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &n));
        auto const *s = static_cast<SliceMetadata const *>(m);
        auto const *t = static_cast<SliceMetadata const *>(n);
        EXPECT_EQ(s->GetXPosition(), t->GetXPosition());
        EXPECT_EQ(s->GetWidth(), t->GetWidth());
    }
}

void RunOnOtherThread(DecodeJobs &jobs)
{
    std::thread([&jobs] {
        for (auto &job : jobs)
            job();
    }).join();
}

}  // namespace

TEST(DecodePoolThreads, EveryJobOnceOnNamedThreadsBesideOtherCallers)
{
    DecodePool pool(3);
    std::mutex lock;
    std::set<std::string> names;
    std::atomic<int> wrong{0};
    auto caller = [&](unsigned seed) {
        std::thread::id const self = std::this_thread::get_id();
        for (unsigned round = 0; round < 40; ++round) {
            std::size_t const count = 1 + (seed * 7 + round * 5) % 29;
            std::vector<std::atomic<int>> hits(count);
            pool.Run(count, [&](std::size_t i) {
                hits[i].fetch_add(1);
                if (std::this_thread::get_id() != self) {
                    char name[16] = {};
                    pthread_getname_np(pthread_self(), name, sizeof name);
                    std::lock_guard<std::mutex> guard(lock);
                    names.insert(name);
                }
            });
            // Run returns with every job of its batch done, each once.
            for (auto &h : hits)
                if (h.load() != 1)
                    ++wrong;
        }
    };
    std::vector<std::thread> callers;
    for (unsigned c = 0; c < 4; ++c)
        callers.emplace_back(caller, c);
    for (auto &t : callers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (std::string const &name : names)
        EXPECT_EQ(name, "LensDecode");

    // The jobs of one batch run at once: two that wait for each other both finish.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    std::atomic<int> met{0};
    pool.Run(2, [&](std::size_t) {
        std::unique_lock<std::mutex> guard(m);
        ++arrived;
        cv.notify_all();
        if (cv.wait_for(guard, std::chrono::seconds(5), [&] { return arrived == 2; }))
            ++met;
    });
    EXPECT_EQ(met.load(), 2);

    // Without threads the caller runs every job itself.
    DecodePool none(0);
    std::thread::id const self = std::this_thread::get_id();
    int elsewhere = 0;
    none.Run(5, [&](std::size_t) { elsewhere += std::this_thread::get_id() != self; });
    EXPECT_EQ(elsewhere, 0);
    EXPECT_EQ(DecodePool::Shared(), DecodePool::Shared());
}

// Each case decodes one lens frame twice: in getSample as always, and prepared, its jobs run on
// another thread, then taken by getSample. Outputs and lines must be the same, the lines written
// by the caller's thread.
TEST(LensDecodeAhead, SameSamplesAndLinesAsTheDecodeInGetSample)
{
    struct Case
    {
        char const *name;
        std::vector<tagColorPlaneIdType> colours;
        int corrupt;
        bool hinted;  // a hint whose region misses the slice at (0, 0)
        std::size_t jobs;
        bool output;
        bool refuse = false;  // making the bitmaps throws
    } const cases[] = {
        {"four Bayer planes", kBayer, -1, false, 4, true},
        {"one grey plane", {local::eGray}, -1, false, 1, true},
        {"a plane without its start of image", kBayer, 2, false, 4, false},
        {"planes the hint leaves out", kBayer, 1, true, 0, false},
        {"bitmaps that cannot be made", kBayer, -1, false, 4, false, true},
    };
    unsigned long const me = GetCurrentThreadId();
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        LensRig rig;
        WatchedLens serial(&rig.controller, &rig.cache, 1);
        WatchedLens ahead(&rig.controller, &rig.cache, 2);
        serial.refuse = ahead.refuse = c.refuse;
        auto frame = ZEB::IPtr<RCLensSample>::adopt(LensFrame(c.colours, 48, 32, 100, 199, 5, c.corrupt, 400, 300));
        rig.Put(1, frame.get());
        rig.Put(2, frame.get());
        auto hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(c.hinted ? new RCPartialDecodeHint() : nullptr);
        if (hint)
            hint->AddRegion(0, 0, 50, 50);

        ZEB::IPtr<RCSample> expected;
        std::vector<Line> const serialLines = Lines(
            [&] { expected = ZEB::IPtr<RCSample>::adopt(serial.getSample(150, hint.get(), nullptr, nullptr)); });

        DecodeJobs jobs;
        ahead.prepareSample(150, hint.get(), jobs);
        EXPECT_EQ(jobs.size(), c.jobs);
        RunOnOtherThread(jobs);
        std::vector<std::thread::id> const makers = ahead.TakeMakers();
        ZEB::IPtr<RCSample> got;
        std::vector<Line> const aheadLines =
            Lines([&] { got = ZEB::IPtr<RCSample>::adopt(ahead.getSample(150, hint.get(), nullptr, nullptr)); });

        EXPECT_EQ(got != nullptr, c.output);
        ExpectSameLens(expected.get(), got.get());
        EXPECT_EQ(Texts(aheadLines), Texts(serialLines));
        EXPECT_EQ(aheadLines.size(), c.corrupt >= 0 && !c.hinted ? 1u : c.refuse ? 4u : 0u);
        for (Line const &l : aheadLines)
            EXPECT_EQ(l.thread, me) << l.text;
        // The walk's getSample decoded nothing itself.
        EXPECT_TRUE(ahead.TakeMakers().empty());
        for (std::thread::id maker : makers)
            EXPECT_NE(maker, std::this_thread::get_id());
    }
}

// What was prepared serves only the time and hint it was made for, and nothing is prepared when
// the output is stored already.
TEST(LensDecodeAhead, OtherHintOrTimeDecodesAgainAndAStoredOutputNeedsNoJobs)
{
    LensRig rig;
    WatchedLens lens(&rig.controller, &rig.cache, 1);
    auto first = ZEB::IPtr<RCLensSample>::adopt(LensFrame(kBayer, 32, 24, 0, 99, 3));
    auto second = ZEB::IPtr<RCLensSample>::adopt(LensFrame(kBayer, 32, 24, 100, 199, 9));
    rig.Put(1, first.get());
    rig.Put(1, second.get());
    auto hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint());
    hint->AddRegion(0, 0, 100, 100);
    auto other = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint());
    other->AddRegion(0, 0, 100, 100);

    struct Case
    {
        long time;
        RCPartialDecodeHint *hint;
        std::uint32_t end;
    } const cases[] = {{50, other.get(), 99}, {150, hint.get(), 199}};
    for (Case const &c : cases) {
        DecodeJobs jobs;
        lens.prepareSample(50, hint.get(), jobs);
        EXPECT_EQ(jobs.size(), 4u);
        RunOnOtherThread(jobs);
        lens.TakeMakers();
        auto out = ZEB::IPtr<RCSample>::adopt(lens.getSample(c.time, c.hint, nullptr, nullptr));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetEndTime(), c.end);
        std::vector<std::thread::id> const makers = lens.TakeMakers();
        ASSERT_EQ(makers.size(), 4u) << "decoded again in getSample";
        for (std::thread::id maker : makers)
            EXPECT_EQ(maker, std::this_thread::get_id());
    }

    DecodeJobs jobs;
    lens.prepareSample(160, hint.get(), jobs);
    EXPECT_TRUE(jobs.empty());
    auto again = ZEB::IPtr<RCSample>::adopt(lens.getSample(160, hint.get(), nullptr, nullptr));
    EXPECT_EQ(again->GetEndTime(), 199u);
    EXPECT_TRUE(lens.TakeMakers().empty());
}

namespace {

// A surface that writes each render to the debug output, so that its place among the decode's
// lines shows.
class LoggingSurface : public ZEB::IVideoSurface
{
public:
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &, ZEB::IPtr<ZEB::IUnknown> *) override { return {}; }
    std::uint32_t AddRef() const override { return 2; }
    std::uint32_t Release() const override { return 1; }
    operator ZEB::IUnknown *() override { return this; }
    ZEB::ErrorPtr DisplayBitmap(ZEB::ISample *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        return {};
    }
    std::uint32_t GetSurfaceWidth() override { return 0; }
    std::uint32_t GetSurfaceHeight() override { return 0; }
    bool QuerySurfaceCapabilities(std::uint32_t) override { return false; }
    ZEB::ErrorPtr PrepareOpenGLContext() override { return {}; }
    ZEB::ErrorPtr UnprepareOpenGLContext() override { return {}; }
    void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &) override
    {
        auto *lens = dynamic_cast<RCLensSample *>(sample);
        displayDebugString("render site %u at %lu: %d planes\n", unsigned(site), time,
                           lens && lens->IsDecoded() ? lens->NumSamples() : -1);
        sample->Release();
    }
    void ClearDisplay(unsigned short site) override { displayDebugString("clear site %u\n", unsigned(site)); }
    void RenderViewPortOverlay(std::string const &, RCSample *, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ClearViewPortOverlay(std::string const &) override {}
    void UpdateViewPortControl(std::string const &, RCSample *, std::uint32_t) override {}
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSite(unsigned short) override
    {
        return ZEB::IPtr<ZEB::IVideoSurface>::share(this);
    }
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short) override { return nullptr; }
    void realtimeRenderComplete() override {}
};

class Composition : public CompositionHost
{
public:
    std::uint32_t getPresentationWidth() const override { return 64; }
    std::uint32_t getPresentationHeight() const override { return 48; }
    std::uint16_t getFrameDepth() const override { return 24; }
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSurface() override { return ZEB::IPtr<ZEB::IVideoSurface>::share(&surface); }
    InteractivityHost *getInteractivityHost() override { return nullptr; }
    bool putVideoSampleOnBack(long, RCBitmap *, RefCountedObject *, OSIndependentEvent *) override { return false; }
    bool putAudioSampleOnBack(unsigned long, RCPCMAudio *, unsigned long, OSIndependentEvent *) override
    {
        return false;
    }
    void realtimeRenderComplete() override {}
    LoggingSurface surface;
};

}  // namespace

// Six lenses, two of them with a corrupt plane: the decodes run on the pool, and the composition
// renders and writes its lines from the compositor's thread in document order.
TEST(LensDecodeAhead, SixLensesRenderAndLogInDocumentOrder)
{
    LensRig rig;
    Composition host;
    Meeting meeting;
    std::vector<std::unique_ptr<WatchedLens>> lenses;
    RuleRootNode *root = new RuleRootNode(nullptr);
    for (unsigned short i = 0; i < 6; ++i) {
        lenses.emplace_back(new WatchedLens(&rig.controller, &rig.cache, i, &meeting));
        int const corrupt = i == 2 || i == 4 ? 1 : -1;
        auto frame = ZEB::IPtr<RCLensSample>::adopt(LensFrame(kBayer, 64, 48, 0, 999, 11 * i, corrupt));
        rig.Put(i, frame.get());
        auto *geometry = new ProjectionGeometry(i, local::ProjectionType(0), nullptr, 4);
        // Document order is not site order.
        root->appendChild(new SphericalOverlay(lenses.back().get(), 5 - i, geometry, std::uint16_t(5 - i)));
        geometry->Release();
    }
    VideoSampleCompositor compositor(nullptr, &host, 0);
    compositor.SetRuleTree(root);
    root->Release();

    std::vector<Line> const lines = Lines([&] { EXPECT_EQ(compositor.compose(500), nullptr); });
    std::vector<std::string> const expected = {
        "render site 5 at 500: 4 planes",
        "render site 4 at 500: 4 planes",
        "CDecoderCallback::PerformDecode() received an invalid JPEG, ignored",
        "render site 2 at 500: 4 planes",
        "CDecoderCallback::PerformDecode() received an invalid JPEG, ignored",
        "render site 0 at 500: 4 planes",
    };
    std::vector<std::string> texts;
    for (Line const &l : lines) {
        EXPECT_EQ(l.thread, GetCurrentThreadId()) << l.text;
        if (l.text.rfind("render", 0) == 0 || l.text.find("PerformDecode") != std::string::npos)
            texts.push_back(l.text);
    }
    EXPECT_EQ(texts, expected);
    // On more than one core the planes decoded side by side.
    std::size_t made = 0;
    for (auto &lens : lenses)
        made += lens->TakeMakers().size();
    EXPECT_EQ(made, 22u);
    EXPECT_EQ(meeting.Met(), DecodePool::UsableCores() > 1);

    // A later time in the same frames: the complete lenses render what they kept, the two
    // incomplete ones decode again.
    std::vector<Line> const again = Lines([&] { EXPECT_EQ(compositor.compose(600), nullptr); });
    std::size_t renders = 0;
    for (Line const &l : again)
        renders += l.text.rfind("render", 0) == 0;
    EXPECT_EQ(renders, 4u);
    for (std::size_t i = 0; i < lenses.size(); ++i)
        EXPECT_EQ(lenses[i]->TakeMakers().size(), i == 2 || i == 4 ? 3u : 0u) << "lens " << i;
}

namespace {

// Jobs that hold until the gate opens, counting those that began.
class Gate
{
public:
    void Pass()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_begun;
        m_change.notify_all();
        m_change.wait_for(lock, std::chrono::seconds(10), [this] { return m_open; });
    }
    bool WaitBegun(int n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_change.wait_for(lock, std::chrono::seconds(10), [&] { return m_begun >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_open = true;
        m_change.notify_all();
    }
    int Begun()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_begun;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_change;
    int m_begun = 0;
    bool m_open = false;
};

}  // namespace

// A started batch runs on the threads while its caller goes on; Join runs what is left, Cancel
// and the ticket's end drop what has not begun; a waiting job can be taken by anyone.
TEST(DecodePoolThreads, StartedBatchesJoinOrCancelWhatHasNotBegun)
{
    auto pool = std::make_shared<DecodePool>(2);
    std::vector<std::atomic<int>> hits(20);
    std::unique_ptr<DecodePool::Ticket> all = pool->Start(hits.size(), [&](std::size_t i) { ++hits[i]; });
    all->Join();
    for (auto &h : hits)
        EXPECT_EQ(h.load(), 1);

    // Both threads held by a batch: another one waits whole in the queue.
    Gate gate;
    std::unique_ptr<DecodePool::Ticket> held = pool->Start(2, [&](std::size_t) { gate.Pass(); });
    ASSERT_TRUE(gate.WaitBegun(2));
    std::atomic<int> ran{0};
    std::thread::id ranOn;
    std::unique_ptr<DecodePool::Ticket> waiting = pool->Start(3, [&](std::size_t) {
        ranOn = std::this_thread::get_id();
        ++ran;
    });
    EXPECT_TRUE(pool->RunOnePending());
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    waiting->Cancel();  // nothing of it runs: returns at once
    EXPECT_EQ(ran.load(), 1);
    EXPECT_FALSE(pool->RunOnePending());
    // Abandoned: returns at once too, and what has not begun never runs.
    std::unique_ptr<DecodePool::Ticket> abandoned = pool->Start(3, [&](std::size_t) { ++ran; });
    abandoned->Abandon();
    EXPECT_FALSE(pool->RunOnePending());
    EXPECT_FALSE(abandoned->Pending());
    abandoned.reset();
    EXPECT_EQ(ran.load(), 1);
    // A dropped ticket gives up its jobs too, and waits for those under way.
    std::unique_ptr<DecodePool::Ticket> dropped = pool->Start(4, [&](std::size_t) { ++ran; });
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate.Open();
    });
    dropped.reset();
    held->Join();
    opener.join();
    EXPECT_EQ(gate.Begun(), 2);
    EXPECT_LE(ran.load(), 5);  // the threads may have taken some once the gate opened

    // Without a shared owner the jobs run before Start returns; without threads they wait for
    // whoever joins or runs what is pending.
    std::thread::id const self = std::this_thread::get_id();
    DecodePool unshared(2);
    int here = 0;
    std::unique_ptr<DecodePool::Ticket> t =
        unshared.Start(3, [&](std::size_t) { here += std::this_thread::get_id() == self; });
    EXPECT_EQ(here, 3);
    EXPECT_FALSE(t->Pending());
    auto none = std::make_shared<DecodePool>(0);
    here = 0;
    t = none->Start(3, [&](std::size_t) { here += std::this_thread::get_id() == self; });
    EXPECT_EQ(here, 0);
    EXPECT_TRUE(t->Pending());
    EXPECT_TRUE(none->RunOnePending());
    t->Join();
    EXPECT_EQ(here, 3);
    EXPECT_FALSE(t->Pending());
    t = none->Start(2, [&](std::size_t) { ++here; });
    t.reset();  // dropped unrun
    EXPECT_FALSE(none->RunOnePending());
    EXPECT_EQ(here, 3);
}

// The frame due goes first: the jobs of a batch run, or of one joined, are taken before those
// of batches only started, even those started earlier.
TEST(DecodePoolThreads, TheFrameDueRunsBeforeThoseStartedAhead)
{
    for (bool const joined : {false, true}) {
        SCOPED_TRACE(joined ? "joined" : "run");
        auto pool = std::make_shared<DecodePool>(1);
        Gate hold;  // keeps the one thread busy
        std::unique_ptr<DecodePool::Ticket> held = pool->Start(1, [&](std::size_t) { hold.Pass(); });
        ASSERT_TRUE(hold.WaitBegun(1));
        std::mutex lock;
        std::string order;
        auto note = [&](char c) {
            std::lock_guard<std::mutex> guard(lock);
            order += c;
        };
        std::unique_ptr<DecodePool::Ticket> ahead = pool->Start(2, [&](std::size_t) { note('a'); });
        Gate due;  // holds the due frame's caller in its first job
        std::atomic<bool> first{true};
        auto dueJob = [&](std::size_t) {
            note('d');
            if (first.exchange(false))
                due.Pass();
        };
        std::unique_ptr<DecodePool::Ticket> started = joined ? pool->Start(2, dueJob) : nullptr;
        std::thread caller([&] {
            if (joined)
                started->Join();
            else
                pool->Run(2, dueJob);
        });
        ASSERT_TRUE(due.WaitBegun(1));
        EXPECT_TRUE(pool->RunOnePending());  // as a free thread would: the due frame's other job
        {
            std::lock_guard<std::mutex> guard(lock);
            EXPECT_EQ(order, "dd");
        }
        due.Open();
        caller.join();
        hold.Open();
        held->Join();
        ahead->Join();
        EXPECT_EQ(order, "ddaa");
    }
}

bool WaitFor(std::function<bool()> const &done)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The frame after the one shown decodes on the pool: the getSample at its time takes it (the
// same output and lines as a decode of its own, the lines written then, on the caller's thread);
// a later frame or another view decodes anew, and a processor that ends meanwhile waits for the
// jobs under way.
TEST(LensDecodeAheadThreads, TheNextFrameDecodesOnThePoolAndIsTakenWhenDue)
{
    auto pool = std::make_shared<DecodePool>(3);
    auto view = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint());
    view->AddRegion(0, 0, 500, 500);
    auto other = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint());
    other->AddRegion(0, 0, 500, 500);
    struct Case
    {
        char const *name;
        long aheadFrom;             // prepareAhead's time, frame 0 shown
        RCPartialDecodeHint *seen;  // the view at the frame's turn
        long due;                   // the time composed next
        bool damaged;               // frame 1 has a plane without its start of image
        std::uint32_t end;          // the end time of the frame then shown (0: none, as serially)
        std::size_t made;           // bitmaps made in all
        bool taken;                 // the decode made ahead serves it
    } const cases[] = {
        {"the next frame, at its time", 60, view.get(), 120, false, 199, 4, true},
        {"the frame due already when the one shown is late", 150, view.get(), 180, false, 199, 4, true},
        {"a frame further on is due", 60, view.get(), 250, false, 299, 8, false},
        {"the view moved", 60, other.get(), 120, false, 199, 8, false},
        {"a damaged frame: its line comes with the getSample", 60, view.get(), 120, true, 0, 3, true},
    };
    unsigned long const me = GetCurrentThreadId();
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        LensRig rig;
        WatchedLens lens(&rig.controller, &rig.cache, 1);
        WatchedLens serial(&rig.controller, &rig.cache, 2);
        for (std::uint32_t f = 0; f < 3; ++f) {
            auto frame = ZEB::IPtr<RCLensSample>::adopt(
                LensFrame(kBayer, 48, 32, f * 100, f * 100 + 99, 7 * f + 1, c.damaged && f == 1 ? 2 : -1));
            rig.Put(1, frame.get());
            rig.Put(2, frame.get());
        }
        ZEB::IPtr<RCSample>::adopt(lens.getSample(50, view.get(), nullptr, nullptr));
        lens.TakeMakers();

        std::vector<Line> const started = Lines([&] {
            lens.prepareAhead(c.aheadFrom, view.get(), *pool);
            lens.prepareAhead(c.aheadFrom + 5, view.get(), *pool);  // begun already: nothing new
        });
        EXPECT_TRUE(started.empty());
        // Its planes are made on the pool's threads while this one goes on.
        std::size_t const ahead = c.damaged ? 3 : 4;
        ASSERT_TRUE(WaitFor([&] { return lens.MakerCount() >= ahead; }));
        for (std::thread::id maker : lens.TakeMakers())
            EXPECT_NE(maker, std::this_thread::get_id());

        DecodeJobs jobs;
        lens.prepareSample(c.due, c.seen, jobs);
        EXPECT_EQ(jobs.size(), c.taken ? 0u : 4u);
        EXPECT_EQ(lens.aheadsDropped(), c.taken ? 0u : 1u);  // what tells the compositor it fell behind
        RunOnOtherThread(jobs);
        ZEB::IPtr<RCSample> got;
        std::vector<Line> const lines =
            Lines([&] { got = ZEB::IPtr<RCSample>::adopt(lens.getSample(c.due, c.seen, nullptr, nullptr)); });
        ZEB::IPtr<RCSample> expected;
        std::vector<Line> const serialLines =
            Lines([&] { expected = ZEB::IPtr<RCSample>::adopt(serial.getSample(c.due, c.seen, nullptr, nullptr)); });
        EXPECT_EQ(got ? got->GetEndTime() : 0u, c.end);
        ExpectSameLens(expected.get(), got.get());
        EXPECT_EQ(Texts(lines), Texts(serialLines));
        EXPECT_EQ(lines.size(), c.damaged ? 1u : 0u);
        for (Line const &l : lines)
            EXPECT_EQ(l.thread, me) << l.text;
        EXPECT_EQ(ahead + lens.TakeMakers().size(), c.made);

        // Begun and then dropped with the processor at once.
        lens.prepareAhead(c.due, view.get(), *pool);
    }
}

// While the frame due decodes ahead, the one after it begins too (not before the first is due,
// nor once it is decoded), and each is taken at its time without a decode of its own.
TEST(LensDecodeAheadThreads, TheFrameAfterTheOneDueBeginsWhileItDecodes)
{
    auto pool = std::make_shared<DecodePool>(3);
    LensRig rig;
    WatchedLens lens(&rig.controller, &rig.cache, 1);
    for (std::uint32_t f = 0; f < 3; ++f)
        rig.Put(1, ZEB::IPtr<RCLensSample>::adopt(LensFrame(kBayer, 48, 32, f * 100, f * 100 + 99, 3 * f)).get());
    ZEB::IPtr<RCSample>::adopt(lens.getSample(50, nullptr, nullptr, nullptr));
    lens.TakeMakers();
    Gate gate;  // holds the decodes made ahead until opened
    lens.beforeMake = [&] { gate.Pass(); };

    lens.prepareFurtherAhead(60, nullptr, *pool);  // nothing under way: nothing begins
    lens.prepareAhead(60, nullptr, *pool);
    lens.prepareFurtherAhead(60, nullptr, *pool);  // frame 1 is not due yet
    ASSERT_TRUE(gate.WaitBegun(1));
    lens.prepareFurtherAhead(120, nullptr, *pool);
    lens.prepareFurtherAhead(130, nullptr, *pool);  // begun already
    gate.Open();
    ASSERT_TRUE(WaitFor([&] { return lens.MakerCount() >= 8; }));
    lens.prepareFurtherAhead(220, nullptr, *pool);  // two under way at most, and both done
    for (long due : {120L, 250L}) {
        DecodeJobs jobs;
        lens.prepareSample(due, nullptr, jobs);
        EXPECT_TRUE(jobs.empty()) << due;
        auto got = ZEB::IPtr<RCSample>::adopt(lens.getSample(due, nullptr, nullptr, nullptr));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->GetEndTime(), std::uint32_t(due / 100 * 100 + 99));
    }
    EXPECT_EQ(lens.TakeMakers().size(), 8u);
}
