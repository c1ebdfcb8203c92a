// Icon files for the well-known picture GUIDs, so that marks and annotations have a picture
// even when the recording stores none.
#include "container/file/VRIX.h"

#include "container/file/VRIXImple.h"
#include "core/Logger.h"
#include "imaging/bitmap/BitmapHolder.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace Vrix {

namespace {

struct Rgba
{
    unsigned char r, g, b, a;
};

// Alpha 0 makes the pixel fully transparent.
const Rgba kClear{0, 0, 0, 0};

// Pixels drawn top row first, red-green-blue-alpha.
typedef std::function<Rgba(int x, int y, int w, int h)> Painter;

// Tests the ellipse equation; the border counts as inside, so with rx 10 the point dx 10, dy 0
// gives exactly 1.0 and passes.
bool Inside(double dx, double dy, double rx, double ry) { return (dx * dx) / (rx * rx) + (dy * dy) / (ry * ry) <= 1.0; }

// At 32 by 31 the centre column is 15.5, between two pixels, so the stem covers columns 15 and 16.
// The head is tested first and so hides the stem's upper part.
Rgba Mark(int x, int y, int w, int h)
{
    // A red pin head on a short stem.
    const double cx = w / 2.0 - 0.5, cy = h / 3.0;
    if (Inside(x - cx, y - cy, w / 3.0, h / 3.2))
        return Inside(x - cx, y - cy, w / 5.0, h / 5.5) ? Rgba{255, 255, 255, 255} : Rgba{220, 20, 20, 255};
    if (std::abs(x - cx) <= 1.0 && y > cy && y < h - 1)
        return Rgba{60, 60, 60, 255};
    return kClear;
}

// At 32 by 32 the sheet spans columns 4 to 27 and rows 2 to 29. Text lines fall on rows 4, 8 and
// so on to 28, in columns 8 to 23.
Rgba Text(int x, int y, int w, int h)
{
    // A sheet with lines of text.
    if (x < 4 || x >= w - 4 || y < 2 || y >= h - 2)
        return kClear;
    if (x == 4 || x == w - 5 || y == 2 || y == h - 3)
        return Rgba{40, 40, 40, 255};
    if (y % 4 == 0 && x > 7 && x < w - 8)
        return Rgba{30, 30, 160, 255};
    return Rgba{255, 255, 240, 255};
}

Rgba Audio(int x, int y, int w, int h)
{
    // A loudspeaker with two sound waves.
    const double cy = h / 2.0 - 0.5;
    const double dy = std::abs(y - cy);
    if (x >= 4 && x < 10 && dy <= 4)
        return Rgba{30, 30, 30, 255};
    // The cone grows by 1.5 pixels per column on each side, from 4 at column 10 to 11.5 at column
    // 15.
    if (x >= 10 && x < 16 && dy <= 4 + (x - 10) * 1.5)
        return Rgba{30, 30, 30, 255};
    const double r = std::hypot(x - 14.0, y - cy);
    // The waves are circles of radius 8 and 13; the dy limit cuts them to arcs of about 44 degrees
    // above and below the axis.
    if (x > 17 && (std::abs(r - 8) < 1.0 || std::abs(r - 13) < 1.0) && dy < r * 0.7 && x < w)
        return Rgba{30, 120, 200, 255};
    return kClear;
}

Rgba Balloon(int x, int y, int w, int h)
{
    // A speech balloon with a tail at the lower left.
    const double cx = w / 2.0, cy = h * 0.42;
    const double rx = w * 0.46, ry = h * 0.36;
    const bool body = Inside(x - cx, y - cy, rx, ry);
    // The left side is fixed and the width shrinks with y: at height 256 it reaches zero at row
    // 243.2, which forms the point.
    const bool tail = y > cy && y < h * 0.95 && x > w * 0.18 && x < w * 0.18 + (h * 0.95 - y) * 0.6;
    if (!body && !tail)
        return kClear;
    // No outline is drawn where the tail overlaps the body, so the two run together.
    const bool edge = body && !Inside(x - cx, y - cy, rx - 3, ry - 3) && !tail;
    return edge ? Rgba{40, 40, 40, 255} : Rgba{255, 255, 255, 230};
}

Rgba Hotspot(int x, int y, int w, int h)
{
    // Concentric rings.
    const double r = std::hypot(x - (w / 2.0 - 0.5), y - (h / 2.0 - 0.5));
    if (r < 3 || (r > 7 && r < 9) || (r > 12 && r < 14.5))
        return Rgba{255, 200, 0, 255};
    return kClear;
}

Rgba NotFound(int x, int y, int w, int h)
{
    // A framed red cross.
    if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
        return Rgba{128, 128, 128, 255};
    if (std::abs(x - y) <= 1 || std::abs(x + y - (w - 1)) <= 1)
        return Rgba{230, 0, 0, 255};
    return Rgba{255, 255, 255, 255};
}

// The GUID is held by address, so its value is read at lookup and not while the table is being
// initialised.
struct Icon
{
    local::GUID::CGUID const *guid;
    char const *name;
    unsigned width;
    unsigned height;
    Rgba (*paint)(int, int, int, int);
};

const Icon kIcons[] = {
    {&local::GUID::MARK1_IMAGE_GUID, "Mark1Icon.bmp", 32, 31, Mark},
    {&local::GUID::TEXT_IMAGE_GUID, "TextIcon.bmp", 32, 32, Text},
    {&local::GUID::AUDIO_IMAGE_GUID, "AudioIcon.bmp", 32, 31, Audio},
    {&local::GUID::BALLOON_IMAGE_GUID, "Balloon.bmp", 256, 256, Balloon},
    {&local::GUID::HOTSPOT_IMAGE_GUID, "HotspotIcon.bmp", 32, 32, Hotspot},
    {&local::GUID::IMAGE_NOT_FOUND_GUID, "ImageNotFound.bmp", 32, 32, NotFound},
};

} // namespace

// Last resort of GetFileToBuffer. Draws the matching icon pixel by pixel on request and caches the
// result, so the next request is answered from the cache. Storing a real file under the same GUID
// drops that cached icon.
bool CVRIX::GetBuiltinIconFile(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &bytes)
{
    Lock lock(*this);
    for (Icon const &icon : kIcons) {
        if (*icon.guid != guid)
            continue;
        CBitmapFileHolder file(icon.width, icon.height, 32, 0, 1, true);
        unsigned char *px = file.GetPixels();
        for (unsigned y = 0; y < icon.height; ++y)
            for (unsigned x = 0; x < icon.width; ++x) {
                const Rgba c = icon.paint(static_cast<int>(x), static_cast<int>(y), static_cast<int>(icon.width),
                                          static_cast<int>(icon.height));
                // Four bytes per pixel and no gap between rows: at width 32, the pixel x 3, y 2
                // starts at byte 268.
                unsigned char *p = px + 4 * (y * icon.width + x);
                p[0] = c.r;
                p[1] = c.g;
                p[2] = c.b;
                p[3] = c.a;
            }
        // Called after all pixels are set and before size and bytes are taken from the holder,
        // because the copy below must hold the finished bitmap.
        file.MakeWindowsBitmap();
        ManagedBufferPtrType image(file.GetBufferSize());
        std::memcpy(image.get(), file.GetBuffer(), image.size());
        m_pImple->m_fileCache[guid] = std::make_pair(std::string(icon.name), image);
        name = icon.name;
        bytes = image;
        return true;
    }
    LogDebug(nullptr, "CVRIX", "CVRIX::GetBuiltinIconFile(): File GUID=%s is not a recogonized builtin\n",
             guid.string().c_str());
    return false;
}

} // namespace Vrix
