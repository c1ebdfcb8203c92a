// The older camera's byte stream: frames of six colour lens images, each behind its frame header.
#include "platform/camdrv/CamDrvSim.h"

#include "geometry/CartesianVector.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoSensor.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace CamDrvSim {

namespace {

// Used both to size the room reserved in EncodeColour and to write the header in MakeStream, so
// the two must stay on the same version.
constexpr int kHeaderVersion = 9;
constexpr std::size_t kFrameGap = 16;  // 0xFF bytes after every frame

// Maps a direction component to a byte centred on 128: -1 gives 18, 0 gives 128 and 1 gives 238.
// Larger magnitudes saturate at 0 or 255 instead of wrapping.
std::uint8_t SceneValue(double c)
{
    double const v = std::floor(128 + 110 * c + 0.5);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::uint8_t Clamp(double v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : std::lround(v)); }

// Our encoder's baseline YCbCr stream (no subsampling) with room for the frame header after the
// SOI; empty on failure.
std::vector<std::uint8_t> EncodeColour(int w, int h, std::vector<std::uint8_t> const &rgb, int quality)
{
    std::vector<std::uint8_t> planes[3];
    for (auto &p : planes)
        p.resize(std::size_t(w) * h);
    for (std::size_t k = 0; k < planes[0].size(); ++k) {
        // Pure red (255, 0, 0) becomes Y 76, Cb 85 and Cr 255; the last works out at 255.5, which
        // Clamp holds to the byte range.
        double const r = rgb[3 * k], g = rgb[3 * k + 1], b = rgb[3 * k + 2];
        planes[0][k] = Clamp(0.299 * r + 0.587 * g + 0.114 * b);
        planes[1][k] = Clamp(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
        planes[2][k] = Clamp(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
    }
    int const reserve = static_cast<int>(GetSizeofJpegHeader(kHeaderVersion)) - 6;
    int status = 0;
    jpg_encoder *enc = jpg_enc_create(w, h, &status);
    if (!enc)
        return {};
    short luma[64], chroma[64];
    jpg_default_quant_tables(luma, chroma, quality);
    // The first component uses table slot 0 and the other two share slot 1; the calls below fill
    // both slots. Once status is nonzero, every later step is skipped and control falls through to
    // the cleanup.
    for (int c = 0; c < 3 && status == 0; ++c)
        jpg_enc_add_component(enc, c + 1, 1, 1, c ? 1 : 0, c ? 1 : 0, c ? 1 : 0, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 1, 0, &jpg_std_dc_chrominance, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 1, 1, &jpg_std_ac_chrominance, &status);
    if (status == 0)
        jpg_enc_set_quant_table(enc, 0, luma, &status);
    if (status == 0)
        jpg_enc_set_quant_table(enc, 1, chroma, &status);
    for (int c = 0; c < 3 && status == 0; ++c)
        jpg_enc_set_component_data(enc, c + 1, planes[c].data(), static_cast<int>(planes[c].size()), w, reserve,
                                   &status);
    unsigned char *out = nullptr;
    unsigned size = 0;
    if (status == 0)
        jpg_enc_encode(enc, &out, &size, &status);
    // Reached on success and failure alike. The output buffer is released separately, after its
    // bytes are copied; freeing null is harmless.
    jpg_enc_free(enc);
    std::vector<std::uint8_t> bytes;
    if (status == 0 && out)
        bytes.assign(out, out + size);
    std::free(out);
    return bytes;
}

}  // namespace

// Each lens image is rendered and encoded once, then copied into every frame, so frames differ
// only in their headers' sequence number. With frames at zero or below the result is empty, but
// the calibration is still checked and may throw.
std::vector<std::uint8_t> MakeStream(std::string const &calibration, int frames, int quality)
{
    local::RCPtr<local::CurvoSensor> sensor = local::CurvoSensor::fromBuffer(calibration.c_str());
    if (!sensor || sensor->getNumberOfLenses() < 1)
        throw std::invalid_argument("calibration without lenses");
    std::vector<std::uint8_t> lensImage[6];
    for (int l = 0; l < 6; ++l) {
        // The index is checked before the lookup; lenses beyond the sixth are ignored.
        local::Lens const *lens = l < sensor->getNumberOfLenses() ? sensor->getLensByIndex(unsigned(l)) : nullptr;
        if (!lens)
            throw std::invalid_argument("calibration with fewer than six lenses");
        int const w = static_cast<int>(lens->getLensImageWidth()), h = static_cast<int>(lens->getLensImageHeight());
        // The upper limit also bounds the RGB buffer, at 4096 * 4096 * 3 = 50331648 bytes.
        if (w < 16 || h < 16 || w > 4096 || h > 4096)
            throw std::invalid_argument("calibration with a lens image size out of range");
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The pixel's colour encodes its viewing direction: x as red, y as green, z as
                // blue.
                local::CartesianVector const d(lens->getSphericalVector(local::CCDPoint(float(x), float(y))));
                std::uint8_t *p = &rgb[(std::size_t(y) * w + x) * 3];
                p[0] = SceneValue(d.xComponent());
                p[1] = SceneValue(d.yComponent());
                p[2] = SceneValue(d.zComponent());
            }
        lensImage[l] = EncodeColour(w, h, rgb, quality);
        if (lensImage[l].empty())
            throw std::runtime_error("the JPEG encoder failed on a lens image");
    }
    std::vector<std::uint8_t> stream;
    for (int f = 0; f < frames; ++f) {
        for (int l = 0; l < 6; ++l) {
            // Kept as an offset because the insert may reallocate the stream; the pointer is taken
            // afterwards and serves only this image.
            std::size_t const at = stream.size();
            stream.insert(stream.end(), lensImage[l].begin(), lensImage[l].end());
            unsigned char *data = &stream[at];
            // Writes into the stream's copy, leaving lensImage reusable for the next frame. The
            // setters then fill in this header.
            InitializeJpegHeader(data, kHeaderVersion);
            SetJpegCamTypeId(data, local::eBrambleCam);
            SetJpegLensNo(data, local::eBrambleCam, static_cast<std::uint8_t>(l));
            SetJpegColorPlaneId(data, local::eBrambleCam, local::eRGB);
            SetJpegSeqNumber(data, static_cast<std::uint32_t>(f));
            SetJpegQuality(data, static_cast<std::uint8_t>(quality));
        }
        // Added once per frame, after the sixth image, and after the last frame too.
        stream.insert(stream.end(), kFrameGap, 0xFF);
    }
    return stream;
}

}  // namespace CamDrvSim
