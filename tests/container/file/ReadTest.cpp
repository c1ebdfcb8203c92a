// Reading recordings frame by frame into a callback, seeking, and whole streams as holders.
#include "RecordingFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace cfiletest;

namespace {

// One callback as a plain value. Equality covers the three fields, so a test can compare a whole
// sequence of calls, order included, with one expectation.
struct Call
{
    std::string slot;
    unsigned short stream;
    unsigned long time;
    bool operator==(Call const &o) const { return slot == o.slot && stream == o.stream && time == o.time; }
};

// Lets a failed comparison print calls in readable form, such as gps/7@200.
std::ostream &operator<<(std::ostream &os, Call const &c) { return os << c.slot << "/" << c.stream << "@" << c.time; }

// Each override passes through add(), which notes the call, and a few also keep a value from the
// holder. Subclasses replace add() alone to change what happens on delivery.
class Recorder : public Vrix::VrixReadCallback
{
public:
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        add("lens", h);
        frames.push_back(h);
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &h) override { add("horizon", h); }
    void SetGPSData(Vrix::GPSDataHolder const &h) override
    {
        add("gps", h);
        gps.push_back(h.GetGPSString());
    }
    void SetAttitudeData(Vrix::AttitudeDataHolder const &h) override { add("attitude", h); }
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &h) override { add("capture", h); }
    void SetCalibrationData(Vrix::CalibrationDataHolder const &h) override { add("calibration", h); }
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &h) override { add("viewport", h); }
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &h) override
    {
        add("balance", h);
        balanceCCD = h.GetCCDNo();
    }
    void SetInteractivityData(Vrix::InteractivityDataHolder const &h) override { add("interactivity", h); }
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &h) override { add("declination", h); }
    void SetAudioData(Vrix::AudioDataHolder const &h) override
    {
        add("audio", h);
        audioMs = h.GetAudioDuration();
    }
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &h) override { add("user:" + h.GetDataType(), h); }
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &h) override
    {
        add("other:" + h.GetMetadataType(), h);
    }
    void SetFileMetaData(Vrix::FileMetaDataHolder const &h) override { add("file", h); }

    // Only neighbouring repeats are dropped, so calls at 0, 0, 80, 80 give 0, 80. A time that came
    // back later would appear twice and reveal a wrong order.
    std::vector<unsigned long> times() const
    {
        std::vector<unsigned long> t;
        for (Call const &c : calls)
            if (t.empty() || t.back() != c.time)
                t.push_back(c.time);
        return t;
    }

    std::vector<Call> calls;
    std::vector<Vrix::LensFrameHolder> frames;
    std::vector<std::string> gps;
    // Starts at a value no test expects, so a result of 0 proves that the callback ran.
    int balanceCCD = -9;
    unsigned long audioMs = 0;

protected:
    virtual void add(std::string const &slot, Vrix::VrixDataHolder const &h)
    {
        calls.push_back({slot, h.GetStreamID(), h.GetPresentationTime()});
    }
};

// The test framework builds a new fixture for each test, so each one reads a freshly written
// recording.
class ReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        path = dir.file("rec.vrix");
        WriteStandard(path);
    }
    TempDir dir;
    std::string path;
};

TEST_F(ReadTest, FirstFrameInPriorityOrder)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder r;
    ASSERT_TRUE(v.ReadNextFrame(&r));
    // Calibration (126), then colour balance (127), then the rest by stream id.
    const std::vector<Call> expected = {
        {"calibration", kCalibration, 0}, {"balance", kColorBalance, 0}, {"file", kFileMeta, 0},
        {"lens", 1, 0}, {"lens", 2, 0}, {"lens", 3, 0}, {"lens", 4, 0}, {"lens", 5, 0}, {"lens", 6, 0},
        {"gps", kGPS, 0}, {"attitude", kAttitude, 0}, {"capture", kCaptureTime, 0}, {"audio", kAudio, 0},
        {"user:notes", kUserData, 0},
    };
    EXPECT_EQ(r.calls, expected);
    EXPECT_EQ(r.balanceCCD, 0);
    // The 500 ms are computed from the audio packet: 4000 samples at 8000 per second.
    EXPECT_EQ(r.audioMs, 500u);
    EXPECT_EQ(r.gps, std::vector<std::string>{"$GPGGA,0"});
    ASSERT_EQ(r.frames.size(), 6u);
    EXPECT_EQ(r.frames[2].GetCCD(), 2);
    EXPECT_EQ(r.frames[2].GetCodec(), kJPEG);
    EXPECT_EQ(r.frames[2].GetNumColorPlanes(), 4);
    EXPECT_EQ(r.frames[2].GetColorPlaneSize(local::eBlue), 11u);
    EXPECT_EQ(v.PeekNextPacketTime(), 40u);

    // The second frame holds just the six lens packets of time 40; the other streams have nothing
    // stamped then.
    Recorder second;
    ASSERT_TRUE(v.ReadNextFrame(&second));
    EXPECT_EQ(second.calls.size(), 6u);
    EXPECT_EQ(second.times(), std::vector<unsigned long>{40});
}

