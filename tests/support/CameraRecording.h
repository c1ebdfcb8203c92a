#pragma once
// Camera-plane recordings for the tests and benchmarks: grey camera JPEG planes of the suite's
// encoder with a current camera header (Curvo camera), written lens by lens and frame by frame
// through the container file object.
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

// One plane whose pixels are pixel(x, y) over the encoder's whole padded raster (columns and rows
// past the size included); empty when the encoder fails.
template <class Pixel>
Bytes CameraPlane(CameraPlaneSpec const &shape, Pixel pixel)
{
    int const w = shape.width, h = shape.height;
    int const rowBytes = (8 * ((w + 7) / 8) + 15) / 16 * 16, rows = 8 * ((h + 7) / 8);
    unsigned char *p = static_cast<unsigned char *>(std::aligned_alloc(16, std::size_t(rowBytes) * rows));
    if (!p)
        return Bytes();
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < rowBytes; ++x)
            p[std::size_t(y) * rowBytes + x] = static_cast<unsigned char>(pixel(x, y));
    jpg_encoder *enc = jpg_enc_encode_plane_default(w, h, p, rowBytes * rows, rowBytes, shape.quality,
                                                    int(GetJpegCommentSizeMin()));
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
