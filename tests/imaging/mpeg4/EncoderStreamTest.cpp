// Whole streams of the encoder through the codec's frame interface: read by our decoder and, in the
// standard syntax, by libavcodec's, against the encoder's own reconstruction and against
// libavcodec's encoder at the same quantiser; the system's schedule; output capacity; the edge fill.
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include "LibavStreams.h"

#include <cctype>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

using mpeg4test::Picture;

// The sanitizers make the encoder about ten times slower. Under them the cross-checks take twelve
// frames of the clip, which still code every row's VOP types, packets and B-VOPs between two
// anchors; the Release build's figures come from all thirty.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kClipFrames = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kClipFrames = 12;
#else
constexpr int kClipFrames = 30;
#endif
#else
constexpr int kClipFrames = 30;
#endif

struct Options {
    StreamSyntax syntax = StreamSyntax::Standard;
    int width = 808, height = 608, frames = 30;
    int qp = 4, bFrames = 9, pFrames = 0, packetBits = -1;
    int bandWidth = -1; // samples; -1 the compressor's width / 8
    bool partitioned = false, rvlc = false, interlaced = false;
};

struct Coded {
    std::vector<std::uint8_t> stream;
    std::vector<Picture> recon; // display order
    std::vector<std::uint32_t> order;
    std::vector<std::size_t> frameBytes;
    std::string error;
};

Picture ToPicture(CDecodedPicture const &p)
{
    Picture out;
    out.width = p.width;
    out.height = p.height;
    int const cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    for (int y = 0; y < p.height; ++y)
        out.y.insert(out.y.end(), p.y.begin() + y * p.lumaStride, p.y.begin() + y * p.lumaStride + p.width);
    for (int y = 0; y < ch; ++y) {
        out.u.insert(out.u.end(), p.u.begin() + y * p.chromaStride, p.u.begin() + y * p.chromaStride + cw);
        out.v.insert(out.v.end(), p.v.begin() + y * p.chromaStride, p.v.begin() + y * p.chromaStride + cw);
    }
    return out;
}

void Configure(QeltaCodec &codec, Options const &o)
{
    codec.SetStreamSyntax(o.syntax);
    codec.SetVideoPacketBits(o.packetBits);
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = static_cast<std::uint32_t>(o.width);
    p.frameHeight = static_cast<std::uint32_t>(o.height);
    p.lastFrame = static_cast<std::uint32_t>(o.frames - 1);
    p.govPeriod[0] = 15;
    p.frameRate[0][0] = 30;
    p.searchBandWidth = o.bandWidth >= 0 ? o.bandWidth : SearchBandWidthFor(p.frameWidth, 8);
    p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = o.qp;
    p.bVOPsBetweenAnchors[0] = o.bFrames;
    p.pVOPsBetweenIVOPs[0] = o.pFrames;
    p.dataPartitioned[0][0] = o.partitioned;
    p.reversibleVlc[0][0] = o.rvlc;
    p.interlaced[0][0] = o.interlaced;
}

Coded Encode(Options const &o, std::vector<Picture> const &source)
{
    Coded c;
    QeltaCodec codec;
    Configure(codec, o);
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    if (!codec.EncodeBegin(nullptr, &header, &length)) {
        c.error = codec.Error();
        return c;
    }
    c.stream.assign(header, header + length);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(o.width) * o.height * 2 + 65536);
    std::map<std::uint32_t, Picture> recon;
    std::uint32_t frame = codec.CurrentFrame();
    while (frame != QeltaCodec::kNoFrame) {
        Picture const &s = source.at(frame);
        c.order.push_back(frame);
        if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), s.width, (s.width + 1) / 2, out.data(),
                                   static_cast<std::uint32_t>(out.size()), &length, &frame)) {
            c.error = codec.Error();
            return c;
        }
        c.stream.insert(c.stream.end(), out.begin(), out.begin() + length);
        c.frameBytes.push_back(length);
        recon[codec.LastCodedFrame()] = ToPicture(*codec.LastReconstruction());
        if (c.order.size() > source.size() + 1)
            break;
    }
    for (auto &e : recon)
        c.recon.push_back(std::move(e.second));
    return c;
}

std::vector<Picture> DecodeOurs(std::vector<std::uint8_t> const &s, StreamSyntax syntax, std::string &error)
{
    std::vector<Picture> pictures;
    ElementaryStreamCut const cut = CutElementaryStream(s.data(), s.size());
    CVideoDecodeSession session(syntax);
    if (!session.Open(s.data(), cut.headerLength)) {
        error = session.Error();
        return pictures;
    }
    std::vector<CDecodedPicture const *> out;
    for (auto const &f : cut.frames) {
        out.clear();
        if (!session.DecodeFrame(s.data() + f.first, f.second, out)) {
            error = session.Error();
            return pictures;
        }
        for (auto const *p : out)
            pictures.push_back(ToPicture(*p));
    }
    out.clear();
    session.Flush(out);
    for (auto const *p : out)
        pictures.push_back(ToPicture(*p));
    return pictures;
}

