#pragma once
// What the sources' tests share: a client that records everything a source hands it, a log
// capture, camera JPEG planes from the suite's encoder, and lenses of the first calibration model.
#include "lens/CurvoLens.h"
#include "playback/RCSample.h"
#include "sources/AbsFeedwell.h"
#include "sources/SourceLog.h"
#include "tests/support/CameraRecording.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace srctest {

typedef std::vector<std::uint8_t> Bytes;

struct Delivery
{
    unsigned long id;
    std::uint64_t time;
    ZEB::ISample *sample;  // one reference held by the client
};

struct StreamInfo
{
    unsigned long id;
    AbsFeedwellClient::SampleType type;
    // The lens number for a lens video stream, and 0 for audio.
    int site;
    float frameRate;
    // Lens and audio streams store the end time they were announced with here.
    unsigned long duration;
    // Lens video streams.
    unsigned bits, width, height, compression;
    Bytes codecHeader;
};

// Every call is recorded under one lock; samples are kept (with a reference) until destruction.
class RecordingClient : public AbsFeedwellClient
{
public:
    ~RecordingClient() override
    {
        for (Delivery &d : deliveries)
            d.sample->Release();
    }

    bool NewLensVideoStream(unsigned long &id, SampleType type, unsigned lens, bool, unsigned bitDepth, unsigned width,
                            unsigned height, float frameRate, unsigned long endTime, unsigned compression,
                            unsigned char *codecHeader, unsigned long codecHeaderSize) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("lensstream");
        // The event is already noted, so refused attempts show in events too. With 2 set, the
        // first two calls fail without using up an id and the third succeeds.
        if (refuseLensStreams > 0) {
            --refuseLensStreams;
            return false;
        }
        id = nextId++;
        StreamInfo s{id, type, int(lens), frameRate, endTime, bitDepth, width, height, compression, {}};
        // The bytes are copied so that the record does not depend on the caller's buffer; a null
        // header leaves the vector empty.
        if (codecHeader)
            s.codecHeader.assign(codecHeader, codecHeader + codecHeaderSize);
        streams.push_back(s);
        return true;
    }
    bool NewVideoStream(unsigned long *id, SampleType const &type, int site, float const &frameRate,
                        unsigned long const &duration) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("stream");
        // An empty std::function throws when called, hence the first test. The predicate runs with
        // m held, so it must not lock m itself.
        if (refuse && refuse(type))
            return false;
        *id = nextId++;
        streams.push_back(StreamInfo{*id, type, site, frameRate, duration, 0, 0, 0, 0, {}});
        return true;
    }
    unsigned long AddNewAudioStream(unsigned long rate, unsigned short channels, unsigned short bits,
                                    unsigned long block, unsigned long endTime) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("audiostream");
        // Holds the latest audio stream's format only; a second stream overwrites it.
        audio = {rate, channels, bits, block, endTime};
        unsigned long id = nextId++;
        streams.push_back(StreamInfo{id, eAudio, 0, 0, endTime, bits, 0, 0, 0, {}});
        return id;
    }
    bool DeliverSample(unsigned long id, std::uint64_t time, ZEB::ISample *sample) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("sample");
        if (sample)
            sample->AddRef();
        deliveries.push_back(Delivery{id, time, sample});
        cv.notify_all();
        if (onDeliver) {
            // The hook may lock m itself, which would deadlock on this non-recursive mutex, so it
            // runs unlocked, from a copy. The mutex is taken again afterwards because the guard
            // unlocks it on return. The delivery is listed and waiters are woken before the hook
            // runs, so a test can see a sample whose hook has not finished.
            std::function<void(unsigned long, std::uint64_t)> hook = onDeliver;
            m.unlock();
            hook(id, time);
            m.lock();
        }
        return true;
    }
    bool DeliverSample(unsigned long, std::uint64_t, SampleType, MapOfMetadata &, unsigned long, unsigned long,
                       unsigned long, unsigned long, unsigned char *, unsigned long, local::tagColorPlaneIdType) override
    {
        // Nothing is recorded for this overload, not even an event.
        return false;
    }
    void NoVideoReceived(unsigned long) override {}
    void NewCalibrationEvent() override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("calibration");
        ++calibrationEvents;
    }
    void PutControlPacket(std::string const &markup) override
    {
        std::lock_guard<std::mutex> lock(m);
        events.push_back("document");
        documents.push_back(markup);
        cv.notify_all();
    }
    // As the display engine's stream manager answers: the site number and "Stream: " and the id.
    void GetStreamInfo(unsigned long const &id, std::string *site, std::string *name) const override
    {
        // An unknown id leaves both strings as they were. Stream 3 at site 1 gives "1" and
        // "Stream: 3".
        for (StreamInfo const &s : streams)
            if (s.id == id) {
                *site = std::to_string(s.site);
                *name = "Stream: " + std::to_string(id);
            }
    }
    unsigned long AddRefStreamControl(unsigned long) const override { return 1; }
    unsigned long ReleaseStreamControl(unsigned long) const override { return 0; }
    bool GetStreamIDFromSiteID(int, int &) const override { return false; }

    // Waits until pred holds (checked under the lock) or the bound passes.
    bool WaitFor(std::function<bool()> pred, int ms = 5000)
    {
        std::unique_lock<std::mutex> lock(m);
        // pred must not call DeliveryCount or anything else that locks m. It is checked at once,
        // after a wake-up and finally when the bound passes; only samples and documents wake it,
        // so a condition on streams or calibration events may be noticed late.
        return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
    }
    std::size_t DeliveryCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return deliveries.size();
    }
    StreamInfo const *Stream(unsigned long id) const
    {
        // The result points into streams, where a later stream can reallocate the storage, so use
        // it before releasing m.
        for (StreamInfo const &s : streams)
            if (s.id == id)
                return &s;
        return nullptr;
    }
    std::vector<Delivery> DeliveriesOf(unsigned long id) const
    {
        // The copies take no references of their own.
        std::vector<Delivery> out;
        for (Delivery const &d : deliveries)
            if (d.id == id)
                out.push_back(d);
        return out;
    }

    mutable std::mutex m;
    std::condition_variable cv;
    unsigned long nextId = 1;
    std::function<bool(SampleType)> refuse;
    // Called on the delivering thread, without the lock.
    std::function<void(unsigned long id, std::uint64_t time)> onDeliver;
    int refuseLensStreams = 0;
    std::vector<StreamInfo> streams;
    std::vector<Delivery> deliveries;
    std::vector<std::string> documents;
    // One list for all kinds of call, so a test can check their order across kinds.
    std::vector<std::string> events;
    int calibrationEvents = 0;
    struct { unsigned long rate; unsigned short channels, bits; unsigned long block, endTime; } audio{};
};