TEST_F(ReadTest, PlanePointersPointIntoTheCorePacket)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder r;
    v.ReadNextFrame(&r);
    Vrix::LensFrameHolder const &f = r.frames[0];
    unsigned char const *payload = f.GetPacket()->GetPayloadData();
    // With four planes the table is 1 + 5 * 4 bytes long, so the first plane starts at offset 21
    // of the packet's own payload.
    EXPECT_EQ(f.GetColorPlaneDataByIndex(0), payload + 1 + 5 * 4);
    // The holder kept by the callback outlives the object and still reads its bytes.
    Vrix::LensFrameHolder kept = f;
    // f refers to an element of this vector and must not be used after the clear. The copy in kept
    // shares the packet and keeps its bytes alive.
    r.frames.clear();
    EXPECT_EQ(kept.GetColorPlaneDataByIndex(3)[0], static_cast<std::uint8_t>(16 * 0 + 3 + 0));
}

TEST_F(ReadTest, WholeRecordingAndEnd)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder r;
    int frames = 0;
    while (v.ReadNextFrame(&r))
        ++frames;
    EXPECT_EQ(frames, kFrames);
    EXPECT_TRUE(v.EndOfPresentation());
    // The highest 32-bit value means that no packet is left.
    EXPECT_EQ(v.PeekNextPacketTime(), 0xFFFFFFFFu);
    const std::size_t before = r.calls.size();
    EXPECT_FALSE(v.ReadNextFrame(&r));
    EXPECT_EQ(r.calls.size(), before) << "nothing called at the end";
    EXPECT_EQ(r.gps.size(), 2u);
    // The duration is the start time of the last frame; nothing is added for how long that frame
    // is shown.
    EXPECT_EQ(v.GetDuration(), (kFrames - 1) * kFramePeriod);
    EXPECT_FALSE(v.ReadNextFrame(nullptr));
}

