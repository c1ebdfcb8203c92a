// The decoding functors and the frame decoder against streams made by libjpeg-turbo and by
// libavcodec's own encoders.
#include "FrameFixtures.h"
#include "jpeg/PeerJpeg.h"
#include "tests/support/CameraRecording.h"

#include "imaging/CameraJpegHeader.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/FrameDecoder.h"

#include <boost/function.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

using namespace frametest;

namespace {

// Rows of a holder, top row first as the decoders write them, exactly width x bytes per pixel.
Bytes Pixels(BitmapHolder const &b)
{
    // Takes the rows as one block, which is right when width times bytes per pixel is a multiple
    // of four, as with the sizes used here; otherwise row padding would be mixed into the result.
    // The holder must be valid and its height positive, since a negative height would turn into a
    // huge size.
    BITMAPINFOHEADER const *h = b.GetInfoHeader();
    size_t n = size_t(h->biWidth) * size_t(h->biHeight) * (h->biBitCount / 8);
    return Bytes(b.GetPixels(), b.GetPixels() + n);
}

// Encodes numbered pictures, writes them to a recording file and reads the frames back, so that
// frames[i] can be compared with pictures[i]. Member order matters: dir is declared first and so
// destroyed last, after the frames and the open file that live on it.
struct Mpeg4Recording {
    TempDir dir;
    std::vector<Bytes> pictures;
    std::vector<Coded> coded;
    boost::shared_ptr<Vrix::CVRIX> file;
    std::vector<Vrix::LensFrameHolder> frames;

    // Frames 40 ms apart; each plane of every frame holds the same coded picture.
    Mpeg4Recording(int width, int height, int channels, int count, std::vector<std::uint8_t> planeIds,
                   Bytes header = Bytes())
    {
        for (int i = 0; i < count; ++i)
            pictures.push_back(Picture(width, height, channels, i));
        // Asks for an independent frame every 10 pictures and up to 2 B-frames between anchors.
        coded = EncodeMPEG4(pictures, width, height, channels, 10, 2);
        std::vector<PlaneSet> sets;
        for (Coded const &c : coded) {
            PlaneSet s;
            for (std::uint8_t id : planeIds)
                s.planes.push_back({id, c.bytes});
            s.flags = c.flags;
            // The time comes from the display position, not from the place in coding order, so
            // picture 7 gets 280 ms wherever it is stored. Tests divide by 40 to get back to the
            // picture.
            s.time = std::uint32_t(c.display) * 40;
            sets.push_back(s);
        }
        // An empty header stands for one that fits the pictures; a test passes its own to make
        // header and stream disagree.
        if (header.empty())
            header = InfoHeader(width, height, channels * 8);
        WriteRecording(dir.file("a.vrix"), kFMP4, header, sets);
        file.reset(new Vrix::CVRIX(dir.file("a.vrix").c_str(), nullptr));
        frames = ReadFrames(*file);
    }
    // Flags are 0 for independent frames, 2 for predicted frames and 3 for B-frames.
    int Count(std::uint8_t flags) const
    {
        int n = 0;
        for (Coded const &c : coded)
            n += c.flags == flags;
        return n;
    }
};

}  // namespace

