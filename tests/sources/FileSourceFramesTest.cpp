// The container-file source's frame paths: slice sizes stamped into the copied plane only,
// damaged planes skipped, other codecs ignored, compressed frames with their dependencies and
// the checks on their headers, calibration packets, and a recording without a frame rate.
#include "FileSourceFixture.h"

#include "lens/CurvoSensor.h"
#include "playback/OSIndependent.h"
#include "playback/RCLensSample.h"
#include "playback/SampleMetadata.h"

#include <gtest/gtest.h>

using namespace srctest;

namespace {

template <class M>
M const *Meta(ZEB::ISample *s)
{
    SampleMetadata const *m = nullptr;
    if (!s->GetMetadataObject(M::GetStaticTypeName(), &m))
        return nullptr;
    return static_cast<M const *>(m);
}

AbsFeedwell::RequestPtr Seconds(unsigned long time, int amount)
{
    AbsFeedwell::RequestPtr r(new SampleRequest(0xFFFFFFFFul, time, amount));
    r->setUnits(ZEB::ISampleRequest::eSeconds);
    return r;
}

Bytes InfoHeader(std::uint32_t width, std::uint32_t height, std::uint16_t bits)
{
    Bytes h(40, 0);
    Bytes w = Le(40, 4), x = Le(width, 4), y = Le(height, 4), b = Le(bits, 2);
    std::copy(w.begin(), w.end(), h.begin());
    std::copy(x.begin(), x.end(), h.begin() + 4);
    std::copy(y.begin(), y.end(), h.begin() + 8);
    h[12] = 1;
    std::copy(b.begin(), b.end(), h.begin() + 14);
    return h;
}

}  // namespace

TEST(FileSourceFrames, SliceSizesAreStampedIntoTheCopyOnceLearnt)
{
    TempFolder dir;
    RecordingSpec shape;
    shape.slices = false;
    shape.last = 400;
    WriteRecording(dir.File("noslice.vrix"), shape);
    Harness h(dir.File("noslice.vrix"));
    ASSERT_TRUE(h.Serve(Seconds(0, 1)));
    EXPECT_EQ(h.Count("This Vrix does not have slice height and width on the JPEGs.  Will stamp them with width=64, "
                      "height=48"),
              6);  // once per lens, over two servings of every frame
    std::vector<Delivery> ds = h.LensDeliveries(1);
    ASSERT_EQ(ds.size(), 6u * 11);
    for (Delivery const &d : ds) {
        ZEB::ISample *plane = static_cast<RCLensSample *>(d.sample->GetRCSample())->GetSample(local::eGray);
        ASSERT_TRUE(plane);
        SliceMetadata const *slice = Meta<SliceMetadata>(plane);
        ASSERT_TRUE(slice);
        EXPECT_EQ(slice->GetWidth(), 64u);
        EXPECT_EQ(slice->GetHeight(), 48u);
        local::CConstJPEGWrapper copy(plane->GetSampleBuffer(), plane->GetSampleSize());
        unsigned short x = 1, y = 1, w = 0, hh = 0;
        copy.GetSliceInfo(&x, &y, &w, &hh);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(hh, 48);
    }
    // The recording's own payload is unchanged.
    boost::shared_ptr<Vrix::LensFrameHolder> first = h.source.GetCVRIX()->GetFirstLensEntry(0);
    ASSERT_TRUE(first);
    local::CConstJPEGWrapper stored(first->GetColorPlaneDataByIndex(0),
                                    static_cast<unsigned>(first->GetColorPlaneSizeByIndex(0)));
    unsigned short x = 1, y = 1, w = 1, hh = 1;
    stored.GetSliceInfo(&x, &y, &w, &hh);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(hh, 0);
}

