// Repair scan and merge of undo layers.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

namespace Vrix {
namespace recover_detail {

// A packet header the scan takes: version 1 or 2, the identifier, a matching checksum, a stream
// id that fits, and a payload that lies wholly inside the byte stream.
struct FoundHeader
{
    std::uint64_t offset = 0;
    VrixPacketHeader header;
    std::uint64_t End() const { return offset + PacketHeaderSize(header.version) + header.payloadLength; }
};

inline bool TakeHeader(std::uint8_t const *p, std::uint64_t available, std::uint64_t offset, std::uint64_t end,
                       FoundHeader &found)
{
    if (available < kPacketHeaderSizeV1 || (p[0] != 1 && p[0] != 2))
        return false;
    if (p[12] != kPacketIdentifier[0] || p[13] != kPacketIdentifier[1] || p[14] != kPacketIdentifier[2])
        return false;
    std::uint32_t const size = PacketHeaderSize(p[0]);
    if (available < size)
        return false;
    // The sum straight from the bytes: re-encoding the decoded header costs more than the sum.
    if (PacketHeaderBytesChecksum(p, p[0]) != p[15])
        return false;
    VrixPacketHeader h = DecodePacketHeader(p, size);
    if (h.streamID > kDeletedStreamID)
        return false;
    // A payload cut off by the end is a failed candidate, not the end of the scan.
    if (offset > end || end - offset < static_cast<std::uint64_t>(size) + h.payloadLength)
        return false;
    found.offset = offset;
    found.header = h;
    return true;
}

// Walks the byte stream from header to header and, past damage, byte by byte, without reading
// payloads. Reads go through `readAt` (exactly n bytes at a position below the end): a header
// alone where large packets follow one another, and, where small ones come, through them to the
// next header, so that neither a system call per small packet nor the copy of a large payload is
// paid.
//
// It always ends: the byte search never looks at a candidate below the floor it is given, and
// the caller raises the floor to one past every header it takes, so no stretch is searched twice
// and each header taken lies above the one before.
template <class ReadAt, class Tick>
class HeaderScanner
{
public:
    static constexpr std::uint32_t kBlock = 65536;
    // Packets of at most this size are read through: the bytes up to the next header cost less
    // to copy than a system call. Larger ones are jumped over (4 KiB ones too).
    static constexpr std::uint32_t kBlockPacket = 2048;
    // This many small packets expected in a row make a run, read in blocks.
    static constexpr std::uint32_t kRun = 4;

    HeaderScanner(ReadAt readAt, Tick tick, std::uint64_t end)
        : m_readAt(readAt), m_tick(tick), m_end(end), m_buffer(new std::uint8_t[kBlock]), m_windowStart(0),
          m_windowLength(0), m_lastEnd(~0ull), m_lastStream(0)
    {
        std::fill(m_nextStream, m_nextStream + kStreams, kUnknown);
    }

    // The packet whose header starts at `pos` when that header is good; else the first good
    // header at or above `floor` (resynchronised). False only at the true end of the stream.
    bool Next(std::uint64_t pos, std::uint64_t floor, FoundHeader &found, bool &resynchronised)
    {
        resynchronised = false;
        if (pos >= m_end)
            return false;
        m_tick(pos);
        if (Check(pos, found))
            return true;
        resynchronised = true;
        return Search(floor, found);
    }

    // Whether a good header starts exactly at `pos`.
    bool At(std::uint64_t pos, FoundHeader &found) { return pos < m_end && Check(pos, found); }

private:
    static constexpr std::uint32_t kStreams = 256;
    static constexpr std::uint16_t kUnknown = 0xFFFF;

