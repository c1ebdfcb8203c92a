/*
 * Exercises a cache that holds timed samples per stream, checking what it stores, finds, trims,
 * flushes and asks its owner for. The single-threaded cases mostly run on one fixture: a fake
 * owner collects the requests, a fake controller supplies the play state, and small helpers store
 * samples and fetch them. Order matters throughout, because a fetch sets the time around which
 * later stores trim, and the play state in force at a fetch decides the direction and the unit of
 * the request it causes. Further cases share a byte budget between streams, count live samples to
 * prove that references are given back, and run a storing thread against a fetching one.
 */
#include "playback/QeltaException.h"
#include "playback/RCSample.h"
#include "playback/ReadAheadBudget.h"
#include "playback/SampleCache.h"
#include "playback/SampleRequest.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Goes up in the constructor and down in the destructor of CountedSample. It is atomic because in
// the threaded test samples are created on one thread while the last reference may be dropped on
// another. It spans all tests in the process, so tests compare with the value they read at their
// start, not with 0.
std::atomic<int> g_liveSamples{0};

class CountedSample : public RCSample
{
public:
    // The sample carries no bytes; only its times matter here. A start of 0 is passed on as it is,
    // which lets a test see the cache replace it with the key.
    CountedSample(std::uint32_t start, std::uint32_t end) : RCSample(0, end)
    {
        SetStartTime(start);
        ++g_liveSamples;
    }
    std::int32_t count() const { return getRefCount(); }

protected:
    // Protected, so a test cannot delete a sample or put one on the stack: it goes when the last
    // reference is released, which is what the live count relies on.
    ~CountedSample() override { --g_liveSamples; }
};

// Stands in for the party that would read the samples: it only records each request, so samples
// arrive solely when a test stores them. The lock allows recording and taking on different
// threads.
class Owner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keeping the shared pointer lets a test look at a request later, for instance to see that
        // a newer one cancelled it.
        m_requests.push_back(request);
        return {};
    }
    std::vector<boost::shared_ptr<ZEB::ISampleRequest>> take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<boost::shared_ptr<ZEB::ISampleRequest>> out;
        // The swap empties the list, so each call returns only what was asked for since the
        // previous one. Tests also call this and drop the result to discard requests that are of
        // no interest.
        out.swap(m_requests);
        return out;
    }

private:
    std::mutex m_lock;
    std::vector<boost::shared_ptr<ZEB::ISampleRequest>> m_requests;
};

// Play state under the test's control. It is kept as an atomic int because the threaded test
// changes it while the cache may be reading it. The tests use 0 for forward by time, 4 for reverse
// and 1 for count mode; the initial 3 also trims by count.
class Controller : public SampleCachePlayState
{
public:
    PlayState getPlayState() const override { return static_cast<PlayState>(state.load()); }
    std::atomic<int> state{3};
};

struct CacheTest : ::testing::Test
{
    Owner owner;
    Controller controller;
    // Declared after owner and controller and therefore destroyed before them, so the pointers it
    // was given stay valid for its whole life. The 10 is a number of samples when trimming by
    // count, and seconds on either side of the last fetch when trimming by time.
    SampleCache cache{&owner, 10};

    void SetUp() override { cache.SetController(&controller); }
    void TearDown() override {}

    void Add(unsigned short id, unsigned long end)
    {
        // An end of 0 stands for a stream whose end is not known.
        StreamHeader header(id, nullptr, "s", ZEB::sLensSampleStream, "", end, 0);
        cache.addStream(&header);
    }
    // Stores a sample from start to end; the cache keeps its own reference.
    bool Put(unsigned short id, std::uint32_t start, std::uint32_t end)
    {
        auto *s = new CountedSample(start, end);
        bool const made = cache.PutSample(start, id, s);
        // Drops the creator's reference. After a successful store the cache's own reference keeps
        // the sample alive; after a refused one this call destroys it.
        s->Release();
        return made;
    }
    // Fetches the sample covering t and gives its reference straight back, leaving the result and
    // the key. Many tests call it only for its side effects: it sets the stream's last fetch time
    // and may make the cache send a request.
    SampleCache::FetchResult Covering(unsigned short id, unsigned long t, std::uint32_t *key = nullptr)
    {
        RCSample *s = nullptr;
        std::uint32_t k = 0;
        SampleCache::FetchResult r = cache.GetLatestSampleAtOrBefore(id, t, &s, &k);
        if (s)
            s->Release();
        if (key)
            *key = k;
        return r;
    }
    // Returns the key of the first sample at or after t. On a miss it returns what the cache wrote
    // to the key, 0xFFFFFFFF, which the tests use to show that nothing is left there.
    std::uint32_t Earliest(unsigned short id, unsigned long t)
    {
        RCSample *s = nullptr;
        std::uint32_t k = 0;
        if (cache.GetEarliestSampleAtOrAfter(id, t, &s, &k) == SampleCache::eCacheFound)
            s->Release();
        return k;
    }
};

