#include "platform/kv/KvPPacket.h"

#include <cstring>

namespace local {

namespace {

const unsigned char kMark[4] = {'Q', 'l', 'K', 'v'};

void PutBE16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void PutBE32(unsigned char *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

std::uint16_t GetBE16(unsigned char const *p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

std::uint32_t GetBE32(unsigned char const *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

char const *const kStatusTexts[eKvPStatusCount] = {
    "ok",
    "shorter than a packet header and one byte",
    "not a broadcast image packet (mark, version or kind)",
    "packet length does not match the datagram",
    "lens out of range",
    "colour plane out of range",
    "slice out of range",
    "image size 0 or too large",
    "chunk runs past the end of its image",
    "chunk overlaps another chunk of its image",
    "image size differs from its first chunk's",
};

}  // namespace

void EncodeKvPHeader(KvPPacketHeader const &h, unsigned char out[kKvPHeaderSize])
{
    std::memset(out, 0, kKvPHeaderSize);
    std::memcpy(out, kMark, 4);
    out[4] = kKvPVersion;
    out[5] = kKvPImageKind;
    PutBE16(out + 6, h.sequence);
    PutBE16(out + 8, h.length);
    PutBE32(out + 12, h.cameraId);
    out[16] = h.plane;
    out[17] = h.lens;
    out[18] = h.slice;
    PutBE32(out + 20, h.offset);
    PutBE32(out + 24, h.imageSize);
    for (int i = 0; i < 4; ++i)
        out[36 + i] = static_cast<unsigned char>(h.frameId >> (8 * i));
}

KvPChunking KvPChunkPlan(std::uint32_t size, std::uint32_t chunkSize)
{
    KvPChunking none = {0, 0};
    if (size == 0 || size > kKvPMaxImageSize)
        return none;
    std::uint32_t const most = std::uint32_t(kKvPMaxPacket - kKvPHeaderSize);
    std::uint32_t chunk = chunkSize == 0 ? 1 : (chunkSize > most ? most : chunkSize);
    if ((size + chunk - 1) / chunk > kKvPMaxChunks)
        chunk = (size + kKvPMaxChunks - 1) / kKvPMaxChunks;
    KvPChunking plan = {chunk, (size + chunk - 1) / chunk};
    return plan;
}

char const *KvPPacketStatusText(KvPPacketStatus status)
{
    return status >= 0 && status < eKvPStatusCount ? kStatusTexts[status] : "unknown packet status";
}

KvPPacketStatus DecodeKvPPacket(unsigned char const *data, std::size_t size, unsigned lenses, KvPPacketHeader &h)
{
    if (size < kKvPHeaderSize + 1)
        return eKvPShort;
    if (std::memcmp(data, kMark, 4) != 0 || data[4] != kKvPVersion || data[5] != kKvPImageKind)
        return eKvPBadMark;
    h.sequence = GetBE16(data + 6);
    h.length = GetBE16(data + 8);
    if (h.length != size)
        return eKvPBadLength;
    h.cameraId = GetBE32(data + 12);
    h.plane = data[16];
    h.lens = data[17];
    h.slice = data[18];
    h.offset = GetBE32(data + 20);
    h.imageSize = GetBE32(data + 24);
    h.frameId = std::uint32_t(data[36]) | (std::uint32_t(data[37]) << 8) | (std::uint32_t(data[38]) << 16) |
                (std::uint32_t(data[39]) << 24);
    if (h.lens >= lenses)
        return eKvPBadLens;
    if (h.plane >= kKvPPlanes)
        return eKvPBadPlane;
    if (h.slice < 1 || h.slice > kKvPMaxSlices)
        return eKvPBadSlice;
    if (h.imageSize == 0 || h.imageSize > kKvPMaxImageSize)
        return eKvPBadImageSize;
    // Compared without overflow: the offset first, then the room left after it.
    if (h.offset >= h.imageSize || h.ChunkSize() > h.imageSize - h.offset)
        return eKvPOutsideImage;
    return eKvPOk;
}

}  // namespace local