TEST(DecodeJPEG, OwnCodecPlanesOfOneAndFourComponents)
{
    Bytes grey = Picture(404, 304, 1, 0);
    peer::Options o;
    o.quality = 90;
    std::vector<uint8_t> stream = peer::Encode(grey.data(), 404, 304, o);
    CDecodeJPEG decode;
    BitmapHolder b = decode(stream.data(), unsigned(stream.size()));
    ASSERT_TRUE(b.Valid());
    EXPECT_EQ(b.GetInfoHeader()->biWidth, 404);
    EXPECT_EQ(b.GetInfoHeader()->biHeight, 304);
    EXPECT_EQ(b.GetInfoHeader()->biBitCount, 8);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.GetPixels()) % 16, 0u) << "pixels 16-byte aligned";
    std::vector<uint8_t> ref;
    int w = 0, h = 0;
    ASSERT_TRUE(peer::Decode(stream, 1, ref, w, h));
    // Compares with libjpeg-turbo's decoding of the same stream, not with the source picture, so
    // coding loss drops out and a limit as high as 40 dB is fair.
    EXPECT_GT(Psnr(Pixels(b).data(), ref.data(), ref.size()), 40);
    // The context made by the first frame serves the next one.
    BitmapHolder again = decode(stream.data(), unsigned(stream.size()));
    EXPECT_EQ(Pixels(again), Pixels(b));

    Bytes four = Picture(64, 48, 4, 1);
    peer::Options o4;
    o4.components = 4;
    for (int i = 0; i < 4; ++i)
        o4.ids[i] = 4 + i;  // the Bayer sites blue, green, green, red
    std::vector<uint8_t> s4 = peer::Encode(four.data(), 64, 48, o4);
    BitmapHolder c = decodeJPEG(s4.data(), unsigned(s4.size()));
    // Four components are taken as the four sites of a Bayer cell, so 64 x 48 samples of each
    // become a colour picture of twice the width and height, 128 x 96.
    ASSERT_TRUE(c.Valid());
    EXPECT_EQ(c.GetInfoHeader()->biWidth, 128);
    EXPECT_EQ(c.GetInfoHeader()->biHeight, 96);
    EXPECT_EQ(c.GetInfoHeader()->biBitCount, 24);

    // A null pointer, a zero length and a stream cut after 20 bytes each give an invalid holder
    // and no exception.
    EXPECT_FALSE(decodeJPEG(nullptr, 100).Valid());
    EXPECT_FALSE(decodeJPEG(stream.data(), 0).Valid());
    EXPECT_FALSE(decodeJPEG(stream.data(), 20).Valid()) << "a cut stream";
}

// A header that names far more blocks than its data can hold is refused before its memory is
// taken; the most compressed real frame (one flat grey) still decodes.
TEST(DecodeJPEG, HeaderNamingMoreBlocksThanTheDataHoldsIsRefused)
{
    // Flat grey is the extreme legitimate case: 4194304 pixels in very little data. A size check
    // that is too strict would refuse this frame.
    Bytes flat(2048 * 2048, 128);
    std::vector<uint8_t> big = peer::Encode(flat.data(), 2048, 2048, peer::Options());
    BitmapHolder b = decodeJPEG(big.data(), unsigned(big.size()));
    ASSERT_TRUE(b.Valid()) << big.size() << " bytes";
    EXPECT_EQ(b.GetInfoHeader()->biWidth, 2048);

    Bytes small = Picture(16, 16, 1, 0);
    std::vector<uint8_t> stream = peer::Encode(small.data(), 16, 16, peer::Options());
    size_t sof = 0;
    // Looks for the baseline frame marker FF C0. After it come two length bytes and one precision
    // byte, which puts the height at offset 5 and the width at offset 7.
    while (sof + 9 < stream.size() && !(stream[sof] == 0xFF && stream[sof + 1] == 0xC0))
        ++sof;
    ASSERT_LT(sof + 9, stream.size());
    for (size_t at : {sof + 5, sof + 7}) {   // height, width: 40000 each, 1.6 GB of grey
        // JPEG stores sizes with the high byte first: 40000 is 156 * 256 + 64, so the bytes are 9C
        // 40.
        stream[at] = 40000 >> 8;
        stream[at + 1] = 40000 & 0xFF;
    }
    EXPECT_FALSE(decodeJPEG(stream.data(), unsigned(stream.size())).Valid());
}

TEST(DecodeJPEG, CameraFrameDecodesInLibjpegTurboAndOurs)
{
    Bytes grey = Picture(96, 64, 1, 3);
    std::vector<uint8_t> stream = peer::Encode(grey.data(), 96, 64, peer::Options());
    // The header, then the stream without its SOI: the header's lead-in supplies it.
    testsupport::CameraFrameSpec spec;
    spec.lens = 2;
    spec.plane = local::eRed;
    spec.sequence = 7;
    spec.timeCode[0] = 5;
    spec.timeCode[1] = 6;
    spec.sliceWidth = 96;
    spec.sliceHeight = 64;
    spec.quality = 80;
    Bytes frame = testsupport::CameraFrame(stream, spec);
    // Image data starts behind the camera header, at byte 299.
    ASSERT_EQ(GetJpegDataOffset(frame.data()), 299);
    EXPECT_TRUE(IsValidTrellisJpeg(frame.data(), unsigned(frame.size())));

    std::vector<uint8_t> plain, camera;
    int w, h;
    ASSERT_TRUE(peer::Decode(stream, 1, plain, w, h));
    ASSERT_TRUE(peer::Decode(frame, 1, camera, w, h)) << "libjpeg-turbo skips the APP0 segment";
    // Equality can be exact because the same decoder reads the same coded data; the extra header
    // must not affect a single pixel.
    EXPECT_EQ(plain, camera);
    BitmapHolder ours = decodeJPEG(frame.data(), unsigned(frame.size()));
    ASSERT_TRUE(ours.Valid());
    // The project's own decoder has to pass the same test: identical pixels with and without the
    // camera header.
    EXPECT_EQ(Pixels(ours), Pixels(decodeJPEG(stream.data(), unsigned(stream.size()))));
    EXPECT_GT(Psnr(Pixels(ours).data(), plain.data(), plain.size()), 40);
}

