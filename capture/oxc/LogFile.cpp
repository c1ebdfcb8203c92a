#include "capture/oxc/LogFile.h"

#include "platform/win32/Clock.h"

#include <cstdarg>
#include <utility>

CLogFile::CLogFile(std::string path) : CLogFile(std::move(path), Clock()) {}

CLogFile::CLogFile(std::string path, std::uint32_t startClock) : m_StartClock(startClock), m_Path(std::move(path)) {}

CLogFile::~CLogFile()
{
    // The program may forget its last Release; the file is closed all the same.
    if (m_pFile)
        std::fclose(m_pFile);
}

std::uint32_t CLogFile::Clock()
{
    return GetTickCount();
}

void CLogFile::Printf(char const *format, ...)
{
    if (!m_pFile)
        return;
    // Unsigned difference: the stamp stays right across the 49-day wrap of the 32-bit clock.
    std::uint32_t const elapsed = Clock() - m_StartClock;
    std::fprintf(m_pFile, "%08.3fs\t", elapsed / 1000.0);
    va_list args;
    va_start(args, format);
    std::vfprintf(m_pFile, format, args);
    va_end(args);
    std::fputc('\n', m_pFile);
}

bool CLogFile::Open(bool truncate)
{
    std::FILE *f = std::fopen(m_Path.c_str(), truncate ? "w" : "a");
    if (!f) {
        m_nUsers = 0;
        return false;
    }
    // A file still open from before is closed, so that it is not leaked; the warning says so.
    bool const wasOpen = m_nUsers != 0;
    if (m_pFile)
        std::fclose(m_pFile);
    m_pFile = f;
    if (wasOpen)
        Printf("WARNING: Previous log file not closed before new one opened");
    m_nUsers = 1;
    return true;
}

bool CLogFile::AddRef()
{
    if (m_nUsers == 0) {
        if (!Open(false))
            return false;
        Printf("Restarted log file");
    }
    ++m_nUsers;
    return true;
}

void CLogFile::Release()
{
    if (m_nUsers > 0)
        --m_nUsers;
    if (m_nUsers > 0) {
        if (m_pFile)
            std::fflush(m_pFile);
        return;
    }
    if (m_pFile) {
        Printf("End of Log");
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}
