// The container-file source's read-ahead against a real sample cache whose clock moves only when
// the test fetches: delivery stops at the budget, goes on when the clock moves, and a waiting
// source lets go on flush, pause and stop.
#include "FileSourceFixture.h"

#include "playback/SampleCache.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <vector>

using namespace srctest;

namespace {

class NoRequests : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

// The source's lens samples go into the cache as the display's stream manager puts them there.
struct CachedSource
{
    NoRequests owner;
    SampleCache cache{&owner, 100000};  // no count retention in the way
    std::set<unsigned long> lensStreams;  // the reading thread uses it until h is gone
    Harness h;
    std::shared_ptr<ReadAheadBudget> budget;

    explicit CachedSource(std::string const &path) : h(path, false), budget(h.source.GetReadAheadBudget())
    {
        h.client.onDeliver = [this](unsigned long id, std::uint64_t time) {
            ZEB::ISample *sample = nullptr;
            {
                std::lock_guard<std::mutex> lock(h.client.m);
                StreamInfo const *s = h.client.Stream(id);
                if (!s || s->type != AbsFeedwellClient::eLensSample)
                    return;
                if (lensStreams.insert(id).second) {
                    StreamHeader header(static_cast<unsigned short>(id), nullptr, "s", ZEB::sLensSampleStream, "",
                                        0, 0);
                    cache.addStream(&header);
                }
                sample = h.client.deliveries.back().sample;
            }
            cache.PutSample(static_cast<unsigned long>(time), static_cast<unsigned short>(id),
                            static_cast<RCSample *>(sample->GetRCSample()));
        };
        h.source.StartDeliveringSamples();
    }

    std::size_t LensDelivered()
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        std::size_t n = 0;
        for (Delivery const &d : h.client.deliveries)
            n += lensStreams.count(d.id);
        return n;
    }
    std::uint64_t LatestLensTime()
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        std::uint64_t t = 0;
        for (Delivery const &d : h.client.deliveries)
            if (lensStreams.count(d.id))
                t = std::max(t, d.time);
        return t;
    }
    // The largest lens sample of each lens, added up.
    std::uint64_t LargestFrame()
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        std::map<unsigned long, std::uint64_t> most;
        for (Delivery const &d : h.client.deliveries)
            if (lensStreams.count(d.id))
                most[d.id] = std::max(most[d.id], ReadAheadBudget::BytesOf(static_cast<RCSample *>(d.sample->GetRCSample())));
        std::uint64_t frame = 0;
        for (auto const &entry : most)
            frame += entry.second;
        return frame;
    }
    // The bytes of the lens samples delivered from index `from` on.
    std::uint64_t LensBytesFrom(std::size_t from)
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        std::uint64_t bytes = 0;
        for (std::size_t i = from; i < h.client.deliveries.size(); ++i)
            if (lensStreams.count(h.client.deliveries[i].id))
                bytes += ReadAheadBudget::BytesOf(static_cast<RCSample *>(h.client.deliveries[i].sample->GetRCSample()));
        return bytes;
    }
    std::uint64_t LastLensSampleBytes()
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        for (auto it = h.client.deliveries.rbegin(); it != h.client.deliveries.rend(); ++it)
            if (lensStreams.count(it->id))
                return ReadAheadBudget::BytesOf(static_cast<RCSample *>(it->sample->GetRCSample()));
        return 0;
    }
    std::size_t Deliveries()
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        return h.client.deliveries.size();
    }
    // The time of the first lens sample delivered from index `from` on.
    std::uint64_t FirstLensTimeFrom(std::size_t from)
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        for (std::size_t i = from; i < h.client.deliveries.size(); ++i)
            if (lensStreams.count(h.client.deliveries[i].id))
                return h.client.deliveries[i].time;
        return ~std::uint64_t(0);
    }
    // The clock moves to t: every lens stream is fetched from there.
    void Fetch(unsigned long t)
    {
        std::vector<unsigned long> ids;
        {
            std::lock_guard<std::mutex> lock(h.client.m);
            ids.assign(lensStreams.begin(), lensStreams.end());
        }
        for (unsigned long id : ids) {
            RCSample *s = nullptr;
            std::uint32_t key = 0;
            cache.GetLatestSampleAtOrBefore(static_cast<unsigned short>(id), t, &s, &key);
            if (s)
                s->Release();
        }
    }
    bool WaitUntil(std::function<bool()> const &done)
    {
        for (int i = 0; i < 2000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    }
    bool Waiting() { return WaitUntil([&] { return budget->Waiting() > 0; }); }
};

class ReadAheadThreads : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempFolder;
        RecordingSpec shape;
        shape.lenses = 2;
        shape.width = 320;
        shape.height = 240;
        shape.last = 3000;
        WriteRecording(s_dir->File("r.vrix"), shape);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string File() { return s_dir->File("r.vrix"); }
    static TempFolder *s_dir;
};

TempFolder *ReadAheadThreads::s_dir = nullptr;

}  // namespace

