// Any bytes as the byte stream of an older camera, cut into ring blocks of sizes the input picks,
// through the camera object's scanner. Invariants: every image handed on starts with the JPEG
// marker and lies inside the data area, ending inside the block it was handed with; nothing is
// read or written outside the ring and its headroom (the sanitizers watch that).
#include "capture/Camera.h"
#include "camera/Trellis.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Fail(int line)
{
    std::fprintf(stderr, "fuzz_capture_scanner: invariant of line %d broken\n", line);
    std::abort();
}
#define Check(ok) ((ok) ? void() : Fail(__LINE__))

CTrellis *NoCamera(int, int) { return nullptr; }

CCamera &Camera()
{
    static CCamera *camera = [] {
        CCamera::SetTrellisOpener(NoCamera);
        return CCamera::Create(0, 0, 0, 7.5, 0, 0, 0, 0, 0, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                               AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0,
                               CAMERA_HOTLINK, nullptr);
    }();
    if (!camera)
        std::abort();
    return *camera;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    CCamera &c = Camera();
    static int slot = 660;  // runs pass the wrap now and then
    std::uint8_t const *const area = c.DataArea();
    std::size_t const areaSize = c.DataAreaSize();
    std::size_t at = 0;
    while (at < size) {
        // Two bytes choose the block's fill (a short block now and then), the rest is the stream.
        std::uint32_t fill = CCamera::kBlockSize;
        if (size - at >= 2) {
            std::uint16_t const pick = std::uint16_t(data[at] | (data[at + 1] << 8));
            at += 2;
            if (pick < 0x4000)
                fill = pick % CCamera::kBlockSize;
        }
        std::uint32_t const take = std::uint32_t(std::min<std::size_t>(fill, size - at));
        std::uint8_t *block = c.BlockPointer(slot);
        std::memset(block, 0x00, CCamera::kBlockSize);
        std::memcpy(block, data + at, take);
        at += take;
        for (CCamera::Handed const &h : c.ScanBlockForTest(slot, fill)) {
            Check(h.data >= area && h.data + h.length <= area + areaSize);
            Check(h.length >= 4 && h.data[0] == 0xFF && h.data[1] == 0xD8 && h.data[2] == 0xFF && h.data[3] == 0xE0);
            Check(h.block == slot);
            Check(h.data + h.length <= block + fill && h.data + h.length >= block);
            Check(std::size_t(block - h.data) <= CCamera::kHeadroom + std::size_t(CCamera::kBlockSize));
        }
        slot = (slot + 1) % CCamera::kBlocks;
    }
    return 0;
}
