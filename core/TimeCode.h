#pragma once
// The system's time value: signed 32-bit seconds and microseconds, kept normalised.
#include "platform/win32/Time.h"

#include <boost/operators.hpp>

#include <cstdint>
#include <iosfwd>
#include <string>

struct timeval;
class ACE_Time_Value;

namespace local {

class CTimeCode : boost::additive<CTimeCode>, boost::totally_ordered<CTimeCode>
{
public:
    static const int USEC_PER_SEC;
    static const CTimeCode zero;

    constexpr CTimeCode() : m_sec(0), m_usec(0) {}
    CTimeCode(unsigned int seconds, unsigned int microseconds);
    CTimeCode(timeval const &tv);
    CTimeCode(ACE_Time_Value const &tv);
    CTimeCode(CTimeCode const &) = default;
    CTimeCode &operator=(CTimeCode const &) = default;

    double Seconds() const;
    double Milliseconds() const;
    std::uint64_t MillisecondsAsInt() const;
    std::uint64_t MicrosecondsAsInt() const;

    std::int32_t sec() const { return m_sec; }
    std::int32_t usec() const { return m_usec; }

    operator timeval() const;
    operator ACE_Time_Value() const;
    operator _FILETIME() const;

    bool operator<(CTimeCode const &other) const
    {
        return m_sec < other.m_sec || (m_sec == other.m_sec && m_usec < other.m_usec);
    }
    bool operator==(CTimeCode const &other) const
    {
        return m_sec == other.m_sec && m_usec == other.m_usec;
    }

    CTimeCode &operator+=(CTimeCode const &other);
    CTimeCode &operator-=(CTimeCode const &other);

    static CTimeCode Now();
    static CTimeCode Now_hr();
    static CTimeCode Begin();
    static CTimeCode End();

protected:
    virtual void normalize();

    // Sets the fields from a pair of any width after the dependency's normalisation,
    // keeping the low 32 bits of each as the 32-bit original did.
    void setNormalizedByAce(std::int64_t seconds, std::int64_t microseconds);

    std::int32_t m_sec;
    std::int32_t m_usec;

    friend class CTimeCodeMsec;
};

class CTimeCodeMsec : public CTimeCode
{
public:
    CTimeCodeMsec() {}
    CTimeCodeMsec(timeval const &tv);
    CTimeCodeMsec(CTimeCode const &tc);
    CTimeCodeMsec(CTimeCodeMsec const &) = default;
    CTimeCodeMsec &operator=(CTimeCodeMsec const &) = default;

private:
    void normalize() override;
    void RoundToMilliseconds();
};

std::ostream &operator<<(std::ostream &os, CTimeCode const &tc);

// "MM/DD/YYYY: hh:mm:ss:mmm" in UTC, or "Unable to convert time code".
std::string FormatTimeCode(CTimeCode const &tc);

}  // namespace local
