// Streams made by libavcodec's MPEG-4 encoder, decoded by us (standard syntax) and by libavcodec's
// decoder: the same number of pictures, each within 50 dB Y PSNR of libavcodec's.
#include "imaging/mpeg4/VideoDecodeSession.h"

#include "LibavStreams.h"

#include <gtest/gtest.h>

namespace {

using mpeg4test::EncodeOptions;
using mpeg4test::Picture;

struct OurDecode {
    std::vector<Picture> pictures;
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

OurDecode DecodeOurs(std::vector<std::uint8_t> const &s)
{
    OurDecode r;
    ElementaryStreamCut const cut = CutElementaryStream(s.data(), s.size());
    CVideoDecodeSession session(StreamSyntax::Standard);
    if (!session.Open(s.data(), cut.headerLength)) {
        r.error = session.Error();
        return r;
    }
    std::vector<CDecodedPicture const *> out;
    for (auto const &f : cut.frames) {
        out.clear();
        if (!session.DecodeFrame(s.data() + f.first, f.second, out)) {
            r.error = session.Error();
            return r;
        }
        for (auto const *p : out)
            r.pictures.push_back(ToPicture(*p));
    }
    out.clear();
    session.Flush(out);
    for (auto const *p : out)
        r.pictures.push_back(ToPicture(*p));
    return r;
}

struct Row {
    char const *name;
    EncodeOptions o;
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    auto add = [&](char const *name, auto change) {
        EncodeOptions o;
        o.frames = 25;
        change(o);
        rows.push_back({name, o});
    };
    add("176x144 -g 12 -bf 0", [](EncodeOptions &) {});
    add("176x144 +mv4", [](EncodeOptions &o) { o.flags = "+mv4"; });
    add("176x144 +aic", [](EncodeOptions &o) { o.flags = "+aic"; });
    add("176x144 -mpeg_quant 1", [](EncodeOptions &o) { o.mpegQuant = 1; });
    add("176x144 +ildct+ilme", [](EncodeOptions &o) { o.flags = "+ildct+ilme"; });
    add("176x144 +ildct+ilme -g 10 -bf 9 -ps 600", [](EncodeOptions &o) { o.flags = "+ildct+ilme", o.gop = 10, o.bFrames = 9, o.frames = 30, o.packetSize = 600; });
    add("176x144 +ildct -bf 2", [](EncodeOptions &o) { o.flags = "+ildct", o.bFrames = 2; });
    // Field-predicted anchors under direct B macroblocks.
    add("176x144 +ildct+ilme -bf 2 fields", [](EncodeOptions &o) { o.flags = "+ildct+ilme", o.bFrames = 2, o.fieldScene = true; });
    add("176x144 +ildct+ilme -g 10 -bf 9 fields",
        [](EncodeOptions &o) { o.flags = "+ildct+ilme", o.gop = 10, o.bFrames = 9, o.frames = 30, o.fieldScene = true; });
    add("176x144 -ps 600", [](EncodeOptions &o) { o.packetSize = 600; });
    add("176x144 q 2", [](EncodeOptions &o) { o.quantiser = 2; });
    add("176x144 q 31", [](EncodeOptions &o) { o.quantiser = 31; });
    add("176x144 -bf 2", [](EncodeOptions &o) { o.bFrames = 2; });
    add("176x144 -g 10 -bf 9", [](EncodeOptions &o) { o.gop = 10, o.bFrames = 9, o.frames = 30; });
    add("176x144 -bf 2 +mv4 -ps 600", [](EncodeOptions &o) { o.bFrames = 2, o.flags = "+mv4", o.packetSize = 600; });
    add("176x144 -bf 2 -mpeg_quant 1", [](EncodeOptions &o) { o.bFrames = 2, o.mpegQuant = 1; });
    add("808x608 -g 10 -bf 9", [](EncodeOptions &o) { o.width = 808, o.height = 608, o.frames = 20, o.gop = 10, o.bFrames = 9; });
    add("808x608 -bf 2 -ps 600", [](EncodeOptions &o) { o.width = 808, o.height = 608, o.frames = 13, o.bFrames = 2, o.packetSize = 600; });
    add("176x144 -data_partitioning 1 -ps 600", [](EncodeOptions &o) { o.dataPartitioning = 1, o.packetSize = 600; });
    add("808x608 -data_partitioning 1 -ps 600 -bf 2",
        [](EncodeOptions &o) { o.width = 808, o.height = 608, o.frames = 13, o.bFrames = 2, o.dataPartitioning = 1, o.packetSize = 600; });
    add("808x608 -g 12 -bf 0", [](EncodeOptions &o) { o.width = 808, o.height = 608, o.frames = 13; });
    add("808x608 +mv4 -ps 600", [](EncodeOptions &o) { o.width = 808, o.height = 608, o.frames = 13, o.flags = "+mv4", o.packetSize = 600; });
    return rows;
}

TEST(DecoderCrossCheck, IPStreamsOfLibavcodec)
{
    for (Row const &row : Rows()) {
        mpeg4test::EncodedStream const s = mpeg4test::EncodeScene(row.o);
        ASSERT_TRUE(s.ok) << row.name;
        std::string why;
        std::vector<Picture> const peer = mpeg4test::DecodeWithLibav(s.bytes, &why);
        ASSERT_EQ(peer.size(), static_cast<std::size_t>(row.o.frames)) << row.name << why;
        OurDecode const ours = DecodeOurs(s.bytes);
        EXPECT_TRUE(ours.error.empty()) << row.name << ": " << ours.error;
        ASSERT_EQ(ours.pictures.size(), peer.size()) << row.name;
        double worst = 99;
        for (std::size_t i = 0; i < peer.size(); ++i) {
            double const psnr = mpeg4test::PsnrY(ours.pictures[i], peer[i]);
            worst = std::min(worst, psnr);
            EXPECT_GE(psnr, 50.0) << row.name << " picture " << i;
        }
        std::printf("%-28s %3zu pictures, lowest Y PSNR %.1f dB\n", row.name, peer.size(), worst);
    }
}

TEST(DecodeRect, IVOPDecodesOnlyThePacketsOfTheRectangle)
{
    EncodeOptions o;
    o.width = 808, o.height = 608, o.frames = 3, o.gop = 1, o.packetSize = 600;
    mpeg4test::EncodedStream const s = mpeg4test::EncodeScene(o);
    ASSERT_TRUE(s.ok);
    ElementaryStreamCut const cut = CutElementaryStream(s.bytes.data(), s.bytes.size());
    OurDecode const whole = DecodeOurs(s.bytes);
    ASSERT_EQ(whole.pictures.size(), 3u) << whole.error;
    struct Rect {
        int l, t, r, b;
    };
    for (Rect const rc : {Rect{5, 5, 20, 20}, Rect{300, 200, 500, 260}, Rect{700, 500, 900, 700}}) {
        CVideoDecodeSession session(StreamSyntax::Standard);
        ASSERT_TRUE(session.Open(s.bytes.data(), cut.headerLength));
        session.SetDecodeRect(rc.l, rc.t, rc.r, rc.b);
        CVideoRect const r = session.Decoder()->DecodeRect();
        std::vector<CDecodedPicture const *> out;
        std::vector<Picture> got;
        for (auto const &f : cut.frames) {
            out.clear();
            ASSERT_TRUE(session.DecodeFrame(s.bytes.data() + f.first, f.second, out)) << session.Error();
            EXPECT_LT(session.Decoder()->DecodedMacroblocks(), 51 * 38 / 2); // most packets unread
            for (auto const *p : out)
                got.push_back(ToPicture(*p));
        }
        out.clear();
        session.Flush(out);
        for (auto const *p : out)
            got.push_back(ToPicture(*p));
        ASSERT_EQ(got.size(), 3u);
        for (std::size_t n = 0; n < 3; ++n)
            for (int y = r.top; y <= std::min(r.bottom, 607); ++y)
                for (int x = r.left; x <= std::min(r.right, 807); ++x)
                    ASSERT_EQ(got[n].y[static_cast<std::size_t>(y * 808 + x)], whole.pictures[n].y[static_cast<std::size_t>(y * 808 + x)])
                        << x << "," << y;
    }
}

// Luma of got equals want inside (l, t)..(r, b), inclusive.
::testing::AssertionResult SameInside(Picture const &got, Picture const &want, int l, int t, int r, int b)
{
    for (int y = std::max(t, 0); y <= std::min(b, want.height - 1); ++y)
        for (int x = std::max(l, 0); x <= std::min(r, want.width - 1); ++x)
            if (got.y[static_cast<std::size_t>(y * want.width + x)] != want.y[static_cast<std::size_t>(y * want.width + x)])
                return ::testing::AssertionFailure() << "differs at " << x << "," << y;
    return ::testing::AssertionSuccess();
}

// I-VOPs decoded for one rectangle gain what a later, other rectangle needs of them, from their kept
// coded data: the anchor shown after the change and the same picture asked for again.
TEST(DecodeRect, AnchorsGainWhatANewRectangleNeeds)
{
    EncodeOptions o;
    o.width = 352, o.height = 288, o.frames = 4, o.gop = 1, o.packetSize = 600;
    mpeg4test::EncodedStream const s = mpeg4test::EncodeScene(o);
    ASSERT_TRUE(s.ok);
    ElementaryStreamCut const cut = CutElementaryStream(s.bytes.data(), s.bytes.size());
    OurDecode const whole = DecodeOurs(s.bytes);
    ASSERT_EQ(whole.pictures.size(), 4u) << whole.error;
    CVideoDecodeSession session(StreamSyntax::Standard);
    ASSERT_TRUE(session.Open(s.bytes.data(), cut.headerLength));
    std::vector<CDecodedPicture const *> out;
    auto frame = [&](std::size_t n) {
        out.clear();
        return session.DecodeFrame(s.bytes.data() + cut.frames[n].first, cut.frames[n].second, out);
    };
    session.SetDecodeRect(0, 0, 100, 100);
    ASSERT_TRUE(frame(0));
    ASSERT_TRUE(frame(1)); // shows picture 0
    EXPECT_EQ(session.Decoder()->CoveredMacroblocks(), 0);
    session.SetDecodeRect(200, 150, 340, 280);
    ASSERT_TRUE(frame(2)); // shows picture 1, decoded for the first rectangle
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameInside(ToPicture(*out[0]), whole.pictures[1], 192, 144, 351, 287));
    int const covered = session.Decoder()->CoveredMacroblocks();
    EXPECT_GT(covered, 0);
    // The same picture again, for the whole picture; then once more, which decodes nothing again.
    session.SetDecodeRect(0, 0, 351, 287);
    out.clear();
    ASSERT_TRUE(session.Redecode(out)) << session.Error();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameInside(ToPicture(*out[0]), whole.pictures[1], 0, 0, 351, 287));
    int const again = session.Decoder()->CoveredMacroblocks();
    EXPECT_GT(again, covered);
    out.clear();
    ASSERT_TRUE(session.Redecode(out));
    EXPECT_EQ(session.Decoder()->CoveredMacroblocks(), again);
    ASSERT_TRUE(frame(3)); // shows picture 2
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameInside(ToPicture(*out[0]), whole.pictures[2], 0, 0, 351, 287));
}