TEST(DecodeFFMPEG, Mpeg4SetUpRefusals)
{
    Bytes header = InfoHeader(64, 48, 24);
    // One byte short of a full 40-byte header. The constructor does not throw; the refusal shows
    // in IsOpen, and later calls report failure.
    DecodeFFMPEG_MPEG4 short39(header.data(), 39);
    EXPECT_FALSE(short39.IsOpen());
    Bytes out(64 * 48 * 3);
    EXPECT_FALSE(short39.DecodeInPlace(out.data(), 10, out.data()));
    EXPECT_FALSE(short39(out.data(), 10).Valid());
    Bytes bad = header;
    // On a little-endian machine byte 0 is the low byte of biSize, so the header now claims 41
    // bytes although 40 are passed.
    bad[0] = 41;
    DecodeFFMPEG_MPEG4 badSize(bad.data(), 40);
    EXPECT_FALSE(badSize.IsOpen());
    DecodeFFMPEG_MPEG4 good(header.data(), 40);
    EXPECT_TRUE(good.IsOpen());
    good(out.data(), 5000);  // garbage still grows the input copy
    // Capacity is the input length plus 64 bytes of padding, which libavcodec needs because its
    // bit readers may read past the end of the data.
    EXPECT_EQ(good.GetInputCapacity(), 5000u + 64u);
    good(out.data(), 10);
    // A smaller input reuses the larger buffer, so the capacity does not shrink from 5064.
    EXPECT_EQ(good.GetInputCapacity(), 5000u + 64u);
}

TEST(DecodeFFMPEG, Mpeg4PicturesFillTheCallersRowsAndNotOneByteMore)
{
    // 808 pixels a row: the width of a lens image, where the scaler's SIMD rows run past the end.
    int const w = 808, h = 32;
    // A row is 808 x 3 = 2424 bytes, no multiple of 16, so a vector write at the end of the last
    // row can reach beyond the picture.
    std::vector<Bytes> pictures{Picture(w, h, 3, 0), Picture(w, h, 3, 1)};
    std::vector<Coded> coded = EncodeMPEG4(pictures, w, h, 3, 1, 0);
    ASSERT_EQ(coded.size(), 2u);
    Bytes header = InfoHeader(w, h, 24);
    DecodeFFMPEG_MPEG4 d(header.data(), 40);
    size_t const n = size_t(w) * h * 3;
    // The 256 bytes behind the 77568 picture bytes hold a known value, to reveal such a write.
    Bytes out(n + 256, 0xA5);
    for (Coded &c : coded)
        EXPECT_TRUE(d.DecodeInPlace(c.bytes.data(), unsigned(c.bytes.size()), out.data()));
    // Drains a picture the decoder may still hold; it goes into the same buffer and replaces the
    // one before.
    d.DecodeInPlace(nullptr, 0, out.data());
    // Either picture may be the last one written, so the better match counts.
    EXPECT_GT(std::max(Psnr(out.data(), pictures[0].data(), n), Psnr(out.data(), pictures[1].data(), n)), 30);
    EXPECT_EQ(Bytes(out.begin() + long(n), out.end()), Bytes(256, 0xA5)) << "bytes after the picture";
}

