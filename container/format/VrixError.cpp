/*
 * Holds the constructor of the container format's exception and a printf-style formatter that
 * measures a text first and then fills a buffer of just that size.
 */
#include "container/format/VrixError.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Vrix {

VrixError::VrixError(tagErrorCodes code, std::string const &message) : m_code(code), m_message(message) {}

std::string VrixFormat(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list ap2;
    // The measuring call uses up ap, so the second pass needs its own copy.
    va_copy(ap2, ap);
    int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

} // namespace Vrix
