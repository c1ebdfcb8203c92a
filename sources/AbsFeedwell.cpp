/*
 * Passes timed samples from a source to one client and keeps the calibration current from the
 * frames. Each kind of sample gets its stream when its first sample is sent: the client supplies
 * an id, which is stored and used for later deliveries, and m_streamsChanged is raised. Without a
 * client the Send methods return false and do nothing. Sample requests come in the other direction
 * through a bounded queue, where those that are refused, displaced or flushed are cancelled.
 * UpdateCalibration compares a frame's lens with the sensor in the shared holder, stores a new
 * sensor if they differ, and then notifies the client.
 */
#include "sources/AbsFeedwell.h"

#include "container/file/ViewportPath.h"
#include "core/NoTime.h"
#include "imaging/JPEGWrapper.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"
#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/SensorLockedPtr.h"
#include "playback/MetadataSamples.h"
#include "sources/SourceLog.h"

#include <boost/pointer_cast.hpp>

#include <vector>

using local::RCPtr;
using local::Sensor;

// The session stop starts as a copy of the session start. Members are built in the order of their
// declaration, so m_sessionStart must be declared before m_sessionStop.
AbsFeedwell::AbsFeedwell()
    : m_lastAudioTime(0), m_audioStreamId(0), m_audioStreamCreated(false), m_frameRate(0.0f), m_numberOfFrames(0),
      m_client(nullptr), m_streamsChanged(true), m_horizonLastTime(local::kNoTime), m_horizonStreamId(0),
      m_horizonCreated(false), m_viewportLastTime(0), m_viewportStreamId(0), m_viewportCreated(false),
      m_attitudeLastTime(local::kNoTime), m_attitudeStreamId(0), m_attitudeCreated(false),
      m_gpsLastTime(local::kNoTime), m_gpsStreamId(0), m_gpsCreated(false), m_indexByTime(0),
      m_sessionStart(local::CTimeCode::Now()), m_sessionStop(m_sessionStart), m_requests(10), m_requestStreamId(0),
      m_ptzEnabled(true), m_calibrationUpdates(true)
{
    // The stop has to lie after the start, or GetDuration reports 0 to the client when a stream is
    // created.
    m_sessionStop += local::CTimeCode(3600, 0);
}

// Queued requests are released, not cancelled.
AbsFeedwell::~AbsFeedwell() = default;

void AbsFeedwell::SetCalibrationObject(CalibrationHolderPtr const &holder)
{
    // The stream manager hands the same holder again with every control document, while the
    // reception thread reads it: only a new holder is written.
    if (holder && holder != m_calibration)
        m_calibration = holder;
}

// Callers put the new sensor in the holder first, so a client that reads the holder during this
// call finds it there.
void AbsFeedwell::NewCalibrationEvent()
{
    if (m_client)
        m_client->NewCalibrationEvent();
}

void AbsFeedwell::EnableCalibrationUpdates(bool on) { m_calibrationUpdates = on; }
float AbsFeedwell::GetFrameRate() { return m_frameRate; }
local::CTimeCode AbsFeedwell::GetSessionStart() { return m_sessionStart; }
local::CTimeCode AbsFeedwell::GetSessionStop() { return m_sessionStop; }

void AbsFeedwell::RequestSample(RequestPtr request)
{
    if (!request)
        return;
    unsigned long id = request->getStreamId();
    // A request is accepted for this source's stream id or for 0xFFFFFFFF, which passes whatever
    // that id is. Others are cancelled at once instead of being queued.
    if (id != m_requestStreamId && id != 0xFFFFFFFFul) {
        request->CancelRequest();
        return;
    }
    bool full = false;
    RequestPtr dropped;
    // A full queue gives up its oldest request in favour of the new one. The displaced request
    // comes back in dropped and is cancelled here.
    m_requests.PutDropOldest(request, &full, &dropped);
    if (full && dropped)
        dropped->CancelRequest();
}

// Waits for at most ms milliseconds. A null result means that no request came in time, so callers
// must test for it.
AbsFeedwell::RequestPtr AbsFeedwell::GetRequest(unsigned ms)
{
    RequestPtr request;
    if (!m_requests.TimedGet(request, static_cast<std::int32_t>(ms)))
        return RequestPtr();
    return request;
}

namespace {
void CancelQueued(local::CProtectedQueue<AbsFeedwell::RequestPtr>::ContextType, AbsFeedwell::RequestPtr *request)
{
    if (*request)
        (*request)->CancelRequest();
}
}  // namespace

