// The older panorama file reader: files laid out from the format's tables (a JPEG chunk, a BMP
// chunk, a compressed stream with B-frames, GPS, "ATTD", " ROT" and "HSPT" chunks), bare JPEG and
// BMP images, JPEGs from cjpeg checked against djpeg, and hostile files that must fail cleanly.
#include "LegacyFixtures.h"

#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "sources/PANFile.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace srctest;

namespace {

// Lays out a 64-byte header, a table of four-byte offsets and then the frames. The top bit of a
// frame number marks a dependent frame and is carried into its table entry. The numbers without
// that bit must run from 0 to the count less one, or an entry would fall outside the table.
Bytes Stream(std::uint32_t fourcc, std::vector<std::pair<std::uint32_t, Bytes>> const &frames, bool letters = false)
{
    // Frames in the order given (decoding order); the table is indexed by frame number (first).
    Bytes b(64, 0);
    PutLe(b, 0, letters ? 0x5356584F : 0x53565049, 4);
    PutLe(b, 8, fourcc, 4);
    PutLe(b, 16, frames.size(), 2);
    PutLe(b, 18, 15, 2);
    PutLe(b, 26, 320, 2);
    PutLe(b, 28, 160, 2);
    // The table gets its full size before any frame is appended, so the offsets taken from the
    // buffer's size already allow for it.
    b.resize(64 + 4 * frames.size(), 0);
    for (auto const &f : frames) {
        // The offset counts from the start of the stream. With four frames the table ends at 80;
        // sizes 30, 20 and 10 in the order 0, 2, 1 put frame 0 at 80, frame 2 at 110 and frame 1
        // at 130.
        PutLe(b, 64 + 4 * (f.first & 0x7FFFFFFF), std::uint64_t(b.size()) | (f.first & 0x80000000u), 4);
        Append(b, f.second);
    }
    // The total length can be filled in only once the last frame is in place.
    PutLe(b, 4, b.size(), 4);
    return b;
}

// The tag is repeated as the first four bytes of the body, which puts the record count at offset
// 4, where the damaged-count case changes it.
Bytes RotChunk(std::vector<Bytes> const &records)
{
    Bytes b = Tag(" ROT");
    Append(b, Le(records.size(), 4));
    for (Bytes const &r : records)
        Append(b, r);
    return b;
}

// The count is passed apart from the records so that a test can make the two disagree. The records
// begin at offset 9: one byte of version and two four-byte fields.
Bytes HotspotChunk(std::uint8_t version, std::uint32_t count, Bytes const &records)
{
    // The braces make one byte holding the version; parentheses would make that many zero bytes.
    Bytes b{version};
    Append(b, Le(0, 4));
    Append(b, Le(count, 4));
    Append(b, records);
    return b;
}

// The point count is a single byte at offset 4 and each point takes eight bytes. The text has no
// length field and ends at its zero byte.
Bytes Hotspot(std::uint16_t frame, std::vector<std::pair<float, float>> const &points, std::string const &text)
{
    Bytes b = Le(frame, 2);
    Append(b, Le(0xFFFF, 2));
    b.push_back(std::uint8_t(points.size()));
    for (auto const &p : points) {
        Append(b, F32(p.first));
        Append(b, F32(p.second));
    }
    b.insert(b.end(), text.begin(), text.end());
    b.push_back(0);
    return b;
}

// Takes a position in the file's index, not a frame number; the number comes back through the
// pointer. Any failure gives an empty result and leaves the caller's number untouched, so callers
// start theirs at 99 to notice that.
Bytes ReadWhole(CPANFile &f, int position, std::uint32_t *frame = nullptr)
{
    int const n = f.GetFrameLength(position);
    Bytes out(n > 0 ? std::size_t(n) : 0);
    std::uint32_t number = 99, used = 0;
    if (n <= 0 || !f.ReadFrame(position, out.data(), std::uint32_t(out.size()), number, &used))
        return Bytes();
    // The reported frame length only sizes the buffer; the result is cut to the bytes the read
    // says it used.
    out.resize(used);
    if (frame)
        *frame = number;
    return out;
}

// The table test pairs this with the stub "$GPRMC,x", and both must come back unchanged: reading
// the table does not judge the sentences.
std::string const kRmc = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A";

}  // namespace

