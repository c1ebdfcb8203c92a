#pragma once
// Assembles images from checked chunks into the client's buffers. Only the last kFrames frame ids
// are assembled: a newer one abandons the oldest frame's unfinished images, and a packet of a frame
// that left the window is stale. Before any copy every chunk is checked against its datagram, its
// image and the chunks already in (an exact repeat is a duplicate, any other overlap a bad packet),
// and its image against the buffer lent; so a buffer is completed only when every byte of it came
// from one chunk. Memory is bounded: kFrames frames, kMaxOpenImages buffers out at a time, at most
// kKvPMaxChunks chunks an image. Not thread-safe: the receiver's thread alone calls it.
#include "platform/kv/KvPPacket.h"
#include "platform/kv/KvPReceiverClient.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace local {

struct KvPReceiverStats
{
    std::uint64_t packets = 0;        // datagrams taken
    std::uint64_t invalid = 0;        // refused by a check (reported to the client)
    std::uint64_t foreign = 0;        // from a sender not accepted
    std::uint64_t duplicates = 0;     // a chunk or image already in
    std::uint64_t stale = 0;          // of a frame that left the window
    std::uint64_t tooManyChunks = 0;  // images dropped at their 51st chunk
    std::uint64_t completed = 0;      // images handed back whole
    std::uint64_t abandoned = 0;      // images handed back unfinished
    std::uint64_t dropped = 0;        // other packets dropped (lens refused, no buffer, overflow)
};

class KvPAssembler
{
public:
    static const unsigned kFrames = 10;
    static const unsigned kMaxOpenImages = 96;
    static const unsigned kRetiredKept = 64;

    // Lenses 0 .. lenses-1. `allowed`: the senders taken (network byte order); empty locks to the
    // first sender of a valid packet until Flush.
    KvPAssembler(CKvPReceiverClient *client, unsigned lenses, std::vector<std::uint32_t> const &allowed);
    // Abandons every unfinished image.
    ~KvPAssembler();
    KvPAssembler(KvPAssembler const &) = delete;
    KvPAssembler &operator=(KvPAssembler const &) = delete;

    // One datagram; true when it completed an image.
    bool Take(unsigned char const *data, std::size_t size, std::uint32_t from);
    // Abandons everything held and forgets the sender locked to.
    void Flush();

    KvPReceiverStats const &Stats() const { return m_stats; }
    // Buffers lent and not yet given back.
    unsigned OpenImages() const { return m_open; }

private:
    struct Chunk
    {
        std::uint32_t offset, length;
    };
    struct Image
    {
        std::uint8_t lens, plane, slice;
        bool done, dead;
        std::uint32_t size, received;
        unsigned char *buffer;
        std::uint32_t chunkCount;
        Chunk chunks[kKvPMaxChunks];
    };
    struct Frame
    {
        std::uint32_t id;
        std::vector<Image> images;
    };

    Frame *FrameFor(std::uint32_t id, bool &stale);
    void Retire(Frame &f);
    void Abandon(Image &im);
    void Invalid(KvPPacketStatus status, std::size_t size);

    CKvPReceiverClient *m_client;
    unsigned m_lenses;
    std::vector<std::uint32_t> m_allowed;
    bool m_locked;
    std::uint32_t m_sender;
    std::deque<Frame> m_frames;
    std::deque<std::uint32_t> m_retired;
    unsigned m_open;
    KvPReceiverStats m_stats;
};

}  // namespace local
