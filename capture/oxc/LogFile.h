#pragma once
// The text log of a recording: each line stamped with the seconds since the log was started. The
// capture program owns it and may share it between recording objects; it counts its users and
// closes the file when the last one lets go. One thread uses it at a time.
#include <cstdint>
#include <cstdio>
#include <string>

class CLogFile
{
public:
    // The start clock defaults to now.
    explicit CLogFile(std::string path);
    CLogFile(std::string path, std::uint32_t startClock);
    ~CLogFile();
    CLogFile(CLogFile const &) = delete;
    CLogFile &operator=(CLogFile const &) = delete;

    // The process clock's milliseconds (GetTickCount): what the start clock and the stamps are measured on.
    static std::uint32_t Clock();

    void Printf(char const *format, ...) __attribute__((format(printf, 2, 3)));
    bool Open(bool truncate);
    bool AddRef();
    void Release();

    bool IsOpen() const { return m_pFile != nullptr; }
    int Users() const { return m_nUsers; }
    std::string const &Path() const { return m_Path; }

private:
    std::uint32_t m_StartClock;
    std::FILE *m_pFile = nullptr;
    std::string m_Path;
    int m_nUsers = 0;
};
