#pragma once
// The source of an older panorama file (".pan"), and of the bare video stream files, JPEG and BMP
// images that the panorama file reader opens as one: one video stream of whole panoramas, plus the
// GPS and attitude streams of the file's tables, and a calibration of one equirectangular lens of
// the frame's size. A pull source on the stream manager's thread.
#include "core/RefCount.h"
#include "sources/AbsFeedwell.h"
#include "sources/PANFile.h"

class RCSample;

#include <atomic>
#include <string>
#include <vector>

class SM_GPRMC_Sentence;

namespace local {

class PANFeedwell : public AbsFeedwell
{
public:
    // A file that does not open leaves the source with no frames; nothing is thrown.
    explicit PANFeedwell(const char *path);
    ~PANFeedwell() override;

    void Run(AbsFeedwellClient *client, unsigned long ms) override;
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long ms) override;
    void SwitchChannel(CKvPChannel const &) override {}
    void Flush() override {}
    void StartDeliveringSamples() override { m_pause = false; }
    void ResumeDeliveringSamples() override { m_pause = false; }
    void PauseDeliveringSamples() override { m_pause = true; }
    void Stop() override { m_stop = true; }
    void PutControlPacket() override;

    void InitSessionTimes();
    void InitialRequest();
    float GetFramePeriod() const { return m_framePeriod; }
    // The frame list: for each frame number, whether it is a B-frame.
    std::vector<bool> const &GetDependentFlags() const { return m_dependent; }
    unsigned long GetPastIFrame(unsigned long frame) const;
    unsigned long GetFutureIFrame(unsigned long frame) const;
    using AbsFeedwell::GetGPSSample;

private:
    std::uint32_t GetSample(unsigned long frame);
    void SendOtherMetadataForFrame(unsigned long frame);
    void SendPANFileGPSAttitude(unsigned long frame);
    bool GetGPSSample(unsigned long timeMs, SM_GPRMC_Sentence &sentence);
    bool Interrupted() const { return m_pause || m_stop; }
    // The codec header the decompressor of the stream's FOURCC opens on; false (logged) when the
    // frames cannot be decoded by any.
    bool PrepareCompressedStream();
    // Cuts a compressed frame's record down to what its decompressor takes; false when the
    // record is damaged.
    bool ShapeCompressedFrame(RCSample &sample, std::uint32_t number, std::uint32_t &used) const;

    std::string m_path;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_pause;
    CPANFile m_pan;
    RCPtr<Sensor> m_sensor;
    unsigned long m_videoStreamId;
    bool m_videoStreamCreated;
    std::uint16_t m_width, m_height, m_bitsPerPixel;
    std::uint32_t m_compression;
    AbsFeedwellClient::SampleType m_sampleType;
    std::vector<CPANFile::GPSEntry> m_gps;
    std::size_t m_gpsCursor;
    std::vector<CPANFile::AttitudeRecord> m_attitude;
    std::size_t m_attitudeCursor;
    float m_framePeriod;
    bool m_calibrationPending;
    std::vector<bool> m_dependent;
    std::vector<int> m_positions;  // by frame number: the position in the file's frame index, -1 for none
    std::vector<unsigned char> m_codecHeader;
    CPANFile::HotspotMap m_hotspots;
};

}  // namespace local