    bool Check(std::uint64_t pos, FoundHeader &found)
    {
        std::uint32_t const want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPacketHeaderSizeV2, m_end - pos));
        std::uint8_t const *p = Window(pos, want, pos == m_lastEnd ? Expected() : want);
        if (!TakeHeader(p, want, pos, m_end, found))
            return false;
        std::uint64_t const size = found.End() - pos;
        if (pos == m_lastEnd) {
            m_nextStream[m_lastStream] = static_cast<std::uint16_t>(found.header.streamID);
            m_nextSize[m_lastStream] = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, kBlock));
        }
        m_lastEnd = found.End();
        m_lastStream = static_cast<std::uint8_t>(found.header.streamID);
        return true;
    }

    // How much to read at the end of the last packet: its header, and the small packets that
    // followed that packet's stream last time with the header after them.
    std::uint32_t Expected() const
    {
        std::uint32_t length = 0;
        std::uint16_t s = m_lastStream;
        for (std::uint32_t i = 0; i < kRun; ++i) {
            if (m_nextStream[s] == kUnknown || m_nextSize[s] > kBlockPacket)
                return length + kPacketHeaderSizeV2;
            length += m_nextSize[s];
            s = m_nextStream[s];
        }
        return kBlock;
    }

    bool Search(std::uint64_t c, FoundHeader &found)
    {
        // A candidate header at c has its first identifier byte at c + 12.
        while (c < m_end && m_end - c >= kPacketHeaderSizeV1) {
            m_tick(c);
            // Whatever the window holds past c is searched; it is read anew only near its end.
            std::uint8_t const *base =
                Window(c, static_cast<std::uint32_t>(std::min<std::uint64_t>(32, m_end - c)), kBlock);
            std::uint64_t const windowEnd = m_windowStart + m_windowLength;
            std::uint64_t const from = c + 12;
            void const *hit = std::memchr(base + 12, kPacketIdentifier[0], static_cast<std::size_t>(windowEnd - from));
            if (!hit) {
                if (windowEnd >= m_end)
                    return false;
                c = windowEnd - 12;
                continue;
            }
            c = m_windowStart + static_cast<std::uint64_t>(static_cast<std::uint8_t const *>(hit) - m_buffer.get()) - 12;
            if (Check(c, found))
                return true;
            ++c;
        }
        return false;
    }

    // The bytes [pos, pos + n), read in (`block` bytes from pos on) when the window does not
    // hold them.
    std::uint8_t const *Window(std::uint64_t pos, std::uint32_t n, std::uint32_t block)
    {
        if (pos < m_windowStart || pos + n > m_windowStart + m_windowLength) {
            std::uint32_t const length =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(std::max(block, n), m_end - pos));
            m_readAt(pos, m_buffer.get(), length);
            m_windowStart = pos;
            m_windowLength = length;
        }
        return m_buffer.get() + (pos - m_windowStart);
    }

    ReadAt m_readAt;
    Tick m_tick;
    std::uint64_t m_end;
    std::unique_ptr<std::uint8_t[]> m_buffer;   // not cleared: only bytes read are looked at
    std::uint64_t m_windowStart;
    std::uint64_t m_windowLength;
    std::uint64_t m_lastEnd;      // where the last packet taken ends
    std::uint8_t m_lastStream;    // and its stream
    // Per stream: the stream and size (header included) of the packet that came right after its
    // last packet, when one came right after it.
    std::uint16_t m_nextStream[kStreams];
    std::uint32_t m_nextSize[kStreams];
};

template <class ReadAt, class Tick>
HeaderScanner<ReadAt, Tick> MakeScanner(ReadAt readAt, Tick tick, std::uint64_t end)
{
    return HeaderScanner<ReadAt, Tick>(readAt, tick, end);
}

inline std::uint32_t KiB(std::uint64_t bytes)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes >> 10, 0xFFFFFFFFu));
}

[[noreturn]] inline void RepairRefused()
{
    throw VrixError(VrixError::eRepairRefused, "File TOC needs to be recreated:");
}

