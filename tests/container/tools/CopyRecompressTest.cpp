// Copies that re-compress the lens video (Motion JPEG, MPEG-4 part 2 through libavcodec), read
// back by libjpeg-turbo, by the ffmpeg program and by the frame decoder; the calibration taken
// from the frame headers; the tools' frame-set reader.
#include "../../imaging/FrameFixtures.h"
#include "../../imaging/jpeg/PeerJpeg.h"
#include "../../lens/LensFixtures.h"
#include "tests/support/CameraRecording.h"

#include "container/format/StreamIterator.h"
#include "container/tools/RecompressStages.h"
#include "container/tools/VrixReader.h"
#include "container/tools/VrixTools.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/FrameDecoder.h"
#include "imaging/JPEGWrapper.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoSensor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace frametest;

namespace {

const int kW = 64, kH = 48;  // each Bayer plane; the colour image is twice as large
const std::uint32_t kMJPG = 0x4D4A5047u;

// Appends one entry: a length byte for the key, the key, a type byte, four length bytes with the
// lowest first, then the value. "CCD" with a four-byte value takes 1 + 3 + 1 + 4 + 4 = 13 bytes.
// The key must stay under 256 characters, as its length has a single byte.
void Klv(Bytes &b, std::string const &key, std::uint8_t type, Bytes const &value)
{
    b.push_back(std::uint8_t(key.size()));
    b.insert(b.end(), key.begin(), key.end());
    b.push_back(type);
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(value.size() >> (8 * i)));
    b.insert(b.end(), value.begin(), value.end());
}