TEST(FrameDecoder, Mpeg4InOrderAndAfterSeeks)
{
    Mpeg4Recording r(96, 64, 3, 30, {local::eRGB});
    ASSERT_GT(r.Count(3), 0) << "B frames";
    ASSERT_GT(r.Count(2), 0) << "P frames";
    ASSERT_GE(r.Count(0), 3) << "I frames every 10";
    ASSERT_EQ(r.frames.size(), 30u);

    Vrix::FrameDecoder decoder;
    for (Vrix::LensFrameHolder const &f : r.frames) {
        // One decoder serves the whole run, so each frame builds on the state left by those before
        // it.
        BitmapHolder b = decoder(f);
        int i = int(f.GetPresentationTime() / 40);
        ASSERT_TRUE(b.Valid()) << "frame " << i << " flags " << int(f.GetPacketFlags());
        ASSERT_EQ(b.GetInfoHeader()->biBitCount, 24);
        EXPECT_GT(Psnr(Pixels(b).data(), r.pictures[i].data(), r.pictures[i].size()), 30) << "frame " << i;
    }
    // One call per frame, and one more: the first anchor goes in before it can come out.
    EXPECT_EQ(decoder.GetPlaneDecodeCount(), r.frames.size() + 1);

    // Jump into the middle: every anchor since the last independent frame is fed again.
    for (int target : {15, 23, 4, 29, 10}) {
        // A new decoder has no anchors yet, so the target's picture depends on finding and feeding
        // the earlier frames it needs.
        Vrix::FrameDecoder fresh;
        BitmapHolder b = fresh(r.frames[target]);
        ASSERT_TRUE(b.Valid()) << target;
        EXPECT_GT(Psnr(Pixels(b).data(), r.pictures[target].data(), r.pictures[target].size()), 30) << target;
        // Then backwards through the same stream: each result is still the right picture.
        for (int i = target - 1; i >= std::max(0, target - 4); --i) {
            BitmapHolder p = fresh(r.frames[i]);
            ASSERT_TRUE(p.Valid()) << i;
            EXPECT_GT(Psnr(Pixels(p).data(), r.pictures[i].data(), r.pictures[i].size()), 30) << i;
        }
    }

    // B frames between the same two anchors cost one call each.
    int b1 = -1;
    for (int i = 11; i < 30; ++i)
        if (r.frames[i].GetPacketFlags() == 3 && r.frames[i + 1].GetPacketFlags() == 3) {
            b1 = i;
            break;
        }
    ASSERT_GE(b1, 0);
    Vrix::FrameDecoder d;
    d(r.frames[b1]);
    // Read after the first B-frame, so the calls spent on feeding the anchors are not counted.
    unsigned long before = d.GetPlaneDecodeCount();
    d(r.frames[b1 + 1]);
    d(r.frames[b1]);
    // One step forward and one back cost one call each; feeding the anchors again would raise the
    // count further.
    EXPECT_EQ(d.GetPlaneDecodeCount(), before + 2);
}

TEST(FrameDecoder, Mpeg4GreyBayerPlanesAndSizeMismatch)
{
    Mpeg4Recording bayer(48, 32, 1, 12, {local::eRed, local::eGreen1, local::eGreen2, local::eBlue});
    Vrix::FrameDecoder decoder;
    BitmapHolder b = decoder(bayer.frames[5]);
    ASSERT_TRUE(b.Valid());
    // Four planes of 48 x 32 form a Bayer picture of twice the size. This path gives 32 bits a
    // pixel, while the JPEG planes below give 24.
    EXPECT_EQ(b.GetInfoHeader()->biWidth, 96);
    EXPECT_EQ(b.GetInfoHeader()->biHeight, 64);
    EXPECT_EQ(b.GetInfoHeader()->biBitCount, 32);
    // With debayering skipped, the result is one 8-bit plane at its own size. The planes of a
    // frame hold the same picture here, so the comparison cannot tell which plane was returned.
    decoder.SetSkipDebayer(true);
    BitmapHolder red = decoder(bayer.frames[6]);
    ASSERT_TRUE(red.Valid());
    EXPECT_EQ(red.GetInfoHeader()->biBitCount, 8);
    EXPECT_GT(Psnr(Pixels(red).data(), bayer.pictures[6].data(), bayer.pictures[6].size()), 30);

    // A single plane of another id than eRGB or eRed gives nothing.
    Mpeg4Recording blue(48, 32, 1, 3, {local::eBlue});
    Vrix::FrameDecoder d2;
    EXPECT_FALSE(d2(blue.frames[0]).Valid());

    // The stream's pictures are 48 x 32; a header that says 32 x 32 gets empty bitmaps.
    Mpeg4Recording wrong(48, 32, 3, 4, {local::eRGB}, InfoHeader(32, 32, 24));
    Vrix::FrameDecoder d3;
    for (Vrix::LensFrameHolder const &f : wrong.frames)
        EXPECT_FALSE(d3(f).Valid());
}

