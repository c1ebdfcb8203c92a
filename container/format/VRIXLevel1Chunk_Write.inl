// Appending, deleting, and the undo stack.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"

#include "core/Timers.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Vrix {

template <class T>
void CVRIXLevel1Chunk<T>::WriteBytes(std::vector<unsigned char const *> const &buffers,
                                     std::vector<std::uint32_t> const &sizes, char const *context)
{
    if (buffers.size() != sizes.size())
        chunk_detail::Fail(VrixError::eWriteError,
                           chunk_detail::Limited(VrixFormat("%s: Internal error writing bytes to file: Number of "
                                                            "buffers and sizes for multichunk write do not match",
                                                            context)));
    WriteBytes(buffers.data(), sizes.data(), buffers.size(), context);
}

template <class T>
void CVRIXLevel1Chunk<T>::WriteBytes(unsigned char const *const *buffers, std::uint32_t const *sizes,
                                     std::size_t count, char const *context)
{
    std::uint64_t wanted = 0;
    for (std::size_t i = 0; i < count; ++i)
        wanted += sizes[i];
    WriteBytes(buffers, sizes, count, wanted, context);
}

template <class T>
void CVRIXLevel1Chunk<T>::WriteBytes(unsigned char const *const *buffers, std::uint32_t const *sizes,
                                     std::size_t count, std::uint64_t wanted, char const *context)
{
    std::uint32_t written = T::LowLevelWrite(buffers, sizes, count, context);
    if (written < wanted)
        chunk_detail::Fail(VrixError::eWriteError,
                           chunk_detail::Limited(VrixFormat(
                               "%s: Failed to write all desired bytes to file, but disk not full", context)));
}

template <class T>
void CVRIXLevel1Chunk<T>::WriteBytes(unsigned char const *buffer, std::uint32_t size, char const *context)
{
    WriteBytes(&buffer, &size, 1, context);
}

template <class T>
void CVRIXLevel1Chunk<T>::WritePacketHeader(VrixPacketHeader &header, std::uint8_t version, char const *context)
{
    header.version = version;
    if (version != 0)
        SealPacketHeader(header);
    std::uint8_t bytes[kPacketHeaderSizeV2];
    std::uint32_t n = EncodePacketHeader(header, bytes);
    WriteBytes(bytes, n, context);
}

template <class T>
void CVRIXLevel1Chunk<T>::NoteRewrite(std::uint64_t offset, VrixPacketHeader const &header)
{
    if (!m_rollback || offset >= m_rollback->end)
        return;   // bytes written since the point go with the cut
    std::vector<std::uint8_t> bytes(kPacketHeaderSizeV2);
    bytes.resize(EncodePacketHeader(header, bytes.data()));
    m_rollback->rewritten.emplace_back(offset, std::move(bytes));
}

template <class T>
void CVRIXLevel1Chunk<T>::MarkPacketDeletedAt(std::uint64_t offset)
{
    T::LowLevelLseek(offset, "Seeking to packet to be deleted");
    VrixPacketHeader h;
    std::uint8_t version = ReadPacketHeader(h);
    NoteRewrite(offset, h);
    h.streamID = kDeletedStreamID;
    T::LowLevelLseek(offset, "Seeking to packet to be deleted so can mark it deleted");
    WritePacketHeader(h, version, "Overwriting header of deleted packet to delete it");
}

template <class T>
void CVRIXLevel1Chunk<T>::MarkPacketDeletedAt(std::uint64_t offset, std::uint16_t stream, std::uint32_t time)
{
    T::LowLevelLseek(offset, "Seeking to packet to be deleted");
    VrixPacketHeader h;
    std::uint8_t version = ReadPacketHeader(h);
    if (h.streamID != stream || h.presentationTime != time)
        chunk_detail::Fail(VrixError::eBadPacketIndex,
                           "Deleting packet: the TOC does not match the packet in the file");
    NoteRewrite(offset, h);
    h.streamID = kDeletedStreamID;
    T::LowLevelLseek(offset, "Seeking to packet to be deleted so can mark it deleted");
    WritePacketHeader(h, version, "Overwriting header of deleted packet to delete it");
}

