// Private to VRIXLevel1Chunk.cpp: small helpers shared by the chunk's member files.
#pragma once
#include "container/format/VrixError.h"
#include "container/format/VrixLayout.h"
#include "container/format/VrixLog.h"

#include <string>

namespace Vrix {
namespace chunk_detail {

// The texts were formatted into 256-character buffers.
inline std::string Limited(std::string s)
{
    if (s.size() > 255)
        s.resize(255);
    return s;
}

[[noreturn]] inline void Fail(VrixError::tagErrorCodes code, std::string const &text)
{
    throw VrixError(code, text);
}

// One check per precondition of the stream queries.
inline void RequireStreamID(std::uint16_t stream, char const *text)
{
    if (stream > kIndexStreamID)
        Fail(VrixError::eBadStreamID, text);
}

// Larger payloads are read piece by piece, as a system read takes at most about this much.
const std::uint32_t kLargestSingleRead = 0x40000000u;

inline void RequireTime(std::uint32_t time)
{
    if (time == kNoTime)
        Fail(VrixError::eBadPresentationTime, "An illegal presentation time was specified");
}

template <class Chunk>
void RequireActive(Chunk const &chunk, std::uint16_t stream)
{
    if (!chunk.IsStreamActive(stream))
        Fail(VrixError::eInactiveStream, "The stream is inactive");
}

inline std::string NotWritableText(char const *what)
{
    return VrixFormat("Cannot perform the selected action because are not in modify or write mode: %s", what);
}

} // namespace chunk_detail
} // namespace Vrix
