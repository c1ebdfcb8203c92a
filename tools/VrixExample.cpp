#include "tools/VrixExample.h"

#include "container/file/CodecFourCC.h"
#include "container/file/VRIX.h"
#include "core/DebugOutput.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoSensor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kLenses = 6, kFrames = 30, kSize = 64;
const double kFrameRate = 25.0;

// One grey camera JPEG plane: the lens sets the background, a bright bar moves one step a frame,
// so a viewer (or `vrix play --bmp`) can tell lens and frame apart. Empty when encoding fails.
std::vector<unsigned char> CameraPlane(int lens, int frame)
{
    int const rowBytes = (8 * ((kSize + 7) / 8) + 15) / 16 * 16, rows = 8 * ((kSize + 7) / 8);
    unsigned char *p = static_cast<unsigned char *>(std::aligned_alloc(16, std::size_t(rowBytes) * rows));
    if (!p)
        return {};
    int const bar = frame * 2 % kSize;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < rowBytes; ++x)
            p[y * rowBytes + x] = static_cast<unsigned char>(x >= bar && x < bar + 4 ? 240 : 16 + lens * 32);
    jpg_encoder *enc = jpg_enc_encode_plane_default(kSize, kSize, p, rowBytes * rows, rowBytes, 75,
                                                    int(GetJpegCommentSizeMin()));
    unsigned char *out = nullptr;
    unsigned size = 0;
    int status = -1;
    if (enc)
        jpg_enc_encode(enc, &out, &size, &status);
    jpg_enc_free(enc);
    std::free(p);
    std::vector<unsigned char> b;
    if (status == 0 && out)
        b.assign(out, out + size);
    std::free(out);
    if (b.size() < GetJpegCommentSizeMin())
        return {};
    // The camera header the capture engine puts in every plane's comment.
    SetJpegCamTypeId(b.data(), local::eCurvoCam);
    SetJpegEncodingVersion(b.data(), 9);
    local::CJPEGWrapper wrap(b.data(), unsigned(b.size()));
    wrap.SetLensNo(lens);
    wrap.SetColorPlaneId(local::eGray);
    wrap.SetSliceInfo(0, 0, static_cast<unsigned short>(kSize), static_cast<unsigned short>(kSize));
    return b;
}

}  // namespace

int WriteExampleRecording(char const *path)
{
    // What the capture engine lays down, in small: six lenses of grey camera JPEG planes at 25
    // frames a second, the cube calibration they were taken with, then GPS, attitude and capture
    // time.
    Vrix::CVRIX rec(path, 12, kFrameRate, true, false);
    if (!rec.IsInitialized()) {
        displayDebugString("vrix make-example: %s: %s\n", path, rec.GetErrorMessage().c_str());
        return 1;
    }
    const unsigned long jpeg = Vrix::kCodecJPEG;
    for (int lens = 0; lens < kLenses; ++lens)
        rec.CreateVideoStream(jpeg, static_cast<unsigned short>(lens), 1, 1);
    rec.CreateGPSStream();
    rec.CreateAttitudeStream();
    rec.CreateCaptureTimeStream();

    std::string calibration;
    local::CurvoSensor::idealPerspective(kSize)->outputCal(calibration, 12);
    bool ok = rec.WriteCalibration(0, calibration.c_str());
    const unsigned long step = static_cast<unsigned long>(1000.0 / kFrameRate);
    for (int frame = 0; frame < kFrames && ok; ++frame) {
        const unsigned long t = frame * step;
        for (int lens = 0; lens < kLenses && ok; ++lens) {
            std::vector<unsigned char> bytes = CameraPlane(lens, frame);
            ManagedBufferPtrType plane(static_cast<std::uint32_t>(bytes.size()));
            if (!bytes.empty())
                std::memcpy(plane.get(), bytes.data(), bytes.size());
            ok = !bytes.empty() && rec.WriteJPEG(t, lens, 0, local::eGray, plane);
        }
        ok = ok && rec.WriteAttitude(t, frame * 2.0, 0.5, -0.25);
        ok = ok && rec.WriteCaptureTime(t, 1700000000ul + t / 1000, t % 1000 * 1000ul);
        if (ok && frame % 15 == 0) {
            const std::string sentence = "$GPGGA,1200" + std::to_string(frame / 15) +
                                         ".00,4722.614,N,00832.502,E,1,08,0.9,408.0,M,48.0,M,,*47";
            ok = rec.WriteGPS(t, sentence.c_str());
        }
    }
    if (!ok || !rec.CommitChanges()) {
        displayDebugString("vrix make-example: %s: the example could not be written whole\n", path);
        return 1;
    }
    return 0;
}