// Lowest byte first: Le(0x0102, 2) gives 02 01. n may be at most 4, since a 32-bit value cannot be
// shifted by 32 or more.
Bytes Le(std::uint32_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

// Builds the header by which a stream is known as lens video: the lens number goes under "CCD",
// and the codec decides whether a copy re-compresses the stream. The same two leading bytes open
// every entry list written in these tests.
Bytes VideoHeader(int ccd, std::uint32_t codec, int planes)
{
    Bytes h{0x00, 0x01};
    std::string video = "video";
    Klv(h, "stream type", 13, Bytes(video.begin(), video.end()));
    Klv(h, "codec", 15, Le(codec, 4));
    Klv(h, "packaging", 4, Le(0, 2));
    Klv(h, "CCD", 5, Le(std::uint32_t(ccd), 4));
    Klv(h, "nColorPlanes", 5, Le(std::uint32_t(planes), 4));
    Klv(h, "nComponents", 5, Le(1, 4));
    return h;
}

// A camera frame: the frame header (with the lens's calibration when given; slice size zero
// for lens 0) followed by a libjpeg-turbo stream of the plane, its SOI supplied by the header.
Bytes CameraPlane(Bytes const &grey, int lens, int plane, bool calibrated)
{
    std::vector<uint8_t> stream = peer::Encode(grey.data(), kW, kH, peer::Options());
    testsupport::CameraFrameSpec spec;
    spec.cameraId = 7;
    spec.lens = lens;
    spec.plane = local::tagColorPlaneIdType(plane);
    spec.sequence = 1;
    // Lens 0 gets no slice size on purpose: the frame-set reader test needs a header in which the
    // size has to be filled in from the JPEG.
    spec.sliceWidth = lens == 0 ? 0 : kW;
    spec.sliceHeight = lens == 0 ? 0 : kH;
    spec.frameRate = 15;
    spec.quality = 80;
    Bytes frame = testsupport::CameraFrame(stream, spec);
    if (calibrated) {
        // The wrapper works on the bytes of frame in place, so the calibration ends up in the
        // vector returned below.
        local::CJPEGWrapper wrap(frame.data(), unsigned(frame.size()));
        // The lens model covers the full colour image of 128 x 96, not the single plane of 64 x
        // 48.
        local::CurvoLens c = lenstest::firstModelLens(2 * kW, 2 * kH);
        // Each lens carries its own number, so that the headers of one frame set combine into a
        // sensor with two lenses.
        c.setLensNumber(unsigned(lens));
        wrap.SetLensCalibration(1, static_cast<local::Lens const *>(&c));
    }
    return frame;
}

// Writes a small recording on construction and owns its directory, so the file lasts as long as
// this object. The directory must stay declared before the path, whose initialiser asks it for a
// name.
struct Source {
    TempDir dir;
    std::string path;
    int frames;
    // Two four-plane lenses (streams 1, 2) and a GPS stream (3); frames 40 ms apart. A frame
    // index in `broken` holds a plane that does not decode.
    Source(int count, bool calibrated = true, int broken = -1) : path(dir.file("s.vrix")), frames(count)
    {
        // Lives until the constructor ends, so the recording is closed before a test opens it.
        Vrix::CVRIXFile file(path.c_str(), Vrix::eCreateOrTruncate, nullptr);
        for (int lens = 0; lens < 2; ++lens) {
            Bytes h = VideoHeader(lens, kJPEG, 4);
            file.AddStream(std::uint16_t(1 + lens), h.data(), std::uint32_t(h.size()));
        }
        Bytes g{0x00, 0x01};
        std::string meta = "metadata", gps = "GPS metadata";
        Klv(g, "stream type", 13, Bytes(meta.begin(), meta.end()));
        Klv(g, "metadata type", 13, Bytes(gps.begin(), gps.end()));
        file.AddStream(3, g.data(), std::uint32_t(g.size()));
        for (int f = 0; f < count; ++f) {
            for (int lens = 0; lens < 2; ++lens) {
                std::vector<std::pair<std::uint8_t, Bytes> > planes;
                for (std::uint8_t p = 0; p < 4; ++p) {
                    // The picture's last argument changes with frame, plane and lens, so
                    // neighbouring frames differ and a frame delivered in the wrong place can show
                    // in the comparison.
                    Bytes plane = CameraPlane(Picture(kW, kH, 1, f * 4 + p + lens), lens, p, calibrated);
                    // Cuts one of the four planes to 320 bytes, in both lenses. The default of -1
                    // matches no frame, so nothing is cut.
                    if (f == broken && p == 2)
                        plane.resize(320);
                    planes.push_back({p, plane});
                }
                Bytes payload = LensPayload(planes);
                file.AppendPacket(std::uint16_t(1 + lens), std::uint32_t(f * 40), 0, 0, payload.data(),
                                  std::uint32_t(payload.size()));
            }
        }
        // A single GPS packet at time 0; the copy tests count it to see that other streams come
        // through.
        Bytes sentence{0x00, 0x01};
        std::string s = "$GPGGA,1";
        Klv(sentence, "gps sentence", 13, Bytes(s.begin(), s.end()));
        file.AppendPacket(3, 0, 0, 0, sentence.data(), std::uint32_t(sentence.size()));
    }
};

struct Frame {
    std::uint32_t time;
    std::uint8_t flags;
    Vrix::LensFrameHolder holder;
};

// Follows the lens's chain of frames until a holder tests false, collecting them in the order of
// the file's index. A lens without frames gives an empty list.
std::vector<Frame> LensFrames(Vrix::CVRIX const &file, int ccd)
{
    std::vector<Frame> out;
    boost::shared_ptr<Vrix::LensFrameHolder> first = file.GetFirstLensEntry(ccd);
    if (!first)
        return out;
    for (Vrix::LensFrameHolder f = *first; f; f = f.GetNextFrame())
        out.push_back(Frame{std::uint32_t(f.GetPresentationTime()), f.GetPacketFlags(), f});
    return out;
}

// Copies the pixels as one block, which assumes rows without padding: 128 pixels of 3 bytes make
// 384, a multiple of 4 as bitmap rows require. The height must be positive, since a negative one
// would turn into a huge length.
Bytes Pixels(BitmapHolder const &b)
{
    BITMAPINFOHEADER const *h = b.GetInfoHeader();
    return Bytes(b.GetPixels(), b.GetPixels() + size_t(h->biWidth) * h->biHeight * (h->biBitCount / 8));
}

// The source's lens frames as the copy decodes them.
std::vector<Bytes> SourcePictures(std::string const &path, int ccd)
{
    Vrix::CVRIX file(path.c_str(), nullptr);
    std::vector<Bytes> out;
    for (Frame const &f : LensFrames(file, ccd)) {
        // A new decoder for each frame, so no picture can depend on the one before. Every frame
        // must decode, as Pixels does not ask whether the bitmap is valid.
        Vrix::FrameDecoder d;
        out.push_back(Pixels(d(f.holder)));
    }
    return out;
}

// Takes the first plane only. That is the whole frame in a re-compressed stream, but a quarter of
// one in the four-plane source.
Bytes Plane(Vrix::LensFrameHolder const &f)
{
    return Bytes(f.GetColorPlaneDataByIndex(0), f.GetColorPlaneDataByIndex(0) + f.GetColorPlaneSizeByIndex(0));
}

// The libjpeg-turbo output is red first and the frame decoder's bitmap blue first, so one side
// must be turned before comparing. Works on its own copy.
Bytes SwapRB(Bytes b)
{
    for (size_t i = 0; i + 2 < b.size(); i += 3)
        std::swap(b[i], b[i + 2]);
    return b;
}

// Copies without a cancel test or progress report; the default range takes in the whole recording.
bool Copy(std::string const &dst, std::string const &src, Vrix::VrixCompressor_t c, std::uint32_t quality,
          std::uint32_t start = 0, std::uint32_t end = 0xFFFFFFFFu)
{
    return Vrix::CopyVRIX(dst, src, start, end, c, quality, Vrix::VrixCancelFunction(), Vrix::VrixProgressFunction());
}

} // namespace