// The core's seek stands every stream on the packet presented at the time: one stamped then,
// else the one before it when that has no duration or lasts past the time. So a seek delivers
// the state at that time first (calibration, balance, the last GPS fix, the audio playing).
TEST_F(ReadTest, FramesSegmentsAndSeeks)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder none;
    // A count of 0 delivers nothing, not even the state at the requested time.
    EXPECT_FALSE(v.ReadFrames(0, 0, &none));
    EXPECT_TRUE(none.calls.empty());

    Recorder three;
    EXPECT_TRUE(v.ReadFrames(80, 3, &three));
    // The packets of time 0 are the state still valid at 80, such as calibration and audio. They
    // come on top of the three requested frames at 80, 120 and 160.
    EXPECT_EQ(three.times(), (std::vector<unsigned long>{0, 80, 120, 160}));
    EXPECT_EQ(std::count(three.calls.begin(), three.calls.end(), Call{"gps", kGPS, 0}), 1);
    EXPECT_EQ(three.frames.size(), 18u) << "three frames of six lenses";

    Recorder between;
    EXPECT_TRUE(v.ReadFrames(90, 3, &between));
    EXPECT_EQ(between.times(), (std::vector<unsigned long>{0, 80, 120, 160}))
        << "the frame presented at 90 is the one of 80";

    Recorder segment;
    // The end is inclusive: 280 is still delivered and 320 is next. A GPS fix is stamped exactly
    // 200, so the older one from 0 is not delivered.
    EXPECT_TRUE(v.ReadSegment(200, 280, &segment));
    EXPECT_EQ(segment.times(), (std::vector<unsigned long>{0, 200, 240, 280}));
    EXPECT_EQ(segment.gps, std::vector<std::string>{"$GPGGA,200"});
    EXPECT_EQ(v.PeekNextPacketTime(), 320u);

    Recorder late;
    // Past the end each stream stands on its last packet: calibration and others at 0, GPS at 200,
    // the lenses at 360.
    EXPECT_TRUE(v.ReadSegment(10000, 20000, &late));
    EXPECT_EQ(late.times(), (std::vector<unsigned long>{0, 200, 360})) << "the state at the end";
    EXPECT_TRUE(v.EndOfPresentation());

    v.SeekToPresentationTime(300);
    // The next time is 0, not 300, because the calibration packet valid at 300 is stamped 0 and is
    // due first.
    EXPECT_EQ(v.PeekNextPacketTime(), 0u);
    EXPECT_EQ(v.PeekNextPacketTimeStream(kGPS), 200u) << "the merged seek also moves the stream cursors";
    Recorder one;
    // Reading a single stream moves that stream's cursor: the fix of 200 is the last one, so the
    // second call finds nothing.
    EXPECT_TRUE(v.ReadNextFrameStream(kGPS, &one));
    EXPECT_FALSE(v.ReadNextFrameStream(kGPS, &one));
    EXPECT_EQ(one.gps, (std::vector<std::string>{"$GPGGA,200"}));
    // A stream number that is not in the recording reads as an ended stream and does not throw.
    EXPECT_FALSE(v.ReadNextFrameStream(255, &one));
    EXPECT_EQ(v.PeekPreviousPacketTimeStream(kGPS, 300), 200u);
    EXPECT_EQ(v.PeekPreviousPacketTimeStream(kGPS), 200u);
}

TEST_F(ReadTest, PreviousFrame)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder r;
    ASSERT_TRUE(v.ReadNextFrame(&r));
    Recorder back;
    EXPECT_FALSE(v.ReadPreviousFrame(&back)) << "nothing before the first frame";
    EXPECT_TRUE(back.calls.empty());
    // The failed step left the position at the first frame.
    EXPECT_EQ(v.PeekNextPacketTime(), 0u);
    // The failed step put the position back on frame 0, so these three reads deliver 0, 40 and 80
    // and not 40, 80 and 120.
    v.ReadNextFrame(&r);
    v.ReadNextFrame(&r);
    v.ReadNextFrame(&r); // frames 0, 40, 80 read
    Recorder b1, b2, b3;
    // Stepping back delivers the frame before the one read last: after 80 comes 40, then 0, then
    // failure.
    EXPECT_TRUE(v.ReadPreviousFrame(&b1));
    EXPECT_EQ(b1.frames.size(), 6u);
    EXPECT_EQ(b1.frames[0].GetPresentationTime(), 40u);
    EXPECT_TRUE(v.ReadPreviousFrame(&b2));
    EXPECT_EQ(b2.times(), std::vector<unsigned long>{0});
    EXPECT_FALSE(v.ReadPreviousFrame(&b3));
    EXPECT_TRUE(b3.calls.empty());
    Recorder after;
    v.ReadNextFrame(&after);
    EXPECT_EQ(after.times(), std::vector<unsigned long>{0}) << "a failed step stays at the frame";
}

