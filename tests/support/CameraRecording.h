#pragma once
// Camera JPEGs and camera-plane recordings for the tests and benchmarks: planes of the suite's
// encoder with a current camera header (a Curvo camera's, stamped into the encoder's comment room,
// or a Trellis Max's put before a stream), and recordings of grey planes written lens by lens and
// frame by frame through the container file object.
#include "container/file/VRIX.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoLens.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

typedef std::vector<std::uint8_t> Bytes;

struct CameraPlaneSpec
{
    int width = 64, height = 48;
    int quality = 80;
    int lens = 0;
    local::tagColorPlaneIdType plane = local::eGray;
    unsigned short sliceWidth = 0, sliceHeight = 0;  // 0 x 0 for no slice
    local::CurvoLens const *calibration = nullptr;   // put in the header when given
};

// A plane of w x h pixels of the lens, its slice the whole plane.
inline CameraPlaneSpec WholePlane(int w, int h, int lens, int quality = 80)
{
    CameraPlaneSpec s;
    s.width = w;
    s.height = h;
    s.quality = quality;
    s.lens = lens;
    s.sliceWidth = static_cast<unsigned short>(w);
    s.sliceHeight = static_cast<unsigned short>(h);
    return s;
}

// Our encoder's grey plane of w x h pixels, pixel(x, y) over its whole padded raster (columns and
// rows past the size included), with `commentRoom` bytes of room for a camera header; empty when
// the encoder fails.
template <class Pixel>
Bytes OwnJpegPlane(int w, int h, int quality, int commentRoom, Pixel pixel)
{
    int const rowBytes = (8 * ((w + 7) / 8) + 15) / 16 * 16, rows = 8 * ((h + 7) / 8);
    unsigned char *p = static_cast<unsigned char *>(std::aligned_alloc(16, std::size_t(rowBytes) * rows));
    if (!p)
        return Bytes();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < rowBytes; ++x)
            p[std::size_t(y) * rowBytes + x] = static_cast<unsigned char>(pixel(x, y));
    jpg_encoder *enc = jpg_enc_encode_plane_default(w, h, p, rowBytes * rows, rowBytes, quality, commentRoom);
    unsigned char *out = nullptr;
    unsigned size = 0;
    int status = -1;
    if (enc)
        jpg_enc_encode(enc, &out, &size, &status);
    jpg_enc_free(enc);
    std::free(p);
    Bytes b;
    if (status == 0 && out)
        b.assign(out, out + size);
    std::free(out);
    return b;
}

// Our encoder's baseline stream of w x h planes at full resolution, rows packed: one grey plane, or
// Y, Cb and Cr with the chrominance tables. Empty when the encoder fails.
inline Bytes OwnJpeg(int w, int h, std::vector<Bytes> const &planes, int quality = 85)
{
    bool const colour = planes.size() > 1;
    int st = 0;
    jpg_encoder *enc = jpg_enc_create(w, h, &st);
    short l[64], c[64];
    jpg_default_quant_tables(l, c, quality);
    jpg_enc_set_quant_table(enc, 0, l, &st);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &st);
    if (colour) {
        jpg_enc_set_quant_table(enc, 1, c, &st);
        jpg_enc_set_huffman_table(enc, 1, 0, &jpg_std_dc_chrominance, &st);
        jpg_enc_set_huffman_table(enc, 1, 1, &jpg_std_ac_chrominance, &st);
    }
    for (std::size_t i = 0; i < planes.size(); ++i) {
        int const table = i ? 1 : 0;
        jpg_enc_add_component(enc, int(i) + 1, 1, 1, table, table, table, &st);
    }
    for (std::size_t i = 0; i < planes.size(); ++i)
        jpg_enc_set_component_data(enc, int(i) + 1, planes[i].data(), w * h, w, 0, &st);
    unsigned char *buf = nullptr;
    unsigned size = 0;
    jpg_enc_encode(enc, &buf, &size, &st);
    jpg_enc_free(enc);
    Bytes s;
    if (st == 0 && buf)
        s.assign(buf, buf + size);
    std::free(buf);
    return s;
}

