// The older capture file source: the frame clock as a table, requests forwards and in reverse on
// files laid out from the format's tables, one- and four-plane lens samples, the horizon, GPS
// sentences keyed to frames across midnight, both forms of the lens-orientation override, and
// control from another thread.
#include "LegacyFixtures.h"

#include "capture/oxc/OXCFile.h"
#include "imaging/JPEGWrapper.h"
#include "lens/CurvoSensor.h"
#include "playback/RCLensSample.h"
#include "sources/OXCFeedwell.h"
#include "tests/capture/OxcBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

using namespace srctest;
using local::OXCFeedwell;

namespace {

// Builds a complete sentence around the given time. The date field stays 230394 whatever the time,
// so a step over midnight shows only as the time of day falling, from 235959 to 000000.
std::string Rmc(std::string const &time)
{
    std::string body = "GPRMC," + time + ",A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
    unsigned sum = 0;
    // The checksum is the exclusive-or of the characters between "$" and "*", which is why both
    // are added after the loop. Exclusive-or of bytes never exceeds 0xFF, so the tail is three
    // characters and a terminator.
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

std::string OxcFile(TempFolder const &dir, std::string const &name, oxcbytes::Layout const &layout)
{
    std::string const path = dir.File(name);
    oxcbytes::WriteFile(path, oxcbytes::Build(layout).bytes);
    return path;
}

// A flat grey 32 x 16 camera record without slice data, as a one-plane camera writes it.
Bytes GreyRecord(int lens, int frame)
{
    // Each lens has its own grey and the frames cycle through five shades: lens 2 of frame 7 gets
    // 40 + 60 + 2 = 102. The largest value, 194 for lens 5, still fits a byte.
    Bytes grey(32 * 16, std::uint8_t(40 + 30 * lens + frame % 5));
    testsupport::CameraFrameSpec s;
    s.lens = lens;
    s.plane = local::eGray;
    s.sequence = std::uint32_t(frame);
    // The time code steps by one a frame whatever rate the layout gives. The delivery times
    // expected in the request test follow the layout's frame rate instead, at 20 ms a frame.
    s.timeCode[0] = 1000 + std::uint32_t(frame);
    s.timeCode[1] = 250;
    return testsupport::CameraFrame(testsupport::OwnJpeg(32, 16, {grey}), s);
}

// The result is indexed by frame, then by lens. Only a plane count of 4 takes the shared builder;
// any other count gets one grey record for each of the six lenses, so tests pass 1 or 4.
oxcbytes::Layout Frames(int planes, int count, float rate)
{
    oxcbytes::Layout l;
    l.planes = planes;
    l.frameRate = rate;
    if (planes == 4) {
        l.frames = oxcbytes::Frames(planes, count);
        return l;
    }
    for (int f = 0; f < count; ++f) {
        std::vector<Bytes> lenses;
        for (int lens = 0; lens < 6; ++lens)
            lenses.push_back(GreyRecord(lens, f));
        l.frames.push_back(lenses);
    }
    return l;
}

// The ini file's folder for as long as it lives.
class IniFolder
{
public:
    // The environment belongs to the whole process, so the object must exist before the code under
    // test looks for its settings, and two overlapping ones must end in reverse order to restore
    // the right value.
    explicit IniFolder(TempFolder const &dir) : m_dir(dir.File("config"))
    {
        char const *old = std::getenv("XDG_CONFIG_HOME");
        // Kept apart from the value, because a variable that was unset must be unset again and not
        // left as an empty string.
        m_had = old != nullptr;
        // The text is copied because the pointer from getenv may stop being valid once setenv
        // changes the variable.
        if (old)
            m_old = old;
        std::system(("mkdir -p '" + m_dir + "/qelta'").c_str());
        setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    ~IniFolder()
    {
        if (m_had)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The override test calls this once a case and relies on the new text replacing the old:
    // records left from an earlier case would give "another camera's" an override it must not
    // find.
    void Write(std::string const &text) { WriteBytes(m_dir + "/qelta/Reelwright.ini", Bytes(text.begin(), text.end())); }

private:
    std::string m_dir, m_old;
    bool m_had = false;
};

// Lens sample deliveries by lens (the stream's site), in order.
std::map<int, std::vector<Delivery>> ByLens(RecordingClient &client)
{
    std::lock_guard<std::mutex> lock(client.m);
    std::map<int, std::vector<Delivery>> out;
    for (Delivery const &d : client.deliveries) {
        StreamInfo const *s = client.Stream(d.id);
        if (s && s->type == AbsFeedwellClient::eLensSample)
            out[s->site].push_back(d);
    }
    return out;
}

}  // namespace

TEST(OxcSource, FrameClock)
{
    TempFolder dir;
    OXCFeedwell source(OxcFile(dir, "a.oxc", Frames(1, 30, 15.0f)).c_str());
    EXPECT_EQ(source.GetNumberFrames(), 30u);
    EXPECT_EQ(source.GetFrameRate(), 15.0f);
    EXPECT_EQ(source.GetSessionStart(), local::CTimeCode(0, 0));
    // The stop is the time of the last frame, not the end of its display: 29 / 15 s is 1.933 s,
    // cut to whole milliseconds.
    EXPECT_EQ(source.GetSessionStop(), local::CTimeCode(1, 933000));
    // Times are cut down to whole milliseconds. Frame 15 comes out at 999 and not 1000, so a
    // change to the arithmetic or its rounding shows here.
    struct Case {
        unsigned long frame, time;
    } const frames[] = {{0, 0}, {1, 66}, {15, 999}, {29, 1933}};
    for (Case const &c : frames)
        EXPECT_EQ(source.FrameToTime(c.frame), c.time) << c.frame;
    // The way back is not an exact inverse: frame 1 is at 66 ms, but 66 ms still belongs to frame
    // 0, since 66 * 15 / 1000 is 0.99. Times past the end stop at 30, one more than the last frame
    // number.
    struct Back {
        unsigned long ms, frame;
    } const times[] = {{0, 0}, {66, 0}, {67, 1}, {1000, 15}, {1999, 29}, {2000, 30}, {99999, 30}};
    for (Back const &c : times)
        EXPECT_EQ(source.TimeToFrame(c.ms), c.frame) << c.ms;
    // The constructor does not report a file that cannot be opened; it shows as a source with no
    // frames.
    OXCFeedwell missing(dir.File("none.oxc").c_str());
    EXPECT_EQ(missing.GetNumberFrames(), 0u);
    EXPECT_EQ(missing.GetFrameRate(), 7.5f) << "a source without a rate counts 7.5 frames a second";
}

TEST(OxcSource, RequestsForwardsAndInReverse)
{
    TempFolder dir;
    // 50 frames a second keeps the paced reads short.
    std::string const path = OxcFile(dir, "r.oxc", Frames(1, 60, 50.0f));
    SourceRun<OXCFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 6; }));
    // Gives a surplus seventh delivery time to arrive; the wait above would be content with six or
    // more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(run.client.DeliveryCount(), 6u) << "the first request: frame 0's six lenses";
    // At 50 frames a second a frame lasts 20 ms, so 200 ms is frame 10 and 400 ms is frame 20. In
    // reverse the same range is taken, 20 to 24, and delivered from its far end. An amount in
    // seconds is multiplied by the rate, then cut off at the file's 60 frames.
    struct Case {
        unsigned long time;
        int amount;
        bool seconds, reverse;
        std::vector<unsigned long> frames;
    } const cases[] = {
        {200, 1, false, false, {10}},
        {1000, 1, true, false, {50, 51, 52, 53, 54, 55, 56, 57, 58, 59}},  // 50 frames asked, 10 there
        {400, 5, false, true, {24, 23, 22, 21, 20}},
        {5000, 3, false, false, {}},  // past the end
    };
    for (Case const &c : cases) {
        // Marks where this request's deliveries will begin, because the client's list keeps
        // growing over all the cases.
        std::size_t const before = run.client.DeliveryCount();
        auto request = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, c.time, c.amount));
        if (c.seconds)
            request->setUnits(ZEB::ISampleRequest::eSeconds);
        request->setDeliverInReverse(c.reverse);
        ASSERT_TRUE(run.Serve(request));
        // A request counts as filled even when it lies past the end and delivers nothing.
        EXPECT_TRUE(request->IsFilled());
        // Held to the end of the iteration, so it is released before the next case makes the
        // source deliver again.
        std::lock_guard<std::mutex> lock(run.client.m);
        std::vector<unsigned long> got;
        std::size_t lensSamples = 0;
        for (std::size_t i = before; i < run.client.deliveries.size(); ++i) {
            Delivery const &d = run.client.deliveries[i];
            if (run.client.Stream(d.id)->type != AbsFeedwellClient::eLensSample)
                continue;
            // The first of every six lens samples names the frame: a time of 480 ms gives 480 / 20
            // = 24. This relies on the six lenses of a frame arriving together.
            if (lensSamples++ % 6 == 0)
                got.push_back(static_cast<unsigned long>(d.time / 20));
        }
        EXPECT_EQ(got, c.frames) << c.time;
        // The frame list alone would accept a last frame with some lenses missing; the total
        // catches that.
        EXPECT_EQ(lensSamples, 6 * c.frames.size()) << c.time;
    }
    run.Finish();
    auto lenses = ByLens(run.client);
    ASSERT_EQ(lenses.size(), 6u);
    for (auto const &l : lenses) {
        // The first delivery of each lens comes from the opening request for frame 0. The cast is
        // valid because ByLens keeps only streams of lens samples.
        auto *sample = static_cast<RCLensSample *>(l.second[0].sample->GetRCSample());
        EXPECT_TRUE(sample->IsComplete());
        EXPECT_NE(sample->GetSample(sample->GetColor(0)), nullptr);
        EXPECT_EQ(int(sample->GetColor(1)), int(ZEB::eNoColorPlane)) << "one plane";
    }
}