TEST_F(CacheTest, StoresKeysAndStartTimes)
{
    Add(1, 0);
    auto *first = new CountedSample(0, 1999);
    EXPECT_TRUE(cache.PutSample(1000, 1, first));
    EXPECT_EQ(1000u, first->GetStartTime()) << "a start time of 0 becomes the key";
    // One reference belongs to the test, the other to the cache.
    EXPECT_EQ(2, first->count());
    auto *duplicate = new CountedSample(0, 1999);
    EXPECT_FALSE(cache.PutSample(1000, 1, duplicate));
    EXPECT_EQ(1, duplicate->count()) << "not referenced by the cache";
    // The key and the start time may differ: this sample is filed under 2500 while it starts at
    // 3000.
    auto *kept = new CountedSample(3000, 3999);
    EXPECT_TRUE(cache.PutSample(2500, 1, kept));
    EXPECT_EQ(3000u, kept->GetStartTime()) << "a non-zero start time is kept";
    first->Release();
    duplicate->Release();
    kept->Release();

    try {
        // Both the stream and the sample are bad here, and the error names the stream: the stream
        // is looked up before the sample is checked. The next block uses a known stream to reach
        // the null sample error.
        cache.PutSample(0, 9, nullptr);
        ADD_FAILURE();
    } catch (QeltaException const &e) {
        EXPECT_EQ(ZEB::IZEBError::ZEB_E_NOSUCHSTREAM, e.GetErrorCode());
    }
    try {
        cache.PutSample(0, 1, nullptr);
        ADD_FAILURE();
    } catch (QeltaException const &e) {
        EXPECT_EQ(ZEB::IZEBError::ZEB_E_NULLSAMPLE, e.GetErrorCode());
    }
    RCSample *s = reinterpret_cast<RCSample *>(1);
    std::uint32_t key = 1;
    EXPECT_EQ(SampleCache::eCacheNoStream, cache.GetLatestSampleAtOrBefore(9, 0, &s, &key));
    EXPECT_EQ(SampleCache::eCacheNoStream, cache.GetSampleAtOrAfter(9, 0, &s, &key));
    StreamHeader again(1, nullptr, "again", ZEB::sAudio, "", 0, 0);
    cache.addStream(&again);
    // The two are keys 1000 and 2500; the refused duplicate does not count.
    EXPECT_EQ(2u, cache.SampleCount(1)) << "a second addStream leaves the first";
}