double MeanPsnr(std::vector<Picture> const &a, std::vector<Picture> const &b)
{
    double s = 0;
    std::size_t const n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        s += std::min(mpeg4test::PsnrY(a[i], b[i]), 99.0);
    return n ? s / static_cast<double>(n) : 0;
}

// The frames of FFmpeg's testsrc2 at 808x608 (empty when ffmpeg cannot make them).
std::vector<Picture> const &Clip()
{
    static std::vector<Picture> const clip = [] {
        std::vector<Picture> v;
        std::string const command = "ffmpeg -v error -f lavfi -i testsrc2=size=808x608:rate=30 -frames:v " +
                                    std::to_string(kClipFrames) + " -pix_fmt yuv420p -f rawvideo -";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe)
            return v;
        for (int n = 0; n < kClipFrames; ++n) {
            Picture p;
            p.width = 808, p.height = 608;
            p.y.resize(808 * 608);
            p.u.resize(404 * 304);
            p.v.resize(404 * 304);
            if (std::fread(p.y.data(), 1, p.y.size(), pipe) != p.y.size() ||
                std::fread(p.u.data(), 1, p.u.size(), pipe) != p.u.size() ||
                std::fread(p.v.data(), 1, p.v.size(), pipe) != p.v.size())
                break;
            v.push_back(std::move(p));
        }
        pclose(pipe);
        if (v.size() != std::size_t(kClipFrames))
            v.clear();
        return v;
    }();
    return clip;
}

// A file of this process alone: the same test program may run in several builds at once.
std::string TempPath(char const *name)
{
    return ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

// FFmpeg's own MPEG-4 encoder over the clip at a fixed quantiser, I B x 9.
std::vector<std::uint8_t> PeerStream(int qp)
{
    std::string const base = TempPath("qelta_mpeg4_peer");
    {
        std::FILE *f = std::fopen((base + ".yuv").c_str(), "wb");
        if (!f)
            return {};
        for (Picture const &p : Clip()) {
            std::fwrite(p.y.data(), 1, p.y.size(), f);
            std::fwrite(p.u.data(), 1, p.u.size(), f);
            std::fwrite(p.v.data(), 1, p.v.size(), f);
        }
        std::fclose(f);
    }
    std::string const q = std::to_string(qp);
    std::string const command = "ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 808x608 -r 30 -i " + base +
                                ".yuv -c:v mpeg4 -qmin " + q + " -qmax " + q + " -g 10 -bf 9 -f m4v " + base + ".m4v";
    std::vector<std::uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::FILE *f = std::fopen((base + ".m4v").c_str(), "rb");
        if (f) {
            std::uint8_t buffer[65536];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                bytes.insert(bytes.end(), buffer, buffer + n);
            std::fclose(f);
        }
    }
    std::remove((base + ".yuv").c_str());
    std::remove((base + ".m4v").c_str());
    return bytes;
}

struct Row {
    char const *name;
    Options o;
};

std::vector<Row> Rows(StreamSyntax syntax)
{
    std::vector<Row> rows;
    auto add = [&](char const *name, auto change) {
        Options o;
        o.syntax = syntax;
        o.frames = kClipFrames;
        change(o);
        rows.push_back({name, o});
    };
    add("q2 I Bx9", [](Options &o) { o.qp = 2; });
    add("q4 I Bx9", [](Options &) {});
    add("q8 I Bx9", [](Options &o) { o.qp = 8; });
    add("q4 P, 2 B", [](Options &o) { o.pFrames = 3, o.bFrames = 2; });
    add("q4 packets", [](Options &o) { o.packetBits = 4000; });
    add("q4 interlaced, P, 2 B", [](Options &o) { o.interlaced = true, o.pFrames = 3, o.bFrames = 2; });
    add("q4 interlaced, I Bx9", [](Options &o) { o.interlaced = true; });
    add("q4 P, 2 B, packets", [](Options &o) { o.pFrames = 3, o.bFrames = 2, o.packetBits = 3000; });
    add("q4 P, 2 B, partitioned", [](Options &o) { o.pFrames = 3, o.bFrames = 2, o.packetBits = 4000, o.partitioned = true; });
    add("q4 P, 2 B, partitioned, rvlc",
        [](Options &o) { o.pFrames = 3, o.bFrames = 2, o.packetBits = 4000, o.partitioned = true, o.rvlc = true; });
    return rows;
}

} // namespace

// One test per row, so that ctest runs the rows side by side.
class EncoderCrossCheckRows : public ::testing::TestWithParam<std::size_t> {
};