TEST(CopyRecompress, MotionJPEGFramesDecodeInLibjpegTurboWithTheCalibration)
{
    Source s(6);
    std::string const dst = s.dir.file("m.vrix");
    ASSERT_TRUE(Copy(dst, s.path, Vrix::eFFmpegMJPEG, 100));
    Vrix::CVRIX copy(dst.c_str(), nullptr);
    ASSERT_TRUE(copy.IsValid());
    std::vector<Vrix::CVRIX::LensStreamEntry> lenses = copy.GetLensStreams();
    ASSERT_EQ(lenses.size(), 2u);
    for (Vrix::CVRIX::LensStreamEntry const &l : lenses) {
        EXPECT_EQ(l.codec, kMJPG);
        // The four Bayer planes of the source have become one colour image.
        EXPECT_EQ(l.colorPlanes, 1);
        EXPECT_EQ(l.components, 1);
        EXPECT_TRUE(l.codecHeader.empty()) << "Motion JPEG streams get no codec header";
        std::vector<Bytes> ref = SourcePictures(s.path, l.ccd);
        std::vector<Frame> frames = LensFrames(copy, l.ccd);
        ASSERT_EQ(frames.size(), ref.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].time, i * 40);
            EXPECT_EQ(frames[i].flags, 0);
            EXPECT_EQ(frames[i].holder.GetNumColorPlanes(), 1);
            EXPECT_EQ(frames[i].holder.GetColorPlaneIDByIndex(0), local::eRGB);
            std::vector<uint8_t> rgb;
            int w = 0, h = 0;
            ASSERT_TRUE(peer::Decode(Plane(frames[i].holder), 3, rgb, w, h));
            ASSERT_EQ(w, 2 * kW);
            ASSERT_EQ(h, 2 * kH);
            // Two independent paths meet here: the copy decoded by libjpeg-turbo, and the source
            // decoded by the program's own decoder. The coding is lossy, so closeness is asked for
            // and not equality.
            EXPECT_GT(Psnr(rgb.data(), SwapRB(ref[i]).data(), rgb.size()), 30) << "lens " << l.ccd << " frame " << i;
        }
    }
    EXPECT_EQ(copy.GetGPSEntries().size(), 1u) << "the other streams are copied";

    // No calibration packet in the source: the copy holds the one the frame headers carry.
    std::vector<Vrix::CalibrationDataHolder> cal = copy.GetCalibrationEntries();
    ASSERT_EQ(cal.size(), 1u);
    EXPECT_EQ(cal[0].GetPresentationTime(), 0u);
    // Parsing the copied text back shows that the calibrations of both lenses went into the one
    // packet.
    local::CurvoSensor sensor(cal[0].GetCalibationString().c_str(), false);
    ASSERT_EQ(sensor.getNumberOfLenses(), 2);
}