TEST_F(ReadTest, WholeStreamsAsHolders)
{
    Vrix::CVRIX v(path.c_str(), nullptr);
    std::vector<Vrix::GPSDataHolder> gps = v.GetGPSEntries();
    ASSERT_EQ(gps.size(), 2u);
    EXPECT_EQ(gps[1].GetGPSString(), "$GPGGA,200");
    EXPECT_EQ(gps[1].GetPresentationTime(), 200u);
    EXPECT_EQ(v.GetAttitudeEntries().at(0).GetHeading(), 10.5);
    EXPECT_EQ(v.GetCaptureTimeEntries().at(0).GetSeconds(), 1700000000u);
    // The argument is the lens. Lens 3 has no colour balance, which gives an empty list and not an
    // error.
    EXPECT_EQ(v.GetColorBalanceEntries(0).at(0).GetBase(), 0x00FF0Au);
    EXPECT_TRUE(v.GetColorBalanceEntries(3).empty());
    EXPECT_EQ(v.GetFileMetaDataEntries().at(0).GetValue("version"), "2");
    EXPECT_EQ(v.GetCalibrationEntries().size(), 1u);
    EXPECT_TRUE(v.GetHorizonEntries().empty());
    EXPECT_TRUE(v.GetViewportPathEntries().empty());
    EXPECT_TRUE(v.GetDeclinationEntries().empty());
    std::vector<Vrix::AudioDataHolder> audio = v.GetAudioDataEntries("default");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].GetNumberOfSamples(), 4000);
    EXPECT_EQ(audio[0].GetSampleRate(), 8000);
    EXPECT_EQ(audio[0].GetFormat(), "PCM");
    EXPECT_EQ(audio[0].GetName(), "default");
    EXPECT_TRUE(v.GetAudioDataEntries("none").empty());
    EXPECT_EQ(v.GetStreamPresentationTimes(1).size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(v.GetStreamDurations(kAudio), std::vector<unsigned long>{500});
    std::vector<boost::shared_ptr<Vrix::VrixDataHolder> > data = v.GetStreamData(kUserData);
    ASSERT_EQ(data.size(), 1u);
    // The list holds base pointers, so the cast proves that the holder was created as the type its
    // stream header asks for.
    EXPECT_TRUE(dynamic_cast<Vrix::UserDefinedDataHolder *>(data[0].get()));
    EXPECT_TRUE(v.GetStreamData(255).empty());
    EXPECT_EQ(v.GetFirstLensEntry(5)->GetCCD(), 5);
    // Without a stream for that lens the result is a null pointer, so callers have to test it
    // before use.
    EXPECT_FALSE(v.GetFirstLensEntry(9));
    // IsPacketAt wants the exact start time, while PacketExistsAt accepts any time the packet
    // covers. The end is exclusive: audio from 0 lasting 500 covers 499 but not 500.
    EXPECT_TRUE(v.IsPacketAt(1, 40));
    EXPECT_FALSE(v.IsPacketAt(1, 41));
    EXPECT_TRUE(v.PacketExistsAt(kAudio, 499));
    EXPECT_FALSE(v.PacketExistsAt(kAudio, 500));
    EXPECT_EQ(v.GetVideoFrameStartTimeAt(40), 40u);
    EXPECT_EQ(v.GetVideoFrameStartTimeAt(45), 40u) << "a frame of duration 0 lasts until the next";
    // Stream 255 merely gives empty results above, but 300 is rejected with an exception.
    EXPECT_THROW(v.IsPacketAt(300, 0), Vrix::VrixError);
}

