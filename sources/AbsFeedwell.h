/*
 * Sets out how a producer of samples and its receiver work together. The client is handed to Run,
 * which keeps the calling thread while streams are opened and samples delivered through that
 * pointer; other threads steer the source with the start, pause, switch, flush and stop calls. A
 * stream is opened first, and the id it yields is the key for its later samples. The base keeps an
 * id, a created flag and a last time for each of the single metadata streams, and a map of ids for
 * the numbered interactivity streams.
 */
#pragma once
// The sample-source protocol: AbsFeedwellClient receives a source's streams and samples;
// AbsFeedwell is the base of every source, with its request queue, the calibration update from
// camera frames and the senders that create and feed the metadata streams.
#include "container/format/ManagedBuffer.h"
#include "core/GUID.h"
#include "core/ProtectedQueue.h"
#include "core/RefCount.h"
#include "core/TimeCode.h"
#include "lens/CameraEnums.h"
#include "playback/SampleMetadata.h"
#include "playback/SampleRequest.h"
#include "platform/kv/KvPChannel.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

namespace ZEB {
class ISample;
}
namespace local {
class Sensor;
class SensorCLockedPtr;
class CJPEGWrapper;
class CViewportPath;
}

class AbsFeedwellClient
{
public:
    // Tells the client what a stream carries. The live source opens its lens streams as
    // eLensSample and delivers a lens sample only once its planes are complete.
    enum SampleType {
        eJpegVideo = 0,
        eUncompressedBitmap = 1,
        eLensSample = 2,
        eHorizon = 3,
        eAttitude = 4,
        ePanoramicAudioVideo = 5,
        eGPS = 6,
        eInteractivity = 7,
        eAudio = 8,
        eViewportPath = 9
    };

    // endTime 0 stands for 10000 ms.
    virtual bool NewLensVideoStream(unsigned long &id, SampleType type, unsigned lens, bool ptz, unsigned bitDepth,
                                    unsigned width, unsigned height, float frameRate, unsigned long endTime,
                                    unsigned compression, unsigned char *codecHeader,
                                    unsigned long codecHeaderSize) = 0;
    // site: the lens number of a lens stream, the index of an interactivity stream, else 0.
    virtual bool NewVideoStream(unsigned long *id, SampleType const &type, int site, float const &frameRate,
                                unsigned long const &duration) = 0;
    // 0 when the client has no presentation.
    virtual unsigned long AddNewAudioStream(unsigned long sampleRate, unsigned short channels,
                                            unsigned short bitsPerSample, unsigned long blockValue,
                                            unsigned long endTime) = 0;
    // The source keeps its own reference and releases it after the call.
    virtual bool DeliverSample(unsigned long id, std::uint64_t time, ZEB::ISample *sample) = 0;
    virtual bool DeliverSample(unsigned long id, std::uint64_t time, SampleType type, MapOfMetadata &metadata,
                               unsigned long usableWidth, unsigned long width, unsigned long height,
                               unsigned long bitsPerPixel, unsigned char *data, unsigned long size,
                               local::tagColorPlaneIdType plane) = 0;
    // ms is the length of the silence: the live source passes its threshold, 1000. The call comes
    // on the reception thread, so a slow handler holds up reception.
    virtual void NoVideoReceived(unsigned long ms) = 0;
    virtual void NewCalibrationEvent() = 0;
    virtual void PutControlPacket(std::string const &markup) = 0;
    // Both texts untouched when the client holds no stream of that id.
    virtual void GetStreamInfo(unsigned long const &id, std::string *site, std::string *name) const = 0;
    virtual ~AbsFeedwellClient() {}
    virtual unsigned long AddRefStreamControl(unsigned long id) const = 0;
    virtual unsigned long ReleaseStreamControl(unsigned long id) const = 0;
    virtual bool GetStreamIDFromSiteID(int site, int &id) const = 0;
};

class AbsFeedwell
{
public:
    typedef boost::shared_ptr<ZEB::ISampleRequest> RequestPtr;
    typedef boost::shared_ptr<local::SensorCLockedPtr> CalibrationHolderPtr;

    AbsFeedwell();
    // The atomic members have no copy constructor, so a copy could not be generated anyway; a
    // source is passed around by pointer.
    AbsFeedwell(AbsFeedwell const &) = delete;
    AbsFeedwell &operator=(AbsFeedwell const &) = delete;

