#pragma once
// A small recording written through the container file object: six lenses of grey camera JPEG
// planes whose pixels code the lens and the frame.
#include "tests/support/CameraRecording.h"

#include <cstdint>
#include <string>
#include <vector>

namespace displaytest {

typedef std::vector<std::uint8_t> Bytes;

// The grey value of every pixel of a plane: lens and frame can be read back from one pixel.
inline unsigned char PlaneValue(int lens, int frame) { return static_cast<unsigned char>(16 + lens * 32 + frame % 8 * 4); }

inline Bytes CameraPlane(int w, int h, int lens, int frame)
{
    unsigned char const value = PlaneValue(lens, frame);
    return testsupport::CameraPlane(testsupport::WholePlane(w, h, lens, 90), [value](int, int) { return value; });
}

struct RecordingSpec
{
    int lenses = 6;
    double frameRate = 25.0;
    int frames = 40;  // frames 0 .. frames - 1, 1000 / frameRate ms apart
    int width = 64, height = 48;
};

// False when a plane could not be made or written.
inline bool WriteRecording(std::string const &path, RecordingSpec const &shape)
{
    testsupport::CameraRecordingSpec r;
    r.lenses = shape.lenses;
    r.frameRate = shape.frameRate;
    r.step = static_cast<std::uint32_t>(1000.0 / shape.frameRate);
    r.frames = shape.frames;
    return testsupport::WriteCameraRecording(
        path, r, [&](int lens, int frame) { return CameraPlane(shape.width, shape.height, lens, frame); });
}

}  // namespace displaytest