TEST(ReadKinds, InteractivityUnknownAndSkippedFrames)
{
    TempDir dir;
    const std::string path = dir.file("kinds.vrix");
    local::CInteractivity a, b, c, d;
    {
        Writer w(path);
        w.stream(1, VideoHeader(0, 0x464D5034u, 1));
        w.stream(2, VideoHeader(1, kJPEG, 1).u16("packaging", 1));
        w.stream(3, MetaHeader("Interactivity metadata"));
        w.stream(4, MetaHeader("Interactivity metadata"));
        w.stream(5, Klv().str("stream type", "metadata").str("metadata type", "Weather"));
        w.stream(6, Klv().str("stream type", "thumbnail"));
        w.stream(7, MetaHeader("Compass Declination metdata"));
        w.stream(8, MetaHeader("Horizon metadata"));
        w.stream(9, MetaHeader("ViewportPath metadata"));
        w.packet(6, 0, Bytes{1});
        w.packet(1, 40, FourPlanes(0, 40), 3);
        w.packet(1, 80, FourPlanes(0, 80), 4);
        w.packet(2, 80, FourPlanes(1, 80));
        // The payloads come from the holder itself, so the test depends on no hand-written byte
        // layout.
        const ManagedBufferPtrType pd = Vrix::InteractivityDataHolder(d).GetPacket()->GetPayload();
        w.file().AppendPacket(3, 120, 0, 0, pd.get(), pd.size());
        const ManagedBufferPtrType pa = Vrix::InteractivityDataHolder(a).GetPacket()->GetPayload();
        const ManagedBufferPtrType pb = Vrix::InteractivityDataHolder(b).GetPacket()->GetPayload();
        const ManagedBufferPtrType pc = Vrix::InteractivityDataHolder(c).GetPacket()->GetPayload();
        // This packet of 200 is appended before the one of 160 on stream 4. Order in the file is
        // therefore not order in time, and the reader has to merge the streams.
        w.file().AppendPacket(3, 200, 0, 0, pa.get(), pa.size());
        w.file().AppendPacket(4, 160, 0, 0, pb.get(), pb.size());
        w.file().AppendPacket(4, 240, 0, 0, pc.get(), pc.size());
        w.packet(5, 280, Bytes{7, 7});
        w.packet(7, 320, Klv().f64("Compass Declination", 2.5));
        w.packet(8, 320, Klv().f64("H", 1).f64("P", 2).f64("B", 3));
        w.packet(9, 320, Klv().f64("ViewportPath Az", 1).f64("ViewportPath El", 2).f64("ViewportPath Roll", 3)
                             .f64("ViewportPath Fov", 4));
    }
    Vrix::CVRIX v(path.c_str(), nullptr);
    Recorder r;
    // False does not always mean the end: here it only says that nothing was delivered. A loop
    // that stops at the first false would never get to time 40, so this read stands outside the
    // loop below.
    EXPECT_FALSE(v.ReadNextFrame(&r)) << "a frame of an unknown stream delivers nothing";
    EXPECT_EQ(v.PeekNextPacketTime(), 40u) << "but is consumed";
    EXPECT_TRUE(v.ReadNextFrame(&r));
    EXPECT_EQ(r.calls.back(), (Call{"lens", 1, 40})) << "flags 3 are delivered";
    const std::size_t before = r.calls.size();
    EXPECT_TRUE(v.ReadNextFrame(&r)) << "flags 4 and packaging 1 skipped, still true";
    EXPECT_EQ(r.calls.size(), before);
    while (v.ReadNextFrame(&r)) {
    }
    // Only the calls made after the skipped frame are compared; the lens frame of 40 was checked
    // above.
    const std::vector<Call> tail(r.calls.begin() + static_cast<long>(before), r.calls.end());
    const std::vector<Call> expected = {
        {"interactivity", 3, 120}, {"interactivity", 4, 160}, {"interactivity", 3, 200},
        {"interactivity", 4, 240}, {"other:Weather", 5, 280}, {"declination", 7, 320},
        {"horizon", 8, 320}, {"viewport", 9, 320},
    };
    EXPECT_EQ(tail, expected);

    std::vector<Vrix::InteractivityDataHolder> figures = v.GetInteractivityEntries();
    ASSERT_EQ(figures.size(), 4u) << "merged from two streams";
    EXPECT_EQ(figures[0].GetPresentationTime(), 120u);
    EXPECT_EQ(figures[1].GetPresentationTime(), 160u);
    // The figure third in time is a, at 200 on stream 3. Listing stream 3 completely before stream
    // 4 would put b here.
    EXPECT_TRUE(figures[2] == a.GetID());
    cfiletest::OpenVRIX o(path.c_str(), nullptr);
    // Both start at 1, a value the lookup cannot return here, so a match proves that they were
    // written. After a miss the time must be left as it was.
    unsigned long time = 1;
    unsigned short stream = 1;
    EXPECT_TRUE(o.LookupInteractivityObject(c.GetID(), time, stream));
    EXPECT_EQ(time, 240u);
    EXPECT_EQ(stream, 4);
    time = 1;
    EXPECT_FALSE(o.LookupInteractivityObject(local::GUID::CGUID::generate(), time, stream));
    EXPECT_EQ(time, 1u);
    EXPECT_EQ(v.GetDeclinationEntries().at(0).GetDeclination(), 2.5);
    EXPECT_EQ(v.GetHorizonEntries().at(0).GetPitch(), 2);
    EXPECT_EQ(v.GetViewportPathEntries().at(0).GetFov(), 4);
    // The packet is a valid lens payload taken from stream 1. The null result therefore comes from
    // the header of stream 2, which the first argument selects.
    EXPECT_EQ(v.DataFactory(2, v.GetStreamData(1).at(0)->GetPacket()), boost::shared_ptr<Vrix::VrixDataHolder>())
        << "packaging other than 0 gives no holder";
}