// Calls the progress report at most once per 250 ms.
class RepairProgress
{
public:
    RepairProgress(COpenFileEventsCallback *callback, std::uint32_t totalKiB)
        : m_callback(callback), m_total(totalKiB), m_calls(0), m_checked(0), m_last(std::chrono::steady_clock::now())
    {
    }
    void operator()(std::uint64_t position)
    {
        // The clock is read every 256 ticks (the byte search ticks at every candidate) or every
        // MiB passed (a slow file of large packets ticks seldom).
        if (!m_callback)
            return;
        if ((++m_calls & 255) != 0 && position < m_checked + (1u << 20) && position >= m_checked)
            return;
        m_checked = position;
        std::chrono::steady_clock::time_point const now = std::chrono::steady_clock::now();
        if (std::chrono::duration_cast<std::chrono::milliseconds>(now - m_last).count() <= 250)
            return;
        if (!m_callback->ReportRepairProgress(KiB(position), m_total))
            RepairRefused();
        m_last = std::chrono::steady_clock::now();
    }

private:
    COpenFileEventsCallback *m_callback;
    std::uint32_t m_total;
    std::uint32_t m_calls;
    std::uint64_t m_checked;
    std::chrono::steady_clock::time_point m_last;
};

// One packet the scan found: resynchronised when damage lay between it and the packet before,
// overlapsPrevious when its header starts inside the previous packet's header.
struct ScannedPacket
{
    FoundHeader found;
    bool resynchronised;
    bool overlapsPrevious;
};

// Finding: every good header from `start` on in file order, each handed to take(packet, the
// packet before or null). The byte search never goes below `floor`, which rises past each
// header found (so the walk ends); nothing here decides what the index keeps.
template <class Scanner, class Take>
void FindPackets(Scanner &scanner, std::uint64_t start, std::uint64_t &floor, Take take)
{
    floor = start;
    std::uint64_t pos = start;
    bool havePrevious = false;
    FoundHeader previous;
    ScannedPacket p;
    while (scanner.Next(pos, floor, p.found, p.resynchronised)) {
        p.overlapsPrevious =
            havePrevious && p.found.offset < previous.offset + PacketHeaderSize(previous.header.version);
        take(static_cast<ScannedPacket const &>(p), havePrevious ? &previous : nullptr);
        havePrevious = true;
        previous = p.found;
        pos = p.found.End();
        floor = p.found.offset + 1;
    }
}

} // namespace recover_detail