void AbsFeedwell::FlushRequests()
{
    m_requests.Flush(&CancelQueued, 0);
    // This request is held apart from the queue, so the flush above does not reach it. The reset
    // keeps a second flush from cancelling it again.
    if (m_currentRequest) {
        m_currentRequest->CancelRequest();
        m_currentRequest.reset();
    }
}

// These four have nothing to give: they return false and leave their output arguments unchanged.
bool AbsFeedwell::GetFileToBuffer(local::GUID::CGUID const &, std::string &, ManagedBufferPtrType &) { return false; }
bool AbsFeedwell::GetFilePath(local::GUID::CGUID const &, std::string &) { return false; }
bool AbsFeedwell::HasViewportPathStreamData() { return false; }
bool AbsFeedwell::GetHorizonSample(unsigned long, local::CJPEGWrapper &) { return false; }

unsigned long AbsFeedwell::GetDuration()
{
    // Both ends are turned into milliseconds with fractions before the subtraction: 100 s 250000
    // us and 101 s 750000 us give 100250 and 101750, so the duration is 1500.
    long double start = static_cast<long double>(m_sessionStart.sec()) * 1000.0L + m_sessionStart.usec() / 1000.0L;
    long double stop = static_cast<long double>(m_sessionStop.sec()) * 1000.0L + m_sessionStop.usec() / 1000.0L;
    long double d = stop - start;
    if (d <= 0)
        return 0;
    // The fraction is dropped and the value is kept to 32 bits, so it wraps after about 49.7 days.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(d));
}

std::uint64_t AbsFeedwell::TimeCodeInMS(local::CTimeCode &tc)
{
    // The seconds are widened first so that the product is formed in 64 bits. Parts of a
    // millisecond are dropped: 2 s and 999999 us give 2999.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(tc.sec()) * 1000 + tc.usec() / 1000);
}

// Shared path of the horizon, viewport path, attitude and GPS samples; the caller must have
// checked m_client. The references belong to the stream in question, so its id, created flag and
// last time are updated in place. If the client refuses the stream, onlyOnSuccess leaves created
// false and the next sample asks again; otherwise the refusal is final and id keeps its value. The
// sample is delivered in either case.
bool AbsFeedwell::SendMetadata(AbsFeedwellClient::SampleType type, std::uint32_t &id, bool &created,
                               bool onlyOnSuccess, std::uint32_t &lastTime, unsigned long time, ZEB::ISample *sample)
{
    if (!created) {
        // The client writes an unsigned long, which can be wider than the stored 32-bit id, so it
        // gets a local variable to fill.
        unsigned long newId = id;
        float rate = GetFrameRate();
        unsigned long duration = GetDuration();
        bool ok = m_client->NewVideoStream(&newId, type, 0, rate, duration);
        if (ok)
            id = static_cast<std::uint32_t>(newId);
        if (ok || !onlyOnSuccess) {
            created = true;
            m_streamsChanged = true;
        }
    }
    // The time is cut to 32 bits before it is widened again, so the delivered time and lastTime
    // agree.
    m_client->DeliverSample(id, static_cast<std::uint64_t>(static_cast<std::uint32_t>(time)), sample);
    lastTime = static_cast<std::uint32_t>(time);
    return true;
}

// time goes with the delivery and becomes the stream's last time, while sampleTime is stored
// inside the sample. The viewport path, attitude and GPS methods keep the same split.
bool AbsFeedwell::SendHorizonSample(unsigned long time, unsigned long sampleTime, double heading, double pitch,
                                    double bank)
{
    if (!m_client)
        return false;
    auto const s = ZEB::IPtr<RCAttitudeSample>::adopt(
        new RCAttitudeSample(heading, pitch, bank, static_cast<std::uint32_t>(sampleTime)));
    SendMetadata(AbsFeedwellClient::eHorizon, m_horizonStreamId, m_horizonCreated, false, m_horizonLastTime, time,
                 s->GetISample());
    return true;
}

bool AbsFeedwell::SendViewportPathSample(unsigned long time, unsigned long sampleTime,
                                         local::CViewportPath const &path)
{
    if (!m_client)
        return false;
    auto const s =
        ZEB::IPtr<RCViewportPathSample>::adopt(new RCViewportPathSample(path, static_cast<std::uint32_t>(sampleTime)));
    SendMetadata(AbsFeedwellClient::eViewportPath, m_viewportStreamId, m_viewportCreated, false, m_viewportLastTime,
                 time, s->GetISample());
    return true;
}