TEST(ReadKinds, IndependentFramesAndDuration)
{
    TempDir dir;
    const std::string path = dir.file("ind.vrix");
    {
        Writer w(path);
        w.stream(1, VideoHeader(0, 0x51653130u, 1));
        w.stream(2, MetaHeader("GPS metadata"));
        // The frames run from 9760 to 9960 in steps of 40, with intra frames (flags 0) at 9760 and
        // 9880.
        const std::uint8_t flags[] = {0, 2, 3, 0, 2, 2};
        for (int i = 0; i < 6; ++i)
            w.packet(1, 9760 + i * 40, FourPlanes(0, 0), flags[i]);
        w.packet(2, 9000, Klv().str("gps sentence", "x"));
    }
    Vrix::CVRIX v(path.c_str(), nullptr);
    // The duration is the latest packet time itself; the first time, 9000, is not subtracted.
    EXPECT_EQ(v.GetDuration(), 9960u);
    EXPECT_EQ(v.GetIndependentPrevious(1, 9840), 9760u);
    EXPECT_EQ(v.GetIndependentNext(1, 9840), 9880u);
    // The search backwards includes the given time, the search forwards does not. From 9880 the
    // previous intra frame is 9880 itself, and there is no next one.
    EXPECT_EQ(v.GetIndependentPrevious(1, 9880), 9880u);
    EXPECT_EQ(v.GetIndependentNext(1, 9880), 0xFFFFFFFFu);
    // Both values are input and output. The range is widened to the intra frames around it: 9800
    // moves back to 9760 and 9840 forward to 9880.
    unsigned long start = 9800, end = 9840;
    EXPECT_TRUE(v.GetIndependentFrameTimeRange(&start, &end));
    EXPECT_EQ(start, 9760u);
    EXPECT_EQ(end, 9880u);
    EXPECT_THROW(v.GetIndependentFrameTimeRange(nullptr, &end), Vrix::VrixError);
    EXPECT_EQ(v.GetIndependentPrevious(255, 0), 0xFFFFFFFFu);
}

