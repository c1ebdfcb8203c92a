// The panorama file source: one-frame JPEG and BMP files delivered as their video stream with the
// timing rules, the frame list's snapping to I-frames, the GPS and attitude tables as streams and
// in the control document, files it refuses, and control from another thread while it runs.
#include "PanVideoFixtures.h"

#include "imaging/JPEGWrapper.h"
#include "lens/ViewSensors.h"
#include "playback/RCBitmap.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/StreamHeader.h"
#include "playback/VideoDecompressor.h"
#include "sources/PANFeedwell.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace srctest;
using local::PANFeedwell;

namespace {

std::string const kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

// A compressed stream of n frames whose B-frames are those of the set; the frames are one byte each.
Bytes StreamOf(int n, std::vector<int> const &bFrames, std::uint16_t rate, std::uint32_t fourcc = 0x30316551)
{
    Bytes b(64, 0);
    PutLe(b, 0, 0x53565049, 4);
    PutLe(b, 8, fourcc, 4);
    PutLe(b, 16, std::uint64_t(n), 2);
    PutLe(b, 18, rate, 2);
    // The whole frame table is reserved before the first frame is appended, so b.size() in the
    // loop is already the absolute offset of the frame's data. With n = 3 the table ends at 64 +
    // 12 = 76, and the frames lie at 76, 77 and 78.
    b.resize(64 + 4 * std::size_t(n), 0);
    for (int i = 0; i < n; ++i) {
        bool const dependent = std::find(bFrames.begin(), bFrames.end(), i) != bFrames.end();
        PutLe(b, 64 + 4 * std::size_t(i), b.size() | (dependent ? 0x80000000u : 0u), 4);
        // The payload is just the frame number and no codec header is stored, so these streams
        // serve for table lookups and refusals, not for playing.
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
        // The timing is answered straight after construction, without a run. The block ends this
        // source before the run below opens the same file.
        PANFeedwell source(path.c_str());
        EXPECT_EQ(source.GetFrameRate(), 7.0f);
        // 1000 / 7 is 142.86; the period is cut to whole milliseconds, and the duration and
        // session stop build on the cut value.
        EXPECT_EQ(source.GetFramePeriod(), 142.0f);
        EXPECT_EQ(source.GetNumberFrames(), 1u);
        EXPECT_EQ(source.GetSessionStart(), local::CTimeCode(0, 0));
        // A lone frame lasts one full period, 142 ms. Counting frames - 1 periods, as for the
        // 100-frame file below, would make this session empty.
        EXPECT_EQ(source.GetSessionStop(), local::CTimeCode(0, 142000));
    }
    SourceRun<PANFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return !run.client.deliveries.empty(); }));
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.calibrationEvents > 0; }));
    run.Finish();
    // The lock comes after Finish, so the test does not hold the client's mutex while it waits for
    // the source to end.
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
    // Decoded pixels are compared instead of file bytes, so the sample may be wrapped differently
    // from the file as long as the picture is the same.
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
    // The terminating zero is part of the document, so it is appended to the expected string and
    // the comparison covers it.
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
    // Three deliveries are all there is: the picture, the GPS record and the attitude record of
    // frame 0. The record for frame 5 has no frame to go with.
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= 3; }));
    run.Finish();
    std::lock_guard<std::mutex> lock(run.client.m);
    // Zero stands for not found, which the asserts after the loop rely on. The streams are picked
    // by type, so the order in which they are announced does not matter.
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
    // This has to hold first, since std::equal below reads want.size() bytes from the bitmap's
    // buffer.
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
    // Each case names the log message that tells which check refused the file. An empty file
    // member means that nothing is written, which keeps missing.pan absent. The frames of
    // noheader.pan pass the FOURCC check that stops indeo.pan and fail one step later.
    struct Case {
        std::string name;
        Bytes file;
        char const *log;
    } const cases[] = {
        {"grey.bmp", Bmp(4, 4, 8), "a BMP of 8 bits per pixel cannot be played"},
        {"indeo.pan", PanFile({{"BTMP", StreamOf(3, {}, 15, 0x30355649)}}),
         "compressed panorama frames (FOURCC 0x30355649) cannot be played"},
        {"noheader.pan", PanFile({{"BTMP", StreamOf(3, {}, 15)}}), "frame 0 holds no codec header"},
        {"missing.pan", Bytes(), "the file cannot be read"},
    };
    for (Case const &c : cases) {
        std::string const path = dir.File(c.name);
        if (!c.file.empty())
            WriteBytes(path, c.file);
        // Capturing starts before the source is built, so a message logged while the file is
        // opened counts too.
        LogCapture log;
        SourceRun<PANFeedwell> run(path);
        EXPECT_TRUE(run.Ended(2000)) << c.name << ": Run returns at once";
        EXPECT_EQ(log.Count(c.log), 1) << c.name;
        run.Finish();
        EXPECT_TRUE(run.client.deliveries.empty()) << c.name;
        EXPECT_TRUE(run.client.streams.empty()) << c.name;
    }
}

