// The encoder: the documented streams byte by byte, against libjpeg-turbo's encoding, and its refusals.
#include "PeerJpeg.h"
#include "imaging/jpeg/jpg_codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Receives the stream from jpg_enc_encode, which fills p and size, and releases it with std::free.
// An untouched buffer is harmless, as freeing null does nothing.
struct Buffer {
    unsigned char *p = nullptr;
    unsigned size = 0;
    ~Buffer() { std::free(p); }
    // A copy, so the bytes outlive the buffer.
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(p, p + size); }
};

// Returns an empty vector both when the encoder is refused and when encoding fails. status is
// written only once an encoder exists, so a caller that wants to tell the two apart must preset
// it.
std::vector<uint8_t> EncodeDefault(const uint8_t *plane, int w, int h, int rowBytes, int quality, int reserve,
                                   int *status = nullptr)
{
    // The plane size is given in whole blocks: h = 301 counts as 304 rows, so the plane must
    // really hold that many.
    jpg_encoder *enc = jpg_enc_encode_plane_default(w, h, plane, rowBytes * (8 * ((h + 7) / 8)), rowBytes, quality,
                                                    reserve);
    if (!enc)
        return {};
    Buffer b;
    int st = -1;
    jpg_enc_encode(enc, &b.p, &b.size, &st);
    if (status)
        *status = st;
    jpg_enc_free(enc);
    return st == 0 ? b.Bytes() : std::vector<uint8_t>{};
}

// An aligned plane with row bytes a multiple of 16, padded to whole blocks.
struct AlignedPlane {
    // For 402 x 301 the width fills 51 blocks, 408 bytes, which rounds up to 416, and there are
    // 304 rows.
    int rowBytes, rows;
    unsigned char *p;
    AlignedPlane(const std::vector<uint8_t> &pic, int w, int h)
        : rowBytes((8 * ((w + 7) / 8) + 15) / 16 * 16), rows(8 * ((h + 7) / 8)),
          p(static_cast<unsigned char *>(std::aligned_alloc(16, static_cast<size_t>(rowBytes) * rows)))
    {
        // Beyond the picture the last sample of a row and the last row are repeated, so partial
        // blocks get no artificial edge that would cost bits and disturb the visible samples.
        for (int y = 0; y < rows; ++y) {
            int const sy = y < h ? y : h - 1;
            for (int x = 0; x < rowBytes; ++x)
                p[y * rowBytes + x] = pic[sy * w + (x < w ? x : w - 1)];
        }
    }
    ~AlignedPlane() { std::free(p); }
};

// Bytes from the first marker after APP0 on.
std::vector<uint8_t> AfterApp0(const std::vector<uint8_t> &s)
{
    // Expects SOI and APP0 at the very start. The length counts its own two bytes, so 4 + len is
    // the next marker: with 295 that is byte 299. Leaving APP0 out allows a comparison with the
    // peer, whose APP0 has other contents.
    size_t const len = (s[4] << 8) | s[5];
    return std::vector<uint8_t>(s.begin() + 4 + len, s.end());
}

size_t FindMarker(const std::vector<uint8_t> &s, uint8_t m)
{
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0xFF && s[i + 1] == m)
            return i;
    return std::string::npos;
}

TEST(JpegEncoder, FlatSixteenIsTheDocumentedStreamAndThePeers)
{
    alignas(16) static unsigned char plane[16 * 16];
    std::memset(plane, 128, sizeof plane);
    for (bool portable : {false, true}) {
        jpg_set_force_portable(portable);
        auto const s = EncodeDefault(plane, 16, 16, 16, 80, 293);
        jpg_set_force_portable(0);
        ASSERT_EQ(s.size(), 612u);
        EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 4), (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE0}));
        // The 293 reserved bytes plus the two of the length field itself.
        EXPECT_EQ(s[4] << 8 | s[5], 295);
        // The segments follow without gaps: the quantisation table takes 69 bytes (299 to 367),
        // the frame header 13, the DC table 33, the AC table 183 and the scan header 10, so coded
        // data starts at 607.
        EXPECT_EQ(s[299], 0xFF);
        EXPECT_EQ(s[300], 0xDB);
        EXPECT_EQ(s[368 + 1], 0xC0);
        EXPECT_EQ(s[381 + 1], 0xC4);
        EXPECT_EQ(s[414 + 1], 0xC4);
        EXPECT_EQ(s[597 + 1], 0xDA);
        // A flat block at 128 has nothing but zero coefficients and is coded as 00 (DC difference
        // 0) and 1010 (end of block). Four times 001010 is 24 bits, exactly 28 A2 8A, and then
        // EOI.
        EXPECT_EQ(std::vector<uint8_t>(s.begin() + 607, s.end()),
                  (std::vector<uint8_t>{0x28, 0xA2, 0x8A, 0xFF, 0xD9}));
        peer::Options o;
        o.quality = 80;
        auto const theirs = peer::Encode(plane, 16, 16, o);
        EXPECT_EQ(AfterApp0(s), AfterApp0(theirs));
    }
}

