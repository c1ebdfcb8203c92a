/*
 * Puts the container's error codes into words for the user and switches on the libraries' console
 * echo. VrixErrorWords gives a predicate without a subject, and its callers put the file in front.
 */
#include "tools/VrixMessages.h"

#include "container/format/VrixError.h"
#include "core/DebugSink.h"

// Codes that mean the same to a user share one text, so the callers add the number to keep them
// apart.
std::string VrixErrorWords(int code)
{
    switch (code) {
    case Vrix::VrixError::eOpenFailed:
        return "cannot be opened (missing, unreadable, or not a recording)";
    case Vrix::VrixError::eReadPastEnd:
    case Vrix::VrixError::eBadChunkHeader:
        return "is not a recording, or is cut off before its first packet";
    case Vrix::VrixError::eReadError:
    case Vrix::VrixError::eSeekError:
        return "cannot be read";
    case Vrix::VrixError::eDiskFull:
        return "cannot be written: the disk is full";
    case Vrix::VrixError::eWriteError:
    case Vrix::VrixError::eNotWritable:
        return "cannot be written";
    case Vrix::VrixError::eBadPacketHeaderVersion:
    case Vrix::VrixError::eBadPacketChecksum:
    case Vrix::VrixError::eBadPacketIdentifier:
    case Vrix::VrixError::eBadPacketIndex:
        return "holds a damaged packet ('vrix check' names it, 'vrix repair' rebuilds the index)";
    case Vrix::VrixError::eMetadata:
    case Vrix::VrixError::eKLVBufferTooSmall:
    case Vrix::VrixError::eKLVTypeMismatch:
        return "holds damaged metadata";
    case Vrix::VrixError::eRepairRefused:
        return "has no valid index and was not repaired";
    // Codes without a case, even numbers that name no error, still give a phrase that fits after a
    // file name.
    default:
        return "could not be processed";
    }
}

// With one operand the failing file is taken to be that one: "a.vrix cannot be read (error N)".
// With several, the code does not tell which one failed, so the text says "a file".
std::string DescribeVrixError(Vrix::VrixError const &e, vrixtool::ParsedArgs const &args)
{
    std::string const words = VrixErrorWords(static_cast<int>(e.m_code)) + " (error " +
                              std::to_string(static_cast<int>(e.m_code)) + ")";
    if (args.operands.size() == 1)
        return args.operands[0] + " " + words;
    return "a file " + words;
}

// Passing false changes nothing; it does not switch off an echo that is already on.
void SetVerbose(bool verbose)
{
    // Without -v the console stays the tool's own (QELTA_DEBUG=1 in the environment also echoes).
    if (verbose)
        local::TheDebugOutput().EchoToConsole(true);
}