TEST(FileSourceFrames, PlanesWithDamagedHeadersAreSkipped)
{
    TempFolder dir;
    std::string path = dir.File("damaged.vrix");
    Bytes good = CameraJpeg(64, 48, 0, local::eGray, 64, 48);
    Bytes tiny{0xFF, 0xD8, 0xFF};
    Bytes cut(good.begin(), good.begin() + 200);   // the header's segment claims more than is there
    Bytes foreign(good.size(), 0x5A);              // no JPEG at all
    Bytes oldType = good;
    oldType[8] = 0xEE, oldType[9] = 0xEE;          // an unknown camera type
    {
        Vrix::CVRIX v(path.c_str(), 1, 25.0, true, true);
        v.CreateVideoStream(kJPEG, 0, 1, 1);
        std::uint32_t t = 0;
        for (Bytes const *b : {&good, &tiny, &cut, &foreign, &oldType, &good}) {
            ManagedBufferPtrType m = Buf(*b);
            v.WriteJPEG(t, 0, 0, local::eGray, m);
            t += 40;
        }
    }
    Harness h(path);
    ASSERT_TRUE(h.Serve(Seconds(0, 1)));
    std::vector<Delivery> ds = h.LensDeliveries(1);
    ASSERT_EQ(ds.size(), 2u);
    EXPECT_EQ(ds[0].time, 0u);
    EXPECT_EQ(ds[1].time, 200u);
    EXPECT_EQ(h.Count("has no valid camera header; skipped"), 8);  // four planes, served twice
}

TEST(FileSourceFrames, OtherCodecsAreIgnored)
{
    TempFolder dir;
    RecordingSpec shape;
    shape.codec = kMJPG;
    shape.lenses = 2;
    shape.last = 200;
    WriteRecording(dir.File("mjpg.vrix"), shape);
    Harness h(dir.File("mjpg.vrix"));
    ASSERT_TRUE(h.Serve(Seconds(0, 1)));
    std::lock_guard<std::mutex> lock(h.client.m);
    EXPECT_TRUE(h.client.streams.empty());
    EXPECT_TRUE(h.client.deliveries.empty());
}

TEST(FileSourceFrames, CompressedFramesCarryTheirDependencies)
{
    TempFolder dir;
    std::string path = dir.File("fmp4.vrix");
    Bytes header = InfoHeader(320, 240, 32);
    std::vector<CodedFrame> frames{{0, 0, Bytes(60, 1)}, {40, 3, Bytes(50, 2)}, {80, 2, Bytes(55, 3)},
                                   {120, 0, Bytes(60, 4)}};
    WriteCodedRecording(path, kFMP4, header, frames);
    Harness h(path);
    ASSERT_TRUE(h.Serve(Seconds(0, 1)));
    // The key frames around each frame, asked before the client's lock is taken (the reading
    // thread takes the file's lock, then the client's).
    boost::shared_ptr<Vrix::CVRIX> v = h.source.GetCVRIX();
    unsigned short s = v->GetCCDStreamID(0);
    std::vector<unsigned long> previous, next;
    for (CodedFrame const &f : frames) {
        previous.push_back(v->GetIndependentPrevious(s, f.time));
        next.push_back(v->GetIndependentNext(s, f.time));
    }
    std::lock_guard<std::mutex> lock(h.client.m);
    ASSERT_EQ(h.client.streams.size(), 1u);
    StreamInfo const &st = h.client.streams[0];
    EXPECT_EQ(st.type, AbsFeedwellClient::ePanoramicAudioVideo);
    EXPECT_EQ(st.site, 0);
    EXPECT_EQ(st.bits, 24u);  // 32 is passed as 24
    EXPECT_EQ(st.width, 320u);
    EXPECT_EQ(st.height, 240u);
    EXPECT_EQ(st.compression, OSIndependentDIBCompressionFMP4);
    EXPECT_EQ(st.codecHeader, header);
    EXPECT_EQ(st.duration, h.source.GetDuration());
    std::vector<Delivery> ds = h.client.DeliveriesOf(st.id);
    ASSERT_GE(ds.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        Delivery const &d = ds[ds.size() - 4 + i];
        EXPECT_EQ(d.time, frames[i].time);
        EXPECT_EQ(Bytes(d.sample->GetSampleBuffer(), d.sample->GetSampleBuffer() + d.sample->GetSampleSize()),
                  frames[i].bytes);
        IFrameMetadata const *dep = Meta<IFrameMetadata>(d.sample);
        ASSERT_TRUE(dep);
        EXPECT_EQ(dep->isBFrame(), frames[i].flags == 3) << i;
        EXPECT_EQ(dep->GetPreviousIFrame(), previous[i]) << i;
        EXPECT_EQ(dep->GetNextIFrame(), next[i]) << i;
        ASSERT_TRUE(Meta<ColorBalanceMetadata>(d.sample));
    }
}

