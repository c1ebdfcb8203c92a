// The packet pipeline of the container tools: merged order, re-stamping, progress, cancel, a
// failing producer and an error of the writer.
#include "container/tools/PacketPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <vector>

using namespace Vrix;

namespace {

// Every wait of these tests has a bound: a pipeline that does not end fails the test.
template <class F>
void WithinSeconds(int seconds, F f)
{
    // The work runs on its own thread so that this one can give up waiting.
    std::future<void> done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "the pipeline did not end within " << seconds << " s";
        // Only ending the process gets out of a hang: the future from std::async waits for its
        // thread in the destructor, so a plain return would block here.
        std::abort();
    }
    // get() hands on an exception that left f, so a throw in the body fails the test instead of
    // vanishing.
    done.get();
}

VrixPacketPtr Packet(std::uint32_t time, std::uint16_t stream = 0)
{
    return VrixPacketPtr(new VrixPacket(stream, time, 0, 0, ManagedBufferPtrType(4)));
}

typedef std::vector<VrixPacketPtr> Packets;

Packets Times(std::vector<std::uint32_t> const &times, std::uint16_t stream)
{
    Packets p;
    for (std::uint32_t t : times)
        p.push_back(Packet(t, stream));
    return p;
}

struct Collect
{
    std::vector<VrixPacketPtr> *out;
    void operator()(VrixPacketPtr const &p) const { out->push_back(p); }
};

// Makes a body that plays the packets in order into a new source of spm. The loop body holds
// iterators, so the packets are copied into a shared vector on the heap: copies of the
// ProducerBody share it and their iterators stay valid, whereas iterators into the argument would
// dangle once a temporary such as Times(...) is gone.
ProducerBody Producer(Packets const &packets, SPM const &spm, VrixCancelFunction cancel = VrixCancelFunction())
{
    struct Hand
    {
        SPM_Source source;
        void operator()(VrixPacketPtr const &p) const { source(p); }
    };
    typedef for_each_thread<Packets::const_iterator, Hand, VrixCancelFunction> Body;
    // The body keeps the vector alive through its own copy.
    boost::shared_ptr<Packets> own(new Packets(packets));
    Body body(own->begin(), own->end(), Hand{SPM_Source(spm)}, cancel);
    return [own, body]() mutable { body(); };
}

} // namespace

TEST(Pipeline, RestampClampsAndProgressReportsPercent)
{
    // The sum of time and signed offset is clamped, not wrapped: 100 - 200 = -100 gives 0, and
    // 0xFFFFFFF0 + 100 does not fit 32 bits and gives 0xFFFFFFFE, one below the largest value.
    struct {
        std::uint32_t time;
        std::int64_t offset;
        std::uint32_t expected;
    } const restamps[] = {{100, -200, 0},
                          {0xFFFFFFF0u, 100, 0xFFFFFFFEu},
                          {500, 0, 500},
                          {60000 - 60000, 60133, 60133},
                          {33, -50, 0}};
    for (auto const &r : restamps) {
        VrixPacketPtr p = Packet(r.time, 3);
        RestampPacket(9, r.offset, p);
        EXPECT_EQ(p->GetPresentationTime(), r.expected) << r.time << " + " << r.offset;
        EXPECT_EQ(p->GetStreamID(), 9) << "the stream id is always set";
    }
    EXPECT_FALSE(RestampPacket(1, 5, VrixPacketPtr()));

    // The percentage is the elapsed share of the range, at most 100: 5000 in 0..10000 is 50, and
    // 12000 is held at 100. The range 7..7 has length zero and counts as finished. A time before
    // the start, 500 in 1000..2000, is expected to read 100 as well.
    struct {
        std::uint32_t from, to, time;
        float percent;
    } const progress[] = {{0, 10000, 5000, 50.0f}, {0, 10000, 12000, 100.0f}, {0, 10000, 0, 0.0f},
                          {7, 7, 7, 100.0f},       {7, 7, 100, 100.0f},       {1000, 2000, 500, 100.0f}};
    for (auto const &c : progress)
        EXPECT_FLOAT_EQ(ProgressReporter(c.from, c.to, VrixProgressFunction()).Percent(c.time), c.percent)
            << c.from << ".." << c.to << " at " << c.time;
    std::vector<float> seen;
    ProgressReporter reporter(0, 100, [&seen](float f) { seen.push_back(f); });
    VrixPacketPtr p = Packet(25);
    EXPECT_EQ(reporter(p), p);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FLOAT_EQ(seen[0], 25.0f);
}

