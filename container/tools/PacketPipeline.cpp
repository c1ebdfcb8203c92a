/*
 * Merges packets from several producer threads into one stream ordered by time. Each SPM_Source
 * call puts a packet on that source's bounded queue; SPMimple::Run, on the caller's thread, keeps
 * up to one packet per source in a heap and hands the earliest to the sink. One lock guards the
 * registry of queues, and each queue has a lock of its own. Sources have to be registered before
 * Run starts, because it returns once the registry is empty.
 */
#include "container/tools/PacketPipeline.h"

#include "container/format/VRIXFileBase.h"
#include "core/DebugOutput.h"
#include "core/ThreadName.h"

#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace Vrix {

namespace {

// Has to be at least kProducerRun: a waiting multiplexer is woken at that count, which a smaller
// queue would not reach before its producer slept too.
const std::uint32_t kQueueCapacity = 10;
// Hand-overs wake the other side only when it has a run's worth to do: a waiting producer when
// this many packets are left, the waiting multiplexer when kProducerRun packets have come.
const std::size_t kRefillAt = 2;

std::atomic<std::uint64_t> g_nextSourceId(0);

} // namespace

// One source's bounded queue. Each side sleeps only on an empty or a full queue and is woken
// once the other has done a run of work, not at every packet.
class SourceQueue
{
public:
    // Waits while the queue is full; false once the pipeline has stopped.
    bool Put(VrixPacketPtr const &packet)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_packets.size() >= kQueueCapacity && !m_stopped) {
            m_producerWaiting = true;
            m_room.wait(lock);
        }
        if (m_stopped)
            return false;
        m_packets.push_back(packet);
        // With a run of 4, the first three packets leave a sleeping multiplexer asleep and the
        // fourth wakes it.
        if (m_consumerWaiting && m_packets.size() >= kProducerRun) {
            m_consumerWaiting = false;
            m_filled.notify_one();
        }
        return true;
    }

    // The front packet, waiting for one; false when the source is finished and drained.
    bool Take(VrixPacketPtr &packet)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (m_packets.empty() && !m_finished) {
            m_consumerWaiting = true;
            m_filled.wait(lock);
        }
        if (m_packets.empty())
            return false;
        packet = std::move(m_packets.front());
        m_packets.pop_front();
        // A producer that slept at 10 packets is woken when the eighth Take leaves 2, so it can
        // refill in one go.
        if (m_producerWaiting && m_packets.size() <= kRefillAt) {
            m_producerWaiting = false;
            m_room.notify_one();
        }
        return true;
    }

    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = true;
        // Wakes whatever the count is, because a tail of one to three packets would not reach
        // kProducerRun.
        m_filled.notify_all();
    }

    void Stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_room.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_room;
    std::condition_variable m_filled;
    std::deque<VrixPacketPtr> m_packets;
    bool m_finished = false;
    bool m_stopped = false;
    bool m_producerWaiting = false;
    bool m_consumerWaiting = false;
};

class SPMimple
{
public:
    explicit SPMimple(SPM::Sink const &sink) : m_sink(sink), m_stopped(false), m_failed(false) {}

    boost::shared_ptr<SourceQueue> AddSource(std::uint64_t id)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        boost::shared_ptr<SourceQueue> &q = m_sources[id];
        if (!q) {
            q.reset(new SourceQueue);
            if (m_stopped)
                q->Stop();
        }
        return q;
    }

    void Remove(std::uint64_t id)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        m_sources.erase(id);
    }

    // A copy lets Run block in Take and call Remove without holding the registry lock or walking a
    // map that changes.
    std::vector<std::pair<std::uint64_t, boost::shared_ptr<SourceQueue> > > Snapshot()
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        return std::vector<std::pair<std::uint64_t, boost::shared_ptr<SourceQueue> > >(m_sources.begin(),
                                                                                        m_sources.end());
    }

    bool Empty()
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        return m_sources.empty();
    }

    void Stop()
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        // Flag and queues change under one lock: AddSource runs either before, and its queue is
        // stopped by the loop, or after, and sees the flag.
        m_stopped = true;
        for (auto const &s : m_sources)
            s.second->Stop();
    }

    void Run();

    SPM::Sink m_sink;
    std::map<std::uint64_t, boost::shared_ptr<SourceQueue> > m_sources;
    boost::recursive_mutex m_lock;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_failed;
};

// Relies on each source giving its packets in non-decreasing time. Before a delivery every source
// in the snapshot has a packet in the heap or has ended, so the front is the earliest. With A at 0
// and 40 and B at 10, it delivers 0, fetches A's 40, then delivers 10. An empty queue holds up all
// sources until it gives or finishes.
void SPMimple::Run()
{
    struct Entry
    {
        std::uint64_t source;
        VrixPacketPtr packet;
    };
    struct EntryGreater
    {
        bool operator()(Entry const &a, Entry const &b) const { return VrixPacketTimeGreater()(a.packet, b.packet); }
    };

    std::map<std::uint64_t, bool> inHeap;
    std::vector<Entry> heap;
    for (;;) {
        // Collect: every live source without a packet in the heap gives one or finishes.
        for (auto const &s : Snapshot()) {
            if (inHeap[s.first])
                continue;
            VrixPacketPtr packet;
            if (s.second->Take(packet)) {
                heap.push_back(Entry{s.first, packet});
                std::push_heap(heap.begin(), heap.end(), EntryGreater());
                inHeap[s.first] = true;
            } else {
                Remove(s.first);
                inHeap.erase(s.first);
            }
        }
        if (heap.empty()) {
            // Every source of the snapshot has ended, but one added since may still be in the
            // registry.
            if (Empty())
                return;
            continue;
        }
        // Deliver the earliest packet and every other of the same time.
        std::pop_heap(heap.begin(), heap.end(), EntryGreater());
        Entry top = heap.back();
        heap.pop_back();
        inHeap[top.source] = false;
        std::uint32_t const time = top.packet->GetPresentationTime();
        m_sink(top.packet);
        // The heap holds at most one packet per source, so a source's second packet of the same
        // time waits for the next pass.
        while (!heap.empty() && heap.front().packet->GetPresentationTime() == time) {
            std::pop_heap(heap.begin(), heap.end(), EntryGreater());
            Entry next = heap.back();
            heap.pop_back();
            inHeap[next.source] = false;
            m_sink(next.packet);
        }
    }
}