template <class T>
void CVRIXLevel1Chunk<T>::SetRollbackPoint()
{
    if (m_baseChunk)
        chunk_detail::Fail(VrixError::eWriteError, "SetRollbackPoint(): the chunk has undo layers");
    if (m_closed || IsChunkReadOnly())
        chunk_detail::Fail(VrixError::eNotWritable, chunk_detail::NotWritableText("Cannot set a rollback point"));
    std::unique_ptr<RollbackPoint> point(new RollbackPoint);
    point->end = T::LowLevelLseekToEnd("Setting a rollback point: moving to end of chunk");
    point->header.resize(static_cast<std::size_t>(std::min<std::uint64_t>(point->end, kChunkHeaderSizeV1)));
    ReadBytesAt(0, point->header.data(), static_cast<std::uint32_t>(point->header.size()),
                "Setting a rollback point: reading the chunk header");
    point->maps.reserve(kNumStreamTOCs);
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s)
        point->maps.push_back(*m_toc[s].m_map);
    point->commitRequired = m_commitRequired;
    point->indexInFile = m_indexInFile;
    point->firstPacketOffset = m_firstPacketOffset;
    point->headerLengthWrong = m_headerLengthWrong;
    point->numPacketsWritten = m_numPacketsWritten;
    std::copy(m_bytesWrittenToStream, m_bytesWrittenToStream + kNumStreamTOCs, point->bytesWrittenToStream);
    T::LowLevelLseekToEnd("Setting a rollback point: moving to end of chunk");
    m_rollback = std::move(point);
}

