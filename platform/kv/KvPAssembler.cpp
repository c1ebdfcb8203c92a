/*
 * Turns single datagrams into whole images written straight into buffers borrowed from the client.
 * Take filters by sender, decodes, asks the client about the lens, finds the frame and image, then
 * checks the chunk before copying it. Each buffer counted in m_open goes back once, through
 * KvPRCompletedBuffer or through Abandon, and m_open must change together with the image's buffer
 * pointer. Frames are kept in order of arrival, and ids that left are remembered so that late
 * packets do not open them again.
 */
#include "platform/kv/KvPAssembler.h"

#include <algorithm>
#include <cstring>

namespace local {

KvPAssembler::KvPAssembler(CKvPReceiverClient *client, unsigned lenses, std::vector<std::uint32_t> const &allowed)
    : m_client(client), m_lenses(lenses), m_allowed(allowed), m_locked(false), m_sender(0), m_open(0)
{
}

KvPAssembler::~KvPAssembler()
{
    for (Frame &f : m_frames)
        for (Image &im : f.images)
            Abandon(im);
}

// Does nothing for an image without a buffer or already done, so it may be called on any image.
// Marking it dead makes later chunks be dropped instead of borrowing a new buffer.
void KvPAssembler::Abandon(Image &im)
{
    if (im.buffer && !im.done) {
        unsigned char *b = im.buffer;
        im.buffer = nullptr;
        im.dead = true;
        --m_open;
        ++m_stats.abandoned;
        m_client->KvPRAbandonedBuffer(b);
    }
}

// Leaves the frame in m_frames: the caller must pop it right after, or its id would be both held
// and retired.
void KvPAssembler::Retire(Frame &f)
{
    for (Image &im : f.images)
        Abandon(im);
    m_retired.push_back(f.id);
    if (m_retired.size() > kRetiredKept)
        m_retired.pop_front();
}

void KvPAssembler::Flush()
{
    while (!m_frames.empty()) {
        Retire(m_frames.front());
        m_frames.pop_front();
    }
    // Without this, a sender that starts its frame ids over would find its first frames stale.
    m_retired.clear();
    m_locked = false;
}

void KvPAssembler::Invalid(KvPPacketStatus status, std::size_t size)
{
    ++m_stats.invalid;
    m_client->KvPRStatusInvalidPacket(int(status), 0, int(std::min<std::size_t>(size, 0x7FFFFFFF)));
}

// Ids are compared for equality only, so they may wrap or jump. With ten frames held, a new id
// retires the one that arrived first, even if its number is higher. Null is returned only together
// with `stale`.
KvPAssembler::Frame *KvPAssembler::FrameFor(std::uint32_t id, bool &stale)
{
    stale = false;
    for (Frame &f : m_frames)
        if (f.id == id)
            return &f;
    if (std::find(m_retired.begin(), m_retired.end(), id) != m_retired.end()) {
        stale = true;
        return nullptr;
    }
    if (m_frames.size() == kFrames) {
        Retire(m_frames.front());
        m_frames.pop_front();
    }
    m_frames.push_back(Frame{id, {}});
    return &m_frames.back();
}

bool KvPAssembler::Take(unsigned char const *data, std::size_t size, std::uint32_t from)
{
    ++m_stats.packets;
    bool const listed = !m_allowed.empty();
    if (listed ? std::find(m_allowed.begin(), m_allowed.end(), from) == m_allowed.end()
               : (m_locked && from != m_sender)) {
        ++m_stats.foreign;
        return false;
    }
    KvPPacketHeader h;
    KvPPacketStatus st = DecodeKvPPacket(data, size, m_lenses, h);
    if (st != eKvPOk) {
        Invalid(st, size);
        return false;
    }
    // Locked only by a packet that passed every check, so that noise cannot take the stream.
    if (!listed && !m_locked) {
        m_locked = true;
        m_sender = from;
    }
    if (m_client->KvPRDropPacketForLens(h.lens)) {
        ++m_stats.dropped;
        return false;
    }
    bool stale = false;
    Frame *f = FrameFor(h.frameId, stale);
    if (!f) {
        ++m_stats.stale;
        return false;
    }
    Image *im = nullptr;
    for (Image &i : f->images)
        if (i.lens == h.lens && i.plane == h.plane && i.slice == h.slice)
            im = &i;
    if (!im) {
        // Gives up frames that arrived before this one until a buffer is free, stopping at f
        // itself. Removing the front of a deque leaves f valid.
        while (m_open >= kMaxOpenImages && m_frames.size() > 1 && &m_frames.front() != f) {
            Retire(m_frames.front());
            m_frames.pop_front();
        }
        // No entry is kept here, so a later chunk of this image can try again.
        if (m_open >= kMaxOpenImages) {
            ++m_stats.dropped;
            return false;
        }
        Image fresh;
        fresh.lens = h.lens;
        fresh.plane = h.plane;
        fresh.slice = h.slice;
        fresh.done = fresh.dead = false;
        fresh.size = h.imageSize;
        fresh.received = 0;
        fresh.buffer = nullptr;
        fresh.chunkCount = 0;
        unsigned char *buffer = nullptr;
        std::uint32_t room = 0;
        m_client->KvPRGetBuffer(&buffer, &room);
        if (!buffer) {
            bool answer = true;
            m_client->KvPRStatusOutOfMemory(&answer);
            fresh.dead = true;
        } else if (room < h.imageSize) {
            // This buffer was not yet counted in m_open, so it is returned directly and not
            // through Abandon.
            m_client->KvPRStatusBufferOverflow(0, int(h.imageSize));
            m_client->KvPRAbandonedBuffer(buffer);
            ++m_stats.abandoned;
            fresh.dead = true;
        } else {
            fresh.buffer = buffer;
            ++m_open;
        }
        // Dead images are stored too, so their next chunks do not ask the client again. The
        // pointer is taken after push_back, which may move the vector's elements.
        f->images.push_back(fresh);
        im = &f->images.back();
        if (im->dead) {
            ++m_stats.dropped;
            return false;
        }
    }
    if (im->done) {
        ++m_stats.duplicates;
        return false;
    }
    if (im->dead) {
        ++m_stats.dropped;
        return false;
    }
    // The buffer's room was checked against the first packet's size only, so a different size
    // cannot be accepted later.
    if (im->size != h.imageSize) {
        Invalid(eKvPSizeChanged, size);
        return false;
    }
    std::uint32_t const len = h.ChunkSize();
    for (std::uint32_t k = 0; k < im->chunkCount; ++k) {
        Chunk const &c = im->chunks[k];
        if (c.offset == h.offset && c.length == len) {
            ++m_stats.duplicates;
            return false;
        }
        // Ranges are half open: after 0..1000, a chunk at 1000 is fine, while one at 500 of length
        // 1000 overlaps, since 500 < 1000 and 0 < 1500.
        if (h.offset < c.offset + c.length && c.offset < h.offset + len) {
            Invalid(eKvPOverlap, size);
            return false;
        }
    }
    if (im->chunkCount == kKvPMaxChunks) {
        ++m_stats.tooManyChunks;
        m_client->KvPRStatusSliceDropped(h.lens, h.slice, h.plane, int(h.frameId));
        Abandon(*im);
        return false;
    }
    // Inside the image (checked by the decoder), the image inside the buffer, and no byte twice:
    // received reaches size exactly when every byte was written once.
    std::memcpy(im->buffer + h.offset, data + kKvPHeaderSize, len);
    im->chunks[im->chunkCount++] = Chunk{h.offset, len};
    im->received += len;
    if (im->received < im->size)
        return false;
    // The image lets go of its buffer before the client is called, so a later Abandon cannot hand
    // it back a second time.
    im->done = true;
    unsigned char *b = im->buffer;
    im->buffer = nullptr;
    --m_open;
    ++m_stats.completed;
    m_client->KvPRCompletedBuffer(b, im->size);
    return true;
}

}  // namespace local
