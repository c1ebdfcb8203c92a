// The index packet: written on commit and close, read on opening, invalidated on the first change.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"

#include <algorithm>
#include <memory>

namespace Vrix {

template <class T>
void CVRIXLevel1Chunk<T>::CommitChunk()
{
    if (IsChunkReadOnly() || m_closed)
        return;
    if (m_commitRequired)
        WriteTOC();
}

template <class T>
void CVRIXLevel1Chunk<T>::WriteTOC()
{
    // Encoded straight from the maps into the payload: its own group first, then every stream
    // with entries in stream order.
    std::uint32_t counts[kMaxStreamID + 1];
    std::uint64_t size = kIndexOwnGroupSize;
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s) {
        counts[s] = m_toc[s].Size();
        if (counts[s])
            size += kIndexGroupHeaderSize + static_cast<std::uint64_t>(IndexEntrySize(kIndexVersion)) * counts[s];
    }
    if (size > 0xFFFFFFFFull)
        chunk_detail::Fail(VrixError::eWriteError, "TOC NOT WRITTEN.  The index is larger than one packet can hold");
    std::unique_ptr<std::uint8_t[]> const payload(new std::uint8_t[static_cast<std::size_t>(size)]);
    std::uint8_t *out = payload.get() + kIndexOwnGroupSize;
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s) {
        if (!counts[s])
            continue;
        PutLE16(out, s);
        PutLE32(out + 2, counts[s]);
        out += kIndexGroupHeaderSize;
        StreamTOC &toc = m_toc[s];
        // Never past the room counted, whatever the walk finds.
        std::uint32_t const room = counts[s];
        std::uint32_t seen = 0;
        toc.m_map->ForEachVisible(toc.m_level, [&out, &seen, room](TOCMap::version const &v) {
            if (seen++ >= room)
                return;
            PutLE32(out, v.second.m_payloadLength);
            PutLE32(out + 4, v.first);
            PutLE64(out + 8, v.second.m_offset);
            out[16] = v.second.m_flags;
            PutLE32(out + 17, v.second.m_duration);
            out += 21;
        });
        if (seen != room)
            chunk_detail::Fail(VrixError::eWriteError, "TOC NOT WRITTEN.  The index changed while it was written");
    }
    std::uint64_t const p = T::LowLevelLseekToEnd("TOC NOT WRITTEN.  Error seeking to where TOC will be written");
    // The index's own group names the packet that carries it.
    out = payload.get();
    *out++ = kIndexVersion;
    PutLE16(out, kIndexStreamID);
    PutLE32(out + 2, 1);
    out += kIndexGroupHeaderSize;
    PutLE32(out, static_cast<std::uint32_t>(size));
    PutLE32(out + 4, kNoTime);
    PutLE64(out + 8, p);
    out[16] = 0;
    PutLE32(out + 17, 0);
    if (IsChunkReadOnly())
        chunk_detail::Fail(VrixError::eNotWritable, chunk_detail::NotWritableText("Cannot delete sample"));
    StreamTOC &index = m_toc[kIndexStreamID];
    TOCMap::iterator old = index.HeaderEntry();
    std::uint64_t named = 0;
    if (old != index.End()) {
        if (index.IsOwn(old)) {
            if (m_indexInFile != 0 && old->second.m_offset == m_indexInFile)
                named = m_indexInFile;   // marked once the new one is named, below
            else
                MarkPacketDeletedAt(old->second.m_offset, kIndexStreamID, kNoTime);
        }
        index.Erase(old);
        InvalidateTOC();
    }
    // The packets are in the file before the index, and the index before the header names it.
    AddStreamInternal(kIndexStreamID, payload.get(), static_cast<std::uint32_t>(size), true);
    m_commitRequired = false;
    m_indexInFile = p;
    if (named) {
        MarkPacketDeletedAt(named, kIndexStreamID, kNoTime);
        T::LowLevelLseekToEnd("Moving to end of Chunk after appending packet");
    }
}

