#pragma once
// The lens frames of the playback benchmarks: six lenses of four 808 x 608 camera JPEG planes
// (Bayer), eight frames 40 ms apart, as the cache holds them and as a plain decode loop takes them.
#include "imaging/JPEGDecoder.h"
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"
#include "tests/support/CameraRecording.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

constexpr int kWidth = 808;
constexpr int kHeight = 608;
constexpr int kLenses = 6;
constexpr int kPlanes = 4;
constexpr int kFrames = 8;  // per lens, within the cache's count limit
constexpr std::uint32_t kPeriod = 40;

typedef std::vector<unsigned char> Bytes;

local::tagColorPlaneIdType const kBayer[kPlanes] = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

// A plane with gradients, edges and some noise, so that it codes like a camera picture.
inline Bytes Plane(unsigned seed)
{
    Bytes p(std::size_t(kWidth) * kHeight);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            int v = (x * 255 / kWidth + y * 128 / kHeight) / 2 + ((x / 64 + y / 48 + int(seed)) % 2) * 60 +
                    int(state >> 28);
            p[std::size_t(y) * kWidth + x] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
    return p;
}

inline Bytes CameraPlane(unsigned seed, local::tagColorPlaneIdType id, int lens)
{
    testsupport::CameraFrameSpec spec;
    spec.lens = lens;
    spec.plane = id;
    spec.sequence = spec.timeCode[0] = seed;
    spec.sliceWidth = kWidth;
    spec.sliceHeight = kHeight;
    Bytes frame = testsupport::CameraFrame(testsupport::OwnJpeg(kWidth, kHeight, {Plane(seed)}), spec);
    if (frame.empty())
        std::abort();
    return frame;
}

// planes[frame][lens * 4 + plane]; each header names its lens, or lens 0 for all unless `numbered`.
inline std::vector<std::vector<Bytes>> const &Planes(bool numbered)
{
    static std::vector<std::vector<Bytes>> made[2];
    std::vector<std::vector<Bytes>> &p = made[numbered];
    if (p.empty()) {
        p.resize(kFrames);
        for (int f = 0; f < kFrames; ++f)
            for (int i = 0; i < kLenses * kPlanes; ++i)
                p[f].push_back(CameraPlane(unsigned(f * 100 + i), kBayer[i % kPlanes], numbered ? i / kPlanes : 0));
    }
    return p;
}

// The lens sample of one lens in frame f of `planes`, each plane with its slice; the caller holds it.
inline RCLensSample *LensSample(std::vector<std::vector<Bytes>> const &planes, int lens, int f)
{
    std::uint32_t const start = std::uint32_t(f) * kPeriod;
    RCLensSample *sample = new RCLensSample(start + kPeriod - 1);
    for (int k = 0; k < kPlanes; ++k) {
        Bytes const &bytes = planes[f][lens * kPlanes + k];
        RCSample *s = new RCSample(std::uint32_t(bytes.size()), start + kPeriod - 1);
        std::memcpy(s->GetSampleBuffer(), bytes.data(), bytes.size());
        SliceMetadata slice(0, 0, kWidth, kHeight);
        s->AddMetadataObject(slice);
        sample->AddSample(s->GetISample(), kBayer[k], std::uint32_t(f), false);
        s->Release();
    }
    sample->SetStartTime(start);
    return sample;
}

// Every plane of `planes` in a buffer of the decoder, frame by frame, for the plain decode loop.
inline std::vector<std::vector<local::CAbsDecoder::RCPtr>> DecoderInputs(local::CJPEGDecoder &decoder,
                                                                         std::vector<std::vector<Bytes>> const &planes)
{
    std::vector<std::vector<local::CAbsDecoder::RCPtr>> inputs(kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (Bytes const &bytes : planes[f]) {
            local::CAbsDecoder::RCPtr in = decoder.GetEmptyBuffer(std::uint32_t(bytes.size()));
            std::memcpy(in->GetBuffer(), bytes.data(), bytes.size());
            in->SetSize(std::uint32_t(bytes.size()));
            inputs[f].push_back(in);
        }
    return inputs;
}

}  // namespace bench
