#pragma once
// The one wire format of a broadcast, shared by the broadcaster, our receiver and the capture
// engine's receiver. One UDP datagram carries one chunk of one camera JPEG image behind a 40-byte
// header; integers are big-endian except the frame id, which receivers compare as its four bytes:
//
//   0  4  mark "QlKv"           16 1  colour plane          24 4  size of the whole image
//   4  1  version (1)           17 1  lens                  28 8  0
//   5  1  kind (133: an image)  18 1  slice, counted from 1 36 4  frame id, little-endian
//   6  2  packet sequence no.   19 1  0                     40 .. the chunk
//   8  2  packet length, header included
//  10  2  0
//  12  4  camera id             20 4  offset of the chunk in the image
//
// An image goes out in chunks of the broadcaster's size (8192), larger where it would need more
// than kMaxChunks, so that every receiver's chunk table holds it; an image over kMaxImageSize is
// refused whole.
#include <cstddef>
#include <cstdint>

namespace local {

const std::size_t kKvPHeaderSize = 40;
const std::uint8_t kKvPVersion = 1;
const std::uint8_t kKvPImageKind = 133;
const std::uint32_t kKvPMaxChunks = 50;
const std::uint32_t kKvPMaxImageSize = 524288;
// The largest datagram a packet's 16-bit length can name.
const std::size_t kKvPMaxPacket = 65535;
const unsigned kKvPMaxSlices = 16;
const unsigned kKvPPlanes = 6;  // colour planes 0 to 5 carry an image

struct KvPPacketHeader
{
    std::uint16_t sequence = 0;
    std::uint16_t length = 0;  // header and chunk
    std::uint32_t cameraId = 0;
    std::uint8_t plane = 0;
    std::uint8_t lens = 0;
    std::uint8_t slice = 1;
    std::uint32_t offset = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t frameId = 0;

    std::uint32_t ChunkSize() const { return length - std::uint32_t(kKvPHeaderSize); }
};

// Writes the 40 header bytes.
void EncodeKvPHeader(KvPPacketHeader const &h, unsigned char out[kKvPHeaderSize]);

// How an image of `size` bytes is cut: chunk bytes and chunk count; {0, 0} when it cannot go out
// (empty, or over kKvPMaxImageSize).
struct KvPChunking
{
    std::uint32_t chunk;
    std::uint32_t count;
};
KvPChunking KvPChunkPlan(std::uint32_t size, std::uint32_t chunkSize);

// Why a datagram was refused; each with its text.
enum KvPPacketStatus {
    eKvPOk = 0,
    eKvPShort,          // shorter than a header and one byte
    eKvPBadMark,        // not our mark, version or kind
    eKvPBadLength,      // the length field is not the datagram's
    eKvPBadLens,        // a lens the receiver does not take
    eKvPBadPlane,
    eKvPBadSlice,
    eKvPBadImageSize,   // 0 or over kKvPMaxImageSize
    eKvPOutsideImage,   // the chunk runs past its image
    // Found only against the chunks already in (the assembler):
    eKvPOverlap,        // the chunk overlaps another of its image
    eKvPSizeChanged,    // the image size is not its first chunk's
    eKvPStatusCount
};
char const *KvPPacketStatusText(KvPPacketStatus status);

// Reads and checks one datagram of `size` bytes; the chunk is data + kKvPHeaderSize. Reads
// nothing past `size`. `lenses`: lenses 0 .. lenses-1 are taken.
KvPPacketStatus DecodeKvPPacket(unsigned char const *data, std::size_t size, unsigned lenses, KvPPacketHeader &h);

}  // namespace local
