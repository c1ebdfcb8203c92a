#pragma once
// Base of the exceptions the libraries throw: where, what, when, and the places
// that handlers added on the way up.
#include "core/TimeCode.h"

#include <iosfwd>
#include <string>
#include <typeinfo>
#include <vector>

namespace local {

// Deliberately not a std::exception: handlers for those let it pass.
class SystemError
{
public:
    struct StackElement {
        std::string file;
        std::int32_t line;
        std::string message;
    };

    SystemError(char const *file, int line, std::string const &message);
    SystemError(SystemError const &) = default;
    SystemError &operator=(SystemError const &) = default;
    virtual ~SystemError();

    void addHistory(char const *file, int line, std::string const &message);
    std::vector<StackElement> const &getStackTrace() const { return history; }
    CTimeCode GetTime() const { return time; }

    // The time text, ": ", then what_no_time.
    virtual std::string what() const;
    // "Error: type=<class name>: " and one line per place, oldest first.
    virtual std::string what_no_time() const;

    // The type line and the places, written to a stream.
    void writeHistory(std::ostream &os) const;

private:
    std::vector<StackElement> history;
    CTimeCode time;
};

std::ostream &operator<<(std::ostream &os, SystemError const &e);

// The class name of a type as the original compiler spelt it ("class local::LensException").
std::string ClassNameOf(std::type_info const &type);

}  // namespace local