// A callback that calls back into the object it is read from.
class Reentrant : public Recorder
{
public:
    Reentrant(Vrix::CVRIX &v) : m_v(v) {}
    // inside tells the test that a callback is running, and release lets it return. They are
    // atomic because two threads use them.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};

protected:
    void add(std::string const &slot, Vrix::VrixDataHolder const &h) override
    {
        Recorder::add(slot, h);
        // Neither flag is ever reset, so only the first callback waits; the later ones of the same
        // frame pass straight through.
        inside = true;
        // Same thread: the recursive lock lets these through.
        lookups += m_v.GetNumberOfLenses() == 6 && m_v.HasGPSStream() && m_v.PeekNextPacketTime() != 0xFFFFFFFFu;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

public:
    // Grows by one for each callback in which the three queries gave the expected answers, so
    // equality with the number of calls means that none of them failed.
    int lookups = 0;

private:
    // Only a reference, so the object has to be created before the callback and destroyed after
    // it.
    Vrix::CVRIX &m_v;
};

TEST(ReadThreads, CallbackReentersWhileAnotherThreadWaits)
{
    TempDir dir;
    const std::string path = dir.file("rec.vrix");
    WriteStandard(path);
    Vrix::CVRIX v(path.c_str(), nullptr);
    Reentrant cb(v);
    std::atomic<bool> otherDone{false};
    std::thread reader([&] { v.ReadNextFrame(&cb); });
    // The second thread may start only once the reader is inside a callback and holds the lock;
    // otherwise it could get through first.
    while (!cb.inside)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread other([&] {
        v.GetNumberOfLenses();
        otherDone = true;
    });
    // Gives the second thread time to finish if nothing holds it back. A slow start cannot make
    // the check below fail, as the flag simply stays false.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(otherDone) << "the second thread waits for the read";
    // Has to come before the join, because the reader cannot return until its callback is
    // released.
    cb.release = true;
    reader.join();
    other.join();
    EXPECT_TRUE(otherDone);
    EXPECT_EQ(cb.lookups, static_cast<int>(cb.calls.size()));
    EXPECT_EQ(cb.calls.size(), 14u);
}

TEST(ReadThreads, TwoReadersShareOneObject)
{
    TempDir dir;
    const std::string path = dir.file("rec.vrix");
    WriteStandard(path);
    Vrix::CVRIX v(path.c_str(), nullptr);
    std::mutex m;
    std::vector<unsigned long> seen;
    // Replaces add() without calling the base, so calls stays empty and only the shared list is
    // filled. The list has its own mutex, so it does not depend on the lock of the object under
    // test.
    class Sink : public Recorder
    {
    public:
        Sink(std::mutex &m, std::vector<unsigned long> &seen) : m_m(m), m_seen(seen) {}

    protected:
        void add(std::string const &, Vrix::VrixDataHolder const &h) override
        {
            std::lock_guard<std::mutex> g(m_m);
            m_seen.push_back(h.GetPresentationTime());
        }

    private:
        std::mutex &m_m;
        std::vector<unsigned long> &m_seen;
    };
    Sink a(m, seen), b(m, seen);
    // Each thread reads until nothing is left, so a frame goes to one of the two, whichever asks
    // first.
    std::thread t1([&] { while (v.ReadNextFrame(&a)) {} });
    std::thread t2([&] { while (v.ReadNextFrame(&b)) {} });
    t1.join();
    t2.join();
    // Every packet once, frames never interleaved.
    EXPECT_EQ(seen.size(), 14u + 6u * (kFrames - 1) + 1u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

} // namespace

namespace {

TEST(ReadKinds, ViewportPathSplitInterpolatesTowardsTheNextPacket)
{
    TempDir dir;
    const std::string path = dir.file("vp.vrix");
    {
        Writer w(path);
        w.stream(2, MetaHeader("ViewportPath metadata"));
        // The azimuth goes from 350 to 10, which is 20 degrees across north or 340 the other way.
        // The trailing 5 is the packet's flags.
        w.packet(2, 0, Klv().f64("ViewportPath Az", 350).f64("ViewportPath El", 0).f64("ViewportPath Roll", 0)
                           .f64("ViewportPath Fov", 60), 5);
        w.packet(2, 1000, Klv().f64("ViewportPath Az", 10).f64("ViewportPath El", 0).f64("ViewportPath Roll", 0)
                              .f64("ViewportPath Fov", 80));
    }
    Vrix::CVRIX v(path.c_str(), nullptr);
    std::vector<Vrix::ViewportPathDataHolder> path2 = v.GetViewportPathEntries();
    ASSERT_EQ(path2.size(), 2u);
    double az = 0, el = 0, roll = 0, fov = 0;
    unsigned long t = 0;
    // Returns the values and time of the packet that follows, which is what split() interpolates
    // towards.
    EXPECT_TRUE(path2[0].GetNextDataTime(az, el, roll, fov, t));
    EXPECT_EQ(t, 1000u);
    EXPECT_EQ(az, 10);
    // 500 is halfway to 1000, so the azimuth is 350 + 20 / 2 = 360 and the field of view 60 + 20 /
    // 2 = 70. Going the long way round would give 180.
    Vrix::VrixPacketPair parts = path2[0].split(500);
    EXPECT_EQ(parts.first, path2[0].GetPacket()) << "this packet, shared and unchanged";
    // The new packet is in no file, so the holder gets an empty file pointer; the getters used
    // below read only the packet.
    Vrix::ViewportPathDataHolder cut(parts.second, boost::shared_ptr<Vrix::CVRIXFile>());
    EXPECT_EQ(cut.GetAz(), 360) << "the short way, not brought back into range";
    EXPECT_EQ(cut.GetFov(), 70);
    EXPECT_EQ(cut.GetPresentationTime(), 500u);
    EXPECT_EQ(cut.GetDuration(), 0u);
    // Flags and stream number come from the packet that was split, while the time is the split
    // time.
    EXPECT_EQ(cut.GetPacketFlags(), 5);
    EXPECT_EQ(cut.GetStreamID(), 2);

    EXPECT_FALSE(path2[1].GetNextDataTime(az, el, roll, fov, t));
    // With no later packet there is nothing to interpolate towards, so the new packet repeats the
    // values of the last one at the split time.
    parts = path2[1].split(1500);
    Vrix::ViewportPathDataHolder last(parts.second, boost::shared_ptr<Vrix::CVRIXFile>());
    EXPECT_EQ(last.GetAz(), 10);
    EXPECT_EQ(last.GetFov(), 80);
    EXPECT_EQ(last.GetPresentationTime(), 1500u);
}

} // namespace
