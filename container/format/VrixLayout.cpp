/*
 * Converts chunk headers, packet headers and index payloads between structs and packed
 * little-endian bytes. Sealing a packet header sets its identifier and checksum, and encoding
 * copies both as they stand, so a field changed after sealing leaves a stale checksum. Index
 * payloads are sized first and then filled by the same rules; decoding checks groups and entries
 * against the payload and the file.
 */
#include "container/format/VrixLayout.h"

#include "container/format/VrixError.h"

#include <cstring>

namespace Vrix {

void EncodeChunkHeader(VrixChunkHeader const &h, std::uint8_t out[kChunkHeaderSizeV1])
{
    PutLE32(out, h.magic);
    out[4] = h.version;
    PutLE32(out + 5, h.headerLength);
    PutLE64(out + 9, h.indexOffset);
    out[17] = h.flags;
    std::memcpy(out + 18, h.reserved, 7);
}

VrixChunkHeader DecodeChunkHeader(std::uint8_t const in[kChunkHeaderSizeV1])
{
    VrixChunkHeader h;
    h.magic = GetLE32(in);
    h.version = in[4];
    h.headerLength = GetLE32(in + 5);
    h.indexOffset = GetLE64(in + 9);
    // A version-0 header ends at byte 16, so input bytes 17 to 24 are not part of it.
    if (h.version == 0) {
        h.flags = 0;
        std::memset(h.reserved, 0, 7);
    } else {
        h.flags = in[17];
        std::memcpy(h.reserved, in + 18, 7);
    }
    return h;
}

std::uint32_t ChunkHeaderSize(std::uint8_t version)
{
    return version == 0 ? kChunkHeaderSizeV0 : kChunkHeaderSizeV1;
}

std::uint32_t EncodePacketHeader(VrixPacketHeader const &h, std::uint8_t out[kPacketHeaderSizeV2])
{
    out[0] = h.version;
    PutLE16(out + 1, h.streamID);
    PutLE32(out + 3, h.payloadLength);
    PutLE32(out + 7, h.presentationTime);
    out[11] = h.flags;
    std::memcpy(out + 12, h.identifier, 3);
    out[15] = h.checksum;
    // Bytes 16 to 19 of `out` stay untouched here, so a caller may use only the returned count.
    if (h.version == 1)
        return kPacketHeaderSizeV1;
    PutLE32(out + 16, h.duration);
    return kPacketHeaderSizeV2;
}

std::uint8_t ComputePacketHeaderChecksum(VrixPacketHeader const &h)
{
    // Any version but 1 sums all 20 bytes, the duration's included.
    std::uint8_t bytes[kPacketHeaderSizeV2];
    // The old checksum copied in here is masked out of the sum, and for version 1 the unset last
    // four bytes are not read.
    EncodePacketHeader(h, bytes);
    return PacketHeaderBytesChecksum(bytes, h.version);
}

void SealPacketHeader(VrixPacketHeader &h)
{
    // The identifier is summed too, so it must be set first. A default version-2 header sums to 2
    // + 0x62 + 0xFF + 0xBB = 542, stored as 30.
    std::memcpy(h.identifier, kPacketIdentifier, 3);
    h.checksum = ComputePacketHeaderChecksum(h);
}

std::uint32_t IndexEntrySize(std::uint8_t indexVersion)
{
    switch (indexVersion) {
    case 0: return 16;
    case 1: return 17;
    case 2: return 21;
    default: return 0;
    }
}

// Must skip empty groups just as EncodeIndexPayload does, which fills a buffer of exactly this
// size. One group of two entries gives 28 + 6 + 42 = 76.
std::uint64_t IndexPayloadSize(std::vector<VrixIndexGroup> const &groups)
{
    std::uint64_t size = kIndexOwnGroupSize;
    for (VrixIndexGroup const &g : groups)
        if (!g.entries.empty())
            size += kIndexGroupHeaderSize + 21ull * g.entries.size();
    return size;
}

namespace {

std::uint8_t *PutEntry(std::uint8_t *p, VrixIndexEntry const &e)
{
    PutLE32(p, e.payloadLength);
    PutLE32(p + 4, e.presentationTime);
    PutLE64(p + 8, e.offset);
    p[16] = e.flags;
    PutLE32(p + 17, e.duration);
    return p + 21;
}

} // namespace

std::vector<std::uint8_t> EncodeIndexPayload(std::vector<VrixIndexGroup> const &groups, std::uint64_t ownOffset)
{
    std::uint64_t size = IndexPayloadSize(groups);
    // Checked before allocating, because the index's own entry stores this size in 32 bits.
    if (size > 0xFFFFFFFFull)
        throw VrixError(VrixError::eWriteError, "TOC NOT WRITTEN.  The index is larger than one packet can hold");
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
    std::uint8_t *p = out.data();
    *p++ = kIndexVersion;
    PutLE16(p, kIndexStreamID);
    PutLE32(p + 2, 1);
    p += kIndexGroupHeaderSize;
    VrixIndexEntry own;
    own.payloadLength = static_cast<std::uint32_t>(size);
    own.presentationTime = kNoTime;
    own.offset = ownOffset;
    p = PutEntry(p, own);
    for (VrixIndexGroup const &g : groups) {
        if (g.entries.empty())
            continue;
        PutLE16(p, g.streamID);
        PutLE32(p + 2, static_cast<std::uint32_t>(g.entries.size()));
        p += kIndexGroupHeaderSize;
        for (VrixIndexEntry const &e : g.entries)
            p = PutEntry(p, e);
    }
    return out;
}

std::vector<VrixIndexGroup> DecodeIndexPayload(std::uint8_t const *payload, std::uint32_t n, std::uint64_t firstPacket,
                                               std::uint64_t fileSize)
{
    std::vector<VrixIndexGroup> groups;
    if (!payload || n == 0)
        return groups;
    std::uint8_t version = payload[0];
    if (version > 2)
        throw VrixError(VrixError::eBadPacketIndex, "Bad TOC version");
    if (n < 8)
        return groups;
    std::uint32_t const entrySize = IndexEntrySize(version);
    std::uint64_t pos = 1;
    // Six or fewer bytes left over cannot hold a group header and an entry, so they are ignored.
    while (pos + kIndexGroupHeaderSize < n) {
        VrixIndexGroup g;
        g.streamID = GetLE16(payload + pos);
        std::uint32_t count = GetLE32(payload + pos + 2);
        pos += kIndexGroupHeaderSize;
        if (g.streamID > kIndexStreamID)
            throw VrixError(VrixError::eBadPacketIndex,
                            VrixFormat("Damaged TOC: group for stream %u", static_cast<unsigned>(g.streamID)));
        // Tested in 64 bits and before the resize, so a damaged count cannot wrap or cause a huge
        // allocation. With n = 28 and version 2, pos is 7 here: one entry (21) fits, two (42)
        // throw.
        if (static_cast<std::uint64_t>(count) * entrySize > n - pos)
            throw VrixError(VrixError::eBadPacketIndex, "Damaged TOC: entries run past the end of the TOC sample");
        g.entries.resize(count);
        for (std::uint32_t i = 0; i < count; ++i, pos += entrySize) {
            std::uint8_t const *p = payload + pos;
            VrixIndexEntry &e = g.entries[i];
            e.payloadLength = GetLE32(p);
            e.presentationTime = GetLE32(p + 4);
            e.offset = GetLE64(p + 8);
            e.flags = version >= 1 ? p[16] : 0;
            e.duration = version >= 2 ? GetLE32(p + 17) : 0;
            // The order matters: the subtraction cannot wrap once the offset is known to be within
            // the file. The smaller header size is used since an entry does not tell its packet's
            // version. In a 1000-byte file, offset 900 allows a payload of up to 84 bytes.
            if (e.offset < firstPacket || e.offset > fileSize ||
                fileSize - e.offset < static_cast<std::uint64_t>(kPacketHeaderSizeV1) + e.payloadLength)
                throw VrixError(VrixError::eBadPacketIndex, "Damaged TOC: an entry lies outside the file");
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

} // namespace Vrix
