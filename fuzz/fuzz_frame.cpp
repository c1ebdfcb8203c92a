// Camera frames and lens frames from arbitrary bytes. The first byte picks the path:
//   0: the frame wrappers over the rest (its exact size): every query and, on a writable copy,
//      every setter and the conversion to the current header;
//   1, 2: a four-plane (or one-plane) JPEG lens frame through the frame decoder, own codec or
//      libavcodec's Motion-JPEG decoder;
//   3: up to four MPEG-4 frames through the frame decoder's libavcodec MPEG-4 path.
// Bit 2 of that byte allows large pictures; without it the pictures stay within a lens plane's
// 404 x 304 (the MPEG-4 header's size is folded into it, JPEG planes naming more are skipped), so
// that most inputs take milliseconds: with every header free to name a large picture, a run spent
// its time on the few that did.
// Invariants: a valid view has a known camera type; a writable one covers the current header; a
// converted frame is writable (and valid but for the two oldest camera types), of the reported size and keeps the JPEG data; a decoded bitmap
// holds the pixels its header declares.
#include "container/file/LensFrameHolder.h"
#include "core/SystemError.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/FrameDecoder.h"
#include "imaging/JPEGWrapper.h"
#include "lens/TrellisMaxLens.h"

#include <boost/make_shared.hpp>
#include <boost/smart_ptr/bad_weak_ptr.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const size_t kMaxInput = 1 << 20;
// The pictures libavcodec will allocate are capped by the decoders themselves; the frames here are
// kept few so that one input stays fast.
const int kMaxFrames = 4;
const int kSmallWidth = 404, kSmallHeight = 304;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void queries(local::CConstJPEGWrapper &w)
{
    check(!w.IsValid() || w.GetCamTypeId() != 6);
    w.GetColorPlaneId();
    w.GetSeq();
    w.GetTimeCode();
    unsigned short s[4];
    w.GetSliceInfo(&s[0], &s[1], &s[2], &s[3]);
    w.GetFrameRate();
    w.GetQuality();
    w.GetShutterSpeed();
    w.GetFilter();
    unsigned g[3];
    w.GetGain(&g[0], &g[1], &g[2]);
    double d[6];
    float f;
    unsigned u;
    bool valid;
    w.GetPTZAzimuth(&d[0], &valid);
    w.GetPTZElevation(&d[0], &valid);
    w.GetPTZAFoV(&f, &valid);
    w.GetPTZIris(&u, &valid);
    w.GetPTZFocus(&u, &valid);
    w.GetAttitude(&d[0], &d[1], &d[2]);
    w.GetGPS(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
    w.IsMirroredLens();
    w.IsRotatingLens();
    w.IsOldstyleCalibrationStyle();
    w.IsCurvoIICalibrationStyle();
    try {
        w.GetCameraId();
        w.GetLensNo();
        unsigned char present;
        w.GetLensCalibration(&present);
        w.GetLensCalibration();
    } catch (local::SystemError const &) {  // lens errors included
    }
}

void wrappers(std::uint8_t const *data, size_t size)
{
    std::vector<unsigned char> frame(data, data + size);  // exactly its size: an overread is caught
    local::CConstJPEGWrapper r(frame.data(), unsigned(frame.size()));
    queries(r);
    local::CJPEGWrapper w(frame.data(), unsigned(frame.size()));
    check(!w.IsWritable() || frame.size() >= 299);
    queries(w);
    w.SetSeq(1);
    w.SetTimeCode(local::CTimeCode(1, 2));
    w.SetQuality(3);
    w.SetSliceInfo(1, 2, 3, 4);
    w.SetPTZAzimuth(1, true);
    w.SetMirroredLens(true);
    w.SetCamTypeId(local::eHX9Cam);
    if (!w.IsValid())
        return;
    const unsigned H = unsigned(GetJpegDataOffset(frame.data()));
    // The setters above may have changed the header's version, and with it where the data starts.
    if (H > frame.size())
        return;
    std::vector<unsigned char> out(299 + (frame.size() - H));
    unsigned int outSize = unsigned(out.size());
    try {
        w.ConvertToCurrentHeader(out.data(), outSize, nullptr);
    } catch (local::SystemError const &) {
        return;
    }
    check(outSize == out.size());
    check(std::memcmp(out.data() + 299, frame.data() + H, frame.size() - H) == 0);
    local::CJPEGWrapper n(out.data(), outSize);
    // Version 9 suits every camera type but the two oldest, whose frames stay 'H', 'N' or 3.
    local::tagCamTypeId type = w.GetCamTypeId();
    check(n.IsWritable() && (n.IsValid() || type == local::eSprigCam || type == local::eBrambleCam));
    queries(n);
}

void checkBitmap(BitmapHolder const &b)
{
    if (!b.Valid())
        return;
    BITMAPINFOHEADER const *h = b.GetInfoHeader();
    check(h->biWidth > 0 && h->biHeight > 0);
    check(std::uint64_t(h->biWidth) * std::uint64_t(h->biHeight) * (h->biBitCount / 8) <= b.GetPixelSize());
}

// The lens-frame payload as it is stored: a count byte, per plane an id byte and a u32 size, the bytes.
Vrix::VrixPacketPtr lensPacket(std::uint8_t const *data, size_t size, std::uint32_t time, std::uint8_t flags)
{
    ManagedBufferPtrType payload{static_cast<std::uint32_t>(size)};
    if (size)
        std::memcpy(payload.get(), data, size);
    return boost::make_shared<Vrix::VrixPacket>(1, time, 0, flags, payload);
}

// Whether no plane's frame header (the first SOF0 to SOF2 marker) names more than a small picture.
bool smallPictures(Vrix::LensFrameHolder const &frame)
{
    for (int i = 0; i < frame.GetNumColorPlanes(); ++i) {
        unsigned char const *p = frame.GetColorPlaneDataByIndex(i);
        unsigned long const n = frame.GetColorPlaneSizeByIndex(i);
        for (unsigned long k = 0; p && k + 9 <= n; ++k)
            if (p[k] == 0xFF && p[k + 1] >= 0xC0 && p[k + 1] <= 0xC2) {
                unsigned const h = p[k + 5] << 8 | p[k + 6], w = p[k + 7] << 8 | p[k + 8];
                if (std::uint64_t(w) * h > std::uint64_t(kSmallWidth) * kSmallHeight)
                    return false;
                break;
            }
    }
    return true;
}

void jpegFrame(std::uint8_t const *data, size_t size, bool ffmpeg, bool large)
{
    Vrix::SetJPEGFrameDecoder(ffmpeg ? Vrix::eJPEGDecoderFFMPEG : Vrix::eJPEGDecoderOwn);
    Vrix::LensFrameHolder frame(0x4A504547u, 0, lensPacket(data, size, 0, 0));
    if (!large && !smallPictures(frame))
        return;
    Vrix::FrameDecoder decoder;
    decoder.SetDecodeRes(size % 3);
    checkBitmap(decoder(frame));
    for (auto const &p : decoder.GetColorPlanes(frame))
        checkBitmap(p.second);
}

void mpeg4Frames(std::uint8_t const *data, size_t size, bool large)
{
    if (size < 41)
        return;
    // A 40-byte info header, then frames cut at the sizes the next bytes give.
    ManagedBufferPtrType header(40);
    std::memcpy(header.get(), data, 40);
    if (!large) {
        BITMAPINFOHEADER info;
        std::memcpy(&info, header.get(), sizeof info);
        std::int64_t const w = info.biWidth, h = info.biHeight;
        info.biWidth = LONG(1 + (w < 0 ? -w : w) % kSmallWidth);
        info.biHeight = LONG((h < 0 ? -1 : 1) * (1 + (h < 0 ? -h : h) % kSmallHeight));
        std::memcpy(header.get(), &info, sizeof info);
    }
    data += 40;
    size -= 40;
    Vrix::FrameDecoder decoder;
    DecodeFFMPEG_MPEG4 direct(header.get(), 40);
    for (int i = 0; i < kMaxFrames && size > 4; ++i) {
        std::uint32_t n = (std::uint32_t(data[0]) << 16 | std::uint32_t(data[1]) << 8 | data[2]) % std::uint32_t(size);
        std::uint8_t flags = data[3] & 3;
        data += 4;
        size -= 4;
        n = std::min<std::uint32_t>(n, std::uint32_t(size));
        Vrix::LensFrameHolder frame(0x464D5034u, header, 0, lensPacket(data, n, std::uint32_t(i) * 40, flags));
        try {
            checkBitmap(decoder(frame));
        } catch (boost::bad_weak_ptr const &) {
            // Neighbours live in a file; a frame without one ends where it needs them.
        }
        // The first plane straight into the MPEG-4 decoder, so that every frame is decoded.
        if (frame.GetNumColorPlanes() > 0)
            checkBitmap(direct(const_cast<unsigned char *>(frame.GetColorPlaneDataByIndex(0)),
                               unsigned(frame.GetColorPlaneSizeByIndex(0))));
        data += n;
        size -= n;
    }
    checkBitmap(direct(nullptr, 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    const std::uint8_t mode = data[0] & 3;
    const bool large = data[0] & 4;
    ++data;
    --size;
    switch (mode) {
    case 0:
        wrappers(data, size);
        break;
    case 1:
    case 2:
        jpegFrame(data, size, mode == 2, large);
        break;
    default:
        mpeg4Frames(data, size, large);
        break;
    }
    return 0;
}