std::string RowName(::testing::TestParamInfo<std::size_t> const &info)
{
    std::string name;
    for (char ch : std::string(Rows(StreamSyntax::Standard)[info.param].name)) {
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name += ch;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    return name;
}

// Standard syntax: libavcodec reads every stream without a fault and shows the same pictures as our
// decoder, which equals the encoder's reconstruction bit for bit.
TEST_P(EncoderCrossCheckRows, StandardStreamsReadByLibavcodec)
{
    if (Clip().empty())
        GTEST_SKIP() << "ffmpeg cannot make the testsrc2 clip";
    Row const row = Rows(StreamSyntax::Standard)[GetParam()];
    Coded const c = Encode(row.o, Clip());
    ASSERT_TRUE(c.error.empty()) << c.error;
    ASSERT_EQ(c.recon.size(), std::size_t(kClipFrames));
    std::string error;
    std::vector<Picture> const ours = DecodeOurs(c.stream, StreamSyntax::Standard, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ours.size(), c.recon.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].y, c.recon[i].y) << "picture " << i;
        ASSERT_EQ(ours[i].u, c.recon[i].u) << "picture " << i;
        ASSERT_EQ(ours[i].v, c.recon[i].v) << "picture " << i;
    }
    std::vector<Picture> const libav = mpeg4test::DecodeWithLibav(c.stream, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(libav.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_GE(mpeg4test::PsnrY(libav[i], ours[i]), 50.0) << "picture " << i;
}

// Against libavcodec's encoder at the same fixed quantiser, I B x 9, without search bands (it has
// none): no more than 0.5 dB below it and at most 1.25 times its bytes.
TEST(EncoderCrossCheck, QualityAndSizeAgainstLibavcodecEncoder)
{
    if (Clip().empty())
        GTEST_SKIP() << "ffmpeg cannot make the testsrc2 clip";
    for (int qp : {2, 4, 8}) {
        SCOPED_TRACE(qp);
        Options o;
        o.qp = qp;
        o.frames = kClipFrames;
        o.bandWidth = 0;
        Coded const c = Encode(o, Clip());
        ASSERT_TRUE(c.error.empty()) << c.error;
        std::vector<std::uint8_t> const peer = PeerStream(qp);
        ASSERT_FALSE(peer.empty());
        std::string error;
        std::vector<Picture> const peerPictures = mpeg4test::DecodeWithLibav(peer, &error);
        ASSERT_EQ(peerPictures.size(), std::size_t(kClipFrames));
        double const ours = MeanPsnr(Clip(), c.recon), theirs = MeanPsnr(Clip(), peerPictures);
        std::printf("q%d: %.2f dB %zu bytes, libavcodec %.2f dB %zu bytes\n", qp, ours, c.stream.size(), theirs, peer.size());
        EXPECT_GE(ours, theirs - 0.5) << ours << " dB against " << theirs;
        EXPECT_LE(static_cast<double>(c.stream.size()), 1.25 * static_cast<double>(peer.size()))
            << c.stream.size() << " bytes against " << peer.size();
    }
}

// The system's syntax: one reconstruction kernel, so our decode is the encoder's picture; the
// quality is that of the standard-syntax twin.
TEST_P(EncoderCrossCheckRows, Qe10StreamsMatchTheirStandardTwins)
{
    if (Clip().empty())
        GTEST_SKIP() << "ffmpeg cannot make the testsrc2 clip";
    std::size_t const r = GetParam();
    Coded const c = Encode(Rows(StreamSyntax::Qe10)[r].o, Clip());
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::string error;
    std::vector<Picture> const ours = DecodeOurs(c.stream, StreamSyntax::Qe10, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ours.size(), c.recon.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i].y, c.recon[i].y) << "picture " << i;
    if (r >= 3 || kClipFrames != 30)
        return; // the quality rows, whose figures are those of the whole clip
    Coded const twin = Encode(Rows(StreamSyntax::Standard)[r].o, Clip());
    // The system's reconstruction IDCT is less exact than the standard syntax's Chen-Wang one,
    // which shows where the levels are finest: 0.32 dB at quantiser 2.
    EXPECT_NEAR(MeanPsnr(Clip(), c.recon), MeanPsnr(Clip(), twin.recon), r == 0 ? 0.35 : 0.3);
}

INSTANTIATE_TEST_SUITE_P(Rows, EncoderCrossCheckRows,
                         ::testing::Range<std::size_t>(0, Rows(StreamSyntax::Standard).size()), RowName);

