/*
 * Passes a lens failure to the base error and prints it on construction, even if later caught.
 */
#include "lens/LensException.h"

#include <cstdio>

namespace local {

LensException::LensException(char const *file, int line, char const *text)
    : SystemError(file, line, text ? text : "")
{
    std::fprintf(stderr, "Lens exception in %s at %d: %s\n", file ? file : "", line, text ? text : "");
}

}  // namespace local