bool AbsFeedwell::SendAttitudeSample(unsigned long time, unsigned long sampleTime, double heading, double pitch,
                                     double bank)
{
    if (!m_client)
        return false;
    auto const s = ZEB::IPtr<RCAttitudeSample>::adopt(
        new RCAttitudeSample(heading, pitch, bank, static_cast<std::uint32_t>(sampleTime)));
    SendMetadata(AbsFeedwellClient::eAttitude, m_attitudeStreamId, m_attitudeCreated, false, m_attitudeLastTime,
                 time, s->GetISample());
    return true;
}

bool AbsFeedwell::SendGPSData(unsigned long time, unsigned long sampleTime, double latitude, double longitude,
                              double elevation, double speed, double course, double magneticVariation)
{
    if (!m_client)
        return false;
    auto const s = ZEB::IPtr<RCGPSSample>::adopt(new RCGPSSample(
        latitude, longitude, elevation, speed, course, magneticVariation, static_cast<std::uint32_t>(sampleTime)));
    // Of the four streams that go through SendMetadata, only this one passes true and is requested
    // again after a refusal.
    SendMetadata(AbsFeedwellClient::eGPS, m_gpsStreamId, m_gpsCreated, true, m_gpsLastTime, time, s->GetISample());
    return true;
}

bool AbsFeedwell::GetAttitudeSample(unsigned long time, local::CJPEGWrapper &frame)
{
    double heading = 0, pitch = 0, bank = 0;
    if (!frame.GetAttitude(&heading, &pitch, &bank))
        return false;
    // The frame supplies only the angles, so kNoTime takes the place of the sample's own time.
    return SendAttitudeSample(time, local::kNoTime, heading, pitch, bank);
}

bool AbsFeedwell::GetGPSSample(unsigned long time, local::CJPEGWrapper &frame)
{
    double v[6] = {0, 0, 0, 0, 0, 0};
    // The six values are passed on by position, so the order in which GetGPS fills them must match
    // the parameters of SendGPSData.
    if (!frame.GetGPS(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]))
        return false;
    return SendGPSData(time, local::kNoTime, v[0], v[1], v[2], v[3], v[4], v[5]);
}

bool AbsFeedwell::SendInteractivitySample(unsigned long time, unsigned long index, ZEB::ISample *sample)
{
    if (!m_client)
        return false;
    unsigned key = static_cast<unsigned>(index);
    // Each index has a stream of its own, and the map leads from the index to the id the client
    // gave. An index seen for the first time falls through to the creation below.
    auto it = m_interactivityStreams.find(key);
    if (it == m_interactivityStreams.end()) {
        unsigned long id = 0;
        float rate = GetFrameRate();
        unsigned long duration = GetDuration();
        // After a refusal no map entry is made and the sample is not delivered, so the next sample
        // with this index tries again.
        if (!m_client->NewVideoStream(&id, AbsFeedwellClient::eInteractivity, static_cast<int>(index), rate,
                                      duration)) {
            local::SourceDebugString("AbsFeedwell::SendInteractivitySample(): ERROR creating interactivity sample "
                                     "stream\n");
            return false;
        }
        it = m_interactivityStreams.emplace(key, static_cast<std::uint32_t>(id)).first;
        m_streamsChanged = true;
    }
    m_client->DeliverSample(it->second, static_cast<std::uint64_t>(static_cast<std::uint32_t>(time)), sample);
    return true;
}

bool AbsFeedwell::SendAudioSample(unsigned long time, ZEB::ISample *sample)
{
    if (!m_client)
        return false;
    // The audio stream is added once, with a fixed format, and its id serves the samples that
    // follow.
    if (!m_audioStreamCreated) {
        m_audioStreamId = static_cast<std::uint32_t>(m_client->AddNewAudioStream(8000, 1, 8, 1, 10000));
        m_audioStreamCreated = true;
        m_streamsChanged = true;
    }
    m_client->DeliverSample(m_audioStreamId, static_cast<std::uint64_t>(static_cast<std::uint32_t>(time)), sample);
    m_lastAudioTime = static_cast<std::uint32_t>(time);
    return true;
}

// Stores the sensor without comparing it with the current one, unlike UpdateCalibration. The
// client is notified even when there is no holder to store it in.
bool AbsFeedwell::ForceCalibrationUpdate(RCPtr<Sensor> const &sensor)
{
    if (!sensor)
        return false;
    if (m_calibration)
        m_calibration->Set(sensor);
    NewCalibrationEvent();
    return true;
}

