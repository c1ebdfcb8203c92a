#pragma once
// Receives a broadcast: joins the channel's group, takes the images of lenses 0 .. lenses-1 and
// hands each whole image to its client (see KvPAssembler for what is checked and kept). Senders:
// those listed in Kv.ini's "Allowed Senders" (see KvPEndpoint.h), else the first sender of a valid
// packet until Flush, so that another host on the group cannot feed frames, calibration or
// positions into a stream it did not start.
//
// Threads: Receive blocks the calling thread and makes every callback on it; Stop and Flush may
// come from any thread and take effect at once (Flush on the receiving thread, before its next
// datagram).
#include "platform/kv/KvPAssembler.h"
#include "platform/kv/KvPChannel.h"
#include "platform/kv/KvPTransport.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace local {

class CKvPReceiver
{
public:
    // Checks the channel and reads the allowed senders; throws BadParametersError when either is
    // unusable. noVideoMs: the silence after which KvPRStatusNoVideo is called.
    CKvPReceiver(CKvPReceiverClient *client, CKvPChannel const &channel, unsigned char lenses,
                 unsigned long noVideoMs);
    // Over a transport of the caller's (unicast, a relay, a test's); `allowed` as from Kv.ini.
    CKvPReceiver(CKvPReceiverClient *client, std::unique_ptr<KvPReceiveTransport> transport,
                 unsigned char lenses, unsigned long noVideoMs, std::vector<std::uint32_t> const &allowed);
    ~CKvPReceiver();
    CKvPReceiver(CKvPReceiver const &) = delete;
    CKvPReceiver &operator=(CKvPReceiver const &) = delete;

    // True when open for receiving (errno set otherwise).
    bool OpenChannel();
    // Receives until Stop (true) or a socket error the client does not go on after (false, errno
    // set).
    bool Receive();
    // Abandons what is being assembled and closes the socket.
    void CloseChannel();
    void Stop();
    void Flush();

    // A copy, from any thread.
    KvPReceiverStats GetStatistics() const;

private:
    CKvPReceiverClient *m_client;
    unsigned m_lenses;
    unsigned long m_noVideoMs;
    bool m_multicast;
    KvPEndpoint m_endpoint;
    std::vector<std::uint32_t> m_allowed;
    std::unique_ptr<KvPReceiveTransport> m_transport;
    std::unique_ptr<KvPAssembler> m_assembler;
    std::vector<unsigned char> m_datagram;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_flush;
    // Guards the transport pointer for Stop and Flush, and the statistics copy.
    mutable std::mutex m_lock;
    KvPReceiverStats m_stats;
};

}  // namespace local