// Fields that move apart: interlaced coding chooses field DCT where the lines of a macroblock's two
// fields do not correlate, which codes them in fewer bytes than frame DCT at the same quantiser;
// libavcodec and our decoder show what the encoder reconstructed.
TEST(EncoderInterlace, FieldDctWhereTheFieldsDiffer)
{
    std::vector<Picture> clip;
    for (int n = 0; n < 12; ++n)
        clip.push_back(mpeg4test::Scene(176, 144, n, true));
    std::size_t bytes[2] = {};
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        Options o;
        o.width = 176, o.height = 144, o.frames = 12, o.pFrames = 3, o.bFrames = 2, o.interlaced = interlaced;
        Coded const c = Encode(o, clip);
        ASSERT_TRUE(c.error.empty()) << c.error;
        bytes[interlaced] = c.stream.size();
        std::string error;
        std::vector<Picture> const ours = DecodeOurs(c.stream, StreamSyntax::Standard, error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(ours.size(), c.recon.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            ASSERT_EQ(ours[i].y, c.recon[i].y) << "picture " << i;
        std::vector<Picture> const libav = mpeg4test::DecodeWithLibav(c.stream, &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_EQ(libav.size(), ours.size());
        for (std::size_t i = 0; i < ours.size(); ++i)
            EXPECT_GE(mpeg4test::PsnrY(libav[i], ours[i]), 50.0) << "picture " << i;
    }
    std::printf("fields apart, q4: %zu bytes progressive, %zu interlaced\n", bytes[0], bytes[1]);
    EXPECT_LT(bytes[1], bytes[0]) << "field DCT should pay on fields that move apart";
}

// Motion vector files in the loops: an encoding writes one record per P- and B-VOP; a second
// encoding reads them instead of searching and codes a stream of the same quality; a record that
// does not fit the VOP fails that frame, and a file that cannot be opened fails the start.
TEST(EncoderVectorFile, WrittenThenReadInTheLoops)
{
    std::vector<Picture> clip;
    for (int n = 0; n < 12; ++n)
        clip.push_back(mpeg4test::Scene(176, 144, n));
    std::string const path = TempPath("qelta_mpeg4_vectors.txt");
    struct Run {
        std::vector<std::uint8_t> stream;
        std::vector<Picture> recon;
        std::string error;
        bool begun = false;
    };
    auto run = [&](int mode, std::string const &file) {
        Run r;
        QeltaCodec codec;
        Options o;
        o.width = 176, o.height = 144, o.frames = 12, o.pFrames = 3, o.bFrames = 2;
        Configure(codec, o);
        QeltaCodecParameters &p = *codec.GetParameterBlock();
        p.motionVectorFileMode[0][0] = mode;
        p.motionVectorFilePath[0][0] = file;
        std::uint8_t const *header = nullptr;
        std::uint32_t length = 0;
        if (!codec.EncodeBegin(nullptr, &header, &length)) {
            r.error = codec.Error();
            return r;
        }
        r.begun = true;
        r.stream.assign(header, header + length);
        std::vector<std::uint8_t> out(176 * 144 * 4);
        std::map<std::uint32_t, Picture> recon;
        for (std::uint32_t frame = codec.CurrentFrame(); frame != QeltaCodec::kNoFrame;) {
            Picture const &s = clip[frame];
            if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(),
                                       static_cast<std::uint32_t>(out.size()), &length, &frame)) {
                r.error = codec.Error();
                return r;
            }
            r.stream.insert(r.stream.end(), out.begin(), out.begin() + length);
            recon[codec.LastCodedFrame()] = ToPicture(*codec.LastReconstruction());
        }
        for (auto &e : recon)
            r.recon.push_back(std::move(e.second));
        return r;
    };
    Run const written = run(2, path);
    ASSERT_TRUE(written.error.empty()) << written.error;
    std::string text;
    {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    int records = 0;
    for (std::size_t at = text.find("Pic "); at != std::string::npos; at = text.find("Pic ", at + 1))
        ++records;
    EXPECT_EQ(records, 10) << "two I-VOPs among twelve frames";

    Run const read = run(1, path);
    ASSERT_TRUE(read.error.empty()) << read.error;
    std::string error;
    std::vector<Picture> const ours = DecodeOurs(read.stream, StreamSyntax::Standard, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(ours.size(), read.recon.size());
    for (std::size_t i = 0; i < ours.size(); ++i)
        ASSERT_EQ(ours[i].y, read.recon[i].y) << "picture " << i;
    // The file's vectors are the search's: no worse a picture, hardly more bytes (read vectors never
    // make a macroblock intra or four-vector).
    std::printf("vector file: searched %zu bytes %.2f dB, read back %zu bytes %.2f dB\n", written.stream.size(),
                MeanPsnr(clip, written.recon), read.stream.size(), MeanPsnr(clip, read.recon));
    EXPECT_NEAR(MeanPsnr(clip, read.recon), MeanPsnr(clip, written.recon), 0.3);
    EXPECT_LT(static_cast<double>(read.stream.size()), 1.3 * static_cast<double>(written.stream.size()));

    // A record of another VOP.
    std::string const bad = TempPath("qelta_mpeg4_vectors_bad.txt");
    {
        std::string changed = text;
        std::size_t const at = changed.find("Pic ");
        changed.replace(at, 5, "Pic 7");
        std::ofstream(bad) << changed;
    }
    Run const refused = run(1, bad);
    EXPECT_TRUE(refused.begun);
    EXPECT_NE(refused.error.find("MV read error"), std::string::npos) << refused.error;
    Run const missing = run(1, TempPath("qelta_mpeg4_no_such_vectors.txt"));
    EXPECT_FALSE(missing.begun);
    EXPECT_FALSE(missing.error.empty());
    std::remove(path.c_str());
    std::remove(bad.c_str());
}

// The compressor's parameters over 30 frames: frames asked for in the system's order, a GOV before
// frame 0 only, and VOP times that give the same frame numbers back.
TEST(EncoderSchedule, SystemParametersOverThirtyFrames)
{
    Options o;
    o.syntax = StreamSyntax::Qe10;
    o.width = 64, o.height = 48;
    std::vector<Picture> clip;
    for (int n = 0; n < 30; ++n)
        clip.push_back(mpeg4test::Scene(64, 48, n));
    Coded const c = Encode(o, clip);
    ASSERT_TRUE(c.error.empty()) << c.error;
    std::vector<std::uint32_t> expected = {0, 10};
    for (std::uint32_t f = 1; f <= 9; ++f)
        expected.push_back(f);
    expected.push_back(20);
    for (std::uint32_t f = 11; f <= 19; ++f)
        expected.push_back(f);
    expected.push_back(29);
    for (std::uint32_t f = 21; f <= 28; ++f)
        expected.push_back(f);
    EXPECT_EQ(c.order, expected);

    ElementaryStreamCut const cut = CutElementaryStream(c.stream.data(), c.stream.size());
    ASSERT_EQ(cut.frames.size(), 30u);
    CVideoDecodeSession session(StreamSyntax::Qe10);
    ASSERT_TRUE(session.Open(c.stream.data(), cut.headerLength));
    std::vector<CDecodedPicture const *> out;
    for (std::size_t k = 0; k < cut.frames.size(); ++k) {
        std::uint8_t const *f = c.stream.data() + cut.frames[k].first;
        bool const gov = f[0] == 0 && f[1] == 0 && f[2] == 1 && f[3] == kStartGroupOfVop;
        EXPECT_EQ(gov, k == 0) << "frame " << k;
        ASSERT_TRUE(session.DecodeFrame(f, cut.frames[k].second, out)) << session.Error();
        CVideoObjectDecoder const &d = *session.Decoder();
        // 30 frames a second, resolution 30: the increment is the frame within the second.
        EXPECT_EQ(static_cast<std::uint32_t>(30 * d.VopSecond() + d.VopIncrement()), expected[k]) << "frame " << k;
    }
}

namespace {

std::vector<Picture> NoiseClip(int w, int h, int n)
{
    std::mt19937 rng(5);
    std::vector<Picture> clip;
    for (int k = 0; k < n; ++k) {
        Picture p = mpeg4test::Scene(w, h, k);
        for (auto &s : p.y)
            s = static_cast<std::uint8_t>(rng());
        for (auto &s : p.u)
            s = static_cast<std::uint8_t>(rng());
        clip.push_back(p);
    }
    return clip;
}

} // namespace

// A noisy VOP at quantiser 1 that does not fit is coded again with a larger quantiser; one that
// fits at no quantiser fails, and nothing lands past the capacity.
TEST(EncoderCapacity, LargerQuantiserOrCleanFailure)
{
    for (StreamSyntax syntax : {StreamSyntax::Qe10, StreamSyntax::Standard}) {
        Options o;
        o.syntax = syntax;
        o.width = 176, o.height = 144, o.frames = 2, o.qp = 1;
        std::vector<Picture> const clip = NoiseClip(176, 144, 2);
        QeltaCodec codec;
        Configure(codec, o);
        ASSERT_TRUE(codec.EncodeBegin(nullptr, nullptr, nullptr));
        // At quantiser 1 the noise needs about 2 bytes a sample; half of that makes it code again.
        std::uint32_t const capacity = 176 * 144;
        std::vector<std::uint8_t> out(capacity); // exactly: the address sanitiser sees a write past it
        std::uint32_t length = 0, next = 0;
        Picture const &s = clip[0];
        ASSERT_TRUE(codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(), capacity, &length,
                                          &next))
            << codec.Error();
        EXPECT_LE(length, capacity);
        EXPECT_GT(length, capacity / 2);

        QeltaCodec small;
        Configure(small, o);
        ASSERT_TRUE(small.EncodeBegin(nullptr, nullptr, nullptr));
        std::vector<std::uint8_t> tiny(64, 0xA5);
        EXPECT_FALSE(small.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, tiny.data(), 60, &length,
                                           &next));
        EXPECT_EQ(length, 0u);
        EXPECT_FALSE(small.Error().empty());
        EXPECT_EQ(tiny[60], 0xA5);
    }
}