template <class T>
void CVRIXLevel1Chunk<T>::RollBack()
{
    if (!m_rollback)
        return;
    std::unique_ptr<RollbackPoint> const point = std::move(m_rollback);
    char const *const context = "Rolling back the chunk to its rollback point";
    T::LowLevelTruncate(point->end, context);
    // Latest first, so that a header rewritten twice ends with its first bytes.
    for (auto it = point->rewritten.rbegin(); it != point->rewritten.rend(); ++it) {
        T::LowLevelLseek(it->first, context);
        WriteBytes(it->second.data(), static_cast<std::uint32_t>(it->second.size()), context);
    }
    T::LowLevelLseek(0, context);
    WriteBytes(point->header.data(), static_cast<std::uint32_t>(point->header.size()), context);
    T::FlushWriteBuffer(context, "CVRIXLevel1Chunk<T>::RollBack(): Write of delayed-write data to file FAILED.");
    T::LowLevelLseekToEnd(context);
    for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
        StreamTOC &toc = m_toc[s];
        *toc.m_map = std::move(point->maps[s]);
        // The maps' change counts are back where they were: nothing found since may be trusted.
        toc.m_cursorHintMap = nullptr;
        toc.m_hintChanges = ~0ull;
    }
    m_commitRequired = point->commitRequired;
    m_indexInFile = point->indexInFile;
    m_firstPacketOffset = point->firstPacketOffset;
    m_headerLengthWrong = point->headerLengthWrong;
    m_numPacketsWritten = point->numPacketsWritten;
    std::copy(point->bytesWrittenToStream, point->bytesWrittenToStream + kNumStreamTOCs, m_bytesWrittenToStream);
    DropFileOrderBatch();
    m_fileOrderBuilt = false;
    m_runMap = nullptr;
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                std::uint8_t flags, std::vector<unsigned char const *> const &buffers,
                                                std::vector<std::uint32_t> const &sizes)
{
    chunk_detail::RequireActive(*this, stream);
    return AppendPacket(stream, time, duration, flags, buffers, sizes, false);
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                std::uint8_t flags, unsigned char const *buffer, std::uint32_t length)
{
    chunk_detail::RequireActive(*this, stream);
    return AppendPacket(stream, time, duration, flags, buffer, length, false);
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                std::uint8_t flags, unsigned char const *buffer, std::uint32_t length,
                                                bool allowIndexStream)
{
    return AppendPieces(stream, time, duration, flags, &buffer, &length, 1, allowIndexStream);
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                std::uint8_t flags, std::vector<unsigned char const *> const &buffers,
                                                std::vector<std::uint32_t> const &sizes, bool allowIndexStream)
{
    if (buffers.size() != sizes.size())
        chunk_detail::Fail(VrixError::eBufferCountMismatch,
                           "The number of buffers does not match the number of buffer sizes");
    return AppendPieces(stream, time, duration, flags, buffers.data(), sizes.data(), buffers.size(), allowIndexStream);
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::AppendPieces(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                                std::uint8_t flags, unsigned char const *const *buffers,
                                                std::uint32_t const *sizes, std::size_t count, bool allowIndexStream)
{
    // Only the index writer may add to the index stream.
    if (stream > kIndexStreamID || (stream == kIndexStreamID && !allowIndexStream))
        chunk_detail::Fail(VrixError::eBadStreamID, "Illegal stream ID");
    // A read-only file cannot take the bytes; refuse before anything is buffered.
    if (IsChunkReadOnly())
        chunk_detail::Fail(VrixError::eNotWritable, chunk_detail::NotWritableText("Cannot append packet"));
    StreamTOC &toc = m_toc[stream];
    // One search both refuses a time in use and finds where the entry goes.
    TOCMap::slot const slot = toc.FindSlot(time);
    if (!slot.free())
        chunk_detail::Fail(VrixError::eDuplicatePacket, "A packet already exists for this presentation time");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += sizes[i];
    if (total > 0xFFFFFFFFull)
        chunk_detail::Fail(VrixError::eWriteError,
                           "Writing packet header and data: the payload is larger than 4294967295 bytes");

    std::uint64_t const p = T::LowLevelLseekToEnd("Moving to end of Chunk to append packet");
    // A version-2 header, encoded in place and sealed from its own bytes.
    std::uint8_t headerBytes[kPacketHeaderSizeV2];
    headerBytes[0] = 2;
    PutLE16(headerBytes + 1, stream);
    PutLE32(headerBytes + 3, static_cast<std::uint32_t>(total));
    PutLE32(headerBytes + 7, time);
    headerBytes[11] = flags;
    std::memcpy(headerBytes + 12, kPacketIdentifier, 3);
    headerBytes[15] = 0;
    PutLE32(headerBytes + 16, duration);
    headerBytes[15] = PacketHeaderBytesChecksum(headerBytes, 2);

    m_bytesWrittenToStream[stream] += total;
    constexpr std::size_t kFewPieces = 8;
    // The header, then the pieces: on the stack for a few, else in lists kept from packet to packet.
    char const *const context = "Writing packet header and data";
    std::uint64_t const wanted = total + kPacketHeaderSizeV2;
    if (count == 1) {
        // The usual packet, one payload: straight to the buffer.
        unsigned char const *const pair[2] = {headerBytes, buffers[0]};
        std::uint32_t const pairSizes[2] = {kPacketHeaderSizeV2, sizes[0]};
        if (T::LowLevelWrite(pair, pairSizes, 2, context) < wanted)
            chunk_detail::Fail(VrixError::eWriteError,
                               chunk_detail::Limited(VrixFormat(
                                   "%s: Failed to write all desired bytes to file, but disk not full", context)));
    } else if (count < kFewPieces) {
        unsigned char const *fewBuffers[kFewPieces];
        std::uint32_t fewSizes[kFewPieces];
        fewBuffers[0] = headerBytes;
        fewSizes[0] = kPacketHeaderSizeV2;
        std::copy(buffers, buffers + count, fewBuffers + 1);
        std::copy(sizes, sizes + count, fewSizes + 1);
        WriteBytes(fewBuffers, fewSizes, count + 1, wanted, context);
    } else {
        m_pieceBuffers.assign(1, headerBytes);
        m_pieceSizes.assign(1, kPacketHeaderSizeV2);
        m_pieceBuffers.insert(m_pieceBuffers.end(), buffers, buffers + count);
        m_pieceSizes.insert(m_pieceSizes.end(), sizes, sizes + count);
        WriteBytes(m_pieceBuffers.data(), m_pieceSizes.data(), m_pieceSizes.size(), wanted, context);
    }
    ++m_numPacketsWritten;

    TOCMap::value_type version;
    version.first = time;
    version.second.m_payloadLength = static_cast<std::uint32_t>(total);
    version.second.m_offset = p;
    version.second.m_flags = flags;
    version.second.m_duration = duration;
    toc.InsertAt(slot, std::move(version));

    // Once the index is marked stale, an append of a packet moves nothing: still at the end.
    if (m_commitRequired && stream != kIndexStreamID)
        return T::LowLevelLtell("Moving to end of Chunk after appending packet");
    InvalidateTOC();
    if (stream == kIndexStreamID) {
        T::LowLevelLseek(0, "Seeking to beginning of chunk to update header with TOC packet offset");
        VrixChunkHeader ch;
        ReadVrixHeader(ch);
        ch.indexOffset = p;
        WriteVrixChunkHeader(ch);
    }
    return T::LowLevelLseekToEnd("Moving to end of Chunk after appending packet");
}

template <class T>
bool CVRIXLevel1Chunk<T>::IsRoomForPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration) const
{
    chunk_detail::RequireStreamID(stream, "Illegal stream ID");
    if (time == kNoTime)
        chunk_detail::Fail(VrixError::eBadPresentationTime, "Illegal presentation time");
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator next = toc.LowerBound(time);
    if (next != toc.End() && next->first == time)
        return false;
    if (next != toc.Begin()) {
        TOCMap::iterator prev = next;
        --prev;
        // A packet without duration ends where it starts; the next packet is still checked.
        std::uint32_t const d = prev->second.m_duration;
        if (d != 0 && static_cast<std::uint64_t>(prev->first) + d >= time)
            return false;
    }
    if (next == toc.End() || next->first == kNoTime)
        return true;
    if (duration == 0)
        return true;
    return static_cast<std::uint64_t>(time) + duration < next->first;
}

