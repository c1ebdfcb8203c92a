#pragma once
// A camera recording of real size for the playback benchmarks: six lenses, one grey camera JPEG
// plane per lens and frame (the plane a camera of grey planes delivers), written through the
// container file object. The scene is textured, pans across the lens and carries sensor noise, so
// that a plane codes (about 208 KiB at 1216 x 1216, quality 80) and decodes like a camera's.
// `pictures` distinct frames are encoded and cycled through the recording: the bytes of each frame
// are as costly to decode as a camera's, the recording is made in seconds.
// The distinct planes are kept in a file of their own too, so that a child process can decode the
// very planes of the recording without making them again.
#include "container/file/VRIX.h"
#include "tests/support/CameraRecording.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct RecordingShape
{
    int lenses = 6;
    int width = 1216, height = 1216;
    int frames = 240;
    int pictures = 30;  // distinct frames, cycled
    double rate = 30.0;
    int quality = 80;
};

// The time of a frame as the recording stores it (ms, truncated as a camera's clock stamps it).
inline unsigned long FrameTime(double rate, long frame) { return static_cast<unsigned long>(frame * 1000.0 / rate); }

// The frame a time of the recording falls in: the last that starts at or before it.
inline long FrameOfTime(double rate, std::uint32_t time)
{
    long f = long(time * rate / 1000.0);
    while (FrameTime(rate, f + 1) <= time)
        ++f;
    while (f > 0 && FrameTime(rate, f) > time)
        --f;
    return f;
}

// The distinct planes: [picture * lenses + lens].
typedef std::vector<testsupport::Bytes> Planes;

inline std::uint32_t Hash(std::uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352du;
    v ^= v >> 15;
    v *= 0x846ca68bu;
    return v ^ (v >> 16);
}

// The scene seen by a lens in a picture: smooth shading, edges and fine texture fixed to the scene
// (they move with the pan), and noise of the sensor that differs in every frame.
inline int ScenePixel(int x, int y, int lens, int picture)
{
    int const sx = x + picture * 12 + lens * 500, sy = y + lens * 97;
    double const shade = 60.0 * std::sin(sx * 0.011) * std::cos(sy * 0.007);
    int const edges = ((sx / 41 + sy / 29) & 1) * 36 + ((sx / 173) & 1) * 24;
    int const texture = int(Hash(std::uint32_t(sx) * 7919u + std::uint32_t(sy) * 104729u) & 15);
    int const noise = int(Hash(std::uint32_t(x) * 31u + std::uint32_t(y) * 65537u + std::uint32_t(picture) * 977u +
                               std::uint32_t(lens)) &
                          3);
    int const v = 70 + int(shade) + edges + texture + noise;
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Encodes the distinct planes on up to `threads` threads; empty planes where the encoder failed.
inline Planes MakePlanes(RecordingShape const &shape, int threads)
{
    Planes planes(std::size_t(shape.pictures) * shape.lenses);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        pthread_setname_np(pthread_self(), "BenchEncode");
        for (std::size_t i; (i = next++) < planes.size();) {
            int const lens = int(i % std::size_t(shape.lenses)), picture = int(i / std::size_t(shape.lenses));
            testsupport::CameraPlaneSpec spec = testsupport::WholePlane(shape.width, shape.height, lens, shape.quality);
            planes[i] = testsupport::CameraPlane(spec, [&](int x, int y) { return ScenePixel(x, y, lens, picture); });
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    return planes;
}

// Writes the recording: frame by frame, lens by lens, frame f taking picture f % pictures.
inline bool WriteRecording(std::string const &path, RecordingShape const &shape, Planes const &planes)
{
    Vrix::CVRIX v(path.c_str(), 1, shape.rate, true, true);
    for (int ccd = 0; ccd < shape.lenses; ++ccd)
        v.CreateVideoStream(0x4A504547u, static_cast<unsigned short>(ccd), 1, 1);
    bool ok = true;
    for (int f = 0; f < shape.frames; ++f)
        for (int ccd = 0; ccd < shape.lenses; ++ccd) {
            testsupport::Bytes const &bytes = planes[std::size_t(f % shape.pictures) * shape.lenses + ccd];
            if (bytes.empty())
                return false;
            ManagedBufferPtrType b(static_cast<std::uint32_t>(bytes.size()));
            std::memcpy(b.get(), bytes.data(), bytes.size());
            ok = v.WriteJPEG(FrameTime(shape.rate, f), ccd, 0, local::eGray, b) && ok;
        }
    return ok;
}

// The shape and the distinct planes in a file of their own: the shape's numbers, then each plane
// as its size and bytes.
inline bool SavePlanes(std::string const &path, RecordingShape const &shape, Planes const &planes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    std::int32_t const head[7] = {shape.lenses, shape.width,   shape.height, shape.frames,
                                  shape.pictures, int(shape.rate * 1000), shape.quality};
    bool ok = std::fwrite(head, sizeof head, 1, f) == 1;
    for (testsupport::Bytes const &p : planes) {
        std::uint32_t const size = std::uint32_t(p.size());
        ok = ok && std::fwrite(&size, sizeof size, 1, f) == 1 && std::fwrite(p.data(), 1, p.size(), f) == p.size();
    }
    return std::fclose(f) == 0 && ok;
}

inline bool LoadPlanes(std::string const &path, RecordingShape &shape, Planes &planes)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::int32_t head[7];
    bool ok = std::fread(head, sizeof head, 1, f) == 1 && head[0] > 0 && head[4] > 0;
    if (ok) {
        shape.lenses = head[0];
        shape.width = head[1];
        shape.height = head[2];
        shape.frames = head[3];
        shape.pictures = head[4];
        shape.rate = head[5] / 1000.0;
        shape.quality = head[6];
        planes.assign(std::size_t(shape.pictures) * shape.lenses, testsupport::Bytes());
        for (testsupport::Bytes &p : planes) {
            std::uint32_t size = 0;
            ok = ok && std::fread(&size, sizeof size, 1, f) == 1;
            if (!ok)
                break;
            p.resize(size);
            ok = std::fread(p.data(), 1, size, f) == size;
        }
    }
    std::fclose(f);
    return ok;
}

}  // namespace bench
