#pragma once
// The sources' log lines: to the debug log or the debug output, and to one observer that a host
// (or a test) may set to see what its sources report.
#include <functional>
#include <string>

namespace local {

typedef std::function<void(std::string const &line)> SourceLogObserver;

// Replaces the observer (an empty function removes it); lines from any thread reach it.
void SetSourceLogObserver(SourceLogObserver observer);

// The debug log.
void SourceLog(char const *format, ...) __attribute__((format(printf, 1, 2)));
// The debug output.
void SourceDebugString(char const *format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace local