TEST(PipelineThreads, MergesSourcesInTimeOrder)
{
    WithinSeconds(20, [] {
        std::vector<VrixPacketPtr> out;
        SPM none(Collect{&out});
        std::vector<ProducerBody> bodies;
        RunPipeline(none, bodies);
        EXPECT_TRUE(out.empty()) << "no source: the sink is never called";

        SPM spm(Collect{&out});
        bodies.push_back(Producer(Times({0, 40, 80}, 1), spm));
        // A source that ends without a packet must not hold up the merge, which needs a packet or
        // an end from each source before it can choose the earliest.
        bodies.push_back(Producer(Packets(), spm));
        bodies.push_back(Producer(Times({0, 50, 100}, 2), spm));
        // Longer than the queues: the producers wait for the multiplexer.
        std::vector<std::uint32_t> many;
        for (std::uint32_t t = 0; t < 200; ++t)
            many.push_back(t * 3);
        bodies.push_back(Producer(Times(many, 3), spm));
        RunPipeline(spm, bodies);
        EXPECT_TRUE(bodies.empty());
        // 3 + 0 + 3 + 200 packets. Three of the sources have one at time 0, so the order check
        // below allows equal times.
        ASSERT_EQ(out.size(), 206u);
        for (size_t i = 1; i < out.size(); ++i)
            EXPECT_LE(out[i - 1]->GetPresentationTime(), out[i]->GetPresentationTime()) << i;
        std::vector<std::uint32_t> twoStreams;
        for (VrixPacketPtr const &p : out)
            if (p->GetStreamID() != 3)
                twoStreams.push_back(p->GetPresentationTime());
        EXPECT_EQ(twoStreams, (std::vector<std::uint32_t>{0, 0, 40, 50, 80, 100}));
        EXPECT_FALSE(spm.Failed());
    });
}

TEST(PipelineThreads, CancelFailureAndAWriterThatThrows)
{
    WithinSeconds(30, [] {
        // A cancel test that answers true at once: nothing reaches the sink.
        std::vector<VrixPacketPtr> out;
        SPM cancelled(Collect{&out});
        std::vector<ProducerBody> bodies;
        for (int i = 0; i < 3; ++i)
            bodies.push_back(Producer(Times({0, 10, 20}, 1), cancelled, [] { return true; }));
        // RunPipeline leaves the vector empty, so bodies can be filled again below for the next
        // SPM.
        RunPipeline(cancelled, bodies);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(cancelled.Failed()) << "a cancel is no failure";

        // A producer that fails midway: the others are written whole and the failure is seen.
        SPM failing(Collect{&out});
        // The exception does not leave RunPipeline, which returns normally; Failed() tells of it.
        // Both packets sent before the throw still arrive.
        struct Broken
        {
            SPM_Source source;
            void operator()()
            {
                source(Packet(0, 5));
                source(Packet(30, 5));
                throw std::runtime_error("read error");
            }
        };
        bodies.push_back(Broken{SPM_Source(failing)});
        bodies.push_back(Producer(Times({0, 20, 40, 60}, 6), failing));
        RunPipeline(failing, bodies);
        EXPECT_TRUE(failing.Failed());
        int fromFive = 0, fromSix = 0;
        // The cancelled run left out empty, so these counts cover this run alone.
        for (VrixPacketPtr const &p : out)
            (p->GetStreamID() == 5 ? fromFive : fromSix)++;
        EXPECT_EQ(fromFive, 2);
        EXPECT_EQ(fromSix, 4);

        // The writer throws: the error leaves, and no producer runs on afterwards, not even those
        // waiting on a full queue.
        std::atomic<int> running(0);
        std::atomic<int> delivered(0);
        // The third call throws, and a fourth would raise the count, so the final 3 shows that the
        // sink is not called again after its error.
        SPM throwing([&delivered](VrixPacketPtr const &) {
            if (++delivered == 3)
                throw std::runtime_error("disk full");
        });
        for (int s = 0; s < 3; ++s) {
            // 1500 packets in all, against three calls of the sink, leave the producers with work
            // to do when the writer fails.
            ProducerBody inner = Producer(Times(std::vector<std::uint32_t>(500, 0), 1), throwing);
            bodies.push_back([inner, &running]() mutable {
                ++running;
                // The count goes down in a destructor, so it is right even when inner() is left by
                // an exception.
                struct Leave
                {
                    std::atomic<int> &n;
                    ~Leave() { --n; }
                } leave{running};
                inner();
            });
        }
        EXPECT_THROW(RunPipeline(throwing, bodies), std::runtime_error);
        EXPECT_EQ(running.load(), 0) << "every producer has ended when the error leaves";
        EXPECT_EQ(delivered.load(), 3);
        EXPECT_TRUE(throwing.Stopped());
    });
}
