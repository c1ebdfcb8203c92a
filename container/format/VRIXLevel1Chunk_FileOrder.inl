// Reading on in file order: the packets the index names behind the current one, read together.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"
#include "container/format/PlacementTrial.h"

#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace Vrix {

namespace chunk_detail {

// Whether `bytes` is a sound version-2 header of exactly the packet the index names there.
// Gives its duration and flags.
inline bool IsIndexedHeader(std::uint8_t const *bytes, std::uint16_t stream, std::uint32_t time,
                            std::uint32_t length, std::uint32_t &duration, std::uint8_t &flags)
{
    if (bytes[0] != 2)
        return false;
    VrixPacketHeader const h = DecodePacketHeader(bytes, kPacketHeaderSizeV2);
    duration = h.duration;
    flags = h.flags;
    return PacketHeaderIdentifierOK(h) && PacketHeaderBytesChecksum(bytes, 2) == h.checksum &&
           h.streamID == stream && h.presentationTime == time && h.payloadLength == length;
}

const char *const kFileOrderContext = "Reading packets in file order";
const std::uint32_t kFileOrderMaxPenalty = 4096;
const std::uint32_t kFileOrderSmallPayload = 4096;
const std::uint32_t kFileOrderSharedBlock = 64 * 1024;
// A stream read on this many times in a row, nothing else read between, is read by itself: the
// packets of others that a batch holds are read over each other into one scratch area of this
// size instead of into buffers of their own (those larger, as before).
const std::uint32_t kFileOrderByItself = 16;
const std::uint32_t kFileOrderSkipScratch = 64 * 1024;

} // namespace chunk_detail

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::FileOrderStamp() const
{
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
        StreamTOC const &toc = m_toc[s];
        std::uint64_t const parts[3] = {reinterpret_cast<std::uintptr_t>(toc.m_map.get()),
                                        toc.m_map ? toc.m_map->Changes() : 0, toc.m_level};
        for (std::uint64_t v : parts)
            h = (h ^ v) * 1099511628211ull;
    }
    return h;
}

template <class T>
bool CVRIXLevel1Chunk<T>::FileOrderCurrent()
{
    std::uint64_t const writes = T::LowLevelWriteCount();
    std::uint64_t const stamp = FileOrderStamp();
    if (m_fileOrderBuilt && writes == m_fileOrderWrites && stamp == m_fileOrderStamp)
        return !m_fileOrder.empty();
    // A pass over the whole index: not more often than the reads since the last one pay for it.
    if (m_fileOrderBuilt && m_fileOrderReadsSinceBuild < m_fileOrderBuiltSize / 16) {
        m_fileOrder.clear();
        m_fileOrderHint = 0;
        return false;
    }
    m_fileOrder.clear();
    // Room for all at once: grown step by step, the order is copied again at every step.
    std::size_t stored = 0;
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s)
        if (m_toc[s].m_map)
            stored += m_toc[s].m_map->StoredVersions();
    m_fileOrder.reserve(stored);
    auto const before = [](FileOrderEntry const &a, FileOrderEntry const &b) {
        return a.offsetAndStream < b.offsetAndStream;
    };
    // A stream written in time order lies in file order already: its run is merged in.
    bool runsInOrder = true;
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
        StreamTOC const &toc = m_toc[s];
        if (!toc.m_map)
            continue;
        std::size_t const runStart = m_fileOrder.size();
        std::uint16_t const level = toc.m_level;
        toc.m_map->ForEachVisible(level, [&](TOCMap::version const &v) {
            if (v.level != level || v.second.m_offset >= (1ull << 56))
                return;
            // Field by field: a whole entry built first and copied in stalls on reading it back.
            FileOrderEntry &e = m_fileOrder.emplace_back();
            e.offsetAndStream = v.second.m_offset << 8 | s;
            e.length = v.second.m_payloadLength;
            e.time = v.first;
        });
        typename std::vector<FileOrderEntry>::iterator const run =
            m_fileOrder.begin() + static_cast<std::ptrdiff_t>(runStart);
        // The stream header's entry sorts last by time; its packet usually comes first.
        if (run != m_fileOrder.end() && m_fileOrder.back().time == kNoTime)
            std::rotate(run, m_fileOrder.end() - 1, m_fileOrder.end());
        if (runsInOrder && !std::is_sorted(run, m_fileOrder.end(), before))
            runsInOrder = false;
        if (runsInOrder && runStart)
            std::inplace_merge(m_fileOrder.begin(), run, m_fileOrder.end(), before);
    }
    if (!runsInOrder)
        std::sort(m_fileOrder.begin(), m_fileOrder.end(), before);
    if (m_fileOrder.capacity() > 2 * m_fileOrder.size() + 64)
        m_fileOrder.shrink_to_fit();   // many versions of other levels
    m_fileOrderBuilt = true;
    m_fileOrderBuiltSize = m_fileOrder.size();
    m_fileOrderWrites = writes;
    m_fileOrderStamp = stamp;
    m_fileOrderHint = 0;
    m_fileOrderReadsSinceBuild = 0;
    return !m_fileOrder.empty();
}

