// The coefficient decoder reads most events through its own 64-bit window and hands the position
// back to the bit reader: the reader's moves leave the state of reading, and blocks decode to the
// same levels and end at the same bit whether the window or the coder reads them.
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include "StreamBits.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(CoefficientWindow, SeekLeavesTheStateOfReading)
{
    std::mt19937 rng(5);
    std::vector<std::uint8_t> data(64);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    for (int round = 0; round < 300; ++round) {
        CVideoBitReader read(data.data(), static_cast<std::uint32_t>(data.size()));
        // Reads, skips and alignments of every width, some running past the end.
        int const steps = static_cast<int>(rng() % 40);
        for (int s = 0; s < steps; ++s) {
            switch (rng() % 4) {
            case 0: read.GetBits(static_cast<int>(rng() % 33)); break;
            case 1: read.SkipBits(static_cast<std::uint32_t>(rng() % 40)); break;
            case 2: read.ByteAlign(static_cast<int>(rng() % 9)); break;
            default: read.GetBits(1); break;
            }
        }
        CVideoBitReader moved(data.data(), static_cast<std::uint32_t>(data.size()));
        moved.GetBits(static_cast<int>(rng() % 20)); // from anywhere
        moved.SeekToBit(read.BitPosition());
        ASSERT_EQ(moved.BitPosition(), read.BitPosition());
        ASSERT_EQ(moved.BitsRemaining(), read.BitsRemaining());
        ASSERT_EQ(moved.AtEnd(), read.AtEnd());
        int ka = 0, kb = 0;
        ASSERT_EQ(moved.PeekStuffing(ka), read.PeekStuffing(kb));
        ASSERT_EQ(ka, kb);
        for (int n = 1; n <= 32; ++n)
            ASSERT_EQ(moved.PeekBits(n), read.PeekBits(n)) << "round " << round << ", " << n << " bits";
        ASSERT_EQ(moved.PeekBitAt(9), read.PeekBitAt(9));
        ASSERT_EQ(moved.PeekAfterStuffing(12), read.PeekAfterStuffing(12));
        moved.ByteAlign(3);
        read.ByteAlign(3);
        ASSERT_EQ(moved.GetBits(13), read.GetBits(13)) << "round " << round;
        ASSERT_EQ(moved.BitPosition(), read.BitPosition());
    }
    // Past the end the reader stands at the end.
    CVideoBitReader r(data.data(), static_cast<std::uint32_t>(data.size()));
    r.SeekToBit(8 * data.size() + 5);
    EXPECT_EQ(r.BitsRemaining(), 0u);
    EXPECT_EQ(r.AtEnd(), -1);
}

TEST(CoefficientWindow, BitsAfterStuffingAtEveryPosition)
{
    // What follows the stuffing starts at the next byte boundary, or a whole byte on when the reader
    // stands at one; bits past the end read 0. Near the end and away from it alike.
    std::mt19937 rng(13);
    std::vector<std::uint8_t> data(12);
    for (auto &b : data)
        b = static_cast<std::uint8_t>(rng());
    auto bit = [&](std::uint64_t k) { return k < 8 * data.size() ? (data[k >> 3] >> (7 - (k & 7))) & 1u : 0u; };
    for (std::uint64_t p = 0; p <= 8 * data.size(); ++p) {
        CVideoBitReader r(data.data(), static_cast<std::uint32_t>(data.size()));
        r.SeekToBit(p);
        std::uint64_t const from = p % 8 ? (p / 8 + 1) * 8 : p + 8;
        for (int n = 1; n <= 32; ++n) {
            std::uint32_t want = 0;
            for (int i = 0; i < n; ++i)
                want = (want << 1) | bit(from + static_cast<std::uint64_t>(i));
            ASSERT_EQ(r.PeekAfterStuffing(n), want) << "position " << p << ", " << n << " bits";
        }
    }
}

// A 176x144 standard-syntax layer fed one stream, with or without bytes after it.
class WindowProbe : public CVideoObjectDecoder
{
public:
    WindowProbe() : CVideoObjectDecoder(&m_Bits, StreamSyntax::Standard)
    {
        m_Width = 176, m_Height = 144;
        EXPECT_TRUE(PrepareLayer());
    }
    void Feed(std::vector<std::uint8_t> const &data, std::size_t padding)
    {
        m_Data = data;
        m_Data.resize(m_Data.size() + padding, 0);
        m_Bits.Attach(m_Data.data(), static_cast<std::uint32_t>(m_Data.size()));
        m_Error.clear();
    }
    using CVideoObjectDecoder::DecodeCoefficients;
    CVideoBitReader m_Bits;
    std::vector<std::uint8_t> m_Data;
};

