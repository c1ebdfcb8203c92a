#pragma once
// The one test-side writer of the container's byte layout (little-endian, packed), written from
// the layout tables and independent of the chunk's own writer; fixtures and benchmarks build
// their files with it. Every packet function takes its fields in one order:
// stream, time, duration, flags, payload (or its length), version.
#include <cstdint>
#include <vector>

namespace vrixbytes {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

inline void PutLE(Bytes &b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void Append(Bytes &to, Bytes const &more) { to.insert(to.end(), more.begin(), more.end()); }

// 25-byte version-1 chunk header (17 bytes for version 0).
inline Bytes ChunkHeader(std::uint64_t indexOffset = 0, std::uint8_t flags = 0, std::uint8_t version = 1,
                         std::uint32_t headerLength = 25)
{
    Bytes b = {0x78, 0x69, 0x72, 0x56, version};
    PutLE(b, headerLength, 4);
    PutLE(b, indexOffset, 8);
    if (version == 1) {
        b.push_back(flags);
        b.insert(b.end(), 7, 0);
    }
    return b;
}

// Appends a packet header (16 bytes for version 1, 20 for version 2); the checksum is the 8-bit
// sum of header bytes 0..19 without byte 15 (bytes 16..19 absent, so 0, in version 1).
inline void PacketHeader(Bytes &out, std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                         std::uint8_t flags, std::uint32_t payloadLength, std::uint8_t version = 2)
{
    std::size_t const at = out.size();
    out.push_back(version);
    PutLE(out, stream, 2);
    PutLE(out, payloadLength, 4);
    PutLE(out, time, 4);
    out.push_back(flags);
    out.push_back(0x62);
    out.push_back(0xFF);
    out.push_back(0xBB);
    out.push_back(0);   // checksum, below
    if (version == 2)
        PutLE(out, duration, 4);
    unsigned sum = 0;
    for (std::size_t i = at; i < out.size(); ++i)
        if (i != at + 15)
            sum += out[i];
    out[at + 15] = static_cast<std::uint8_t>(sum);
}

// A packet header followed by its payload.
inline Bytes Packet(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                    Bytes const &payload, std::uint8_t version = 2)
{
    Bytes b;
    PacketHeader(b, stream, time, duration, flags, static_cast<std::uint32_t>(payload.size()), version);
    Append(b, payload);
    return b;
}

struct IndexEntry
{
    std::uint32_t length, time;
    std::uint64_t offset;
    std::uint8_t flags;
    std::uint32_t duration;
};
struct IndexGroup
{
    std::uint16_t stream;
    std::vector<IndexEntry> entries;
};

// An index payload of the given version; the caller gives the group of stream 254 as well.
inline Bytes IndexPayload(std::vector<IndexGroup> const &groups, std::uint8_t version = 2)
{
    Bytes b = {version};
    for (IndexGroup const &g : groups) {
        PutLE(b, g.stream, 2);
        PutLE(b, g.entries.size(), 4);
        for (IndexEntry const &e : g.entries) {
            PutLE(b, e.length, 4);
            PutLE(b, e.time, 4);
            PutLE(b, e.offset, 8);
            if (version >= 1)
                b.push_back(e.flags);
            if (version >= 2)
                PutLE(b, e.duration, 4);
        }
    }
    return b;
}

} // namespace vrixbytes