TEST(PanFile, BmpImagesBareAndInAChunkReadExactly)
{
    TempFolder dir;
    struct Case {
        std::string name;
        Bytes file;
        int width, height, bits;
        bool topDown;
    };
    // The sizes exercise the row padding: 5 pixels of 24 bits are 15 bytes, padded to 16, so three
    // rows make 48, while 3 pixels of 32 bits need no padding. The last case puts another chunk
    // ahead of the image, which must then be found by its tag and not by its place.
    std::vector<Case> cases = {
        {"odd.bmp", Bmp(5, 3, 24), 5, 3, 24, false},
        {"topdown.bmp", Bmp(7, 4, 24, true), 7, 4, 24, true},
        {"deep.bmp", Bmp(3, 2, 32), 3, 2, 32, false},
        {"chunk.pan", PanFile({{"BTMP", Bmp(5, 3, 24)}}), 5, 3, 24, false},
        {"letters.pan", PanFile({{"BTMP", Bmp(5, 3, 24)}}, 0x4D53584F), 5, 3, 24, false},
        {"late.pan", PanFile({{"HSPT", HotspotChunk(0, 0, {})}, {"BTMP", Bmp(9, 2, 24, true)}}), 9, 2, 24, true},
    };
    for (Case const &c : cases) {
        std::string const path = dir.File(c.name);
        ASSERT_TRUE(WriteBytes(path, c.file));
        CPANFile f;
        ASSERT_TRUE(f.Open(path.c_str(), "rb", 10)) << c.name;
        EXPECT_EQ(f.GetFileKind(), CPANFile::eBmpImage) << c.name;
        EXPECT_EQ(f.GetFrameCount(), 1) << c.name;
        // A still image has no rate of its own and reports 7, as the JPEG test expects too.
        EXPECT_EQ(f.GetFrameRate(), 7) << c.name;
        EXPECT_EQ(f.GetCompression(), 0u) << c.name;
        std::uint16_t w = 0, h = 0, bits = 0;
        ASSERT_TRUE(f.GetFrameSize(w, h, bits)) << c.name;
        EXPECT_EQ(int(w), c.width) << c.name;
        EXPECT_EQ(int(h), c.height) << c.name;
        EXPECT_EQ(int(bits), c.bits) << c.name;
        EXPECT_EQ(f.IsTopDown(), c.topDown) << c.name;
        // The expected rows are bottom-up for every case, including the files stored top-down.
        // IsTopDown reports how the file is stored, not the order of the rows ReadFrame returns.
        Bytes const want = BottomUpPixels(c.width, c.height, c.bits);
        EXPECT_EQ(f.GetFrameLength(0), int(want.size())) << c.name << ": rows padded to four bytes";
        EXPECT_EQ(ReadWhole(f, 0), want) << c.name;
        EXPECT_FALSE(f.IsDependentFrame(0));
        // A still has only position 0; a position past it has length zero.
        EXPECT_EQ(f.GetFrameLength(1), 0);
    }
}