TEST(CopyRecompress, MPEG4InInputOrderReadByTheFrameDecoderAndFfmpeg)
{
    Source s(12);
    std::string const dst = s.dir.file("f.vrix");
    ASSERT_TRUE(Copy(dst, s.path, Vrix::eFFmpegMPEG4, 90));
    {
        // Opened at the file level, because the flag is read from the chunk header; the block
        // closes it before the copy is opened again.
        Vrix::CVRIXFile raw(dst.c_str(), Vrix::eReadOnly, nullptr);
        EXPECT_EQ(raw.GetChunkHeaderFlags() & 1, 1) << "flag bit 0 marks compressed video";
    }
    Vrix::CVRIX copy(dst.c_str(), nullptr);
    std::vector<Vrix::CVRIX::LensStreamEntry> lenses = copy.GetLensStreams();
    ASSERT_EQ(lenses.size(), 2u);
    EXPECT_EQ(lenses[0].codec, kFMP4);
    EXPECT_EQ(lenses[0].codecHeader.size(), 40u) << "the compressor's BITMAPINFOHEADER";
    std::vector<Bytes> ref = SourcePictures(s.path, 0);
    std::vector<Frame> frames = LensFrames(copy, 0);
    ASSERT_EQ(frames.size(), 12u);
    int bidirectional = 0;
    // One decoder for the whole stream, as predicted frames need the pictures decoded before them.
    Vrix::FrameDecoder decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].time, i * 40) << "input order, input times";
        // Flag value 3 marks a B-frame, here and in the reordering below.
        bidirectional += frames[i].flags == 3;
        BitmapHolder b = decoder(frames[i].holder);
        ASSERT_TRUE(b.Valid()) << i;
        EXPECT_GT(Psnr(Pixels(b).data(), ref[i].data(), ref[i].size()), 30) << "frame " << i;
    }
    EXPECT_GT(bidirectional, 0) << "over 11 frames the encoder may use B-frames";

    // The lens's frames in decoding order (each anchor before the B-frames shown ahead of it),
    // concatenated, are an MPEG-4 part 2 elementary stream for ffmpeg.
    std::string const m4v = s.dir.file("lens0.m4v"), raw = s.dir.file("lens0.bgr");
    {
        std::ofstream out(m4v, std::ios::binary);
        // The copy stores frames in display order, but a B-frame can be decoded only after the
        // anchor that follows it. B-frames wait here until that anchor is written: frames 0, 1, 2,
        // 3 with 1 and 2 bidirectional go out as 0, 3, 1, 2. Any still waiting at the end would be
        // left out, and the size check below would fail.
        std::vector<Bytes> held;
        for (Frame const &f : frames) {
            Bytes p = Plane(f.holder);
            if (f.flags == 3) {
                held.push_back(p);
                continue;
            }
            out.write(reinterpret_cast<char const *>(p.data()), std::streamsize(p.size()));
            for (Bytes const &b : held)
                out.write(reinterpret_cast<char const *>(b.data()), std::streamsize(b.size()));
            held.clear();
        }
    }
    std::string const cmd = "ffmpeg -nostdin -v error -y -f m4v -i " + m4v + " -f rawvideo -pix_fmt bgr24 " + raw;
    // Asked only now, so the checks above count even where the program is not installed.
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no ffmpeg program";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(raw, std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // One picture is 128 x 96 x 3 = 36864 bytes, so twelve frames must give 442368; a dropped or
    // doubled frame shows before any picture is compared.
    size_t const n = size_t(2 * kW) * 2 * kH * 3;
    ASSERT_EQ(all.size(), n * 12);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_GT(Psnr(all.data() + i * n, ref[i].data(), n), 30) << "ffmpeg frame " << i;
}

TEST(CopyRecompress, KeyFrameIntervalChoicesAndStreamsLeftAsTheyAre)
{
    // Ten frames: key-frame interval 1, every frame independent; eleven: 10, some predicted.
    for (int count : {10, 11}) {
        // The frame headers carry no calibration this time, which the last check of the loop
        // depends on.
        Source s(count, false);
        std::string const dst = s.dir.file("k.vrix");
        ASSERT_TRUE(Copy(dst, s.path, Vrix::eFFmpegMPEG4, 60));
        Vrix::CVRIX copy(dst.c_str(), nullptr);
        // Counts the frames whose flags are not 0, those that lean on another frame.
        int dependent = 0;
        std::vector<Frame> frames = LensFrames(copy, 1);
        ASSERT_EQ(frames.size(), size_t(count));
        for (Frame const &f : frames)
            dependent += f.flags != 0;
        if (count == 10)
            EXPECT_EQ(dependent, 0);
        else
            EXPECT_GT(dependent, 0);
        EXPECT_TRUE(copy.GetCalibrationEntries().empty()) << "no calibration in the headers: none written";
    }

    // An unknown choice leaves the video out and copies the rest.
    Source s(3);
    std::string const seven = s.dir.file("7.vrix");
    // The call still answers true: leaving the video out is not a failure.
    ASSERT_TRUE(Copy(seven, s.path, Vrix::VrixCompressor_t(7), 50));
    Vrix::CVRIX copy(seven.c_str(), nullptr);
    EXPECT_TRUE(copy.GetLensStreams().empty());
    EXPECT_EQ(copy.GetGPSEntries().size(), 1u);

    // A stream that is not JPEG-coded is copied unchanged.
    std::string const mpeg = s.dir.file("f.vrix"), again = s.dir.file("again.vrix");
    ASSERT_TRUE(Copy(mpeg, s.path, Vrix::eFFmpegMPEG4, 50));
    // The first copy is the source of the second. Its video is no longer JPEG-coded, so asking for
    // Motion JPEG must not touch it.
    ASSERT_TRUE(Copy(again, mpeg, Vrix::eFFmpegMJPEG, 50));
    Vrix::CVRIX a(mpeg.c_str(), nullptr), b(again.c_str(), nullptr);
    ASSERT_EQ(b.GetLensStreams().size(), 2u);
    EXPECT_EQ(b.GetLensStreams()[0].codec, kFMP4);
    std::vector<Frame> fa = LensFrames(a, 0), fb = LensFrames(b, 0);
    ASSERT_EQ(fa.size(), fb.size());
    // Equal byte for byte, which a second lossy coding would not give.
    for (size_t i = 0; i < fa.size(); ++i)
        EXPECT_EQ(Plane(fa[i].holder), Plane(fb[i].holder));
}

