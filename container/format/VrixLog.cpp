#include "container/format/VrixLog.h"

#include <cstdarg>
#include <cstdio>

namespace Vrix {

void VrixLogMessage(char const *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

} // namespace Vrix
