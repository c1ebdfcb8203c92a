// The broadcast receiver's packet path over a stream of datagrams: [u16 BE length][sender][bytes]
// each (sender 255: a Flush instead). Every image handed out must be covered, byte for byte, by
// chunks of well-formed packets naming that image; at no time are more buffers out than the
// assembler's bound, and every buffer lent comes back exactly once.
#include "platform/kv/KvPAssembler.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

const std::uint32_t kRoom = 65536;

struct Datagram
{
    local::KvPPacketHeader h;
    unsigned char const *chunk;
};

class Client : public local::CKvPReceiverClient
{
public:
    std::vector<Datagram> const *valid = nullptr;
    std::map<unsigned char *, std::unique_ptr<unsigned char[]>> lent;

    void KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size) override
    {
        if (lent.size() >= local::KvPAssembler::kMaxOpenImages)
            std::abort();
        std::unique_ptr<unsigned char[]> b(new unsigned char[kRoom]);
        *buffer = b.get();
        *size = kRoom;
        lent[b.get()] = std::move(b);
    }
    void KvPRCompletedBuffer(unsigned char *buffer, std::uint32_t length) override
    {
        Check(buffer, length);
        GiveBack(buffer);
    }
    void KvPRAbandonedBuffer(unsigned char *buffer) override { GiveBack(buffer); }

private:
    void GiveBack(unsigned char *buffer)
    {
        if (lent.erase(buffer) != 1)
            std::abort();
    }
    // Every byte from a well-formed chunk of an image of this length that holds that byte.
    void Check(unsigned char const *buffer, std::uint32_t length)
    {
        if (length == 0 || length > kRoom)
            std::abort();
        std::vector<bool> covered(length, false);
        for (Datagram const &d : *valid) {
            if (d.h.imageSize != length)
                continue;
            std::uint32_t n = d.h.ChunkSize();
            if (std::memcmp(buffer + d.h.offset, d.chunk, n) == 0)
                for (std::uint32_t i = 0; i < n; ++i)
                    covered[d.h.offset + i] = true;
        }
        for (bool c : covered)
            if (!c)
                std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > (1 << 20))
        return 0;
    std::vector<Datagram> valid;
    Client client;
    client.valid = &valid;
    {
        local::KvPAssembler a(&client, 6, {});
        std::size_t at = 0;
        while (size - at >= 3) {
            std::size_t len = (std::size_t(data[at]) << 8) | data[at + 1];
            unsigned sender = data[at + 2];
            at += 3;
            len = std::min(len, size - at);
            if (sender == 255) {
                a.Flush();
                continue;
            }
            // The datagram in a buffer of its own size, so that a read past it is caught.
            std::unique_ptr<unsigned char[]> copy(new unsigned char[len ? len : 1]);
            std::memcpy(copy.get(), data + at, len);
            local::KvPPacketHeader h;
            if (local::DecodeKvPPacket(copy.get(), len, 6, h) == local::eKvPOk)
                valid.push_back(Datagram{h, data + at + local::kKvPHeaderSize});
            a.Take(copy.get(), len, 0x0100007F + (sender & 1));
            at += len;
            if (a.OpenImages() > local::KvPAssembler::kMaxOpenImages || client.lent.size() != a.OpenImages())
                std::abort();
        }
    }
    if (!client.lent.empty())
        std::abort();
    return 0;
}