TEST(PanFile, JpegGetsTheCameraHeaderAndDecodesAsBefore)
{
    TempFolder dir;
    Bytes const jpeg = CjpegImage(dir, 48, 32);
    if (jpeg.empty())
        GTEST_SKIP() << "cjpeg is not installed";
    // Decoded by djpeg from the untouched file, as the yardstick for the pixels after the header
    // has been inserted.
    Bytes const reference = DjpegPixels(dir, jpeg, "ref");
    ASSERT_EQ(reference.size(), 48u * 32u * 3u);
    std::uint32_t const h = GetJpegHeaderSizeMin();
    for (std::string const name : {"bare.jpg", "chunk.pan"}) {
        std::string const path = dir.File(name);
        WriteBytes(path, name == "bare.jpg" ? jpeg : PanFile({{" GPS", GPSChunk({})}, {"BTMP", jpeg}}));
        CPANFile f;
        ASSERT_TRUE(f.Open(path.c_str(), "r", 0)) << name;
        EXPECT_EQ(f.GetFileKind(), CPANFile::eJpegImage);
        EXPECT_EQ(f.GetFrameCount(), 1);
        EXPECT_EQ(f.GetFrameRate(), 7);
        // The output is the two-byte start marker, a two-byte segment marker, a two-byte length, h
        // bytes of header, then the file without its own start marker: 6 + h + size - 2, which is
        // size + h + 4.
        EXPECT_EQ(f.GetFrameLength(0), int(jpeg.size() + h + 4));
        std::uint32_t frame = 99;
        Bytes const out = ReadWhole(f, 0, &frame);
        EXPECT_EQ(frame, 0u);
        ASSERT_EQ(out.size(), jpeg.size() + h + 4) << name;
        EXPECT_EQ(out[0], 0xFF);
        EXPECT_EQ(out[1], 0xD8);
        EXPECT_EQ(out[2], 0xFF);
        EXPECT_EQ(out[3], 0xE0);
        // The segment length is big-endian and counts its own two bytes, hence h + 2.
        EXPECT_EQ(out[4] * 256 + out[5], int(h + 2));
        // The original continues at h + 6, after the start marker, the segment marker, the length
        // and the header.
        EXPECT_TRUE(std::equal(jpeg.begin() + 2, jpeg.end(), out.begin() + h + 6)) << "the file from its third byte";
        local::CConstJPEGWrapper header(out.data(), unsigned(out.size()));
        ASSERT_TRUE(header.IsValid());
        EXPECT_EQ(header.GetLensNo(), 0);
        EXPECT_EQ(int(header.GetColorPlaneId()), 4);
        // x starts at 9, so reading 0 below shows that the header supplied it.
        unsigned short x = 9, y = 9, sw = 0, sh = 0;
        header.GetSliceInfo(&x, &y, &sw, &sh);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(sw, 48);
        EXPECT_EQ(sh, 32);
        EXPECT_EQ(header.GetFrameRate(), 7u);
        // Decoders skip the added segment, so the pixels must be identical to those of the
        // original.
        EXPECT_EQ(DjpegPixels(dir, out), reference) << name;
    }
    // One that carries the header already comes back unchanged.
    Bytes const camera = CameraJpeg(32, 16, 3, local::eGray, 32, 16);
    std::string const path = dir.File("camera.jpg");
    WriteBytes(path, camera);
    CPANFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "rb", 0));
    EXPECT_EQ(ReadWhole(f, 0), camera);
}

TEST(PanFile, JpegMustFitTheBufferWhole)
{
    TempFolder dir;
    Bytes const jpeg = CjpegImage(dir, 16, 16);
    if (jpeg.empty())
        GTEST_SKIP() << "cjpeg is not installed";
    std::string const path = dir.File("a.jpg");
    WriteBytes(path, jpeg);
    std::uint32_t const h = GetJpegHeaderSizeMin();
    std::uint32_t required = 0;
    // A null buffer of size zero asks only for the size needed, and that call succeeds.
    ASSERT_TRUE(LoadJPEGFile(path.c_str(), &required, nullptr, 0, 0));
    EXPECT_EQ(required, jpeg.size() + h + 4);
    // A guard byte after the buffer shows that nothing is written past it.
    for (std::uint32_t size : {std::uint32_t(jpeg.size()), required - 1}) {
        Bytes buffer(size + 1, 0x5A);
        EXPECT_FALSE(LoadJPEGFile(path.c_str(), nullptr, buffer.data(), size, 0)) << size;
        EXPECT_EQ(buffer[size], 0x5A) << size;
    }
    // Exactly the size asked for must be enough, with no spare byte needed.
    Bytes buffer(required);
    EXPECT_TRUE(LoadJPEGFile(path.c_str(), nullptr, buffer.data(), required, 0));
}

