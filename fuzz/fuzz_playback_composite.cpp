// Bitmap composites with placements and depths from outside (a control document places
// overlays): never a byte written outside the destination rectangle or the bitmap, and a
// refused composite draws nothing.
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Reader
{
    std::uint8_t const *data;
    std::size_t size;
    std::size_t pos = 0;
    std::uint8_t u8() { return pos < size ? data[pos++] : 0; }
    std::uint32_t u32()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(u8()) << (8 * i);
        return v;
    }
};

std::uint16_t const kDepths[4] = {8, 24, 32, 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    Reader in{data, size};
    std::uint8_t const flags = in.u8();
    std::uint8_t const opacity = in.u8();
    std::uint32_t const dstW = in.u8() % 64 + 1, dstH = in.u8() % 64 + 1;
    std::uint32_t const srcW = in.u8() % 64 + 1, srcH = in.u8() % 64 + 1;
    std::uint16_t const srcBpp = kDepths[(flags >> 1) & 3];
    std::uint16_t const dstBpp = kDepths[(flags >> 3) & 3];
    std::uint32_t r[8];
    for (auto &v : r)
        v = in.u32();
    // Small values most of the time, so that drawing happens; the raw ones otherwise.
    if (!(flags & 0x20))
        for (auto &v : r)
            v %= 97;
    bool const constant = flags & 1;

    auto *source = new RCBitmap(srcH, srcW, srcBpp, 0, 0);
    for (std::uint32_t i = 0; i < source->GetSampleSize(); ++i)
        source->GetSampleBuffer()[i] = static_cast<std::uint8_t>(i * 31 + 7);
    constexpr std::uint32_t kGuard = 64;
    auto *target = new RCBitmap(dstH, dstW, dstBpp, 0, kGuard);
    std::memset(target->GetSampleBuffer(), 0xA5, target->GetSampleSize());
    if (flags & 0x40) {
        ZEB::ImageRect valid{0, 0, in.u32() % 80, in.u32() % 80};
        target->SetValidRect(valid);
    }
    std::vector<std::uint8_t> const before(target->GetSampleBuffer(),
                                           target->GetSampleBuffer() + target->GetSampleSize());
    bool refused = false;
    try {
        if (constant)
            target->Composite(source, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], opacity);
        else
            target->Composite(source, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
    } catch (QeltaException const &e) {
        if (e.GetErrorCode() != ZEB::IZEBError::ZEB_E_BITMAPNOTCOMPOSITABLE)
            __builtin_trap();
        refused = true;
    }

    std::uint32_t const db = dstBpp / 8, stride = target->GetRowBytes();
    std::uint64_t const x0 = r[4], y0 = r[5];
    std::uint64_t const x1 = x0 + r[6] < dstW ? x0 + r[6] : dstW, y1 = y0 + r[7] < dstH ? y0 + r[7] : dstH;
    std::uint8_t const *after = target->GetSampleBuffer();
    for (std::uint32_t i = 0; i < target->GetSampleSize(); ++i) {
        if (after[i] == before[i])
            continue;
        std::uint32_t const row = i / stride, column = (i % stride) / (db ? db : 1);
        bool const inside = !refused && i < dstH * stride && (i % stride) < dstW * db && row >= y0 && row < y1 &&
                            column >= x0 && column < x1;
        if (!inside)
            __builtin_trap();
    }
    source->Release();
    target->Release();
    return 0;
}