template <class T>
void CVRIXLevel1Chunk<T>::LoadIndexByScan(std::uint64_t, std::uint32_t headerLength, COpenFileEventsCallback *callback)
{
    std::uint64_t const end = T::LowLevelLseekToEnd("Moving to end of Chunk");
    std::uint32_t const total = recover_detail::KiB(end);
    if (callback) {
        // One minute per GiB.
        std::uint32_t const estimate = static_cast<std::uint32_t>(static_cast<std::uint64_t>(total) * 60 / 1048576);
        if (!callback->ConfirmRepair(estimate))
            recover_detail::RepairRefused();
    }
    T::LowLevelLseek(headerLength, "Seeking to first packet to index");

    recover_detail::RepairProgress progress(callback, total);
    auto readAt = [this](std::uint64_t pos, std::uint8_t *to, std::uint32_t n) {
        // Straight from the file: the scanner's window is its own read-ahead.
        ReadBytesAt(pos, to, n, "RobustScan_GetNextPacketSequentialInternal(): Bytewise Search: "
                                "ScanningForNextValidPacket: reading a block of data to search through");
    };
    auto tick = [&progress](std::uint64_t pos) { progress(pos); };
    auto scanner = recover_detail::MakeScanner(readAt, tick, end);

    // A header length that leads to no packet may be a damaged field: the scan then starts at
    // the fixed header size, and the field counts as wrong when packets lie before it.
    std::uint64_t start = headerLength;
    recover_detail::FoundHeader first;
    VrixChunkHeader chunkHeader;
    ReadVrixHeader(chunkHeader);
    std::uint32_t const fixedSize = ChunkHeaderSize(chunkHeader.version);
    bool const lengthSuspect = headerLength != fixedSize && !scanner.At(headerLength, first);
    if (lengthSuspect)
        start = fixedSize;

    // Deciding, packet by packet as they are found: what enters the index, and which packet
    // taken before is dropped again because the one found after damage starts inside it.
    bool previousIndexed = false;
    std::vector<recover_detail::IndexPacket> indexPackets;
    auto take = [&](recover_detail::ScannedPacket const &p, recover_detail::FoundHeader const *previous) {
        if (lengthSuspect && p.found.offset < headerLength) {
            m_headerLengthWrong = true;
            m_firstPacketOffset = fixedSize;
        }
        if (p.overlapsPrevious && !indexPackets.empty() && indexPackets.back().offset == previous->offset)
            indexPackets.back().overlaps = true;
        // The previous packet's length was wrong (a packet cut short and written over).
        if (p.resynchronised && previous && previousIndexed && p.found.offset < previous->End()) {
            StreamTOC &toc = m_toc[previous->header.streamID];
            TOCMap::iterator it = toc.Find(previous->header.presentationTime);
            if (it != toc.End() && toc.IsOwn(it) && it->second.m_offset == previous->offset)
                toc.Erase(it);
        }
        previousIndexed = false;
        VrixPacketHeader const &h = p.found.header;
        if (h.streamID == kDeletedStreamID) {
            ++m_numPacketsSkipped;
            return;
        }
        StreamTOC &toc = m_toc[h.streamID];
        TOCEntry entry;
        entry.m_payloadLength = h.payloadLength;
        entry.m_offset = p.found.offset;
        entry.m_flags = h.flags;
        entry.m_duration = h.duration;
        // When a stream has two live packets for one time, the first one found stays.
        previousIndexed = toc.Insert(h.presentationTime, entry);
        if (h.streamID == kIndexStreamID)
            indexPackets.push_back(recover_detail::IndexPacket{p.found.offset, p.overlapsPrevious});
        ++m_numPacketsRead;
    };
    recover_detail::FindPackets(scanner, start, m_scanResumeOffset, take);

    // Read-only: the index lives in memory only and nothing is written.
    if (!IsChunkReadOnly())
        DropStaleIndexPackets(indexPackets);
    T::LowLevelLseekToEnd("Moving to end of Chunk");
}

template <class T>
void CVRIXLevel1Chunk<T>::DropStaleIndexPackets(std::vector<recover_detail::IndexPacket> const &indexPackets)
{
    // Index packets found are stale and marked deleted, unless their header bytes overlap another
    // header taken (only a hostile file has that; marking would break the other).
    auto markable = [&indexPackets](std::uint64_t offset) {
        for (recover_detail::IndexPacket const &p : indexPackets)
            if (p.offset == offset)
                return !p.overlaps;
        return false;
    };
    // The stale index the map shows is marked deleted by the invalidation itself.
    StreamTOC &index = m_toc[kIndexStreamID];
    std::uint64_t invalidated = 0;
    TOCMap::iterator own = index.HeaderEntry();
    if (own != index.End()) {
        invalidated = own->second.m_offset;
        if (!markable(invalidated))
            index.Erase(own);
    }
    InvalidateTOC();
    // Every other one found as well, so that no later reader takes one for the index.
    for (recover_detail::IndexPacket const &p : indexPackets)
        if (!p.overlaps && p.offset != invalidated)
            MarkPacketDeletedAt(p.offset);
    std::vector<std::uint32_t> times;
    for (TOCMap::iterator it = index.Begin(); it != index.End(); ++it)
        times.push_back(it->first);
    for (std::uint32_t t : times) {
        TOCMap::iterator it = index.Find(t);
        if (it != index.End())
            index.Erase(it);
    }
}

