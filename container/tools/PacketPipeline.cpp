#include "container/tools/PacketPipeline.h"

#include "container/format/VRIXFileBase.h"
#include "core/DebugOutput.h"
#include "core/ProtectedQueue.h"
#include "core/ThreadName.h"

#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <vector>

namespace Vrix {

namespace {

const std::uint32_t kQueueCapacity = 10;
const std::int32_t kWaitStepMs = 100;

std::atomic<std::uint64_t> g_nextSourceId(0);

} // namespace

struct SourceQueue
{
    SourceQueue() : queue(kQueueCapacity), m_finished(false) {}
    local::CProtectedQueue<VrixPacketPtr> queue;
    bool m_finished;
};

class SPMimple
{
public:
    explicit SPMimple(SPM::Sink const &sink) : m_sink(sink), m_stopped(false), m_failed(false) {}

    boost::shared_ptr<SourceQueue> Find(std::uint64_t id)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        std::map<std::uint64_t, boost::shared_ptr<SourceQueue> >::iterator it = m_sources.find(id);
        return it == m_sources.end() ? boost::shared_ptr<SourceQueue>() : it->second;
    }

    void AddSource(std::uint64_t id)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        if (m_sources.find(id) == m_sources.end())
            m_sources[id].reset(new SourceQueue);
    }

    void Finish(std::uint64_t id)
    {
        boost::shared_ptr<SourceQueue> q;
        {
            boost::recursive_mutex::scoped_lock lock(m_lock);
            std::map<std::uint64_t, boost::shared_ptr<SourceQueue> >::iterator it = m_sources.find(id);
            if (it == m_sources.end())
                return;
            it->second->m_finished = true;
            q = it->second;
        }
        // Wakes a multiplexer waiting on the empty queue; it skips the null entry.
        q->queue.TryPut(VrixPacketPtr());
    }

    bool IsFinished(SourceQueue const &q)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        return q.m_finished;
    }

    void Remove(std::uint64_t id)
    {
        boost::recursive_mutex::scoped_lock lock(m_lock);
        m_sources.erase(id);
    }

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

    void Run();

    SPM::Sink m_sink;
    std::map<std::uint64_t, boost::shared_ptr<SourceQueue> > m_sources;
    boost::recursive_mutex m_lock;
    std::atomic<bool> m_stopped;
    std::atomic<bool> m_failed;
};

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
            for (;;) {
                bool const finished = IsFinished(*s.second);
                VrixPacketPtr packet;
                bool got = s.second->queue.TryGet(packet);
                if (got && !packet)
                    continue; // a wake-up entry
                if (got) {
                    heap.push_back(Entry{s.first, packet});
                    std::push_heap(heap.begin(), heap.end(), EntryGreater());
                    inHeap[s.first] = true;
                    break;
                }
                if (finished) {
                    Remove(s.first);
                    inHeap.erase(s.first);
                    break;
                }
                // A slow source: wait for it in bounded steps.
                if (s.second->queue.TimedGet(packet, kWaitStepMs) && packet) {
                    heap.push_back(Entry{s.first, packet});
                    std::push_heap(heap.begin(), heap.end(), EntryGreater());
                    inHeap[s.first] = true;
                    break;
                }
            }
        }
        if (heap.empty()) {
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

VrixPacketPtr const &RestampPacket(unsigned short stream, std::int64_t offset, VrixPacketPtr const &packet)
{
    if (!packet)
        return packet;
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
        Stop();
        throw;
    }
}

void SPM::Stop() { m_imple->m_stopped = true; }
bool SPM::Stopped() const { return m_imple->m_stopped; }
void SPM::ReportFailure() { m_imple->m_failed = true; }
bool SPM::Failed() const { return m_imple->m_failed; }

struct SPM_Source::Registration
{
    Registration(boost::shared_ptr<SPMimple> const &spm) : id(g_nextSourceId++), owner(spm) { spm->AddSource(id); }
    ~Registration()
    {
        if (boost::shared_ptr<SPMimple> spm = owner.lock())
            spm->Finish(id);
    }
    std::uint64_t id;
    boost::weak_ptr<SPMimple> owner;
};

SPM_Source::SPM_Source(SPM const &spm) : m_id(new Registration(spm.Imple())), m_spm(spm.Imple()) {}

SPM_Source::~SPM_Source() {}

std::uint64_t SPM_Source::GetID() const { return m_id->id; }

void SPM_Source::operator()(VrixPacketPtr const &packet) const
{
    if (!packet)
        return;
    boost::shared_ptr<SourceQueue> q = m_spm->Find(m_id->id);
    if (!q || m_spm->m_stopped)
        throw PipelineStopped();
    while (!q->queue.TimedPut(packet, kWaitStepMs))
        if (m_spm->m_stopped)
            throw PipelineStopped();
}

void RunPipeline(SPM &spm, std::vector<ProducerBody> &bodies)
{
    boost::thread_group threads;
    try {
        for (ProducerBody const &body : bodies)
            threads.create_thread(GuardedProducer<ProducerBody>(body, spm));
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