// The last macroblock column and row code the picture's edge whatever the buffer held before.
TEST(EncoderEdgeFill, UnusedSamplesDoNotReachThePicture)
{
    struct Size {
        int w, h;
    } const sizes[] = {{808, 1000}, {804, 600}};
    for (Size const &z : sizes) {
        SCOPED_TRACE(std::to_string(z.w) + "x" + std::to_string(z.h));
        Picture const s = mpeg4test::Scene(z.w, z.h, 3);
        std::vector<std::uint8_t> decoded[2];
        for (int k = 0; k < 2; ++k) {
            CVideoObjectEncoder e(nullptr, StreamSyntax::Standard, 1);
            e.m_VOL.word[4] = 30;
            e.m_VOL.SetFrameRate(30);
            e.m_VOP.word[0] = 4;
            CVideoObjectEncoder::LayerSetup setup;
            setup.width = z.w, setup.height = z.h;
            ASSERT_TRUE(e.BeginLayer(setup));
            CDecodedPicture &src = e.Source();
            std::fill(src.y.begin(), src.y.end(), k ? 255 : 0);
            std::fill(src.u.begin(), src.u.end(), k ? 255 : 0);
            std::fill(src.v.begin(), src.v.end(), k ? 255 : 0);
            e.LoadSource(s.y.data(), s.u.data(), s.v.data(), z.w, (z.w + 1) / 2);
            ASSERT_TRUE(e.EncodeVOP(0, 0, false, 1u << 24));
            CDecodedPicture const &r = e.Reconstruction();
            decoded[k] = r.y;
            decoded[k].insert(decoded[k].end(), r.u.begin(), r.u.end());
            decoded[k].insert(decoded[k].end(), r.v.begin(), r.v.end());
            // Every sample beyond the picture repeats its edge in the source.
            EXPECT_EQ(src.y[static_cast<std::size_t>(src.lumaRows - 1) * src.lumaStride + src.lumaStride - 1],
                      s.y[static_cast<std::size_t>(z.h - 1) * z.w + z.w - 1]);
        }
        EXPECT_EQ(decoded[0], decoded[1]);
    }
}

