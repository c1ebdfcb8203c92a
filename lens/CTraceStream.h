#pragma once
// Gathers one diagnostic message with the stream operators and hands it to the trace log.
#include <sstream>

namespace local {

class CTraceStream : public std::stringstream
{
public:
    CTraceStream() {}
    // Passes the text (after prefix, when given) to LogTrace at level, then empties the stream.
    void trace(int level, char const *prefix);
};

}  // namespace local