template <class T>
void CVRIXLevel1Chunk<T>::DeleteSample(std::uint16_t stream, std::uint32_t time)
{
    DeleteSampleInternal(stream, time, false);
}

template <class T>
void CVRIXLevel1Chunk<T>::DeleteSampleInternal(std::uint16_t stream, std::uint32_t time, bool allowIndexStream)
{
    if (stream > kIndexStreamID || (!allowIndexStream && stream == kIndexStreamID))
        chunk_detail::Fail(VrixError::eBadStreamID, "Illegal stream ID");
    if (IsChunkReadOnly())
        chunk_detail::Fail(VrixError::eNotWritable, chunk_detail::NotWritableText("Cannot delete sample"));
    StreamTOC &toc = m_toc[stream];
    TOCMap::iterator it = toc.Find(time);
    if (it == toc.End())
        return;
    if (toc.IsOwn(it))
        MarkPacketDeletedAt(it->second.m_offset, stream, time);
    toc.Erase(it);
    InvalidateTOC();
}

template <class T>
void CVRIXLevel1Chunk<T>::DeleteStream(std::uint16_t stream)
{
    std::vector<std::uint32_t> const times = GetStreamPresentationTimes(stream);
    for (std::uint32_t t : times)
        DeleteSample(stream, t);
    DeleteSample(stream, kNoTime);
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetUndoDepth() const
{
    return 1 + (m_baseChunk ? m_baseChunk->GetUndoDepth() : 0);
}

template <class T>
IVRIXChunk *CVRIXLevel1Chunk<T>::GetChunkAtDepth(std::uint32_t n)
{
    if (n == 0)
        return this;
    return m_baseChunk ? m_baseChunk->GetChunkAtDepth(n - 1) : nullptr;
}

template <class T>
IVRIXChunk *CVRIXLevel1Chunk<T>::PopUndoLevel()
{
    if (!m_baseChunk)
        return nullptr;
    IVRIXChunk *base = m_baseChunk;
    m_baseChunk = nullptr;
    try {
        CloseChunk();
    } catch (VrixError const &e) {
        VrixLogMessage("CVRIXLevel1Chunk<T>::PopUndoLevel(): closing the undo layer: %s", e.m_message.c_str());
    }
    m_toc.PopLevels();
    delete this;
    return base;
}

template <class T>
void CVRIXLevel1Chunk<T>::AttachToBase(IVRIXChunk *base)
{
    if (!base)
        return;
    ChunkTOC *baseTOC = dynamic_cast<ChunkTOC *>(base->GetTOC());
    if (!baseTOC)
        chunk_detail::Fail(VrixError::eWriteError, "AttachToBase(): the base chunk has no chunk index");
    {
        CScopedTimer copyTimer("Copy all stream tocs");
        for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s) {
            StreamTOC &mine = m_toc[s];
            StreamTOC const &theirs = (*baseTOC)[s];
            TOCMap::iterator cursor = theirs.Cursor();
            mine.m_map = theirs.m_map;
            mine.m_level = static_cast<std::uint16_t>(mine.m_map->PushLevel());
            mine.m_cursorAtEnd = cursor == theirs.End();
            mine.m_cursorTime = mine.m_cursorAtEnd ? 0 : cursor->first;
            mine.m_cursorHintMap = nullptr;
        }
    }
    SetChunkHeaderFlags(base->GetChunkHeaderFlags(), 0xFF);
    m_baseChunk = base;
    // A fresh layer holds no change of its own yet.
    m_commitRequired = false;
}

template <class T>
void CVRIXLevel1Chunk<T>::DiscardLevels(std::uint32_t n)
{
    try {
        CloseChunk();
    } catch (VrixError const &e) {
        VrixLogMessage("CVRIXLevel1Chunk<T>::DiscardLevels(): closing the undo layer: %s", e.m_message.c_str());
    }
    m_toc.PopLevels();
    IVRIXChunk *base = m_baseChunk;
    m_baseChunk = nullptr;
    if (n != 0 && base)
        base->DiscardLevels(n - 1);
    delete this;
}

template <class T>
bool CVRIXLevel1Chunk<T>::CommitRequired() const
{
    return m_commitRequired || (m_baseChunk && m_baseChunk->CommitRequired());
}

} // namespace Vrix