// The VOP's statistics count the bits written, with each macroblock's texture as texture: the
// rate control's model is fitted on them. (Reading a macroblock's texture count before writing it
// gave the previous macroblock's, and the counts differed between compilers.)
TEST(EncoderStatistics, CountTheBitsWrittenWithEachMacroblocksTexture)
{
    Picture const s = mpeg4test::Scene(176, 144, 3);
    for (StreamSyntax syntax : {StreamSyntax::Standard, StreamSyntax::Qe10}) {
        for (int packetBits : {-1, 2000}) {
            CVideoObjectEncoder e(nullptr, syntax, 1);
            e.m_VOL.word[4] = 30;
            e.m_VOL.SetFrameRate(30);
            e.m_VOP.word[0] = 4;
            CVideoObjectEncoder::LayerSetup setup;
            setup.width = 176, setup.height = 144;
            setup.packetBits = packetBits;
            ASSERT_TRUE(e.BeginLayer(setup));
            e.LoadSource(s.y.data(), s.u.data(), s.v.data(), 176, 88);
            ASSERT_TRUE(e.EncodeVOP(0, 0, false, 1u << 24));
            std::uint32_t const total = e.m_VOPStatistics.Total();
            std::uint32_t const written = 8 * e.OutputLength();
            // Only the closing stuffing (1 to 8 bits) and the packets' (up to 8 each) go uncounted.
            EXPECT_LE(total, written);
            EXPECT_GE(total + 8 * 40, written);
            // Intra texture is most of an I-VOP; what is not texture is the headers' and the
            // macroblocks' few header bits.
            EXPECT_GT(e.m_VOPStatistics.t, 8 * e.m_VOPStatistics.Overhead()) << e.m_VOPStatistics.Overhead();
        }
    }
}

// A frame that does not decode is reported, and the destination keeps what it held.
TEST(QeltaCodecDecode, BrokenFrameIsReported)
{
    Options o;
    o.syntax = StreamSyntax::Qe10;
    o.width = 64, o.height = 48, o.frames = 3, o.bFrames = 0, o.pFrames = 5;
    std::vector<Picture> clip;
    for (int n = 0; n < 3; ++n)
        clip.push_back(mpeg4test::Scene(64, 48, n));
    Coded const c = Encode(o, clip);
    ASSERT_TRUE(c.error.empty()) << c.error;
    ElementaryStreamCut const cut = CutElementaryStream(c.stream.data(), c.stream.size());
    ASSERT_EQ(cut.frames.size(), 3u);
    QeltaCodec codec;
    EXPECT_FALSE(codec.DecodeBegin(nullptr, 3, nullptr)); // no stream header
    codec.SetStreamHeader(c.stream.data(), static_cast<std::uint32_t>(cut.headerLength));
    std::uint32_t flag = 7;
    ASSERT_TRUE(codec.DecodeBegin(&flag, 3, nullptr));
    EXPECT_EQ(flag, 0u);
    std::uint32_t const row = (3 * 64 + 3) & ~3u;
    std::vector<std::uint8_t> picture(row * 48, 0x5A);
    std::uint8_t const *first = c.stream.data() + cut.frames[0].first;
    EXPECT_TRUE(codec.DecodeHeader(first, static_cast<std::uint32_t>(cut.frames[0].second)));
    EXPECT_FALSE(codec.DecodeHeader(c.stream.data() + cut.frames[1].first, static_cast<std::uint32_t>(cut.frames[1].second)));
    ASSERT_TRUE(codec.DecodeFrame(first, static_cast<std::uint32_t>(cut.frames[0].second), picture.data(), 0, 0));
    EXPECT_EQ(picture[0], 0x5A); // one call late
    // The P-VOP cut after its header.
    std::vector<std::uint8_t> broken(c.stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[1].first),
                                     c.stream.begin() + static_cast<std::ptrdiff_t>(cut.frames[1].first + 12));
    EXPECT_FALSE(codec.DecodeFrame(broken.data(), static_cast<std::uint32_t>(broken.size()), picture.data(), 0, 0));
    EXPECT_EQ(picture[0], 0x5A);
    EXPECT_FALSE(codec.Error().empty());
    // A second session needs the header again.
    EXPECT_FALSE(codec.DecodeBegin(&flag, 3, nullptr));
}

