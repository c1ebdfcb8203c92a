/*
 * Turns a null-terminated list of code records into two kinds of table: the encoder's word and
 * length per symbol index, and the decoder's lookup by the next bits of the stream. Both loaders
 * go through CountRecords and ParseCode, build into local vectors and swap them in last, so a
 * table that throws leaves the former one in place. Encoding indexes by symbol and writes through
 * the attached writer; decoding peeks as many bits as the longest word has, then skips the length
 * its entry gives.
 */
#include "imaging/mpeg4/EntropyCoder.h"

#include "imaging/mpeg4/VideoBitStream.h"

#include <cstring>
#include <istream>
#include <stdexcept>

namespace {

// Code words longer than this are not in any table of the codec; the decoder's table would be 2^L.
const int kMaxCodeLength = 24;

std::size_t CountRecords(const VlcCodeRecord *table)
{
    if (!table)
        throw std::invalid_argument("no code table");
    std::size_t n = 0;
    while (table[n].code)
        ++n;
    return n;
}

// The record's word and length; a malformed record is a fault of the table, not of a stream.
std::uint32_t ParseCode(const VlcCodeRecord &r, std::size_t count, int &length)
{
    std::size_t const len = std::strlen(r.code);
    // Symbols must lie in 0 to count - 1, as they index vectors of that size; a negative one would
    // also clash with the -1 that marks a free lookup entry.
    if (len == 0 || len > static_cast<std::size_t>(kMaxCodeLength) || r.symbol < 0 ||
        static_cast<std::size_t>(r.symbol) >= count)
        throw std::invalid_argument("malformed code table record");
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < len; ++i) {
        if (r.code[i] != '0' && r.code[i] != '1')
            throw std::invalid_argument("malformed code table record");
        v = (v << 1) | static_cast<std::uint32_t>(r.code[i] - '0');
    }
    length = static_cast<int>(len);
    return v;
}

} // namespace

int CHuffmanCoDec::ReadSymbolIndex(std::istream &in) const
{
    int v = -1;
    // A failed extraction can store 0, which is a valid index, so the stream state decides and not
    // the value.
    if (!(in >> v))
        return -1;
    return v;
}

CHuffmanEncoder::CHuffmanEncoder(CVideoBitWriter *writer, const VlcCodeRecord *table) : m_Writer(writer)
{
    LoadCodeTable(table);
}

void CHuffmanEncoder::LoadCodeTable(const VlcCodeRecord *table)
{
    std::size_t const n = CountRecords(table);
    std::vector<std::uint32_t> code(n, 0);
    std::vector<std::int32_t> length(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        int len = 0;
        std::uint32_t const v = ParseCode(table[i], n, len);
        code[static_cast<std::size_t>(table[i].symbol)] = v;
        length[static_cast<std::size_t>(table[i].symbol)] = len;
    }
    m_Code.swap(code);
    m_Length.swap(length);
}

std::uint32_t CHuffmanEncoder::EncodeSymbol(int symbol, const char * /*traceLabel*/, bool countOnly)
{
    if (symbol < 0 || static_cast<std::size_t>(symbol) >= m_Length.size())
        throw std::out_of_range("symbol outside the code table");
    std::uint32_t const len = static_cast<std::uint32_t>(m_Length[static_cast<std::size_t>(symbol)]);
    if (countOnly || !m_Writer || m_Writer->Holding())
        return len;
    std::uint32_t const before = m_Writer->BitCount();
    m_Writer->PutBits(m_Code[static_cast<std::size_t>(symbol)], static_cast<int>(len));
    return m_Writer->BitCount() - before;
}

CHuffmanDecoder::CHuffmanDecoder(CVideoBitReader *reader, const VlcCodeRecord *table) : m_Reader(reader)
{
    LoadCodeTable(table);
}

void CHuffmanDecoder::LoadCodeTable(const VlcCodeRecord *table)
{
    std::size_t const n = CountRecords(table);
    std::vector<std::uint32_t> code(n);
    std::vector<int> length(n);
    int longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        code[i] = ParseCode(table[i], n, length[i]);
        if (length[i] > longest)
            longest = length[i];
    }
    std::vector<Entry> lookup(std::size_t{1} << longest, Entry{-1, 0});
    for (std::size_t i = 0; i < n; ++i) {
        // A word owns every slot whose leading bits equal it. With a longest word of 3, "01" has
        // shift 1 and fills slots 2 and 3, both with length 2.
        int const shift = longest - length[i];
        std::size_t const first = static_cast<std::size_t>(code[i]) << shift;
        std::size_t const last = (static_cast<std::size_t>(code[i]) + 1) << shift;
        for (std::size_t k = first; k < last; ++k)
            lookup[k] = Entry{table[i].symbol, length[i]};
    }
    // A word that is no code word consumes one bit more than the leading zeros of the window.
    for (std::size_t k = 0; k < lookup.size(); ++k) {
        if (lookup[k].symbol != -1)
            continue;
        // b counts the significant bits of k. With a longest word of 3, k = 1 gives length 3 and k
        // = 0 gives length 4, so a failed decode still moves the reader on.
        int b = 0;
        while (b < 32 && (k >> b) != 0)
            ++b;
        lookup[k].length = longest + 1 - b;
    }
    m_Lookup.swap(lookup);
    m_Longest = longest;
}
