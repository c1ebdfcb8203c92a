#include "tools/VrixExample.h"

#include "container/file/VRIX.h"

#include <cstdio>
#include <string>
#include <vector>

int WriteExampleRecording(char const *path)
{
    // What the capture engine lays down: six four-plane JPEG lenses at 15 frames a second, then
    // the GPS, attitude and capture-time streams. The planes are placeholders of a small size.
    Vrix::CVRIX rec(path, 12, 15.0, true, false);
    if (!rec.IsInitialized()) {
        std::fprintf(stderr, "vrix: %s: %s\n", path, rec.GetErrorMessage().c_str());
        return 1;
    }
    const int lenses = 6, frames = 30;
    const unsigned long jpeg = 0x4A504547ul;
    for (int lens = 0; lens < lenses; ++lens)
        rec.CreateVideoStream(jpeg, static_cast<unsigned short>(lens), 4, 1);
    rec.CreateGPSStream();
    rec.CreateAttitudeStream();
    rec.CreateCaptureTimeStream();

    const local::tagColorPlaneIdType planes[4] = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};
    bool ok = true;
    for (int frame = 0; frame < frames; ++frame) {
        const unsigned long t = static_cast<unsigned long>(frame * 1000 / 15);
        for (int lens = 0; lens < lenses; ++lens) {
            for (int p = 0; p < 4; ++p) {
                ManagedBufferPtrType plane(128);
                for (std::uint32_t i = 0; i < plane.size(); ++i)
                    plane.get()[i] = static_cast<unsigned char>(i * 7 + frame * 13 + lens * 4 + p);
                ok = rec.WriteJPEG(t, lens, 0, planes[p], plane) && ok;
            }
        }
        ok = rec.WriteAttitude(t, frame * 2.0, 0.5, -0.25) && ok;
        ok = rec.WriteCaptureTime(t, 1700000000ul + static_cast<unsigned long>(t / 1000),
                                  static_cast<unsigned long>(t % 1000) * 1000ul) &&
             ok;
        if (frame % 15 == 0) {
            const std::string sentence = "$GPGGA,1200" + std::to_string(frame / 15) +
                                         ".00,4722.614,N,00832.502,E,1,08,0.9,408.0,M,48.0,M,,*47";
            ok = rec.WriteGPS(t, sentence.c_str()) && ok;
        }
    }
    if (!ok || !rec.CommitChanges()) {
        std::fprintf(stderr, "vrix: %s: the example could not be written whole\n", path);
        return 1;
    }
    std::printf("wrote %s\n", rec.GetFileName().c_str());
    return 0;
}