TEST_F(CacheTest, FetchesCoveringEarliestAndNext)
{
    Add(1, 0);
    Put(1, 1000, 1500);
    Put(1, 2000, 2999);
    Put(1, 4000, 4900);
    std::uint32_t key = 0;
    EXPECT_EQ(SampleCache::eCacheFound, Covering(1, 2500, &key));
    EXPECT_EQ(2000u, key);
    EXPECT_EQ(SampleCache::eCacheFound, Covering(1, 4000, &key));
    EXPECT_EQ(4000u, key);
    EXPECT_EQ(SampleCache::eCacheNoSample, Covering(1, 5000, &key)) << "the latest before 5000 ended at 4900";
    EXPECT_EQ(0xFFFFFFFFu, key);
    EXPECT_EQ(SampleCache::eCacheNoSample, Covering(1, 500));
    // The latest sample before 1800 is 1000, which ended at 1500, and the next one starts only at
    // 2000.
    EXPECT_EQ(SampleCache::eCacheNoSample, Covering(1, 1800)) << "a gap";

    EXPECT_EQ(2000u, Earliest(1, 1001));
    EXPECT_EQ(1000u, Earliest(1, 1000));
    RCSample *s = nullptr;
    EXPECT_EQ(SampleCache::eCacheNoSample, cache.GetEarliestSampleAtOrAfter(1, 4001, &s, &key));

    // This fetch prefers a sample covering t and otherwise takes the next one. 2500 lies inside
    // 2000 to 2999 and gives 2000; 3500 is past that end and gives 4000; 0 comes before everything
    // and gives 1000.
    struct Case
    {
        unsigned long t;
        std::uint32_t key;
    } const cases[] = {{2000, 2000}, {2500, 2000}, {1800, 2000}, {3500, 4000}, {0, 1000}};
    for (Case const &c : cases) {
        ASSERT_EQ(SampleCache::eCacheFound, cache.GetSampleAtOrAfter(1, c.t, &s, &key)) << c.t;
        EXPECT_EQ(c.key, key) << c.t;
        // Every successful fetch hands out a reference of its own, so it is released in each
        // round.
        s->Release();
    }
}

TEST_F(CacheTest, CountRetentionWithTheProtectedSample)
{
    Add(1, 0);
    for (std::uint32_t i = 1; i <= 11; ++i)
        Put(1, i * 1000, i * 1000 + 999);
    EXPECT_EQ(11u, cache.SampleCount(1)) << "nothing is trimmed before the first fetch";
    cache.ProtectSampleAt(2000);
    Covering(1, 11000);
    // With 12 samples against a limit of 10, the two oldest are looked at: 1000 goes, 2000 is
    // protected and stays, and no third one is dropped in its place. That leaves 11.
    Put(1, 12000, 12999);
    EXPECT_EQ(11u, cache.SampleCount(1)) << "the walk of two drops the oldest and keeps the protected one";
    EXPECT_EQ(2000u, Earliest(1, 0));
    cache.UnprotectSamples();
    // Again 12 samples, from 2000 to 13000. With the protection gone both of the oldest go, 2000
    // and 3000, leaving 10 that begin at 4000.
    Put(1, 13000, 13999);
    EXPECT_EQ(10u, cache.SampleCount(1));
    EXPECT_EQ(4000u, Earliest(1, 0));
}

TEST_F(CacheTest, EverythingStaysUntilTheFirstFetch)
{
    Add(1, 0);
    for (std::uint32_t i = 0; i < 50; ++i)
        Put(1, 1000 + i * 100, 1099 + i * 100);
    EXPECT_EQ(50u, cache.SampleCount(1));
    // The fetch lifts the hold on trimming but removes nothing itself. The next store does the
    // work and takes 51 samples down to 10 at once.
    Covering(1, 1000);
    EXPECT_EQ(50u, cache.SampleCount(1));
    Put(1, 9000, 9099);
    EXPECT_EQ(10u, cache.SampleCount(1));
}

TEST_F(CacheTest, TimeRetentionAroundTheLastFetch)
{
    Add(1, 0);
    controller.state = 0;
    Put(1, 18000, 18999);
    Put(1, 19000, 21000);
    Put(1, 20000, 20999);
    Put(1, 41000, 41999);
    // Sets the window to 30000 plus or minus 10 s, that is 20000 to 40000. Nothing is trimmed
    // until the store that follows.
    Covering(1, 30000);
    Put(1, 25000, 25999);
    EXPECT_EQ(3u, cache.SampleCount(1));
    EXPECT_EQ(19000u, Earliest(1, 0)) << "18000 ended before 20000; 19000 lasts into it";
    EXPECT_EQ(25000u, Earliest(1, 20001));
    EXPECT_EQ(0xFFFFFFFFu, Earliest(1, 25001)) << "41000 lies past 40000";

    // A window reaching below 0 trims nothing at the start.
    Add(2, 0);
    Put(2, 100, 199);
    // 5000 less 10 s is below 0. In unsigned arithmetic that would wrap round to a huge lower
    // bound and drop both samples, so the count of 2 shows that the start is handled.
    Covering(2, 5000);
    Put(2, 200, 299);
    EXPECT_EQ(2u, cache.SampleCount(2));
}

