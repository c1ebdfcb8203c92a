/*
 * Declares the abstract interface to one container chunk, with the small record used for reading
 * packets concurrently. Most operations are pure virtual; the few bodies here derive access
 * questions from the open mode or give a neutral answer for shared reads. A caller wanting
 * parallel reads fills an array through PlaceSharedReads, passes each entry to ReadSharedPacket,
 * and goes back to the ordinary getters for whatever was not placed or came back null. Streams are
 * addressed by a 16-bit number, packets by a 32-bit time or ordinal.
 */
#pragma once
// The abstract container chunk: every user reaches a chunk through this interface.
#include "container/format/ManagedBuffer.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VrixIO.h"
#include "container/format/VrixPacket.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vrix {

// A forward declaration is enough because GetTOC only passes a pointer; code that uses the table
// needs its full definition.
class IIChunkTOC;

// Where one packet lies, for a reader that reads it by itself (IVRIXChunk::PlaceSharedReads).
struct SharedPacketRead
{
    // 64 bits wide, unlike time and length, so a place beyond 4 GiB can be expressed.
    std::uint64_t offset;
    std::uint32_t time;
    std::uint32_t length;   // of the payload
};

class IVRIXChunk
{
public:
    // Virtual so that deleting through an IVRIXChunk pointer runs the implementation's destructor.
    virtual ~IVRIXChunk() {}