namespace {

// Takes every request for data and delivers nothing. Playback fills the cache up front, so a
// sample that is not in there stays absent.
class NoOwner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

// A controller with its clock fixed at 0 and no other streams; the tests pass the wanted time to
// the processor themselves.
class NoController : public SampleProcessorController
{
public:
    std::int32_t getPresentationTime() override { return 0; }
    SampleProcessor *getProcessorByStreamName(std::string const &) override { return nullptr; }
    void disableStream(unsigned short) override {}
    void enableStream(unsigned short, unsigned long) override {}
};

// The playback core's decompressor for a stream the source announced, over a cache of its samples.
struct Playback
{
    Playback(StreamInfo const &s, std::vector<Delivery> const &frames)
        : cache(&owner, 1000),
          header(static_cast<unsigned short>(s.id), nullptr, "pan", ZEB::sPANPanoramicAudioVideo, "", s.height,
                 s.width, s.frameRate, 0, Format(s), s.codecHeader.empty() ? nullptr : s.codecHeader.data(),
                 static_cast<int>(s.codecHeader.size()), s.duration, 0)
    {
        // Registration comes before the processor is created, so that a decompressor for the
        // stream's FOURCC can be found. It runs for each Playback and therefore has to bear
        // repetition.
        RegisterVideoDecompressors();
        processor.reset(CreateVideoProcessor(&controller, &cache, ZEB::sPANPanoramicAudioVideo, &header));
        processor->addStream(ZEB::sPANPanoramicAudioVideo, static_cast<int>(s.id), &header);
        // All samples go in under their time and stream id before the first picture is asked for,
        // so the references of a B-frame are at hand without a request to the owner.
        for (Delivery const &d : frames)
            cache.PutSample(static_cast<unsigned long>(d.time), static_cast<unsigned short>(s.id),
                            static_cast<RCSample *>(d.sample->GetRCSample()));
    }
    static BITMAPINFOHEADER *Format(StreamInfo const &s)
    {
        // The parentheses zero the fields that are not set here, biSizeImage among them.
        BITMAPINFOHEADER *f = new BITMAPINFOHEADER();
        f->biSize = 40;
        f->biWidth = static_cast<std::int32_t>(s.width);
        f->biHeight = static_cast<std::int32_t>(s.height);
        f->biPlanes = 1;
        f->biBitCount = static_cast<std::uint16_t>(s.bits);
        f->biCompression = s.compression;
        return f;
    }
    // The picture at time t, rows packed, or empty.
    Bytes At(std::uint32_t t)
    {
        RCSample *sample = processor->getSample(static_cast<long>(t), nullptr, nullptr, nullptr);
        // The cast gives null both for no sample and for one that is no bitmap. Either way the
        // result is empty, and Psnr rates an empty picture as 0, so a missing picture fails the 30
        // dB checks.
        RCBitmap *b = dynamic_cast<RCBitmap *>(sample);
        Bytes out;
        // Rows lie GetRowBytes apart, but only width x 3 bytes of each are copied; this drops any
        // padding, so the size matches TestPicture.
        if (b)
            for (std::uint32_t y = 0; y < b->GetHeight(); ++y)
                out.insert(out.end(), b->GetSampleBuffer() + std::size_t(y) * b->GetRowBytes(),
                           b->GetSampleBuffer() + std::size_t(y) * b->GetRowBytes() + std::size_t(b->GetWidth()) * 3);
        // The release waits until the pixels are copied, and it also covers a sample that turned
        // out to be no bitmap.
        if (sample)
            sample->Release();
        return out;
    }
    // The order of these members matters: the cache takes the owner's address, and the processor
    // those of controller, cache and header. Declared last, the processor is destroyed first,
    // while all it points to still exists.
    NoOwner owner;
    NoController controller;
    SampleCache cache;
    VideoStreamHeader header;
    std::unique_ptr<SampleProcessor> processor;
};

}  // namespace

