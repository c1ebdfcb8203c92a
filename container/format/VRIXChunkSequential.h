/*
 * Puts one interface over a chunk and the undo layers stacked on it. Many calls go straight to
 * m_chunk, the top layer; merged reading adds a queue, priorities and a reseek point of its own.
 * Reading by stream and merged reading use the same stream cursors in the chunk, so moving a
 * cursor directly changes which packet the merged reading gets from that stream. A derived class
 * has to call InitChunk after construction to open the chunk and fill the queue. There is no
 * locking here: callers on several threads must take turns.
 */
#pragma once
// Works on one level-1 chunk: forwards to it, reads all streams merged in presentation-time
// order, refuses writes through a read-only chunk and stacks in-memory undo layers on it.
#include "container/format/IVRIXChunk.h"
#include "container/format/ManagedBuffer.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VrixIO.h"
#include "container/format/VrixPacket.h"

#include <bitset>
#include <cstdint>
#include <vector>

namespace Vrix {

// Owns its chunk through a plain pointer that the destructor deletes, which is why copying is
// ruled out: two copies would delete the same chunk.
class CVRIXChunkSequential
{
public:
    explicit CVRIXChunkSequential(ReadWriteFlag mode);
    virtual ~CVRIXChunkSequential();
    CVRIXChunkSequential(CVRIXChunkSequential const &) = delete;
    CVRIXChunkSequential &operator=(CVRIXChunkSequential const &) = delete;

    // State.
    bool IsValid() const { return m_chunk && m_chunk->IsValid(); }
    bool IsChunkWriteable() const { return m_chunk->IsChunkWriteable(); }
    bool IsChunkReadOnly() const { return m_chunk->IsChunkReadOnly(); }
    ReadWriteFlag GetOpenMode() const { return m_chunk->GetOpenMode(); }
    void SetChunkHeaderFlags(std::uint8_t value, std::uint8_t mask) { m_chunk->SetChunkHeaderFlags(value, mask); }
    std::uint8_t GetChunkHeaderFlags() const { return m_chunk->GetChunkHeaderFlags(); }
    std::uint32_t GetPresentationDuration() const { return m_chunk->GetPresentationDuration(); }
    bool CommitRequired() const { return m_chunk->CommitRequired(); }

    // Streams.
    std::vector<std::uint16_t> GetActiveStreams() const { return m_chunk->GetActiveStreams(); }
    ManagedBufferPtrType GetStreamHeader(std::uint16_t stream) const { return m_chunk->GetStreamHeader(stream); }
    std::uint32_t GetNumSamples(std::uint16_t stream) const { return m_chunk->GetNumSamples(stream); }
    std::uint32_t GetStreamLastPacketTime(std::uint16_t stream) const
    {
        return m_chunk->GetStreamLastPacketTime(stream);
    }
    std::vector<std::uint32_t> GetStreamPresentationTimes(std::uint16_t stream) const
    {
        return m_chunk->GetStreamPresentationTimes(stream);
    }
    std::vector<std::uint32_t> GetStreamDurations(std::uint16_t stream) const
    {
        return m_chunk->GetStreamDurations(stream);
    }
    std::vector<std::uint32_t> GetStreamPacketSizes(std::uint16_t stream) const
    {
        return m_chunk->GetStreamPacketSizes(stream);
    }
    std::vector<std::uint8_t> GetStreamPacketFlags(std::uint16_t stream) const
    {
        return m_chunk->GetStreamPacketFlags(stream);
    }
    void SetStreamCacheMode(std::uint16_t stream, bool on) { m_chunk->SetStreamCacheMode(stream, on); }