TEST(JpegEncoder, SmallDocumentedCases)
{
    alignas(16) static unsigned char plane[16 * 8];
    std::memset(plane, 128, sizeof plane);
    auto const one = EncodeDefault(plane, 8, 8, 16, 50, 0);
    ASSERT_FALSE(one.empty());
    // With nothing reserved APP0 is still written, and its length of 2 covers just the length
    // field.
    EXPECT_EQ(std::vector<uint8_t>(one.begin() + 2, one.begin() + 6), (std::vector<uint8_t>{0xFF, 0xE0, 0x00, 0x02}));
    // One flat block gives the six bits 001010, and the last byte is filled up with 1-bits:
    // 00101011 = 2B.
    EXPECT_EQ(std::vector<uint8_t>(one.end() - 3, one.end()), (std::vector<uint8_t>{0x2B, 0xFF, 0xD9}));
    // 1000 is no multiple of 16. The call after it has proper row bytes but a plane one byte off
    // alignment.
    EXPECT_EQ(jpg_enc_encode_plane_default(8, 8, plane, 8000, 1000, 50, 0), nullptr);
    EXPECT_EQ(jpg_enc_encode_plane_default(8, 8, plane + 1, 128, 16, 50, 0), nullptr);
}

TEST(JpegEncoder, TablesAtMultiplesOfTenEqualThePeers)
{
    int const w = 402, h = 301;
    auto const pic = peer::Picture(w, h, 1, 5);
    AlignedPlane plane(pic, w, h);
    for (int q = 10; q <= 100; q += 10) {
        auto const ours = EncodeDefault(plane.p, w, h, plane.rowBytes, q, 0);
        peer::Options o;
        o.quality = q;
        auto const theirs = peer::Encode(pic.data(), w, h, o);
        auto a = AfterApp0(ours), b = AfterApp0(theirs);
        size_t const ea = FindMarker(a, 0xDA), eb = FindMarker(b, 0xDA);
        ASSERT_EQ(ea, eb) << q;
        // Compares everything up to the end of the scan header, which for one component is 10
        // bytes with its marker. The coded data behind it is not compared, as two encoders may
        // round coefficients differently.
        EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + ea + 10),
                  std::vector<uint8_t>(b.begin(), b.begin() + eb + 10))
            << q;
    }
}

// Measures quality and size instead of bytes: our stream may lose at most 1 dB against the peer's
// own and must be within a tenth of its size.
TEST(JpegEncoder, PeerDecodesOursAboutAsWellAsItsOwn)
{
    int const w = 404, h = 304;
    auto const pic = peer::Picture(w, h, 1, 11);
    AlignedPlane plane(pic, w, h);
    for (int q : {50, 70, 90}) {
        auto const ours = EncodeDefault(plane.p, w, h, plane.rowBytes, q, 0);
        peer::Options o;
        o.quality = q;
        auto const theirs = peer::Encode(pic.data(), w, h, o);
        std::vector<uint8_t> a, b;
        int ww = 0, hh = 0;
        ASSERT_TRUE(peer::Decode(ours, 1, a, ww, hh));
        ASSERT_EQ(ww, w);
        ASSERT_TRUE(peer::Decode(theirs, 1, b, ww, hh));
        double const pa = peer::Psnr(a.data(), pic.data(), pic.size());
        double const pb = peer::Psnr(b.data(), pic.data(), pic.size());
        EXPECT_GE(pa, pb - 1.0) << q;
        EXPECT_LE(std::abs(double(ours.size()) - double(theirs.size())), 0.1 * theirs.size()) << q;
        // Our decoder reads our stream as the peer does.
        int st = -1;
        jpg_decoder *dec = jpg_dec_create(ours.data(), static_cast<int>(ours.size()), &st);
        ASSERT_NE(dec, nullptr);
        unsigned rb = 0, size = 0;
        jpg_dec_get_component_output_size(dec, 0, &rb, &size, &st);
        std::vector<uint8_t> mine(size + 16);
        // Moves up to the next multiple of 16 inside the 16 spare bytes: an address with remainder
        // 8 moves by 8, one with remainder 0 stays where it is.
        unsigned char *aligned = mine.data() + ((16 - reinterpret_cast<uintptr_t>(mine.data()) % 16) % 16);
        jpg_dec_set_component_output(dec, 0, aligned, size, rb, &st);
        jpg_dec_decode(dec, &st);
        ASSERT_EQ(st, 0);
        int maxDiff = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                maxDiff = std::max(maxDiff, std::abs(int(aligned[y * rb + x]) - int(a[y * w + x])));
        EXPECT_LE(maxDiff, 2) << q;
        jpg_dec_free(dec);
    }
}

