// Any bytes as a first-model (128-byte) or second-model (144-byte) lens calibration record: the
// lens is built, maps a few points, cuts its tiles, and packs again.  Invariant: packing the lens
// read from a packed record gives the same bytes, and a second-model record comes back as read
// (byte 95 written as 4, the last 16 bytes zero).
#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <streambuf>

namespace {

struct NullBuffer : std::streambuf
{
    int overflow(int c) override { return c; }
};

void exercise(local::Lens const &lens)
{
    using namespace local;
    for (float x : {0.0f, 0.3f, 0.77f, 1.2f})
        for (float y : {0.0f, 0.5f, 0.9f}) {
            SphericalVector const v = lens.getSphericalVector(ImagePoint(x, y));
            lens.getImagePoint(v);
            lens.getCCDImagePoint(v);
            lens.isContained(v);
        }
    lens.getPixelDensity();
    std::vector<DisplayPolygon> tiles;
    lens.generateTiles(tiles);
    NullBuffer sink;
    std::ostream os(&sink);
    os << lens;
}

void first(std::uint8_t const *data)
{
    CurvoLensCalibrationUint32Type_v1 record;
    std::memcpy(&record, data, sizeof record);
    try {
        local::CurvoLens const lens(1, record, data[0] & 1);
        exercise(lens);
        CurvoLensCalibrationUint32Type_v1 once, twice;
        lens.PackInto(once);
        local::CurvoLens const again(1, once, false);
        again.PackInto(twice);
        if (std::memcmp(&once, &twice, sizeof once) != 0)
            std::abort();
    } catch (local::SystemError const &) {
        // More than six extent vertices, or fewer than three to pack: refused, nothing else.
    }
}

void second(std::uint8_t const *data)
{
    CurvoLensIICalibrationUint32Type_v1 record;
    std::memcpy(&record, data, sizeof record);
    local::CurvoLensII const lens(2, record, true);
    exercise(lens);
    CurvoLensIICalibrationUint32Type_v1 packed;
    lens.PackInto(packed);
    record.cornerCount = 4;
    std::memset(record.reserved, 0, sizeof record.reserved);
    if (std::memcmp(&record, &packed, sizeof packed) != 0)
        std::abort();
    std::vector<local::DisplayPolygon> one;
    lens.generateImageExtentTile(one);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte picks the model; the record follows, zero-padded.
    if (size < 1 || size > 1 + 144)
        return 0;
    std::uint8_t record[144] = {};
    std::memcpy(record, data + 1, size - 1);
    if (data[0] & 0x80)
        second(record);
    else
        first(record);
    return 0;
}