TEST(FrameDecoder, JpegPlanesOwnAndFFmpegAndTheChoice)
{
    TempDir dir;
    std::vector<Bytes> grey;
    std::vector<PlaneSet> sets(1);
    for (std::uint8_t id = 0; id < 4; ++id) {
        grey.push_back(Picture(64, 48, 1, id));
        sets[0].planes.push_back({id, EncodeMJPEG(grey.back(), 64, 48)});
    }
    sets[0].flags = 0;
    sets[0].time = 0;
    // Planes from libjpeg-turbo for the own codec, which gives 8-bit planes only for grey streams.
    std::vector<PlaneSet> own = sets;
    // Replaces the coded bytes but keeps ids and source pictures, so both frames show the same
    // scene and their decoded colours can be compared further down.
    for (std::uint8_t id = 0; id < 4; ++id) {
        std::vector<uint8_t> s = peer::Encode(grey[id].data(), 64, 48, peer::Options());
        own[0].planes[id].second.assign(s.begin(), s.end());
    }
    own[0].time = 40;
    std::vector<PlaneSet> all = sets;
    all.push_back(own[0]);
    WriteRecording(dir.file("j.vrix"), kJPEG, Bytes(), all);
    Vrix::CVRIX file(dir.file("j.vrix").c_str(), nullptr);
    std::vector<Vrix::LensFrameHolder> frames = ReadFrames(file);
    ASSERT_EQ(frames.size(), 2u);

    Vrix::FrameDecoder decoder;
    // The choice is a setting outside the decoder object: it is changed after the decoder was made
    // and still takes effect on the next call.
    Vrix::SetJPEGFrameDecoder(Vrix::eJPEGDecoderFFMPEG);
    auto planes = decoder.GetColorPlanes(frames[0]);
    ASSERT_EQ(planes.size(), 4u);
    for (std::uint8_t id = 0; id < 4; ++id) {
        // Planes are looked up by id, so each one is checked against the picture stored under that
        // id.
        BitmapHolder const &p = planes[local::tagColorPlaneIdType(id)];
        ASSERT_TRUE(p.Valid());
        EXPECT_EQ(p.GetInfoHeader()->biBitCount, 8);
        EXPECT_GT(Psnr(Pixels(p).data(), grey[id].data(), grey[id].size()), 30);
    }
    BitmapHolder colour = decoder(frames[0]);
    ASSERT_TRUE(colour.Valid());
    EXPECT_EQ(colour.GetInfoHeader()->biWidth, 128);
    EXPECT_EQ(colour.GetInfoHeader()->biBitCount, 24);

    Vrix::SetJPEGFrameDecoder(Vrix::eJPEGDecoderOwn);
    BitmapHolder ownColour = decoder(frames[1]);
    ASSERT_TRUE(ownColour.Valid());
    EXPECT_EQ(ownColour.GetInfoHeader()->biWidth, 128);
    // The two decoders read streams from different encoders, so the results are close but need not
    // be equal.
    EXPECT_GT(Psnr(Pixels(ownColour).data(), Pixels(colour).data(), Pixels(colour).size()), 30);

    // With this value no decoding function is selected, and boost::function throws
    // bad_function_call when an empty function is called. Both entry points must let that
    // exception reach the caller.
    Vrix::SetJPEGFrameDecoder(Vrix::JPEG_Decoder_t(2));
    EXPECT_THROW(decoder(frames[1]), boost::bad_function_call);
    EXPECT_THROW(decoder.GetColorPlanes(frames[1]), boost::bad_function_call);
    // Puts the choice back, which also matters for later tests in the same process: the next one
    // decodes JPEG planes without setting it.
    Vrix::SetJPEGFrameDecoder(Vrix::eJPEGDecoderOwn);
    EXPECT_TRUE(decoder(frames[1]).Valid()) << "usable again";

    decoder.SetSkipDebayer(true);
    BitmapHolder red = decoder(frames[1]);
    ASSERT_TRUE(red.Valid());
    EXPECT_EQ(red.GetInfoHeader()->biWidth, 64);
    EXPECT_EQ(red.GetInfoHeader()->biBitCount, 8);
}

