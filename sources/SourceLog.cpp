/*
 * Formats each printf-style line into a fixed buffer, sends it to the debug log or the debug
 * output, then hands the same text to the one observer a host may have set.
 */
#include "sources/SourceLog.h"

#include "core/DebugOutput.h"
#include "core/Logger.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace local {

namespace {

std::mutex &ObserverLock()
{
    static std::mutex lock;
    return lock;
}

SourceLogObserver &Observer()
{
    static SourceLogObserver observer;
    return observer;
}

void Notify(char const *text)
{
    // Held through the call, so the observer must neither log through these functions nor replace
    // itself from inside it.
    std::lock_guard<std::mutex> guard(ObserverLock());
    if (Observer())
        Observer()(text);
}

}  // namespace

void SetSourceLogObserver(SourceLogObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    Observer() = std::move(observer);
}

void SourceLog(char const *format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    LogDebug(nullptr, "Feedwell", "%s", line);
    Notify(line);
}

void SourceDebugString(char const *format, ...)
{
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    displayDebugString("%s", line);
    Notify(line);
}

}  // namespace local