// The code word of event index i from the coder's own table.
std::string WindowCode(int slot, int index)
{
    for (VlcCodeRecord const *r = VlcCodeTable(slot); r->code; ++r)
        if (r->symbol == index)
            return r->code;
    return {};
}

TEST(CoefficientWindow, BlocksReadTheSameThroughTheWindowAndTheCoder)
{
    // Random blocks of table events and third escapes, many to a stream, so that the window reads
    // the first ones and the coder the last ones (fewer than eight bytes left) or all of them.
    std::mt19937 rng(9);
    for (int intra = 0; intra < 2; ++intra) {
        int const slot = intra ? kVlcTcoefIntra : kVlcTcoefInter;
        for (int round = 0; round < 200; ++round) {
            mpeg4test::Bits bits;
            int blocks = 1 + static_cast<int>(rng() % 6);
            std::vector<std::array<std::int16_t, 64>> want(static_cast<std::size_t>(blocks));
            for (auto &w : want) {
                w.fill(0);
                int position = 0;
                for (;;) {
                    bool escape = rng() % 8 == 0;
                    int const index = static_cast<int>(rng() % 102);
                    CoefficientEvent e = intra ? IntraEvent(index) : InterEvent(index);
                    int level = e.level, run = e.run;
                    bool last = e.last;
                    if (escape) {
                        run = static_cast<int>(rng() % 8);
                        level = 1 + static_cast<int>(rng() % 2000);
                    }
                    if (position + run > 63) {
                        run = 63 - position;
                        escape = true;
                    }
                    bool const negative = rng() & 1;
                    if (position + run == 63)
                        last = true;
                    if (escape) {
                        bits.Put(WindowCode(slot, 102).c_str()).Put("11").Put(last ? 1 : 0, 1).Put(static_cast<std::uint32_t>(run), 6);
                        bits.Put(1, 1).Put(static_cast<std::uint32_t>(negative ? 4096 - level : level) & 0xFFF, 12).Put(1, 1);
                    } else {
                        bits.Put(WindowCode(slot, index).c_str()).Put(negative ? 1 : 0, 1);
                    }
                    position += run;
                    w[kZigzagScan[position]] = static_cast<std::int16_t>(negative ? -level : level);
                    ++position;
                    if (last)
                        break;
                }
            }
            for (std::size_t padding : {std::size_t{0}, std::size_t{3}, std::size_t{16}}) {
                WindowProbe p;
                p.Feed(bits.Data(), padding);
                for (int b = 0; b < blocks; ++b) {
                    std::array<std::int16_t, 64> got{};
                    ASSERT_TRUE(p.DecodeCoefficients(got.data(), 0, kZigzagScan, 4, intra != 0))
                        << p.Error() << " round " << round << " block " << b;
                    ASSERT_EQ(got, want[static_cast<std::size_t>(b)]) << "round " << round << " block " << b;
                }
                EXPECT_EQ(p.m_Bits.BitPosition(), bits.BitCount()) << "round " << round << ", padding " << padding;
            }
        }
    }
}

TEST(CoefficientWindow, RunPastTheBlockEndsAtTheSameBit)
{
    // Inter event 0 0 1 ("10" + sign) 63 times and then once more: the 64th overruns the block. With
    // and without bytes after it the block fails, and the reader stands after the failing event.
    mpeg4test::Bits bits;
    for (int k = 0; k < 65; ++k)
        bits.Put(WindowCode(kVlcTcoefInter, 0).c_str()).Put(0, 1);
    CoefficientEvent const e = InterEvent(0);
    ASSERT_EQ(e.run, 0);
    ASSERT_EQ(e.last, 0);
    std::uint64_t const codeBits = WindowCode(kVlcTcoefInter, 0).size() + 1;
    for (std::size_t padding : {std::size_t{0}, std::size_t{16}}) {
        WindowProbe p;
        p.Feed(bits.Data(), padding);
        std::array<std::int16_t, 64> got{};
        EXPECT_FALSE(p.DecodeCoefficients(got.data(), 0, kZigzagScan, 4, false));
        EXPECT_NE(p.Error().find("past position 63"), std::string::npos) << p.Error();
        EXPECT_EQ(p.m_Bits.BitPosition(), 64 * codeBits) << padding;
    }
}

} // namespace
