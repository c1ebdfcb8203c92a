#include "core/TimeCode.h"

#include <ace/High_Res_Timer.h>
#include <ace/Time_Value.h>

#include <sys/time.h>

#include <cstdio>
#include <ostream>

namespace local {

namespace {

std::int32_t low32(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

}  // namespace

const int CTimeCode::USEC_PER_SEC = 1000000;
// Constant-initialised (the value of ACE_Time_Value::zero), so that start-up code in
// other files may use it whatever the order of initialisation.
const CTimeCode CTimeCode::zero;

void CTimeCode::setNormalizedByAce(std::int64_t seconds, std::int64_t microseconds)
{
    const ACE_Time_Value tv(static_cast<time_t>(seconds), static_cast<suseconds_t>(microseconds));
    m_sec = low32(tv.sec());
    m_usec = low32(tv.usec());
}

CTimeCode::CTimeCode(unsigned int seconds, unsigned int microseconds)
{
    // The unsigned arguments carry the bits of signed values (a negative borrow, say).
    setNormalizedByAce(static_cast<std::int32_t>(seconds), static_cast<std::int32_t>(microseconds));
    CTimeCode::normalize();
}

CTimeCode::CTimeCode(timeval const &tv)
{
    setNormalizedByAce(low32(tv.tv_sec), low32(tv.tv_usec));
    CTimeCode::normalize();
}

CTimeCode::CTimeCode(ACE_Time_Value const &tv) : m_sec(low32(tv.sec())), m_usec(low32(tv.usec()))
{
    CTimeCode::normalize();
}

void CTimeCode::normalize()
{
    if (m_usec >= USEC_PER_SEC) {
        setNormalizedByAce(static_cast<std::int64_t>(m_sec) + m_usec / USEC_PER_SEC, m_usec % USEC_PER_SEC);
    } else if (m_usec >= 0) {
        // already normal
    } else if (m_sec != 0) {
        const std::int64_t k = 1 - m_usec / USEC_PER_SEC;
        setNormalizedByAce(static_cast<std::int64_t>(m_sec) - k,
                           static_cast<std::int64_t>(m_usec) + USEC_PER_SEC * k);
    }
    // With zero seconds the negative microseconds remain.
}

double CTimeCode::Seconds() const
{
    return static_cast<double>(m_usec) / 1000000 + m_sec;
}

double CTimeCode::Milliseconds() const
{
    return m_usec / 1000.0 + 1000.0 * m_sec;
}

std::uint64_t CTimeCode::MillisecondsAsInt() const
{
    // Truncation toward zero through a signed value, so that a negative time wraps, not traps.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(Milliseconds()));
}

std::uint64_t CTimeCode::MicrosecondsAsInt() const
{
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(m_sec) * 1000000 + m_usec);
}

CTimeCode::operator timeval() const
{
    timeval tv;
    tv.tv_sec = m_sec;
    tv.tv_usec = m_usec;
    return tv;
}

CTimeCode::operator ACE_Time_Value() const
{
    ACE_Time_Value tv;
    // Fields as they stand: ACE_Time_Value::set would normalise them.
    tv.sec(m_sec);
    tv.usec(m_usec);
    return tv;
}

CTimeCode::operator _FILETIME() const
{
    return FileTimeFromTimeValue(static_cast<ACE_Time_Value>(*this));
}

CTimeCode &CTimeCode::operator+=(CTimeCode const &other)
{
    // 32-bit sums, as on the original platform, then the dependency's rule and ours.
    setNormalizedByAce(low32(static_cast<std::int64_t>(m_sec) + other.m_sec),
                       low32(static_cast<std::int64_t>(m_usec) + other.m_usec));
    normalize();
    return *this;
}

CTimeCode &CTimeCode::operator-=(CTimeCode const &other)
{
    setNormalizedByAce(low32(static_cast<std::int64_t>(m_sec) - other.m_sec),
                       low32(static_cast<std::int64_t>(m_usec) - other.m_usec));
    normalize();
    return *this;
}

CTimeCode CTimeCode::Now()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const ACE_Time_Value tv = TimeValueFromFileTime(ft);
    CTimeCode tc;
    tc.m_sec = low32(tv.sec());
    tc.m_usec = low32(tv.usec());
    return tc;
}

CTimeCode CTimeCode::Now_hr()
{
    const ACE_Time_Value tv = ACE_High_Res_Timer::gettimeofday_hr();
    CTimeCode tc;
    tc.m_sec = low32(tv.sec());
    tc.m_usec = low32(tv.usec());
    return tc;
}

CTimeCode CTimeCode::Begin()
{
    return CTimeCode();
}

CTimeCode CTimeCode::End()
{
    // The largest value under operator<. The pair (0xFFFFFFFF s, 999999 us) of the original
    // normalised to (0 s, -1 us) in 32 bits and sorted before Begin().
    CTimeCode tc;
    tc.m_sec = INT32_MAX;
    tc.m_usec = 999999;
    return tc;
}

CTimeCodeMsec::CTimeCodeMsec(timeval const &tv) : CTimeCode(tv)
{
    RoundToMilliseconds();
}

CTimeCodeMsec::CTimeCodeMsec(CTimeCode const &tc) : CTimeCode(tc)
{
    RoundToMilliseconds();
}

void CTimeCodeMsec::normalize()
{
    CTimeCode::normalize();
    RoundToMilliseconds();
}

void CTimeCodeMsec::RoundToMilliseconds()
{
    m_usec = (m_usec / 1000) * 1000;
}

std::ostream &operator<<(std::ostream &os, CTimeCode const &tc)
{
    return os << "{sec:" << static_cast<long>(tc.sec()) << ", usec: " << static_cast<long>(tc.usec()) << "}";
}

std::string FormatTimeCode(CTimeCode const &tc)
{
    const FILETIME ft = tc;
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&ft, &st))
        return "Unable to convert time code";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d: %02d:%02d:%02d:%03d", st.wMonth, st.wDay, st.wYear,
                  st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
    return buf;
}

}  // namespace local