TEST(FileSourceFrames, ShortHeadersAreNotReadAndRefusedStreamsAreTriedAgain)
{
    TempFolder dir;
    // A codec header of 20 bytes and a Qe10 frame of 30: neither is read.
    WriteCodedRecording(dir.File("short.vrix"), kFMP4, Bytes(20, 7), {{0, 0, Bytes(60, 1)}, {40, 0, Bytes(60, 1)}});
    WriteCodedRecording(dir.File("qe10.vrix"), kQe10, Bytes(), {{0, 0, Bytes(30, 1)}});
    for (char const *name : {"short.vrix", "qe10.vrix"}) {
        Harness h(dir.File(name));
        ASSERT_TRUE(h.Serve(Seconds(0, 1)));
        std::lock_guard<std::mutex> lock(h.client.m);
        EXPECT_TRUE(h.client.streams.empty()) << name;
        EXPECT_TRUE(h.client.deliveries.empty()) << name;
        EXPECT_GE(h.Count("holds fewer than 40 bytes; frame skipped"), 1) << name;
    }

    // Qe10: the size from the frame's own bytes; a refused creation is tried with the next frame.
    Bytes frame(64, 0);
    Bytes w = Le(176, 4), hgt = Le(144, 4);
    std::copy(w.begin(), w.end(), frame.begin() + 4);
    std::copy(hgt.begin(), hgt.end(), frame.begin() + 8);
    WriteCodedRecording(dir.File("qe10b.vrix"), kQe10, Bytes(), {{0, 0, frame}, {40, 0, frame}, {80, 0, frame}});
    local::VRIXFeedwell probe(dir.File("qe10b.vrix").c_str(), nullptr);
    Harness h(dir.File("qe10b.vrix"), false);
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        h.client.refuseLensStreams = 1;
    }
    h.source.StartDeliveringSamples();
    ASSERT_TRUE(h.Serve(Seconds(0, 1)));
    std::lock_guard<std::mutex> lock(h.client.m);
    ASSERT_EQ(h.client.streams.size(), 1u);
    EXPECT_EQ(std::count(h.client.events.begin(), h.client.events.end(), "lensstream"), 2);
    EXPECT_EQ(h.client.streams[0].width, 176u);
    EXPECT_EQ(h.client.streams[0].height, 144u);
    EXPECT_EQ(h.client.streams[0].bits, 24u);
    EXPECT_EQ(h.client.streams[0].compression, OSIndependentDIBCompressionQe10);
    // The refused frame went out under the no-stream id; the others under the new stream.
    ASSERT_FALSE(h.client.deliveries.empty());
    EXPECT_EQ(h.client.deliveries[0].id, 0xFFFFul);
    EXPECT_EQ(h.client.deliveries[1].id, h.client.streams[0].id);
}

