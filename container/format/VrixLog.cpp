/*
 * Passes a printf-style format and its arguments on to the debug output.
 */
#include "container/format/VrixLog.h"

#include "core/DebugOutput.h"

#include <cstdarg>

namespace Vrix {

void VrixLogMessage(char const *format, ...)
{
    va_list ap;
    va_start(ap, format);
    displayDebugStringArglist(format, ap);
    va_end(ap);
}

} // namespace Vrix
