/*
 * An error type that adds four shared message texts to SystemError and hands file, line and text
 * on unchanged.
 */
#pragma once
#include "core/SystemError.h"

#include <string>

namespace local {

class SerializationFailure : public SystemError
{
public:
    static char const *const IncompleteError;
    static char const *const InputError;
    static char const *const OutputError;
    static char const *const VersionError;

    SerializationFailure(char const *file, int line, std::string const &text) : SystemError(file, line, text) {}
};

}  // namespace local
