// The decoder against libjpeg-turbo's decoding of the same streams, its statuses and its texts.
#include "PeerJpeg.h"
#include "imaging/jpeg/jpg_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct AlignedFree {
    void operator()(unsigned char *p) const { std::free(p); }
};
using Plane = std::unique_ptr<unsigned char, AlignedFree>;

// Our decoding of one stream: planes as the codec lays them out, and the status of each step.
struct Decoded {
    // A status still at -1 means its step did not run: after a refused creation neither later
    // status changes, and convertStatus also stays -1 when conversion is switched off or the
    // decode status is neither 0 nor 6.
    int createStatus = -1, decodeStatus = -1, convertStatus = -1;
    std::string error;
    int width = 0, height = 0, components = 0;
    std::vector<Plane> planes;
    // Distance between rows in each plane, which can exceed the picture's width: a grey picture 40
    // wide has rows of 48 bytes.
    std::vector<unsigned> rowBytes;
    std::vector<uint8_t> bgr; // converted output, 3 bytes per pixel, rows of 3 x width (6 x for Bayer)
};

// Takes one stream through the whole life of a decoder: create, ask each plane's size, install the
// planes, set the row order, decode, convert, free. Everything a test looks at afterwards is
// copied into or owned by the result, because the decoder is gone by then.
Decoded Decode(const std::vector<uint8_t> &stream, bool portable, bool bottomUp = false, bool convert = true)
{
    // The setting takes no decoder argument, so it is made before creation and stays in force
    // until conversion is done; both sides of a comparison then run wholly on one path.
    jpg_set_force_portable(portable);
    Decoded d;
    jpg_decoder *dec = jpg_dec_create(stream.data(), static_cast<int>(stream.size()), &d.createStatus);
    if (!dec)
        return d;
    d.width = dec->width;
    d.height = dec->height;
    d.components = dec->component_count;
    for (int c = 0; c < dec->component_count; ++c) {
        unsigned rb = 0, size = 0;
        int st = 0;
        jpg_dec_get_component_output_size(dec, c, &rb, &size, &st);
        // EXPECT and not ASSERT, since gtest's fatal assertions return without a value and so do
        // not compile in a function that returns Decoded.
        EXPECT_EQ(st, 0);
        // 16 is the alignment the decoder insists on; OutputChecksAndErrorText shows a plane one
        // byte off being refused.
        d.planes.emplace_back(static_cast<unsigned char *>(std::aligned_alloc(16, size)));
        // Blocks that a damaged stream never fills would otherwise hold indeterminate memory, and
        // two decodings could differ by chance.
        std::memset(d.planes.back().get(), 0, size);
        d.rowBytes.push_back(rb);
        // The decoder only borrows the plane. The result keeps ownership, and its samples are read
        // after jpg_dec_free.
        jpg_dec_set_component_output(dec, c, d.planes.back().get(), size, rb, &st);
        EXPECT_EQ(st, 0);
    }
    int st = 0;
    jpg_dec_set_bottom_up(dec, bottomUp ? 1 : 0, &st);
    jpg_dec_decode(dec, &d.decodeStatus);
    // Copied between decoding and conversion, so it holds the text as decoding left it, and it has
    // to happen before jpg_dec_free takes the record away.
    d.error = dec->error;
    // Status 6 is damage in part of the picture: the planes still hold the intact intervals, so
    // they are converted like those of a clean decode.
    if (convert && (d.decodeStatus == 0 || d.decodeStatus == 6)) {
        // Four planes are Bayer planes of half the output size each way. For 16 x 8 planes rb is 3
        // x 2 x 16 = 96 bytes and the buffer is 96 x 2 x 8 = 1536 bytes.
        int const f = d.components == 4 ? 2 : 1;
        unsigned const rb = 3u * f * d.width;
        d.bgr.assign(static_cast<size_t>(rb) * f * d.height, 0);
        jpg_dec_convert_output(dec, d.bgr.data(), static_cast<unsigned>(d.bgr.size()), rb, &d.convertStatus);
    }
    jpg_dec_free(dec);
    jpg_set_force_portable(0);
    return d;
}

// The two figures catch different errors: maxDiff bounds the worst sample, while fractionOff
// exposes a small bias spread over many samples that maxDiff would let pass.
struct Diff {
    int maxDiff = 0;
    double fractionOff = 0;
};

// Both buffers must hold at least n bytes; callers pass the reference's size, so they rely on our
// output being as large.
Diff Compare(const uint8_t *a, const uint8_t *b, size_t n)
{
    Diff r;
    size_t off = 0;
    for (size_t i = 0; i < n; ++i) {
        // Widened to int before subtracting, so that 3 against 5 counts as 2 whichever side is
        // larger.
        int const d = std::abs(int(a[i]) - int(b[i]));
        if (d > r.maxDiff)
            r.maxDiff = d;
        off += d != 0;
    }
    // An empty comparison gives 0 rather than the NaN of 0 / 0.
    r.fractionOff = n ? double(off) / n : 0;
    return r;
}