TEST(CopyRecompress, AnUndecodableFrameIsDroppedAndTheRestOfItsStreamComes)
{
    for (Vrix::VrixCompressor_t c : {Vrix::eFFmpegMJPEG, Vrix::eFFmpegMPEG4}) {
        // Fourteen frames with frame 5 cut short, so good frames lie on both sides of the gap.
        Source s(14, true, 5);
        std::string const dst = s.dir.file("u.vrix");
        ASSERT_TRUE(Copy(dst, s.path, c, 80));
        Vrix::CVRIX copy(dst.c_str(), nullptr);
        for (int lens = 0; lens < 2; ++lens) {
            std::vector<std::uint32_t> times;
            for (Frame const &f : LensFrames(copy, lens))
                times.push_back(f.time);
            // The gap stays where it was: time 200 is missing and the next frame keeps 240. Later
            // frames do not move up.
            std::vector<std::uint32_t> expected;
            for (int f = 0; f < 14; ++f)
                if (f != 5)
                    expected.push_back(std::uint32_t(f * 40));
            EXPECT_EQ(times, expected) << "choice " << c << " lens " << lens;
        }
    }
}

TEST(CopyRecompress, ATimeRangeStartsAtZero)
{
    Source s(8);
    std::string const dst = s.dir.file("r.vrix");
    // The range is 80 to 200 with the end left out: the frames at 80, 120 and 160 are copied and
    // moved to 0, 40 and 80.
    ASSERT_TRUE(Copy(dst, s.path, Vrix::eFFmpegMJPEG, 80, 80, 200));
    Vrix::CVRIX copy(dst.c_str(), nullptr);
    std::vector<Frame> frames = LensFrames(copy, 0);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].time, 0u);
    EXPECT_EQ(frames[2].time, 80u);
    // The source has no calibration packet and the copy starts at its third frame, so the
    // calibration must come from that frame's headers.
    ASSERT_EQ(copy.GetCalibrationEntries().size(), 1u) << "from the frame set at the start";
}

