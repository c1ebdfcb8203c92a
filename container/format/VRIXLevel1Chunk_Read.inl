// Reading packets and headers, and the index queries of players and editors.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_FileOrder.inl"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"
#include "container/format/PlacementTrial.h"


#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace Vrix {

namespace chunk_detail {

// The header in `bytes` (of a version already found to be 1 or 2), refused as a reader must.
inline VrixPacketHeader CheckedPacketHeader(std::uint8_t const *bytes, std::uint8_t version)
{
    VrixPacketHeader h = DecodePacketHeader(bytes, version == 2 ? kPacketHeaderSizeV2 : kPacketHeaderSizeV1);
    if (!PacketHeaderIdentifierOK(h))
        Fail(VrixError::eBadPacketIdentifier, "A bad packet header identifier sequence was detected");
    if (PacketHeaderBytesChecksum(bytes, version) != h.checksum)
        Fail(VrixError::eBadPacketChecksum, "A bad packet header checksum was detected");
    if (h.streamID > kDeletedStreamID)
        Fail(VrixError::eBadPacketHeaderVersion, "Unsupported packet header: stream ID above 255");
    return h;
}

} // namespace chunk_detail

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::ReadBytes(void *destination, std::uint32_t length, char const *context)
{
    std::int64_t n = T::LowLevelRead(destination, length, context);
    if (n < 0) {
        int err = errno;
        chunk_detail::Fail(VrixError::eReadError,
                           chunk_detail::Limited(VrixFormat("%s: Error reading file: %s", context, std::strerror(err))));
    }
    if (n == 0 && length > 0)
        chunk_detail::Fail(VrixError::eReadPastEnd, chunk_detail::Limited(VrixFormat(
                                                        "%s: Read past end of file: %s", context, "End of file reached")));
    if (static_cast<std::uint64_t>(n) < length)
        chunk_detail::Fail(VrixError::eReadPastEnd,
                           chunk_detail::Limited(VrixFormat("%s: Failed to read all desired bytes from file", context)));
    return length;
}

template <class T>
void CVRIXLevel1Chunk<T>::ReadBytesAt(std::uint64_t position, void *destination, std::uint32_t length,
                                      char const *context)
{
    std::int64_t n = T::LowLevelReadAt(position, destination, length, nullptr, 0, context);
    if (n < 0) {
        int err = errno;
        chunk_detail::Fail(VrixError::eReadError,
                           chunk_detail::Limited(VrixFormat("%s: Error reading file: %s", context, std::strerror(err))));
    }
    if (static_cast<std::uint64_t>(n) < length)
        chunk_detail::Fail(VrixError::eReadPastEnd,
                           chunk_detail::Limited(VrixFormat("%s: Failed to read all desired bytes from file", context)));
}