    virtual void SetChunkHeaderFlags(std::uint8_t value, std::uint8_t mask) = 0;
    virtual std::uint8_t GetChunkHeaderFlags() = 0;
    virtual bool IsValid() const = 0;
    // Judged from the open mode alone; it does not consult IsValid. A mode added to ReadWriteFlag
    // counts as not writeable until it is listed here.
    virtual bool IsChunkWriteable() const
    {
        ReadWriteFlag m = GetOpenMode();
        return m == eModify || m == eCreateNew || m == eCreateOrTruncate;
    }
    // Compares with eReadOnly instead of negating IsChunkWriteable, so a mode that neither method
    // names answers false to both.
    virtual bool IsChunkReadOnly() const { return GetOpenMode() == eReadOnly; }
    virtual ReadWriteFlag GetOpenMode() const = 0;
    virtual void InitChunk(ReadWriteFlag mode, COpenFileEventsCallback *callback) = 0;
    virtual void CloseChunk() = 0;
    virtual void CommitChunk() = 0;
    virtual void AddStream(std::uint16_t stream, unsigned char const *header, std::uint32_t length) = 0;
    virtual std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                       std::uint8_t flags, std::vector<unsigned char const *> const &buffers,
                                       std::vector<std::uint32_t> const &sizes) = 0;
    // The contiguous form of the call above. A derived class that declares only one of the two
    // overloads hides the other by name and, as both are pure, stays abstract.
    virtual std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                       std::uint8_t flags, unsigned char const *buffer, std::uint32_t length) = 0;
    virtual std::vector<std::uint16_t> GetActiveStreams() const = 0;
    virtual bool IsStreamActive(std::uint16_t stream) const = 0;
    virtual bool IsStreamEmpty(std::uint16_t stream) const = 0;
    virtual VrixPacketPtr GetNextPacketSequential() = 0;
    virtual VrixPacketPtr GetNextPacketForStream(std::uint16_t stream) = 0;
    virtual VrixPacketPtr GetPacketForStream(std::uint16_t stream, std::uint32_t time) = 0;
    // Keyed by ordinal where GetPacketForStream is keyed by time. Both are std::uint32_t, so the
    // compiler will not catch one passed for the other.
    virtual VrixPacketPtr GetPacketForStreamIndex(std::uint16_t stream, std::uint32_t ordinal) = 0;
    virtual std::uint32_t GetPacketTimeForStreamIndex(std::uint16_t stream, std::uint32_t ordinal) const = 0;
    virtual std::uint32_t GetStreamIndex(std::uint16_t stream) const = 0;
    // Where the packets from `ordinal` on of a stream lie (at most `count`), so that several
    // threads may each read theirs with ReadSharedPacket outside the lock they share for
    // everything else. Stops at the first that must be read the ordinary way; none by default.
    virtual std::size_t PlaceSharedReads(std::uint16_t, std::uint32_t, std::size_t, SharedPacketRead *)
    {
        // Nothing is written to the array here, so callers must look only at as many entries as
        // the returned count. If 8 are asked for and 3 placed, entries 0 to 2 are usable and
        // ordinal + 3 takes the ordinary path.
        return 0;
    }
    // The packet at a place, read by one positioned read that changes nothing here and may run
    // beside others; null when the bytes there are not that packet (the ordinary read tells why).
    virtual VrixPacketPtr ReadSharedPacket(std::uint16_t, SharedPacketRead const &) const { return VrixPacketPtr(); }
    virtual void SeekStreamToPresentationTime(std::uint16_t stream, std::uint32_t time) = 0;
    virtual void DeleteSample(std::uint16_t stream, std::uint32_t time) = 0;
    virtual void DeleteStream(std::uint16_t stream) = 0;
    virtual ManagedBufferPtrType GetStreamHeader(std::uint16_t stream) = 0;
    virtual std::uint32_t GetNumSamples(std::uint16_t stream) const = 0;
    virtual std::uint32_t GetPresentationDuration() const = 0;
    virtual std::uint32_t GetStreamLastPacketTime(std::uint16_t stream) const = 0;
    virtual std::vector<std::uint32_t> GetStreamPresentationTimes(std::uint16_t stream) const = 0;
    virtual std::vector<std::uint32_t> GetStreamDurations(std::uint16_t stream) const = 0;
    virtual std::vector<std::uint32_t> GetStreamPacketSizes(std::uint16_t stream) const = 0;
    virtual std::vector<std::uint8_t> GetStreamPacketFlags(std::uint16_t stream) const = 0;
    // The Peek methods are const, unlike GetNextPacketForStream, so a time can be asked for
    // through a const chunk.
    virtual std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream) const = 0;
    virtual std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream) const = 0;
    virtual bool IsPacketAt(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual bool GetIndependentFrameTimeRange(std::uint32_t *start, std::uint32_t *end) const = 0;
    virtual std::uint32_t GetIndependentPrevious(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual std::uint32_t GetIndependentNext(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual std::uint8_t GetPacketFlagsAt(std::uint16_t stream, std::uint32_t time) const = 0;
    virtual bool IsRoomForPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration) const = 0;
    virtual bool GetPacketDetailsAt(std::uint16_t stream, std::uint32_t time, std::uint32_t *start,
                                    std::uint32_t *duration, std::uint8_t *flags) const = 0;
    virtual void SetStreamCacheMode(std::uint16_t stream, bool on) = 0;
    virtual bool GetStreamCacheMode(std::uint16_t stream) const = 0;
    // Reading and clearing are separate calls, so a count taken over an interval needs both under
    // one lock if other threads use the chunk.
    virtual std::uint32_t GetNumPacketsWritten() const = 0;
    virtual void ClearNumPacketsWritten() = 0;
    virtual std::uint32_t GetNumPacketsRead() const = 0;
    virtual void ClearNumPacketsRead() = 0;
    virtual std::uint32_t GetNumPacketsSkipped() const = 0;
    virtual void ClearNumPacketsSkipped() = 0;
    // Kept per stream and in 64 bits, whereas the packet counters above take no stream and are
    // 32-bit.
    virtual std::uint64_t GetBytesWrittenToStream(std::uint16_t stream) const = 0;
    virtual void ClearBytesWrittenToStream(std::uint16_t stream) = 0;
    virtual std::uint32_t GetUndoDepth() const = 0;
    virtual IVRIXChunk *PopUndoLevel() = 0;
    virtual void AttachToBase(IVRIXChunk *base) = 0;
    virtual IIChunkTOC *GetTOC() = 0;
    virtual IVRIXChunk *MergeChunk(std::uint32_t to) = 0;
    virtual IVRIXChunk *GetChunkAtDepth(std::uint32_t n) = 0;
    virtual void DiscardLevels(std::uint32_t n) = 0;
    virtual bool CommitRequired() const = 0;
};

} // namespace Vrix