TEST(VrixReader, FrameSetQueriesLensSourceAndStamping)
{
    Source s(2);
    Vrix::CVRIX file(s.path.c_str(), nullptr);
    CVrixReader reader;
    reader.SetLensSource(3);
    EXPECT_EQ(reader.GetLensSource(), 0) << "without frames nothing changes";
    reader.NextLensStream(1);
    EXPECT_EQ(reader.GetLensSource(), 0);
    EXPECT_FALSE(reader.GetBitmap().Valid());
    EXPECT_EQ(reader.GetPresentationTime(), 0u);

    std::vector<Frame> lens0 = LensFrames(file, 0), lens1 = LensFrames(file, 1);
    // Kept to show later that the reader changed its own copy and not the packet that others
    // share.
    Bytes const before = Plane(lens0[1].holder);
    reader.SetLens_Frame(lens0[1].holder);
    reader.SetLens_Frame(lens1[1].holder);
    // The choice is taken modulo the number of lenses: 7 mod 2 is 1.
    reader.SetLensSource(7);
    EXPECT_EQ(reader.GetLensSource(), 1);
    reader.NextLensStream(-1);
    EXPECT_EQ(reader.GetLensSource(), 0);
    reader.NextLensStream(-1);
    EXPECT_EQ(reader.GetLensSource(), 1) << "wraps";
    EXPECT_EQ(reader.GetPresentationTime(), 40u);
    BitmapHolder b = reader.GetBitmap(0);
    ASSERT_TRUE(b.Valid());
    EXPECT_EQ(b.GetInfoHeader()->biWidth, 2 * kW);

    // Lens 0's header has no slice size: the reader stamps the JPEG's size into its own copy.
    boost::shared_ptr<local::CurvoLens> c0 = reader.GetJPEGCal(0);
    ASSERT_TRUE(c0);
    EXPECT_EQ(Plane(lens0[1].holder), before) << "the shared packet is left alone";
    local::CConstJPEGWrapper shared(before.data(), unsigned(before.size()));
    unsigned short x, y, w, h;
    // The untouched bytes still say width 0, so the size the reader used did not come from this
    // header.
    shared.GetSliceInfo(&x, &y, &w, &h);
    EXPECT_EQ(w, 0);
    // Asking twice must work the same, although the size has been filled in by the first call.
    boost::shared_ptr<local::CurvoLens> again = reader.GetJPEGCal(0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->getLensNumber(), c0->getLensNumber());
    local::RCPtr<local::CurvoSensor> sensor = reader.GetSensorCalFromJPEG();
    ASSERT_TRUE(sensor.get());
    EXPECT_EQ(sensor->getNumberOfLenses(), 2);

    // Colour balance keyed by the stream's lens, also when "R" is missing; the later one wins.
    Vrix::ColorBalanceDataHolder first(1, 0x010203, 0x040506), later(1, 0x0A0B0C, 0x0D0E0F);
    // Both entries belong to lens 1, which is the current source after the wrap above; a query for
    // lens 0 would not find them.
    reader.SetColorBalanceData(first);
    reader.SetColorBalanceData(later);
    std::int32_t base = 0, range = 0;
    ASSERT_TRUE(reader.GetColorBalance(&base, &range));
    EXPECT_EQ(base, 0x0A0B0C);
    EXPECT_EQ(range, 0x0D0E0F);

    // Reset drops the frames and the colour balance but not the chosen lens.
    reader.Reset();
    EXPECT_EQ(reader.GetLensSource(), 1) << "kept";
    EXPECT_FALSE(reader.GetColorBalance(&base, &range));
    // Start at 1, so that the zero sum below proves GetHorizon wrote to them.
    double hh = 1, p = 1, bk = 1;
    reader.GetHorizon(hh, p, bk);
    EXPECT_EQ(hh + p + bk, 0.0);
    EXPECT_FALSE(reader.GetSensorCalFromJPEG().get());

    Source plain(1, false);
    Vrix::CVRIX pf(plain.path.c_str(), nullptr);
    // Here the file hands its frames to the reader, where the steps above set them one by one.
    ASSERT_TRUE(pf.ReadFrames(0, 1, &reader));
    EXPECT_FALSE(reader.GetSensorCalFromJPEG().get()) << "headers without a calibration";
    // The picture is available even though the calibration is not.
    EXPECT_TRUE(reader.GetBitmap(1).Valid());
}

TEST(CopyRecompress, AFeederCancelledAfterFivePacketsStillDrainsTheEncoder)
{
    Source s(12);
    Vrix::CVRIX file(s.path.c_str(), nullptr);
    std::vector<Vrix::VrixPacketPtr> packets;
    for (Frame const &f : LensFrames(file, 0))
        packets.push_back(f.holder.GetPacket());
    ASSERT_EQ(packets.size(), 12u);
    // The compressor is set up from the size and format of a decoded picture, so one frame has to
    // be decoded before any is fed.
    BitmapHolder first = Vrix::DecodeLensFrameForCompression(packets[0]);
    ASSERT_TRUE(first.Valid());
    FFMPEGCompressor c(80, 3);
    c.initialize(first.GetInfoHeader());
    std::vector<Vrix::VrixPacketPtr> out;
    // Counts how often the feeder asks whether to stop. The answer is false five times and true at
    // the sixth, and the feeder asks before it hands over a packet, so five go in.
    int asked = 0;
    typedef std::vector<Vrix::VrixPacketPtr>::const_iterator It;
    auto sink = [&out](Vrix::VrixPacketPtr const &p) { out.push_back(p); };
    Vrix::ffmpeg_feeder_thread<It, Vrix::VrixFrameFFMPEGCompressor<FFMPEGCompressor>, decltype(sink)> feeder(
        packets.begin(), packets.end(), Vrix::VrixFrameFFMPEGCompressor<FFMPEGCompressor>(c), sink,
        [&asked] { return ++asked > 5; });
    feeder();
    // The encoder may hold frames back for B-frames, so stopping without the drain could deliver
    // fewer than five.
    ASSERT_EQ(out.size(), 5u) << "the five frames given, the last ones from the drain";
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i]->GetPresentationTime(), i * 40);
        EXPECT_GT(out[i]->GetPayloadSize(), 0u);
    }
}

