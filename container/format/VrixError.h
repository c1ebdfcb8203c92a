/*
 * Declares what the container code throws on failure: a code for a program to act on and a message
 * for people to read, with VrixFormat to build that message. The class has no base class, so a
 * handler for std::exception does not catch it.
 */
#pragma once
// The one exception type of the container format core.
#include <string>

namespace Vrix {

class VrixError
{
public:
    // The numbers leave out 5, 8, 9, 19, 23 and 27, so a table indexed by code must allow for
    // gaps.
    enum tagErrorCodes {
        eBadOpenMode = 0,
        eOpenFailed = 1,
        eBadFileHandle = 2,
        eReadPastEnd = 3,
        eReadError = 4,
        eBadChunkHeader = 6,
        eSeekError = 7,
        eBadPacketIndex = 10,
        eBadPacketHeaderVersion = 11,
        eDiskFull = 12,
        eWriteError = 13,
        eDuplicatePacket = 14,
        eStreamInUse = 15,
        eStreamCreationFailed = 16,
        eBadStreamID = 17,
        eNotWritable = 18,
        eInactiveStream = 20,
        eBufferCountMismatch = 21,
        eMetadata = 22,
        eKLVBufferTooSmall = 24,
        eBadPresentationTime = 25,
        eNonSequentialWrite = 26,
        eKLVTypeMismatch = 28,
        eNoPacketAtTime = 29,
        eBadPacketChecksum = 30,
        eBadPacketIdentifier = 31,
        eBadMergeDepth = 32,
        eRepairRefused = 33
    };

    VrixError(tagErrorCodes code, std::string const &message);
    VrixError(VrixError const &) = default;
    VrixError &operator=(VrixError const &) = default;
    ~VrixError() = default;

    tagErrorCodes m_code;
    std::string m_message;
};

// printf-style formatting of an error text into a std::string (the texts are short).
std::string VrixFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace Vrix