    // Packets by stream.
    VrixPacketPtr GetNextPacketForStream(std::uint16_t stream) { return m_chunk->GetNextPacketForStream(stream); }
    VrixPacketPtr GetPacketForStream(std::uint16_t stream, std::uint32_t time)
    {
        return m_chunk->GetPacketForStream(stream, time);
    }
    VrixPacketPtr GetPacketForStreamIndex(std::uint16_t stream, std::uint32_t index)
    {
        return m_chunk->GetPacketForStreamIndex(stream, index);
    }
    std::uint32_t GetPacketTimeForStreamIndex(std::uint16_t stream, std::uint32_t index) const
    {
        return m_chunk->GetPacketTimeForStreamIndex(stream, index);
    }
    // Where the stream's cursor stands, as an ordinal. After SeekStreamToPresentationTime this
    // turns a time into an index.
    std::uint32_t GetStreamIndex(std::uint16_t stream) const { return m_chunk->GetStreamIndex(stream); }
    // First half of a read in two steps: fills in where packets from index on can be read and
    // returns how many it placed, which may be fewer than count or 0. The array at out needs room
    // for count entries.
    std::size_t PlaceSharedReads(std::uint16_t stream, std::uint32_t index, std::size_t count, SharedPacketRead *out)
    {
        return m_chunk->PlaceSharedReads(stream, index, count, out);
    }
    // Second half, for a place filled in by PlaceSharedReads. It is const because read_run makes
    // its call of this name without holding the file's lock; there a null result leads to the
    // ordinary read by index.
    VrixPacketPtr ReadSharedPacket(std::uint16_t stream, SharedPacketRead const &place) const
    {
        return m_chunk->ReadSharedPacket(stream, place);
    }
    // Moves the cursor that merged reading uses too, but leaves the queue alone: the stream's
    // entry keeps its old time until the stream is queued again. Call the merged
    // SeekToPresentationTime to bring both into line.
    void SeekStreamToPresentationTime(std::uint16_t stream, std::uint32_t time)
    {
        m_chunk->SeekStreamToPresentationTime(stream, time);
    }
    // Counts from the stream's cursor, while the overload below starts from a time given by the
    // caller. kNoTime means there is no further packet, and merged reading relies on that to drop
    // a stream.
    std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream) const
    {
        return m_chunk->PeekNextPacketTimeStream(stream);
    }
    std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream, std::uint32_t time) const
    {
        return m_chunk->PeekNextPacketTimeStream(stream, time);
    }
    // The same pair backwards. PreviousPackets uses this one to look behind each cursor without
    // moving it.
    std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream) const
    {
        return m_chunk->PeekPreviousPacketTimeStream(stream);
    }
    std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream, std::uint32_t time) const
    {
        return m_chunk->PeekPreviousPacketTimeStream(stream, time);
    }

    // Packets at a time.
    bool IsPacketAt(std::uint16_t stream, std::uint32_t time) const { return m_chunk->IsPacketAt(stream, time); }
    std::uint8_t GetPacketFlagsAt(std::uint16_t stream, std::uint32_t time) const
    {
        return m_chunk->GetPacketFlagsAt(stream, time);
    }
    bool GetPacketDetailsAt(std::uint16_t stream, std::uint32_t time, std::uint32_t *start, std::uint32_t *duration,
                            std::uint8_t *flags) const
    {
        return m_chunk->GetPacketDetailsAt(stream, time, start, duration, flags);
    }
    bool IsRoomForPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration) const
    {
        return m_chunk->IsRoomForPacket(stream, time, duration);
    }
    bool GetIndependentFrameTimeRange(std::uint32_t *start, std::uint32_t *end) const
    {
        return m_chunk->GetIndependentFrameTimeRange(start, end);
    }
    std::uint32_t GetIndependentPrevious(std::uint16_t stream, std::uint32_t time) const
    {
        return m_chunk->GetIndependentPrevious(stream, time);
    }
    std::uint32_t GetIndependentNext(std::uint16_t stream, std::uint32_t time) const
    {
        return m_chunk->GetIndependentNext(stream, time);
    }
    void DeleteSample(std::uint16_t stream, std::uint32_t time);

    // The chunk's own reading in file order; the merged reading is not touched.
    VrixPacketPtr GetNextPacketSequential() { return m_chunk->GetNextPacketSequential(); }

    // Statistics (summed over the undo layers).
    std::uint32_t GetNumPacketsWritten() const { return m_chunk->GetNumPacketsWritten(); }
    void ClearNumPacketsWritten() { m_chunk->ClearNumPacketsWritten(); }
    std::uint32_t GetNumPacketsRead() const { return m_chunk->GetNumPacketsRead(); }
    void ClearNumPacketsRead() { m_chunk->ClearNumPacketsRead(); }
    std::uint32_t GetNumPacketsSkipped() const { return m_chunk->GetNumPacketsSkipped(); }
    void ClearNumPacketsSkipped() { m_chunk->ClearNumPacketsSkipped(); }
    std::uint64_t GetBytesWrittenToStream(std::uint16_t stream) const
    {
        return m_chunk->GetBytesWrittenToStream(stream);
    }
    void ClearBytesWrittenToStream(std::uint16_t stream) { m_chunk->ClearBytesWrittenToStream(stream); }

    // Writing.
    void AddStream(std::uint16_t id, unsigned char const *const header, std::uint32_t length);
    // Under the next free id; 255 when the largest id in use is 253 or more (nothing added).
    std::uint16_t AddStream(unsigned char const *const header, std::uint32_t length);
    std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               unsigned char const *const bytes, std::uint32_t length);
    std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               std::vector<unsigned char const *> const &buffers,
                               std::vector<std::uint32_t> const &sizes);
    std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               std::vector<unsigned char const *>::const_iterator firstBuffer,
                               std::vector<unsigned char const *>::const_iterator endBuffer,
                               std::vector<std::uint32_t>::const_iterator firstSize,
                               std::vector<std::uint32_t>::const_iterator endSize);

    // Merged reading over all streams.
    VrixPacketPtr GetNextPacket();
    VrixPacketPtr GetPreviousPacket();
    std::uint32_t PeekNextPacketTime() const;
    std::uint32_t PeekPreviousPacketTime() const;
    void SeekToPresentationTime(std::uint32_t time, bool);
    // True once the last queued packet has been taken, with no failed read needed to find out;
    // GetNextPacket throws from then on. It is also true before InitChunk has filled the queue.
    bool EndOfPresentation() const { return m_pending.empty(); }
    bool BeginOfPresentation() const;
    // Decides between packets of equal time only: the lower number is read first.
    void SetStreamPriority(std::uint16_t stream, std::uint8_t priority);
    void SetStreamSequentialAccess(std::uint16_t stream, bool on);

    // Undo points.
    void SetUndoPoint();
    // Drops the top undo layer together with the changes made in it; does nothing when there is
    // none.
    void PopUndoPoint();
    // Brings the changes of all undo layers down into the file at once. Nothing happens when no
    // undo point is set.
    void CommitChanges();

    // An edit that may fail or be cancelled: RollBack puts the file, byte for byte, and its index
    // back as they were at the point. Only without undo points (above one, changes reach the
    // file only when committed, and there they do nothing).
    void SetRollbackPoint();
    void RollBack();
    void ClearRollbackPoint();

