#pragma once
// Recordings of lens frames written through the container core, and MPEG-4 / Motion-JPEG streams
// made by libavcodec's own encoders, for the frame decoder's tests and benchmark.
#include "container/file/LensFrameHolder.h"
#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace frametest {

typedef std::vector<std::uint8_t> Bytes;

const std::uint32_t kJPEG = 0x4A504547u;
const std::uint32_t kFMP4 = 0x464D5034u;

// One coded picture in decoding order, with its display index and container flags (0 I, 2 P, 3 B).
struct Coded {
    Bytes bytes;
    int display;
    std::uint8_t flags;
};

// A smooth moving test picture: BGR (3 bytes) or grey (1 byte) per pixel.
Bytes Picture(int width, int height, int channels, int frame);
double Psnr(std::uint8_t const *a, std::uint8_t const *b, size_t n);

// The pictures coded by libavcodec's MPEG-4 encoder (GOP gop, up to bFrames B frames in a row).
std::vector<Coded> EncodeMPEG4(std::vector<Bytes> const &pictures, int width, int height, int channels, int gop,
                               int bFrames);
// One Motion-JPEG picture (YUVJ420P) of a grey picture.
Bytes EncodeMJPEG(Bytes const &grey, int width, int height);

// A 40-byte BITMAPINFOHEADER as the stream's codec header.
Bytes InfoHeader(int width, int height, int bitCount);

// A recording with one video stream (CCD 0, stream 1): the frames sorted by display time, 40 ms
// apart, each holding the given planes.
struct PlaneSet {
    std::vector<std::pair<std::uint8_t, Bytes> > planes;
    std::uint8_t flags;
    std::uint32_t time;
};
void WriteRecording(std::string const &path, std::uint32_t codec, Bytes const &codecHeader,
                    std::vector<PlaneSet> const &frames);
Bytes LensPayload(std::vector<std::pair<std::uint8_t, Bytes> > const &planes);

// All frames of the recording in display order.
std::vector<Vrix::LensFrameHolder> ReadFrames(Vrix::CVRIX const &file);

class TempDir
{
public:
    TempDir();
    ~TempDir();
    std::string file(std::string const &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

}  // namespace frametest