// The grey plane's visible samples in rows of width bytes.
std::vector<uint8_t> Visible(const Decoded &d, int c = 0)
{
    std::vector<uint8_t> v(static_cast<size_t>(d.width) * d.height);
    // Drops the padding at the end of each row: with width 40 and rowBytes 48, the last 8 bytes of
    // every plane row are left behind. The plane must have the full picture size, which holds for
    // the lone grey component.
    for (int y = 0; y < d.height; ++y)
        std::memcpy(&v[static_cast<size_t>(y) * d.width], d.planes[c].get() + static_cast<size_t>(y) * d.rowBytes[c],
                    d.width);
    return v;
}

// The codec converts to B, G, R while the peer's reference is in R, G, B, so the outer bytes of
// each pixel change places before the two are compared.
std::vector<uint8_t> BgrToRgb(const std::vector<uint8_t> &bgr)
{
    std::vector<uint8_t> rgb(bgr.size());
    // Written as i + 2 < size because size() - 2 would wrap round to a huge number for an empty
    // vector.
    for (size_t i = 0; i + 2 < bgr.size(); i += 3) {
        rgb[i] = bgr[i + 2];
        rgb[i + 1] = bgr[i + 1];
        rgb[i + 2] = bgr[i];
    }
    return rgb;
}

// restart is the number of MCUs between restart markers, and 0 means no markers. A grey MCU is one
// 8 x 8 block.
struct GreyCase {
    int width, height, quality, restart;
};

class GreyAgainstPeer : public ::testing::TestWithParam<GreyCase>
{
};

// Decodes the same stream on both paths and measures each against the peer's samples. The portable
// path must stay within 1 and be exact nearly everywhere; the other path may be off by 2.
TEST_P(GreyAgainstPeer, IntegerWithinOneSse2WithinTwo)
{
    GreyCase const k = GetParam();
    peer::Options o;
    o.quality = k.quality;
    o.restart = k.restart;
    auto const pic = peer::Picture(k.width, k.height, 1, k.quality);
    auto const stream = peer::Encode(pic.data(), k.width, k.height, o);
    std::vector<uint8_t> ref;
    int w = 0, h = 0;
    ASSERT_TRUE(peer::Decode(stream, 1, ref, w, h));
    for (bool portable : {true, false}) {
        Decoded d = Decode(stream, portable);
        ASSERT_EQ(d.createStatus, 0);
        ASSERT_EQ(d.decodeStatus, 0) << d.error;
        // The size has to be right before Compare runs, since it reads ref.size() bytes from both
        // buffers.
        ASSERT_EQ(d.width, k.width);
        ASSERT_EQ(d.height, k.height);
        auto const ours = Visible(d);
        Diff const diff = Compare(ours.data(), ref.data(), ref.size());
        if (portable) {
            EXPECT_LE(diff.maxDiff, 1);
            // Of the 402 x 301 = 121002 samples at most 6050 may differ. In the 1 x 1 case a
            // single wrong sample is a fraction of 1, so there the match must be exact.
            EXPECT_LT(diff.fractionOff, 0.05);
        } else {
            EXPECT_LE(diff.maxDiff, 2);
        }
        // The converted output repeats the grey sample three times.
        ASSERT_EQ(d.convertStatus, 0);
        // Steps of 7 rows and 5 columns check 43 x 81 = 3483 pixels of a 402 x 301 picture.
        for (int y = 0; y < k.height; y += 7)
            for (int x = 0; x < k.width; x += 5) {
                size_t const i = (static_cast<size_t>(y) * k.width + x);
                ASSERT_EQ(d.bgr[3 * i], ours[i]);
                ASSERT_EQ(d.bgr[3 * i + 2], ours[i]);
            }
    }
}

// 402 x 301 leaves partial blocks at the right (402 = 50 x 8 + 2) and at the bottom (301 = 37 x 8
// + 5), while 404 x 304 is partial at the right only. 1 x 1 shows one sample of its block. 9 x 17
// makes 2 x 3 blocks, so an interval of 3 puts one marker in the middle.
INSTANTIATE_TEST_SUITE_P(Streams, GreyAgainstPeer,
                         ::testing::Values(GreyCase{402, 301, 50, 0}, GreyCase{402, 301, 80, 1},
                                           GreyCase{402, 301, 95, 0}, GreyCase{404, 304, 80, 0},
                                           GreyCase{16, 16, 95, 1}, GreyCase{1, 1, 50, 0}, GreyCase{9, 17, 80, 3}));

struct ColourCase {
    int width, height, quality, restart;
    bool subsample;
};

class ColourAgainstPeer : public ::testing::TestWithParam<ColourCase>
{
};

