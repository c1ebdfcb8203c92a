#pragma once
// The writer thread of the system log (private to the core library and its tests).
#include "core/ProtectedQueue.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace local
{

class CSysLogWriter
{
public:
    typedef CProtectedQueue<boost::shared_ptr<std::string>> Queue;

    CSysLogWriter(Queue &queue, char const *const decoration);
    virtual ~CSysLogWriter();
    CSysLogWriter(const CSysLogWriter &) = delete;
    CSysLogWriter &operator=(const CSysLogWriter &) = delete;

    // The thread body: takes records with 25 ms timed waits and writes each batch.
    virtual void operator()();

    bool Running() const { return m_Running.load() != 0; }
    // Waits for a writer pass that began after the call, so that every record queued
    // before it is written. Returns at once when the writer does not run.
    void Flush();
    void Stop(bool flush);
    void SetLogfile(char const *const path);
    void SetDecoration(char const *const decoration);
    void SetStderr(bool on);
    void SetSyslogd(bool on);

    // Before a new thread runs the body again: forgets the earlier stop request.
    void ClearStop() { m_StopRequest.store(0); }
    // Waits (at most the time given) until a started thread has entered the body.
    bool WaitRunning(unsigned milliseconds) const;

    static const std::int32_t TIMEOUT_MS = 25;

private:
    void Open(int);
    void Close();
    void Write(char const *const text, int length);

    Queue &m_Queue;
    std::string m_LogfileName;
    std::string m_Decoration;
    std::atomic<std::uint32_t> m_FlushRequest; // flush requests made so far
    std::atomic<std::uint32_t> m_StopRequest;
    bool m_bLogfile;
    bool m_bStderr;
    bool m_bSyslogd;
    std::unique_ptr<std::ofstream> m_pLogfile;
    std::atomic<std::uint32_t> m_Running;
    std::uint32_t m_FlushDone; // the requests seen at the start of the last finished pass
};

} // namespace local