protected:
    void InitChunk(ReadWriteFlag mode, COpenFileEventsCallback *const callback);
    void InitSequentialChunk(ReadWriteFlag mode);
    // Inline: every append passes here.
    void StoreSequentialReseekPoint()
    {
        // The first change after a rebuild notes the place and later ones keep it. With 200 at the
        // front, three appends leave the point at 200. An empty queue gives no point, so a merged
        // reading at its end stays there, even after an append, until a seek or GetPreviousPacket
        // queues something.
        if (m_reseekPoint == kNoTime)
            m_reseekPoint = m_pending.empty() ? kNoTime : m_pending.front().time;
    }
    // The chunk on disk, at the bottom of the undo stack.
    VrixFileIO &FileIO();

private:
    // One stream's place in the merge: the packet it would give next or, in PreviousPackets, the
    // one before its cursor.
    struct Pending
    {
        std::uint32_t time;
        std::uint16_t stream;
        // Copied from m_priorities when the entry is made, so that a later SetStreamPriority
        // cannot upset the order of a list already sorted.
        std::uint8_t priority;
        // Last resort in the ordering. The entries made by this class carry 0, so order of
        // insertion settles what time and priority leave equal.
        std::uint64_t tieKey;
    };
    typedef std::vector<Pending> PendingList;

    // Static, as it serves the list that PreviousPackets builds as well as m_pending. The list
    // must already be sorted, since the place is found by binary search.
    static void InsertPending(PendingList &list, Pending const &entry);
    // Entries for the packet before every merged stream's cursor.
    PendingList PreviousPackets() const;
    // Must come before a caller's stream id is used as an index into the two tables below.
    void CheckStreamId(std::uint16_t stream) const;
    void CheckWriteable(char const *what) const
    {
        if (m_chunk->IsChunkReadOnly())
            RefuseWrite(what);
    }
    // Apart from the check, so that the message is put together only when a write is refused.
    [[noreturn]] static void RefuseWrite(char const *what);

    // The top of the undo stack, owned together with the layers under it. SetUndoPoint,
    // PopUndoPoint and CommitChanges replace it, so a copy of this pointer must not be kept across
    // them.
    IVRIXChunk *m_chunk;
    // The time from which the queue has to be rebuilt before the next merged read; kNoTime when
    // the queue is up to date.
    std::uint32_t m_reseekPoint;
    // Sorted with the next packet at the front. A stream has one entry at most, and none once it
    // has run out.
    PendingList m_pending;
    // Indexed by stream id, 0 to 254, like the bits below.
    std::uint8_t m_priorities[255];
    // Streams that take part in merged reading; all of them do at first.
    std::bitset<255> m_sequentialAccess;
};

} // namespace Vrix
