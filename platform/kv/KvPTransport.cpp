#include "platform/kv/KvPTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace local {

namespace {

// Big enough that a burst of a whole frame's chunks waits while a callback runs.
const int kReceiveBuffer = 8 << 20;

class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(Fd const &) = delete;
    Fd &operator=(Fd const &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

class UdpReceiver : public KvPReceiveTransport
{
public:
    UdpReceiver(int sock, int wake) : m_sock(sock), m_wake(wake) {}

    int Receive(unsigned char *data, std::size_t room, KvPDatagram &d, int timeoutMs) override
    {
        pollfd p[2] = {{m_sock.get(), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        int n = ::poll(p, 2, timeoutMs);
        if (n < 0)
            return errno == EINTR ? 0 : -1;
        if (p[1].revents & POLLIN) {
            std::uint64_t v;
            if (::read(m_wake.get(), &v, sizeof v) < 0) {
            }
            return 0;
        }
        if (n == 0 || !(p[0].revents & (POLLIN | POLLERR)))
            return 0;
        sockaddr_in from = {};
        socklen_t len = sizeof from;
        ssize_t got = ::recvfrom(m_sock.get(), data, room, MSG_TRUNC | MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr *>(&from), &len);
        if (got < 0)
            return errno == EAGAIN || errno == EINTR ? 0 : -1;
        d.size = std::size_t(got);
        d.from = from.sin_addr.s_addr;
        d.fromPort = ntohs(from.sin_port);
        return 1;
    }

    void Wake() override
    {
        std::uint64_t one = 1;
        if (::write(m_wake.get(), &one, sizeof one) < 0) {
        }
    }

    std::uint16_t LocalPort() const override
    {
        sockaddr_in a = {};
        socklen_t len = sizeof a;
        if (::getsockname(m_sock.get(), reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return 0;
        return ntohs(a.sin_port);
    }

private:
    Fd m_sock, m_wake;
};

class UdpSender : public KvPSendTransport
{
public:
    explicit UdpSender(int sock) : m_sock(sock) {}
    bool Send(unsigned char const *data, std::size_t size) override
    {
        for (;;) {
            ssize_t n = ::send(m_sock.get(), data, size, 0);
            if (n == ssize_t(size))
                return true;
            if (n < 0 && errno == EINTR)
                continue;
            // A full queue on loopback: give the receiver a moment rather than lose the chunk.
            if (n < 0 && (errno == ENOBUFS || errno == EAGAIN)) {
                ::usleep(200);
                continue;
            }
            return false;
        }
    }

private:
    Fd m_sock;
};

sockaddr_in Address(std::uint32_t addr, std::uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = addr;
    a.sin_port = htons(port);
    return a;
}

// A bound UDP socket with a large receive queue, and the wake-up event beside it; null on failure.
std::unique_ptr<KvPReceiveTransport> Bound(int sock, sockaddr_in const &at)
{
    if (sock < 0)
        return nullptr;
    int one = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    if (::bind(sock, reinterpret_cast<sockaddr const *>(&at), sizeof at) != 0) {
        int e = errno;
        ::close(sock);
        errno = e;
        return nullptr;
    }
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        int e = errno;
        ::close(sock);
        errno = e;
        return nullptr;
    }
    return std::unique_ptr<KvPReceiveTransport>(new UdpReceiver(sock, wake));
}

int Fail(int sock)
{
    int e = errno;
    ::close(sock);
    errno = e;
    return -1;
}

}  // namespace

std::unique_ptr<KvPReceiveTransport> OpenKvPMulticastReceiver(KvPEndpoint const &e,
                                                              std::vector<std::uint32_t> const &allowed)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Bound to the group, so that other groups on the same port stay out.
    std::unique_ptr<KvPReceiveTransport> t = Bound(sock, Address(e.group, e.port));
    if (!t)
        return t;
    int fd = sock;
    int r;
    if (allowed.size() == 1) {
        ip_mreq_source m = {};
        m.imr_multiaddr.s_addr = e.group;
        m.imr_interface.s_addr = e.interface;
        m.imr_sourceaddr.s_addr = allowed[0];
        r = ::setsockopt(fd, IPPROTO_IP, IP_ADD_SOURCE_MEMBERSHIP, &m, sizeof m);
    } else {
        ip_mreqn m = {};
        m.imr_multiaddr.s_addr = e.group;
        m.imr_address.s_addr = e.interface;
        m.imr_ifindex = int(e.interfaceIndex);
        r = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    if (r != 0)
        return nullptr;  // t closes the socket; a close that succeeds keeps errno
    int all = 0;  // only the group joined, not every group another socket of the process joined
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &all, sizeof all);
    return t;
}

std::unique_ptr<KvPReceiveTransport> OpenKvPUnicastReceiver(std::uint16_t port)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return Bound(sock, Address(htonl(INADDR_LOOPBACK), port));
}

std::unique_ptr<KvPSendTransport> OpenKvPMulticastSender(KvPEndpoint const &e, bool loop)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return nullptr;
    unsigned char ttl = static_cast<unsigned char>(e.ttl);
    unsigned char lp = loop ? 1 : 0;
    ip_mreqn m = {};
    m.imr_address.s_addr = e.interface;
    m.imr_ifindex = int(e.interfaceIndex);
    sockaddr_in to = Address(e.group, e.port);
    if (::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0 ||
        ::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &lp, sizeof lp) != 0 ||
        ((e.interface || e.interfaceIndex) && ::setsockopt(sock, IPPROTO_IP, IP_MULTICAST_IF, &m, sizeof m) != 0) ||
        ::connect(sock, reinterpret_cast<sockaddr const *>(&to), sizeof to) != 0) {
        Fail(sock);
        return nullptr;
    }
    return std::unique_ptr<KvPSendTransport>(new UdpSender(sock));
}

std::unique_ptr<KvPSendTransport> OpenKvPUnicastSender(std::uint16_t port)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return nullptr;
    sockaddr_in to = Address(htonl(INADDR_LOOPBACK), port);
    if (::connect(sock, reinterpret_cast<sockaddr const *>(&to), sizeof to) != 0) {
        Fail(sock);
        return nullptr;
    }
    return std::unique_ptr<KvPSendTransport>(new UdpSender(sock));
}

}  // namespace local
