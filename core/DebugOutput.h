#pragma once
// The debug output: every diagnostic text of the suite ends here. Each text is stamped
// with the UTC time and the calling thread and written as one line to the debug viewer's
// queue, or, when no viewer runs, to a log file (a folder keeps the newest ten). The standard
// output is never written: the texts reach the console (standard error) only when asked, by
// QELTA_DEBUG=1 in the environment or by a tool's -v (CDebugOutput::EchoToConsole).
#include <cstdarg>

void displayDebugString(const char *format, ...) __attribute__((format(printf, 1, 2)));
void displayDebugStringArglist(const char *format, va_list arguments) __attribute__((format(printf, 1, 0)));
