#pragma once
// A small recording written through the container file object: six lenses of grey camera JPEG
// planes whose pixels code the lens and the frame.
#include "container/file/VRIX.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace displaytest {

typedef std::vector<std::uint8_t> Bytes;

// The grey value of every pixel of a plane: lens and frame can be read back from one pixel.
inline unsigned char PlaneValue(int lens, int frame) { return static_cast<unsigned char>(16 + lens * 32 + frame % 8 * 4); }

inline Bytes CameraPlane(int w, int h, int lens, int frame)
{
    int const rowBytes = (8 * ((w + 7) / 8) + 15) / 16 * 16, rows = 8 * ((h + 7) / 8);
    unsigned char *p = static_cast<unsigned char *>(std::aligned_alloc(16, std::size_t(rowBytes) * rows));
    std::memset(p, PlaneValue(lens, frame), std::size_t(rowBytes) * rows);
    jpg_encoder *enc =
        jpg_enc_encode_plane_default(w, h, p, rowBytes * rows, rowBytes, 90, int(GetJpegCommentSizeMin()));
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
    if (b.size() < 299)
        return Bytes();
    SetJpegCamTypeId(b.data(), local::eCurvoCam);
    SetJpegEncodingVersion(b.data(), 9);
    local::CJPEGWrapper wrap(b.data(), unsigned(b.size()));
    wrap.SetLensNo(lens);
    wrap.SetColorPlaneId(local::eGray);
    wrap.SetSliceInfo(0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(h));
    return b;
}

struct RecordingSpec
{
    int lenses = 6;
    double frameRate = 25.0;
    int frames = 40;  // frames 0 .. frames - 1, 1000 / frameRate ms apart
    int width = 64, height = 48;
};

// False when a plane could not be made or written.
inline bool WriteRecording(std::string const &path, RecordingSpec const &spec)
{
    Vrix::CVRIX v(path.c_str(), 1, spec.frameRate, true, true);
    for (int ccd = 0; ccd < spec.lenses; ++ccd)
        v.CreateVideoStream(0x4A504547u, static_cast<unsigned short>(ccd), 1, 1);
    std::uint32_t const step = static_cast<std::uint32_t>(1000.0 / spec.frameRate);
    for (int frame = 0; frame < spec.frames; ++frame)
        for (int ccd = 0; ccd < spec.lenses; ++ccd) {
            Bytes plane = CameraPlane(spec.width, spec.height, ccd, frame);
            if (plane.empty())
                return false;
            ManagedBufferPtrType b(static_cast<std::uint32_t>(plane.size()));
            std::memcpy(b.get(), plane.data(), plane.size());
            if (!v.WriteJPEG(frame * step, ccd, 0, local::eGray, b))
                return false;
        }
    return true;
}

}  // namespace displaytest