namespace {

void Describe(char const *lead, Sensor const *sensor)
{
    if (!sensor)
        local::SourceDebugString("%s calibration null\n", lead);
    else if (dynamic_cast<local::CurvoSensor const *>(sensor))
        local::SourceDebugString("%s CurvoSensor, %d lenses\n", lead, sensor->getNumberOfLenses());
    else if (dynamic_cast<local::CurvoSensorII const *>(sensor))
        local::SourceDebugString("%s CurvoSensorII, %d lenses\n", lead, sensor->getNumberOfLenses());
    else
        local::SourceDebugString("%s calibration type unexpected, %d lenses\n", lead, sensor->getNumberOfLenses());
}

// A candidate sensor of one model from the frame's lens and the current sensor; null when the
// frame changes nothing or has no lens of the model.
template <class LensT, class SensorT>
RCPtr<Sensor> Candidate(local::CJPEGWrapper const &frame, RCPtr<Sensor> const &current)
{
    boost::shared_ptr<local::Lens> any = const_cast<local::CJPEGWrapper &>(frame).GetLensCalibration();
    boost::shared_ptr<LensT> lens = boost::dynamic_pointer_cast<LensT>(any);
    if (!lens) {
        local::SourceDebugString("AbsFeedwell::UpdateCalibration(): No calibration found for JPEG\n");
        return RCPtr<Sensor>();
    }
    Sensor const *old = current.get();
    // If the current sensor has more lenses than the frame reports, it is not built upon: with 4
    // lenses held and a frame that reports 2, the new sensor starts with the frame's lens alone.
    if (old && static_cast<int>(lens->getLensCount()) < old->getNumberOfLenses())
        old = nullptr;
    int const n = static_cast<int>(lens->getLensNumber());
    if (old) {
        if (local::Lens *same = old->getLens(n)) {
            // The lens count is made equal first, so that a difference in the count alone does not
            // pass for a new calibration.
            lens->setLensCount(same->getLensCount());
            if (*lens == *same)
                return RCPtr<Sensor>();
        }
    }
    std::vector<boost::shared_ptr<LensT>> list;
    bool placed = false;
    if (old) {
        for (int i = 0; i < old->getNumberOfLenses(); ++i) {
            // A lens of another model fails the cast and is left out, so after a change of model
            // the list starts from the frame's lens.
            LensT const *l = dynamic_cast<LensT const *>(old->getLensByIndex(static_cast<unsigned>(i)));
            if (!l)
                continue;
            // The frame's lens takes the place of the one with its number and the others are
            // copied, so the order stays: with lenses 0, 1, 2 and a frame for 1, the list is old
            // 0, new 1, old 2. The current sensor itself is not altered.
            if (static_cast<int>(l->getLensNumber()) == n) {
                list.push_back(lens);
                placed = true;
            } else {
                list.push_back(boost::shared_ptr<LensT>(new LensT(*l)));
            }
        }
    }
    // A number not held so far is added at the end, so a sensor with several lenses fills up frame
    // by frame.
    if (!placed)
        list.push_back(lens);
    return RCPtr<Sensor>::share(new SensorT(list));
}

}  // namespace

// Returns false only for a calibration style it does not handle. True does not mean that something
// changed: it also covers an unchanged lens and a frame without a usable one.
bool AbsFeedwell::UpdateCalibration(local::CJPEGWrapper const &frame)
{
    // Without a holder the comparison is made against the default cubic sensor.
    RCPtr<Sensor> current = m_calibration ? m_calibration->Get() : Sensor::defaultCubic();
    RCPtr<Sensor> candidate;
    if (frame.IsCurvoCalibrationStyle() || frame.IsOldstyleCalibrationStyle()) {
        candidate = Candidate<local::CurvoLens, local::CurvoSensor>(frame, current);
    } else if (frame.IsCurvoIICalibrationStyle()) {
        candidate = Candidate<local::CurvoLensII, local::CurvoSensorII>(frame, current);
    } else {
        local::SourceDebugString("AbsFeedwell::UpdateCalibration(): NOT Curvo Sensor Type or Bramble type in video "
                                 "stream.\n");
        return false;
    }
    if (candidate) {
        Describe("AbsFeedwell::UpdateCalibration() old calibration: ", current.get());
        Describe("AbsFeedwell::UpdateCalibration() updating to new calibration type: ", candidate.get());
        if (m_calibration)
            m_calibration->Set(candidate);
        // The event follows the Set, so that the client does not read the old sensor.
        NewCalibrationEvent();
    }
    return true;
}