// Unlike the decoder, the encoder gets no tolerance between its two paths: the streams must be
// identical.
TEST(JpegEncoder, SameBytesOnBothPathsAndOnRepeat)
{
    int const w = 120, h = 72;
    auto const pic = peer::Picture(w, h, 1, 13);
    AlignedPlane plane(pic, w, h);
    for (int q : {5, 55, 95, 100}) {
        auto const a = EncodeDefault(plane.p, w, h, plane.rowBytes, q, 16);
        jpg_set_force_portable(1);
        auto const b = EncodeDefault(plane.p, w, h, plane.rowBytes, q, 16);
        jpg_set_force_portable(0);
        EXPECT_EQ(a, b) << q;
    }
    jpg_encoder *enc = jpg_enc_encode_plane_default(w, h, plane.p, plane.rowBytes * plane.rows, plane.rowBytes, 75, 0);
    ASSERT_NE(enc, nullptr);
    // Two buffers for one encoder: the second run must start afresh, for a DC prediction or bit
    // position left from the first would change its bytes.
    Buffer one, two;
    int st = -1;
    jpg_enc_encode(enc, &one.p, &one.size, &st);
    ASSERT_EQ(st, 0);
    jpg_enc_encode(enc, &two.p, &two.size, &st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(one.Bytes(), two.Bytes());
    jpg_enc_free(enc);
}

TEST(JpegEncoder, UnalignedPlanesAreCopiedAndPadded)
{
    // 12 wide, row bytes 12, 5 rows: copied into rows of 16 repeating the twelfth sample and the last row.
    std::vector<uint8_t> pic(12 * 5);
    // The values run from 0 to 177 without repeating, so a sample copied from a wrong place shows.
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = static_cast<uint8_t>(i * 3);
    int st = -1;
    jpg_encoder *enc = jpg_enc_create(12, 5, &st);
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &st);
    jpg_enc_set_component_data(enc, 1, pic.data(), static_cast<int>(pic.size()), 12, 0, &st);
    ASSERT_EQ(st, 0);
    const jpg_encoder_component &c = enc->components[0];
    // The encoder made its own copy because rows of 12 bytes are not aligned; pic stays with the
    // test.
    ASSERT_TRUE(c.owns_data);
    EXPECT_EQ(c.row_bytes, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(c.data) % 16, 0u);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(c.data[y * 16 + x], pic[(y < 5 ? y : 4) * 12 + (x < 12 ? x : 11)]) << x << "," << y;
    jpg_enc_free(enc);
}

