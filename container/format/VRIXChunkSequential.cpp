/*
 * Merges the streams of a chunk into one reading by presentation time and passes writes and undo
 * steps on to the chunk. m_pending holds at most one entry per stream, sorted, with the time of
 * the packet that stream gives next. GetNextPacket takes the front entry, reads from that stream's
 * cursor in the chunk and queues the stream again. Appends, deletes and the undo steps that alter
 * the chunk do not mend this queue: they note its front time, and the next GetNextPacket rebuilds
 * it from there. Undo layers lie in memory above the file's chunk, with m_chunk at the top.
 */
#include "container/format/VRIXChunkSequential.h"

#include "container/format/VRIXLevel1Chunk.h"

#include <algorithm>
#include <memory>

namespace Vrix {

namespace {

// Midway in the byte's range, so one stream can be moved ahead of the untouched ones (lower) or
// behind them (higher).
const std::uint8_t kDefaultPriority = 128;

} // namespace

// Makes the chunk without opening it: the queue is empty and nothing can be read in merged order
// until InitChunk has run.
CVRIXChunkSequential::CVRIXChunkSequential(ReadWriteFlag mode)
    : m_chunk(new CVRIXLevel1Chunk<VrixFileIO>(mode)), m_reseekPoint(kNoTime)
{
    std::fill(m_priorities, m_priorities + 255, kDefaultPriority);
    m_sequentialAccess.set();
}

CVRIXChunkSequential::~CVRIXChunkSequential()
{
    // The top chunk owns the layers below it; deleting it commits and closes the chunk on disk.
    delete m_chunk;
}

// The chunk is opened first, because filling the queue asks it for its active streams and their
// first packets.
void CVRIXChunkSequential::InitChunk(ReadWriteFlag mode, COpenFileEventsCallback *const callback)
{
    m_chunk->InitChunk(mode, callback);
    InitSequentialChunk(mode);
}

void CVRIXChunkSequential::InitSequentialChunk(ReadWriteFlag mode)
{
    // An existing file gets its queue filled from time 0; a new or emptied one has nothing to
    // queue. Any other mode is an error.
    switch (mode) {
    case eReadOnly:
    case eModify:
        SeekToPresentationTime(0, false);
        break;
    case eCreateNew:
    case eCreateOrTruncate:
        break;
    default:
        throw VrixError(VrixError::eOpenFailed, "Opening the specified Vrix file failed.");
    }
}

VrixFileIO &CVRIXChunkSequential::FileIO()
{
    // The depth counts the file's chunk too, and position 0 is the top: at a depth of 3 the file
    // is at position 2, and without undo layers at 0.
    IVRIXChunk *bottom = m_chunk->GetChunkAtDepth(m_chunk->GetUndoDepth() - 1);
    CVRIXLevel1Chunk<VrixFileIO> *file = dynamic_cast<CVRIXLevel1Chunk<VrixFileIO> *>(bottom);
    if (!file)
        throw VrixError(VrixError::eOpenFailed, "Opening the specified Vrix file failed.");
    return *file;
}

void CVRIXChunkSequential::RefuseWrite(char const *what)
{
    throw VrixError(VrixError::eNonSequentialWrite, std::string("A non-sequential operation was attempted: ") + what);
}

void CVRIXChunkSequential::AddStream(std::uint16_t id, unsigned char const *const header, std::uint32_t length)
{
    CheckWriteable("Adding a stream to a non-write file");
    StoreSequentialReseekPoint();
    m_chunk->AddStream(id, header, length);
}

std::uint16_t CVRIXChunkSequential::AddStream(unsigned char const *const header, std::uint32_t length)
{
    std::vector<std::uint16_t> active = m_chunk->GetActiveStreams();
    // One above the largest id in use; gaps are not filled. Ids 1 and 4 give 5, and no streams at
    // all give 0.
    std::uint16_t id = 0;
    if (!active.empty()) {
        std::uint16_t largest = *std::max_element(active.begin(), active.end());
        if (largest >= kMaxStreamID)
            return kNoStream;
        id = static_cast<std::uint16_t>(largest + 1);
    }
    m_chunk->AddStream(id, header, length);
    return id;
}

std::uint64_t CVRIXChunkSequential::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                 std::uint8_t flags, unsigned char const *const bytes,
                                                 std::uint32_t length)
{
    // Checked before the reseek point is noted, so that a refused append leaves the merged reading
    // as it was.
    CheckWriteable("Appending a packet to a non-write file");
    StoreSequentialReseekPoint();
    return m_chunk->AppendPacket(stream, time, duration, flags, bytes, length);
}

std::uint64_t CVRIXChunkSequential::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                 std::uint8_t flags, std::vector<unsigned char const *> const &buffers,
                                                 std::vector<std::uint32_t> const &sizes)
{
    // The lists as they are: no copies of them.
    CheckWriteable("Appending a packet to a non-write file");
    StoreSequentialReseekPoint();
    return m_chunk->AppendPacket(stream, time, duration, flags, buffers, sizes);
}

