/*
 * Holds the fixed tables for decoding block coefficients and expands compact descriptions of them
 * into event lists. The list for a block kind follows from the largest level of each run, and the
 * intra list is then reordered through the bit strings of the inter code table, so that one
 * decoded index serves both kinds. EventTables does this once, on the first call that reaches
 * Tables(), and the event accessors return values from, or pointers into, that single object.
 * MaxLevel and MaxRun answer from the level tables directly and need nothing built.
 */
#include "imaging/mpeg4/TextureTables.h"

#include "imaging/mpeg4/VlcTables.h"

#include <array>
#include <cstring>
#include <string>

// Entry i is the block position, row * 8 + column, of the i-th coefficient; the first four run
// along the top row. The vertical scan is this one transposed, so 1 here is 8 there.
const std::uint8_t kAlternateHorizontalScan[64] = {
    0,  1,  2,  3,  8,  9,  16, 17, 10, 11, 4,  5,  6,  7,  15, 14, 13, 12, 19, 18, 24, 25,
    32, 33, 26, 27, 20, 21, 22, 23, 28, 29, 30, 31, 34, 35, 40, 41, 48, 49, 42, 43, 36, 37,
    38, 39, 44, 45, 46, 47, 50, 51, 56, 57, 58, 59, 52, 53, 54, 55, 60, 61, 62, 63,
};
const std::uint8_t kAlternateVerticalScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
    4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
    52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63,
};

const std::uint8_t kEscapeLevelWidth[32] = {12, 12, 11, 11, 10, 10, 10, 10, 9, 9, 9, 9, 9, 9, 9, 9,
                                            8,  8,  8,  8,  8,  8,  8,  8,  8, 8, 8, 8, 8, 8, 8, 8};

// With quantisers up to 31, the entry 512 is never reached and the entry 0 always is, so the two
// ends mean "separate DC code throughout" and "no separate DC code".
const int kIntraDcVlcThreshold[8] = {512, 13, 15, 17, 19, 21, 23, 0};

// Piecewise linear: qp 4 gives 8, 8 gives 16, 24 gives 32 and 25 gives 34. Each test relies on the
// smaller ranges having returned already.
int LumaDcScaler(int qp)
{
    if (qp <= 4)
        return 8;
    if (qp <= 8)
        return 2 * qp;
    if (qp <= 24)
        return qp + 8;
    return 2 * qp - 16;
}

int ChromaDcScaler(int qp)
{
    if (qp <= 4)
        return 8;
    // The division drops the half: qp 24 gives 37 / 2 = 18, and 25 continues below with 19.
    if (qp <= 24)
        return (qp + 13) / 2;
    return qp - 6;
}