void NameCurrentThread(char const *name) { SetCurrentThreadDebugName(name); }

bool NeverCancel() { return false; }

void LogProducerFailure(char const *what)
{
    displayDebugString("packet pipeline: a producer failed: %s\n", what);
}

// Changes the packet in place, so other holders see the new time and stream.
VrixPacketPtr const &RestampPacket(unsigned short stream, std::int64_t offset, VrixPacketPtr const &packet)
{
    if (!packet)
        return packet;
    // Summed in 64 bits so that a negative or too large result can be clamped: time 100 with
    // offset -250 gives 0 rather than wrapping.
    std::int64_t t = static_cast<std::int64_t>(packet->GetPresentationTime()) + offset;
    if (t < 0)
        t = 0;
    if (t > 0xFFFFFFFEll)
        t = 0xFFFFFFFEll;
    packet->SetPresentationTime(static_cast<std::uint32_t>(t));
    packet->SetStreamID(stream);
    return packet;
}

ProgressReporter::ProgressReporter(std::uint32_t from, std::uint32_t to, VrixProgressFunction const &callback)
    : m_callback(callback), m_from(from), m_to(to)
{
}

float ProgressReporter::Percent(std::uint32_t time) const
{
    // The unsigned difference wraps for a time before m_from: in 1000..3000, time 1500 gives 25,
    // while 900 wraps to 4294967196 and ends as 100. An empty range gives NaN or infinity, which
    // also becomes 100.
    double const numerator = static_cast<std::uint32_t>(time - m_from);
    double const denominator = static_cast<std::uint32_t>(m_to - m_from);
    float percent = static_cast<float>(numerator / denominator * 100.0);
    if (std::isnan(percent) || percent < 0.0f || percent > 100.0f)
        percent = 100.0f;
    return percent;
}

VrixPacketPtr ProgressReporter::operator()(VrixPacketPtr const &packet) const
{
    if (packet && m_callback)
        m_callback(Percent(packet->GetPresentationTime()));
    return packet;
}

void VrixPacketWriter::operator()(VrixPacketPtr const &packet) const
{
    if (!packet)
        return;
    m_file->AppendPacket(packet->GetStreamID(), packet->GetPresentationTime(), packet->GetDuration(),
                         packet->GetPacketFlags(), packet->GetPayloadData(), packet->GetPayloadSize());
}

SPM::SPM(Sink const &sink) : m_imple(new SPMimple(sink)) {}

void SPM::Run()
{
    NameCurrentThread("multiplexer");
    try {
        m_imple->Run();
    } catch (...) {
        // Producers asleep on a full queue have to be woken before the error leaves, or joining
        // them would hang.
        Stop();
        throw;
    }
}

void SPM::Stop() { m_imple->Stop(); }
bool SPM::Stopped() const { return m_imple->m_stopped; }
void SPM::ReportFailure() { m_imple->m_failed = true; }
bool SPM::Failed() const { return m_imple->m_failed; }

struct SPM_Source::Registration
{
    Registration(boost::shared_ptr<SPMimple> const &spm)
        : id(g_nextSourceId++), queue(spm->AddSource(id))
    {
    }
    ~Registration() { queue->Finish(); }
    // Declared before queue, because members are initialised in this order and AddSource needs the
    // id.
    std::uint64_t id;
    // Looked up once: the registry's lock is the multiplexer's at every pass.
    boost::shared_ptr<SourceQueue> queue;
};

SPM_Source::SPM_Source(SPM const &spm) : m_id(new Registration(spm.Imple())), m_spm(spm.Imple()) {}

SPM_Source::~SPM_Source() {}

std::uint64_t SPM_Source::GetID() const { return m_id->id; }

void SPM_Source::operator()(VrixPacketPtr const &packet) const
{
    if (!packet)
        return;
    if (m_spm->m_stopped || !m_id->queue->Put(packet))
        throw PipelineStopped();
}

void RunPipeline(SPM &spm, std::vector<ProducerBody> &bodies)
{
    boost::thread_group threads;
    try {
        for (ProducerBody const &body : bodies)
            threads.create_thread(GuardedProducer<ProducerBody>(body, spm));
        // Handles left in the list would keep the sources unfinished, and Run would wait for ever
        // once their queues were empty.
        bodies.clear();
        spm.Run();
    } catch (...) {
        bodies.clear();
        spm.Stop();
        threads.join_all();
        throw;
    }
    threads.join_all();
}

} // namespace Vrix
