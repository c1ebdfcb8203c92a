// Arbitrary lens-frame payloads through the container-file source's JPEG and MPEG frame paths.
// The first byte picks the codec (0 "JPEG", 1 "FMP4", 2 "Qe10") and, in its upper bits, the packet
// flags; the second gives the length of a codec header taken from the bytes after it; the rest is
// the packet's payload (plane table and planes). Invariants: no crash or read out of bounds; the
// recording's payload is never changed; every delivered lens sample is complete, and every plane
// it carries has slice and colour-balance metadata.
#include "container/file/LensFrameHolder.h"
#include "container/file/VRIX.h"
#include "container/format/VrixPacket.h"
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"
#include "sources/AbsFeedwell.h"
#include "sources/VRIXFeedwell.h"
#include "tests/support/NullFeedwellClient.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

class NullClient : public testsupport::NullFeedwellClient
{
public:
    using NullFeedwellClient::DeliverSample;
    bool NewLensVideoStream(unsigned long &id, SampleType, unsigned, bool, unsigned, unsigned, unsigned, float,
                            unsigned long, unsigned, unsigned char *header, unsigned long size) override
    {
        for (unsigned long i = 0; i < size; ++i)
            sum += header[i];  // the header is readable to its stated size
        id = ++next;
        return true;
    }
    bool DeliverSample(unsigned long, std::uint64_t, ZEB::ISample *sample) override
    {
        void *rc = sample->GetRCSample();
        if (RCLensSample *lens = dynamic_cast<RCLensSample *>(static_cast<RCSample *>(rc))) {
            check(lens->IsComplete());
            for (unsigned i = 0; ZEB::ISample *plane = lens->GetSample(i); ++i) {
                SampleMetadata const *m = nullptr;
                check(plane->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &m));
                check(plane->GetMetadataObject(ColorBalanceMetadata::GetStaticTypeName(), &m));
            }
        }
        return true;
    }

    unsigned sum = 0;
};

class Source : public local::VRIXFeedwell
{
public:
    using local::VRIXFeedwell::VRIXFeedwell;
    void SetClient(AbsFeedwellClient *client) { m_client = client; }
};

// One small recording to open the source on, made once.
Source &TheSource()
{
    static Source *source = [] {
        char path[] = "/tmp/fuzz_sources_planesXXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        std::string file = std::string(path) + ".vrix";
        {
            Vrix::CVRIX v(file.c_str(), 1, 25.0, true, true);
            v.CreateVideoStream(0x4A504547u, 0, 1, 1);
            ManagedBufferPtrType b(4);
            std::memcpy(b.get(), "\xFF\xD8\xFF\xD9", 4);
            v.WriteJPEG(0, 0, 0, local::eGray, b);
        }
        Source *s = new Source(file.c_str(), nullptr);
        static NullClient client;
        s->SetClient(&client);
        unlink(file.c_str());
        unlink(path);
        return s;
    }();
    return *source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 2 || size > (1u << 20))
        return 0;
    static const std::uint32_t kCodecs[3] = {0x4A504547u, 0x464D5034u, 0x51653130u};
    std::uint32_t codec = kCodecs[(data[0] & 3) % 3];
    std::uint8_t flags = static_cast<std::uint8_t>(data[0] >> 2);
    size_t headerSize = std::min<size_t>(data[1], size - 2);
    ManagedBufferPtrType header(static_cast<std::uint32_t>(headerSize));
    if (headerSize)
        std::memcpy(header.get(), data + 2, headerSize);
    size_t payloadSize = size - 2 - headerSize;
    ManagedBufferPtrType payload(static_cast<std::uint32_t>(payloadSize));
    if (payloadSize)
        std::memcpy(payload.get(), data + 2 + headerSize, payloadSize);
    std::vector<unsigned char> before(payload.get(), payload.get() + payloadSize);

    Vrix::VrixPacketPtr packet(new Vrix::VrixPacket(1, 40, 40, flags, payload));
    Vrix::LensFrameHolder frame(codec, header, 0, packet);
    TheSource().SetLens_Frame(frame);
    check(payloadSize == 0 || std::memcmp(before.data(), payload.get(), payloadSize) == 0);
    return 0;
}
