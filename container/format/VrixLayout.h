#pragma once
// Byte layout of a container chunk: chunk header, packet headers, index payloads.
// Everything on disk is little-endian and packed; these helpers encode and decode byte by byte.
#include "core/LittleEndian.h"
#include "core/NoTime.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Vrix {

const std::uint32_t kVrixChunkMagic = 0x56726978u;   // bytes 78 69 72 56
const std::uint32_t kChunkHeaderSizeV0 = 17;
const std::uint32_t kChunkHeaderSizeV1 = 25;
const std::uint32_t kPacketHeaderSizeV1 = 16;
const std::uint32_t kPacketHeaderSizeV2 = 20;
const std::uint8_t kPacketIdentifier[3] = {0x62, 0xFF, 0xBB};

const std::uint16_t kMaxStreamID = 253;       // ordinary streams are 0..253
const std::uint16_t kIndexStreamID = 254;     // the chunk's own index packets
const std::uint16_t kDeletedStreamID = 255;   // a deleted packet in the file
const std::uint16_t kNoStream = 255;          // no stream: none found, none made, none yet
const std::uint16_t kNumStreamTOCs = 255;     // ids 0..254 carry an index
using local::kNoTime;                         // a stream's header packet; no time in results

const std::uint8_t kIndexVersion = 2;         // written; 0 and 1 are read as well
const std::uint32_t kIndexGroupHeaderSize = 6;
const std::uint32_t kIndexOwnGroupSize = 28;  // version byte + group 254 with its one entry

// Chunk header (version 1: 25 bytes; version 0: 17 bytes, flag and reserved read as 0).
struct VrixChunkHeader
{
    std::uint32_t magic = kVrixChunkMagic;
    std::uint8_t version = 1;
    std::uint32_t headerLength = kChunkHeaderSizeV1;
    std::uint64_t indexOffset = 0;
    std::uint8_t flags = 0;
    std::uint8_t reserved[7] = {0, 0, 0, 0, 0, 0, 0};
};

// Packet header (version 1: 16 bytes; version 2: 20 bytes, adds the duration).
struct VrixPacketHeader
{
    std::uint8_t version = 2;
    std::uint16_t streamID = 0;
    std::uint32_t payloadLength = 0;
    std::uint32_t presentationTime = 0;
    std::uint8_t flags = 0;
    std::uint8_t identifier[3] = {0x62, 0xFF, 0xBB};
    std::uint8_t checksum = 0;
    std::uint32_t duration = 0;
};

// One index entry as stored in an index payload.
struct VrixIndexEntry
{
    std::uint32_t payloadLength = 0;
    std::uint32_t presentationTime = 0;
    std::uint64_t offset = 0;
    std::uint8_t flags = 0;
    std::uint32_t duration = 0;
};

struct VrixIndexGroup
{
    std::uint16_t streamID = 0;
    std::vector<VrixIndexEntry> entries;
};

// Little-endian integers.
using local::GetLE16;
using local::GetLE32;
using local::GetLE64;
using local::PutLE16;
using local::PutLE32;
using local::PutLE64;

// Chunk header: always 25 bytes are encoded; a version-0 header uses only the first 17.
void EncodeChunkHeader(VrixChunkHeader const &header, std::uint8_t out[kChunkHeaderSizeV1]);
// Decodes 25 bytes without checking them; for version 0 bytes 17..24 read as 0.
VrixChunkHeader DecodeChunkHeader(std::uint8_t const in[kChunkHeaderSizeV1]);
std::uint32_t ChunkHeaderSize(std::uint8_t version);

// Packet header: encodes 16 (version 1) or 20 bytes and returns the count; the checksum field is
// written as it stands in the struct.
std::uint32_t EncodePacketHeader(VrixPacketHeader const &header, std::uint8_t out[kPacketHeaderSizeV2]);
// Decodes the first 16 bytes, and the duration when the version byte is 2; no checks.
// Inline: a call returns the header through memory, and reading it back stalls on every field.
inline VrixPacketHeader DecodePacketHeader(std::uint8_t const *in, std::size_t available)
{
    VrixPacketHeader h;
    h.version = in[0];
    h.streamID = GetLE16(in + 1);
    h.payloadLength = GetLE32(in + 3);
    h.presentationTime = GetLE32(in + 7);
    h.flags = in[11];
    std::memcpy(h.identifier, in + 12, 3);
    h.checksum = in[15];
    h.duration = (h.version == 2 && available >= kPacketHeaderSizeV2) ? GetLE32(in + 16) : 0;
    return h;
}
inline std::uint32_t PacketHeaderSize(std::uint8_t version)
{
    return version == 1 ? kPacketHeaderSizeV1 : kPacketHeaderSizeV2;
}
// 8-bit sum of header bytes 0..19 without byte 15 (bytes 16..19 count as 0 in version 1).
std::uint8_t ComputePacketHeaderChecksum(VrixPacketHeader const &header);
// The same from the encoded bytes (16 for version 1, else 20), without decoding them.
// Inlined always: every append seals a header with it, and a call costs as much as the sum.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline std::uint8_t PacketHeaderBytesChecksum(std::uint8_t const *bytes, std::uint8_t version)
{
    // Bytes summed eight at a time: pairs into 16-bit lanes, the lanes by one multiplication.
    auto sum8 = [](std::uint64_t v) {
        std::uint64_t const pairs = (v & 0x00FF00FF00FF00FFull) + ((v >> 8) & 0x00FF00FF00FF00FFull);
        return static_cast<unsigned>((pairs * 0x0001000100010001ull) >> 48);
    };
    unsigned sum = sum8(GetLE64(bytes)) + sum8(GetLE64(bytes + 8) & 0x00FFFFFFFFFFFFFFull);
    if (version != 1)
        sum += sum8(GetLE32(bytes + 16));
    return static_cast<std::uint8_t>(sum);
}
// Sets the identifier and the checksum.
void SealPacketHeader(VrixPacketHeader &header);
inline bool PacketHeaderIdentifierOK(VrixPacketHeader const &header)
{
    return std::memcmp(header.identifier, kPacketIdentifier, 3) == 0;
}

// Index payloads.
std::uint32_t IndexEntrySize(std::uint8_t indexVersion);   // 16, 17, 21; 0 for others
// The whole payload of a version-2 index packet written at `ownOffset`; groups exclude stream 254.
std::vector<std::uint8_t> EncodeIndexPayload(std::vector<VrixIndexGroup> const &groups, std::uint64_t ownOffset);
std::uint64_t IndexPayloadSize(std::vector<VrixIndexGroup> const &groups);

// Parses an index payload into groups (stream 254's own group included). Throws VrixError 10
// for a version above 2 and for a damaged payload: a stream id above 254, or a group whose
// entries do not fit in the payload. Nothing is returned for a null or empty payload or one of
// fewer than 8 bytes. `fileSize` bounds the entries: an entry whose packet does not lie inside
// [firstPacket, fileSize) also makes the payload damaged.
std::vector<VrixIndexGroup> DecodeIndexPayload(std::uint8_t const *payload, std::uint32_t length,
                                               std::uint64_t firstPacket, std::uint64_t fileSize);

} // namespace Vrix