namespace {
// Largest levels by run: the events of a table in (last, run, level) order follow from them.
const int kInterMaxLevel0[27] = {12, 6, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
const int kInterMaxLevel1[41] = {3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
// These levels sum to 67 and those for last = 1 to 35, together the 102 events. Changing an entry
// shifts the later events against kIntraWords.
const int kIntraMaxLevel0[15] = {27, 10, 5, 4, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1, 1};
const int kIntraMaxLevel1[21] = {8, 3, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The intra code words (value, length) in (last, run, level) order; the inter table's words in its
// own order are the coder slot's, so each intra event is found through its word.
const std::uint16_t kIntraWords[102][2] = {
    {0x2, 2},   {0x6, 3},   {0xf, 4},   {0xd, 5},   {0xc, 5},   {0x15, 6},  {0x13, 6},  {0x12, 6},  {0x17, 7},
    {0x1f, 8},  {0x1e, 8},  {0x1d, 8},  {0x25, 9},  {0x24, 9},  {0x23, 9},  {0x21, 9},  {0x21, 10}, {0x20, 10},
    {0xf, 10},  {0xe, 10},  {0x7, 11},  {0x6, 11},  {0x20, 11}, {0x21, 11}, {0x50, 12}, {0x51, 12}, {0x52, 12},
    {0xe, 4},   {0x14, 6},  {0x16, 7},  {0x1c, 8},  {0x20, 9},  {0x1f, 9},  {0xd, 10},  {0x22, 11}, {0x53, 12},
    {0x55, 12}, {0xb, 5},   {0x15, 7},  {0x1e, 9},  {0xc, 10},  {0x56, 12}, {0x11, 6},  {0x1b, 8},  {0x1d, 9},
    {0xb, 10},  {0x10, 6},  {0x22, 9},  {0xa, 10},  {0xd, 6},   {0x1c, 9},  {0x8, 10},  {0x12, 7},  {0x1b, 9},
    {0x54, 12}, {0x14, 7},  {0x1a, 9},  {0x57, 12}, {0x19, 8},  {0x9, 10},  {0x18, 8},  {0x23, 11}, {0x17, 8},
    {0x19, 9},  {0x18, 9},  {0x7, 10},  {0x58, 12}, {0x7, 4},   {0xc, 6},   {0x16, 8},  {0x17, 9},  {0x6, 10},
    {0x5, 11},  {0x4, 11},  {0x59, 12}, {0xf, 6},   {0x16, 9},  {0x5, 10},  {0xe, 6},   {0x4, 10},  {0x11, 7},
    {0x24, 11}, {0x10, 7},  {0x25, 11}, {0x13, 7},  {0x5a, 12}, {0x15, 8},  {0x5b, 12}, {0x14, 8},  {0x13, 8},
    {0x1a, 8},  {0x15, 9},  {0x14, 9},  {0x13, 9},  {0x12, 9},  {0x11, 9},  {0x26, 11}, {0x27, 11}, {0x5c, 12},
    {0x5d, 12}, {0x5e, 12}, {0x5f, 12},
};

struct EventTables {
    std::array<CoefficientEvent, 102> intra{}, inter{};
    EventTables()
    {
        // Numbers the events with level running fastest: in the inter list, run 0 takes 0 to 11
        // for levels 1 to 12, and run 1 starts at 12.
        auto ordered = [](int const *lmax0, int n0, int const *lmax1, int n1, std::array<CoefficientEvent, 102> &out) {
            int i = 0;
            for (int last = 0; last < 2; ++last)
                for (int run = 0; run < (last ? n1 : n0); ++run)
                    for (int level = 1; level <= (last ? lmax1 : lmax0)[run]; ++level)
                        if (i < 102)
                            out[static_cast<std::size_t>(i++)] = {static_cast<std::uint8_t>(last),
                                                                  static_cast<std::uint8_t>(run),
                                                                  static_cast<std::uint8_t>(level)};
        };
        ordered(kInterMaxLevel0, 27, kInterMaxLevel1, 41, inter);
        std::array<CoefficientEvent, 102> byEvent{};
        ordered(kIntraMaxLevel0, 15, kIntraMaxLevel1, 21, byEvent);
        VlcCodeRecord const *words = VlcCodeTable(kVlcTcoefInter);
        for (int k = 0; k < 102; ++k) {
            // Rebuilds word k as text, highest bit first. The length restores leading zeros and
            // separates equal values: 0x21 occurs with 9, 10 and 11 bits.
            std::string text;
            for (int b = kIntraWords[k][1] - 1; b >= 0; --b)
                text += ((kIntraWords[k][0] >> b) & 1) ? '1' : '0';
            // The symbol whose inter word has the same bits receives intra event k. Symbols from
            // 102 up would overrun the array, and a slot without a match keeps level 0, the mark
            // for no event.
            for (VlcCodeRecord const *r = words; r->code; ++r)
                if (r->symbol < 102 && text == r->code)
                    intra[static_cast<std::size_t>(r->symbol)] = byEvent[static_cast<std::size_t>(k)];
        }
    }
};

EventTables const &Tables()
{
    static EventTables const t;
    return t;
}
} // namespace

CoefficientEvent IntraEvent(int index)
{
    return index >= 0 && index < 102 ? Tables().intra[static_cast<std::size_t>(index)] : CoefficientEvent{0, 0, 0};
}

CoefficientEvent const *IntraEvents()
{
    return Tables().intra.data();
}

CoefficientEvent const *InterEvents()
{
    return Tables().inter.data();
}

CoefficientEvent InterEvent(int index)
{
    return index >= 0 && index < 102 ? Tables().inter[static_cast<std::size_t>(index)] : CoefficientEvent{0, 0, 0};
}

int MaxLevel(bool intra, int last, int run)
{
    if (run < 0)
        return 0;
    if (intra)
        return last ? (run < 21 ? kIntraMaxLevel1[run] : 0) : (run < 15 ? kIntraMaxLevel0[run] : 0);
    return last ? (run < 41 ? kInterMaxLevel1[run] : 0) : (run < 27 ? kInterMaxLevel0[run] : 0);
}

// Scans upward and keeps the last run whose largest level still reaches the given one: inter, last
// 0, level 2 gives 10. Expects level >= 1; if no run reaches it, the result is -1.
int MaxRun(bool intra, int last, int level)
{
    int best = -1;
    for (int run = 0; run < 64; ++run)
        if (MaxLevel(intra, last, run) >= level)
            best = run;
    return best;
}