    virtual ~AbsFeedwell();
    // An empty pointer is ignored.
    virtual void SetCalibrationObject(CalibrationHolderPtr const &holder);
    // Does not return before Stop() (from another thread).
    virtual void Run(AbsFeedwellClient *client, unsigned long ms) = 0;
    virtual void Run(AbsFeedwellClient *client, local::CKvPChannel const &channel, unsigned long ms) = 0;
    // The live source blocks here until its reception thread has taken up the new channel. Client
    // callbacks run on that same thread, so a call from inside one would wait for itself without
    // end; call it from another thread.
    virtual void SwitchChannel(local::CKvPChannel const &channel) = 0;
    virtual void Flush() = 0;
    virtual void StartDeliveringSamples() = 0;
    virtual void PauseDeliveringSamples() = 0;
    virtual void ResumeDeliveringSamples() = 0;
    virtual void Stop() = 0;
    virtual bool ForceCalibrationUpdate(local::RCPtr<local::Sensor> const &sensor);
    // May throw SystemError when the frame's header holds an unusable calibration; the live source
    // catches it and still delivers the image.
    virtual bool UpdateCalibration(local::CJPEGWrapper const &frame);
    virtual void NewCalibrationEvent();
    // The live source calls this after each lens sample it has delivered, on the reception thread.
    virtual void PutControlPacket() = 0;
    // An override has to call this one too: the live source reads IsCalibrationUpdatesEnabled when
    // a Run begins, and passes later changes on to the receiver client itself.
    virtual void EnableCalibrationUpdates(bool on);
    virtual float GetFrameRate();
    virtual local::CTimeCode GetSessionStart();
    virtual local::CTimeCode GetSessionStop();
    virtual void RequestSample(RequestPtr request);
    virtual RequestPtr GetRequest(unsigned ms);
    virtual void FlushRequests();
    virtual bool GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer);
    virtual bool GetFilePath(local::GUID::CGUID const &guid, std::string &path);
    virtual bool HasViewportPathStreamData();
    virtual bool GetHorizonSample(unsigned long time, local::CJPEGWrapper &frame);
    virtual bool SendHorizonSample(unsigned long time, unsigned long sampleTime, double heading, double pitch,
                                   double bank);
    virtual bool SendViewportPathSample(unsigned long time, unsigned long sampleTime,
                                        local::CViewportPath const &path);
    virtual bool GetAttitudeSample(unsigned long time, local::CJPEGWrapper &frame);
    virtual bool SendAttitudeSample(unsigned long time, unsigned long sampleTime, double heading, double pitch,
                                    double bank);
    virtual bool GetGPSSample(unsigned long time, local::CJPEGWrapper &frame);
    virtual bool SendGPSData(unsigned long time, unsigned long sampleTime, double latitude, double longitude,
                             double elevation, double speed, double course, double magneticVariation);
    virtual bool SendInteractivitySample(unsigned long time, unsigned long index, ZEB::ISample *sample);
    virtual bool SendAudioSample(unsigned long time, ZEB::ISample *sample);

    void PTZEnabled(bool on) { m_ptzEnabled = on; }
    bool PTZEnabled() const { return m_ptzEnabled; }
    bool IsCalibrationUpdatesEnabled() const { return m_calibrationUpdates; }
    unsigned GetNumberFrames() const { return m_numberOfFrames; }
    // Session stop minus session start, in milliseconds.
    unsigned long GetDuration();
    // Chooses what the time of a live sample means. By time it is the milliseconds since the first
    // image, by sequence number it is the number in the image header. Choose before Run, as the
    // reception thread reads a plain integer for every image.
    void SetIndexByTime() { m_indexByTime = 1; }
    void SetIndexBySeqNum() { m_indexByTime = 0; }
    bool IndexByTime() const { return m_indexByTime == 1; }
    bool IndexBySeqNum() const { return m_indexByTime == 0; }

protected:
    static std::uint64_t TimeCodeInMS(local::CTimeCode &tc);

    std::uint32_t m_lastAudioTime;
    std::uint32_t m_audioStreamId;
    bool m_audioStreamCreated;
    CalibrationHolderPtr m_calibration;
    float m_frameRate;
    std::uint32_t m_numberOfFrames;
    // The live source stores the client at the start of Run and leaves it set afterwards. The
    // client must outlive Run, whose callbacks use it.
    AbsFeedwellClient *m_client;
    std::atomic<bool> m_streamsChanged; // also set by the host's calibration commands
    std::uint32_t m_horizonLastTime, m_horizonStreamId;
    bool m_horizonCreated;
    std::uint32_t m_viewportLastTime, m_viewportStreamId;
    bool m_viewportCreated;
    std::uint32_t m_attitudeLastTime, m_attitudeStreamId;
    bool m_attitudeCreated;
    std::uint32_t m_gpsLastTime, m_gpsStreamId;
    bool m_gpsCreated;
    // Stream id by interactivity index; there can be several such streams, so one id and flag as
    // for GPS would not do.
    std::map<unsigned, std::uint32_t> m_interactivityStreams;
    std::int32_t m_indexByTime;
    local::CTimeCode m_sessionStart;
    local::CTimeCode m_sessionStop;
    local::CProtectedQueue<RequestPtr> m_requests;
    // Requests are held by shared pointer, so one taken from the queue stays alive here whatever
    // its sender does with its own pointer.
    RequestPtr m_currentRequest;
    // Read by RequestSample on other threads.
    std::atomic<std::uint32_t> m_requestStreamId;
    bool m_ptzEnabled;
    std::atomic<bool> m_calibrationUpdates; // switched by the host while the source runs

private:
    // The id, the created flag and the last time come by reference, so that one body can serve the
    // horizon, viewport, attitude and GPS members and update the set it was given.
    bool SendMetadata(AbsFeedwellClient::SampleType type, std::uint32_t &id, bool &created, bool onlyOnSuccess,
                      std::uint32_t &lastTime, unsigned long time, ZEB::ISample *sample);
};