// With the system's schedule (I B x 9) the B-VOPs after a change of rectangle predict from anchors
// completed for it; one asked for again after another change is decoded again over them.
TEST(DecodeRect, BVOPsAfterAChangeSeeCompletedAnchors)
{
    EncodeOptions o;
    o.width = 352, o.height = 288, o.frames = 21, o.gop = 10, o.bFrames = 9, o.packetSize = 600;
    mpeg4test::EncodedStream const s = mpeg4test::EncodeScene(o);
    ASSERT_TRUE(s.ok);
    ElementaryStreamCut const cut = CutElementaryStream(s.bytes.data(), s.bytes.size());
    OurDecode const whole = DecodeOurs(s.bytes);
    ASSERT_EQ(whole.pictures.size(), 21u) << whole.error;
    CVideoDecodeSession session(StreamSyntax::Standard);
    ASSERT_TRUE(session.Open(s.bytes.data(), cut.headerLength));
    std::vector<CDecodedPicture const *> out;
    std::vector<Picture> shown;
    session.SetDecodeRect(0, 0, 120, 100);
    // Coding order: I0 I10 B1..B9 I20 B11..B19.
    for (std::size_t n = 0; n < 2; ++n) {
        out.clear();
        ASSERT_TRUE(session.DecodeFrame(s.bytes.data() + cut.frames[n].first, cut.frames[n].second, out));
    }
    // Vectors reach some way across the rectangle's edge: compare away from it.
    int const l = 128, t = 96, r = 351, b = 287, margin = 32;
    session.SetDecodeRect(l, t, r, b);
    for (std::size_t n = 2; n < 7; ++n) {
        out.clear();
        ASSERT_TRUE(session.DecodeFrame(s.bytes.data() + cut.frames[n].first, cut.frames[n].second, out))
            << session.Error();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(SameInside(ToPicture(*out[0]), whole.pictures[n - 1], l + margin, t + margin, r, b))
            << "picture " << n - 1;
    }
    EXPECT_GT(session.Decoder()->CoveredMacroblocks(), 0);
    session.SetDecodeRect(0, 0, 351, 287);
    out.clear();
    ASSERT_TRUE(session.Redecode(out)) << session.Error();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(SameInside(ToPicture(*out[0]), whole.pictures[5], 0, 0, 351, 287)) << "picture 5 again";
}

} // namespace