TEST(PanFile, CompressedStreamIndexInOffsetOrder)
{
    // Positions follow the offsets of the data and so the decoding order: position 1 is frame 2
    // and position 2 is frame 1. A reader going through the positions gets frame 2 before the
    // B-frame.
    TempFolder dir;
    // Decoding order 0, 2, 1 (a B-frame), 3.
    for (bool bare : {true, false}) {
        // The bare stream's magic as the letters "OXVS", the chunk's as the number.
        Bytes const stream = Stream(0x30316551, {{0, Bytes(30, 0xA0)}, {2, Bytes(20, 0xA2)},
                                                 {0x80000001u, Bytes(10, 0xA1)}, {3, Bytes(5, 0xA3)}},
                                    bare);
        std::string const path = dir.File(bare ? "s.vs" : "s.pan");
        WriteBytes(path, bare ? stream : PanFile({{"BTMP", stream}}, 0x4D53584F));
        CPANFile f;
        ASSERT_TRUE(f.Open(path.c_str(), "rb", 10));
        EXPECT_EQ(f.GetFileKind(), CPANFile::eCompressedStream);
        EXPECT_EQ(f.GetFrameCount(), 4);
        EXPECT_EQ(f.GetFrameRate(), 15);
        EXPECT_EQ(f.GetCompression(), 0x30316551u);
        std::uint16_t w, h, bits;
        ASSERT_TRUE(f.GetFrameSize(w, h, bits));
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 160);
        // Stream writes no bit depth into the header, so this value comes from the reader.
        EXPECT_EQ(bits, 24);
        // Listed by position. Each frame is filled with 0xA0 plus its number, so position 1 must
        // give twenty bytes of 0xA2; a mixed-up offset or size shows in the content as well as in
        // the number.
        struct Want {
            std::uint32_t frame;
            std::size_t size;
            bool dependent;
        } const want[] = {{0, 30, false}, {2, 20, false}, {1, 10, true}, {3, 5, false}};
        for (int p = 0; p < 4; ++p) {
            std::uint32_t frame = 99;
            Bytes const got = ReadWhole(f, p, &frame);
            EXPECT_EQ(frame, want[p].frame) << p;
            EXPECT_EQ(got, Bytes(want[p].size, std::uint8_t(0xA0 + want[p].frame))) << p;
            EXPECT_EQ(f.IsDependentFrame(p), want[p].dependent) << p;
        }
        Bytes small(19);
        std::uint32_t frame = 0;
        EXPECT_FALSE(f.ReadFrame(1, small.data(), 19, frame)) << "one byte too small";
    }
}