TEST_F(CacheTest, FlushesLeaveTheStreamDry)
{
    Add(1, 0);
    Add(2, 0);
    Put(1, 1000, 1999);
    Put(2, 1000, 1999);
    Put(2, 3000, 3999);
    cache.FlushAllStreams();
    EXPECT_EQ(SampleCache::eCacheDry, Covering(1, 1000)) << "flushed before any fetch, and dry";
    EXPECT_EQ(SampleCache::eCacheDry, Covering(2, 1000));
    Put(1, 5000, 5999);
    EXPECT_EQ(SampleCache::eCacheNoSample, Covering(1, 1000)) << "a store ends the dry state";

    Put(2, 1000, 1999);
    Put(2, 2000, 2999);
    Put(2, 3000, 3999);
    // The given time is included: 1000 and 2000 go, 3000 stays.
    cache.FlushSamplesAndEarlierForStream(2, 2000);
    EXPECT_EQ(1u, cache.SampleCount(2));
    EXPECT_EQ(3000u, Earliest(2, 0));
    cache.FlushSamplesAndEarlierForStream(7, 2000);  // unknown: nothing
}

TEST_F(CacheTest, RequestsAheadForwardsAndBackwards)
{
    Add(1, 60000);
    controller.state = 0;
    for (std::uint32_t t = 10000; t <= 20000; t += 1000)
        Put(1, t, t + 999);
    owner.take();

    Covering(1, 12000);
    EXPECT_TRUE(owner.take().empty()) << "forward at 12000: not within 4 s of the end";
    Covering(1, 15000);
    EXPECT_TRUE(owner.take().empty()) << "enough cached";
    // The last key, 20000, is now 3 s ahead, less than the 4 s wanted, so the next 4 s are asked
    // for from that key. At 15000 there were still 5 s in hand.
    Covering(1, 17000);
    auto requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    boost::shared_ptr<ZEB::ISampleRequest> forward = requests[0];
    EXPECT_EQ(1u, forward->getStreamId());
    EXPECT_EQ(20000u, forward->getRequestedTime());
    EXPECT_EQ(4, forward->getAmount());
    EXPECT_TRUE(forward->unitsAreSeconds());
    EXPECT_FALSE(forward->deliverReverse());
    Covering(1, 17500);
    EXPECT_TRUE(owner.take().empty()) << "not repeated while open and young";

    controller.state = 4;  // a direction change cancels the outstanding request
    // The first key, 10000, is only 2 s back. The request covers the 4 s before it, so it starts
    // at 10000 - 4000 = 6000.
    Covering(1, 12000);
    EXPECT_TRUE(forward->IsCanceled());
    requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(6000u, requests[0]->getRequestedTime());
    EXPECT_EQ(4, requests[0]->getAmount());
    EXPECT_TRUE(requests[0]->deliverReverse());

    // Marks the request as done; an open and young one would hold back the next.
    requests[0]->FillRequest();
    controller.state = 0;
    Covering(1, 19000);
    requests = owner.take();
    ASSERT_EQ(1u, requests.size()) << "forward near the end again";
    boost::shared_ptr<ZEB::ISampleRequest> filled = requests[0];
    filled->FillRequest();
    controller.state = 4;
    Covering(1, 17000);
    EXPECT_TRUE(owner.take().empty()) << "backwards at 17000: enough before it";

    // Outside the cached range: 1 s from the fetch time, forwards since it is later.
    Covering(1, 30000);
    requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(30000u, requests[0]->getRequestedTime());
    EXPECT_EQ(1, requests[0]->getAmount());
    EXPECT_FALSE(requests[0]->deliverReverse());
    EXPECT_TRUE(filled->IsCanceled()) << "a newer request cancels the older one";
    Covering(1, 9000);  // backwards, outside: from 8000
    auto newer = owner.take();
    EXPECT_TRUE(newer.empty()) << "the 30000 request is open and young";
    cache.FlushAllStreams();
    EXPECT_TRUE(requests[0]->IsCanceled()) << "a flush cancels the outstanding request";
}