TEST_F(ReadAheadThreads, DeliveryStopsAtTheBudgetAndGoesOnAsTheClockMoves)
{
    CachedSource c(File());
    // The first request asks for a second, 26 frames; with the clock standing, eight come.
    ASSERT_TRUE(c.Waiting());
    std::size_t const stopped = c.LensDelivered();
    std::uint64_t const limit = c.budget->Limit();
    EXPECT_EQ(8 * c.LargestFrame(), limit) << "eight frames of two lenses";
    EXPECT_EQ(limit, c.budget->Cached());
    EXPECT_EQ(16u, stopped);

    // Each move of the clock lets as many frames in as it passed: three stay ahead, five come.
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        c.Fetch(static_cast<unsigned long>(c.LatestLensTime()) - 3 * 40);
        ASSERT_TRUE(c.WaitUntil([&] { return c.LensDelivered() >= stopped + 2 * 5 * round; }));
        ASSERT_TRUE(c.Waiting());
        EXPECT_LE(c.budget->Cached(), limit);
        EXPECT_EQ(stopped + 2 * 5 * round, c.LensDelivered());
    }

    // A flush of the cache frees the budget at once, and the waiting source goes on: all that is
    // counted then is what came after the flush (the source may go on before the budget can be
    // looked at here; a sample is listed as delivered before the cache stores it).
    std::size_t const before = c.LensDelivered(), mark = c.Deliveries();
    c.cache.FlushAllStreams();
    std::uint64_t const cached = c.budget->Cached();
    EXPECT_LE(cached, c.LensBytesFrom(mark));
    EXPECT_TRUE(c.WaitUntil([&] { return c.LensDelivered() > before; }));
}

TEST_F(ReadAheadThreads, AWaitingSourceLetsGoOnPauseFlushAndStop)
{
    CachedSource c(File());
    ASSERT_TRUE(c.Waiting());
    std::size_t const stopped = c.LensDelivered();

    // A seek: pause and flush the source, then the cache; the sample that waited is dropped.
    c.h.source.PauseDeliveringSamples();
    c.h.source.Flush();
    ASSERT_TRUE(c.WaitUntil([&] { return c.budget->Waiting() == 0; }));
    c.cache.FlushAllStreams();
    EXPECT_EQ(stopped, c.LensDelivered());

    // The sought range is read from its own start, up to the budget again.
    std::size_t const mark = c.Deliveries();
    AbsFeedwell::RequestPtr seek(new SampleRequest(0xFFFFFFFFul, 2000, 1));
    seek->setUnits(ZEB::ISampleRequest::eSeconds);
    c.h.source.RequestSample(seek);
    c.h.source.ResumeDeliveringSamples();
    ASSERT_TRUE(c.Waiting());
    EXPECT_EQ(stopped + 16, c.LensDelivered());
    EXPECT_EQ(2000u, c.FirstLensTimeFrom(mark));

    // Stopped while it waits, Run ends.
    c.h.source.Stop();
    EXPECT_EQ(std::future_status::ready, c.h.done.wait_for(std::chrono::seconds(5)));
}

TEST_F(ReadAheadThreads, ASampleLargerThanTheWholeBudgetStillGoes)
{
    CachedSource c(File());
    ASSERT_TRUE(c.Waiting());
    c.budget->SetLimit(1);
    // Once the clock has passed everything, one sample goes at a time: each stream fetched from
    // makes room for one, and the sample that went is all that is ahead.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::size_t const before = c.LensDelivered();
        c.Fetch(static_cast<unsigned long>(c.LatestLensTime()) + 1);
        // Settled: waiting with something ahead, so no room comes before the next fetch.
        ASSERT_TRUE(c.WaitUntil(
            [&] { return c.LensDelivered() > before && c.budget->Waiting() > 0 && c.budget->Cached() > 0; }));
        EXPECT_LE(c.LensDelivered(), before + 2);
        EXPECT_EQ(c.LastLensSampleBytes(), c.budget->Cached());
    }
}

// After a switch the first second's read can wait for room while the clock stands still and a
// seek's request waits behind it, queued after the seek's flush: nothing would ever make room.
// The waiter gives its range up for the queued request, and a request for a number of frames is
// its own bound, served whole with the budget full.
TEST_F(ReadAheadThreads, AQueuedRequestEndsTheWaitAndFramesAskedByCountDoNotWait)
{
    CachedSource c(File());
    ASSERT_TRUE(c.Waiting());
    std::size_t const stopped = c.LensDelivered();
    std::size_t const mark = c.Deliveries();
    boost::shared_ptr<SampleRequest> seek(new SampleRequest(0xFFFFFFFFul, 2000, 3));
    c.h.source.RequestSample(seek);
    ASSERT_TRUE(seek->WaitWhileOpen(5000));
    EXPECT_TRUE(seek->IsFilled());
    // Its three frames (and the independent frame its end snaps to) came, the budget full or not.
    EXPECT_GE(c.LensDelivered(), stopped + 2 * 3);
    EXPECT_EQ(2000u, c.FirstLensTimeFrom(mark));
    EXPECT_GE(c.budget->Cached(), c.budget->Limit());
    // The first request's range was given up: nothing of it came after the seek's frames.
    EXPECT_EQ(0u, c.budget->Waiting());
}