std::uint64_t CVRIXChunkSequential::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                 std::uint8_t flags,
                                                 std::vector<unsigned char const *>::const_iterator firstBuffer,
                                                 std::vector<unsigned char const *>::const_iterator endBuffer,
                                                 std::vector<std::uint32_t>::const_iterator firstSize,
                                                 std::vector<std::uint32_t>::const_iterator endSize)
{
    CheckWriteable("Appending a packet to a non-write file");
    StoreSequentialReseekPoint();
    // Copies the two ranges of pointers and sizes into lists of their own; the packet's bytes are
    // not copied here.
    return m_chunk->AppendPacket(stream, time, duration, flags, std::vector<unsigned char const *>(firstBuffer, endBuffer),
                                 std::vector<std::uint32_t>(firstSize, endSize));
}

void CVRIXChunkSequential::DeleteSample(std::uint16_t stream, std::uint32_t time)
{
    // A deleted packet may be the one queued next for its stream: rebuild the merge before reading.
    if (!m_chunk->IsChunkReadOnly())
        StoreSequentialReseekPoint();
    m_chunk->DeleteSample(stream, time);
}

// Keeps the list sorted by time, then by priority with the lower number first. At time 40 a stream
// of priority 100 goes before one of priority 128. A full tie goes behind its equals, so a stream
// just read and queued again waits for the others that have the same time and priority.
void CVRIXChunkSequential::InsertPending(PendingList &list, Pending const &entry)
{
    PendingList::iterator at =
        std::upper_bound(list.begin(), list.end(), entry, [](Pending const &a, Pending const &b) {
            if (a.time != b.time)
                return a.time < b.time;
            if (a.priority != b.priority)
                return a.priority < b.priority;
            return a.tieKey < b.tieKey;
        });
    list.insert(at, entry);
}

void CVRIXChunkSequential::SeekToPresentationTime(std::uint32_t time, bool)
{
    // Rebuilds the whole queue. Streams left out of sequential access are skipped and keep their
    // cursors in the chunk.
    m_pending.clear();
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s) {
        if (!m_sequentialAccess.test(s) || !m_chunk->IsStreamActive(s))
            continue;
        m_chunk->SeekStreamToPresentationTime(s, time);
        // The time queued is that of the packet the cursor found, not the time asked for; kNoTime
        // means the stream has no more, and it gets no entry.
        std::uint32_t next = m_chunk->PeekNextPacketTimeStream(s);
        if (next != kNoTime)
            InsertPending(m_pending, Pending{next, s, m_priorities[s], 0});
    }
    // The queue is fresh now. Were the point kept, each GetNextPacket would seek back to it and
    // the reading would not advance.
    m_reseekPoint = kNoTime;
}

VrixPacketPtr CVRIXChunkSequential::GetNextPacket()
{
    // The rebuild waits until a packet is wanted, so a hundred appends in a row cost one rebuild
    // and not a hundred.
    if (m_reseekPoint != kNoTime)
        SeekToPresentationTime(m_reseekPoint, false);
    if (m_pending.empty())
        throw VrixError(VrixError::eReadPastEnd, "Read past end of file");
    // Taken out before the read, as the entry's time is spent. The stream returns to the queue
    // only if it has another packet.
    std::uint16_t s = m_pending.front().stream;
    m_pending.erase(m_pending.begin());
    VrixPacketPtr packet;
    try {
        packet = m_chunk->GetNextPacketForStream(s);
    } catch (VrixError const &) {
        // The chunk passed over the damaged packet: the stream goes on with the one after it.
        std::uint32_t next = m_chunk->PeekNextPacketTimeStream(s);
        if (next != kNoTime)
            InsertPending(m_pending, Pending{next, s, m_priorities[s], 0});
        throw;
    }
    if (!packet)
        return packet;
    // Asked after the read, which has moved the stream's cursor on to the following packet.
    std::uint32_t next = m_chunk->PeekNextPacketTimeStream(s);
    if (next != kNoTime)
        InsertPending(m_pending, Pending{next, s, m_priorities[s], 0});
    return packet;
}

std::uint32_t CVRIXChunkSequential::PeekNextPacketTime() const
{
    return m_pending.empty() ? kNoTime : m_pending.front().time;
}

// Works the list out from the cursors at each call and moves none of them. It is sorted forwards,
// so the packet just before the merged position is at the back; at equal times that is the one
// with the higher priority number.
CVRIXChunkSequential::PendingList CVRIXChunkSequential::PreviousPackets() const
{
    PendingList previous;
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s) {
        if (!m_sequentialAccess.test(s) || !m_chunk->IsStreamActive(s))
            continue;
        std::uint32_t t = m_chunk->PeekPreviousPacketTimeStream(s);
        if (t != kNoTime)
            InsertPending(previous, Pending{t, s, m_priorities[s], 0});
    }
    return previous;
}