// The interface as the compressor and the frame decoder use it: 24-bit pixels in, the frames asked
// for in coding order, pictures out one call late in display order, and a sample without a coded
// frame giving the anchor still held back, then the last picture again.
TEST(QeltaCodecRoundTrip, PixelsInAndOut)
{
    // An odd size too: the conversion leaves the last column and row to the encoder.
    for (auto const &size : {std::pair<int, int>{48, 32}, std::pair<int, int>{45, 31}}) {
        SCOPED_TRACE(size.first);
        int const w = size.first, h = size.second, frames = 4;
        std::uint32_t const row = (3 * w + 3) & ~3u;
        std::vector<std::vector<std::uint8_t>> source(frames, std::vector<std::uint8_t>(row * h));
        for (int n = 0; n < frames; ++n)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    std::uint8_t *p = source[static_cast<std::size_t>(n)].data() + y * row + 3 * x;
                    p[0] = static_cast<std::uint8_t>(4 * x + 8 * n);
                    p[1] = static_cast<std::uint8_t>(6 * y);
                    p[2] = static_cast<std::uint8_t>(128 + ((x + y) & 15));
                }
        QeltaCodec encoder;
        QeltaCodecParameters &p = *encoder.GetParameterBlock();
        p.SetVideoObjectCount(1);
        p.frameWidth = w, p.frameHeight = h, p.lastFrame = frames - 1;
        p.bVOPsBetweenAnchors[0] = 2;
        p.quantiserI[0][0] = p.quantiserB[0][0] = 2;
        std::uint8_t const *header = nullptr;
        std::uint32_t headerLength = 0;
        ASSERT_TRUE(encoder.EncodeBegin(nullptr, &header, &headerLength)) << encoder.Error();
        std::vector<std::uint8_t> const streamHeader(header, header + headerLength);
        std::vector<std::vector<std::uint8_t>> samples;
        std::vector<std::uint32_t> order;
        std::uint32_t frame = encoder.CurrentFrame();
        std::vector<std::uint8_t> out(w * h * 4);
        while (frame != QeltaCodec::kNoFrame) {
            order.push_back(frame);
            std::uint32_t length = 0;
            EXPECT_TRUE(encoder.EncodeFrame(source[frame].data(), nullptr, nullptr, out.data(),
                                            static_cast<std::uint32_t>(out.size()), &length, &frame));
            EXPECT_GT(length, 0u);
            samples.emplace_back(out.begin(), out.begin() + length);
        }
        encoder.EncodeEnd();
        EXPECT_EQ(order, (std::vector<std::uint32_t>{0, 3, 1, 2}));

        QeltaCodec decoder;
        decoder.SetStreamHeader(streamHeader.data(), static_cast<std::uint32_t>(streamHeader.size()));
        std::uint32_t flag = 0;
        EXPECT_TRUE(decoder.DecodeBegin(&flag, 3, nullptr));
        EXPECT_EQ(decoder.SetDecodeRect(0, 0, w - 1, h - 1), static_cast<std::uint32_t>(w));
        std::vector<std::vector<std::uint8_t>> shown;
        std::vector<std::uint8_t> picture(row * h, 0);
        for (auto const &s : samples) {
            std::fill(picture.begin(), picture.end(), 0);
            EXPECT_TRUE(decoder.DecodeFrame(s.data(), static_cast<std::uint32_t>(s.size()), picture.data(), 0, 0));
            shown.push_back(picture);
        }
        // I0, then I3 shows frame 0, B1 and B2 show at once; frame 3 waits for the next anchor.
        auto close = [&](std::vector<std::uint8_t> const &a, std::vector<std::uint8_t> const &b) {
            double e = 0;
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < 3 * w; ++i) {
                    double const d = a[static_cast<std::size_t>(y) * row + i] - b[static_cast<std::size_t>(y) * row + i];
                    e += d * d;
                }
            return 10 * std::log10(255.0 * 255.0 / std::max(e / (3.0 * w * h), 1e-9));
        };
        EXPECT_TRUE(std::all_of(shown[0].begin(), shown[0].end(), [](std::uint8_t v) { return v == 0; }));
        EXPECT_GT(close(shown[1], source[0]), 30.0);
        EXPECT_GT(close(shown[2], source[1]), 30.0);
        EXPECT_GT(close(shown[3], source[2]), 30.0);
        // A sample without a coded frame decodes the last VOP: the anchor held back comes out, and
        // after it the same picture again.
        std::vector<std::uint8_t> last(row * h, 0), again(row * h, 0);
        EXPECT_TRUE(decoder.DecodeFrame(nullptr, 0, last.data(), 0, 0));
        EXPECT_GT(close(last, source[3]), 30.0);
        EXPECT_TRUE(decoder.DecodeFrame(nullptr, 0, again.data(), 0, 0));
        EXPECT_EQ(again, last);
    }
}

