#pragma once
// Sends camera JPEG images on a channel, each cut into chunks (see KvPPacket.h). An image is given
// as consecutive pieces and goes out without being joined first.
#include "platform/kv/KvPChannel.h"
#include "platform/kv/KvPTransport.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace local {

class CKvPBroadcaster
{
public:
    // Checks the channel (BadParametersError when unusable). chunkSize: image bytes a packet;
    // loopBack: receivers on this host hear the broadcast.
    CKvPBroadcaster(CKvPChannel const &channel, std::uint16_t chunkSize, bool loopBack);
    // Over a transport of the caller's.
    CKvPBroadcaster(std::unique_ptr<KvPSendTransport> transport, std::uint16_t chunkSize);
    CKvPBroadcaster(CKvPBroadcaster const &) = delete;
    CKvPBroadcaster &operator=(CKvPBroadcaster const &) = delete;

    bool OpenChannel();
    void CloseChannel();

    // One image of `count` pieces. False, sending nothing, when the channel is not open, kind is
    // not 133, lens, slice or plane cannot be carried, or the image is empty or over 524288 bytes;
    // false when a packet could not be sent.
    bool BroadcastSliceMultichunk(unsigned char const *const *pieces, std::uint32_t const *sizes,
                                  std::uint16_t count, std::uint32_t cameraId, int lens, std::uint8_t slice,
                                  std::uint32_t frame, int plane, unsigned long kind);

private:
    bool m_multicast;
    bool m_loopBack;
    KvPEndpoint m_endpoint;
    std::uint16_t m_chunk;
    std::mutex m_lock;  // one image's packets at a time, numbered in order
    std::unique_ptr<KvPSendTransport> m_transport;
    bool m_open;
    std::uint16_t m_sequence;
    std::vector<unsigned char> m_packet;
};

}  // namespace local
