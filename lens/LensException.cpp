#include "lens/LensException.h"

#include "core/DebugOutput.h"

#include <cstdio>

namespace local {

LensException::LensException(char const *file, int line, char const *text)
    : SystemError(file, line, text ? text : "")
{
    // To the debug output, not the console of whatever program met the lens.
    displayDebugString("Lens exception in %s at %d: %s\n", file ? file : "", line, text ? text : "");
}

}  // namespace local