// A range given up part way leaves a hole between held samples (frames of open end): when the
// direction turns towards it, the samples beyond it go, so that no fetch shows a frame from the
// far side and the hole is asked for again.
TEST_F(CacheTest, TurningTowardsAHoleDropsWhatLiesBeyondIt)
{
    // One turn of direction. Every frame is stored with an open end, so going by end times alone
    // the latest frame before any time would cover it, however far back it lies. That is what
    // makes a hole dangerous to fetch across.
    struct Case {
        const char *name;
        std::vector<std::uint32_t> keys;
        int before, after;             // play states: 0 forward by time, 4 reverse
        std::uint32_t clock, fetchAt;  // the last fetch before the turn, the first after
        std::uint32_t hole;            // a frame time missing ahead in the new direction
        bool found;
        std::uint32_t key;  // what the fetch after the turn finds
    };
    std::vector<std::uint32_t> reverseKeys, forwardKeys;
    for (std::uint32_t t = 800; t <= 1080; t += 40)
        reverseKeys.push_back(t);
    for (std::uint32_t t = 1160; t <= 1320; t += 40)
        reverseKeys.push_back(t), forwardKeys.push_back(t);
    // Stored after the later range, so forwardKeys fills the cache from the far side first. Its
    // hole runs from 1040 to 1120, while reverseKeys lacks only 1120.
    for (std::uint32_t t = 800; t <= 1000; t += 40)
        forwardKeys.push_back(t);
    // In reverse, the fetch at 1157 must not fall back to 1080 on the far side of the missing
    // 1120. Forwards, the fetch at 1050 may still show 1000, which lies on the near side of the
    // hole.
    Case const cases[] = {
        {"reverse", reverseKeys, 0, 4, 1200, 1157, 1120, false, 0},
        {"forward", forwardKeys, 4, 0, 1000, 1050, 1080, true, 1000},
    };
    unsigned short id = 1;
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        Add(id, 20000);
        controller.state = c.before;
        for (std::uint32_t t : c.keys)
            Put(id, t, 0xFFFFFFFEu);
        Covering(id, c.clock);
        // Discards whatever was asked for before the turn, so that the list checked below holds
        // only the request caused by it.
        owner.take();
        controller.state = c.after;
        // In reverse nothing covers the fetch until the hole is read again; forwards the frame
        // before it still does, as when the source lags.
        std::uint32_t key = 0;
        EXPECT_EQ(c.found, Covering(id, c.fetchAt, &key) == SampleCache::eCacheFound);
        if (c.found) {
            EXPECT_EQ(c.key, key);
        }
        auto requests = owner.take();
        ASSERT_EQ(1u, requests.size());
        std::uint32_t const from = static_cast<std::uint32_t>(requests[0]->getRequestedTime());
        // The requested time is in milliseconds and the amount in seconds, hence the factor. The
        // test only requires that the range contains the hole, not where exactly it starts.
        std::uint32_t const to = from + static_cast<std::uint32_t>(requests[0]->getAmount()) * 1000u;
        EXPECT_LE(from, c.hole);
        EXPECT_GE(to, c.hole);
        EXPECT_EQ(c.after == 4, requests[0]->deliverReverse());
        ++id;
    }
}

// The requests of one stream read every lens: a hole in another stream makes it give up what
// lies beyond too, so that its request reads the hole again.
TEST_F(CacheTest, AHoleInOneStreamIsReadAgainThroughAnother)
{
    Add(1, 20000);
    Add(2, 20000);
    controller.state = 0;
    for (std::uint32_t t = 800; t <= 1320; t += 40) {
        Put(1, t, 0xFFFFFFFEu);
        // Only stream 2 lacks 1120. Stream 1 is complete, so a request reaching back to 1120 from
        // its fetch can only be due to the hole in the other stream.
        if (t != 1120)
            Put(2, t, 0xFFFFFFFEu);
    }
    Covering(1, 1200);
    Covering(2, 1200);
    owner.take();
    controller.state = 4;
    std::uint32_t key = 0;
    ASSERT_EQ(SampleCache::eCacheFound, Covering(1, 1190, &key));
    EXPECT_EQ(1160u, key);
    auto requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    std::uint32_t const from = static_cast<std::uint32_t>(requests[0]->getRequestedTime());
    EXPECT_LE(from, 1120u);
    EXPECT_GE(from + static_cast<std::uint32_t>(requests[0]->getAmount()) * 1000u, 1120u);
    EXPECT_TRUE(requests[0]->deliverReverse());
    // Without the drop, frame 1080 of stream 2 with its open end would be found here, across the
    // hole at 1120.
    EXPECT_NE(SampleCache::eCacheFound, Covering(2, 1150, &key)) << key;
}

