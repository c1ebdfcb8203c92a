/*
 * Builds error texts from a creation time and a list of places. The constructor stores the first
 * place through addHistory; what_no_time and the stream operator both render the list through
 * writeHistory, so their formats stay alike.
 */
#include "core/SystemError.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <sstream>
#include <typeinfo>

namespace local {

std::string ClassNameOf(std::type_info const &type)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so std::free must release it; if it fails,
    // the raw type name is used.
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                      std::free);
    return std::string("class ") + (status == 0 && demangled ? demangled.get() : type.name());
}

SystemError::SystemError(char const *file, int line, std::string const &message) : time(CTimeCode::Now())
{
    addHistory(file, line, message);
}

SystemError::~SystemError() {}

void SystemError::addHistory(char const *file, int line, std::string const &message)
{
    // A null file becomes empty text, since std::string must not be built from null.
    history.push_back(StackElement{file ? file : "", static_cast<std::int32_t>(line), message});
}

void SystemError::writeHistory(std::ostream &os) const
{
    // The class is polymorphic, so typeid(*this) names the derived exception actually thrown.
    os << "Error: type=" << ClassNameOf(typeid(*this)) << ": " << '\n';
    for (auto const &e : history)
        os << "  " << e.file << ":" << e.line << ": " << e.message << '\n';
}

std::string SystemError::what() const
{
    return FormatTimeCode(time) + ": " + what_no_time();
}

std::string SystemError::what_no_time() const
{
    std::ostringstream os;
    writeHistory(os);
    return os.str();
}

std::ostream &operator<<(std::ostream &os, SystemError const &e)
{
    os << '\n' << FormatTimeCode(e.GetTime()) << ": ";
    e.writeHistory(os);
    return os << '\n';
}

}  // namespace local
