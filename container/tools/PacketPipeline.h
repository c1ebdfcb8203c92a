#pragma once
// The packet pipeline of the container tools: one producer thread per source stream hands its
// re-stamped packets to a bounded queue; the multiplexer, on the tool's own thread, takes them
// in presentation-time order and passes each to a sink (progress, then the destination file).
#include "container/format/StreamIterator.h"
#include "container/format/VrixPacket.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace Vrix {

class CVRIXFile;
class SPMimple;

typedef boost::function<bool()> VrixCancelFunction;
typedef boost::function<void(float)> VrixProgressFunction;

// Names the calling thread for debuggers.
void NameCurrentThread(char const *name);

// The cancel test of a tool called without one.
bool NeverCancel();

// Moves the packet to the stream and shifts its time, clamped to 0..0xFFFFFFFE (never the
// "no time" marker). A null packet comes back null.
VrixPacketPtr const &RestampPacket(unsigned short stream, std::int64_t offset, VrixPacketPtr const &packet);

struct VrixPacketTimeGreater
{
    bool operator()(VrixPacketPtr const &a, VrixPacketPtr const &b) const
    {
        return a->GetPresentationTime() > b->GetPresentationTime();
    }
};

// Reports a packet's place in [from, to] as a percentage; anything outside, or an empty range,
// reports 100.
class ProgressReporter
{
public:
    typedef VrixPacketPtr result_type;
    ProgressReporter(std::uint32_t from, std::uint32_t to, VrixProgressFunction const &callback);
    VrixPacketPtr operator()(VrixPacketPtr const &packet) const;
    float Percent(std::uint32_t time) const;

private:
    VrixProgressFunction m_callback;
    std::uint32_t m_from;
    std::uint32_t m_to;
};

// Appends each packet to the destination; its errors pass through unchanged.
class VrixPacketWriter
{
public:
    typedef void result_type;
    explicit VrixPacketWriter(CVRIXFile *destination) : m_file(destination) {}
    void operator()(VrixPacketPtr const &packet) const;

private:
    CVRIXFile *m_file;
};

// What a producer meets when the multiplexer has gone (an error left the tool): it ends at once.
class PipelineStopped : public std::exception
{
public:
    char const *what() const noexcept override { return "the packet pipeline has stopped"; }
};

// The multiplexer. Copies share one state.
class SPM
{
public:
    typedef boost::function<void(VrixPacketPtr const &)> Sink;

    explicit SPM(Sink const &sink);

    // Delivers every packet of every source in time order until all are finished and drained.
    // When the sink throws, the pipeline stops (waiting producers give up) and the error leaves.
    void Run();
    // Makes producers give up: their next hand-over or cancel test ends them.
    void Stop();
    bool Stopped() const;
    // A producer that ended by an error (not by a cancel or a stop).
    void ReportFailure();
    bool Failed() const;

    boost::shared_ptr<SPMimple> const &Imple() const { return m_imple; }

private:
    boost::shared_ptr<SPMimple> m_imple;
};

// A producer's handle on its queue. Copies share the source; it is finished when the last goes.
class SPM_Source
{
public:
    typedef VrixPacketPtr argument_type;
    typedef void result_type;

    explicit SPM_Source(SPM const &spm);
    SPM_Source(SPM_Source const &) = default;
    SPM_Source &operator=(SPM_Source const &) = default;
    virtual ~SPM_Source();

    // Waits while the queue is full; throws PipelineStopped once the pipeline has stopped.
    // A null packet is not queued.
    void operator()(VrixPacketPtr const &packet) const;
    std::uint64_t GetID() const;

private:
    struct Registration;
    boost::shared_ptr<Registration> m_id;
    boost::shared_ptr<SPMimple> m_spm;
};

// How many packets a producer reads before it hands them over.
constexpr std::size_t kProducerRun = 4;

// The next packets of [current, end), at least one: a stream iterator reads a run of them at once.
template <class Iterator>
void ReadProducerRun(Iterator &current, Iterator const &, std::vector<VrixPacketPtr> &out)
{
    out.push_back(*current);
    ++current;
}

inline void ReadProducerRun(VrixStreamIterator &current, VrixStreamIterator const &end,
                            std::vector<VrixPacketPtr> &out)
{
    current.read_run(end, kProducerRun, out);
}

// The body of a plain producer: every packet of [current, end) to the function, the cancel test
// asked before each.
template <class Iterator, class Function, class Cancel>
class for_each_thread
{
public:
    for_each_thread(Iterator const &begin, Iterator const &end, Function const &function, Cancel const &cancel)
        : m_current(begin), m_end(end), m_function(function), m_cancel(cancel)
    {
    }

    void operator()()
    {
        NameCurrentThread("_for_each_thread");
        std::vector<VrixPacketPtr> run;
        while (m_current != m_end) {
            if (Cancelled())
                return;
            run.clear();
            ReadProducerRun(m_current, m_end, run);
            for (std::size_t k = 0; k < run.size(); ++k) {
                if (k && Cancelled())
                    return;
                m_function(run[k]);
                run[k].reset();
            }
        }
    }

private:
    bool Cancelled() const { return m_cancel && m_cancel(); }

    Iterator m_current;
    Iterator m_end;
    Function m_function;
    Cancel m_cancel;
};

// Runs a producer body so that its end is seen: an error is logged and marks the pipeline
// failed; a stop or cancel ends it quietly.
template <class Body>
class GuardedProducer
{
public:
    GuardedProducer(Body const &body, SPM const &spm) : m_body(body), m_spm(spm) {}
    void operator()()
    {
        // The thread keeps its function object until it is joined; the body (and with it the
        // source handles) must go as soon as it ends, so that the multiplexer sees the end.
        struct Release
        {
            std::optional<Body> &body;
            ~Release() { body.reset(); }
        } release{m_body};
        try {
            (*m_body)();
        } catch (PipelineStopped const &) {
        } catch (std::exception const &e) {
            LogFailure(e.what());
            m_spm.ReportFailure();
        } catch (...) {
            LogFailure("unknown error");
            m_spm.ReportFailure();
        }
    }

private:
    static void LogFailure(char const *what);
    std::optional<Body> m_body;
    SPM m_spm;
};

void LogProducerFailure(char const *what);

typedef boost::function<void()> ProducerBody;

// Starts one thread per body (each guarded), empties the list so that each thread holds the last
// copies of its source, runs the multiplexer here and joins. However it ends (an error of the
// sink, of thread creation), no producer is still running when it returns.
void RunPipeline(SPM &spm, std::vector<ProducerBody> &bodies);

template <class Body>
void GuardedProducer<Body>::LogFailure(char const *what)
{
    LogProducerFailure(what);
}

} // namespace Vrix