TEST(VrixReader, ColourBalanceWithoutItsRangeIsKeyedByTheStreamsLens)
{
    Vrix::MetadataMap only;
    // Holds "B" but no "R", so only the base can be read from it.
    only["B"] = Vrix::KLVValue(static_cast<unsigned long>(0x112233), false);
    Vrix::VrixPacketPtr p(new Vrix::VrixPacket(10, 0, 0, 0, only.PackIntoBuffer()));
    CVrixReader reader;
    reader.SetColorBalanceData(Vrix::ColorBalanceDataHolder(1, p, boost::shared_ptr<Vrix::CVRIXFile>()));
    Source s(1);
    Vrix::CVRIX file(s.path.c_str(), nullptr);
    // Both lenses need a frame, because the choice of source counts the lenses present.
    for (int lens = 0; lens < 2; ++lens)
        reader.SetLens_Frame(LensFrames(file, lens)[0].holder);
    // The range starts at -1, so the 0 found at the end must have been written by the reader.
    std::int32_t base = 0, range = -1;
    EXPECT_FALSE(reader.GetColorBalance(&base, &range)) << "lens 0 has none";
    reader.SetLensSource(-1);  // taken unsigned: 0xFFFFFFFF mod 2
    ASSERT_EQ(reader.GetLensSource(), 1);
    ASSERT_TRUE(reader.GetColorBalance(&base, &range));
    EXPECT_EQ(base, 0x112233);
    EXPECT_EQ(range, 0) << "a missing range stays 0";
}

namespace {

// Stands in for the own-codec frame compressor: records the order it is asked in.
struct CountingFrameCompressor {
    // Points to the test's own vector, so the record survives however often the feeder copies this
    // object.
    std::vector<std::uint32_t> *coded;
    Vrix::VrixPacketPtr operator()(Vrix::VrixPacketPtr const &p)
    {
        // Turns the time back into the packet's index: 400 / 40 is 10.
        coded->push_back(p->GetPresentationTime() / 40);
        return p;
    }
};

// Packets with times but no payload, enough for a feeder test in which nothing is really coded.
std::vector<Vrix::VrixPacketPtr> Packets(int n)
{
    std::vector<Vrix::VrixPacketPtr> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Vrix::VrixPacketPtr(new Vrix::VrixPacket(1, std::uint32_t(i * 40), 0, 0, ManagedBufferPtrType())));
    return out;
}

} // namespace

