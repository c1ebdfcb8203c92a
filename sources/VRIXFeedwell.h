#pragma once
// The source of a container file (".vrix"): a pull source that serves the presentation's requests
// by reading the requested time range, forwards or in reverse pieces, and turns every packet into
// a lens sample, a compressed frame, audio or metadata for its client.
#include "container/file/VRIX.h"
#include "playback/ReadAheadBudget.h"
#include "sources/LensSampleBuilder.h"
#include "sources/MultipleLensFeedwell.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>
#include <vector>

class COpenFileEventsCallback;
class RCSample;

namespace local {

class VRIXFeedwell : public MultipleLensFeedwell, public Vrix::VrixReadCallback
{
public:
    enum _SendDirection { eForward = 0, eReverse = 1 };

    // Opens the file for reading; throws SystemError when it cannot be used.
    VRIXFeedwell(const char *path, COpenFileEventsCallback *repair);
    ~VRIXFeedwell() override;

    void Run(AbsFeedwellClient *client, unsigned long ms) override;
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long ms) override;
    void SwitchChannel(CKvPChannel const &) override {}
    void Flush() override;
    void RequestSample(RequestPtr request) override;
    RequestPtr GetRequest(unsigned ms) override;
    void StartDeliveringSamples() override;
    void ResumeDeliveringSamples() override;
    void PauseDeliveringSamples() override;
    void Stop() override;
    CTimeCode GetSessionStart() override;
    CTimeCode GetSessionStop() override;
    bool GetFileToBuffer(GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer) override;
    bool GetFilePath(GUID::CGUID const &guid, std::string &path) override;
    bool HasViewportPathStreamData() override;

    void SetLens_Frame(Vrix::LensFrameHolder const &frame) override;
    void SetHorizonData(Vrix::HorizonDataHolder const &holder) override;
    void SetGPSData(Vrix::GPSDataHolder const &holder) override;
    void SetAttitudeData(Vrix::AttitudeDataHolder const &holder) override;
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &holder) override;
    void SetCalibrationData(Vrix::CalibrationDataHolder const &holder) override;
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &holder) override;
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &holder) override;
    void SetInteractivityData(Vrix::InteractivityDataHolder const &holder) override;
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &holder) override;
    void SetAudioData(Vrix::AudioDataHolder const &holder) override;
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}

    boost::shared_ptr<Vrix::CVRIX> GetCVRIX() const { return m_vrix; }
    // The file's duration in milliseconds.
    unsigned long GetDuration() const { return m_duration; }
    void InitialRequest();
    // What the presentation may hold ahead of its clock of this file's samples; every sample
    // delivered names it.
    std::shared_ptr<ReadAheadBudget> GetReadAheadBudget() const { return m_budget; }

protected:
    struct BufferedSample
    {
        int lens;
        std::uint32_t time;
        ZEB::ISample *sample;
    };

    void SetBufferSamples(bool on) { m_bufferSamples = on; }
    bool SamplesAreToBeBuffered() const { return m_bufferSamples; }
    void BufferSample(int lens, unsigned long time, ZEB::ISample *sample);
    void ClearSampleBuffer();
    void DeliverBufferedSamples(_SendDirection direction);
    void SetLens_Frame_JPEG_CODEC(Vrix::LensFrameHolder const &frame);
    void SetLens_Frame_MPEG_CODEC(Vrix::LensFrameHolder const &frame);

private:
    bool ReadFrameRange(unsigned long start, unsigned long end, RequestPtr const &request);
    void ServeRequest(RequestPtr const &request);
    void ReverseDelivery(unsigned long start, unsigned long end, RequestPtr const &request);
    bool Interrupted(RequestPtr const &request) const;
    // Hands a lens sample on unless a flush came after the request being served was made: the
    // flush holds until a delivery under way is done, so nothing of an older request lands
    // in a cache flushed after it.
    void DeliverCurrent(int lens, std::uint64_t time, ZEB::ISample *sample);
    // Waits while paused; false when stopped.
    bool WaitWhilePaused();
    // Names the budget on the sample and learns the frame size from it.
    void Charge(int lens, RCSample &sample);
    // Delivers once the sample fits the budget; false (nothing delivered) when interrupted first.
    bool DeliverWithinBudget(int lens, std::uint32_t time, ZEB::ISample *sample);
    bool ServingCancelled();
    bool ServingInterrupted();
    // What ends a wait for room: the above, or a request waiting to be served.
    bool WaitInterrupted();

    std::condition_variable m_pauseCondition;
    std::mutex m_pauseLock;
    std::mutex m_bufferLock;
    std::vector<BufferedSample> m_sampleBuffer;
    std::atomic<bool> m_bufferSamples;
    std::atomic<bool> m_stop;
    std::atomic<bool> m_pause;
    // Flushes so far (changed under m_deliverLock), the count when the request being served was
    // made, and that of each queued request (under m_requestLock, which is taken with the sample
    // cache's lock held and so never waits for a delivery). A pause and resume can both pass
    // before the reading thread looks, so a flush is told by its count, not by the pause flag.
    std::recursive_mutex m_deliverLock;
    std::mutex m_requestLock;
    std::atomic<std::uint64_t> m_flushes{0};
    std::atomic<std::uint64_t> m_servingFlushes{0};
    std::vector<std::pair<boost::weak_ptr<ZEB::ISampleRequest>, std::uint64_t>> m_requestFlushes;
    boost::shared_ptr<Vrix::CVRIX> m_vrix;
    bool m_hasGPSStream;
    bool m_hasAttitudeStream;
    std::uint32_t m_calibrationTime;
    std::uint32_t m_duration;
    double m_compassDeclination;
    std::uint32_t m_declinationTime;
    LensSampleBuilder m_lensSamples;
    mutable std::recursive_mutex m_containerLock;
    std::shared_ptr<ReadAheadBudget> m_budget;
    std::map<int, std::uint64_t> m_lensBytes;  // the largest sample of each lens; reading thread only
    std::mutex m_servingLock;
    RequestPtr m_serving;  // the request being read, cancelled by Flush
    bool m_abandoned = false;  // the request being read gave its range up; reading thread only
    bool m_servingCounted = false;  // it counts frames, not seconds; reading thread only
};

}  // namespace local