template <class T>
std::vector<IndexedPacketFault> CVRIXLevel1Chunk<T>::CheckIndexedPackets()
{
    std::vector<IndexedPacketFault> faults;
    std::uint64_t const pos = T::LowLevelLtell("Reading read pointer to restore after the check");
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
        StreamTOC &toc = m_toc[s];
        for (TOCMap::iterator it = toc.Begin(); it != toc.End(); ++it) {
            if (!toc.IsOwn(it))
                continue;   // a lower layer's packet, checked there
            TOCEntry const &e = it->second;
            try {
                T::LowLevelLseek(e.m_offset, "Seeking to packet to check");
                VrixPacketHeader h;
                ReadPacketHeader(h);
                if (h.streamID != s || h.presentationTime != it->first || h.payloadLength != e.m_payloadLength)
                    chunk_detail::Fail(VrixError::eBadPacketIndex,
                                       "Checking packet: the TOC does not match the packet in the file");
                if (!PacketFitsInStream(h, e.m_offset))
                    chunk_detail::Fail(VrixError::eReadPastEnd,
                                       "Checking packet: the payload runs past the end of the chunk");
            } catch (VrixError const &err) {
                faults.push_back(IndexedPacketFault{s, it->first, e.m_offset, err.m_code, err.m_message});
            }
        }
    }
    T::LowLevelLseek(pos, "Restoring read pointer to place before the check");
    return faults;
}

template <class T>
bool CVRIXLevel1Chunk<T>::HeaderLengthIsWrong()
{
    if (m_headerLengthWrong)
        return true;
    VrixChunkHeader h;
    std::uint64_t const pos = T::LowLevelLtell("Reading read pointer to restore after the check");
    ReadVrixHeader(h);
    std::uint32_t const fixedSize = ChunkHeaderSize(h.version);
    bool wrong = false;
    if (h.headerLength != fixedSize) {
        // Wrong when no packet starts there but the earliest indexed packet lies before it.
        std::uint64_t earliest = ~0ull;
        for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s)
            for (TOCMap::iterator it = m_toc[s].Begin(); it != m_toc[s].End(); ++it)
                earliest = std::min(earliest, it->second.m_offset);
        wrong = earliest < h.headerLength;
    }
    T::LowLevelLseek(pos, "Restoring read pointer to place before the check");
    if (wrong) {
        m_headerLengthWrong = true;
        m_firstPacketOffset = fixedSize;
    }
    return wrong;
}

template <class T>
void CVRIXLevel1Chunk<T>::RebuildIndexByScan(COpenFileEventsCallback *callback)
{
    if (m_baseChunk)
        chunk_detail::Fail(VrixError::eWriteError, "RebuildIndexByScan(): the chunk has undo layers");
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
        m_toc[s].m_map->clear();
        m_toc[s].ResetCursor();
    }
    // The index read at opening is stale from here on; the scan invalidates it in the file.
    m_commitRequired = false;
    m_indexInFile = 0;
    LoadIndexByScan(0, m_firstPacketOffset, callback);
}

template <class T>
void CVRIXLevel1Chunk<T>::RobustScan_GetNextPacketSequentialInternal(VrixPacketPtr &packet, std::uint64_t &offset,
                                                                     bool &resynchronised)
{
    std::uint64_t pos =
        T::LowLevelLtell("RobustScan_GetNextPacketSequentialInternal(): getting offset to start of packet");
    // Never back behind what an earlier call passed.
    pos = std::max(pos, m_scanResumeOffset);
    std::uint64_t const end = GetStreamEnd();
    auto readAt = [this](std::uint64_t at, std::uint8_t *to, std::uint32_t n) {
        T::LowLevelLseek(at, "RobustScan_GetNextPacketSequentialInternal(): Bytewise Search: CheckPacketHeader: "
                             "Seeking to offset where we want to search for a packet header");
        ReadBytes(to, n, "RobustScan_GetNextPacketSequentialInternal(): Bytewise Search: ScanningForNextValidPacket: "
                         "reading a block of data to search through");
    };
    auto tick = [](std::uint64_t) {};
    auto scanner = recover_detail::MakeScanner(readAt, tick, end);
    resynchronised = false;
    recover_detail::FoundHeader found;
    std::uint64_t floor = pos;
    for (;;) {
        bool skipped = false;
        if (!scanner.Next(pos, floor, found, skipped))
            chunk_detail::Fail(VrixError::eReadPastEnd,
                               "RobustScan_GetNextPacketSequentialInternal(): Read past end of file");
        resynchronised = resynchronised || skipped;
        m_scanResumeOffset = found.offset + 1;
        floor = found.offset + 1;
        if (found.header.streamID != kDeletedStreamID)
            break;
        ++m_numPacketsSkipped;
        pos = found.End();
    }
    T::LowLevelLseek(found.offset + PacketHeaderSize(found.header.version),
                     "RobustScan_GetNextPacketSequentialInternal(): Bytewise Search: CheckPacketHeader: Seeking back to "
                     "where found a valid packet header");
    packet = ReadPacketPayload(found.header, found.offset);
    offset = found.offset;
}