// The sources' log lines while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        // The observer captures this, so the destructor has to clear it; it sets an empty observer
        // and does not put back an earlier one.
        local::SetSourceLogObserver([this](std::string const &line) {
            std::lock_guard<std::mutex> lock(m);
            lines.push_back(line);
        });
    }
    ~LogCapture() { local::SetSourceLogObserver(local::SourceLogObserver()); }
    int Count(std::string const &part)
    {
        std::lock_guard<std::mutex> lock(m);
        int n = 0;
        // Counts lines, not occurrences: a line holding the text twice adds one.
        for (std::string const &l : lines)
            if (l.find(part) != std::string::npos)
                ++n;
        return n;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// A first-model lens: number n of count lenses, told apart by sigma.
inline local::CurvoLens CurvoLensNumber(unsigned n, unsigned count, float sigma = 0.885f)
{
    // The second angle grows by one radian a lens, 0.5, 1.5 and 2.5 for lenses 0 to 2, and the
    // extent follows the axis.
    local::SphericalVector axis(local::RadianAngle(0.2f), local::RadianAngle(0.5f + n));
    local::SphericalPolygon extent(axis, local::RadianAngle(1.4f), 0.75f);
    return local::CurvoLens(n, count, 640, 480, sigma, 0.01f, -0.02f, 0.03f, 5, -3, axis, extent, 3, false, false,
                            false);
}

// A grey camera JPEG plane of the suite's encoder: a current camera header (Curvo camera) in the
// reserved APP0 segment with lens, plane, slice size (0 x 0 for none) and optional calibration.
inline Bytes CameraJpeg(int w, int h, int lens, local::tagColorPlaneIdType plane, unsigned short sliceW,
                        unsigned short sliceH, local::CurvoLens const *calibration = nullptr, int seed = 0)
{
    testsupport::CameraPlaneSpec s = testsupport::WholePlane(w, h, lens);
    s.plane = plane;
    s.sliceWidth = sliceW;
    s.sliceHeight = sliceH;
    s.calibration = calibration;
    // The pattern wraps at 256: x 100, y 0, seed 0 gives 300, stored as 44. Each seed step shifts
    // all pixels by 17, so seeds 0 to 255 give different planes before encoding.
    return testsupport::CameraPlane(s, [seed](int x, int y) { return (x * 3 + y * 2 + seed * 17) & 0xFF; });
}

}  // namespace srctest