std::uint32_t CVRIXChunkSequential::PeekPreviousPacketTime() const
{
    PendingList previous = PreviousPackets();
    return previous.empty() ? kNoTime : previous.back().time;
}

bool CVRIXChunkSequential::BeginOfPresentation() const
{
    return PeekPreviousPacketTime() == kNoTime;
}

// Steps back one packet, so that GetNextPacket would give the same one again. At the beginning it
// returns null, where GetNextPacket at the end throws.
VrixPacketPtr CVRIXChunkSequential::GetPreviousPacket()
{
    PendingList previous = PreviousPackets();
    if (previous.empty())
        return VrixPacketPtr();
    std::uint32_t t = previous.back().time;
    std::uint16_t s = previous.back().stream;
    m_chunk->SeekStreamToPresentationTime(s, t);
    VrixPacketPtr packet = m_chunk->GetNextPacketForStream(s);
    // Reading moved the cursor past the packet, so it is set back. If the stream was queued at 80
    // and its previous packet is at 40, the cursor returns to 40 and the entry for 80 gives way to
    // one for 40.
    m_chunk->SeekStreamToPresentationTime(s, t);
    PendingList::iterator own = std::find_if(m_pending.begin(), m_pending.end(),
                                             [s](Pending const &p) { return p.stream == s; });
    // A stream that had run out has no entry to remove, but gets one below.
    if (own != m_pending.end())
        m_pending.erase(own);
    InsertPending(m_pending, Pending{t, s, m_priorities[s], 0});
    return packet;
}

void CVRIXChunkSequential::CheckStreamId(std::uint16_t stream) const
{
    // The tables hold ids 0..254 only.
    if (stream > kIndexStreamID)
        throw VrixError(VrixError::eBadStreamID, "Illegal stream ID");
}

void CVRIXChunkSequential::SetStreamPriority(std::uint16_t stream, std::uint8_t priority)
{
    CheckStreamId(stream);
    // Entries already queued keep the priority they were made with; the new one counts when the
    // stream is next queued.
    m_priorities[stream] = priority;
}

void CVRIXChunkSequential::SetStreamSequentialAccess(std::uint16_t stream, bool on)
{
    CheckStreamId(stream);
    // Takes effect when SeekToPresentationTime next rebuilds the queue; the present queue is left
    // alone.
    m_sequentialAccess.set(stream, on);
}

void CVRIXChunkSequential::SetUndoPoint()
{
    // Owned here until it is attached, so that an exception on the way frees the new layer and
    // leaves m_chunk as it was.
    std::unique_ptr<IVRIXChunk> layer(new CVRIXLevel1Chunk<VrixMemIO>(eCreateOrTruncate));
    layer->InitChunk(eCreateOrTruncate, nullptr);
    layer->AttachToBase(m_chunk);
    m_chunk = layer.release();
}

void CVRIXChunkSequential::PopUndoPoint()
{
    // A depth of 1 is the file's chunk by itself, with no layer to drop.
    if (m_chunk->GetUndoDepth() <= 1)
        return;
    // The chunk below kept its own stream cursors: rebuild the merge where it stood.
    StoreSequentialReseekPoint();
    m_chunk = m_chunk->PopUndoLevel();
}

void CVRIXChunkSequential::CommitChanges()
{
    std::uint32_t depth = m_chunk->GetUndoDepth();
    if (depth <= 1)
        return;
    StoreSequentialReseekPoint();
    // Folds every layer into the chunk at the bottom: at a depth of 3, two levels. What comes back
    // is the new top and is then committed. Without layers the method has already returned, and
    // CommitChunk is not called.
    m_chunk = m_chunk->MergeChunk(depth - 1);
    m_chunk->CommitChunk();
}

namespace {

// A file opened for reading takes no change to undo (its writes are refused as they come).
CVRIXLevel1Chunk<VrixFileIO> *FileChunkAlone(IVRIXChunk *top)
{
    // Null tells the three rollback methods to do nothing: for a read-only chunk, while undo
    // layers are present, or when the top is not a chunk on disk.
    if (top->IsChunkReadOnly() || top->GetUndoDepth() != 1)
        return nullptr;
    return dynamic_cast<CVRIXLevel1Chunk<VrixFileIO> *>(top);
}

} // namespace

void CVRIXChunkSequential::SetRollbackPoint()
{
    if (CVRIXLevel1Chunk<VrixFileIO> *file = FileChunkAlone(m_chunk))
        file->SetRollbackPoint();
}

void CVRIXChunkSequential::RollBack()
{
    if (CVRIXLevel1Chunk<VrixFileIO> *file = FileChunkAlone(m_chunk)) {
        // The merge is rebuilt where it stood, over the index as it was.
        StoreSequentialReseekPoint();
        file->RollBack();
    }
}

void CVRIXChunkSequential::ClearRollbackPoint()
{
    if (CVRIXLevel1Chunk<VrixFileIO> *file = FileChunkAlone(m_chunk))
        file->ClearRollbackPoint();
}

} // namespace Vrix