TEST(CopyRecompress, OwnCodecFeederCodesEachAnchorBeforeTheFramesAheadOfIt)
{
    // The first packet is an anchor, then every tenth, and the last packet whatever its place.
    // With 20 packets the anchors are 0, 10 and 19, so the second group has only eight frames
    // between its anchors.
    struct {
        int packets;
        // With 5, the test answers false after packet 0 (one coded) and true after the next group
        // (eleven coded). With 0, it is still false before anything is coded and true after packet
        // 0.
        int cancelAfter; // coded packets after which the cancel test answers true (-1 never)
        std::vector<std::uint32_t> order;
        size_t delivered;
    } const table[] = {
        {0, -1, {}, 0},
        {1, -1, {0}, 1},
        {2, -1, {0, 1}, 2},
        {11, -1, {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11},
        {20, -1, {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 19, 11, 12, 13, 14, 15, 16, 17, 18}, 20},
        {30, -1, {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 20, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                  29, 21, 22, 23, 24, 25, 26, 27, 28}, 30},
        // Cancel is seen before each group: the group under way is finished.
        {20, 5, {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 11},
        {20, 0, {0}, 1},
    };
    typedef std::vector<Vrix::VrixPacketPtr>::const_iterator It;
    for (auto const &t : table) {
        std::vector<Vrix::VrixPacketPtr> const packets = Packets(t.packets);
        std::vector<std::uint32_t> coded;
        std::vector<std::uint32_t> delivered;
        auto sink = [&delivered](Vrix::VrixPacketPtr const &p) { delivered.push_back(p->GetPresentationTime()); };
        int const after = t.cancelAfter;
        // Stays empty when no cancel is wanted, so the feeder also runs without a cancel test.
        boost::function<bool()> cancel;
        if (after >= 0)
            cancel = [&coded, after] { return int(coded.size()) > after; };
        // 9 is the number of frames between two anchors, which puts the anchors 10 apart.
        Vrix::mpeg_feeder_thread<It, CountingFrameCompressor, decltype(sink)> feeder(
            9, packets.begin(), packets.end(), CountingFrameCompressor{&coded}, sink, cancel);
        feeder();
        EXPECT_EQ(coded, t.order) << t.packets << " packets, cancel after " << t.cancelAfter;
        ASSERT_EQ(delivered.size(), t.delivered) << t.packets;
        // Coding order and delivery order differ: packet 10 is coded second but must be delivered
        // after packet 9.
        for (size_t i = 0; i < delivered.size(); ++i)
            EXPECT_EQ(delivered[i], i * 40) << "input order";
    }
}

TEST(CopyRecompress, OwnCodecStreamPlaysBothWaysThroughTheFrameDecoder)
{
    Source s(12, true, 5);
    std::string const dst = s.dir.file("q.vrix");
    ASSERT_TRUE(Copy(dst, s.path, Vrix::eQeltaMPEG4, 80));
    {
        Vrix::CVRIXFile raw(dst.c_str(), Vrix::eReadOnly, nullptr);
        EXPECT_EQ(raw.GetChunkHeaderFlags() & 1, 1);
    }
    Vrix::CVRIX copy(dst.c_str(), nullptr);
    std::vector<Vrix::CVRIX::LensStreamEntry> lenses = copy.GetLensStreams();
    ASSERT_EQ(lenses.size(), 2u);
    EXPECT_EQ(lenses[0].codec, 0x51653130u);
    EXPECT_EQ(lenses[0].colorPlanes, 1);
    EXPECT_EQ(lenses[0].codecHeader.size(), 22u) << "the encoder's stream header";
    // The expected pictures, built here and not by SourcePictures, because frame 5 does not
    // decode. Taking the previous picture needs at least one frame before it, so the cut frame may
    // not be the first.
    std::vector<Bytes> ref;
    {
        Vrix::CVRIX source(s.path.c_str(), nullptr);
        for (Frame const &f : LensFrames(source, 1)) {
            Vrix::FrameDecoder d;
            BitmapHolder b = d(f.holder);
            // Frame 5 does not decode: the picture before it takes its place.
            ref.push_back(b.Valid() ? Pixels(b) : ref.back());
        }
    }
    std::vector<Frame> frames = LensFrames(copy, 1);
    // The other two choices drop an undecodable frame; this one repeats a picture in its place, so
    // the count stays at 12.
    ASSERT_EQ(frames.size(), 12u) << "the stream keeps every frame";
    std::vector<Bytes> forwards(12), backwards(12);
    // One decoder for each direction, so the backward pass cannot profit from pictures the forward
    // pass left behind.
    Vrix::FrameDecoder ahead, back;
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].time, i * 40);
        // Frame 10 follows nine frames after the first anchor, and 11 is an anchor because it is
        // the last. The others lie between 0 and 10.
        EXPECT_EQ(frames[i].flags, (i == 0 || i == 10 || i == 11) ? 0 : 3) << i;
        BitmapHolder b = ahead(frames[i].holder);
        ASSERT_TRUE(b.Valid()) << i;
        forwards[i] = Pixels(b);
        ASSERT_EQ(forwards[i].size(), ref[i].size());
        EXPECT_GT(Psnr(forwards[i].data(), ref[i].data(), ref[i].size()), 30) << "frame " << i;
    }
    // The test comes before the decrement, so the unsigned index runs from 11 down to 0 without
    // wrapping in the body.
    for (size_t i = frames.size(); i-- > 0;) {
        BitmapHolder b = back(frames[i].holder);
        ASSERT_TRUE(b.Valid()) << i;
        backwards[i] = Pixels(b);
        // Both sides decode the same coded data, so they must agree far more closely than a coded
        // picture does with its source: 50 here against 30 above.
        EXPECT_GT(Psnr(backwards[i].data(), forwards[i].data(), forwards[i].size()), 50) << "frame " << i;
    }
}
