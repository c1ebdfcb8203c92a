// The coefficient decoder's event tables, read off the coders themselves: each window of the longest
// code's length is decoded once by the coder, so the tables give the events the coder would.
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

void CVideoObjectDecoder::BuildEventTables()
{
    for (auto &t : m_EventTable)
        t.clear();
    m_EventBits = 0;
    int const bits = Code(kVlcTcoefInter).LongestCode();
    if (bits <= 0 || bits > 12 || Code(kVlcTcoefIntra).LongestCode() != bits)
        return; // the coders read every event
    for (int intra = 0; intra < 2; ++intra) {
        CHuffmanDecoder &coder = Code(intra ? kVlcTcoefIntra : kVlcTcoefInter);
        CoefficientEvent const *const events = intra ? IntraEvents() : InterEvents();
        std::vector<std::uint16_t> &table = m_EventTable[static_cast<std::size_t>(intra)];
        table.assign(std::size_t{1} << bits, 0);
        for (std::uint32_t k = 0; k < table.size(); ++k) {
            std::uint32_t const word = k << (32 - bits);
            std::uint8_t const probe[8] = {static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                                           static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
            CVideoBitReader reader(probe, sizeof probe);
            coder.AttachStream(&reader);
            int const symbol = coder.Decode();
            std::uint64_t const length = reader.BitPosition();
            if (symbol < 0 || symbol >= 102 || length < 1 || length > static_cast<std::uint64_t>(bits))
                continue;
            CoefficientEvent const e = events[symbol];
            if (e.level == 0 || e.level > 31 || e.run > 63 || e.last > 1)
                continue;
            table[k] = static_cast<std::uint16_t>(e.last << 15 | e.run << 9 | e.level << 4 | length);
        }
        coder.AttachStream(m_Reader);
    }
    m_EventBits = bits;
}
