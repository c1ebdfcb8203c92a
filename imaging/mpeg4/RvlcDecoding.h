#pragma once
// Reversible-VLC coefficient events of data-partitioned packets, read forward, and backward from the
// end of a damaged texture partition. The escape differs by syntax: "Qe10" carries the level magnitude
// in bits_per_pixel - 1 bits without markers, the standard syntax an 11-bit level between marker bits.
#include <cstdint>
#include <string>
#include <vector>

class CEntropyDecoder;
class CVideoBitReader;

enum class RvlcEscape { Qe10, Standard };

struct RvlcEvent {
    int last = 0, run = 0, level = 0;   // level: magnitude
};

constexpr int kRvlcEscapeSymbol = 169;

// The (last, run, level) of a symbol 0..168 of the intra or inter table; false otherwise.
bool RvlcSymbolEvent(bool intra, int symbol, RvlcEvent &out);

// One event with its signed level, as a texture partition is read ahead of reconstruction.
struct RvlcCodedEvent {
    std::int8_t last = 0, run = 0;
    std::int16_t level = 0;
};
using RvlcBlockEvents = std::vector<RvlcCodedEvent>;

// Reads one event forward. False with `error` on a code that matches no word or a malformed escape.
bool ReadRvlcEvent(CEntropyDecoder &rvlc, CVideoBitReader &reader, bool intra, RvlcEscape escape, int bitsPerPixel,
                   RvlcCodedEvent &out, std::string &error);

// Reads events from the end of the bits [begin, end) of `data` towards their start: the sign, the
// code word reversed, an escape's fields in reverse order. The reversed code words form a prefix
// code of their own, which is what makes the codes reversible.
class CRvlcBackwardReader
{
public:
    CRvlcBackwardReader(const std::uint8_t *data, std::uint64_t begin, std::uint64_t end)
        : m_Data(data), m_Begin(begin), m_Position(end)
    {
    }
    // The bits before it are not read yet.
    std::uint64_t Position() const { return m_Position; }
    // False with `error` on a code that matches no word, a malformed escape, or an event that would
    // start before `begin`.
    bool ReadEvent(bool intra, RvlcEscape escape, int bitsPerPixel, RvlcCodedEvent &out, std::string &error);

private:
    bool Bit(std::uint32_t &bit);
    // n bits read backward, the first read the least significant.
    bool Field(int n, std::uint32_t &value);
    int Symbol(bool intra);

    const std::uint8_t *m_Data;
    std::uint64_t m_Begin, m_Position;
};

// The symbol of a code word given reversed (its last bit first) as `length` bits, -1 when no word
// of the intra or inter reversible table reads so.
int RvlcReversedSymbol(bool intra, std::uint32_t reversed, int length);

// Decodes one block's events with `rvlc` (the intra or inter reversible decoder reading `reader`)
// from scan position `start`, placing signed levels at scan[p] of `coef`; positions from `start`
// that no event sets become 0. False with `error` on a code that matches no word, a run past
// position 63, or a malformed standard escape.
bool DecodeRvlcBlock(CEntropyDecoder &rvlc, CVideoBitReader &reader, bool intra, RvlcEscape escape,
                     int bitsPerPixel, std::int16_t *coef, int start, const std::uint8_t *scan, std::string &error);
