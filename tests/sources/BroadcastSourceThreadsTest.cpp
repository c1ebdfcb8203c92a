// The broadcast source against a recording client, its receiver fed through an in-memory pipe by
// a broadcaster: the drops before start, negative frames and Flush, the time base, planes of two
// frames, channel switches, Stop before the receiver, a channel that cannot be used, and calls
// from the engine's threads while frames arrive. Named for the ThreadSanitizer run.
#include "BroadcastFixtures.h"

#include "imaging/JPEGWrapper.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPError.h"
#include "sources/DefaultFeedwell.h"

#include <atomic>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

using namespace srctest;
using local::CKvPChannel;

namespace {

// Datagrams from the test's broadcaster to the source's receiver, in order and without loss.
struct Pipe
{
    // Guards queue and wake together: the test's thread pushes datagrams while a receiver's thread
    // takes them.
    std::mutex m;
    std::condition_variable cv;
    std::deque<Bytes> queue;
    // Stays set until a Receive consumes it, so a Wake that comes before the receiver starts
    // waiting is not lost. Several Wakes before one Receive count as one.
    bool wake = false;
};

class PipeReceiver : public local::KvPReceiveTransport
{
public:
    explicit PipeReceiver(std::shared_ptr<Pipe> p) : m_pipe(std::move(p)) {}
    // Returns 1 with a datagram copied into data, or 0 when woken or when the timeout passes with
    // nothing queued.
    int Receive(unsigned char *data, std::size_t room, local::KvPDatagram &d, int timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(m_pipe->m);
        // A negative timeout becomes 100 seconds instead of an endless wait. The predicate is
        // tested before sleeping and again after each notification, so a datagram already queued
        // is returned at once and a spurious wakeup does not end the wait early.
        m_pipe->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 100000 : timeoutMs),
                            [this] { return m_pipe->wake || !m_pipe->queue.empty(); });
        // Tested before the queue, so a wake wins even when datagrams are waiting. They stay in
        // the pipe for the next Receive, which may belong to another receiver on the same pipe.
        if (m_pipe->wake) {
            m_pipe->wake = false;
            return 0;
        }
        if (m_pipe->queue.empty())
            return 0;
        Bytes b = std::move(m_pipe->queue.front());
        m_pipe->queue.pop_front();
        // The size is that of the whole datagram, while the copy below stops at room bytes.
        d.size = b.size();
        d.from = 0x0100007F;
        std::memcpy(data, b.data(), std::min(room, b.size()));
        return 1;
    }
    void Wake() override
    {
        std::lock_guard<std::mutex> lock(m_pipe->m);
        m_pipe->wake = true;
        m_pipe->cv.notify_all();
    }
    std::uint16_t LocalPort() const override { return 0; }

private:
    std::shared_ptr<Pipe> m_pipe;
};

class PipeSender : public local::KvPSendTransport
{
public:
    explicit PipeSender(std::shared_ptr<Pipe> p) : m_pipe(std::move(p)) {}
    bool Send(unsigned char const *data, std::size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_pipe->m);
        // Queues a copy, so the broadcaster may reuse its buffer as soon as Send returns. The
        // queue has no upper bound, which is what makes the pipe lossless however slow the
        // receiver is.
        m_pipe->queue.push_back(Bytes(data, data + size));
        m_pipe->cv.notify_all();
        return true;
    }

private:
    std::shared_ptr<Pipe> m_pipe;
};

class PipeSource : public local::DefaultFeedwell
{
public:
    explicit PipeSource(std::shared_ptr<Pipe> p) : DefaultFeedwell(CKvPChannel("239.1.1.1:5000", "", 2)), pipe(p) {}
    // Counts the receivers made, so a test can tell a real channel switch from one that kept the
    // old receiver. Atomic because the source is run on one thread and the count is read on
    // another.
    std::atomic<int> receivers{0};

protected:
    // Puts the in-memory pipe where a network transport would be. The channel decides only whether
    // to refuse: every receiver reads the same pipe, so frames sent after a switch still arrive
    // whatever group was asked for. A refused channel throws before the count goes up.
    std::unique_ptr<local::CKvPReceiver> MakeReceiver(local::CKvPReceiverClient *client,
                                                      CKvPChannel const &channel) override
    {
        if (channel.GetGroup() == "refused")
            throw local::BadParametersError("refused channel");
        ++receivers;
        std::unique_ptr<local::KvPReceiveTransport> t(new PipeReceiver(pipe));
        return std::unique_ptr<local::CKvPReceiver>(new local::CKvPReceiver(client, std::move(t), 6, 1000, {}));
    }

private:
    std::shared_ptr<Pipe> pipe;
};

