// The "Qe10" and "FMP4" decompressors fed a small real stream whose bytes, frame dependencies,
// decode hint and request order come from outside: no crash, and every picture given out is of
// the stream's format with its valid rectangle on the bitmap and the start time of a frame.
#include "imaging/VideoCompressors.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "playback/OSIndependent.h"
#include "playback/RCBitmap.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/StreamHeader.h"
#include "playback/VideoDecompressor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;
constexpr std::uint32_t kWidth = 32, kHeight = 32, kFrames = 7, kPeriod = 40;

struct Stream
{
    Bytes header;
    std::vector<Bytes> frames;  // by display index
};

Bytes Frame(std::uint32_t index)
{
    Bytes b(40 + kWidth * kHeight * 3);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kWidth;
    h.biHeight = kHeight;
    h.biPlanes = 1;
    h.biBitCount = 24;
    std::memcpy(b.data(), &h, 40);
    for (std::uint32_t i = 0; i < kWidth * kHeight * 3; ++i)
        b[40 + i] = static_cast<std::uint8_t>(128 + 90 * std::sin((i % 96 + 5.0 * index) / 9.0));
    return b;
}

Stream MakeQe10()
{
    Stream s;
    s.frames.resize(kFrames);
    MPEG4Compressor c(8, 9, 80, kFrames - 1);
    Bytes f = Frame(0);
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(f.data()));
    s.header.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    for (std::uint32_t n = c.NextFrame(), k = 0; n < kFrames && k < kFrames; n = c.NextFrame(), ++k) {
        f = Frame(n);
        MPEG4CompressorResult r = c(reinterpret_cast<BITMAPINFOHEADER *>(f.data()));
        s.frames[n].assign(r.first.get(), r.first.get() + r.first.size());
    }
    return s;
}

Stream MakeFMP4()
{
    Stream s;
    s.frames.resize(kFrames);
    FFMPEGCompressor c(80, 10);
    Bytes f = Frame(0);
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(f.data()));
    s.header.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    auto take = [&s](FFMPEGCompressorResult const &r) {
        ManagedBufferPtrType const &b = boost::tuples::get<0>(r);
        int const index = boost::tuples::get<1>(r);
        if (b.empty() || index < 0 || index >= static_cast<int>(kFrames))
            return false;
        s.frames[static_cast<std::size_t>(index)].assign(b.get(), b.get() + b.size());
        return true;
    };
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        f = Frame(i);
        take(c(reinterpret_cast<BITMAPINFOHEADER *>(f.data())));
    }
    while (take(c(nullptr))) {
    }
    return s;
}

struct Reader
{
    std::uint8_t const *data;
    std::size_t size;
    std::size_t pos = 0;
    bool more() const { return pos < size; }
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
};

class Owner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

class Controller : public SampleProcessorController
{
public:
    std::int32_t getPresentationTime() override { return 0; }
    SampleProcessor *getProcessorByStreamName(std::string const &) override { return nullptr; }
    void disableStream(unsigned short) override {}
    void enableStream(unsigned short, unsigned long) override {}
};

std::uint32_t Time(std::uint32_t index) { return index < kFrames ? index * kPeriod : 0xFFFFFFFFu; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    static Stream const qe10 = MakeQe10();
    static Stream const fmp4 = MakeFMP4();
    Reader in{data, size};
    std::uint8_t const flags = in.u8();
    bool const ownCodec = flags & 1;
    Stream s = ownCodec ? qe10 : fmp4;
    // Dependencies: previous and next I-frame (7: none), B-frame, metadata dropped.
    std::uint8_t deps[kFrames];
    for (auto &d : deps)
        d = in.u8();
    // Damage: a count, then (frame, offset, value) triples; an offset past the end truncates.
    std::uint32_t const damages = in.u8() % 16;
    for (std::uint32_t i = 0; i < damages; ++i) {
        Bytes &f = s.frames[in.u8() % kFrames];
        std::size_t const at = static_cast<std::size_t>(in.u8()) * 4;
        std::uint8_t const v = in.u8();
        if (at < f.size())
            f[at] ^= v;
        else
            f.resize(f.size() / 2);
    }
    if (flags & 2)
        s.header.resize(s.header.size() / 2);

    Owner owner;
    SampleCache cache(&owner, 100);
    Controller controller;
    BITMAPINFOHEADER *format = new BITMAPINFOHEADER();
    format->biSize = 40;
    format->biWidth = kWidth;
    format->biHeight = kHeight;
    format->biBitCount = 24;
    format->biCompression = ownCodec ? OSIndependentDIBCompressionQe10 : OSIndependentDIBCompressionFMP4;
    VideoStreamHeader header(3, nullptr, "lens", ZEB::sPANPanoramicAudioVideo, "", kHeight, kWidth, 25.0f, 0, format,
                             s.header.data(), static_cast<int>(s.header.size()), 0, 0);
    SampleProcessor *processor = CreateVideoDecompressorForFourcc(&controller, &cache, &header);
    if (!processor)
        abort();
    processor->addStream(ZEB::sPANPanoramicAudioVideo, 3, &header);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        Bytes const &f = s.frames[i];
        auto sample = ZEB::IPtr<RCSample>::adopt(new RCSample(static_cast<std::uint32_t>(f.size()), Time(i) + kPeriod - 1));
        if (!f.empty())
            std::memcpy(sample->GetSampleBuffer(), f.data(), f.size());
        if (!(deps[i] & 0x80)) {
            IFrameMetadata frames(Time(deps[i] & 7), Time((deps[i] >> 3) & 7), deps[i] & 0x40);
            sample->AddMetadataObject(frames);
        }
        cache.PutSample(Time(i), 3, sample.get());
    }

    auto hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint);
    hint->AddRegion(in.u8() % 40, in.u8() % 40, in.u8() % 40, in.u8() % 40);
    for (int requests = 0; in.more() && requests < 64; ++requests) {
        std::uint8_t const r = in.u8();
        std::uint32_t const index = r % 8;
        long const t = index < kFrames ? static_cast<long>(Time(index) + (r >> 6)) : 100000;
        RCSample *got = processor->getSample(t, (r & 0x08) ? hint.get() : nullptr, nullptr, nullptr);
        if (!got)
            continue;
        RCBitmap *b = dynamic_cast<RCBitmap *>(got);
        if (!b || b->GetWidth() != kWidth || b->GetHeight() != kHeight || b->GetBitsPerPixel() != 24)
            abort();
        ZEB::ImageRect const v = b->GetValidRect();
        if (v.left + v.width > kWidth || v.top + v.height > kHeight || b->GetStartTime() % kPeriod != 0 ||
            b->GetStartTime() >= kFrames * kPeriod)
            abort();
        got->Release();
    }
    delete processor;
    return 0;
}