TEST(PanSource, CompressedPanoramasPlayThroughTheDecompressorOfTheirFourcc)
{
    constexpr std::size_t n = 14;
    constexpr std::uint32_t w = 64, h = 48;
    struct Case {
        char const *name;
        PanStream stream;
        std::size_t padding;  // zero bytes between the codec header and record 0, as 2048-byte alignment leaves
    } const cases[] = {{"qe10", Qe10Frames(n, w, h), 0}, {"fmp4", Fmp4Frames(n, w, h), 0},
                       {"qe10 aligned", Qe10Frames(n, w, h), 2026}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        PanStream const &s = c.stream;
        // An encoder that cannot start leaves the order empty, and the test stops here. The next
        // two asserts make sure that there are B-frames and that storage order differs from
        // display order; without that the checks below would prove little.
        ASSERT_EQ(s.order.size(), n);
        ASSERT_NE(std::count(s.intra.begin(), s.intra.end(), false), 0) << "the stream holds B-frames";
        ASSERT_NE(s.order, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}))
            << "frames stored out of display order";
        TempFolder dir;
        std::string const path = dir.File("stream.pan");
        // The zeros go in front of record 0 but behind the codec header, which StreamChunk has
        // already appended. The table entry of frame 0 still points at the codec header, and later
        // offsets follow the longer record. With a 22-byte header, 2026 zeros put the record 2048
        // bytes behind that entry.
        WriteBytes(path, PanFile({{"BTMP", StreamChunk(s, 25, [&](std::size_t f, Bytes &record) {
                                       if (f == 0)
                                           record.insert(record.begin(), c.padding, 0);
                                   })}}));
        SourceRun<PANFeedwell> run(path);
        ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= n; }));
        run.Finish();
        std::lock_guard<std::mutex> lock(run.client.m);
        ASSERT_EQ(run.client.streams.size(), 1u);
        StreamInfo const &info = run.client.streams[0];
        EXPECT_EQ(info.type, AbsFeedwellClient::ePanoramicAudioVideo);
        EXPECT_EQ(info.compression, s.fourcc);
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        EXPECT_EQ(info.bits, 24u);
        // A Qe10 stream announces the stored codec header without the zeros that follow it in the
        // aligned case. An FMP4 stream stores none and announces a bitmap header with the decoded
        // size, 64 x 48 x 3 = 9216 bytes.
        if (s.fourcc == OSIndependentDIBCompressionQe10)
            EXPECT_EQ(info.codecHeader, s.codecHeader) << "the bytes in front of record 0";
        else
            EXPECT_EQ(info.codecHeader, InfoHeader(w, h, s.fourcc, w * h * 3)) << "the picture format";
        ASSERT_EQ(run.client.deliveries.size(), n);
        // Each sample: what the decompressor takes, the trailer, and the I-frames around it by
        // frame number.
        for (Delivery const &d : run.client.deliveries) {
            // At 25 frames a second the period is 40 ms, so time 200 is frame 5. The division
            // rounds down; the assert after it catches a time that lies between two frames.
            std::size_t const f = std::size_t(d.time / 40);
            ASSERT_EQ(d.time, f * 40);
            RCSample *sample = static_cast<RCSample *>(d.sample->GetRCSample());
            // A Qe10 sample is the record's bitmap header followed by the coded data, an FMP4
            // sample the coded data alone. The record's audio block belongs to neither.
            Bytes const want = s.fourcc == OSIndependentDIBCompressionQe10
                                   ? [&] { Bytes r = InfoHeader(w, h, s.fourcc, std::uint32_t(s.data[f].size()));
                                           Append(r, s.data[f]);
                                           return r; }()
                                   : s.data[f];
            ASSERT_EQ(sample->GetSampleSize(), want.size() + 10) << "frame " << f;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), sample->GetSampleBuffer())) << "frame " << f;
            // Both searches step off f first, so an I-frame is not paired with itself, and they
            // stop at the ends of the file whether or not an I-frame lies there. With I-frames 0,
            // 10 and 13, frame 5 gives 0 and 10, that is 0 and 400 ms; frame 10 gives 0 and 13,
            // that is 0 and 520 ms.
            std::size_t previous = f, next = f;
            while (previous > 0 && (previous == f || !s.intra[previous]))
                --previous;
            while (next + 1 < n && (next == f || !s.intra[next]))
                ++next;
            SampleMetadata const *m = nullptr;
            ASSERT_TRUE(sample->GetMetadataObject(IFrameMetadata::GetStaticTypeName(), &m) && m);
            IFrameMetadata const &frames = *static_cast<IFrameMetadata const *>(m);
            EXPECT_EQ(frames.isBFrame(), !s.intra[f]) << "frame " << f;
            EXPECT_EQ(frames.GetPreviousIFrame(), f == 0 ? 0 : previous * 40) << "frame " << f;
            EXPECT_EQ(frames.GetNextIFrame(), f + 1 == n ? f * 40 : next * 40) << "frame " << f;
        }
        // The jumps begin at a B-frame with nothing decoded yet, change direction several times
        // and ask for frame 3 twice in a row.
        std::vector<std::pair<char const *, std::vector<std::size_t>>> const orders = {
            {"forwards", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
            {"backwards", {13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
            {"by jumps", {5, 1, 13, 12, 0, 10, 11, 3, 3, 9}},
        };
        for (auto const &order : orders) {
            SCOPED_TRACE(order.first);
            // A new Playback for each order starts with a fresh decoder, so no order profits from
            // pictures that an earlier one left behind.
            Playback p(info, run.client.deliveries);
            for (std::size_t f : order.second) {
                Bytes const picture = p.At(std::uint32_t(f * 40));
                EXPECT_GE(Psnr(picture, TestPicture(f, w, h)), 30.0) << "frame " << f;
            }
        }
    }
}

TEST(PanSource, DamagedCompressedFramesGiveNoPicture)
{
    constexpr std::size_t n = 14;
    PanStream const s = Qe10Frames(n, 64, 48);
    ASSERT_EQ(s.order.size(), n);
    TempFolder dir;
    std::string const path = dir.File("damaged.pan");
    // Frame 3: a bitmap header that claims more data than the record holds; frame 5: its coded
    // bytes overwritten; frame 13, the last I-frame: its data cut to a few bytes.
    WriteBytes(path, PanFile({{"BTMP", StreamChunk(s, 25, [&](std::size_t f, Bytes &record) {
                                   if (f == 3)
                                       PutLe(record, 20, record.size(), 4);
                                   if (f == 5)
                                       for (std::size_t i = 40; i < record.size() - kAudioBlock; ++i)
                                           record[i] = std::uint8_t(i * 37 + 11);
                                   if (f == 13)
                                       PutLe(record, 20, 3, 4);
                               })}}));
    LogCapture log;
    SourceRun<PANFeedwell> run(path);
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() >= n - 1; }));
    run.Finish();
    EXPECT_EQ(log.Count("frame 3 is damaged"), 1);
    std::lock_guard<std::mutex> lock(run.client.m);
    ASSERT_EQ(run.client.deliveries.size(), n - 1) << "all but frame 3";
    Playback p(run.client.streams[0], run.client.deliveries);
    // The damaged frames and their neighbours are asked for as well, though only some pictures are
    // checked. Frame 9 comes after the garbled frame 5 and shows that one bad B-frame does not
    // spoil those decoded later.
    for (std::size_t f : {0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13}) {
        Bytes const picture = p.At(std::uint32_t(f * 40));
        // The frames whose references are whole still show; the others give whatever the decoder
        // makes of them, or nothing.
        if (f < 3 || f == 4 || f == 9) {
            EXPECT_GE(Psnr(picture, TestPicture(f, 64, 48)), 30.0) << "frame " << f;
        }
    }
}

