/*
 * Cuts one image, given as scattered pieces, into packets and sends them in order of offset.
 * OpenChannel must succeed first; each broadcast then checks its arguments, plans the chunk size
 * and builds every packet in the one reused m_packet. The mutex is held for a whole image, so
 * packets of concurrent callers do not mix and opening or closing waits for the image to end.
 */
#include "platform/kv/KvPBroadcaster.h"

#include "platform/kv/KvPPacket.h"

#include <algorithm>
#include <cstring>

namespace local {

// KvPEndpointOf throws for a bad channel, so an object that exists has a checked endpoint; the
// transport is made only in OpenChannel.
CKvPBroadcaster::CKvPBroadcaster(CKvPChannel const &channel, std::uint16_t chunkSize, bool loopBack)
    : m_multicast(true), m_loopBack(loopBack), m_endpoint(KvPEndpointOf(channel)), m_chunk(chunkSize),
      m_open(false), m_sequence(0)
{
}

CKvPBroadcaster::CKvPBroadcaster(std::unique_ptr<KvPSendTransport> transport, std::uint16_t chunkSize)
    : m_multicast(false), m_loopBack(false), m_chunk(chunkSize), m_transport(std::move(transport)), m_open(false),
      m_sequence(0)
{
}

bool CKvPBroadcaster::OpenChannel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_multicast && !m_transport)
        m_transport = OpenKvPMulticastSender(m_endpoint, m_loopBack);
    m_open = m_transport != nullptr;
    return m_open;
}

void CKvPBroadcaster::CloseChannel()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_open = false;
    // A transport given by the caller is kept, as OpenChannel could not make it again.
    if (m_multicast)
        m_transport.reset();
}

bool CKvPBroadcaster::BroadcastSliceMultichunk(unsigned char const *const *pieces, std::uint32_t const *sizes,
                                               std::uint16_t count, std::uint32_t cameraId, int lens,
                                               std::uint8_t slice, std::uint32_t frame, int plane,
                                               unsigned long kind)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_open || kind != kKvPImageKind || lens < 0 || lens > 255 || plane < 0 || plane >= int(kKvPPlanes) ||
        slice < 1 || slice > kKvPMaxSlices || (count && (!pieces || !sizes)))
        return false;
    // 64 bits hold the sum of 65535 pieces of any 32-bit size, so the limit is tested before
    // narrowing.
    std::uint64_t total = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (sizes[i] && !pieces[i])
            return false;
        total += sizes[i];
    }
    if (total > kKvPMaxImageSize)
        return false;
    KvPChunking plan = KvPChunkPlan(std::uint32_t(total), m_chunk);
    if (plan.count == 0)
        return false;
    m_packet.resize(kKvPHeaderSize + plan.chunk);
    KvPPacketHeader h;
    h.cameraId = cameraId;
    h.lens = static_cast<std::uint8_t>(lens);
    h.plane = static_cast<std::uint8_t>(plane);
    h.slice = slice;
    h.imageSize = std::uint32_t(total);
    h.frameId = frame;
    std::uint16_t piece = 0;
    std::uint32_t inPiece = 0;
    for (std::uint32_t offset = 0; offset < total; offset += plan.chunk) {
        std::uint32_t const len = std::min<std::uint32_t>(plan.chunk, std::uint32_t(total) - offset);
        // Gather the chunk from as many pieces as it spans.
        for (std::uint32_t filled = 0; filled < len;) {
            // Steps over used-up and empty pieces. It cannot run past the last one, because filled
            // < len means bytes are still left. With pieces of 300 and 900 bytes and chunks of
            // 1000, the first packet takes 300 + 700 and the second the last 200.
            while (inPiece == sizes[piece]) {
                ++piece;
                inPiece = 0;
            }
            std::uint32_t n = std::min(len - filled, sizes[piece] - inPiece);
            std::memcpy(m_packet.data() + kKvPHeaderSize + filled, pieces[piece] + inPiece, n);
            filled += n;
            inPiece += n;
        }
        // Runs on across images and wraps from 65535 to 0.
        h.sequence = m_sequence++;
        h.offset = offset;
        h.length = static_cast<std::uint16_t>(kKvPHeaderSize + len);
        EncodeKvPHeader(h, m_packet.data());
        // Packets already sent stay sent; the rest of the image is given up.
        if (!m_transport->Send(m_packet.data(), kKvPHeaderSize + len))
            return false;
    }
    return true;
}

}  // namespace local