template <class T>
std::uint8_t CVRIXLevel1Chunk<T>::ReadPacketHeader(VrixPacketHeader &header)
{
    std::uint8_t bytes[kPacketHeaderSizeV2] = {0};
    ReadBytes(bytes, kPacketHeaderSizeV1, "Reading version 1 packet header");
    std::uint8_t const version = bytes[0];
    if (version == 2)
        ReadBytes(bytes + kPacketHeaderSizeV1, 4, "Reading rest of version 2 packet header");
    else if (version != 1)
        chunk_detail::Fail(VrixError::eBadPacketHeaderVersion, "Unsupported packet header version");
    header = chunk_detail::CheckedPacketHeader(bytes, version);
    return version;
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::GetStreamEnd() const
{
    return T::LowLevelSize("Finding the end of the chunk");
}

template <class T>
bool CVRIXLevel1Chunk<T>::PacketFitsInStream(VrixPacketHeader const &header, std::uint64_t headerOffset) const
{
    std::uint64_t const need = static_cast<std::uint64_t>(PacketHeaderSize(header.version)) + header.payloadLength;
    std::uint64_t end = GetStreamEnd();
    if (headerOffset <= end && end - headerOffset >= need)
        return true;
    // The size last seen may be old when someone else appends to the file.
    end = const_cast<CVRIXLevel1Chunk *>(this)->T::LowLevelRefreshSize("Finding the end of the chunk");
    return headerOffset <= end && end - headerOffset >= need;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::ReadPacketPayload(VrixPacketHeader const &h, std::uint64_t headerOffset)
{
    // Refused before anything is allocated: a damaged length must not cost memory.
    if (!PacketFitsInStream(h, headerOffset))
        chunk_detail::Fail(VrixError::eReadPastEnd,
                           "Reading packet payload: Failed to read all desired bytes from file: the payload runs past "
                           "the end of the chunk");
    ManagedBufferPtrType payload;
    if (h.payloadLength && !T::LowLevelReadView(h.payloadLength, payload)) {
        payload = ManagedBufferPtrType::ForFileBytes(h.payloadLength, headerOffset + PacketHeaderSize(h.version),
                                                     T::LowLevelPlacementTrial().Choice());
        ReadBytes(payload.get(), h.payloadLength, "Reading packet payload");
    }
    ++m_numPacketsRead;
    return MakePacket(h.streamID, h.presentationTime, h.duration, h.flags, std::move(payload));
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::GetNextPacketSequentialInternal()
{
    for (;;) {
        std::uint64_t const offset = T::LowLevelLtell("Getting offset to start of packet");
        if constexpr (T::m_scMaxScatterPieces > 0) {
            VrixPacketPtr p = TakeFileOrderPacket(offset);
            if (!p && ReadFileOrderBatch(offset))
                p = TakeFileOrderPacket(offset);
            if (p)
                return p;
        }
        VrixPacketHeader h;
        ReadPacketHeader(h);
        if (h.streamID != kDeletedStreamID)
            return ReadPacketPayload(h, offset);
        if (!PacketFitsInStream(h, offset))
            chunk_detail::Fail(VrixError::eReadPastEnd,
                               "Seeking past deleted packet data: Read past end of file: the payload runs past the end "
                               "of the chunk");
        std::uint64_t const here = T::LowLevelLtell("Getting offset to deleted packet data");
        T::LowLevelLseek(here + h.payloadLength, "Seeking past deleted packet data");
        ++m_numPacketsSkipped;
    }
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::GetNextPacketSequential()
{
    VrixPacketPtr p;
    do {
        p = GetNextPacketSequentialInternal();
    } while (p->GetStreamID() == kIndexStreamID);
    return p;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::ReadEntryPacket(StreamTOC &toc, TOCEntry &entry, std::uint16_t stream,
                                                   std::uint32_t time, char const *seekContext,
                                                   TOCMap::iterator const *readingOn)
{
    if (toc.m_cacheMode && entry.m_storedPacket)
        return entry.m_storedPacket->Copy();
    VrixPacketPtr p;
    if constexpr (T::m_scMaxScatterPieces > 0) {
        if (readingOn) {
            // Reading on: at the position or a little behind it (a stream read by itself skips the
            // packets of others in between). Reading the bytes between costs about what a system
            // call of its own would, not more: a small packet far from the last is read with the
            // stream's next ones instead, each by itself.
            p = TakeFileOrderPacket(entry.m_offset);
            if (!p && !ReadPastInBatch(entry.m_offset)) {
                std::uint64_t const here = T::LowLevelLtell(seekContext);
                std::uint64_t const gap =
                    std::min<std::uint64_t>(m_scFileOrderMaxGap, 4096 + entry.m_payloadLength / 4);
                bool const near = entry.m_offset >= here && entry.m_offset - here <= gap;
                int const only = m_runLength >= chunk_detail::kFileOrderByItself ? stream : -1;
                if (near ? ReadFileOrderBatch(entry.m_offset, only) : ReadStreamRun(toc, *readingOn, stream))
                    p = TakeFileOrderPacket(entry.m_offset);
            }
            if (p && (p->GetStreamID() != stream || p->GetPresentationTime() != time ||
                      p->GetPayloadSize() != entry.m_payloadLength)) {
                --m_numPacketsRead;   // read again below, and counted there
                p.reset();
            }
        }
    }
    // The index knows the payload's length: header and payload come in one read, the payload
    // straight into its buffer. A version-1 header, or a packet that would run past the end,
    // takes the ordinary way with its own errors.
    VrixPacketHeader expected;
    expected.version = 2;
    expected.payloadLength = entry.m_payloadLength;
    if (!p && entry.m_payloadLength <= chunk_detail::kLargestSingleRead &&
        PacketFitsInStream(expected, entry.m_offset)) {
        // Header and payload in one buffer: one piece costs the system less than two.
        std::uint32_t const whole = kPacketHeaderSizeV2 + entry.m_payloadLength;
        ManagedBufferPtrType const packetBytes =
            ManagedBufferPtrType::ForFileBytes(whole, entry.m_offset, T::LowLevelPlacementTrial().Choice());
        std::uint8_t const *bytes = packetBytes.get();
        std::int64_t const n =
            T::LowLevelReadAt(entry.m_offset, packetBytes.get(), whole, nullptr, 0, seekContext);
        if (n == static_cast<std::int64_t>(whole) && bytes[0] == 2) {
            ManagedBufferPtrType payload;
            if (entry.m_payloadLength)
                payload = packetBytes.Part(kPacketHeaderSizeV2, entry.m_payloadLength);
            VrixPacketHeader const h = chunk_detail::CheckedPacketHeader(bytes, 2);
            if (h.streamID != stream || h.presentationTime != time || h.payloadLength != entry.m_payloadLength)
                chunk_detail::Fail(VrixError::eBadPacketIndex,
                                   "Reading packet: the TOC does not match the packet in the file");
            ++m_numPacketsRead;
            p = MakePacket(h.streamID, h.presentationTime, h.duration, h.flags, std::move(payload));
        }
    }
    if (!p) {
        T::LowLevelLseek(entry.m_offset, seekContext);
        VrixPacketHeader h;
        ReadPacketHeader(h);
        if (h.streamID != stream || h.presentationTime != time || h.payloadLength != entry.m_payloadLength)
            chunk_detail::Fail(VrixError::eBadPacketIndex,
                               "Reading packet: the TOC does not match the packet in the file");
        p = ReadPacketPayload(h, entry.m_offset);
    }
    if (toc.m_cacheMode)
        entry.m_storedPacket = p->Copy();
    return p;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::GetNextPacketForStream(std::uint16_t stream)
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    StreamTOC &toc = m_toc[stream];
    TOCMap::iterator it = toc.Cursor();
    if (it == toc.End())
        return VrixPacketPtr();
    TOCMap::version &v = *it;   // looked up once: each look through the iterator seeks the version
    if (v.first == kNoTime)
        return VrixPacketPtr();
    std::uint32_t const time = v.first;
    TOCMap::iterator next = it;
    ++next;
    // Read on from the packet behind the last one read, or started afresh (a seek, another stream).
    bool const readingOn =
        stream == m_runStream && it == m_runNext && toc.m_map.get() == m_runMap && m_runMap->Changes() == m_runChanges;
    m_runLength = readingOn ? std::min<std::uint32_t>(m_runLength + 1, 1u << 30) : 0;
    m_runStream = stream;
    m_runNext = next;
    m_runMap = toc.m_map.get();
    m_runChanges = m_runMap->Changes();
    VrixPacketPtr p;
    try {
        if (toc.IsOwn(v))
            p = ReadEntryPacket(toc, v.second, stream, time,
                                "Seeking to beginning of packet to get next packet for the stream", &it);
        else if (m_baseChunk)
            p = m_baseChunk->GetPacketForStream(stream, time);
    } catch (VrixError const &) {
        // A damaged packet is passed over, so that the stream plays on after it.
        toc.SetCursor(next);
        throw;
    }
    toc.SetCursor(next);
    return p;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::GetPacketForStream(std::uint16_t stream, std::uint32_t time)
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    chunk_detail::RequireActive(*this, stream);
    StreamTOC &toc = m_toc[stream];
    TOCMap::iterator it = toc.Find(time);
    if (it == toc.End())
        return VrixPacketPtr();
    if (!toc.IsOwn(it))
        return m_baseChunk ? m_baseChunk->GetPacketForStream(stream, time) : VrixPacketPtr();
    if (toc.m_cacheMode && it->second.m_storedPacket)
        return it->second.m_storedPacket->Copy();
    std::uint64_t const pos = T::LowLevelLtell("Reading read pointer to restore after read");
    VrixPacketPtr p;
    try {
        p = ReadEntryPacket(toc, it->second, stream, time,
                            "Seeking to beginning of packet to get specific packet for stream");
    } catch (VrixError const &) {
        T::LowLevelLseek(pos, "Restoring read pointer to place before read.");
        throw;
    }
    T::LowLevelLseek(pos, "Restoring read pointer to place before read.");
    return p;
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::GetPacketForStreamIndex(std::uint16_t stream, std::uint32_t ordinal)
{
    std::uint32_t const time = GetPacketTimeForStreamIndex(stream, ordinal);
    if (time == kNoTime)
        return VrixPacketPtr();
    return GetPacketForStream(stream, time);
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetPacketTimeForStreamIndex(std::uint16_t stream, std::uint32_t ordinal) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.AtOrdinal(ordinal);
    return it == toc.End() ? kNoTime : it->first;   // the header's time is kNoTime itself
}

template <class T>
std::size_t CVRIXLevel1Chunk<T>::PlaceSharedReads(std::uint16_t stream, std::uint32_t ordinal, std::size_t count,
                                                  SharedPacketRead *out)
{
    if constexpr (T::m_scMaxScatterPieces <= 0) {
        (void)stream;
        (void)ordinal;
        (void)count;
        (void)out;
        return 0;
    } else {
        // Bytes still waiting for the file, and packets kept in memory, only the ordinary read sees.
        if (stream >= kNumStreamTOCs || !IsStreamActive(stream) || T::LowLevelBytesWaiting())
            return 0;
        StreamTOC &toc = m_toc[stream];
        if (toc.m_cacheMode)
            return 0;
        std::size_t n = 0;
        for (TOCMap::iterator it = toc.AtOrdinal(ordinal); n < count && it != toc.End(); ++it) {
            TOCMap::version const &v = *it;
            if (v.first == kNoTime || !toc.IsOwn(v))
                break;
            TOCEntry const &e = v.second;
            VrixPacketHeader expected;
            expected.version = 2;
            expected.payloadLength = e.m_payloadLength;
            if (e.m_payloadLength > chunk_detail::kLargestSingleRead - kPacketHeaderSizeV2 ||
                !PacketFitsInStream(expected, e.m_offset))
                break;
            out[n++] = SharedPacketRead{e.m_offset, v.first, e.m_payloadLength};
        }
        m_numPacketsRead += static_cast<std::uint32_t>(n);
        return n;
    }
}

template <class T>
VrixPacketPtr CVRIXLevel1Chunk<T>::ReadSharedPacket(std::uint16_t stream, SharedPacketRead const &place) const
{
    if constexpr (T::m_scMaxScatterPieces <= 0) {
        (void)stream;
        (void)place;
        return VrixPacketPtr();
    } else {
        // Header and payload in one buffer, as the ordinary read takes them.
        std::uint32_t const whole = kPacketHeaderSizeV2 + place.length;
        ManagedBufferPtrType const bytes =
            ManagedBufferPtrType::ForFileBytes(whole, place.offset, T::LowLevelPlacementTrial().Choice());
        if (T::LowLevelReadShared(place.offset, bytes.get(), whole) != static_cast<std::int64_t>(whole))
            return VrixPacketPtr();
        std::uint32_t duration = 0;
        std::uint8_t flags = 0;
        if (!chunk_detail::IsIndexedHeader(bytes.get(), stream, place.time, place.length, duration, flags))
            return VrixPacketPtr();
        ManagedBufferPtrType payload;
        if (place.length)
            payload = bytes.Part(kPacketHeaderSizeV2, place.length);
        return MakePacket(stream, place.time, duration, flags, std::move(payload));
    }
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetStreamIndex(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator cursor = toc.Cursor();
    std::uint32_t n = 0;
    for (TOCMap::iterator it = toc.Begin(); it != cursor; ++it)
        ++n;
    return n;
}

namespace chunk_detail {

inline bool LastsPast(std::uint32_t start, std::uint32_t duration, std::uint32_t time)
{
    return static_cast<std::uint64_t>(start) + duration > time;
}

} // namespace chunk_detail

template <class T>
void CVRIXLevel1Chunk<T>::SeekStreamToPresentationTime(std::uint16_t stream, std::uint32_t time)
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    chunk_detail::RequireActive(*this, stream);
    StreamTOC &toc = m_toc[stream];
    TOCMap::iterator it = toc.LowerBound(time);
    if ((it == toc.End() || it->first != time) && it != toc.Begin()) {
        TOCMap::iterator prev = it;
        --prev;
        if (prev->second.m_duration == 0 || chunk_detail::LastsPast(prev->first, prev->second.m_duration, time))
            it = prev;
    }
    toc.SetCursor(it);
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetNumSamples(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    return PacketCount(stream);
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetStreamLastPacketTime(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    if (IsStreamEmpty(stream))
        return kNoTime;
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.End();
    --it;
    if (it->first == kNoTime)
        --it;   // a packet is known to precede the header
    return it->first;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetPresentationDuration() const
{
    std::uint32_t duration = 0;
    for (std::uint16_t s = 0; s <= kIndexStreamID; ++s) {
        if (IsStreamEmpty(s))
            continue;
        std::uint32_t t = GetStreamLastPacketTime(s);
        if (t != kNoTime && t > duration)
            duration = t;
    }
    return duration;
}

namespace chunk_detail {

template <class Chunk, class Field>
std::vector<Field> CollectEntries(Chunk const &chunk, StreamTOC const &toc, std::uint16_t stream,
                                  Field (*get)(TOCMap::value_type const &))
{
    std::vector<Field> out;
    if (chunk.IsStreamEmpty(stream))
        return out;
    for (TOCMap::iterator it = toc.Begin(); it != toc.End(); ++it)
        if (it->first != kNoTime)
            out.push_back(get(*it));
    return out;
}

inline std::uint32_t EntryTime(TOCMap::value_type const &kv) { return kv.first; }
inline std::uint32_t EntryDuration(TOCMap::value_type const &kv) { return kv.second.m_duration; }
inline std::uint32_t EntrySize(TOCMap::value_type const &kv) { return kv.second.m_payloadLength; }
inline std::uint8_t EntryFlags(TOCMap::value_type const &kv) { return kv.second.m_flags; }

} // namespace chunk_detail

template <class T>
std::vector<std::uint32_t> CVRIXLevel1Chunk<T>::GetStreamPresentationTimes(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    return chunk_detail::CollectEntries(*this, m_toc[stream], stream, &chunk_detail::EntryTime);
}

template <class T>
std::vector<std::uint32_t> CVRIXLevel1Chunk<T>::GetStreamDurations(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    return chunk_detail::CollectEntries(*this, m_toc[stream], stream, &chunk_detail::EntryDuration);
}

template <class T>
std::vector<std::uint32_t> CVRIXLevel1Chunk<T>::GetStreamPacketSizes(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    return chunk_detail::CollectEntries(*this, m_toc[stream], stream, &chunk_detail::EntrySize);
}

template <class T>
std::vector<std::uint8_t> CVRIXLevel1Chunk<T>::GetStreamPacketFlags(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    return chunk_detail::CollectEntries(*this, m_toc[stream], stream, &chunk_detail::EntryFlags);
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::PeekNextPacketTimeStream(std::uint16_t stream, std::uint32_t time) const
{
    chunk_detail::RequireStreamID(stream, "Illegal stream ID");
    chunk_detail::RequireTime(time);
    chunk_detail::RequireActive(*this, stream);
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.UpperBound(time);
    return it == toc.End() ? kNoTime : it->first;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::PeekNextPacketTimeStream(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Illegal stream ID");
    chunk_detail::RequireActive(*this, stream);
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.Cursor();
    return it == toc.End() ? kNoTime : it->first;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::PeekPreviousPacketTimeStream(std::uint16_t stream, std::uint32_t time) const
{
    chunk_detail::RequireStreamID(stream, "Illegal stream ID");
    chunk_detail::RequireTime(time);
    chunk_detail::RequireActive(*this, stream);
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.LowerBound(time);
    if (it == toc.Begin())
        return kNoTime;
    --it;
    return it->first;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::PeekPreviousPacketTimeStream(std::uint16_t stream) const
{
    chunk_detail::RequireStreamID(stream, "Illegal stream ID");
    chunk_detail::RequireActive(*this, stream);
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.Cursor();
    if (it == toc.Begin())
        return kNoTime;
    --it;
    return it->first;
}

template <class T>
bool CVRIXLevel1Chunk<T>::IsPacketAt(std::uint16_t stream, std::uint32_t time) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    // The time is never the header's, so an empty stream simply has no entry there.
    StreamTOC const &toc = m_toc[stream];
    return toc.Find(time) != toc.End();
}

template <class T>
bool CVRIXLevel1Chunk<T>::GetPacketDetailsAt(std::uint16_t stream, std::uint32_t time, std::uint32_t *start,
                                             std::uint32_t *duration, std::uint8_t *flags) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    // An empty stream has nothing before the time (its header sorts last).
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.UpperBound(time);
    if (it == toc.Begin())
        return false;
    --it;   // the latest entry at or before the time (never the header)
    TOCEntry const &e = it->second;
    if (e.m_duration != 0 && !chunk_detail::LastsPast(it->first, e.m_duration, time))
        return false;
    if (start)
        *start = it->first;
    if (duration)
        *duration = e.m_duration;
    if (flags)
        *flags = e.m_flags;
    return true;
}

template <class T>
std::uint8_t CVRIXLevel1Chunk<T>::GetPacketFlagsAt(std::uint16_t stream, std::uint32_t time) const
{
    std::uint8_t flags = 0;
    if (!GetPacketDetailsAt(stream, time, nullptr, nullptr, &flags))
        chunk_detail::Fail(VrixError::eNoPacketAtTime,
                           "Attempted to get packet flags for a time at which no packet exits.");
    return flags;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetIndependentPrevious(std::uint16_t stream, std::uint32_t time) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    if (PacketCount(stream) == 0)
        return kNoTime;
    StreamTOC const &toc = m_toc[stream];
    TOCMap::iterator it = toc.UpperBound(time);
    while (it != toc.Begin()) {
        --it;
        if (it->second.m_flags == 0)
            return it->first;
    }
    return kNoTime;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetIndependentNext(std::uint16_t stream, std::uint32_t time) const
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireTime(time);
    if (PacketCount(stream) == 0)
        return kNoTime;
    StreamTOC const &toc = m_toc[stream];
    for (TOCMap::iterator it = toc.UpperBound(time); it != toc.End(); ++it) {
        if (it->first == kNoTime)
            break;
        if (it->second.m_flags == 0)
            return it->first;
    }
    return kNoTime;
}

template <class T>
bool CVRIXLevel1Chunk<T>::GetIndependentFrameTimeRange(std::uint32_t *start, std::uint32_t *end) const
{
    if (!start || !end)
        chunk_detail::Fail(VrixError::eBadPresentationTime, "An illegal start or end presentation time was specified");
    if (*start == kNoTime)
        chunk_detail::Fail(VrixError::eBadPresentationTime, "An illegal start presentation time was specified");
    if (*end == kNoTime)
        chunk_detail::Fail(VrixError::eBadPresentationTime, "An illegal end presentation time was specified");
    std::uint32_t s = *start, e = *end;
    std::vector<std::uint16_t> const streams = GetActiveStreams();
    for (std::uint16_t stream : streams) {
        try {
            if (GetPacketFlagsAt(stream, s) != 0) {
                std::uint32_t p = GetIndependentPrevious(stream, s);
                if (p != kNoTime && p != GetStreamLastPacketTime(stream) && p < s)
                    s = p;
            }
        } catch (VrixError const &err) {
            if (err.m_code != VrixError::eNoPacketAtTime)
                throw;
        }
        bool dependent;
        try {
            dependent = GetPacketFlagsAt(stream, e) != 0;
        } catch (VrixError const &err) {
            if (err.m_code != VrixError::eNoPacketAtTime)
                throw;
            dependent = true;
        }
        if (dependent) {
            std::uint32_t n = GetIndependentNext(stream, e);
            if (n != kNoTime && n > e)
                e = n;
        }
    }
    if (s == *start && e == *end)
        return false;
    *start = s;
    *end = e;
    return true;
}

} // namespace Vrix
