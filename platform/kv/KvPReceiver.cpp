#include "platform/kv/KvPReceiver.h"

#include "platform/kv/KvPError.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace local {

CKvPReceiver::CKvPReceiver(CKvPReceiverClient *client, CKvPChannel const &channel, unsigned char lenses,
                           unsigned long noVideoMs)
    : m_client(client), m_lenses(lenses), m_noVideoMs(noVideoMs), m_multicast(true),
      m_endpoint(KvPEndpointOf(channel)), m_allowed(KvPAllowedSenders()), m_stop(false), m_flush(false)
{
}

CKvPReceiver::CKvPReceiver(CKvPReceiverClient *client, std::unique_ptr<KvPReceiveTransport> transport,
                           unsigned char lenses, unsigned long noVideoMs, std::vector<std::uint32_t> const &allowed)
    : m_client(client), m_lenses(lenses), m_noVideoMs(noVideoMs), m_multicast(false), m_allowed(allowed),
      m_transport(std::move(transport)), m_stop(false), m_flush(false)
{
}

CKvPReceiver::~CKvPReceiver() { CloseChannel(); }

bool CKvPReceiver::OpenChannel()
{
    std::unique_ptr<KvPReceiveTransport> t;
    if (m_multicast) {
        t = OpenKvPMulticastReceiver(m_endpoint, m_allowed);
        if (!t)
            return false;
        std::lock_guard<std::mutex> lock(m_lock);
        m_transport = std::move(t);
    } else if (!m_transport) {
        errno = EBADF;
        return false;
    }
    if (m_stop)
        m_transport->Wake();
    m_assembler.reset(new KvPAssembler(m_client, m_lenses, m_allowed));
    m_datagram.resize(kKvPMaxPacket + 1);
    return true;
}

bool CKvPReceiver::Receive()
{
    if (!m_transport || !m_assembler) {
        errno = EBADF;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastVideo = Clock::now();
    bool silent = false;
    std::chrono::milliseconds const noVideo(m_noVideoMs);
    while (!m_stop) {
        if (m_flush.exchange(false))
            m_assembler->Flush();
        int wait = 1000;
        if (!silent) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lastVideo + noVideo - Clock::now());
            wait = int(std::max<long long>(0, std::min<long long>(left.count() + 1, 1000)));
        }
        KvPDatagram d;
        int r = m_transport->Receive(m_datagram.data(), m_datagram.size(), d, wait);
        if (r < 0) {
            int err = errno;
            bool goOn = false;
            m_client->KvPRStatusSocketError(err, &goOn);
            if (!goOn) {
                errno = err;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (r > 0) {
            // A truncated datagram (longer than any packet) fails its length check.
            if (m_assembler->Take(m_datagram.data(), std::min(d.size, m_datagram.size()), d.from)) {
                lastVideo = Clock::now();
                silent = false;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_stats = m_assembler->Stats();
        }
        if (!silent && Clock::now() - lastVideo >= noVideo) {
            silent = true;
            m_client->KvPRStatusNoVideo();
        }
    }
    m_client->KvPRStatusExit();
    return true;
}

void CKvPReceiver::CloseChannel()
{
    if (m_assembler) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stats = m_assembler->Stats();
    }
    m_assembler.reset();
    if (m_multicast) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_transport.reset();
    }
}

void CKvPReceiver::Stop()
{
    m_stop = true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_transport)
        m_transport->Wake();
}

void CKvPReceiver::Flush()
{
    m_flush = true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_transport)
        m_transport->Wake();
}

KvPReceiverStats CKvPReceiver::GetStatistics() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stats;
}

}  // namespace local
