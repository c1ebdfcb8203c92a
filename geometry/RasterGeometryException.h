/*
 * Passes a source file, line and text to SystemError under a type that handlers can catch
 * separately.
 */
#pragma once
#include "core/SystemError.h"

namespace local {

class RasterGeometryException : public SystemError
{
public:
    RasterGeometryException(char const *file, int line, char const *text) : SystemError(file, line, text) {}
};

}  // namespace local
