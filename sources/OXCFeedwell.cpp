/*
 * Plays a capture file of several lenses per frame in answer to queued requests. The constructor
 * opens the file once for its frame count, rate and session times. Run then opens its own reader,
 * loads the file's GPS sentences and horizon, and turns each request into a range of frames. For
 * each frame and lens GetSample joins the color planes into one lens sample, sending attitude, GPS
 * and calibration from the plane headers on the way, and delivers it only when complete. The
 * atomic pause and stop flags are how other calls break into that loop, so they are looked at
 * after each lens and plane.
 */
#include "sources/OXCFeedwell.h"

#include "capture/oxc/LensOrientation.h"
#include "capture/oxc/OXCFile.h"
#include "core/SystemError.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoSensor.h"
#include "lens/OldstyleLensCalibrationDoubleType_t.h"
#include "lens/SensorLockedPtr.h"
#include "platform/win32/Process.h"
#include "playback/RCLensSample.h"
#include "playback/RCSample.h"
#include "sources/NMEA.h"
#include "sources/Pacing.h"
#include "sources/SourceLog.h"

#include <cstring>

namespace local {

namespace {

// Added once when a sentence's time of day lies before that of the first sentence.
const std::uint32_t kMsPerDay = 86400000u;

}  // namespace

// The time of the first sentence becomes frame 0, and each later one is keyed by its distance from
// it. With a first sentence at 23:59:59 and a later one at 00:00:01, the difference is 1000 -
// 86399000 = -86398000 ms; adding a day gives 2000 ms, which at 7.5 frames per second is frame 15.
bool ReadGPSSentences(COXCFile &reader, std::vector<OXCGPSSentence> &sentences)
{
    // Cleared before the first return, so that a false answer leaves no sentences of an earlier
    // call.
    sentences.clear();
    if (!reader.IsGPSPresent())
        return false;
    // The reader takes each sentence as the first word of at most 83 bytes, bounded and ended.
    std::vector<std::string> const words = reader.GetGPSSentences();
    if (words.empty())
        return false;
    sentences.reserve(words.size());
    bool first = true;
    std::uint32_t base = 0;
    for (std::string const &word : words) {
        SM_GPRMC_Sentence rmc(word.c_str());
        int hours = 0, minutes = 0;
        double seconds = 0;
        std::uint32_t ms = 0;
        // Time of day in milliseconds: 12:00:01.5 gives 43201500. GetTime writes nothing when the
        // sentence has no time, and ms then stays 0.
        if (rmc.GetTime(hours, minutes, seconds))
            ms = static_cast<std::uint32_t>(((hours * 60.0 + minutes) * 60.0 + seconds) * 1000.0);
        std::uint32_t offset = 0;
        if (first) {
            base = ms;
            first = false;
        } else {
            // Signed 64-bit arithmetic, because the unsigned difference would wrap instead of
            // going negative and the change of day would not be seen.
            std::int64_t d = std::int64_t(ms) - std::int64_t(base);
            if (d < 0)
                d += kMsPerDay;  // the day changed
            offset = static_cast<std::uint32_t>(d);
        }
        double const key = offset / 1000.0 * reader.GetFrameRate();
        // Written as a negated comparison so that a NaN fails it too. The upper bound keeps the
        // cast to 32 bits defined.
        if (!(key >= 0.0) || key > 4294967295.0)
            break;
        std::uint32_t const frame = static_cast<std::uint32_t>(key);
        // The list ends at the first sentence keyed past the frame count; those before it are
        // kept.
        if (frame > static_cast<std::uint32_t>(reader.GetFrameCount()))
            break;
        sentences.push_back(OXCGPSSentence{frame, word});
    }
    return true;
}

// Builds a lens from the stored record that the header's lens number selects. UpdateCalibration
// uses it only when no override sensor was read, and takes an empty result as no override.
boost::shared_ptr<CurvoLens> LoadLensOrientationOverride(int camera, CConstJPEGWrapper const &frame)
{
    int const lens = frame.GetLensNo();
    // The records are six, one a lens: a lens number past them has no record to read.
    if (lens < 0 || lens >= 6)
        return boost::shared_ptr<CurvoLens>();
    AVLENSGEOMETRY records[6];
    // Zeroed first, so a field that ReadLensOrientations does not fill is 0 and not stack
    // contents.
    std::memset(records, 0, sizeof records);
    if (!ReadLensOrientations(records, camera))
        return boost::shared_ptr<CurvoLens>();
    AVLENSGEOMETRY const &r = records[lens];
    OldstyleLensCalibrationDoubleType_t record{r.heading, r.pitch, r.bank, r.fieldOfView, r.xOffset, r.yOffset};
    CConstJPEGWrapper &header = const_cast<CConstJPEGWrapper &>(frame);
    unsigned short x = 0, y = 0, width = 0, height = 0;
    header.GetSliceInfo(&x, &y, &width, &height);
    float w = width, h = height;
    int const plane = header.GetColorPlaneId();
    // For a header with color plane 0 to 3 the lens is given twice the slice's width and height: a
    // slice of 800 by 600 makes a lens of 1600 by 1200. With other plane numbers the slice size is
    // taken as it is.
    if (plane >= 0 && plane <= 3) {
        w *= 2;
        h *= 2;
    }
    return boost::shared_ptr<CurvoLens>(new CurvoLens(static_cast<unsigned>(lens), record, w, h, true));
}

// Starts paused, so Run takes no request until StartDeliveringSamples or ResumeDeliveringSamples
// clears the flag. An m_firstTime of all ones means that no frame has been read yet; 0 could not
// mark this, being the time of frame 0.
OXCFeedwell::OXCFeedwell(const char *path)
    : m_hasHorizon(false), m_horizonHeading(0), m_horizonPitch(0), m_horizonBank(0), m_stop(false), m_pause(true),
      m_path(path ? path : ""), m_firstTime(~std::uint64_t(0)), m_lastFrame(0), m_lastTime(0), m_sliceWidth(0),
      m_sliceHeight(0)
{
    m_numberOfFrames = 0;
    m_frameRate = 0;
    InitSession();
}

OXCFeedwell::~OXCFeedwell() = default;

// The reader lives only for this call; Run opens another. Count and rate must be stored before
// InitSessionTimes, which computes from both.
void OXCFeedwell::InitSession()
{
    COXCFile reader(m_path.c_str());
    // A file that did not open, or one with a count of 0 or less, gives 0 frames, and the frame
    // loop in Run then never starts.
    m_numberOfFrames = reader.IsOpen() && reader.GetFrameCount() > 0 ? std::uint32_t(reader.GetFrameCount()) : 0;
    m_frameRate = static_cast<float>(reader.GetFrameRate());
    InitSessionTimes();
}

// The fallback for a rate of 0 or less keeps the conversions below from dividing by zero.
float OXCFeedwell::GetFrameRate() { return m_frameRate > 0.0f ? m_frameRate : 7.5f; }

// The fraction is cut off: at 7.5 frames per second, frame 1 is at 133 ms and frame 10 at 1333 ms.
unsigned long OXCFeedwell::FrameToTime(unsigned long frame)
{
    float const period = 1000.0f / GetFrameRate();
    return static_cast<unsigned long>(static_cast<long double>(period) * frame);
}

// Cuts the fraction as FrameToTime does, so the two are not exact inverses: at 7.5 frames per
// second 1000 ms is frame 7, while the 133 ms of frame 1 come back as frame 0.
unsigned long OXCFeedwell::TimeToFrame(unsigned long ms)
{
    if (ms == 0)
        return 0;
    long double const f = static_cast<long double>(ms) / (1000.0L / static_cast<long double>(GetFrameRate()));
    // Times past the end give the frame count, which is one past the last frame, so a request
    // there delivers nothing. The comparison comes before the cast, which would be undefined for a
    // value too large for the type.
    unsigned long const frame = f >= static_cast<long double>(m_numberOfFrames) ? m_numberOfFrames
                                                                                 : static_cast<unsigned long>(f);
    return frame;
}

// The session stops at the start of the last frame, not at its end. With 100 frames at 10 per
// second c is 99 * 100 = 9900 ms, split into 9 seconds and 900 ms, and stored as 900000
// microseconds.
void OXCFeedwell::InitSessionTimes()
{
    m_sessionStart = CTimeCode(0, 0);
    float const period = 1000.0f / GetFrameRate();
    float const c = period * static_cast<float>(m_numberOfFrames > 0 ? m_numberOfFrames - 1 : 0);
    unsigned const seconds = static_cast<unsigned>(c / 1000.0f);
    unsigned const ms = static_cast<unsigned>(c - 1000.0f * seconds);
    m_sessionStop = CTimeCode(seconds, ms * 1000);
}

// Queued by Run just before its loop, so that there is a request to serve even when no client has
// asked for one.
void OXCFeedwell::InitialRequest()
{
    RequestPtr request(new SampleRequest(0xFFFFFFFFul, 0, 1));
    RequestSample(request);
}

// The channel is ignored; both overloads play the same file.
void OXCFeedwell::Run(AbsFeedwellClient *client, CKvPChannel const &, unsigned long ms) { Run(client, ms); }

// Works on the calling thread until Stop or an exception. The one reader opened here serves all
// requests of the run, and m_client is set first because GetSample delivers nothing without it.
void OXCFeedwell::Run(AbsFeedwellClient *client, unsigned long)
{
    m_client = client;
    COXCFile reader(m_path.c_str());
    // Frames are paced at half their period, so delivery can run at up to twice the recorded
    // speed. At 7.5 frames per second this is 66 ms.
    unsigned const halfPeriod = static_cast<unsigned>(1000.0 / GetFrameRate() * 0.5);
    SetThreadPriority(GetCurrentThread(), 1);  // best effort
    if (!ReadGPSSentences(reader, m_gps))
        m_gps.clear();
    // The result is kept in a member because GetSample sends the horizon again with each lens.
    m_hasHorizon = reader.IsOpen() && reader.GetHorizon(m_horizonHeading, m_horizonPitch, m_horizonBank);
    if (m_hasHorizon)
        SendHorizonSample(0, 0xFFFFFFFFul, m_horizonHeading, m_horizonPitch, m_horizonBank);
    InitialRequest();
    try {
        while (!m_stop) {
            // The stop flag is tested inside the pause loop as well, or Stop would not end a
            // source that is still paused.
            while (m_pause) {
                if (m_stop)
                    return;
                SleepMs(50);
            }
            RequestPtr request = GetRequest(50);
            if (!request) {
                SleepMs(20);
                continue;
            }
            if (!request->IsOpen())
                continue;
            unsigned long const first = TimeToFrame(request->getRequestedTime());
            // An amount in seconds becomes frames here: 2 seconds at 7.5 frames per second are 15
            // frames.
            long count = request->getAmount();
            if (request->unitsAreSeconds())
                count = static_cast<long>(static_cast<std::int32_t>(request->getAmount()) * GetFrameRate());
            // A negative amount counts as 0; the frame loop is then skipped and the request is
            // still filled below.
            unsigned long const end = first + static_cast<unsigned long>(count > 0 ? count : 0);
            unsigned long done = 0;
            for (unsigned long f = first; f < m_numberOfFrames && f < end && !request->IsCanceled(); ++f, ++done) {
                std::uint32_t elapsed = 0;
                // In reverse f still counts upward and only the frame read is mirrored. With first
                // 10 and end 15 in a longer file, done runs from 0 to 4 and the frames are 14, 13,
                // 12, 11, 10.
                unsigned long const frame = request->deliverReverse() ? end - done - 1 : f;
                for (int lens = 0; lens < COXCFile::kLensCount; ++lens) {
                    unsigned long time = 0, bytes = 0;
                    elapsed += GetSample(frame, lens, reader, time, bytes);
                    if (Interrupted())
                        break;
                }
                // Comes after the lens loop because GetSample sets up the lens streams while it
                // reads.
                if (f == 0)
                    PutControlPacket();
                if (Interrupted())
                    break;
                // GetSample answers microseconds, hence the division. After 20000 of them the
                // sleep is 66 - 20 = 46 ms. The test also keeps the unsigned subtraction from
                // wrapping when reading took longer than the half period.
                if (elapsed / 1000 < halfPeriod)
                    SleepMs(halfPeriod - elapsed / 1000);
            }
            // Also reached when a pause or stop broke off the loop; the frames left over are not
            // kept for later.
            if (request->IsOpen())
                request->FillRequest();
        }
    } catch (std::exception const &e) {
        // The try block surrounds the whole loop, so an exception that gets this far ends the run
        // and not just the current request. Damaged camera headers do not come here, as GetSample
        // catches their SystemError itself.
        SourceLog("OXCFeedwell::Run(): stopped by an exception: %s\n", e.what());
    } catch (...) {
        SourceLog("OXCFeedwell::Run(): stopped by an exception\n");
    }
}

// Reads one color plane of one lens into a new sample. An empty pointer means no record, a frame
// number too large for the reader's int, or a failed read; GetSample then goes on to the next
// plane.
ZEB::IPtr<ZEB::ISample> OXCFeedwell::GetISample(unsigned long frame, int lens, int plane, COXCFile &reader)
{
    int size = 0;
    if (frame > 0x7FFFFFFFul || !reader.GetRecordSize(int(frame), lens, 0, plane, size))
        return ZEB::IPtr<ZEB::ISample>();
    // Room behind the record, so that a header stamp has space in place.
    auto sample = ZEB::IPtr<RCSample>::adopt(new RCSample(static_cast<std::uint32_t>(size) + 256, 0xFFFFFFFFu));
    std::uint32_t read = 0;
    if (!reader.ReadCompressed(int(frame), lens, 0, plane, sample->GetSampleBuffer(), sample->GetSampleSize(), &read)) {
        SourceDebugString("OXCFeedwell::GetISample() frame: %d, lens: %d, color plane: %d read failed\n", int(frame),
                          lens, plane);
        return ZEB::IPtr<ZEB::ISample>();
    }
    // Without this the sample's size would still count the 256 spare bytes, and the JPEG wrapper
    // would be given bytes that were not read.
    sample->ResizeSample(read);
    return ZEB::IPtr<ZEB::ISample>::share(sample->GetISample());
}

// Copies the header's values into metadata objects. It has to run after GetSample has stamped a
// missing slice size, or the slice metadata would carry a width and height of 0.
void OXCFeedwell::GetMetaData(CJPEGWrapper &wrapper, MapOfMetadata &map)
{
    CTimeCode const tc = wrapper.GetTimeCode();
    SampleAttributesMetadata attributes(SampleAttributesMetadata::TimeVal{tc.sec(), tc.usec()}, wrapper.GetSeq());
    map.AddMetadataObjectCopy(attributes, true);
    unsigned short x = 0, y = 0, width = 0, height = 0;
    wrapper.GetSliceInfo(&x, &y, &width, &height);
    SliceMetadata slice(x, y, width, height);
    map.AddMetadataObjectCopy(slice, true);
    if (wrapper.IsPTZLens()) {
        double azimuth = 0, elevation = 0;
        float fov = 0;
        // One flag serves all three reads, so it must be tested straight after each; a value
        // reported as not valid becomes 0.
        bool valid = false;
        wrapper.GetPTZAzimuth(&azimuth, &valid);
        if (!valid)
            azimuth = 0;
        wrapper.GetPTZElevation(&elevation, &valid);
        if (!valid)
            elevation = 0;
        wrapper.GetPTZAFoV(&fov, &valid);
        if (!valid)
            fov = 0;
        MirrorMetadata mirror(azimuth, elevation, fov, wrapper.IsMirroredLens(), wrapper.IsRotatingLens());
        map.AddMetadataObjectCopy(mirror, true);
    }
}

// Returns the microseconds spent, which Run uses for pacing. The plane sizes are added to bytes,
// so the caller must start it at 0. Without a client it returns at once and leaves time and bytes
// untouched.
std::uint32_t OXCFeedwell::GetSample(unsigned long frame, int lens, COXCFile &reader, unsigned long &time,
                                     unsigned long &bytes)
{
    std::uint64_t const t0 = NowMicroseconds();
    if (!m_client)
        return 0;
    if (m_hasHorizon)
        SendHorizonSample(0, 0xFFFFFFFFul, m_horizonHeading, m_horizonPitch, m_horizonBank);
    auto lensSample = ZEB::IPtr<RCLensSample>::adopt(new RCLensSample(0xFFFFFFFFu));
    int lensNumber = 0;
    std::uint64_t sampleTime = 0;
    for (int p = 0; p < reader.GetPlaneCount(); ++p) {
        ZEB::IPtr<ZEB::ISample> plane = GetISample(frame, lens, p, reader);
        if (!plane)
            continue;
        RCSample *rc = static_cast<RCSample *>(plane->GetRCSample());
        bytes += rc->GetSampleSize();
        CJPEGWrapper wrapper(rc->GetSampleBuffer(), rc->GetSampleSize());
        std::uint64_t const t = FrameToTime(frame);
        // Set by the first plane read and then kept, so times count from that frame: if it lay at
        // 400 ms, a frame at 533 ms is sent as 133.
        if (m_firstTime == ~std::uint64_t(0))
            m_firstTime = t;
        sampleTime = IndexByTime() ? t - m_firstTime : frame;
        try {
            if (!wrapper.IsValid()) {
                SourceDebugString("OXCFeedwell::GetSample() frame: %d, lens: %d, color plane: %d has no camera "
                                  "header\n",
                                  int(frame), lens, p);
                continue;
            }
            unsigned short x = 0, y = 0, width = 0, height = 0;
            wrapper.GetSliceInfo(&x, &y, &width, &height);
            if (width == 0 || height == 0) {
                // The decoder is created only while no size is known. Once found, the size is kept
                // in the members and stamped on later headers without one; after a failure the
                // members stay 0 and the next such plane tries again.
                if (m_sliceWidth == 0 || m_sliceHeight == 0) {
                    int status = 0;
                    jpg_decoder *dec = jpg_dec_create(rc->GetSampleBuffer(), int(rc->GetSampleSize()), &status);
                    if (dec) {
                        // The limits make the casts to 16 bits lossless. A size outside them is
                        // not taken over, but the decoder is freed all the same.
                        if (dec->width > 0 && dec->height > 0 && dec->width <= 0xFFFF && dec->height <= 0xFFFF) {
                            m_sliceWidth = static_cast<std::uint16_t>(dec->width);
                            m_sliceHeight = static_cast<std::uint16_t>(dec->height);
                        }
                        jpg_dec_free(dec);
                    }
                    SourceDebugString("OXCFeedwell::GetMetaData(): This OXC does not have slice height and width on the "
                                      "JPEGs.  Will stamp them with width=%hu, height=%hu\n",
                                      m_sliceWidth, m_sliceHeight);
                }
                if (wrapper.IsWritable())
                    wrapper.SetSliceInfo(0, 0, m_sliceWidth, m_sliceHeight);
            }
            MapOfMetadata map;
            GetMetaData(wrapper, map);
            rc->AddMetadataObjectInstances(map);
            // The number comes from the camera header and not from the loop index lens, which only
            // selects the record in the file. The stream and the delivery below both use it.
            lensNumber = wrapper.GetLensNo();
            ConstructLensStream(lensNumber, wrapper.IsPTZLens(), AbsFeedwellClient::eLensSample);
            GetAttitudeSample(static_cast<unsigned long>(sampleTime), wrapper);
            GetGPSSample(static_cast<unsigned long>(sampleTime), wrapper, frame);
            if (IsCalibrationUpdatesEnabled())
                UpdateCalibration(wrapper, reader.GetCameraID());
            lensSample->AddSample(plane.get(), wrapper.GetColorPlaneId(), wrapper.GetSeq(), false);
        } catch (SystemError const &) {
            // A damaged camera header: the plane is left out and the lens stays incomplete.
            SourceDebugString("OXCFeedwell::GetSample() frame: %d, lens: %d, color plane: %d has a damaged camera "
                              "header\n",
                              int(frame), lens, p);
        }
        if (Interrupted())
            break;
    }
    // Nothing is delivered when a plane was missing or damaged, or when a pause or stop came in
    // between, and the last frame and time then keep their values.
    if (lensSample->IsComplete() && !Interrupted()) {
        DeliverLensSample(lensNumber, sampleTime, lensSample->GetISample());
        m_lastFrame = static_cast<std::uint32_t>(frame);
        m_lastTime = static_cast<std::uint32_t>(sampleTime);
    }
    time = static_cast<unsigned long>(sampleTime);
    return static_cast<std::uint32_t>(NowMicroseconds() - t0);
}

// GPS from the camera header comes first. The file's own sentences serve only when the base class
// reports none, and the result is false when neither has anything to send.
bool OXCFeedwell::GetGPSSample(unsigned long time, CJPEGWrapper &frame, unsigned long frameNumber)
{
    if (MultipleLensFeedwell::GetGPSSample(time, frame))
        return true;
    if (m_gps.empty())
        return false;
    OXCGPSSentence const *used = nullptr;
    // The last entry keyed at or before the frame wins: with sentences at frames 0, 8 and 15,
    // frame 10 uses the one at 8.
    for (OXCGPSSentence const &s : m_gps)
        if (s.frame <= frameNumber)
            used = &s;
    if (!used)
        return false;
    SM_GPRMC_Sentence rmc(used->sentence.c_str());
    if (!rmc.IsValid())
        return false;
    // The getters write only fields that are set, so -1000 remains for the others. The altitude is
    // always -1000, since an RMC sentence carries none.
    double latitude = -1000.0, longitude = -1000.0, speed = -1000.0, course = -1000.0, variation = -1000.0;
    rmc.GetLatitude(latitude);
    rmc.GetLongitude(longitude);
    rmc.GetSpeed(speed);
    rmc.GetCourse(course);
    rmc.GetMagneticVariation(variation);
    return SendGPSData(time, 0xFFFFFFFFul, latitude, longitude, -1000.0, speed, course, variation);
}

// Picks one lens for the header's lens number and swaps it into the calibration in force. An
// override sensor wins over everything; an override record wins unless the header has Curvo
// calibration; otherwise the header's own calibration is used. Returns true only when a new
// calibration was set.
bool OXCFeedwell::UpdateCalibration(CJPEGWrapper const &frame, int camera)
{
    int const n = frame.GetLensNo();
    bool sensorOverride = false, recordOverride = false;
    boost::shared_ptr<CurvoLens> overrideLens;
    RCPtr<Sensor> iniSensor;
    ReadCurvoLensOrientations(iniSensor, camera);
    if (iniSensor) {
        sensorOverride = true;
        // Copied because the lens count is changed further down. If the override sensor has no
        // such lens, overrideLens stays empty and the method ends without falling back to the
        // header.
        if (CurvoLens const *l = dynamic_cast<CurvoLens const *>(iniSensor->getLens(n)))
            overrideLens.reset(new CurvoLens(*l));
    } else {
        overrideLens = LoadLensOrientationOverride(camera, frame);
        recordOverride = static_cast<bool>(overrideLens);
    }
    RCPtr<Sensor> current = m_calibration ? m_calibration->Get() : RCPtr<Sensor>();
    if (!current)
        return false;
    bool const curvo = frame.IsCurvoCalibrationStyle();
    bool oldStyle = false;
    if (!curvo) {
        oldStyle = frame.IsOldstyleCalibrationStyle();
        if (!oldStyle)
            SourceDebugString("OXCFeedwell::UpdateCalibration(): NOT Curvo Sensor Type, not Bramble calibration in "
                              "video stream.\n");
    }
    boost::shared_ptr<CurvoLens> chosen;
    if (curvo || oldStyle)
        chosen = boost::dynamic_pointer_cast<CurvoLens>(const_cast<CJPEGWrapper &>(frame).GetLensCalibration());
    if (sensorOverride)
        chosen = overrideLens;
    if (recordOverride && !curvo)
        chosen = overrideLens;
    if (!sensorOverride && !recordOverride && !oldStyle && !curvo)
        return false;
    if (!chosen)
        return false;
    int const m = static_cast<int>(chosen->getLensNumber());
    Lens *existing = current->getLens(m);
    if (existing) {
        // An override section may list fewer lenses than the calibration in force; the count is
        // not what changed, or every frame would bring a new calibration.
        chosen->setLensCount(existing->getLensCount());
        // This runs for each plane read, so an equal lens has to end here, or an unchanged
        // calibration would be announced again and again.
        if (*chosen == *existing)
            return false;
    }
    int const count = current->getNumberOfLenses();
    SourceDebugString("AbsFeedwell::UpdateCalibration(): existing cal has %d lenses\n", count);
    // A new sensor is built from copies instead of changing the current one, which others may hold
    // through a shared pointer.
    std::vector<boost::shared_ptr<CurvoLens>> lenses;
    for (int i = 0; i < count; ++i) {
        CurvoLens const *l = dynamic_cast<CurvoLens const *>(current->getLens(i));
        if (!l)
            continue;
        // Matched by lens number, not by position in the sensor. Lenses that are not of type
        // CurvoLens were skipped above and are absent from the new sensor.
        if (static_cast<int>(l->getLensNumber()) == m)
            lenses.push_back(chosen);
        else
            lenses.push_back(boost::shared_ptr<CurvoLens>(new CurvoLens(*l)));
    }
    // A number the sensor did not have yet is appended: lenses 0, 1 and 2 with a chosen lens 5
    // make four.
    if (!existing)
        lenses.push_back(chosen);
    // Set before the event, so whoever reads the calibration in answer to it gets the new one.
    m_calibration->Set(RCPtr<Sensor>::share(new CurvoSensor(lenses)));
    NewCalibrationEvent();
    SourceDebugString("AbsFeedwell::UpdateCalibration(): New calibration for lens %u.\n", unsigned(m));
    return true;
}

}  // namespace local
