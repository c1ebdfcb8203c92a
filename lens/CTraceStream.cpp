#include "lens/CTraceStream.h"

#include "core/Logger.h"

namespace local {

void CTraceStream::trace(int level, char const *prefix)
{
    std::string const text = str();
    if (prefix)
        LogTrace(static_cast<unsigned char>(level), "%s%s", prefix, text.c_str());
    else
        LogTrace(static_cast<unsigned char>(level), "%s", text.c_str());
    str(std::string());
    clear();
}

}  // namespace local