// Compares converted pixels, not planes, so differences from the samples and from the colour
// conversion add up, and the limits are wider than for grey: 4 on the portable path and 6 on the
// other.
TEST_P(ColourAgainstPeer, WithinToleranceAndPsnr)
{
    ColourCase const k = GetParam();
    peer::Options o;
    o.quality = k.quality;
    o.restart = k.restart;
    o.components = 3;
    o.subsample = k.subsample;
    auto const pic = peer::Picture(k.width, k.height, 3, 7);
    auto const stream = peer::Encode(pic.data(), k.width, k.height, o);
    std::vector<uint8_t> ref;
    int w = 0, h = 0;
    ASSERT_TRUE(peer::Decode(stream, 3, ref, w, h));
    for (bool portable : {true, false}) {
        Decoded d = Decode(stream, portable);
        ASSERT_EQ(d.decodeStatus, 0) << d.error;
        ASSERT_EQ(d.convertStatus, 0);
        auto const rgb = BgrToRgb(d.bgr);
        Diff const diff = Compare(rgb.data(), ref.data(), ref.size());
        EXPECT_LE(diff.maxDiff, portable ? 4 : 6);
        // With a peak of 255, 45 dB is a mean squared error of about 2.06. This keeps the average
        // error small where the maximum alone would allow every sample to be 4 or 6 off.
        EXPECT_GE(peer::Psnr(rgb.data(), ref.data(), ref.size()), 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, ColourAgainstPeer,
                         ::testing::Values(ColourCase{402, 301, 80, 0, true}, ColourCase{402, 301, 95, 1, true},
                                           ColourCase{402, 301, 50, 0, false}, ColourCase{33, 17, 80, 2, true},
                                           ColourCase{64, 48, 95, 0, false}));

// Equal arguments give equal bytes. Tests count on this when they build an intact twin of a
// damaged stream, or use a marker position found in one copy to patch another.
std::vector<uint8_t> GreyStream(int w, int h, int quality = 80, int restart = 0)
{
    peer::Options o;
    o.quality = quality;
    o.restart = restart;
    auto const pic = peer::Picture(w, h, 1, 3);
    return peer::Encode(pic.data(), w, h, o);
}

// Returns the index of the 0xFF byte, so a segment's length is at +2 and +3 and its contents start
// at +4. It scans bytes and does not step from segment to segment; in coded data a 0xFF is
// followed by a stuffed 0x00, so a search that starts at the scan stops at real markers.
size_t FindMarker(const std::vector<uint8_t> &s, uint8_t m, size_t from = 0)
{
    for (size_t i = from; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == m)
            return i;
    return std::string::npos;
}

TEST(JpegDecoder, RefusesWhatIsNotBaseline)
{
    auto const pic = peer::Picture(64, 48, 1, 1);
    peer::Options prog;
    prog.progressive = true;
    peer::Options arith;
    arith.arithmetic = true;
    auto sof1 = GreyStream(64, 48);
    // Changes the marker code and nothing else, so the frame type alone must cause the refusal.
    sof1[FindMarker(sof1, 0xC0) + 1] = 0xC1;
    auto twelve = GreyStream(64, 48);
    // The sample precision is the first byte after the marker and its two length bytes.
    twelve[FindMarker(twelve, 0xC0) + 4] = 12;
    // A refused creation releases its record, so only the status tells why.
    struct Row {
        const char *name;
        std::vector<uint8_t> stream;
        // 2 stands for a kind of JPEG the decoder does not take, 4 for bad data. The row without a
        // scan is cut from the SOF1 stream and still expects 4, so a missing scan outweighs the
        // unsupported frame type.
        int status;
    } const rows[] = {
        {"progressive", peer::Encode(pic.data(), 64, 48, prog), 2},
        {"arithmetic", peer::Encode(pic.data(), 64, 48, arith), 2},
        {"SOF1", sof1, 2},
        {"12-bit SOF0", twelve, 2},
        {"no scan", std::vector<uint8_t>(sof1.begin(), sof1.begin() + FindMarker(sof1, 0xDA)), 4},
    };
    for (const Row &r : rows) {
        int st = -1;
        jpg_decoder *dec = jpg_dec_create(r.stream.data(), static_cast<int>(r.stream.size()), &st);
        EXPECT_EQ(dec, nullptr) << r.name;
        EXPECT_EQ(st, r.status) << r.name;
        jpg_dec_free(dec);
    }
    // A progressive stream with an SOF0 segment too is still refused.
    std::vector<uint8_t> both = rows[0].stream;
    std::vector<uint8_t> const sof0(GreyStream(64, 48));
    size_t const s = FindMarker(sof0, 0xC0);
    // Goes in right behind the two SOI bytes, ahead of the progressive frame header. The length
    // field counts itself but not the marker, hence the extra 2: for one component the length is
    // 11 and 13 bytes are copied.
    both.insert(both.begin() + 2, sof0.begin() + s, sof0.begin() + s + 2 + ((sof0[s + 2] << 8) | sof0[s + 3]));
    int st = -1;
    EXPECT_EQ(jpg_dec_create(both.data(), static_cast<int>(both.size()), &st), nullptr);
    EXPECT_EQ(st, 2);
}

// Colour planes stored as R, G, B would decode as Y, Cb, Cr into a wrong picture with status 0.
TEST(JpegDecoder, RefusesRgbStreams)
{
    auto const pic = peer::Picture(32, 16, 3, 2);
    peer::Options rgb;
    rgb.components = 3;
    rgb.rgb = true;
    peer::Options idsOnly = rgb;
    // Leaves the component ids R, G and B as the one sign that the planes are not YCbCr.
    idsOnly.adobe = false;
    auto const withAdobe = peer::Encode(pic.data(), 32, 16, rgb);
    size_t const app14 = FindMarker(withAdobe, 0xEE);
    ASSERT_NE(app14, std::string::npos);
    size_t const sof = FindMarker(withAdobe, 0xC0);
    // The first id is at +10, behind marker (2), length (2), precision (1), height (2), width (2)
    // and component count (1). The patches below depend on this layout.
    ASSERT_EQ(withAdobe[sof + 10], 'R');
    // The Adobe segment decides over the ids, both ways.
    auto numericIds = withAdobe;
    size_t const sos = FindMarker(withAdobe, 0xDA);
    for (int k = 0; k < 3; ++k) {
        // The frame header spends 3 bytes on a component and the scan header 2. Both must be
        // renumbered alike, because the scan names its components by these ids.
        numericIds[sof + 10 + 3 * k] = static_cast<uint8_t>(1 + k);
        numericIds[sos + 5 + 2 * k] = static_cast<uint8_t>(1 + k);
    }
    auto transformed = withAdobe;
    // The transform byte is the last of the Adobe segment: marker and length take 4 bytes, the
    // name 5, and version and two flag words 6, which makes offset 15.
    transformed[app14 + 15] = 1;
    struct Row {
        const char *name;
        std::vector<uint8_t> stream;
        int status;
    } const rows[] = {
        {"ids R G B and Adobe transform 0", withAdobe, 2},
        {"ids R G B, no Adobe segment", peer::Encode(pic.data(), 32, 16, idsOnly), 2},
        {"Adobe transform 0, ids 1 2 3", numericIds, 2},
        {"Adobe transform 1 (YCbCr), ids R G B", transformed, 0},
    };
    for (const Row &r : rows) {
        int st = -1;
        jpg_decoder *dec = jpg_dec_create(r.stream.data(), static_cast<int>(r.stream.size()), &st);
        EXPECT_EQ(st, r.status) << r.name;
        EXPECT_EQ(dec != nullptr, r.status == 0) << r.name;
        jpg_dec_free(dec);
    }
}

// Without a decoder there is no record to hold an error text, so status 1, a bad parameter, is the
// whole report.
TEST(JpegDecoder, NullAndEmptyInputLeaveOnlyTheStatus)
{
    int st = -1;
    EXPECT_EQ(jpg_dec_create(nullptr, 10, &st), nullptr);
    EXPECT_EQ(st, 1);
    // A valid pointer with length 0, so that the length is what gets refused and not the pointer.
    uint8_t b = 0;
    EXPECT_EQ(jpg_dec_create(&b, 0, &st), nullptr);
    EXPECT_EQ(st, 1);
    jpg_dec_free(nullptr);
    jpg_dec_decode(nullptr, &st);
    EXPECT_EQ(st, 1);
}

// Runs one decoder through refused calls first and a good one last, which also shows that a
// refusal leaves it usable.
TEST(JpegDecoder, OutputChecksAndErrorText)
{
    auto const stream = GreyStream(40, 24);
    int st = -1;
    jpg_decoder *dec = jpg_dec_create(stream.data(), static_cast<int>(stream.size()), &st);
    ASSERT_NE(dec, nullptr);
    unsigned rb = 0, size = 0;
    jpg_dec_get_component_output_size(dec, 0, &rb, &size, &st);
    // 40 samples are five blocks, and the 40 bytes are rounded up to the next multiple of 16,
    // which is 48. The 24 rows are already whole blocks.
    EXPECT_EQ(rb, 48u);
    EXPECT_EQ(size, 48u * 24);
    jpg_dec_get_component_output_size(dec, 1, &rb, &size, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(std::string(dec->error).find("Bad component index."), std::string::npos);
    // The 16 spare bytes keep plane + 1 with 1152 bytes inside the array, so misalignment is the
    // one thing wrong with the next call.
    alignas(16) static unsigned char plane[48 * 24 + 16];
    jpg_dec_set_component_output(dec, 0, plane + 1, 48 * 24, 48, &st);
    EXPECT_EQ(st, 1);
    std::string const text = dec->error;
    // rfind with position 0 can match only at the start, so this is a prefix test. The source line
    // number that follows is left open, as it moves with every edit of the codec.
    EXPECT_EQ(text.rfind("Bad parameter: in file jpg_decode, line ", 0), 0u) << text;
    EXPECT_NE(text.find(" (Data not aligned.)"), std::string::npos) << text;
    // The rows break different rules: 40 is no multiple of 16, 48 x 24 - 1 is one byte short, 32
    // is aligned but below the 48 needed, and component 1 does not exist in a grey stream.
    struct Row {
        int component;
        unsigned size, rowBytes;
        const char *detail;
    } const rows[] = {{0, 48 * 24, 40, "Data not aligned."},
                      {0, 48 * 24 - 1, 48, "Destination data size too small."},
                      {0, 32 * 24, 32, "Rowbytes too small."},
                      {1, 48 * 24, 48, "Bad component ID."}};
    for (const Row &r : rows) {
        jpg_dec_set_component_output(dec, r.component, plane, r.size, r.rowBytes, &st);
        EXPECT_EQ(st, 1);
        EXPECT_NE(std::string(dec->error).find(r.detail), std::string::npos) << r.detail;
    }
    // Also proves that none of the refused calls above left a plane installed.
    jpg_dec_decode(dec, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(std::string(dec->error).find("No output installed."), std::string::npos);
    // Exactly the reported minimum, 48 x 24 bytes in rows of 48, has to be accepted.
    jpg_dec_set_component_output(dec, 0, plane, 48 * 24, 48, &st);
    EXPECT_EQ(st, 0);
    jpg_dec_decode(dec, &st);
    EXPECT_EQ(st, 0);
    jpg_dec_free(dec);
}

// With nothing left to resume at, the lost rest makes the whole stream bad data, status 4, and not
// damage, status 6.
TEST(JpegDecoder, CutOffDataIsBadDataWithOrWithoutRestarts)
{
    for (int restart : {0, 2}) {
        auto stream = GreyStream(128, 64, 80, restart);
        size_t const sos = FindMarker(stream, 0xDA);
        size_t const cut = sos + (stream.size() - sos) / 2;
        // Cut after the last restart marker, so that no marker is left to resume at.
        size_t lastRst = sos;
        for (size_t i = sos; i + 1 < cut; ++i)
            if (stream[i] == 0xFF && stream[i + 1] >= 0xD0 && stream[i + 1] <= 0xD7)
                lastRst = i;
        // With restarts the stream ends 8 bytes from the last marker found: the marker's 2 bytes
        // and 6 more. Without them it ends halfway through the bytes from the scan header on.
        std::vector<uint8_t> const cutOff(stream.begin(), stream.begin() + (restart ? lastRst + 8 : cut));
        for (bool portable : {true, false}) {
            Decoded d = Decode(cutOff, portable, false, false);
            ASSERT_EQ(d.createStatus, 0);
            EXPECT_EQ(d.decodeStatus, 4) << restart;
        }
    }
}

TEST(JpegDecoder, OneCorruptedIntervalIsDamagedTheOthersIntact)
{
    auto stream = GreyStream(128, 64, 80, 4);
    // Garble the third interval (MCUs 8..11: block row 0, columns 8..11).
    size_t m = FindMarker(stream, 0xDA);
    // Interval 0 ends at D0 and interval 1 at D1, so after two searches m is at the marker that
    // opens the third interval. Each search starts behind the previous hit.
    for (int i = 0; i < 2; ++i)
        m = FindMarker(stream, 0xD0 + i, m + 2);
    ASSERT_NE(m, std::string::npos);
    size_t const next = FindMarker(stream, 0xD2, m + 2);
    // Both markers stay outside the overwritten range, so the decoder can find D2 and pick up
    // again there.
    for (size_t i = m + 3; i < next - 1; ++i)
        stream[i] = stream[i] == 0xFF ? 0xFF : static_cast<uint8_t>(0xA5 ^ (i * 37));
    for (bool portable : {true, false}) {
        Decoded d = Decode(stream, portable, false, false);
        EXPECT_EQ(d.decodeStatus, 6) << d.error;
        auto const ours = Visible(d);
        // Block rows 1.. and the other intervals of row 0 are as in the intact stream.
        auto const good = GreyStream(128, 64, 80, 4);
        // Decoded on the same path as the damaged stream, which allows exact equality instead of a
        // tolerance.
        Decoded g = Decode(good, portable, false, false);
        auto const goodOurs = Visible(g);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 128; ++x) {
                // The picture is 16 blocks wide, so MCUs 8..11 cover x from 64 to 95 in the first
                // 8 rows.
                bool const inBad = y < 8 && x >= 64 && x < 96;
                if (!inBad) {
                    ASSERT_EQ(ours[y * 128 + x], goodOurs[y * 128 + x]) << x << "," << y;
                }
            }
    }
}

// The first marker follows MCUs 0 and 1 and should be D0. Renumbered D2, it claims two more
// intervals have gone by, so MCUs 2..5 get no data. The status must be 6 although no coded byte
// was touched.
TEST(JpegDecoder, RestartNumberOutOfSequenceSkipsIntervalsAndReportsDamage)
{
    auto stream = GreyStream(128, 16, 80, 2);
    size_t const m = FindMarker(stream, 0xD0, FindMarker(stream, 0xDA));
    ASSERT_NE(m, std::string::npos);
    stream[m + 1] = 0xD2; // says three intervals have passed: MCUs 2..5 are skipped
    Decoded d = Decode(stream, true, false, false);
    EXPECT_EQ(d.decodeStatus, 6);
}

// D6 would be the marker after the seventh interval, but the picture has four MCUs. Following it
// unchecked would place blocks behind the end of the plane.
TEST(JpegDecoder, ResynchronisationNeverPassesTheLastMcu)
{
    auto stream = GreyStream(32, 8, 80, 1); // four MCUs, restarts D0 D1 D2 after MCUs 0..2
    size_t m0 = FindMarker(stream, 0xD0, FindMarker(stream, 0xDA));
    ASSERT_NE(m0, std::string::npos);
    // Break the first interval and renumber the first marker so it points far past the image.
    stream[m0 - 1] = 0x00;
    stream[m0 - 2] = 0x00;
    stream[m0 + 1] = 0xD6;
    Decoded d = Decode(stream, false, false, false);
    EXPECT_EQ(d.decodeStatus, 6);
    // The same marker number without damage before it: the MCUs it skips are damage too.
    stream = GreyStream(32, 8, 80, 1);
    // m0 still fits, since GreyStream produces the same bytes again.
    stream[m0 + 1] = 0xD6;
    EXPECT_EQ(Decode(stream, true, false, false).decodeStatus, 6);
}

TEST(JpegDecoder, CameraHeaderInApp0ChangesNothing)
{
    auto const plain = GreyStream(48, 40);
    std::vector<uint8_t> withHeader(plain.begin(), plain.begin() + 2);
    // The length 0x0127 = 295 counts its own two bytes, so 293 bytes of contents follow and the
    // segment takes 297 bytes in all. The decoder has to step over it by that length.
    std::vector<uint8_t> app0 = {0xFF, 0xE0, 0x01, 0x27};
    app0.resize(4 + 293, 0x5A);
    withHeader.insert(withHeader.end(), app0.begin(), app0.end());
    withHeader.insert(withHeader.end(), plain.begin() + 2, plain.end());
    Decoded a = Decode(plain, false), b = Decode(withHeader, false);
    ASSERT_EQ(a.decodeStatus, 0);
    ASSERT_EQ(b.decodeStatus, 0);
    EXPECT_EQ(Visible(a), Visible(b));
}

// The decoder is created from a quality 50 frame and then handed a quality 95 frame whose scan
// starts elsewhere. Old quantisation tables or the old scan position would both give samples that
// differ from ref.
TEST(JpegDecoder, NextFrameTakesItsTablesAndFindsAMovedScan)
{
    auto const pic = peer::Picture(64, 32, 1, 9);
    peer::Options o;
    o.quality = 50;
    auto const first = peer::Encode(pic.data(), 64, 32, o);
    o.quality = 95;
    auto const second = peer::Encode(pic.data(), 64, 32, o);
    std::vector<uint8_t> moved(second.begin(), second.begin() + 2);
    for (uint8_t b : {0xFF, 0xE1, 0x00, 0x10})
        moved.push_back(b);
    // Completes an APP1 segment of length 16, two length bytes and 14 zeros, which moves the scan
    // 18 bytes back from its place in second.
    moved.resize(moved.size() + 14, 0);
    moved.insert(moved.end(), second.begin() + 2, second.end());
    Decoded ref = Decode(second, true);
    int st = -1;
    // Just the creation runs under the portable setting, and the exact comparison with the
    // portable ref below counts on that being enough.
    jpg_set_force_portable(1);
    jpg_decoder *dec = jpg_dec_create(first.data(), static_cast<int>(first.size()), &st);
    jpg_set_force_portable(0);
    ASSERT_NE(dec, nullptr);
    unsigned rb = 0, size = 0;
    jpg_dec_get_component_output_size(dec, 0, &rb, &size, &st);
    Plane plane(static_cast<unsigned char *>(std::aligned_alloc(16, size)));
    jpg_dec_set_component_output(dec, 0, plane.get(), size, rb, &st);
    jpg_dec_check_quant_tables(dec, moved.data(), static_cast<int>(moved.size()), &st);
    EXPECT_EQ(st, 0);
    jpg_dec_decode(dec, &st);
    EXPECT_EQ(st, 0) << dec->error;
    // Compares the 64 visible samples of each row, stepping through each plane by its own row
    // bytes.
    for (int y = 0; y < 32; ++y)
        ASSERT_EQ(std::memcmp(plane.get() + y * rb, ref.planes[0].get() + y * ref.rowBytes[0], 64), 0) << y;
    // Raw samples are no JPEG stream and give bad data, 4, whereas a null pointer is a bad
    // parameter, 1.
    jpg_dec_check_quant_tables(dec, pic.data(), 100, &st);
    EXPECT_EQ(st, 4);
    jpg_dec_check_quant_tables(dec, nullptr, 100, &st);
    EXPECT_EQ(st, 1);
    jpg_dec_free(dec);
}

// 20 x 13 shows that the flip is about the visible height and not the padded one: output row 0
// must be picture row 12, not a padding row of the 16 decoded.
TEST(JpegDecoder, BottomUpHoldsTheLastRowFirst)
{
    for (auto wh : {std::pair<int, int>{16, 16}, {20, 13}}) {
        auto const stream = GreyStream(wh.first, wh.second);
        for (bool portable : {true, false}) {
            Decoded top = Decode(stream, portable, false), bottom = Decode(stream, portable, true);
            ASSERT_EQ(bottom.decodeStatus, 0);
            ASSERT_EQ(bottom.convertStatus, 0);
            size_t const row = 3 * wh.first;
            for (int y = 0; y < wh.second; ++y)
                ASSERT_EQ(std::memcmp(&bottom.bgr[y * row], &top.bgr[(wh.second - 1 - y) * row], row), 0) << y;
        }
    }
}

// Decoding does not care about the ids, but conversion knows four components only as the Bayer ids
// 4 to 7, so the planes come out with status 0 and conversion answers 2.
TEST(JpegDecoder, FourComponentsWithOtherIdsDoNotConvert)
{
    auto const pic = peer::Picture(32, 16, 4, 2);
    peer::Options o;
    o.components = 4;
    auto const stream = peer::Encode(pic.data(), 32, 16, o);
    Decoded d = Decode(stream, false);
    EXPECT_EQ(d.decodeStatus, 0);
    EXPECT_EQ(d.convertStatus, 2);
}

// Bayer planes: ids 4 (blue), 5 (green, even rows), 6 (green, odd rows), 7 (red).
TEST(JpegDecoder, BayerPlanesDemosaicByTheRules)
{
    int const W = 16, H = 8;
    // The largest value is 40 + 30 + 120 + 28 = 218, so nothing wraps in a byte. Each plane has
    // its own offset of 10 x c, which makes mixed-up planes visible.
    std::vector<uint8_t> pic(W * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            for (int c = 0; c < 4; ++c)
                pic[(y * W + x) * 4 + c] = static_cast<uint8_t>(40 + 10 * c + 8 * x + 4 * y);
    peer::Options o;
    o.components = 4;
    o.quality = 100;
    // The ids are out of numerical order on purpose of the check: conversion must find a plane by
    // its id, not by its position.
    int const ids[4] = {5, 7, 4, 6};
    std::copy(ids, ids + 4, o.ids);
    auto const stream = peer::Encode(pic.data(), W, H, o);
    Decoded d = Decode(stream, true);
    ASSERT_EQ(d.decodeStatus, 0);
    ASSERT_EQ(d.convertStatus, 0);
    // Plane samples by id.
    auto P = [&](int id, int x, int y) -> int {
        // Turns an id back into its place in ids. Expected values come from the decoded planes and
        // not from pic, so coding loss plays no part.
        int const c = id == 5 ? 0 : id == 7 ? 1 : id == 4 ? 2 : 3;
        return d.planes[c].get()[y * d.rowBytes[c] + x];
    };
    size_t const rb = 6 * W;
    auto out = [&](int x, int y, int ch) -> int { return d.bgr[y * rb + 3 * x + ch]; };
    // Sample (c, r) of the planes fills a 2 x 2 cell of the output: green 5 at the top left, red 7
    // at the top right, blue 4 at the bottom left, green 6 at the bottom right.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) {
            // Blue and red at their own sites.
            ASSERT_EQ(out(2 * c, 2 * r + 1, 0), P(4, c, r));
            ASSERT_EQ(out(2 * c + 1, 2 * r, 2), P(7, c, r));
            // The last column has no blue sample to its right and uses its own twice, which leaves
            // the value unchanged: (2b + 1) >> 1 = b.
            int const nb = c + 1 < W ? P(4, c + 1, r) : P(4, c, r);
            ASSERT_EQ(out(2 * c + 1, 2 * r + 1, 0), (P(4, c, r) + nb + 1) >> 1);
            // Green at its sites, and the mean of four at a red site.
            ASSERT_EQ(out(2 * c, 2 * r, 1), P(5, c, r));
            ASSERT_EQ(out(2 * c + 1, 2 * r + 1, 1), P(6, c, r));
            int const right = c + 1 < W ? P(5, c + 1, r) : P(5, c, r);
            int const up = r > 0 ? P(6, c, r - 1) : P(6, c, r);
            // The rounding term is 1, not 2: a sum of 10 gives 11 / 4 = 2, a sum of 11 gives 3. In
            // the top row, green 6 of the same row stands in for the missing one above.
            ASSERT_EQ(out(2 * c + 1, 2 * r, 1), (P(5, c, r) + right + up + P(6, c, r) + 1) / 4);
        }
    for (int x = 0; x < 2 * W; ++x) {
        ASSERT_EQ(out(x, 0, 0), out(x, 1, 0));                 // blue row 0 copies row 1
        ASSERT_EQ(out(x, 2 * H - 1, 2), out(x, 2 * H - 2, 2)); // red last row copies the one above
        // Half values round up: 10 and 13 give 24 >> 1 = 12.
        ASSERT_EQ(out(x, 2, 0), (out(x, 1, 0) + out(x, 3, 0) + 1) >> 1);
    }
    // No red sample lies to the left of column 0, so it takes the one at column 1.
    ASSERT_EQ(out(0, 0, 2), P(7, 0, 0));
    ASSERT_EQ(out(1, 0, 2), P(7, 0, 0));
    // A destination too small for twice the size is refused.
    int st = -1;
    jpg_decoder *dec = jpg_dec_create(stream.data(), static_cast<int>(stream.size()), &st);
    ASSERT_NE(dec, nullptr);
    // Lends the planes decoded above to a fresh decoder, so conversion can be tried without
    // decoding again.
    for (int c = 0; c < 4; ++c)
        dec->components[c].plane = d.planes[c].get(), dec->components[c].row_bytes = d.rowBytes[c];
    // Room for 16 x 8 pixels, 384 bytes, where the doubled picture needs 1536.
    std::vector<uint8_t> small(3 * W * H);
    jpg_dec_convert_output(dec, small.data(), static_cast<unsigned>(small.size()), 3 * W, &st);
    EXPECT_EQ(st, 1);
    // The planes belong to d, so they are taken out of the record before it is freed.
    for (int c = 0; c < 4; ++c)
        dec->components[c].plane = nullptr;
    jpg_dec_free(dec);
}

// Hand-made frames whose headers a trusting decoder would follow outside its planes.
TEST(JpegDecoder, HostileHeadersAreRefused)
{
    auto const base = GreyStream(32, 32);
    size_t const sof = FindMarker(base, 0xC0);
    size_t const sos = FindMarker(base, 0xDA);
    // The second DHT segment holds the AC table, so the search starts again behind the first one.
    size_t const dhtAc = FindMarker(base, 0xC4, FindMarker(base, 0xC4) + 2);
    // Each row overwrites one byte of a good stream. In the frame header +7 is the width, +9 the
    // component count, +11 the sampling and +12 the quantisation index. In the AC table +4 is
    // class and id and +20 the count of 16-bit codes. In the scan header +5 is the component id,
    // +6 the table ids and +7 the first coefficient.
    struct Row {
        const char *name;
        size_t at;
        uint8_t value;
        int status;
    } const rows[] = {
        {"five components", sof + 9, 0x05, 7},
        {"more than 256 codes", dhtAc + 20, 0xFF, 8},
        {"table class 2", dhtAc + 4, 0x20, 4},
        {"sampling 0x0 on the only component", sof + 11, 0x00, 9},
        {"quantisation index 9", sof + 12, 0x09, 4},
        {"undefined AC table", sos + 6, 0x03, 4},
        {"unknown scan component", sos + 5, 0x09, 4},
        {"spectral selection 1..63", sos + 7, 0x01, 2},
        {"width 0", sof + 7, 0x00, 4},
    };
    for (const Row &r : rows) {
        auto s = base;
        s[r.at] = r.value;
        // The width takes two bytes and a row patches one. 32 is 0x0020, so the low byte must be
        // cleared as well or the width would not change.
        if (std::string(r.name) == "width 0")
            s[r.at + 1] = 0;
        int st = -1;
        jpg_decoder *dec = jpg_dec_create(s.data(), static_cast<int>(s.size()), &st);
        EXPECT_EQ(dec, nullptr) << r.name;
        EXPECT_EQ(st, r.status) << r.name;
        jpg_dec_free(dec);
    }
    // A lone component claiming 2x2 is read as 1x1.
    auto s = base;
    s[sof + 11] = 0x22;
    Decoded a = Decode(base, false), b = Decode(s, false);
    ASSERT_EQ(b.decodeStatus, 0);
    EXPECT_EQ(Visible(a), Visible(b));
    // Colour with a factor that does not divide the maximum (3 against 2).
    auto const pic = peer::Picture(48, 48, 3, 4);
    peer::Options o;
    o.components = 3;
    o.subsample = true;
    auto c = peer::Encode(pic.data(), 48, 48, o);
    size_t const csof = FindMarker(c, 0xC0);
    // The sampling byte of the second component: 3 across and 2 down.
    c[csof + 14] = 0x32;
    int st = -1;
    EXPECT_EQ(jpg_dec_create(c.data(), static_cast<int>(c.size()), &st), nullptr);
    EXPECT_EQ(st, 4);
    // The largest frame: its planes do not fit 32-bit sizes and are refused, not wrapped.
    s = base;
    // 65535 rounds up to 65536 samples each way, and 65536 x 65536 = 2^32 would wrap to 0 in 32
    // bits. Creation still succeeds; the size query is where the frame is refused.
    s[sof + 5] = s[sof + 6] = s[sof + 7] = s[sof + 8] = 0xFF;
    jpg_decoder *dec = jpg_dec_create(s.data(), static_cast<int>(s.size()), &st);
    ASSERT_NE(dec, nullptr);
    unsigned rb = 0, size = 0;
    jpg_dec_get_component_output_size(dec, 0, &rb, &size, &st);
    EXPECT_EQ(st, 1);
    jpg_dec_free(dec);
}

// The level is the number of instruction sets found, and forcing the portable path reports 0. The
// setting is shared by the whole process, so the test sets it first and puts it back to 0 at the
// end.
TEST(JpegDecoder, ProbeCountsMmxSseSse2)
{
    jpg_set_force_portable(0);
    EXPECT_EQ(jpg_cpu_simd_level(), 3); // every x86-64 processor has all three
    jpg_set_force_portable(1);
    EXPECT_EQ(jpg_cpu_simd_level(), 0);
    jpg_set_force_portable(0);
}

} // namespace