// A frame of a range given up part way may still arrive after the turn, beyond a hole: playing
// backwards, a fetch in the hole finds nothing rather than that frame, and the hole is asked for.
TEST_F(CacheTest, PlayingBackwardsAFetchInAHoleFindsNothingFurtherOn)
{
    Add(1, 20000);
    controller.state = 0;
    for (std::uint32_t t = 1160; t <= 1320; t += 40)
        Put(1, t, 0xFFFFFFFEu);
    Covering(1, 1200);
    controller.state = 4;
    Covering(1, 1190);
    auto requests = owner.take();
    // Completes the requests made at the turn, so that none of them stands in the way of the one
    // expected from the fetch at 1157.
    for (auto const &r : requests)
        r->FillRequest();
    // The late frame: 1080 and 1120 are still missing between it and 1160. At 1157 it is 117 ms
    // old, nearly three steps of 40 ms, and must not be shown; at 1050 it is 10 ms old and is
    // found.
    Put(1, 1040, 0xFFFFFFFEu);
    std::uint32_t key = 0;
    EXPECT_NE(SampleCache::eCacheFound, Covering(1, 1157, &key)) << key;
    requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    std::uint32_t const from = static_cast<std::uint32_t>(requests[0]->getRequestedTime());
    EXPECT_LE(from, 1120u);
    EXPECT_GE(from + static_cast<std::uint32_t>(requests[0]->getAmount()) * 1000u, 1120u);
    EXPECT_TRUE(requests[0]->deliverReverse());
    // Below the hole the frame is its own again.
    ASSERT_EQ(SampleCache::eCacheFound, Covering(1, 1050, &key));
    EXPECT_EQ(1040u, key);
}

TEST_F(CacheTest, RequestsAtTheEdges)
{
    // An empty stream without a known end.
    Add(1, 0);
    controller.state = 0;
    // A fetch at 0 from an empty stream asks for nothing, whereas one at 500 does.
    Covering(1, 0);
    EXPECT_TRUE(owner.take().empty());
    Covering(1, 500);
    auto requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(500u, requests[0]->getRequestedTime());
    EXPECT_EQ(1, requests[0]->getAmount());

    // Backwards past 0: from 0, for no more than the cached seconds before it.
    Add(2, 0);
    for (std::uint32_t t = 2000; t <= 12000; t += 1000)
        Put(2, t, t + 999);
    Covering(2, 9000);
    owner.take();
    controller.state = 4;
    // Four seconds before the first key, 2000, would start below 0. The request is held at 0 and
    // shortened to 3 s, which reaches the fetch time of 3000.
    Covering(2, 3000);
    requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(0u, requests[0]->getRequestedTime());
    EXPECT_EQ(3, requests[0]->getAmount());
    EXPECT_TRUE(requests[0]->deliverReverse());

    // Count mode asks for samples from 0, forwards.
    Add(3, 0);
    controller.state = 1;
    Covering(3, 100);
    requests = owner.take();
    ASSERT_EQ(1u, requests.size());
    EXPECT_TRUE(requests[0]->unitsAreSamples());
    EXPECT_EQ(0u, requests[0]->getRequestedTime());
    EXPECT_EQ(1, requests[0]->getAmount());
    EXPECT_FALSE(requests[0]->deliverReverse());
    // The cache holds on to the very object it handed to the owner, not to a separate one.
    EXPECT_EQ(requests[0], cache.OutstandingRequest(3));
}

// Samples read under a read-ahead budget, of `bytes` each, 40 ms long.
struct ReadAheadCache : CacheTest
{
    // Shared, since the metadata put on each sample is made from it as well, and one budget can
    // count samples in several caches.
    std::shared_ptr<ReadAheadBudget> budget = std::make_shared<ReadAheadBudget>(1000);

