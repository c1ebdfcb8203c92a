#pragma once
#include "core/SystemError.h"

namespace local {

// The error type reserved for lens model failures; announces itself on standard error.
class LensException : public SystemError
{
public:
    LensException(char const *file, int line, char const *text);
};

}  // namespace local
