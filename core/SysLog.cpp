#include "core/SysLog.h"

#include <deque>
#include "core/SysLogWriter.h"

#include "core/DebugOutput.h"
#include "core/ThreadName.h"

#include <boost/make_shared.hpp>
#include <boost/thread/condition.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <thread>

namespace local
{

namespace
{
// One writer mutex and condition for the process. They are never destroyed: a writer
// may still be ending while the process runs its static destructors.
boost::mutex &WriterMutex()
{
    static boost::mutex *m = new boost::mutex;
    return *m;
}
boost::condition &WriterCondition()
{
    static boost::condition *c = new boost::condition;
    return *c;
}
// Built when the library is loaded, before any writer can run.
[[maybe_unused]] const bool g_writerSyncBuilt = (WriterMutex(), WriterCondition(), true);
} // namespace

const std::int32_t CSysLogWriter::TIMEOUT_MS;

CSysLogWriter::CSysLogWriter(Queue &queue, char const *const decoration)
    : m_Queue(queue), m_Decoration(decoration ? decoration : ""), m_FlushRequest(0), m_StopRequest(0),
      m_bLogfile(false), m_bStderr(true), m_bSyslogd(false), m_Running(0), m_FlushDone(0)
{
}

CSysLogWriter::~CSysLogWriter() = default;

void CSysLogWriter::operator()()
{
    SetCurrentThreadDebugName("LogWriter");
    {
        boost::mutex::scoped_lock lock(WriterMutex());
        m_Running.store(1);
        WriterCondition().notify_all();
    }
    try {
        for (;;) {
            // Only a pass that starts after a flush request answers it (see Flush).
            std::uint32_t requests = m_FlushRequest.load();
            boost::shared_ptr<std::string> record;
            // With a flush waiting, whatever it waits for is queued already: no need to wait.
            bool got = requests != m_FlushDone ? m_Queue.TryGet(record) : m_Queue.TimedGet(record, TIMEOUT_MS);
            bool flushPending;
            {
                boost::mutex::scoped_lock lock(WriterMutex());
                if (got) {
                    if (m_bLogfile)
                        Open(0);
                    if (record)
                        Write(record->c_str(), 0);
                    // The rest in batches: one queue lock per batch, not per record.
                    std::deque<boost::shared_ptr<std::string>> batch;
                    while (m_Queue.TakeAll(batch)) {
                        for (boost::shared_ptr<std::string> const &r : batch)
                            if (r)
                                Write(r->c_str(), 0);
                        batch.clear();
                    }
                    if (m_bLogfile)
                        Close();
                }
                m_FlushDone = requests;
                flushPending = m_FlushRequest.load() != requests;
                WriterCondition().notify_all();
            }
            record.reset();
            if (m_StopRequest.load() && !flushPending)
                break;
        }
    } catch (...) {
        // The thread ends as if stopped; nothing is passed on.
    }
    boost::mutex::scoped_lock lock(WriterMutex());
    m_Running.store(0);
    WriterCondition().notify_all();
}

void CSysLogWriter::Flush()
{
    if (!Running())
        return;
    boost::mutex::scoped_lock lock(WriterMutex());
    std::uint32_t mine = m_FlushRequest.fetch_add(1) + 1;
    // An empty record wakes a writer that waits on an empty queue (else the flush waits for
    // its timeout); it is not written.
    m_Queue.Put(boost::shared_ptr<std::string>());
    // Wrap-safe "done < mine"; the timed wait only guards against a writer that ends.
    while (static_cast<std::int32_t>(m_FlushDone - mine) < 0 && Running())
        WriterCondition().timed_wait(lock, boost::posix_time::milliseconds(100));
}

void CSysLogWriter::Stop(bool flush)
{
    if (flush)
        Flush();
    m_StopRequest.store(1);
}

void CSysLogWriter::SetLogfile(char const *const path)
{
    boost::mutex::scoped_lock lock(WriterMutex());
    m_pLogfile.reset();
    if (!path || !*path) {
        m_LogfileName.clear();
        m_bLogfile = false;
        return;
    }
    std::unique_ptr<std::ofstream> file(new std::ofstream(path, std::ios::out | std::ios::trunc));
    if (!file->is_open())
        return; // the earlier setting stays
    file->close();
    m_LogfileName = path;
    m_bLogfile = true;
}

void CSysLogWriter::SetDecoration(char const *const decoration)
{
    boost::mutex::scoped_lock lock(WriterMutex());
    m_Decoration = decoration ? decoration : "";
}

void CSysLogWriter::SetStderr(bool on)
{
    boost::mutex::scoped_lock lock(WriterMutex());
    m_bStderr = on;
}

void CSysLogWriter::SetSyslogd(bool on)
{
    boost::mutex::scoped_lock lock(WriterMutex());
    m_bSyslogd = on;
}

bool CSysLogWriter::WaitRunning(unsigned milliseconds) const
{
    boost::mutex::scoped_lock lock(WriterMutex());
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!Running() && std::chrono::steady_clock::now() < until)
        WriterCondition().timed_wait(lock, boost::posix_time::milliseconds(10));
    return Running();
}