TEST(OxcSource, FourPlaneLensSamplesAndTheirStampedSlices)
{
    TempFolder dir;
    std::string const path = OxcFile(dir, "four.oxc", Frames(4, 3, 50.0f));
    LogCapture log;
    SourceRun<OXCFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 6; }));
    run.Finish();
    auto lenses = ByLens(run.client);
    ASSERT_EQ(lenses.size(), 6u);
    for (auto const &l : lenses) {
        auto *sample = static_cast<RCLensSample *>(l.second[0].sample->GetRCSample());
        // A set, so the order in which the sample lists its planes does not matter; slots without
        // a plane are left out.
        std::set<int> planes;
        for (unsigned i = 0; i < 8; ++i)
            if (sample->GetColor(i) != ZEB::eNoColorPlane)
                planes.insert(int(sample->GetColor(i)));
        EXPECT_EQ(planes, (std::set<int>{0, 1, 2, 3})) << l.first;
        ZEB::ISample *plane = sample->GetSample(local::tagColorPlaneIdType(2));
        ASSERT_NE(plane, nullptr);
        local::CConstJPEGWrapper header(plane->GetSampleBuffer(), plane->GetSampleSize());
        // Width and height start at zero, so the checks below cannot pass unless the slice data
        // was read from the header.
        unsigned short x, y, w = 0, h = 0;
        header.GetSliceInfo(&x, &y, &w, &h);
        EXPECT_EQ(w, 32);
        EXPECT_EQ(h, 16);
    }
}

