// The panorama file source: one-frame JPEG and BMP files delivered as their video stream with the
// timing rules, the frame list's snapping to I-frames, the GPS and attitude tables as streams and
// in the control document, files it refuses, and control from another thread while it runs.
#include "LegacyFixtures.h"

#include "imaging/JPEGWrapper.h"
#include "lens/ViewSensors.h"
#include "playback/RCBitmap.h"
#include "sources/PANFeedwell.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace srctest;
using local::PANFeedwell;

namespace {

std::string const kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

// A compressed stream of n frames whose B-frames are those of the set; the frames are one byte each.
Bytes StreamOf(int n, std::vector<int> const &bFrames, std::uint16_t rate)
{
    Bytes b(64, 0);
    PutLe(b, 0, 0x53565049, 4);
    PutLe(b, 8, 0x30316551, 4);
    PutLe(b, 16, std::uint64_t(n), 2);
    PutLe(b, 18, rate, 2);
    b.resize(64 + 4 * std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        bool const dependent = std::find(bFrames.begin(), bFrames.end(), i) != bFrames.end();
        PutLe(b, 64 + 4 * std::size_t(i), b.size() | (dependent ? 0x80000000u : 0u), 4);
        b.push_back(std::uint8_t(i));
    }
    PutLe(b, 4, b.size(), 4);
    return b;
}

}  // namespace

TEST(PanSource, OneFrameJpegPlaysWithItsTimingAndCalibration)
{
    TempFolder dir;
    Bytes const jpeg = CjpegImage(dir, 64, 32);
    if (jpeg.empty())
        GTEST_SKIP() << "cjpeg is not installed";
    std::string const path = dir.File("one.jpg");
    WriteBytes(path, jpeg);
    {
        PANFeedwell source(path.c_str());
        EXPECT_EQ(source.GetFrameRate(), 7.0f);
        EXPECT_EQ(source.GetFramePeriod(), 142.0f);
        EXPECT_EQ(source.GetNumberFrames(), 1u);
        EXPECT_EQ(source.GetSessionStart(), local::CTimeCode(0, 0));
        EXPECT_EQ(source.GetSessionStop(), local::CTimeCode(0, 142000));
    }
    SourceRun<PANFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return !run.client.deliveries.empty(); }));
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.calibrationEvents > 0; }));
    run.Finish();
    std::lock_guard<std::mutex> lock(run.client.m);
    ASSERT_EQ(run.client.streams.size(), 1u);
    StreamInfo const &s = run.client.streams[0];
    EXPECT_EQ(s.type, AbsFeedwellClient::eJpegVideo);
    EXPECT_EQ(s.frameRate, 7.0f);
    EXPECT_EQ(s.duration, 142u);
    EXPECT_EQ(s.compression, 0u);
    ASSERT_EQ(run.client.deliveries.size(), 1u) << "the first request covers the file's one frame";
    Delivery const &d = run.client.deliveries[0];
    EXPECT_EQ(d.time, 0u);
    local::CConstJPEGWrapper header(d.sample->GetSampleBuffer(), d.sample->GetSampleSize());
    EXPECT_TRUE(header.IsValid());
    EXPECT_EQ(d.sample->GetSampleSize(), s.codecHeader.size());
    EXPECT_EQ(DjpegPixels(dir, Bytes(d.sample->GetSampleBuffer(), d.sample->GetSampleBuffer() + d.sample->GetSampleSize())),
              DjpegPixels(dir, jpeg, "ref"));
    // The calibration: one equirectangular lens of the decoded picture's size.
    local::RCPtr<local::Sensor> sensor = run.holder->Get();
    ASSERT_TRUE(sensor);
    EXPECT_TRUE(dynamic_cast<local::EquiRectangularSensor const *>(sensor.get()));
    ASSERT_EQ(sensor->getNumberOfLenses(), 1);
    EXPECT_EQ(sensor->getLensByIndex(0)->getLensImageWidth(), 64.0f);
    EXPECT_EQ(sensor->getLensByIndex(0)->getLensImageHeight(), 32.0f);
    EXPECT_FALSE(run.source.IsCalibrationUpdatesEnabled());
    ASSERT_EQ(run.client.documents.size(), 1u);
    EXPECT_EQ(run.client.documents[0],
              std::string("<RuleRootNode Width=500 Height=400><SphericalOverlay SiteID=0 StreamName=\"Stream: 1\" "
                          "Lens=0 Dewarping=\"DeFisheye90\"></SphericalOverlay></RuleRootNode>") +
                  '\0');
}