TEST(PanFile, TablesOfGPSAttitudeAndHotspots)
{
    TempFolder dir;
    std::string const path = dir.File("t.pan");
    // Three records in all, two of them for frame 3, so the map must keep several hotspots under
    // one frame. The second has no points and the third no text; both are valid.
    Bytes two = Hotspot(3, {{1.5f, -2.0f}, {3.0f, 4.25f}}, "door");
    Append(two, Hotspot(3, {}, "window"));
    Append(two, Hotspot(9, {{0.0f, 1.0f}}, ""));
    WriteBytes(path, PanFile({{"BTMP", Bmp(2, 2, 24)},
                              {" GPS", GPSChunk({{0, kRmc}, {30, "$GPRMC,x"}})},
                              {" ROT", RotChunk({AttitudeRecord(4, 200.0f, 10.0f, 0.0f), AttitudeRecord(8, -170.0f, 0.0f, 2.0f)})},
                              {"HSPT", HotspotChunk(0, 3, two)}}));
    CPANFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "rb", 10));
    std::vector<CPANFile::GPSEntry> gps;
    ASSERT_TRUE(f.ReadGPSTable(gps));
    ASSERT_EQ(gps.size(), 2u);
    EXPECT_EQ(gps[0].frame, 0u);
    EXPECT_EQ(gps[0].sentence, kRmc);
    EXPECT_EQ(gps[1].frame, 30u);
    EXPECT_EQ(gps[1].sentence, "$GPRMC,x");

    // Starts at a value no chunk here holds, so the 0.0 below shows that a " ROT" table sets it.
    double value = 7;
    std::vector<CPANFile::AttitudeRecord> att;
    ASSERT_TRUE(f.ReadAttitudeTable(value, att));
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(att.size(), 2u);
    // Half of the right angle, 45 degrees in radians. " ROT" records are turned by that much on
    // reading: heading 200 becomes 155, and -170 becomes -215, which wraps to 145. Pitch and bank
    // turn together as a vector, so pitch 10 with bank 0 becomes about 7.07 and -7.07, and pitch 0
    // with bank 2 becomes about 1.41 and 1.41.
    double const quarter = std::acos(0.0) / 2;
    double const c = std::cos(-quarter), s = std::sin(-quarter);
    EXPECT_EQ(att[0].frame, 4u);
    EXPECT_FLOAT_EQ(att[0].heading, 155.0f);
    EXPECT_NEAR(att[0].pitch, 10.0 * c, 1e-5);
    EXPECT_NEAR(att[0].bank, 10.0 * s, 1e-5);
    EXPECT_FLOAT_EQ(att[1].heading, 145.0f) << "-215 wraps";
    EXPECT_NEAR(att[1].pitch, -s * 2.0, 1e-5);
    EXPECT_NEAR(att[1].bank, c * 2.0, 1e-5);

    CPANFile::HotspotMap map;
    ASSERT_TRUE(f.ReadHotspots(map));
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map.count(3), 2u);
    auto first = map.find(3);
    EXPECT_EQ(first->second.description, "door");
    ASSERT_EQ(first->second.points.size(), 2u);
    EXPECT_FLOAT_EQ(first->second.points[1].second, 4.25f);
    EXPECT_EQ(map.find(9)->second.description, "");

    // "ATTD" wins over " ROT"; an "HSPT" of version 1 has no hotspots.
    std::string const both = dir.File("both.pan");
    // " ROT" stands first in the file, so the choice cannot come from the order of the chunks. Its
    // record has another frame number, which tells the two tables apart.
    WriteBytes(both, PanFile({{"BTMP", Bmp(2, 2, 24)},
                              {" ROT", RotChunk({AttitudeRecord(1, 200.0f, 0, 0)})},
                              {"ATTD", AttdChunk(2.5, {AttitudeRecord(6, 200.0f, 1.0f, 2.0f)})},
                              {"HSPT", HotspotChunk(1, 1, Hotspot(1, {}, "x"))}}));
    CPANFile g;
    ASSERT_TRUE(g.Open(both.c_str(), "rb", 10));
    // The vector still holds the two records of the first file; a size of one shows that it is
    // replaced and not added to.
    ASSERT_TRUE(g.ReadAttitudeTable(value, att));
    EXPECT_EQ(value, 2.5);
    ASSERT_EQ(att.size(), 1u);
    EXPECT_EQ(att[0].frame, 6u);
    // Not turned by 45 degrees and not wrapped, although 200 lies outside the range that " ROT"
    // headings are brought into.
    EXPECT_FLOAT_EQ(att[0].heading, 200.0f) << "kept as stored";
    EXPECT_FLOAT_EQ(att[0].bank, 2.0f);
    EXPECT_FALSE(g.ReadHotspots(map));
    EXPECT_FALSE(g.ReadGPSTable(gps)) << "no GPS chunk";
}

TEST(PanFile, AnglesAreNormalised)
{
    // The range is above -180 up to and including 180, so -180 and 540 both give 180. For 1e9 the
    // remainder after whole turns is 280, which becomes -80.
    struct Case {
        double in, out;
    } const cases[] = {{180, 180}, {-180, 180}, {181, -179}, {540, 180}, {-725, -5}, {360, 0}, {1e9, -80}};
    for (Case const &c : cases) {
        double v = c.in;
        NormalizeDegrees(v);
        EXPECT_NEAR(v, c.out, 1e-6) << c.in;
    }
    // No number of turns brings infinity into the range; it is handed back as it came.
    double inf = HUGE_VAL;
    NormalizeDegrees(inf);  // returns rather than loop for ever
    EXPECT_TRUE(std::isinf(inf));
}