TEST(PanSource, RequestsSnapToIFrames)
{
    TempFolder dir;
    std::string const path = dir.File("gop.pan");
    // I-frames every 10th frame and at the end; the rest B-frames.
    std::vector<int> b;
    // Frame 99 is no multiple of ten and goes into the list too, so the last I-frame in the table
    // is 90. The 99 expected below is the file's last frame standing in for a following I-frame.
    for (int i = 0; i < 100; ++i)
        if (i % 10 != 0)
            b.push_back(i);
    WriteBytes(path, PanFile({{"BTMP", StreamOf(100, b, 15)}}));
    PANFeedwell source(path.c_str());
    EXPECT_EQ(source.GetNumberFrames(), 100u);
    // 1000 / 15 is 66.67, cut to 66.
    EXPECT_EQ(source.GetFramePeriod(), 66.0f);
    EXPECT_EQ(source.GetSessionStop(), local::CTimeCode(6, 534000)) << "99 x 66 ms";
    // An I-frame inside the file is not its own neighbour, so 30 gives 20 and 40. At the ends the
    // first and last frame stand in: 0 has 0 as its past, 99 has 99 as its future. Frame 150 lies
    // beyond the end and is answered like 99.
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
    // There is no event to wait for when nothing should happen, so the source gets 100 ms in which
    // a wrong delivery would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.client.DeliveryCount(), 0u) << "the source starts paused";
    run.source.StartDeliveringSamples();
    ASSERT_TRUE(run.client.WaitFor([&] { return run.client.deliveries.size() == 1; }));
    run.source.PauseDeliveringSamples();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The test keeps its own pointer to the request, to watch it go from open to filled after the
    // source has taken it.
    auto request = AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, 1));
    run.source.RequestSample(request);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(request->IsOpen()) << "not served while paused";
    run.source.ResumeDeliveringSamples();
    // Polls for up to 300 x 10 ms = 3 s. Running out of time is not reported here; the IsFilled
    // check below then fails.
    for (int i = 0; i < 300 && request->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(request->IsFilled());
    // One delivery from the start and one for the request; resuming by itself must not deliver the
    // frame again.
    EXPECT_EQ(run.client.DeliveryCount(), 2u);
    // The clock starts before Stop, so time that Stop itself spends blocking counts towards the
    // second as well.
    auto const before = std::chrono::steady_clock::now();
    run.source.Stop();
    EXPECT_TRUE(run.Ended(1000));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1000));
}