TEST(JpegEncoder, RefusalsAndGeometry)
{
    int st = -1;
    jpg_encoder *enc = jpg_enc_create(64, 32, &st);
    ASSERT_NE(enc, nullptr);
    // An id of -1 marks a component slot that is not in use.
    EXPECT_EQ(enc->components[0].id, -1);
    Buffer b;
    jpg_enc_encode(enc, &b.p, &b.size, &st);
    EXPECT_EQ(st, 5);
    EXPECT_NE(std::string(enc->error).find("No components installed"), std::string::npos);
    // Quantisation index 4 is accepted here, but jpg_enc_set_quant_table below refuses slot 4. The
    // component can thus never get its table, and the last encode has to report it.
    jpg_enc_add_component(enc, 1, 1, 1, 4, 0, 0, &st);
    EXPECT_EQ(st, 0);
    // Refused because id 1 is taken.
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &st);
    EXPECT_EQ(st, 1);
    jpg_enc_add_component(enc, 2, 3, 1, 0, 0, 0, &st);
    EXPECT_EQ(st, 2);
    // The factors given are divisors: a component at half size each way raises the first one's
    // sampling to 2 x 2 and gets 1 x 1 itself. An MCU then covers 16 x 16 samples, so 64 x 32 has
    // 4 x 2 of them, with 4 + 1 = 5 blocks each.
    jpg_enc_add_component(enc, 2, 2, 2, 0, 1, 1, &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(enc->components[0].h_samp, 2);
    EXPECT_EQ(enc->components[0].v_samp, 2);
    EXPECT_EQ(enc->components[1].h_samp, 1);
    EXPECT_EQ(enc->mcu_cols, 4);
    EXPECT_EQ(enc->mcu_rows, 2);
    EXPECT_EQ(enc->blocks_per_mcu, 5);
    short q[64];
    jpg_default_quant_tables(q, nullptr, 50);
    jpg_enc_set_quant_table(enc, 0, q, &st);
    jpg_enc_set_quant_table(enc, 4, q, &st);
    EXPECT_EQ(st, 1);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &st);
    jpg_enc_set_huffman_table(enc, 1, 0, &jpg_std_dc_chrominance, &st);
    jpg_enc_set_huffman_table(enc, 1, 1, &jpg_std_ac_chrominance, &st);
    jpg_enc_set_huffman_table(enc, 16, 0, &jpg_std_dc_chrominance, &st);
    EXPECT_EQ(st, 1);
    // Class 0 is DC and class 1 is AC; there is no class 2.
    jpg_enc_set_huffman_table(enc, 1, 2, &jpg_std_dc_chrominance, &st);
    EXPECT_EQ(st, 1);
    jpg_huff_spec bad = jpg_std_dc_luminance;
    // The counts still add up to 12 codes, so 11 values contradict them.
    bad.value_count = 11;
    jpg_enc_set_huffman_table(enc, 2, 0, &bad, &st);
    EXPECT_EQ(st, 1);
    EXPECT_NE(std::string(enc->error).find("Bad huffman table"), std::string::npos);
    std::vector<uint8_t> pic(64 * 32, 100);
    jpg_enc_set_component_data(enc, 3, pic.data(), 64 * 32, 64, 0, &st);
    EXPECT_EQ(st, 1);
    jpg_enc_set_component_data(enc, 1, pic.data(), 64 * 32, 64, 0, &st);
    jpg_enc_set_component_data(enc, 2, pic.data(), 64 * 32, 64, 0, &st);
    EXPECT_EQ(st, 0);
    jpg_enc_encode(enc, &b.p, &b.size, &st);
    EXPECT_EQ(st, 5);
    EXPECT_NE(std::string(enc->error).find("Bad Quant table ID"), std::string::npos);
    jpg_enc_free(enc);
    // The return value is the quality after limiting it to 0..100, so -3 gives 0 and 140 gives
    // 100.
    EXPECT_EQ(jpg_default_quant_tables(q, nullptr, -3), 0);
    EXPECT_EQ(q[0], 255);
    short c[64];
    EXPECT_EQ(jpg_default_quant_tables(q, c, 140), 100);
    EXPECT_EQ(q[63], 1);
    jpg_default_quant_tables(q, c, 55);
    // Scaling the usual way, by 200 - 2 x 55 = 90 percent, would give (16 x 90 + 50) / 100 = 14.
    // This encoder has 15 here.
    EXPECT_EQ(q[0], 15);
    jpg_default_quant_tables(q, c, 10);
    // Quality 10 multiplies the base table by 5: 16 becomes 80 and 51 becomes 255, while 61 would
    // be 305 and is capped at 255, the most an 8-bit entry holds.
    EXPECT_EQ((std::vector<short>(q, q + 8)), (std::vector<short>{80, 55, 50, 80, 120, 200, 255, 255}));
    jpg_default_quant_tables(q, c, 80);
    // Quality 80 scales by 40 percent with rounding: 16 gives 6.4 and so 6, 24 gives 9.6 and so
    // 10.
    EXPECT_EQ((std::vector<short>(q, q + 8)), (std::vector<short>{6, 4, 4, 6, 10, 16, 20, 24}));
}

