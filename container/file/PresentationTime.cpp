#include "container/file/PresentationTime.h"

#include "core/NoTime.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Vrix {

namespace {

using local::kNoTime;

void SkipBlanks(const char *&p)
{
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
}

// As scanf's "%d" (which skips blanks itself); out of int range counts as no value, since
// scanf's result is undefined there.
bool ReadInt(const char *&p, long long &value)
{
    SkipBlanks(p);
    if (!(std::isdigit(static_cast<unsigned char>(*p)) ||
          ((*p == '+' || *p == '-') && std::isdigit(static_cast<unsigned char>(p[1])))))
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoll(p, &end, 10);
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return false;
    p = end;
    return true;
}

bool ReadColon(const char *&p)
{
    SkipBlanks(p);
    if (*p != ':')
        return false;
    ++p;
    return true;
}

}  // namespace

std::string FormatPresentationTimeString(uint32_t ms)
{
    if (ms == kNoTime)
        return "INVALID PRESENTATION TIME";
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u.%03u", ms / 3600000u, (ms % 3600000u) / 60000u,
                  (ms % 60000u) / 1000u, ms % 1000u);
    return text;
}

uint32_t PresentationTimeFromString(std::string const &text)
{
    const char *p = text.c_str();
    long long hours, minutes;
    if (!ReadInt(p, hours) || !ReadColon(p) || !ReadInt(p, minutes) || !ReadColon(p))
        return kNoTime;
    SkipBlanks(p);
    char *end = nullptr;
    double const seconds = std::strtod(p, &end);
    if (end == p)
        return kNoTime;
    // Negative fields and results past the last valid time are refused rather than wrapped.
    if (hours < 0 || minutes < 0 || !(seconds >= 0.0))
        return kNoTime;
    // The nudge of a few units in the last place keeps a decimal text such as "0.29" from
    // truncating to one millisecond less (0.29 * 1000 is 289.99999999999997 in binary).
    double const product = seconds * 1000.0;
    double const secondsMs = std::trunc(product + product * 1e-12);
    if (!(secondsMs <= 4294967294.0))
        return kNoTime;
    unsigned long long const total = static_cast<unsigned long long>(hours) * 3600000ull +
                                     static_cast<unsigned long long>(minutes) * 60000ull +
                                     static_cast<unsigned long long>(secondsMs);
    if (total > 0xFFFFFFFEull)
        return kNoTime;
    return static_cast<uint32_t>(total);
}

}  // namespace Vrix