TEST(OxcSource, HorizonAndGPSAcrossMidnight)
{
    TempFolder dir;
    // Eight frames at 2 a second last four seconds. The last sentence below is 31 s after the
    // first, which makes it frame 62, and it is dropped.
    oxcbytes::Layout l = Frames(1, 8, 2.0f);
    l.horizon[0] = 12.5;
    l.horizon[2] = -3.0;
    // Keys at 2 frames a second: 0 (23:59:59), 2 (00:00:00, the next day), 4; the last is past the file.
    for (std::string t : {"235959", "000000", "000001", "000030"})
        l.gps.push_back(Rmc(t) + "\r\n");
    std::string const path = OxcFile(dir, "g.oxc", l);
    {
        // Reads the keys directly from the file first. The reader goes away with this block,
        // before the source opens the same path.
        COXCFile reader(path.c_str());
        ASSERT_TRUE(reader.IsOpen());
        std::vector<local::OXCGPSSentence> keyed;
        ASSERT_TRUE(local::ReadGPSSentences(reader, keyed));
        ASSERT_EQ(keyed.size(), 3u);
        EXPECT_EQ(keyed[0].frame, 0u);
        EXPECT_EQ(keyed[1].frame, 2u);
        EXPECT_EQ(keyed[2].frame, 4u);
        // The line ending written to the file is not part of the sentence that comes back.
        EXPECT_EQ(keyed[1].sentence, Rmc("000000"));
        double hd, p, b;
        EXPECT_TRUE(reader.GetHorizon(hd, p, b));
        EXPECT_EQ(hd, 12.5);
        EXPECT_EQ(b, -3.0);
    }
    // The file's own sentences serve the frames whose headers carry no GPS: one a frame.
    auto source = std::make_unique<SourceRun<OXCFeedwell>>(path, false);
    source->source.SetIndexBySeqNum();  // sample times are frame numbers
    // The run was created without starting it, so that the switch to sequence numbers takes effect
    // before the first sample is delivered.
    source->source.StartDeliveringSamples();
    auto request = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, 8));
    ASSERT_TRUE(source->Serve(request));
    source->Finish();
    RecordingClient &client = source->client;
    std::lock_guard<std::mutex> lock(client.m);
    // Zero stands for "not found" here, which the two assertions after the loop rely on.
    unsigned long gps = 0, horizon = 0;
    for (StreamInfo const &s : client.streams) {
        if (s.type == AbsFeedwellClient::eGPS)
            gps = s.id;
        if (s.type == AbsFeedwellClient::eHorizon)
            horizon = s.id;
    }
    ASSERT_NE(gps, 0u);
    ASSERT_NE(horizon, 0u);
    // DeliveriesOf is called with the client's mutex already held, so it must not lock that mutex
    // itself.
    EXPECT_FALSE(client.DeliveriesOf(horizon).empty());
    // A set, because a frame's time may be delivered more than once, for instance by the opening
    // request for frame 0. All eight times must be there although only three sentences have keys:
    // a sentence goes on serving the frames up to the next key.
    std::set<std::uint64_t> gpsTimes;
    for (Delivery const &d : client.DeliveriesOf(gps))
        gpsTimes.insert(d.time);
    EXPECT_EQ(gpsTimes, (std::set<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(OxcSource, LensOrientationOverrides)
{
    TempFolder dir;
    IniFolder ini(dir);
    std::string const path = OxcFile(dir, "o.oxc", Frames(1, 1, 10.0f));
    Bytes const record = oxcbytes::Record(4, 2, 0, 0);
    // The first row for camera 2 is blank and must not hide the full one after it. The row for
    // camera 3 must have no effect here, since the header passed in names lens 2.
    std::string const curvo =
        "[Curvo Lens Orientations 77]\n"
        "sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,phi1,"
        "lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,rendering order, PTZ\n"
        "-1,2,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
        "-1,2,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,-30,-20.4,29.6,20.4,29.6,20.4,-30,0,0,2.35001,0,0,0,-2.35001,0,"
        "0,0,1,5,0\n"
        "-1,3,No Date,No Time,1616,1216,5,0,0,0,0,0,-20.4,30.4,-20.4,89.6,20.4,89.6,20.4,30.4,0,60,2.35001,0,0,0,-2.35001,"
        "0,0,0,1,4,0\n";
    // Each list has one value a lens, so lens 2 takes the third: h 33 and v 95.
    std::string const records = "[Lens Orientations 77]\nh=0,0,33,0,0,0\nv=90,90,95,90,90,90\n";
    // The number in a section's name must equal the camera number passed to UpdateCalibration, 77.
    // With both sections present the width tells which one was used: 1616 from the curvo row, 64
    // from the records.
    struct Case {
        std::string name, ini;
        bool updated;
        float width;  // of lens 2 in the new calibration
    } const cases[] = {
        {"no ini section", "[Lens Orientations 5]\nh=1,2,3,4,5,6\n", false, 0},
        {"records", records, true, 64},  // the 32 x 16 slice doubled
        {"curvo section first", curvo + records, true, 1616},
        {"another camera's", "[Curvo Lens Orientations 78]\n-1\n", false, 0},
    };
    for (Case const &c : cases) {
        ini.Write(c.ini);
        OXCFeedwell source(path.c_str());
        // The source and the test share this holder; an update puts a new sensor into it, which
        // the test then reads back.
        auto holder = boost::make_shared<local::SensorCLockedPtr>();
        std::vector<boost::shared_ptr<local::CurvoLens>> six;
        for (unsigned n = 0; n < 6; ++n)
            six.push_back(boost::shared_ptr<local::CurvoLens>(new local::CurvoLens(CurvoLensNumber(n, 6))));
        holder->Set(local::RCPtr<local::Sensor>::share(new local::CurvoSensor(six)));
        source.SetCalibrationObject(holder);
        // SetSliceInfo writes into the record's own bytes, so each case works on a fresh copy.
        Bytes copy = record;
        local::CJPEGWrapper header(copy.data(), unsigned(copy.size()));
        header.SetSliceInfo(0, 0, 32, 16);
        // Planes 0-3 are Bayer planes of an image twice the size.
        EXPECT_EQ(source.UpdateCalibration(header, 77), c.updated) << c.name;
        if (!c.updated)
            continue;
        local::RCPtr<local::Sensor> now = holder->Get();
        ASSERT_EQ(now->getNumberOfLenses(), 6) << c.name;
        local::Lens *lens = now->getLens(2);
        ASSERT_NE(lens, nullptr) << c.name;
        EXPECT_EQ(lens->getLensImageWidth(), c.width) << c.name;
        EXPECT_EQ(now->getLens(3)->getLensImageWidth(), 640.0f) << c.name << ": the other lenses stay";
        // An override already applied is not reported again. Each case therefore needs its own
        // source.
        EXPECT_FALSE(source.UpdateCalibration(header, 77)) << c.name << ": nothing new the second time";
    }
    // A header naming a lens past the six records has no override.
    ini.Write(records);
    Bytes seven = oxcbytes::Record(4, 2, 0, 0);
    // Byte 6 of the record holds the lens number, as the assertion below confirms. Valid lenses
    // are 0 to 5, so 6 is the first without a value in the lists.
    seven[6] = 6;
    local::CJPEGWrapper header(seven.data(), unsigned(seven.size()));
    ASSERT_EQ(header.GetLensNo(), 6);
    EXPECT_FALSE(local::LoadLensOrientationOverride(77, header));
    // Lens 5 is the last one the lists cover, so the limit is checked from both sides.
    Bytes five = oxcbytes::Record(4, 5, 1, 0);
    local::CJPEGWrapper fifth(five.data(), unsigned(five.size()));
    auto lens = local::LoadLensOrientationOverride(77, fifth);
    ASSERT_TRUE(lens);
    EXPECT_EQ(lens->getLensNumber(), 5u);
}

TEST(OxcSourceThreads, PauseAndStopFromAnotherThread)
{
    TempFolder dir;
    // 200 frames at 10 ms each take about two seconds, long enough for the pause to land inside
    // the request.
    std::string const path = OxcFile(dir, "t.oxc", Frames(1, 200, 100.0f));
    SourceRun<OXCFeedwell> run(path, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.client.DeliveryCount(), 0u) << "the source starts paused";
    run.source.StartDeliveringSamples();
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 6; }));
    auto request = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, 200));
    // Queued without waiting for it to be served, since the pause below has to arrive while it is
    // running.
    run.source.RequestSample(request);
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 60; }));
    run.source.PauseDeliveringSamples();
    // Waits up to a second for the request to close. The count taken after it is then final,
    // because the lens being read has been delivered.
    for (int i = 0; i < 100 && request->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(request->IsFilled()) << "a pause ends the request after the lens being read";
    std::size_t const paused = run.client.DeliveryCount();
    // At 10 ms a frame, a source that was still running would deliver some fifteen frames in this
    // time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(run.client.DeliveryCount(), paused);
    run.source.ResumeDeliveringSamples();
    auto next = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, 2));
    ASSERT_TRUE(run.Serve(next));
    // Two frames of six lenses. The rest of the paused request is not taken up again after the
    // resume.
    EXPECT_EQ(run.client.DeliveryCount(), paused + 12);
    run.source.Stop();
    EXPECT_TRUE(run.Ended(1000));
}
