#pragma once
// Recordings written through the container file object for the container-file source's tests
// and benchmark, and a harness that runs the source on its own thread and serves requests.
#include "SourceFixtures.h"

#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"
#include "lens/SensorLockedPtr.h"
#include "sources/VRIXFeedwell.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

namespace srctest {

const std::uint32_t kJPEG = 0x4A504547u;
const std::uint32_t kMJPG = 0x4D4A5047u;
const std::uint32_t kFMP4 = 0x464D5034u;
const std::uint32_t kQe10 = 0x51653130u;

inline ManagedBufferPtrType Buf(Bytes const &b)
{
    ManagedBufferPtrType out(static_cast<std::uint32_t>(b.size()));
    if (!b.empty())
        std::memcpy(out.get(), b.data(), b.size());
    return out;
}

inline Bytes Le(std::uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

class TempFolder
{
public:
    TempFolder()
    {
        char tmpl[] = "/tmp/srctestXXXXXX";
        if (char *d = mkdtemp(tmpl))
            m_path = d;
    }
    ~TempFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    std::string File(std::string const &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// What goes into a recording of grey camera JPEG planes, one plane per lens and frame.
struct RecordingSpec
{
    int lenses = 6;
    double frameRate = 25.0;
    std::uint32_t step = 40;     // ms between frames
    std::uint32_t last = 4000;   // time of the last frame
    int width = 64, height = 48;
    bool slices = true;          // slice size in the headers
    std::uint32_t codec = kJPEG;
};

// Writes the frames; the caller adds metadata with `more` before the object closes.
template <class More>
void WriteRecording(std::string const &path, RecordingSpec const &shape, More more)
{
    std::vector<Bytes> planes;
    for (int ccd = 0; ccd < shape.lenses; ++ccd)
        planes.push_back(CameraJpeg(shape.width, shape.height, ccd, local::eGray,
                                    shape.slices ? shape.width : 0, shape.slices ? shape.height : 0, nullptr, ccd));
    testsupport::CameraRecordingSpec r;
    r.lenses = shape.lenses;
    r.frameRate = shape.frameRate;
    r.step = shape.step;
    r.frames = static_cast<int>(shape.last / shape.step) + 1;  // 0, step, ... up to last
    r.codec = shape.codec;
    testsupport::WriteCameraRecording(
        path, r, [&](int lens, int) -> Bytes const & { return planes[std::size_t(lens)]; }, more);
}

inline void WriteRecording(std::string const &path, RecordingSpec const &shape)
{
    WriteRecording(path, shape, [](Vrix::CVRIX &) {});
}

// A recording of one compressed lens stream (CCD 0) written packet by packet: codec, codec header,
// and per frame (time, flags, first-plane bytes).
struct CodedFrame
{
    std::uint32_t time;
    std::uint8_t flags;
    Bytes bytes;
};

inline void WriteCodedRecording(std::string const &path, std::uint32_t codec, Bytes const &codecHeader,
                                std::vector<CodedFrame> const &frames)
{
    auto klv = [](Bytes &out, std::string const &key, std::uint8_t type, Bytes const &value) {
        out.push_back(static_cast<std::uint8_t>(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        out.push_back(type);
        Bytes n = Le(value.size(), 4);
        out.insert(out.end(), n.begin(), n.end());
        out.insert(out.end(), value.begin(), value.end());
    };
    Bytes header{0x00, 0x01};
    std::string video = "video";
    klv(header, "stream type", 13, Bytes(video.begin(), video.end()));
    klv(header, "codec", 15, Le(codec, 4));
    klv(header, "packaging", 4, Le(0, 2));
    klv(header, "CCD", 5, Le(0, 4));
    klv(header, "nColorPlanes", 5, Le(1, 4));
    klv(header, "nComponents", 5, Le(1, 4));
    if (!codecHeader.empty())
        klv(header, "codec header", 14, codecHeader);
    Vrix::CVRIXFile file(path.c_str(), Vrix::eCreateOrTruncate, nullptr);
    file.AddStream(1, header.data(), std::uint32_t(header.size()));
    for (CodedFrame const &f : frames) {
        Bytes payload{1, 0};  // one plane, id 0 (the MPEG planes carry no colour)
        Bytes n = Le(f.bytes.size(), 4);
        payload.insert(payload.end(), n.begin(), n.end());
        payload.insert(payload.end(), f.bytes.begin(), f.bytes.end());
        file.AppendPacket(1, f.time, 40, f.flags, payload.data(), std::uint32_t(payload.size()));
    }
}

// Runs the source on its own thread and serves requests one at a time. Deliveries are split by
// the request being served: serving k starts at Marks()[k] (serving 0 is the source's own first
// request).
class Harness
{
public:
    explicit Harness(std::string const &path, bool start = true) : source(path.c_str(), nullptr)
    {
        local::SetSourceLogObserver([this](std::string const &line) {
            {
                std::lock_guard<std::mutex> lock(logLock);
                lines.push_back(line);
            }
            if (line.find("Servicing VRIX request") != std::string::npos) {
                std::lock_guard<std::mutex> lock(client.m);
                marks.push_back(client.deliveries.size());
                ranges.push_back(line);
                client.cv.notify_all();
            }
        });
        holder = boost::make_shared<local::SensorCLockedPtr>();
        source.SetCalibrationObject(holder);
        done = std::async(std::launch::async, [this] { source.Run(&client, 0); });
        if (start)
            source.StartDeliveringSamples();
    }
    ~Harness()
    {
        source.Stop();
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            std::abort();  // the watchdog: Run did not end
        local::SetSourceLogObserver(local::SourceLogObserver());
    }
    // Waits (bounded) until the source's first request and `count` others began to be served.
    bool WaitServed(std::size_t count)
    {
        return client.WaitFor([&] { return served() >= count + 1; }, 10000);
    }
    // Queues the request and waits until it is no longer open.
    bool Serve(AbsFeedwell::RequestPtr const &request)
    {
        if (!WaitServed(0))
            return false;
        source.RequestSample(request);
        for (int i = 0; i < 1000 && request->IsOpen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !request->IsOpen();
    }
    // The lens deliveries of serving k (their stream is a lens stream).
    std::vector<Delivery> LensDeliveries(std::size_t k)
    {
        std::lock_guard<std::mutex> lock(client.m);
        std::vector<Delivery> out;
        std::size_t from = k < marks.size() ? marks[k] : client.deliveries.size();
        std::size_t to = k + 1 < marks.size() ? marks[k + 1] : client.deliveries.size();
        for (std::size_t i = from; i < to; ++i) {
            StreamInfo const *s = client.Stream(client.deliveries[i].id);
            if (s && (s->type == AbsFeedwellClient::eLensSample || s->type == AbsFeedwellClient::ePanoramicAudioVideo))
                out.push_back(client.deliveries[i]);
        }
        return out;
    }
    std::string Range(std::size_t k)
    {
        std::lock_guard<std::mutex> lock(client.m);
        return k < ranges.size() ? ranges[k] : "";
    }
    int Count(std::string const &part)
    {
        std::lock_guard<std::mutex> lock(logLock);
        int n = 0;
        for (std::string const &l : lines)
            n += l.find(part) != std::string::npos;
        return n;
    }
    // Servings begun (called with client.m held).
    std::size_t served() const { return marks.size(); }

    RecordingClient client;
    local::VRIXFeedwell source;
    boost::shared_ptr<local::SensorCLockedPtr> holder;
    std::mutex logLock;
    std::vector<std::string> lines;
    std::vector<std::size_t> marks;
    std::vector<std::string> ranges;
    std::future<void> done;
};

}  // namespace srctest