TEST(PanFile, HostileFilesFailCleanly)
{
    TempFolder dir;
    Bytes const bmp = Bmp(4, 2, 24);
    // The longest accepted sentence and the shortest refused one. The first is used after the
    // loop, where it must be read in full.
    Bytes longText = GPSChunk({{0, std::string(255, 'A')}});
    Bytes tooLong = GPSChunk({{0, std::string(256, 'A')}});
    Bytes textPast = GPSChunk({{0, "$GP"}});
    PutLe(textPast, 16, 2, 4);  // its offset runs the text past the chunk
    Bytes gpsCount = GPSChunk({});
    // Offset 4 is the entry count; the chunk itself has no entries.
    PutLe(gpsCount, 4, 0x40000000, 4);
    Bytes attdCount = AttdChunk(1, {});
    PutLe(attdCount, 16, 0x10000000, 4);
    Bytes rotCount = RotChunk({AttitudeRecord(0, 0, 0, 0)});
    // The count says two where the chunk holds one record.
    PutLe(rotCount, 4, 2, 4);
    Bytes spotPast = HotspotChunk(0, 1, Hotspot(1, {{1, 2}}, "no end"));
    spotPast.pop_back();  // no terminator inside the chunk
    Bytes spotPoints = HotspotChunk(0, 1, Hotspot(1, {{1, 2}}, ""));
    // Skips the nine bytes ahead of the records and the four ahead of the point count. 200 points
    // would need 1600 bytes.
    spotPoints[9 + 4] = 200;  // more points than the chunk holds
    Bytes spotCount = HotspotChunk(0, 5, Hotspot(1, {}, "a"));
    Bytes streamCount = Stream(0x30316551, {{0, Bytes(8, 1)}});
    // A table for 60000 frames would take 240000 bytes, far more than this stream has.
    PutLe(streamCount, 16, 60000, 2);  // a frame table past the chunk
    Bytes streamLength = Stream(0x30316551, {{0, Bytes(8, 1)}});
    PutLe(streamLength, 4, 1u << 30, 4);

    // A BMP header claiming a height of -1 and no pixels: it opens only to fail its frame.
    Bytes headerOnly = Bmp(4, 1, 24, false, -1);
    // 54 bytes are the 14-byte file header and the 40-byte information header, so nothing is left
    // of the pixels.
    headerOnly.resize(54);
    Bytes hugeTable = PanFile({});
    // Table entries take 16 bytes, so this count times 16 is exactly 2^32 and wraps to zero in
    // 32-bit arithmetic. The size check has to be made in a wider type.
    PutLe(hugeTable, 8, 0x10000000, 4);

    // Each case names the stage at which it must be refused, and Open and GetFrameSize must
    // succeed in the cases that name a later one. eStream means that the file opens but has no
    // usable frames.
    enum Op { eOpen, eStream, eGPS, eAttitude, eHotspots, eFrame };
    struct Case {
        std::string name;
        Bytes file;
        Op fails;  // the first operation that must fail
    };
    // "short header" starts with the right magic, so it is refused for its length alone. "not a
    // BMP" is long enough but starts with "BB" instead of "BM".
    std::vector<Case> cases = {
        {"empty", Bytes(), eOpen},
        {"short header", Bytes{0x49, 0x50, 0x53, 0x4D, 0, 0}, eOpen},
        {"huge table", hugeTable, eOpen},
        {"chunk past the file", PanFile({{"BTMP", bmp, 100000, ~0ull}}), eStream},
        {"chunk size past the file", PanFile({{"BTMP", bmp, ~0ull, 1ull << 40}}), eStream},
        {"no frames chunk", PanFile({{"HSPT", HotspotChunk(0, 0, {})}}), eStream},
        {"not a BMP", Bytes(100, 0x42), eOpen},
        {"BMP height -1 without rows", headerOnly, eFrame},
        {"BMP height 65535", Bmp(4, 2, 24, false, 65535), eStream},
        {"BMP height -65535", Bmp(4, 2, 24, false, -65535), eStream},
        {"BMP width 0", Bmp(0, 2, 24), eStream},
        {"stream table past the chunk", PanFile({{"BTMP", streamCount}}), eStream},
        {"stream past the chunk", PanFile({{"BTMP", streamLength}}), eStream},
        {"GPS count", PanFile({{"BTMP", bmp}, {" GPS", gpsCount}}), eGPS},
        {"GPS sentence of 256 bytes", PanFile({{"BTMP", bmp}, {" GPS", tooLong}}), eGPS},
        {"GPS text past the chunk", PanFile({{"BTMP", bmp}, {" GPS", textPast}}), eGPS},
        {"ATTD count", PanFile({{"BTMP", bmp}, {"ATTD", attdCount}}), eAttitude},
        {"ROT count", PanFile({{"BTMP", bmp}, {" ROT", rotCount}}), eAttitude},
        {"hotspot without its end", PanFile({{"BTMP", bmp}, {"HSPT", spotPast}}), eHotspots},
        {"hotspot points", PanFile({{"BTMP", bmp}, {"HSPT", spotPoints}}), eHotspots},
        {"hotspot count", PanFile({{"BTMP", bmp}, {"HSPT", spotCount}}), eHotspots},
    };
    for (Case const &c : cases) {
        std::string const path = dir.File("hostile.pan");
        WriteBytes(path, c.file);
        CPANFile f;
        bool const opened = f.Open(path.c_str(), "rb", 10);
        EXPECT_EQ(opened, c.fails != eOpen) << c.name;
        if (!opened)
            continue;
        std::uint16_t w, h, bits;
        bool const info = f.GetFrameSize(w, h, bits);
        // Open accepts a container whose frames chunk is absent or damaged; the damage shows when
        // the frame size is asked for. A bad GPS, attitude or hotspot chunk must not spoil the
        // frames.
        EXPECT_EQ(info, c.fails != eStream) << c.name;
        std::vector<CPANFile::GPSEntry> gps;
        double value;
        std::vector<CPANFile::AttitudeRecord> att;
        CPANFile::HotspotMap spots;
        if (c.fails == eGPS) {
            EXPECT_FALSE(f.ReadGPSTable(gps)) << c.name;
        }
        if (c.fails == eAttitude) {
            EXPECT_FALSE(f.ReadAttitudeTable(value, att)) << c.name;
        }
        if (c.fails == eHotspots) {
            EXPECT_FALSE(f.ReadHotspots(spots)) << c.name;
        }
        // A good frame here is 24 bytes, two rows of 12, so a failed read comes from the file and
        // not from a lack of room.
        Bytes buffer(4096);
        std::uint32_t frame = 0;
        // The read is made for every file that opens, but its result is checked only where the
        // frames themselves are at fault.
        bool const read = f.ReadFrame(0, buffer.data(), std::uint32_t(buffer.size()), frame);
        if (c.fails == eFrame || c.fails == eStream) {
            EXPECT_FALSE(read) << c.name;
        }
    }
    // A 255-byte sentence is the longest that is read.
    std::string const path = dir.File("long.pan");
    WriteBytes(path, PanFile({{"BTMP", bmp}, {" GPS", longText}}));
    CPANFile f;
    ASSERT_TRUE(f.Open(path.c_str(), "rb", 10));
    std::vector<CPANFile::GPSEntry> gps;
    ASSERT_TRUE(f.ReadGPSTable(gps));
    EXPECT_EQ(gps.at(0).sentence.size(), 255u);
}

