#pragma once
// Where the container core reports what it cannot throw (a destructor that had to close).

namespace Vrix {

void VrixLogMessage(char const *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Vrix