    // The byte size is what the budget counts. An end of start + 39 makes samples 40 ms apart
    // adjoin without overlap, so 0 to 39 is followed by 40 to 79. The metadata must be on the
    // sample before it is stored, as that is how the cache learns which budget to charge.
    void PutBudgeted(SampleCache &into, unsigned short id, std::uint32_t start, std::uint32_t bytes)
    {
        auto *s = new RCSample(bytes, start + 39);
        s->SetStartTime(start);
        ReadAheadMetadata named(budget);
        s->AddMetadataObject(named);
        into.PutSample(start, id, s);
        s->Release();
    }
    void PutBudgeted(unsigned short id, std::uint32_t start, std::uint32_t bytes)
    {
        PutBudgeted(cache, id, start, bytes);
    }
};

TEST_F(ReadAheadCache, CountsWhatLiesAheadOfEachStreamsClock)
{
    Add(1, 0);
    Add(2, 0);
    Add(3, 0);
    for (std::uint32_t t = 0; t <= 120; t += 40)
        PutBudgeted(1, t, 100);
    PutBudgeted(2, 0, 50);
    PutBudgeted(2, 40, 50);
    Put(3, 0, 39);  // names no budget: not counted
    // Four samples of 100 bytes and two of 50. Only two streams are counted, since the sample on
    // stream 3 carries no budget.
    EXPECT_EQ(500u, budget->Cached()) << "before any fetch everything is ahead";
    EXPECT_EQ(2u, budget->Streams());

    Covering(1, 40);
    EXPECT_EQ(200u, budget->Cached()) << "80 and 120; stream 2, not fetched from yet, goes by stream 1's clock";
    Covering(2, 0);
    EXPECT_EQ(250u, budget->Cached()) << "stream 2 by its own clock: 40 is ahead";
    Covering(1, 130);
    // Stream 1 is covered by its last sample, 120 to 159, and has nothing further ahead; the 50
    // bytes are sample 40 of stream 2.
    EXPECT_EQ(50u, budget->Cached());

    // Backwards, what lies before the sample covering the clock is ahead.
    controller.state = 4;
    Covering(1, 90);
    // Stream 2 adds nothing: its clock is at 0, and no sample lies before that.
    EXPECT_EQ(200u, budget->Cached()) << "0 and 40 before 80, which covers 90";

    cache.FlushAllStreams();
    EXPECT_EQ(0u, budget->Cached());
    PutBudgeted(1, 400, 100);
    EXPECT_EQ(100u, budget->Cached()) << "after a flush the clock is not known";

    {
        SampleCache other(&owner, 10);
        StreamHeader header(7, nullptr, "s", ZEB::sLensSampleStream, "", 0, 0);
        other.addStream(&header);
        PutBudgeted(other, 7, 0, 30);
        // The 100 bytes in the fixture's cache and 30 in this one, both charged to the same
        // budget.
        EXPECT_EQ(130u, budget->Cached());
    }
    EXPECT_EQ(100u, budget->Cached()) << "a cache that is gone holds nothing";
}

TEST_F(ReadAheadCache, KeepsItsShareBehindTheClockInTimeMode)
{
    Add(1, 0);
    Add(2, 0);
    budget->SetLimit(400);  // two streams: 200 bytes each behind the clock
    controller.state = 0;
    // A small sample whose purpose is to make stream 2 count, so that the limit of 400 is divided
    // by two.
    PutBudgeted(2, 0, 10);
    for (std::uint32_t t = 0; t <= 400; t += 40)
        PutBudgeted(1, t, 100);
    cache.ProtectSampleAt(80);
    Covering(1, 400);
    // The store triggers the trimming. The window of 10 s would keep everything from 0 to 440, so
    // what disappears here goes because of the byte share.
    PutBudgeted(1, 440, 100);
    cache.UnprotectSamples();
    EXPECT_EQ(5u, cache.SampleCount(1)) << "400 covers the clock, 360 and 320 fit the share, 80 is protected";
    EXPECT_EQ(80u, Earliest(1, 0));
    EXPECT_EQ(320u, Earliest(1, 81));
    // 440 lies ahead of the clock and is not charged to the share behind it.
    EXPECT_EQ(440u, Earliest(1, 401));
}