TEST(PanFile, WrittenFileHasItsHeaderAndTable)
{
    TempFolder dir;
    std::string const path = dir.File("w.pan");
    {
        CPANFile f;
        // An unknown mode is refused, and the same object can still be opened properly afterwards.
        EXPECT_FALSE(f.Open(path.c_str(), "x", 3));
        // When writing, the last argument is the number of table entries to reserve.
        ASSERT_TRUE(f.Open(path.c_str(), "wb", 3));
        EXPECT_EQ(f.SeekChunk(CPANFile::kTagFrames), CPANFile::kNoChunk) << "not while writing";
        EXPECT_FALSE(f.CloseChunk()) << "no chunk open";
        EXPECT_TRUE(f.Close());
    }
    // Read only after the block has closed the file, so that everything written is on disk.
    Bytes const b = ReadBytes(path);
    // A 16-byte header and three table entries of 16 bytes each.
    ASSERT_EQ(b.size(), 16u + 3 * 16u);
    Bytes want(64, 0);
    PutLe(want, 0, 0x4D535049, 4);
    // 64 is the length of the header and table together. With no chunk written, all three entries
    // stay zero.
    PutLe(want, 4, 64, 4);
    PutLe(want, 8, 3, 4);
    EXPECT_EQ(b, want);
}