// The fields of a current Trellis Max header put before a stream; the slice starts at 0, 0.
struct CameraFrameSpec
{
    local::tagCamTypeId type = local::eTrellisMaxBayer;
    std::uint32_t cameraId = 1;
    int lens = 0;
    local::tagColorPlaneIdType plane = local::eGray;
    std::uint32_t sequence = 0;
    std::uint32_t timeCode[2] = {0, 0};
    std::uint16_t sliceWidth = 0, sliceHeight = 0;
    std::uint32_t frameRate = 133333;
    int quality = 85;
};

// A camera frame: the header (shutter 1, gains 2, 3, 4, filter 5), whose lead-in brings the SOI,
// then the stream after its own SOI. Empty when the stream is too short to have an SOI.
inline Bytes CameraFrame(Bytes const &stream, CameraFrameSpec const &s)
{
    if (stream.size() < 2)
        return Bytes();
    Bytes frame(GetSizeofJpegHeader(9));
    InitializeJpegHeader(frame.data(), 9);
    std::uint32_t tc[2] = {s.timeCode[0], s.timeCode[1]};
    SetJpegCommentSection(frame.data(), s.type, s.cameraId, static_cast<std::uint8_t>(s.lens),
                          static_cast<std::uint8_t>(s.plane), s.sequence, tc, 0, 0, s.sliceWidth, s.sliceHeight,
                          s.frameRate, static_cast<std::uint8_t>(s.quality), 1, 2, 3, 4, 5);
    frame.insert(frame.end(), stream.begin() + 2, stream.end());
    return frame;
}

// One plane whose pixels are pixel(x, y) over the encoder's whole padded raster, with the Curvo
// camera's header in its comment room; empty when the encoder fails.
template <class Pixel>
Bytes CameraPlane(CameraPlaneSpec const &shape, Pixel pixel)
{
    Bytes b = OwnJpegPlane(shape.width, shape.height, shape.quality, int(GetJpegCommentSizeMin()), pixel);
    if (b.size() < 299)  // no room for the camera header
        return Bytes();
    SetJpegCamTypeId(b.data(), local::eCurvoCam);
    SetJpegEncodingVersion(b.data(), 9);
    local::CJPEGWrapper wrap(b.data(), unsigned(b.size()));
    wrap.SetLensNo(shape.lens);
    wrap.SetColorPlaneId(shape.plane);
    wrap.SetSliceInfo(0, 0, shape.sliceWidth, shape.sliceHeight);
    if (shape.calibration)
        wrap.SetLensCalibration(1, shape.calibration);
    return b;
}

struct CameraRecordingSpec
{
    int lenses = 6;
    double frameRate = 25.0;
    std::uint32_t step = 40;  // ms between frames
    int frames = 40;          // frames 0 .. frames - 1
    std::uint32_t codec = 0x4A504547u;  // "JPEG"
};

// Writes one plane per lens and frame, plane(lens, frame), in grey; `more` adds streams or
// metadata to the open object before the frames. False when a plane is empty or a write fails
// (what can be written still is).
template <class Plane, class More>
bool WriteCameraRecording(std::string const &path, CameraRecordingSpec const &shape, Plane plane, More more)
{
    Vrix::CVRIX v(path.c_str(), 1, shape.frameRate, true, true);
    for (int ccd = 0; ccd < shape.lenses; ++ccd)
        v.CreateVideoStream(shape.codec, static_cast<unsigned short>(ccd), 1, 1);
    more(v);
    bool ok = true;
    for (int frame = 0; frame < shape.frames; ++frame)
        for (int ccd = 0; ccd < shape.lenses; ++ccd) {
            Bytes const &bytes = plane(ccd, frame);
            if (bytes.empty()) {
                ok = false;
                continue;
            }
            ManagedBufferPtrType b(static_cast<std::uint32_t>(bytes.size()));
            std::memcpy(b.get(), bytes.data(), bytes.size());
            ok = v.WriteJPEG(std::uint32_t(frame) * shape.step, ccd, 0, local::eGray, b) && ok;
        }
    return ok;
}

template <class Plane>
bool WriteCameraRecording(std::string const &path, CameraRecordingSpec const &shape, Plane plane)
{
    return WriteCameraRecording(path, shape, plane, [](Vrix::CVRIX &) {});
}

}  // namespace testsupport