void CSysLogWriter::Open(int)
{
    if (m_bLogfile)
        m_pLogfile.reset(new std::ofstream(m_LogfileName, std::ios::out | std::ios::app));
}

void CSysLogWriter::Close()
{
    if (m_bLogfile && m_pLogfile)
        m_pLogfile->close();
    m_pLogfile.reset();
}

void CSysLogWriter::Write(char const *const text, int)
{
    if (m_bStderr)
        displayDebugString("%s", text);
    if (m_bLogfile && m_pLogfile && m_pLogfile->is_open())
        *m_pLogfile << text << '\n';
}

// ---------------------------------------------------------------- CSysLog

struct CSysLog::Impl
{
    explicit Impl(char const *name) : writer(queue, name) {}

    void Start()
    {
        writer.ClearStop();
        CSysLogWriter *w = &writer;
        thread = boost::thread([w]() { (*w)(); });
        // Records queued right after start must not meet a Flush that sees no writer yet.
        writer.WaitRunning(2000);
        stopped = false;
    }

    CSysLogWriter::Queue queue;
    CSysLogWriter writer;
    boost::thread thread;
    boost::mutex startMutex;           // serialises stopping and starting again
    std::atomic<bool> stopped{false};  // stopped by AllStop: the next Write starts the writer again
    bool final = false;                // stopped for the end of the process
};

CSysLog::CSysLog(char const *const name) : m_pImpl(new Impl(name ? name : ""))
{
    m_pImpl->Start();
}

CSysLog::~CSysLog()
{
    if (m_pImpl->writer.Running())
        m_pImpl->writer.Stop(false);
    if (m_pImpl->thread.joinable())
        m_pImpl->thread.join();
}

void CSysLog::Write(char const *const decoration, char const *text)
{
    auto record = boost::make_shared<std::string>(decoration ? decoration : "");
    if (text)
        record->append(text);
    m_pImpl->queue.Put(record);
    if (m_pImpl->stopped.load()) {
        boost::mutex::scoped_lock lock(m_pImpl->startMutex);
        if (m_pImpl->stopped.load() && !m_pImpl->final)
            m_pImpl->Start();
    }
}

void CSysLog::Write(char const *text) { Write("", text); }

void CSysLog::Write(std::string &&record)
{
    m_pImpl->queue.Put(boost::make_shared<std::string>(std::move(record)));
    if (m_pImpl->stopped.load()) {
        boost::mutex::scoped_lock lock(m_pImpl->startMutex);
        if (m_pImpl->stopped.load() && !m_pImpl->final)
            m_pImpl->Start();
    }
}

void CSysLog::Flush() { m_pImpl->writer.Flush(); }

void CSysLog::SetDecoration(char const *const decoration) { m_pImpl->writer.SetDecoration(decoration); }

void CSysLog::SetLogfile(char const *path) { m_pImpl->writer.SetLogfile(path); }

void CSysLog::SetStderr(bool on) { m_pImpl->writer.SetStderr(on); }

void CSysLog::SetSyslogd(bool on) { m_pImpl->writer.SetSyslogd(on); }

void CSysLog::AllStop()
{
    boost::mutex::scoped_lock lock(m_pImpl->startMutex);
    if (!m_pImpl->writer.Running()) {
        // A writer that ended on its own (or has not entered its body yet) is still joined.
        if (m_pImpl->thread.joinable() && !m_pImpl->stopped.load()) {
            m_pImpl->writer.Stop(false);
            m_pImpl->thread.join();
            m_pImpl->stopped.store(true);
        }
        return;
    }
    m_pImpl->writer.Flush();
    m_pImpl->writer.Stop(false);
    m_pImpl->thread.join();
    m_pImpl->stopped.store(true);
}

void CSysLog::FinalStop()
{
    {
        boost::mutex::scoped_lock lock(m_pImpl->startMutex);
        m_pImpl->final = true;
    }
    AllStop();
}

bool CSysLog::Running() const { return m_pImpl->writer.Running(); }

} // namespace local