// A running source, its client, the log and the sending side.
struct Live
{
    // Members are built in the order they are declared, not in the order listed here; pipe stands
    // before source and sender because both are given it.
    explicit Live(bool byTime = false) : pipe(std::make_shared<Pipe>()), source(pipe), sender(Sender(pipe))
    {
        if (byTime)
            source.SetIndexByTime();
    }
    // A failed ASSERT leaves a row early, so the thread has to be ended here: destroying a
    // joinable std::thread terminates the program, and Run still uses client and source.
    ~Live() { End(); }

    // Static because it runs while Live is still being constructed. The channel is opened here so
    // that Send can broadcast straight away.
    static std::unique_ptr<local::CKvPBroadcaster> Sender(std::shared_ptr<Pipe> p)
    {
        std::unique_ptr<local::CKvPBroadcaster> b(
            new local::CKvPBroadcaster(std::unique_ptr<local::KvPSendTransport>(new PipeSender(p)), 8192));
        b->OpenChannel();
        return b;
    }
    void Start()
    {
        // Run keeps its thread until the source is stopped, so it gets one of its own. The flag is
        // set only after Run returns, and End polls it.
        thread = std::thread([this] {
            source.Run(&client, 0);
            ended = true;
        });
    }
    // One camera plane of `lens` with its sequence number and capture time.
    void Send(int lens, local::tagColorPlaneIdType plane, std::uint32_t seq, unsigned sec = 0, unsigned usec = 0)
    {
        Bytes jpeg = CameraJpeg(32, 24, lens, plane, 32, 24, nullptr, int(seq));
        // The wrapper works on jpeg's own memory, the same memory broadcast below; that is how the
        // sequence number and time code reach the receiver.
        local::CJPEGWrapper w(jpeg.data(), unsigned(jpeg.size()));
        w.SetSeq(seq);
        w.SetTimeCode(local::CTimeCode(sec, usec));
        unsigned char const *piece = jpeg.data();
        std::uint32_t size = std::uint32_t(jpeg.size());
        // The broadcaster's frame number rises with each call, independently of seq, so a test can
        // repeat a sequence number or go backwards without reusing a frame number. A failed ASSERT
        // here leaves only Send, not the row that called it.
        ASSERT_TRUE(sender->BroadcastSliceMultichunk(&piece, &size, 1, 1, lens, 1, frame++, int(plane), 133));
    }
    // Copies the times under the client's lock, since deliveries may still be arriving on another
    // thread.
    std::vector<std::uint64_t> Times()
    {
        std::lock_guard<std::mutex> lock(client.m);
        std::vector<std::uint64_t> t;
        for (Delivery const &d : client.deliveries)
            t.push_back(d.time);
        return t;
    }
    // n counts all deliveries since the row began, not those since the last wait.
    bool WaitDeliveries(std::size_t n) { return client.WaitFor([&] { return client.deliveries.size() >= n; }); }
    // Polls up to 1000 times with 5 ms between, so it gives up after about five seconds or
    // somewhat more. The last line counts once more, so text logged during the final sleep is
    // still seen.
    bool WaitLog(std::string const &part, int n = 1)
    {
        for (int i = 0; i < 1000 && log.Count(part) < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return log.Count(part) >= n;
    }
    // Stops as the stream manager does: again until Run has returned.
    void End()
    {
        // One Stop is not enough: it has no effect before the receiver exists, so a Stop that
        // comes just after Start would be lost. A second End finds the thread already joined and
        // does nothing.
        while (thread.joinable() && !ended) {
            source.Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (thread.joinable())
            thread.join();
    }

    // Destruction runs in reverse order, so source goes before the client and pipe it uses, and
    // log captures until the very end.
    LogCapture log;
    std::shared_ptr<Pipe> pipe;
    LiveClient client;
    PipeSource source;
    std::unique_ptr<local::CKvPBroadcaster> sender;
    std::thread thread;
    std::atomic<bool> ended{false};
    std::uint32_t frame = 1;
};

}  // namespace

TEST(BroadcastSourceThreads, EdgeCases)
{
    using local::eGray;
    struct Row {
        char const *what;
        std::function<void(Live &)> run;
    } const rows[] = {
        {"600 frames before the start",
         [](Live &l) {
             l.Start();
             for (std::uint32_t s = 1; s <= 600; ++s)
                 l.Send(0, eGray, s);
             // Waiting for this text also proves that all 600 frames were consumed before the
             // start; otherwise some could be delivered ahead of 601. The count of 1 below shows
             // that the drops are summed up in one line, not logged per frame.
             ASSERT_TRUE(l.WaitLog("deleted 600 samples due to presentation not being started"));
             EXPECT_EQ(l.client.DeliveryCount(), 0u);
             l.source.StartDeliveringSamples();
             l.Send(0, eGray, 601);
             ASSERT_TRUE(l.WaitDeliveries(1));
             EXPECT_EQ(l.Times(), std::vector<std::uint64_t>{601});
             EXPECT_EQ(l.log.Count("due to presentation not being started"), 1);
         }},
        {"a start before Run is kept",
         [](Live &l) {
             // Called on a thread of its own, so that a call which waits for Run cannot keep this
             // thread from reaching Start. Either thread may get there first, and frame 3 must be
             // delivered in both cases.
             std::thread early([&] { l.source.StartDeliveringSamples(); });
             l.Start();
             early.join();
             l.Send(1, eGray, 3);
             ASSERT_TRUE(l.WaitDeliveries(1));
         }},
        {"negative frames and Flush",
         [](Live &l) {
             l.Start();
             l.source.StartDeliveringSamples();
             l.Send(0, eGray, 10);
             l.Send(0, eGray, 5);  // below the first: dropped
             l.Send(0, eGray, 11);
             // Frames are handled on another thread. Without this wait, Flush could run before the
             // earlier 5 is looked at, and that 5 would become the new base instead of being
             // dropped.
             ASSERT_TRUE(l.WaitDeliveries(2));
             l.source.Flush();
             l.Send(0, eGray, 5);  // the new base
             l.Send(0, eGray, 4);
             l.Send(0, eGray, 6);
             ASSERT_TRUE(l.WaitDeliveries(4));
             EXPECT_EQ(l.Times(), (std::vector<std::uint64_t>{10, 11, 5, 6}));
         }},
        {"by time, the first frame is at 0",
         [](Live &l) {
             l.source.SetIndexByTime();
             l.Start();
             l.source.StartDeliveringSamples();
             l.Send(0, eGray, 7, 100, 250000);
             l.Send(1, eGray, 8, 100, 290999);
             l.Send(2, eGray, 9, 99, 999999);  // before the first: dropped
             l.Send(3, eGray, 10, 101, 0);
             ASSERT_TRUE(l.WaitDeliveries(3));
             // Times are milliseconds since the first frame, cut to whole numbers: 100.290999 s
             // less 100.25 s is 40.999 ms, giving 40, and 101 s less 100.25 s gives 750.
             EXPECT_EQ(l.Times(), (std::vector<std::uint64_t>{0, 40, 750}));
         }},
        {"red of 10, then green of 11",
         [](Live &l) {
             // The red plane of 10 opens a sample that green of 11 cannot join. That sample is
             // given up and logged, and the four planes of 11 then make a complete one, so 10 is
             // never delivered.
             l.Start();
             l.source.StartDeliveringSamples();
             l.Send(2, local::eRed, 10);
             l.Send(2, local::eGreen1, 11);
             l.Send(2, local::eGreen2, 11);
             l.Send(2, local::eBlue, 11);
             l.Send(2, local::eRed, 11);
             ASSERT_TRUE(l.WaitDeliveries(1));
             EXPECT_EQ(l.Times(), std::vector<std::uint64_t>{11});
             EXPECT_EQ(l.log.Count("Could not complete lens sample, failed adding lens color 1 at seqNum: 11"), 1);
         }},
        {"switch before Run, and while receiving",
         [](Live &l) {
             // With no receiver to replace, the switch is refused and the source keeps the channel
             // it was constructed with.
             l.source.SwitchChannel(CKvPChannel("239.1.1.2:5000", "", 2));
             EXPECT_EQ(l.log.Count("FAILED channel switch -- no receiver"), 1);
             EXPECT_EQ(l.source.GetChannel().GetGroup(), "239.1.1.1:5000");
             l.Start();
             l.source.StartDeliveringSamples();
             l.Send(0, eGray, 1);
             ASSERT_TRUE(l.WaitDeliveries(1));
             l.source.SwitchChannel(CKvPChannel("239.1.1.3:5000", "", 2));
             // Checked without waiting, so SwitchChannel has to finish the change before it
             // returns. The two receivers are the one made for Run and the one made for the
             // switch.
             EXPECT_EQ(l.log.Count("Receiver thread has switched channels"), 1);
             EXPECT_EQ(l.source.receivers, 2);
             EXPECT_EQ(l.source.GetChannel().GetGroup(), "239.1.1.3:5000");
             l.Send(0, eGray, 2);
             ASSERT_TRUE(l.WaitDeliveries(2));
             // Then silence: the client hears of it once.
             ASSERT_TRUE(l.client.WaitFor([&] { return !l.client.noVideo.empty(); }));
             EXPECT_EQ(l.client.noVideo[0], 1000u);
         }},
        {"Stop before the receiver exists",
         [](Live &l) {
             l.source.Stop();  // no effect
             l.Start();
             l.source.StartDeliveringSamples();
             l.Send(0, eGray, 1);
             ASSERT_TRUE(l.WaitDeliveries(1));
             // Run is still going, so the early Stop was not remembered and applied to it later.
             EXPECT_FALSE(l.ended);
             l.End();
             EXPECT_TRUE(l.ended);
         }},
        {"a channel the receiver refuses",
         [](Live &l) {
             // Start would use the channel given at construction, so this row starts Run itself
             // with the refused one. The join below returns without any Stop, which shows that Run
             // gives up on its own.
             l.thread = std::thread([&] {
                 l.source.Run(&l.client, CKvPChannel("refused", "", 2), 0);
                 l.ended = true;
             });
             l.thread.join();
             EXPECT_EQ(l.log.Count("DefaultFeedwell::Run(): FAILED to start. refused channel."), 1);
             l.source.StartDeliveringSamples();  // Run has ended: returns at once
         }},
        {"the engine's calls while frames arrive",
         [](Live &l) {
             l.Start();
             l.source.StartDeliveringSamples();
             std::atomic<bool> done{false};
             // The thread captures locals of this row by reference and must be joined before they
             // go. Nothing between here and the join can leave the row early.
             std::thread engine([&] {
                 for (int k = 0; !done; ++k) {
                     // Round 0 makes every call, Flush and a channel switch included; after that
                     // Flush comes each third round and a switch each twentieth, so the calls meet
                     // the arriving frames in changing combinations.
                     if (k % 3 == 0)
                         l.source.Flush();
                     l.source.PauseDeliveringSamples();
                     l.source.ResumeDeliveringSamples();
                     l.source.EnableCalibrationUpdates(k % 2 == 0);
                     if (k % 20 == 0)
                         l.source.SwitchChannel(CKvPChannel("239.1.1.4:5000", "", 2));
                 }
             });
             for (std::uint32_t s = 1; s <= 300; ++s)
                 l.Send(int(s % 6), eGray, s);
             done = true;
             engine.join();
             // The number of frames delivered depends on how the threads interleaved, so only the
             // last one is checked. The pipe keeps order, so 1000 is handled after everything sent
             // before it.
             l.source.ResumeDeliveringSamples();
             l.source.Flush();
             l.Send(0, eGray, 1000);
             // The 300 frames queued before it go first: a slow build takes its time.
             ASSERT_TRUE(l.client.WaitFor(
                 [&] { return !l.client.deliveries.empty() && l.client.deliveries.back().time == 1000; }, 60000));
         }},
    };
    for (Row const &row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a new source, client, log and pipe, and its thread is ended before the
        // next row starts.
        Live l;
        row.run(l);
    }
}