template <class T>
IVRIXChunk *CVRIXLevel1Chunk<T>::MergeChunk(std::uint32_t to)
{
    if (to == 0)
        chunk_detail::Fail(VrixError::eBadMergeDepth,
                           VrixFormat("Illegal Chunk merge operation, the to(%i) parameter must be greater than 0.",
                                      static_cast<int>(to)));
    IVRIXChunk *target = GetChunkAtDepth(to);
    ChunkTOC *targetTOC = target ? dynamic_cast<ChunkTOC *>(target->GetTOC()) : nullptr;
    if (!targetTOC)
        chunk_detail::Fail(VrixError::eBadMergeDepth,
                           VrixFormat("Illegal Chunk merge operation, the to(%u) parameter is deeper than the undo stack.",
                                      to));

    std::vector<std::uint16_t> const lower = target->GetActiveStreams();
    std::vector<std::uint16_t> const upper = GetActiveStreams();
    auto inUpper = [&upper](std::uint16_t s) { return std::find(upper.begin(), upper.end(), s) != upper.end(); };
    auto inLower = [&lower](std::uint16_t s) { return std::find(lower.begin(), lower.end(), s) != lower.end(); };

    // What the target drops: streams gone above it, changed headers, packets gone or replaced.
    for (std::uint16_t s : lower) {
        if (!inUpper(s)) {
            target->DeleteStream(s);
            continue;
        }
        StreamTOC &mine = m_toc[s];
        std::uint16_t const targetLevel = (*targetTOC)[s].m_level;
        ManagedBufferPtrType const header = GetStreamHeader(s);
        if (!(header == target->GetStreamHeader(s))) {
            target->DeleteSample(s, kNoTime);
            if (mine.HeaderEntry() != mine.End())
                target->AddStream(s, header.get(), header.size());
        }
        std::vector<std::uint32_t> const times = target->GetStreamPresentationTimes(s);
        for (std::uint32_t t : times) {
            TOCMap::version const *v = mine.VersionAt(t);
            if (!v || v->level > targetLevel)
                target->DeleteSample(s, t);
        }
    }
    for (std::uint16_t s : upper) {
        if (inLower(s) || m_toc[s].HeaderEntry() == m_toc[s].End())
            continue;
        ManagedBufferPtrType const header = GetStreamHeader(s);
        target->AddStream(s, header.get(), header.size());
    }

    // What the target gains: every packet written above it, in stream order, then time order.
    for (std::uint16_t s : upper) {
        StreamTOC &mine = m_toc[s];
        StreamTOC const &theirs = (*targetTOC)[s];
        std::vector<std::uint32_t> changed;
        for (TOCMap::iterator it = mine.Begin(); it != mine.End(); ++it)
            if (it->first != kNoTime && it.level() > theirs.m_level)
                changed.push_back(it->first);
        for (std::uint32_t t : changed) {
            if (theirs.VersionAt(t))
                target->DeleteSample(s, t);
            VrixPacketPtr p = GetPacketForStream(s, t);
            if (!p)
                continue;
            target->AppendPacket(s, t, p->GetDuration(), p->GetPacketFlags(), p->GetPayloadData(), p->GetPayloadSize());
        }
    }

    // Only the reported bit: the target keeps the rest of its flag byte.
    std::uint8_t const flags = GetChunkHeaderFlags();
    if (flags != target->GetChunkHeaderFlags())
        target->SetChunkHeaderFlags(flags, 0x01);

    DiscardLevels(to - 1);
    return target;
}

} // namespace Vrix
