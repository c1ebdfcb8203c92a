#pragma once
// The sink behind the logger: callers hand over finished record texts, and one writer
// thread ("LogWriter") writes them in batches to the debug output and to a log file.
#include <memory>

namespace local
{

class CSysLog
{
public:
    explicit CSysLog(char const *const name = "");
    virtual ~CSysLog();
    CSysLog(const CSysLog &) = delete;
    CSysLog &operator=(const CSysLog &) = delete;

    // Queues one record (never blocks). After AllStop the writer is started again.
    void Write(char const *const decoration, char const *text);
    void Write(char const *text);
    // A finished record, queued as it is.
    void Write(std::string &&record);
    // Returns when every record queued before the call has been written.
    void Flush();
    void SetDecoration(char const *const decoration);
    // Creates or empties the file at once; null or empty turns the file output off.
    void SetLogfile(char const *path);
    void SetStderr(bool on);
    void SetSyslogd(bool on);
    // Writes what is queued, stops the writer thread and waits for it.
    void AllStop();

    // Whether the writer thread runs.
    bool Running() const;

protected:
    // AllStop for the end of the process: the writer is not started again.
    void FinalStop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace local