template <class T>
void CVRIXLevel1Chunk<T>::InvalidateTOC()
{
    if (m_commitRequired)
        return;
    m_commitRequired = true;
    if (IsChunkReadOnly())
        chunk_detail::Fail(VrixError::eNotWritable, chunk_detail::NotWritableText("Cannot delete sample"));
    StreamTOC &index = m_toc[kIndexStreamID];
    TOCMap::iterator old = index.HeaderEntry();
    // The index the header names stays so until the next one is written (WriteTOC).
    if (m_indexInFile != 0 && old != index.End() && index.IsOwn(old) && old->second.m_offset == m_indexInFile)
        return;
    if (old != index.End()) {
        if (index.IsOwn(old))
            MarkPacketDeletedAt(old->second.m_offset, kIndexStreamID, kNoTime);
        index.Erase(old);
    }
    VrixChunkHeader h;
    ReadVrixHeader(h);
    h.indexOffset = 0;
    WriteVrixChunkHeader(h);
}

template <class T>
void CVRIXLevel1Chunk<T>::ReadTOC(unsigned char const *payload, std::uint32_t length)
{
    // Every group and entry is checked before anything is stored.
    std::vector<VrixIndexGroup> groups = DecodeIndexPayload(payload, length, kChunkHeaderSizeV0, GetStreamEnd());
    std::vector<TOCMap::value_type> entries;
    for (VrixIndexGroup const &g : groups) {
        StreamTOC &toc = m_toc[g.streamID];
        entries.clear();
        entries.reserve(g.entries.size());
        for (VrixIndexEntry const &e : g.entries) {
            TOCEntry entry;
            entry.m_payloadLength = e.payloadLength;
            entry.m_offset = e.offset;
            entry.m_flags = e.flags;
            entry.m_duration = e.duration;
            entries.emplace_back(e.presentationTime, entry);
        }
        // In time order, as written; a payload in another order costs a sort, not a slow load.
        auto const earlier = [](TOCMap::value_type const &a, TOCMap::value_type const &b) { return a.first < b.first; };
        if (!std::is_sorted(entries.begin(), entries.end(), earlier))
            std::stable_sort(entries.begin(), entries.end(), earlier);
        toc.m_map->insert_sorted(entries.begin(), entries.end(), toc.m_level);
    }
}

template <class T>
void CVRIXLevel1Chunk<T>::LoadIndex(std::uint64_t indexOffset, std::uint32_t headerLength,
                                    COpenFileEventsCallback *callback)
{
    if (indexOffset != 0) {
        try {
            // Checked against the fixed header size: a damaged length field must not cost the index.
            if (indexOffset < kChunkHeaderSizeV0 || indexOffset >= GetStreamEnd())
                chunk_detail::Fail(VrixError::eBadPacketIndex, "The TOC offset lies outside the chunk");
            T::LowLevelLseek(indexOffset, "seeking to packet index sample");
            VrixPacketHeader h;
            ReadPacketHeader(h);
            // Only a live stream-254 header packet is an index.
            if (h.streamID != kIndexStreamID || h.presentationTime != kNoTime)
                chunk_detail::Fail(VrixError::eBadPacketIndex, "The packet at the TOC offset is not a TOC packet");
            VrixPacketPtr p = ReadPacketPayload(h, indexOffset);
            ReadTOC(p->GetPayloadData(), p->GetPayloadSize());
            // The index packet's own entry is the packet just read, whatever the payload says:
            // invalidating the index marks that offset deleted.
            StreamTOC &index = m_toc[kIndexStreamID];
            index.m_map->clear();
            TOCEntry own;
            own.m_payloadLength = h.payloadLength;
            own.m_offset = indexOffset;
            index.Insert(kNoTime, own);
            m_commitRequired = false;
            m_indexInFile = indexOffset;
            return;
        } catch (VrixError const &) {
            // A damaged index is rebuilt by the scan, from empty maps.
            for (std::uint16_t s = 0; s < kNumStreamTOCs; ++s)
                m_toc[s].m_map->clear();
        }
    }
    LoadIndexByScan(indexOffset, headerLength, callback);
}

} // namespace Vrix