template <class T>
void CVRIXLevel1Chunk<T>::DropFileOrderBatch()
{
    m_batch.clear();
    m_batchNext = 0;
    m_batchPastEnd = 0;
}

template <class T>
bool CVRIXLevel1Chunk<T>::ReadPastInBatch(std::uint64_t offset) const
{
    return m_batchNext < m_batch.size() && offset >= m_batchPastFrom && offset < m_batchPastEnd;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::TakeFileOrderPacket(std::uint64_t offset)
{
    ++m_fileOrderReadsSinceBuild;
    if (m_batch.empty())
        return VrixPacketPtr();
    if (T::LowLevelWriteCount() != m_batchWrites) {
        // Written since: what was read may no longer be the file's.
        DropFileOrderBatch();
        return VrixPacketPtr();
    }
    std::size_t k = m_batchNext;
    // A stream read by itself skips a packet of another stream now and then.
    if (k + 1 < m_batch.size() && m_batch[k].offset != offset && m_batch[k + 1].offset == offset)
        ++k;
    if (k >= m_batch.size() || m_batch[k].offset != offset) {
        typename std::vector<FileOrderPacket>::const_iterator it =
            std::lower_bound(m_batch.begin(), m_batch.end(), offset,
                             [](FileOrderPacket const &p, std::uint64_t o) { return p.offset < o; });
        if (it == m_batch.end() || it->offset != offset)
            return VrixPacketPtr();
        k = static_cast<std::size_t>(it - m_batch.begin());
    }
    FileOrderPacket &f = m_batch[k];
    if (f.taken)
        return VrixPacketPtr();
    f.taken = true;
    VrixPacketPtr p = MakePacket(f.stream, f.time, f.duration, f.flags, std::move(f.payload));
    std::uint64_t const end = f.end;
    m_batchNext = k + 1;
    if (m_batchNext == m_batch.size())
        DropFileOrderBatch();
    T::LowLevelLseek(end, chunk_detail::kFileOrderContext);
    ++m_numPacketsRead;
    return p;
}

template <class T>
bool CVRIXLevel1Chunk<T>::ReadFileOrderBatch(std::uint64_t offset, int onlyStream)
{
    if constexpr (T::m_scMaxScatterPieces <= 0) {
        (void)offset;
        (void)onlyStream;
        return false;
    } else {
        DropFileOrderBatch();
        if (m_fileOrderBackoff) {
            --m_fileOrderBackoff;
            return false;
        }
        if (offset == m_fileOrderBadOffset && T::LowLevelWriteCount() == m_fileOrderBadWrites)
            return false;   // the ordinary reading tells what is wrong there
        bool ok = false;
        // Reading on behind the last batch with nothing written since needs no look at the index:
        // every header read is checked against its entry, so an entry the index has since dropped
        // still gives the packet the file holds there, as reading one by one would. Comparing the
        // index with what the order was made from means a walk over every stream's index.
        std::size_t i = m_fileOrderHint;
        bool const readingOn = m_fileOrderBuilt && i < m_fileOrder.size() &&
                               m_fileOrder[i].offsetAndStream >> 8 == offset &&
                               T::LowLevelWriteCount() == m_fileOrderWrites;
        if (readingOn || FileOrderCurrent()) {
            // The entry at the offset: usually the one behind the last batch.
            if (i >= m_fileOrder.size() || m_fileOrder[i].offsetAndStream >> 8 != offset) {
                typename std::vector<FileOrderEntry>::const_iterator it = std::lower_bound(
                    m_fileOrder.begin(), m_fileOrder.end(), offset,
                    [](FileOrderEntry const &e, std::uint64_t o) { return (e.offsetAndStream >> 8) < o; });
                i = static_cast<std::size_t>(it - m_fileOrder.begin());
            }
            if (i < m_fileOrder.size() && m_fileOrder[i].offsetAndStream >> 8 == offset)
                ok = ReadFileOrderRun(i, offset, onlyStream);
        }
        if (ok) {
            m_fileOrderPenalty = 1;
        } else {
            // Not worth a try at every packet where it does not pay (old headers, an index that
            // names other packets).
            m_fileOrderBackoff = m_fileOrderPenalty;
            m_fileOrderPenalty = std::min(m_fileOrderPenalty * 2, chunk_detail::kFileOrderMaxPenalty);
        }
        return ok;
    }
}

template <class T>
bool CVRIXLevel1Chunk<T>::ReadFileOrderRun(std::size_t first, std::uint64_t offset, int onlyStream)
{
    // The packets that follow each other from the offset on, within the budget (the first always).
    std::uint64_t next = offset;
    std::uint64_t total = 0;
    std::size_t pieces = 0;
    std::size_t j = first;
    for (; j < m_fileOrder.size() && j - first < m_scFileOrderMaxPackets; ++j) {
        FileOrderEntry const &e = m_fileOrder[j];
        if (e.offsetAndStream >> 8 != next)
            break;
        std::uint64_t const bytes = kPacketHeaderSizeV2 + static_cast<std::uint64_t>(e.length);
        std::size_t const more = e.length ? 2 : 1;
        if (j > first && (total + bytes > m_scFileOrderBudget ||
                          pieces + more > static_cast<std::size_t>(T::m_scMaxScatterPieces)))
            break;
        total += bytes;
        next += bytes;
        pieces += more;
    }
    if (total > chunk_detail::kLargestSingleRead)
        return false;   // one payload larger than a system read takes: the ordinary way
    // Only what lies in the file (its size may have grown since it was last seen).
    std::uint64_t end = T::LowLevelSize(chunk_detail::kFileOrderContext);
    if (next > end)
        end = T::LowLevelRefreshSize(chunk_detail::kFileOrderContext);
    // Never the first: the packet asked for.
    auto const skipped = [&](std::size_t k) {
        FileOrderEntry const &e = m_fileOrder[k];
        return onlyStream >= 0 && k != first && static_cast<int>(e.offsetAndStream & 0xFF) != onlyStream &&
               kPacketHeaderSizeV2 + static_cast<std::uint64_t>(e.length) <= chunk_detail::kFileOrderSkipScratch;
    };
    std::size_t count = 0;
    std::uint64_t at = offset;
    pieces = 0;
    bool readPast = false;
    std::uint64_t smallLeft = 0;   // room the small payloads not yet placed may take
    for (std::size_t k = first; k < j; ++k) {
        std::uint32_t const length = m_fileOrder[k].length;
        std::uint64_t const bytes = kPacketHeaderSizeV2 + static_cast<std::uint64_t>(length);
        if (at + bytes > end)
            break;
        at += bytes;
        ++count;
        if (skipped(k)) {
            ++pieces;
            readPast = true;
            continue;
        }
        pieces += length ? 2 : 1;
        if (length && length < chunk_detail::kFileOrderSmallPayload)
            smallLeft += length + 63;
    }
    if (!count)
        return false;

    // Each packet's payload buffer is made before the read, so that its bytes go straight there.
    // Small payloads share blocks, an allocation each costing more than the copy of their bytes;
    // a block is let go with the last of them, and a packet kept alone holds at most its block.
    m_batchHeaders.resize(count * kPacketHeaderSizeV2);
    m_batchPieces.resize(pieces);
    std::size_t piece = 0;
    auto const addPiece = [&](void *at, std::size_t length) {
        m_batchPieces[piece].iov_base = at;   // in place: see FileOrderCurrent()
        m_batchPieces[piece].iov_len = length;
        ++piece;
    };
    m_batch.reserve(count);
    ManagedBufferPtrType shared;
    std::uint32_t sharedUsed = 0;
    PlacementTrial &trial = T::LowLevelPlacementTrial();
    ManagedBufferPtrType::Placement const placement = trial.Next();
    at = offset;
    for (std::size_t k = 0; k < count; ++k) {
        FileOrderEntry const &e = m_fileOrder[first + k];
        std::uint32_t const length = e.length;
        if (skipped(first + k)) {
            if (m_skipScratch.empty())
                m_skipScratch.resize(chunk_detail::kFileOrderSkipScratch + 63);
            std::uint8_t *const scratch = m_skipScratch.data();
            addPiece(scratch + ((0 - reinterpret_cast<std::uintptr_t>(scratch)) & 63), kPacketHeaderSizeV2 + length);
            at += kPacketHeaderSizeV2 + length;
            continue;
        }
        addPiece(&m_batchHeaders[m_batch.size() * kPacketHeaderSizeV2], kPacketHeaderSizeV2);
        m_batch.push_back(FileOrderPacket{at, at + kPacketHeaderSizeV2 + length, ManagedBufferPtrType(), e.time, 0,
                                          static_cast<std::uint16_t>(e.offsetAndStream & 0xFF), 0, false});
        at += kPacketHeaderSizeV2;
        if (length) {
            ManagedBufferPtrType &payload = m_batch.back().payload;
            if (length < chunk_detail::kFileOrderSmallPayload) {
                if (shared.empty() || sharedUsed + length + 63 > shared.size()) {
                    shared = ManagedBufferPtrType::ForReading(static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(smallLeft, chunk_detail::kFileOrderSharedBlock)));
                    sharedUsed = 0;
                }
                smallLeft -= length + 63;
                payload = shared.SliceForFileBytes(sharedUsed, length, at, placement);
                sharedUsed = static_cast<std::uint32_t>(payload.get() - shared.get()) + length;
            } else {
                payload = ManagedBufferPtrType::ForFileBytes(length, at, placement);
            }
            at += length;
            addPiece(payload.get(), length);
        }
    }
    bool const timed = trial.Trying() && at - offset >= PlacementTrial::kMinBytes;
    std::chrono::steady_clock::time_point const start =
        timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
    std::int64_t const n =
        T::LowLevelReadScatter(offset, m_batchPieces.data(), static_cast<int>(piece), chunk_detail::kFileOrderContext);
    if (timed && n > 0 && static_cast<std::uint64_t>(n) == at - offset)
        trial.Report(placement, static_cast<std::uint64_t>(n),
                     static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count()));
    if (n <= 0) {
        DropFileOrderBatch();
        return false;   // the ordinary reading reports what went wrong
    }

    std::size_t good = 0;
    std::size_t const held = m_batch.size();
    for (; good < held; ++good) {
        FileOrderPacket &f = m_batch[good];
        if (f.end - offset > static_cast<std::uint64_t>(n))
            break;   // cut short: the rest the ordinary way
        std::uint32_t const length = static_cast<std::uint32_t>(f.end - f.offset - kPacketHeaderSizeV2);
        if (!chunk_detail::IsIndexedHeader(&m_batchHeaders[good * kPacketHeaderSizeV2], f.stream, f.time, length,
                                           f.duration, f.flags)) {
            m_fileOrderBadOffset = f.offset;
            m_fileOrderBadWrites = T::LowLevelWriteCount();
            break;
        }
    }
    m_batch.resize(good, FileOrderPacket{0, 0, ManagedBufferPtrType(), 0, 0, 0, 0, true});
    m_batchNext = 0;
    m_batchWrites = T::LowLevelWriteCount();
    m_batchPastFrom = offset;
    m_batchPastEnd = readPast && !m_batch.empty() ? m_batch.back().end : 0;
    // Where the next batch likely starts; a look-up finds it where not.
    m_fileOrderHint = good == held ? first + count : first;
    return !m_batch.empty();
}

