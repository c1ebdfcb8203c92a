#pragma once
// The capture object that records into a new container file: every compressed lens image the
// program hands it becomes a lens-frame packet, and each frame's header gives the GPS fix, the
// attitude and the capture time written beside it. It reads its recording back the same way.
//
// Writes may come from the program's thread and the audio recorder's at once: the container's
// own lock (switched on here) serialises them. ReadFrame holds the read lock for its whole run;
// the destructor raises the stop flag first, so a later ReadFrame answers false.
#include "capture/AVCommon.h"
#include "container/file/VRIX.h"

#include <boost/thread/recursive_mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class CLogFile;

class CAVVRIX : public CAVCommon, public Vrix::CVRIX
{
public:
    struct RecordingState;

    CAVVRIX(char const *path, int cameraId, int colourPlanes, int components, double frameRate, char *gpsText,
            CLogFile *log, bool truncate);
    ~CAVVRIX() override;

    bool GetInfo(AVOBJECTINFO *info) override;
    void SetView(double, double, double, double) override {}
    void SetOutputFormat(int, int, int, int, int, int) override {}
    bool Reserved14(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return false; }
    bool WriteCompressed(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                         std::uint8_t *buffer, std::uint32_t size) override;
    // False when the image or one of its metadata packets could not be written (a full disk),
    // or when the frame lies before the recording's first or the frame rate is not positive.
    bool WriteCompressedEx(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                           int count, std::uint8_t **buffers, std::uint32_t *sizes) override;
    bool ReadFrame(int enable, bool const *abort) override;
    bool Process(int, void *) override { return true; }
    bool SetCameraSettings(AVOBJECTINFO const *) override { return false; }
    void Reserved28() override {}
    void GetStatistics(std::ostream &out) override;
    void Stop() override {}
    bool ExecuteCameraCommand(CTrellisCameraCommand &command) override;

    // The presentation time of the last lens image written (0 before the first): where a voice
    // segment that begins now goes.
    std::uint32_t LastPresentationTime() const;

    // The presentation time of a frame: (frame - first) x 1000 / rate, in 64 bits.
    static bool PresentationTime(std::uint32_t frame, std::uint32_t first, double rate, std::uint32_t &time);

private:
    void BuildReadOrder();
    bool WriteGPSFromHeader(std::uint32_t time, std::uint8_t const *header);

    std::unique_ptr<RecordingState> m_pState;
    std::vector<std::int32_t> m_ReadPlanes;
    std::vector<std::uint16_t> m_ReadLenses;
};