TEST(FileSourceFrames, CalibrationPackets)
{
    TempFolder dir;
    std::string text;
    local::CurvoSensor::idealPerspective(64)->outputCal(text, 1);
    RecordingSpec shape;
    shape.lenses = 1;
    shape.last = 400;
    WriteRecording(dir.File("cal.vrix"), shape, [&](Vrix::CVRIX &v) {
        v.WriteCalibration(100, "not a calibration");
        v.WriteCalibration(200, text.c_str());
        v.WriteCalibration(300, text.c_str());
    });
    Harness h(dir.File("cal.vrix"), false);
    local::RCPtr<local::Sensor> before = h.holder->Get();
    h.source.StartDeliveringSamples();
    ASSERT_TRUE(h.WaitServed(0));
    ASSERT_TRUE(h.Serve(Seconds(1000, 1)));  // nothing new after the first second
    // The text that makes no sensor keeps the held calibration; the first good one replaces it;
    // the same one again changes nothing.
    EXPECT_EQ(h.Count("makes no sensor; ignored"), 1);
    EXPECT_EQ(h.Count("VRIXFeedwell::SetCalibrationData(): New calibration"), 1);
    std::lock_guard<std::mutex> lock(h.client.m);
    EXPECT_EQ(h.client.calibrationEvents, 1);
    local::RCPtr<local::Sensor> now = h.holder->Get();
    EXPECT_NE(now, before);
    auto *cube = dynamic_cast<local::CurvoSensor *>(now.get());
    ASSERT_TRUE(cube);
    EXPECT_EQ(cube->getNumberOfLenses(), 6);
}

TEST(FileSourceFrames, WithoutAFrameRateARequestInFramesIsEmpty)
{
    TempFolder dir;
    RecordingSpec shape;
    shape.frameRate = 0.0;
    shape.lenses = 1;
    shape.last = 400;
    WriteRecording(dir.File("zero.vrix"), shape);
    Harness h(dir.File("zero.vrix"));
    AbsFeedwell::RequestPtr frames(new SampleRequest(0xFFFFFFFFul, 0, 5));
    ASSERT_TRUE(h.Serve(frames));
    EXPECT_TRUE(frames->IsFilled());
    EXPECT_TRUE(h.LensDeliveries(1).empty());
    EXPECT_EQ(h.Count("no frame rate to serve a request in frames"), 1);
    EXPECT_FALSE(h.LensDeliveries(0).empty());  // a request in seconds still reads
}

TEST(FileSourceFrames, FrameHeadersCalibrateUntilACalibrationPacketDoes)
{
    TempFolder dir;
    std::string path = dir.File("headers.vrix");
    local::CurvoLens lens = CurvoLensNumber(0, 1, 0.8f);
    Bytes plane = CameraJpeg(64, 48, 0, local::eGray, 64, 48, &lens);
    std::string cube;
    local::CurvoSensor::idealPerspective(64)->outputCal(cube, 1);
    {
        Vrix::CVRIX v(path.c_str(), 1, 25.0, true, true);
        v.CreateVideoStream(kJPEG, 0, 1, 1);
        for (std::uint32_t t = 0; t <= 400; t += 40) {
            if (t == 240)
                v.WriteCalibration(210, cube.c_str());
            ManagedBufferPtrType b = Buf(plane);
            v.WriteJPEG(t, 0, 0, local::eGray, b);
        }
    }
    Harness h(path, false);
    h.source.StartDeliveringSamples();
    ASSERT_TRUE(h.Serve(Seconds(2000, 1)));  // past the end: the first request did the work
    std::lock_guard<std::mutex> lock(h.client.m);
    // The first frame's lens replaced the default sensor (its count of 1 drops the others); the
    // frames up to 200 carry the same lens; the packet at 210 put the cube, which later frames
    // leave alone.
    EXPECT_EQ(h.client.calibrationEvents, 2);
    local::RCPtr<local::Sensor> now = h.holder->Get();
    auto *held = dynamic_cast<local::CurvoSensor *>(now.get());
    ASSERT_TRUE(held);
    EXPECT_EQ(held->getNumberOfLenses(), 6);
    EXPECT_TRUE(*held == *local::CurvoSensor::idealPerspective(64));
}
