#pragma once
// Turns one frame's camera JPEG planes into a lens sample, for every source that receives them
// (recorded frames, broadcast images): each plane is copied, checked for a whole camera header,
// stamped with its lens's slice size where the camera left that out, and given its lens's colour
// balance and its slice. Not thread-safe: one source's reading thread builds its samples.
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"
#include "playback/ZEBInterfaces.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace local {

// One plane of a frame as received: borrowed bytes (null or empty for a plane that is missing)
// and the colour plane it is.
struct CameraJpegPlane
{
    unsigned char const *data;
    unsigned long size;
    tagColorPlaneIdType color;
};

class LensSampleBuilder
{
public:
    struct Built
    {
        // Always made; complete only when the planes made it so.
        ZEB::IPtr<RCLensSample> sample;
        // The first plane taken (its copy); its camera header carries GPS, attitude and
        // calibration. Null when no plane had a valid header.
        ZEB::IPtr<RCSample> first;
        // The lens the last valid header names, else the frame's.
        int lens;
    };

    // Lenses 0 .. lenses-1 get their slice size stamped when a header has none.
    explicit LensSampleBuilder(std::size_t lenses = 0);

    // A lens's colour balance from a time on; it replaces the one before.
    void SetColorBalance(int lens, std::uint32_t time, ColorBalanceMetadata const &balance);
    // Adds the lens's colour balance in force at time t, or an empty one (0, 0).
    void AddColorBalance(RCSample &sample, int lens, std::uint32_t t);

    // The planes of one frame of lens ccd, in the frame's order; planes without a valid camera
    // header are logged and left out. The recording's or the network's payload is shared and
    // read-only, so headers are read and stamped on the copies only.
    Built Build(int ccd, std::uint32_t time, std::uint32_t endTime, std::vector<CameraJpegPlane> const &planes);

private:
    struct ColorBalanceEntry
    {
        std::uint32_t time;
        ColorBalanceMetadata balance;
    };

    std::map<int, ColorBalanceEntry> m_colorBalance;
    // The size of the first plane decoded, per lens, for headers without slice fields.
    std::vector<std::uint16_t> m_sliceWidths;
    std::vector<std::uint16_t> m_sliceHeights;
};

}  // namespace local
