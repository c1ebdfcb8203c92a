#pragma once
// A receiver client that lends buffers of a fixed size and records what comes back, and a sending
// transport that keeps the datagrams.
#include "platform/kv/KvPReceiverClient.h"
#include "platform/kv/KvPTransport.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kvtest {

typedef std::vector<std::uint8_t> Bytes;

class RecordingClient : public local::CKvPReceiverClient
{
public:
    explicit RecordingClient(std::uint32_t room = 524288) : room(room) {}
    ~RecordingClient() override
    {
        for (auto &b : lent)
            delete[] b.first;
    }

    void KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size) override
    {
        std::lock_guard<std::mutex> l(m);
        if (refuseBuffers) {
            *buffer = nullptr;
            *size = 0;
            return;
        }
        unsigned char *b = new unsigned char[room];
        std::memset(b, 0xEE, room);
        lent[b] = room;
        *buffer = b;
        *size = room;
    }
    void KvPRCompletedBuffer(unsigned char *buffer, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> l(m);
        images.push_back(Bytes(buffer, buffer + length));
        GiveBack(buffer);
    }
    void KvPRAbandonedBuffer(unsigned char *buffer) override
    {
        std::lock_guard<std::mutex> l(m);
        ++abandoned;
        GiveBack(buffer);
    }
    void KvPRStatusNoVideo() override
    {
        std::lock_guard<std::mutex> l(m);
        ++noVideo;
    }
    void KvPRStatusBufferOverflow(int, int required) override
    {
        std::lock_guard<std::mutex> l(m);
        overflows.push_back(required);
    }
    void KvPRStatusSliceDropped(int, int, int, int) override
    {
        std::lock_guard<std::mutex> l(m);
        ++slicesDropped;
    }
    void KvPRStatusInvalidPacket(int status, int, int) override
    {
        std::lock_guard<std::mutex> l(m);
        invalid.push_back(status);
    }
    void KvPRStatusExit() override
    {
        std::lock_guard<std::mutex> l(m);
        ++exits;
    }

    std::size_t Images()
    {
        std::lock_guard<std::mutex> l(m);
        return images.size();
    }
    // Every buffer lent came back exactly once (GiveBack fails the test otherwise).
    std::size_t Outstanding()
    {
        std::lock_guard<std::mutex> l(m);
        return lent.size();
    }

    std::mutex m;
    std::uint32_t room;
    bool refuseBuffers = false;
    std::map<unsigned char *, std::uint32_t> lent;
    std::vector<Bytes> images;
    int abandoned = 0, noVideo = 0, slicesDropped = 0, exits = 0, unknownBuffers = 0;
    std::vector<int> overflows, invalid;

private:
    void GiveBack(unsigned char *b)
    {
        auto i = lent.find(b);
        if (i == lent.end()) {
            ++unknownBuffers;
            return;
        }
        delete[] b;
        lent.erase(i);
    }
};

class KeepingTransport : public local::KvPSendTransport
{
public:
    bool Send(unsigned char const *data, std::size_t size) override
    {
        packets.push_back(Bytes(data, data + size));
        return true;
    }
    std::vector<Bytes> packets;
};

// Patterned image bytes that differ by seed and position.
inline Bytes Pattern(std::size_t size, unsigned seed)
{
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace kvtest
