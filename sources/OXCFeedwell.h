#pragma once
// The source of an older capture file (".oxc"): a pull source on the stream manager's thread that
// counts frames at the file's frame rate, reads each frame's six lenses into lens samples with
// metadata from their camera headers, sends the horizon, attitude and GPS (the headers' or the
// file's own sentences), and keeps the calibration from the headers or the lens-orientation
// override file. The file is opened again at every use and only read.
#include "lens/CurvoLens.h"
#include "playback/ZEBInterfaces.h"
#include "sources/MultipleLensFeedwell.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <string>
#include <vector>

class COXCFile;

namespace local {

class CConstJPEGWrapper;

// One of the file's GPS sentences and the frame it is keyed to.
struct OXCGPSSentence
{
    std::uint32_t frame;
    std::string sentence;
};

// The file's own GPS sentences keyed to frames by their UTC times (across midnight too); false
// when the file has none.
bool ReadGPSSentences(COXCFile &reader, std::vector<OXCGPSSentence> &sentences);

// The lens of the frame's header from the "Lens Orientations" records of the camera, or empty:
// without such a section, or for a lens number outside 0 to 5.
boost::shared_ptr<CurvoLens> LoadLensOrientationOverride(int camera, CConstJPEGWrapper const &frame);

class OXCFeedwell : public MultipleLensFeedwell
{
public:
    // A file that cannot be read leaves the source with 0 frames; nothing is thrown.
    explicit OXCFeedwell(const char *path);
    ~OXCFeedwell() override;

    void Run(AbsFeedwellClient *client, unsigned long ms) override;
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long ms) override;
    void SwitchChannel(CKvPChannel const &) override {}
    void Flush() override { FlushRequests(); }
    void StartDeliveringSamples() override { m_pause = false; }
    void ResumeDeliveringSamples() override { m_pause = false; }
    void PauseDeliveringSamples() override { m_pause = true; }
    void Stop() override { m_stop = true; }
    float GetFrameRate() override;
    virtual bool UpdateCalibration(CJPEGWrapper const &frame, int camera);
    using AbsFeedwell::UpdateCalibration;

    unsigned long TimeToFrame(unsigned long ms);
    unsigned long FrameToTime(unsigned long frame);

protected:
    bool GetGPSSample(unsigned long time, CJPEGWrapper &frame, unsigned long frameNumber);
    using MultipleLensFeedwell::GetGPSSample;

private:
    void InitSession();
    void InitSessionTimes();
    void InitialRequest();
    ZEB::IPtr<ZEB::ISample> GetISample(unsigned long frame, int lens, int plane, COXCFile &reader);
    std::uint32_t GetSample(unsigned long frame, int lens, COXCFile &reader, unsigned long &time,
                            unsigned long &bytes);
    void GetMetaData(CJPEGWrapper &wrapper, MapOfMetadata &map);
    bool Interrupted() const { return m_pause || m_stop; }

    bool m_hasHorizon;
    double m_horizonHeading, m_horizonPitch, m_horizonBank;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_pause;
    std::string m_path;
    std::uint64_t m_firstTime;
    std::uint32_t m_lastFrame;
    std::uint32_t m_lastTime;
    std::uint16_t m_sliceWidth, m_sliceHeight;
    std::vector<OXCGPSSentence> m_gps;
};

}  // namespace local
