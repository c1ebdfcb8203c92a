#pragma once
// The datagram seam under the receiver and the broadcaster: UDP multicast on a channel, or unicast
// on 127.0.0.1 (what the tests and the benchmark run on, and what a relay between two hosts would
// use). Both ends are plain sockets; nothing here knows the packet format.
#include "platform/kv/KvPEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace local {

struct KvPDatagram
{
    std::size_t size = 0;     // bytes the datagram had (more than the room given when truncated)
    std::uint32_t from = 0;   // sender address, network byte order
    std::uint16_t fromPort = 0;
};

class KvPReceiveTransport
{
public:
    virtual ~KvPReceiveTransport() {}
    // Waits up to timeoutMs (-1: no bound) for one datagram into data[0 .. room). 1 with `d`
    // filled, 0 on time-out or Wake, -1 on failure with errno set.
    virtual int Receive(unsigned char *data, std::size_t room, KvPDatagram &d, int timeoutMs) = 0;
    // From any thread: a waiting Receive returns 0 now, and the next one too when none waits.
    virtual void Wake() = 0;
    // The port bound (host order).
    virtual std::uint16_t LocalPort() const = 0;
};

class KvPSendTransport
{
public:
    virtual ~KvPSendTransport() {}
    // False with errno set when the datagram did not go out.
    virtual bool Send(unsigned char const *data, std::size_t size) = 0;
};

// Joins the endpoint's group on its adapter; with exactly one allowed sender only that source is
// joined. Null with errno set on failure.
std::unique_ptr<KvPReceiveTransport> OpenKvPMulticastReceiver(KvPEndpoint const &e,
                                                              std::vector<std::uint32_t> const &allowed);
// Binds 127.0.0.1:port (0: a free port, see LocalPort).
std::unique_ptr<KvPReceiveTransport> OpenKvPUnicastReceiver(std::uint16_t port);
// Sends to the endpoint's group from its adapter; `loop`: this host's own receivers hear it.
std::unique_ptr<KvPSendTransport> OpenKvPMulticastSender(KvPEndpoint const &e, bool loop);
// Sends to 127.0.0.1:port.
std::unique_ptr<KvPSendTransport> OpenKvPUnicastSender(std::uint16_t port);

}  // namespace local