TEST(JpegEncoder, ColourStreamWithNullBlockIsReadByThePeer)
{
    int const w = 64, h = 48;
    auto const pic = peer::Picture(w, h, 1, 21);
    int st = -1;
    jpg_encoder *enc = jpg_enc_create(w, h, &st);
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &st);
    jpg_enc_add_component(enc, 2, 2, 2, 1, 1, 1, &st);
    jpg_enc_add_component(enc, 3, 2, 2, 1, 1, 1, &st);
    short l[64], c[64];
    jpg_default_quant_tables(l, c, 85);
    jpg_enc_set_quant_table(enc, 0, l, &st);
    jpg_enc_set_quant_table(enc, 1, c, &st);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &st);
    jpg_enc_set_huffman_table(enc, 1, 0, &jpg_std_dc_chrominance, &st);
    jpg_enc_set_huffman_table(enc, 1, 1, &jpg_std_ac_chrominance, &st);
    // Chroma at 128 is neutral, so the decoded R, G and B all equal the luma and green alone can
    // be compared with the picture. The planes are 32 x 24 because of the divisors of 2.
    std::vector<uint8_t> chroma(32 * 24, 128);
    jpg_enc_set_component_data(enc, 1, pic.data(), w * h, w, 0, &st);
    jpg_enc_set_component_data(enc, 2, chroma.data(), 32 * 24, 32, 0, &st);
    jpg_enc_set_component_data(enc, 3, chroma.data(), 32 * 24, 32, 0, &st);
    Buffer b;
    jpg_enc_encode(enc, &b.p, &b.size, &st);
    ASSERT_EQ(st, 0) << enc->error;
    jpg_enc_free(enc);
    std::vector<uint8_t> rgb;
    int ww = 0, hh = 0;
    ASSERT_TRUE(peer::Decode(b.Bytes(), 3, rgb, ww, hh));
    std::vector<uint8_t> grey(w * h);
    for (int i = 0; i < w * h; ++i)
        grey[i] = rgb[3 * i + 1];
    EXPECT_GE(peer::Psnr(grey.data(), pic.data(), grey.size()), 35.0);
}

// AC codes of 16 bits beginning with eleven 1-bits and noise at quality 100: blocks of over 200 coded
// bytes, many of them stuffed, written into room reserved per block. Under ASan a short reserve is a
// heap overflow.
TEST(JpegEncoder, WorstCaseStuffedBlocksFitTheirRoom)
{
    // One code for each length from 1 to 11 uses up the prefixes 0, 10, 110 and so on, so the 32
    // codes of 16 bits all start with eleven 1-bits. Their first byte is 0xFF, which has to be
    // stuffed whenever it falls on a byte boundary.
    unsigned counts[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 32};
    std::vector<unsigned> values;
    // Lengths 1..11 hold symbols the noise never uses (long runs).
    for (int i = 0; i < 10; ++i)
        values.insert(values.end(), {14u, unsigned(i + 1)});
    values.insert(values.end(), {13u, 1u});
    values.insert(values.end(), {0u, 0u, 15u, 0u});
    // 11 + 10 + 9 = 30 pairs of run and size; with end of block and the run of 16 zeros before
    // them they make up the 32 long codes.
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned sz = 1; sz <= 11 - r; ++sz)
            values.insert(values.end(), {r, sz});
    jpg_huff_spec ac{};
    std::memcpy(ac.counts, counts, sizeof counts);
    // Each symbol takes two entries, run and size, hence the division by 2: 43 symbols in all.
    ac.value_count = static_cast<unsigned>(values.size() / 2);
    ac.values = values.data();
    int const w = 64, h = 64;
    std::vector<uint8_t> noise(w * h);
    unsigned s = 1;
    for (auto &v : noise) {
        // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise in
        // every run.
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>((s >> 16) & 1 ? 255 : 0);
    }
    int st = -1;
    jpg_encoder *enc = jpg_enc_create(w, h, &st);
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &st);
    short q[64];
    jpg_default_quant_tables(q, nullptr, 100);
    jpg_enc_set_quant_table(enc, 0, q, &st);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &ac, &st);
    ASSERT_EQ(st, 0) << enc->error;
    jpg_enc_set_component_data(enc, 1, noise.data(), w * h, w, 0, &st);
    Buffer b;
    jpg_enc_encode(enc, &b.p, &b.size, &st);
    ASSERT_EQ(st, 0);
    jpg_enc_free(enc);
    // 64 x 64 samples are 64 blocks, so the stream must exceed 12800 bytes; a smaller one would
    // mean the noise no longer strains the reserved room.
    EXPECT_GT(b.size, 64u * 200u);
    // The last code is all 1-bits, which libjpeg-turbo refuses; our decoder reads the stream back.
    jpg_decoder *dec = jpg_dec_create(b.p, static_cast<int>(b.size), &st);
    ASSERT_NE(dec, nullptr);
    alignas(16) static unsigned char plane[64 * 64];
    jpg_dec_set_component_output(dec, 0, plane, sizeof plane, 64, &st);
    jpg_dec_decode(dec, &st);
    EXPECT_EQ(st, 0);
    int off = 0;
    for (int i = 0; i < w * h; ++i)
        off += std::abs(int(plane[i]) - int(noise[i])) > 2;
    // Fewer than 4096 / 20 = 204 samples may be off by more than 2.
    EXPECT_LT(off, w * h / 20);
    jpg_dec_free(dec);
}

} // namespace