TEST(FrameDecoder, FourPlanesNeedIdsZeroToThreeOfOneSize)
{
    Bytes g = Picture(32, 32, 1, 0);
    std::vector<uint8_t> s = peer::Encode(g.data(), 32, 32, peer::Options());
    Bytes small = Picture(16, 32, 1, 0);
    std::vector<uint8_t> s2 = peer::Encode(small.data(), 16, 32, peer::Options());
    Bytes a(s.begin(), s.end()), b(s2.begin(), s2.end());
    // Four planes are accepted in whatever order they are stored, as long as ids 0 to 3 each occur
    // once and the sizes agree. One plane that fails to decode, like the one cut to 30 bytes,
    // spoils the whole frame. A single plane needs no partners.
    struct Case {
        std::vector<std::pair<std::uint8_t, Bytes> > planes;
        bool valid;
    } cases[] = {
        {{{0, a}, {1, a}, {2, a}, {3, a}}, true},
        {{{3, a}, {2, a}, {1, a}, {0, a}}, true},
        {{{0, a}, {1, a}, {1, a}, {3, a}}, false},  // an id twice, eGreen2 missing
        {{{0, a}, {1, a}, {2, a}, {4, a}}, false},
        {{{0, a}, {1, b}, {2, a}, {3, a}}, false},  // one plane of another size
        {{{0, a}, {1, a}, {2, a}}, false},
        {{{0, a}, {1, a}, {2, a}, {3, Bytes(a.begin(), a.begin() + 30)}}, false},
        {{{5, a}}, true},
    };
    TempDir dir;
    std::vector<PlaneSet> sets;
    // Times rise by 40 ms a case, so frames come back in table order and index i names the same
    // case on both sides.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        sets.push_back(PlaneSet{cases[i].planes, 0, std::uint32_t(i * 40)});
    WriteRecording(dir.file("p.vrix"), kJPEG, Bytes(), sets);
    Vrix::CVRIX file(dir.file("p.vrix").c_str(), nullptr);
    std::vector<Vrix::LensFrameHolder> frames = ReadFrames(file);
    ASSERT_EQ(frames.size(), sets.size());
    // Shared by the cases on purpose of order: the last one is valid and follows several failures,
    // so a failed frame must leave the decoder usable.
    Vrix::FrameDecoder decoder;
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(decoder(frames[i]).Valid(), cases[i].valid) << "case " << i;
}

TEST(FrameDecoder, LowResolutionAndQe10WithoutAStreamHeader)
{
    Mpeg4Recording r(96, 64, 3, 12, {local::eRGB});
    Vrix::FrameDecoder half;
    // Set before the first frame, because decoders take their size when they are made. A value of
    // 1 halves both sides, 96 x 64 to 48 x 32.
    half.SetDecodeRes(1);
    BitmapHolder b = half(r.frames[4]);
    ASSERT_TRUE(b.Valid());
    EXPECT_EQ(b.GetInfoHeader()->biWidth, 48);
    EXPECT_EQ(b.GetInfoHeader()->biHeight, 32);
    // Back to full size: the decoders made already keep their reduced size.
    half.SetDecodeRes(0);
    BitmapHolder again = half(r.frames[5]);
    ASSERT_TRUE(again.Valid());
    EXPECT_EQ(again.GetInfoHeader()->biWidth, 48);

    // Qe10 frames whose codec header is no MPEG-4 stream header: empty bitmaps, nothing thrown.
    TempDir dir;
    // Each frame has one plane of 60 filler bytes, and the middle one is flagged as a B-frame, so
    // the path that looks for anchors meets the unusable data too.
    std::vector<PlaneSet> sets{{{{4, Bytes(60, 1)}}, 0, 0}, {{{4, Bytes(60, 2)}}, 3, 40}, {{{4, Bytes(60, 3)}}, 0, 80}};
    WriteRecording(dir.file("q.vrix"), 0x51653130u, InfoHeader(16, 16, 24), sets);
    Vrix::CVRIX file(dir.file("q.vrix").c_str(), nullptr);
    Vrix::FrameDecoder d;
    for (Vrix::LensFrameHolder const &f : ReadFrames(file))
        EXPECT_FALSE(d(f).Valid());
    // An unknown FOURCC decodes nothing.
    WriteRecording(dir.file("x.vrix"), 0x41424344u, Bytes(), sets);
    Vrix::CVRIX other(dir.file("x.vrix").c_str(), nullptr);
    // The decoder from the previous file is used again. at(0) throws if no frame was read, so an
    // empty recording cannot pass for a refused frame.
    EXPECT_FALSE(d(ReadFrames(other).at(0)).Valid());
}
