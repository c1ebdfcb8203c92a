#pragma once
// Compressed panorama streams for the tests of the panorama source: test pictures coded as "Qe10"
// by the system's own encoder or as "FMP4" by libavcodec's, laid out as a video stream chunk from
// the format's tables (64-byte header, frame table, records in coding order, each a bitmap header,
// the data and an audio block), and the PSNR of a picture against its source.
#include "LegacyFixtures.h"

#include "imaging/VideoCompressors.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "playback/OSIndependent.h"

#include <cmath>
#include <memory>

namespace srctest {

constexpr std::uint32_t kAudioBlock = 16;

// Rows top to bottom, three bytes a pixel: soft waves that move with the frame.
inline Bytes TestPicture(std::size_t index, std::uint32_t width, std::uint32_t height)
{
    Bytes p(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < 3; ++c) {
                double const v = 128 + 70 * std::sin((x + 3.0 * index) / 7.0 + c) * std::cos((y + index) / 9.0);
                p[(std::size_t(y) * width + x) * 3 + c] = static_cast<std::uint8_t>(v);
            }
    return p;
}

inline double Psnr(Bytes const &a, Bytes const &b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

inline Bytes InfoHeader(std::uint32_t width, std::uint32_t height, std::uint32_t fourcc, std::uint32_t dataSize)
{
    Bytes h(40, 0);
    PutLe(h, 0, 40, 4);
    PutLe(h, 4, width, 4);
    PutLe(h, 8, height, 4);
    PutLe(h, 12, 1, 2);
    PutLe(h, 14, 24, 2);
    PutLe(h, 16, fourcc, 4);
    PutLe(h, 20, dataSize, 4);
    return h;
}

struct PanStream
{
    std::uint32_t width = 0, height = 0, fourcc = 0;
    Bytes codecHeader;               // the encoder's ("Qe10": stored in front of record 0)
    std::vector<Bytes> data;         // coded data by frame number
    std::vector<bool> intra;         // by frame number
    std::vector<std::size_t> order;  // frame numbers in coding order
};

// n frames of the system's own codec: an I-frame, then nine B-frames, the last frame an I-frame.
inline PanStream Qe10Frames(std::size_t n, std::uint32_t width, std::uint32_t height)
{
    PanStream s;
    s.width = width;
    s.height = height;
    s.fourcc = OSIndependentDIBCompressionQe10;
    s.data.resize(n);
    s.intra.resize(n);
    Bytes input = InfoHeader(width, height, 0, width * height * 3);
    Append(input, TestPicture(0, width, height));
    MPEG4Compressor c(8, 9, 80, static_cast<std::uint32_t>(n - 1));
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
    if (!c.isInitialized())
        return s;
    s.codecHeader.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    for (std::uint32_t f = c.NextFrame(); f != QeltaCodec::kNoFrame && s.order.size() < n; f = c.NextFrame()) {
        input.resize(40);
        Append(input, TestPicture(f, width, height));
        MPEG4CompressorResult r = c(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
        if (r.first.size() <= 40)
            break;
        s.data[f].assign(r.first.get() + 40, r.first.get() + r.first.size());
        s.intra[f] = QeltaCodec().DecodeHeader(s.data[f].data(), static_cast<std::uint32_t>(s.data[f].size()));
        s.order.push_back(f);
    }
    return s;
}

// n frames of libavcodec's MPEG-4: I-frames every tenth, B-frames between.
inline PanStream Fmp4Frames(std::size_t n, std::uint32_t width, std::uint32_t height)
{
    PanStream s;
    s.width = width;
    s.height = height;
    s.fourcc = OSIndependentDIBCompressionFMP4;
    s.data.resize(n);
    s.intra.resize(n);
    FFMPEGCompressor c(80, 10);
    Bytes input = InfoHeader(width, height, 0, width * height * 3);
    Append(input, TestPicture(0, width, height));
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
    if (!c.isInitialized())
        return s;
    auto take = [&](FFMPEGCompressorResult const &r) {
        ManagedBufferPtrType const &b = boost::tuples::get<0>(r);
        if (b.empty())
            return false;
        std::size_t const f = static_cast<std::size_t>(boost::tuples::get<1>(r));
        s.data[f].assign(b.get(), b.get() + b.size());
        s.intra[f] = boost::tuples::get<2>(r) != 3;
        s.order.push_back(f);
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        input.resize(40);
        Append(input, TestPicture(i, width, height));
        take(c(reinterpret_cast<BITMAPINFOHEADER *>(input.data())));
    }
    while (take(c(nullptr))) {
    }
    return s;
}

// The video stream chunk: records in coding order, each followed by an audio block of 0x5A;
// "Qe10" puts the codec header in front of record 0, where record 0's table entry points.
// damage(frame, record) may change a record before it is laid out.
template <class Damage>
Bytes StreamChunk(PanStream const &s, std::uint16_t rate, Damage damage)
{
    std::size_t const n = s.data.size();
    Bytes b(64, 0);
    PutLe(b, 0, 0x53565049, 4);
    PutLe(b, 8, s.fourcc, 4);
    PutLe(b, 16, n, 2);
    PutLe(b, 18, rate, 2);
    PutLe(b, 20, 2, 2);
    PutLe(b, 26, s.width, 2);
    PutLe(b, 28, s.height, 2);
    PutLe(b, 30, 24, 2);
    PutLe(b, 32, 1, 2);
    PutLe(b, 50, kAudioBlock, 2);
    b.resize(64 + 4 * n, 0);
    std::size_t largest = 0;
    for (std::size_t k = 0; k < s.order.size(); ++k) {
        std::size_t const f = s.order[k];
        PutLe(b, 64 + 4 * f, b.size() | (s.intra[f] ? 0u : 0x80000000u), 4);
        if (k == 0 && s.fourcc == OSIndependentDIBCompressionQe10)
            Append(b, s.codecHeader);
        Bytes record = InfoHeader(s.width, s.height, s.fourcc, std::uint32_t(s.data[f].size()));
        Append(record, s.data[f]);
        record.resize(record.size() + kAudioBlock, 0x5A);
        damage(f, record);
        largest = std::max(largest, record.size());
        Append(b, record);
    }
    PutLe(b, 4, b.size(), 4);
    PutLe(b, 12, largest, 4);
    return b;
}

inline Bytes StreamChunk(PanStream const &s, std::uint16_t rate)
{
    return StreamChunk(s, rate, [](std::size_t, Bytes &) {});
}

}  // namespace srctest