TEST(CacheLifetime, DestroyingTheCacheReleasesEverySample)
{
    int const before = g_liveSamples;
    {
        Owner owner;
        SampleCache cache(&owner, 10);
        StreamHeader header(4, nullptr, "s", ZEB::sAudio, "", 0, 0);
        cache.addStream(&header);
        for (std::uint32_t t = 0; t < 30; ++t) {
            auto *s = new CountedSample(t * 10 + 1, t * 10 + 9);
            cache.PutSample(t * 10 + 1, 4, s);
            s->Release();
        }
        // All 30 remain although the limit is 10, because nothing has been fetched yet. The
        // destructor therefore has a full set to release.
        EXPECT_EQ(before + 30, g_liveSamples.load());
    }
    EXPECT_EQ(before, g_liveSamples.load());
}

// A producer stores on six streams while a compositor fetches, protects and flushes them and
// the play state changes under them.
TEST(CacheThreads, ProducerAndCompositorOnSixStreams)
{
    int const before = g_liveSamples;
    // Owner and controller live outside the inner block, so they outlast the cache, and the final
    // count is taken once the cache is gone.
    Owner owner;
    Controller controller;
    {
        SampleCache cache(&owner, 10);
        for (unsigned short id = 1; id <= 6; ++id) {
            StreamHeader header(id, nullptr, "lens", ZEB::sLensSampleStream, "", 0, 0);
            cache.addStream(&header);
        }
        cache.SetController(&controller);
        std::atomic<bool> stop{false};
        std::atomic<std::uint32_t> now{0};
        std::atomic<long> found{0};

        std::thread producer([&] {
            for (std::uint32_t frame = 0; !stop; ++frame) {
                // Starts at 1, so no start time is 0. Each sample ends 32 ms after its start and
                // adjoins the next: 1 to 33, then 34 to 66.
                std::uint32_t const t = frame * 33 + 1;
                for (unsigned short id = 1; id <= 6; ++id) {
                    auto *s = new CountedSample(t, t + 32);
                    cache.PutSample(t, id, s);
                    s->Release();
                }
                // Published only after all six streams have the frame, so the compositor asks for
                // a time that has already been stored on every stream.
                now = t;
                if (frame % 8 == 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        std::thread compositor([&] {
            for (int pass = 0; !stop; ++pass) {
                std::uint32_t const t = now.load();
                cache.ProtectSampleAt(t);
                for (unsigned short id = 1; id <= 6; ++id) {
                    RCSample *s = nullptr;
                    std::uint32_t key = 0;
                    if (cache.GetLatestSampleAtOrBefore(id, t, &s, &key) == SampleCache::eCacheFound) {
                        EXPECT_LE(key, t);
                        // The reference from the fetch keeps the sample alive while its end time
                        // is read, even if the producer's next store trims it from the cache.
                        EXPECT_GE(s->GetEndTime(), t);
                        s->Release();
                        ++found;
                    }
                    // The test against 500 keeps the subtraction from wrapping below 0 early in
                    // the run.
                    if (cache.GetSampleAtOrAfter(id, t > 500 ? t - 500 : 0, &s, &key) == SampleCache::eCacheFound)
                        s->Release();
                }
                cache.UnprotectSamples();
                if (pass % 500 == 499)
                    cache.FlushAllStreams();
                // Switches between 0 and 1 every 97 passes, so trimming by time and by count both
                // run while the producer stores.
                if (pass % 97 == 0)
                    controller.state = (pass / 97) % 2 ? 0 : 1;
                // Completing the requests lets the cache issue new ones during the run instead of
                // waiting on an open one.
                for (auto &request : owner.take())
                    request->FillRequest();
            }
        });
        std::this_thread::sleep_for(std::chrono::seconds(3));
        stop = true;
        // Both threads use the cache and the locals of this block by reference, so they must have
        // ended before the block does. The counts below are also read only when nothing changes
        // them any more.
        producer.join();
        compositor.join();
        // Guards against a run that passes only because no fetch ever found a sample.
        EXPECT_GT(found.load(), 0);
        for (unsigned short id = 1; id <= 6; ++id)
            EXPECT_LE(cache.SampleCount(id), 20u * 30u + 1u) << "at most a 10 s window on either side at 30 fps";
    }
    EXPECT_EQ(before, g_liveSamples.load()) << "every sample released";
}

}  // namespace
