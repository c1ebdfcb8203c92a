#include "imaging/mpeg4/RvlcDecoding.h"

#include "imaging/mpeg4/EntropyCoder.h"
#include "imaging/mpeg4/VideoBitStream.h"
#include "imaging/mpeg4/VlcTables.h"

#include <array>
#include <cstring>

namespace {

// Levels per run, last = 0 (intra, inter) and last = 1 (both).
const int kIntraLast0[20] = {27, 13, 11, 9, 6, 6, 5, 5, 4, 4, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
const int kInterLast0[39] = {19, 10, 7, 7, 5, 4, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,
                             1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int kLast1[45] = {5, 5, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                        1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr int kLongestRvlcWord = 15;

// Symbols by (length, reversed word): entry (1 << length) + word.
struct ReversedTable {
    std::vector<std::int16_t> symbol;
    explicit ReversedTable(int slot) : symbol(std::size_t{2} << kLongestRvlcWord, -1)
    {
        for (const VlcCodeRecord *r = VlcCodeTable(slot); r->code != nullptr; ++r) {
            int const length = static_cast<int>(std::strlen(r->code));
            std::uint32_t word = 0;
            for (int k = length - 1; k >= 0; --k)
                word = (word << 1) | (r->code[k] == '1' ? 1u : 0u);
            symbol[(std::size_t{1} << length) + word] = static_cast<std::int16_t>(r->symbol);
        }
    }
};

ReversedTable const &Reversed(bool intra)
{
    static ReversedTable const intraTable(kVlcRvlcIntra), interTable(kVlcRvlcInter);
    return intra ? intraTable : interTable;
}

} // namespace

int RvlcReversedSymbol(bool intra, std::uint32_t reversed, int length)
{
    if (length < 1 || length > kLongestRvlcWord || reversed >= (1u << length))
        return -1;
    return Reversed(intra).symbol[(std::size_t{1} << length) + reversed];
}

bool ReadRvlcEvent(CEntropyDecoder &rvlc, CVideoBitReader &reader, bool intra, RvlcEscape escape, int bitsPerPixel,
                   RvlcCodedEvent &out, std::string &error)
{
    if (reader.BitsRemaining() == 0) {
        error = "coefficient data ends inside a block";
        return false;
    }
    int const symbol = rvlc.DecodeSymbol();
    RvlcEvent e;
    if (symbol == kRvlcEscapeSymbol) {
        std::uint32_t const marker = reader.GetBits(1);
        e.last = static_cast<int>(reader.GetBits(1));
        e.run = static_cast<int>(reader.GetBits(6));
        if (escape == RvlcEscape::Standard) {
            std::uint32_t const m1 = reader.GetBits(1);
            e.level = static_cast<int>(reader.GetBits(11));
            std::uint32_t const m2 = reader.GetBits(1);
            if (marker == 0 || m1 == 0 || m2 == 0) {
                error = "marker bit missing in a reversible escape";
                return false;
            }
        } else {
            e.level = static_cast<int>(reader.GetBits(bitsPerPixel - 1));
        }
        int const closing = rvlc.DecodeSymbol();
        if (escape == RvlcEscape::Standard && closing != kRvlcEscapeSymbol) {
            error = "a reversible escape without its closing escape";
            return false;
        }
    } else if (!RvlcSymbolEvent(intra, symbol, e)) {
        error = "a reversible code that matches no event";
        return false;
    }
    out.last = static_cast<std::int8_t>(e.last);
    out.run = static_cast<std::int8_t>(e.run);
    out.level = static_cast<std::int16_t>(reader.GetBits(1) != 0 ? -e.level : e.level);
    return true;
}

bool CRvlcBackwardReader::Bit(std::uint32_t &bit)
{
    if (m_Position <= m_Begin)
        return false;
    --m_Position;
    bit = (m_Data[m_Position / 8] >> (7 - m_Position % 8)) & 1u;
    return true;
}

bool CRvlcBackwardReader::Field(int n, std::uint32_t &value)
{
    value = 0;
    for (int k = 0; k < n; ++k) {
        std::uint32_t b;
        if (!Bit(b))
            return false;
        value |= b << k;
    }
    return true;
}

int CRvlcBackwardReader::Symbol(bool intra)
{
    ReversedTable const &table = Reversed(intra);
    std::uint32_t word = 0;
    for (int length = 1; length <= kLongestRvlcWord; ++length) {
        std::uint32_t b;
        if (!Bit(b))
            return -1;
        word = (word << 1) | b;
        int const symbol = table.symbol[(std::size_t{1} << length) + word];
        if (symbol >= 0)
            return symbol;
    }
    return -1;
}

bool CRvlcBackwardReader::ReadEvent(bool intra, RvlcEscape escape, int bitsPerPixel, RvlcCodedEvent &out,
                                    std::string &error)
{
    std::uint32_t sign;
    if (!Bit(sign)) {
        error = "reversible data ends before its first block";
        return false;
    }
    int const symbol = Symbol(intra);
    RvlcEvent e;
    if (symbol == kRvlcEscapeSymbol) {
        std::uint32_t last = 0, run = 0, level = 0, marker = 1, m1 = 1, m2 = 1;
        bool ok;
        if (escape == RvlcEscape::Standard)
            ok = Field(1, m2) && Field(11, level) && Field(1, m1) && Field(6, run) && Field(1, last) &&
                 Field(1, marker);
        else
            ok = Field(bitsPerPixel - 1, level) && Field(6, run) && Field(1, last) && Field(1, marker);
        if (!ok) {
            error = "reversible data ends inside an escape";
            return false;
        }
        if (marker == 0 || m1 == 0 || m2 == 0) {
            error = "marker bit missing in a reversible escape";
            return false;
        }
        if (Symbol(intra) != kRvlcEscapeSymbol) {
            error = "a reversible escape without its opening escape";
            return false;
        }
        e.last = static_cast<int>(last);
        e.run = static_cast<int>(run);
        e.level = static_cast<int>(level);
    } else if (!RvlcSymbolEvent(intra, symbol, e)) {
        error = "a reversed code that matches no event";
        return false;
    }
    out.last = static_cast<std::int8_t>(e.last);
    out.run = static_cast<std::int8_t>(e.run);
    out.level = static_cast<std::int16_t>(sign != 0 ? -e.level : e.level);
    return true;
}

bool RvlcSymbolEvent(bool intra, int symbol, RvlcEvent &out)
{
    if (symbol < 0 || symbol > 168)
        return false;
    int const *count = symbol < 103 ? (intra ? kIntraLast0 : kInterLast0) : kLast1;
    int const runs = symbol < 103 ? (intra ? 20 : 39) : 45;
    int rest = symbol < 103 ? symbol : symbol - 103;
    for (int run = 0; run < runs; ++run) {
        if (rest < count[run]) {
            out.last = symbol < 103 ? 0 : 1;
            out.run = run;
            out.level = rest + 1;
            return true;
        }
        rest -= count[run];
    }
    return false;
}

bool DecodeRvlcBlock(CEntropyDecoder &rvlc, CVideoBitReader &reader, bool intra, RvlcEscape escape,
                     int bitsPerPixel, std::int16_t *coef, int start, const std::uint8_t *scan, std::string &error)
{
    for (int i = start; i < 64; ++i)
        coef[scan[i]] = 0;
    int p = start;
    for (;;) {
        RvlcCodedEvent e;
        if (!ReadRvlcEvent(rvlc, reader, intra, escape, bitsPerPixel, e, error))
            return false;
        p += e.run;
        if (p > 63) {
            error = "coefficient run past position 63";
            return false;
        }
        coef[scan[p]] = e.level;
        ++p;
        if (e.last != 0)
            return true;
        if (p > 63) {
            error = "coefficient events past position 63 without a last one";
            return false;
        }
    }
}
