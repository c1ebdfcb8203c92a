/*
 * Answers queries about a chunk's packets from its per-stream indexes, and drops an undo level
 * from them. The four packet getters share one lookup, made at the level the chunk views, and
 * return zero when it finds nothing. Maps can be shared between chunks, so dropping a level
 * affects every sharer.
 */
#include "container/format/ChunkTOC.h"

#include "container/format/VrixError.h"

namespace Vrix {

std::vector<std::uint16_t> ChunkTOC::GetStreamIDs()
{
    std::vector<std::uint16_t> ids;
    // A stream holding only its header is listed here, though GetPresentationTimes returns no
    // times for it.
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s)
        if (m_streams[s].Size() > 0)
            ids.push_back(s);
    return ids;
}

std::vector<std::uint32_t> ChunkTOC::GetPresentationTimes(std::uint16_t stream)
{
    if (stream > kIndexStreamID)
        throw VrixError(VrixError::eBadStreamID, "Stream ID out of range");
    std::vector<std::uint32_t> times;
    StreamTOC &toc = m_streams[stream];
    // A stream whose header was lost to damage still lists its one packet.
    if (toc.Size() < 2 && toc.HeaderEntry() != toc.End())
        return times;
    for (TOCMap::iterator it = toc.Begin(); it != toc.End(); ++it)
        if (it->first != kNoTime)
            times.push_back(it->first);
    return times;
}

// The pointer leads into the map's own storage, so use it before the map next changes.
TOCEntry const *ChunkTOC::VisibleEntry(std::uint16_t stream, std::uint32_t time)
{
    if (stream > kIndexStreamID)
        return nullptr;
    StreamTOC &toc = m_streams[stream];
    if (toc.Size() < 2 && toc.HeaderEntry() != toc.End())
        return nullptr;
    TOCMap::iterator it = toc.Find(time);
    return it == toc.End() ? nullptr : &it->second;
}

std::uint32_t ChunkTOC::GetPacketSize(std::uint16_t stream, std::uint32_t time)
{
    TOCEntry const *e = VisibleEntry(stream, time);
    return e ? e->m_payloadLength : 0;
}

std::uint64_t ChunkTOC::GetPacketOffset(std::uint16_t stream, std::uint32_t time)
{
    TOCEntry const *e = VisibleEntry(stream, time);
    return e ? e->m_offset : 0;
}

std::uint8_t ChunkTOC::GetPacketFlags(std::uint16_t stream, std::uint32_t time)
{
    TOCEntry const *e = VisibleEntry(stream, time);
    return e ? e->m_flags : 0;
}

std::uint32_t ChunkTOC::GetPacketDuration(std::uint16_t stream, std::uint32_t time)
{
    TOCEntry const *e = VisibleEntry(stream, time);
    return e ? e->m_duration : 0;
}

void ChunkTOC::PopLevels()
{
    for (StreamTOC &toc : m_streams) {
        TOCMap &map = *toc.m_map;
        // With m_level and the top both 3, level 3's versions go, the top becomes 2, and a key
        // stored at levels 1 and 3 falls back to version 1. m_level stays 3, so a second call
        // would discard level 2 too.
        if (toc.m_level >= map.TopLevel()) {
            map.DiscardLevel(static_cast<std::uint16_t>(map.TopLevel()));
            if (map.TopLevel() > 1)
                map.SetTopLevel(map.TopLevel() - 1);
        }
    }
}

} // namespace Vrix