TEST(PanSource, BmpPanoramaWithGPSAndAttitude)
{
    TempFolder dir;
    std::string const path = dir.File("b.pan");
    WriteBytes(path, PanFile({{"BTMP", Bmp(7, 3, 24, true)},
                              {" GPS", GPSChunk({{0, kRmc}})},
                              {"ATTD", AttdChunk(0, {AttitudeRecord(0, 10, 20, 30), AttitudeRecord(5, 1, 2, 3)})}}));
    SourceRun<PANFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 3; }));
    run.Finish();
    std::lock_guard<std::mutex> lock(run.client.m);
    unsigned long video = 0, gps = 0, attitude = 0;
    for (StreamInfo const &s : run.client.streams) {
        if (s.type == AbsFeedwellClient::eUncompressedBitmap)
            video = s.id;
        if (s.type == AbsFeedwellClient::eGPS)
            gps = s.id;
        if (s.type == AbsFeedwellClient::eAttitude)
            attitude = s.id;
    }
    ASSERT_NE(video, 0u);
    ASSERT_NE(gps, 0u);
    ASSERT_NE(attitude, 0u);
    StreamInfo const *v = run.client.Stream(video);
    EXPECT_EQ(v->width, 7u);
    EXPECT_EQ(v->height, 3u);
    EXPECT_EQ(v->bits, 24u);
    auto frames = run.client.DeliveriesOf(video);
    ASSERT_EQ(frames.size(), 1u);
    RCBitmap *bitmap = static_cast<RCBitmap *>(frames[0].sample->GetRCSample());
    EXPECT_EQ(bitmap->GetWidth(), 7u);
    EXPECT_EQ(bitmap->GetHeight(), 3u);
    Bytes const want = BottomUpPixels(7, 3, 24);
    ASSERT_EQ(bitmap->GetSampleSize(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), bitmap->GetSampleBuffer())) << "top-down rows come bottom-up";
    EXPECT_EQ(run.client.DeliveriesOf(gps).size(), 1u);
    EXPECT_EQ(run.client.DeliveriesOf(attitude).size(), 1u) << "one record a frame, and the second is for frame 5";
    ASSERT_FALSE(run.client.documents.empty());
    std::string const &doc = run.client.documents[0];
    EXPECT_NE(doc.find("<ViewPortDecorator StreamName=\"Stream: " + std::to_string(attitude) + "\" xPos=850 yPos=100>"),
              std::string::npos)
        << doc;
    EXPECT_NE(doc.find("<ViewPortDecorator StreamName=\"Stream: " + std::to_string(gps) + "\" xPos=900 yPos=100>"),
              std::string::npos)
        << doc;
}

TEST(PanSource, FilesItDoesNotPlay)
{
    TempFolder dir;
    struct Case {
        std::string name;
        Bytes file;
        char const *log;
    } const cases[] = {
        {"grey.bmp", Bmp(4, 4, 8), "a BMP of 8 bits per pixel cannot be played"},
        {"stream.pan", PanFile({{"BTMP", StreamOf(3, {}, 15)}}), "compressed panorama frames (FOURCC 0x30316551) cannot"},
        {"missing.pan", Bytes(), "the file cannot be read"},
    };
    for (Case const &c : cases) {
        std::string const path = dir.File(c.name);
        if (!c.file.empty())
            WriteBytes(path, c.file);
        LogCapture log;
        SourceRun<PANFeedwell> run(path);
        EXPECT_TRUE(run.Ended(2000)) << c.name << ": Run returns at once";
        EXPECT_EQ(log.Count(c.log), 1) << c.name;
        run.Finish();
        EXPECT_TRUE(run.client.deliveries.empty()) << c.name;
        EXPECT_TRUE(run.client.streams.empty()) << c.name;
    }
}

TEST(PanSource, RequestsSnapToIFrames)
{
    TempFolder dir;
    std::string const path = dir.File("gop.pan");
    // I-frames every 10th frame and at the end; the rest B-frames.
    std::vector<int> b;
    for (int i = 0; i < 100; ++i)
        if (i % 10 != 0)
            b.push_back(i);
    WriteBytes(path, PanFile({{"BTMP", StreamOf(100, b, 15)}}));
    PANFeedwell source(path.c_str());
    EXPECT_EQ(source.GetNumberFrames(), 100u);
    EXPECT_EQ(source.GetFramePeriod(), 66.0f);
    EXPECT_EQ(source.GetSessionStop(), local::CTimeCode(6, 534000)) << "99 x 66 ms";
    struct Case {
        unsigned long frame, past, future;
    } const cases[] = {
        {0, 0, 10}, {1, 0, 10}, {30, 20, 40}, {31, 30, 40}, {75, 70, 80}, {95, 90, 99}, {99, 90, 99}, {150, 90, 99},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(source.GetPastIFrame(c.frame), c.past) << c.frame;
        EXPECT_EQ(source.GetFutureIFrame(c.frame), c.future) << c.frame;
    }
}

TEST(PanSourceThreads, StartPauseResumeAndStopFromAnotherThread)
{
    TempFolder dir;
    std::string const path = dir.File("t.bmp");
    WriteBytes(path, Bmp(8, 4, 32));
    SourceRun<PANFeedwell> run(path, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.client.DeliveryCount(), 0u) << "the source starts paused";
    run.source.StartDeliveringSamples();
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() == 1; }));
    run.source.PauseDeliveringSamples();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto request = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, 1));
    run.source.RequestSample(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(request->IsOpen()) << "not served while paused";
    run.source.ResumeDeliveringSamples();
    for (int i = 0; i < 300 && request->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(request->IsFilled());
    EXPECT_EQ(run.client.DeliveryCount(), 2u);
    auto const before = std::chrono::steady_clock::now();
    run.source.Stop();
    EXPECT_TRUE(run.Ended(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
}