// A budget far too small for the clip: the rate control drops P-VOPs while its buffer is too full
// (never the first frame), the dropped frames give no bytes, and what was coded decodes.
TEST(EncoderRateControl, FramesAreDroppedWhenTheBufferRunsFull)
{
    std::vector<Picture> clip;
    for (int n = 0; n < 30; ++n)
        clip.push_back(mpeg4test::Scene(176, 144, n));
    QeltaCodec codec;
    Options o;
    o.width = 176, o.height = 144, o.bFrames = 0, o.pFrames = 29, o.qp = 8;
    Configure(codec, o);
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.rateControl[0][0] = 1;
    p.rateBudget[0][0] = 30000;
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    ASSERT_TRUE(codec.EncodeBegin(nullptr, &header, &length)) << codec.Error();
    std::vector<std::uint8_t> stream(header, header + length);
    std::vector<std::uint8_t> out(176 * 144 * 4);
    int coded = 0, dropped = 0, calls = 0;
    for (std::uint32_t frame = codec.CurrentFrame(); frame != QeltaCodec::kNoFrame && calls < 40; ++calls) {
        std::uint32_t const asked = frame;
        Picture const &s = clip[frame];
        ASSERT_TRUE(codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(),
                                          static_cast<std::uint32_t>(out.size()), &length, &frame));
        if (length == 0) {
            EXPECT_NE(asked, 0u) << "the first frame is never dropped";
            ++dropped;
        } else {
            ++coded;
        }
        stream.insert(stream.end(), out.begin(), out.begin() + length);
    }
    EXPECT_EQ(calls, 30);
    EXPECT_GT(dropped, 0);
    EXPECT_GT(coded, 1);
    std::string error;
    std::vector<Picture> const decoded = DecodeOurs(stream, o.syntax, error);
    EXPECT_TRUE(error.empty()) << error;
    EXPECT_EQ(decoded.size(), static_cast<std::size_t>(coded));
}

// With rate control the P-VOP quantisers follow the budget: a sequence of I and P-VOPs lands near
// its bits, and a budget twice as large buys finer quantisers and more bits.
TEST(EncoderRateControl, PVOPsFollowTheBudget)
{
    std::vector<Picture> clip;
    for (int n = 0; n < 30; ++n)
        clip.push_back(mpeg4test::Scene(176, 144, n));
    std::size_t bytes[2] = {};
    for (int k = 0; k < 2; ++k) {
        double const budget = k ? 600000 : 300000; // bits for the 30 frames
        QeltaCodec codec;
        Options o;
        o.syntax = StreamSyntax::Qe10;
        o.width = 176, o.height = 144, o.bFrames = 0, o.pFrames = 29, o.qp = 8;
        Configure(codec, o);
        QeltaCodecParameters &p = *codec.GetParameterBlock();
        p.rateControl[0][0] = 1;
        p.rateBudget[0][0] = static_cast<std::int32_t>(budget);
        std::uint8_t const *header = nullptr;
        std::uint32_t length = 0;
        ASSERT_TRUE(codec.EncodeBegin(nullptr, &header, &length)) << codec.Error();
        std::vector<std::uint8_t> out(176 * 144 * 4);
        std::uint32_t frame = codec.CurrentFrame();
        while (frame != QeltaCodec::kNoFrame) {
            Picture const &s = clip[frame];
            ASSERT_TRUE(codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(),
                                              static_cast<std::uint32_t>(out.size()), &length, &frame));
            bytes[k] += length;
        }
        double const bits = 8.0 * static_cast<double>(bytes[k]);
        EXPECT_GT(bits, 0.5 * budget) << bits;
        EXPECT_LT(bits, 1.5 * budget) << bits;
    }
    EXPECT_GT(bytes[1], bytes[0] * 6 / 5);
}
