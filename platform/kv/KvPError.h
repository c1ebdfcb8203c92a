#pragma once
// What the broadcast layer throws when a channel or its settings cannot be used; what() says why.
#include <stdexcept>
#include <string>

namespace local {

class BadParametersError : public std::runtime_error
{
public:
    explicit BadParametersError(std::string const &why) : std::runtime_error(why) {}
};

}  // namespace local