template <class T>
bool CVRIXLevel1Chunk<T>::ReadStreamRun(StreamTOC const &toc, TOCMap::iterator from, std::uint16_t stream)
{
    if constexpr (T::m_scMaxScatterPieces <= 0) {
        (void)toc;
        (void)from;
        (void)stream;
        return false;
    } else {
        std::size_t const window = std::min<std::size_t>(m_runLength, ReadRing::m_scMaxReads);
        // One packet, or reads the system would make one by one anyway: the ordinary single read.
        if (window < 2 || !T::LowLevelReadsTogether())
            return false;
        DropFileOrderBatch();
        std::uint64_t end = T::LowLevelSize(chunk_detail::kFileOrderContext);
        bool refreshed = false;
        ReadRing::Read reads[ReadRing::m_scMaxReads];
        std::uint64_t total = 0, last = 0, smallLeft = 0;
        std::size_t n = 0;
        m_batch.reserve(window);
        for (TOCMap::iterator it = from; n < window && it != toc.End(); ++it) {
            TOCMap::version const &v = *it;
            if (v.first == kNoTime || !toc.IsOwn(v))
                break;
            TOCEntry const &e = v.second;
            std::uint64_t const whole = kPacketHeaderSizeV2 + static_cast<std::uint64_t>(e.m_payloadLength);
            // In file order, each read whole by one system read, all within the budget.
            if (e.m_offset < last || whole > chunk_detail::kLargestSingleRead || (n && total + whole > m_scFileOrderBudget))
                break;
            if (e.m_offset > end || end - e.m_offset < whole) {
                // Only what lies in the file (its size may have grown since it was last seen).
                if (refreshed)
                    break;
                end = T::LowLevelRefreshSize(chunk_detail::kFileOrderContext);
                refreshed = true;
                if (e.m_offset > end || end - e.m_offset < whole)
                    break;
            }
            reads[n] = ReadRing::Read{nullptr, static_cast<std::uint32_t>(whole), e.m_offset, 0};
            m_batch.push_back(FileOrderPacket{e.m_offset, e.m_offset + whole, ManagedBufferPtrType(), v.first, 0,
                                              stream, 0, false});
            if (whole < chunk_detail::kFileOrderSmallPayload)
                smallLeft += whole + 63;
            total += whole;
            last = e.m_offset + whole;
            ++n;
        }
        // Header and payload in one buffer each; small ones share blocks, as in file order.
        ManagedBufferPtrType shared;
        std::uint32_t sharedUsed = 0;
        ManagedBufferPtrType::Placement const placement = T::LowLevelPlacementTrial().Choice();
        for (std::size_t k = 0; k < n; ++k) {
            std::uint32_t const whole = reads[k].length;
            ManagedBufferPtrType &bytes = m_batch[k].payload;
            if (whole < chunk_detail::kFileOrderSmallPayload) {
                if (shared.empty() || sharedUsed + whole + 63 > shared.size()) {
                    shared = ManagedBufferPtrType::ForReading(static_cast<std::uint32_t>(
                        std::min<std::uint64_t>(smallLeft, chunk_detail::kFileOrderSharedBlock)));
                    sharedUsed = 0;
                }
                smallLeft -= whole + 63;
                bytes = shared.SliceForFileBytes(sharedUsed, whole, reads[k].offset, placement);
                sharedUsed = static_cast<std::uint32_t>(bytes.get() - shared.get()) + whole;
            } else {
                bytes = ManagedBufferPtrType::ForFileBytes(whole, reads[k].offset, placement);
            }
            reads[k].destination = bytes.get();
        }
        if (n < 2 || !T::LowLevelReadMany(reads, static_cast<int>(n), chunk_detail::kFileOrderContext)) {
            DropFileOrderBatch();
            return false;
        }
        std::size_t good = 0;
        for (; good < n; ++good) {
            FileOrderPacket &f = m_batch[good];
            std::uint32_t const length = reads[good].length - kPacketHeaderSizeV2;
            if (reads[good].result != static_cast<std::int64_t>(reads[good].length) ||
                !chunk_detail::IsIndexedHeader(f.payload.get(), stream, f.time, length, f.duration, f.flags))
                break;
            f.payload = length ? f.payload.Part(kPacketHeaderSizeV2, length) : ManagedBufferPtrType();
        }
        m_batch.resize(good, FileOrderPacket{0, 0, ManagedBufferPtrType(), 0, 0, 0, 0, true});
        m_batchNext = 0;
        m_batchWrites = T::LowLevelWriteCount();
        return !m_batch.empty();
    }
}

} // namespace Vrix
