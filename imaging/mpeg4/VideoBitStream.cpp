/*
 * Reads and writes bit strings, highest bit first, over byte buffers owned by the caller. The
 * reader keeps the unread bits of one loaded byte at the top of m_CurrentByte, with m_BitsLeft
 * counting them and m_Next pointing at the byte after; reads, peeks, skips and seeks all work on
 * these three. The writer gathers bits in m_PartialByte and stores each byte as it fills, until
 * the buffer is full and the overflow flag stops further output. Writers can be appended to one
 * another, or rolled back to one saved state.
 */
#include "imaging/mpeg4/VideoBitStream.h"

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <ostream>

// A null start gives an empty reader whatever the length. No byte is loaded yet, so m_BitsLeft 0
// means "at a byte boundary".
void CVideoBitReader::Attach(const std::uint8_t *start, std::uint32_t length)
{
    m_Start = start;
    m_Length = start ? length : 0;
    m_Next = start;
    m_End = start ? start + length : start;
    m_BitsLeft = 0;
    m_CurrentByte = 0;
}

std::uint32_t CVideoBitReader::GetBitsSlow(int n)
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    // A read that runs out of data gives the bits that are there followed by zeros and consumes
    // nothing, not even the whole bytes it passed on the way.
    std::uint32_t const un = static_cast<std::uint32_t>(n);
    // This check also protects the loop below, which reads through m_Next without comparing it
    // with m_End.
    if (BitsRemaining() < un) {
        std::uint32_t const v = PeekBits(n);
        return v;
    }
    // 64 bits so that a whole 32-bit read never shifts by the full width.
    std::uint64_t acc = 0;
    std::uint32_t left = un;
    // Takes what the current byte has and loads the next until the rest fits. With 3 bits 101
    // left, reading 6 takes 101, loads a byte, takes its top 3 bits and leaves 5.
    while (left > m_BitsLeft) {
        std::uint32_t const b = m_BitsLeft;
        acc = (acc << b) | (b ? (m_CurrentByte >> (8 - b)) : 0u);
        left -= b;
        m_CurrentByte = *m_Next++;
        m_BitsLeft = 8;
    }
    std::uint32_t const v = (m_CurrentByte >> (8 - left)) & ((1u << left) - 1);
    // Shifting the used bits out keeps the unread ones at the top, as the other methods expect.
    m_CurrentByte = left >= 8 ? 0 : (m_CurrentByte << left) & 0xFF;
    m_BitsLeft -= left;
    return static_cast<std::uint32_t>((acc << left) | v);
}

// Bit 0 is the highest bit of the byte at m_Next; bits past the end read as zero.
std::uint32_t CVideoBitReader::BitAfterCurrent(std::uint64_t k) const
{
    std::uint64_t const byte = k >> 3;
    if (byte >= static_cast<std::uint64_t>(m_End - m_Next))
        return 0;
    return (m_Next[byte] >> (7 - (k & 7))) & 1u;
}

std::uint32_t CVideoBitReader::PeekBitsSlow(int n) const
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    std::uint32_t const un = static_cast<std::uint32_t>(n);
    if (un <= m_BitsLeft)
        return (m_CurrentByte >> (8 - un)) & ((1u << un) - 1);
    std::uint64_t acc = m_BitsLeft ? (m_CurrentByte >> (8 - m_BitsLeft)) : 0;
    std::uint32_t need = un - m_BitsLeft;
    std::uint64_t const avail = static_cast<std::uint64_t>(m_End - m_Next);
    const std::uint8_t *p = m_Next;
    std::uint64_t i = 0;
    while (need >= 8) {
        // Bytes past the end count as zero, and i rather than the pointer is tested, so p is not
        // read there.
        acc = (acc << 8) | (i < avail ? p[i] : 0u);
        ++i;
        need -= 8;
    }
    if (need)
        acc = (acc << need) | ((i < avail ? p[i] : 0u) >> (8 - need));
    return static_cast<std::uint32_t>(acc);
}

void CVideoBitReader::SkipBitsSlow(std::uint32_t n)
{
    if (n <= m_BitsLeft) {
        m_CurrentByte = n >= 8 ? 0 : (m_CurrentByte << n) & 0xFF;
        m_BitsLeft -= n;
        return;
    }
    std::uint32_t const rest = n - m_BitsLeft; // bits taken from the bytes at next, at least 1
    // Counts the bytes passed before the one that holds the last skipped bit. With 3 bits left,
    // skipping 19 gives rest 16, whole 1 and inByte 8: the second byte is loaded and used up.
    std::uint64_t const whole = (rest - 1) / 8;
    std::uint64_t const avail = static_cast<std::uint64_t>(m_End - m_Next);
    // Unlike a read that runs out of data, a skip past the end moves to the end.
    if (whole >= avail) {
        m_Next = m_End;
        m_BitsLeft = 0;
        m_CurrentByte = 0;
        return;
    }
    m_Next += whole;
    std::uint32_t const inByte = rest - static_cast<std::uint32_t>(whole) * 8; // 1..8
    m_CurrentByte = (static_cast<std::uint32_t>(*m_Next++) << inByte) & 0xFF;
    m_BitsLeft = 8 - inByte;
}

void CVideoBitReader::SeekToBit(std::uint64_t position)
{
    std::uint64_t const byte = position >> 3;
    std::uint32_t const bit = static_cast<std::uint32_t>(position & 7);
    if (byte >= m_Length) {
        m_Next = m_End;
        m_BitsLeft = 0;
        m_CurrentByte = 0;
    } else if (bit == 0) {
        // On a byte boundary nothing is loaded, which is the state ByteAlign and PeekStuffing
        // recognise. Position 21 takes the other branch: byte 2 is loaded with its last 3 bits
        // unread.
        m_Next = m_Start + byte;
        m_BitsLeft = 0;
        m_CurrentByte = 0;
    } else {
        m_Next = m_Start + byte + 1;
        m_BitsLeft = 8 - bit;
        m_CurrentByte = (std::uint32_t{m_Start[byte]} << bit) & 0xFF;
    }
}

void CVideoBitReader::ByteAlign(int n)
{
    // On a boundary, any n from 1 to 8 ends up passing one whole byte, because the rest of a
    // partly skipped one is dropped below. Off a boundary n has no effect.
    if (m_BitsLeft == 0 && n > 0)
        SkipBits(static_cast<std::uint32_t>(n));
    if (m_BitsLeft != 8) {
        m_BitsLeft = 0;
        m_CurrentByte = 0;
    }
}

// Counts from 1: n = 1 is the next unread bit, and m_BitsLeft + 1 is the first bit at m_Next.
bool CVideoBitReader::PeekBitAt(std::uint32_t n) const
{
    if (n == 0)
        return false;
    if (n <= m_BitsLeft)
        return ((m_CurrentByte >> (8 - n)) & 1u) != 0;
    return BitAfterCurrent(n - m_BitsLeft - 1) != 0;
}

std::uint32_t CVideoBitReader::PeekStuffing(int &k) const
{
    // Stuffing fills up the current byte or, on a boundary, takes a whole one, matching what
    // PutStuffing writes: 011 for 3 bits, 0x7F for 8.
    k = m_BitsLeft == 0 ? 8 : static_cast<int>(m_BitsLeft);
    return PeekBits(k);
}

std::uint32_t CVideoBitReader::PeekAfterStuffing(int n) const
{
    if (n <= 0)
        return 0;
    if (n > 32)
        n = 32;
    // Bits left in the current byte: the stuffing ends with it. None left: it is the whole byte at next.
    std::uint64_t const first = m_BitsLeft ? 0 : 8;
    std::uint64_t const skip = first / 8;
    if (static_cast<std::uint64_t>(m_End - m_Next) >= skip + 4) {
        std::uint32_t word;
        std::memcpy(&word, m_Next + skip, sizeof word);
        // The swap puts the first byte on top on a little-endian machine. Working in 64 bits keeps
        // the shift valid for n from 1 to 32.
        return static_cast<std::uint32_t>((std::uint64_t{__builtin_bswap32(word)} << 32) >> (64 - n));
    }
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 1) | BitAfterCurrent(first + static_cast<std::uint64_t>(i));
    return v;
}

CVideoBitWriter::CVideoBitWriter(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t counterWord,
                                 std::ostream *traceSink)
    : m_CounterWord(counterWord), m_Buffer(buffer), m_Trace(traceSink), m_Capacity(buffer ? capacity : 0)
{
}

bool CVideoBitWriter::StoreByte(std::uint8_t b)
{
    if (m_WriteOffset >= m_Capacity) {
        m_Overflow = true;
        return false;
    }
    m_Buffer[m_WriteOffset++] = b;
    ++m_ByteCount;
    return true;
}

void CVideoBitWriter::PutBits(std::uint32_t value, int n)
{
    if (n <= 0 || m_Hold || m_Overflow)
        return;
    if (n > 32)
        n = 32;
    std::uint32_t left = static_cast<std::uint32_t>(n);
    while (left > 0) {
        // m_FreeBits stays between 1 and 8, so each pass makes progress. With 3 free bits, the
        // 5-bit value 10110 completes a byte with 101 and leaves 10 at the top of the next.
        std::uint32_t const take = std::min(left, m_FreeBits);
        std::uint32_t const bits = static_cast<std::uint32_t>((static_cast<std::uint64_t>(value) >> (left - take)) &
                                                              ((1u << take) - 1));
        std::uint8_t const merged = static_cast<std::uint8_t>(m_PartialByte | (bits << (m_FreeBits - take)));
        if (take < m_FreeBits) {
            m_PartialByte = merged;
            m_FreeBits -= take;
            m_BitCount += take;
            return;
        }
        if (!StoreByte(merged))
            return; // the byte and the rest of the value are dropped; the flag tells the caller
        m_BitCount += take;
        m_PartialByte = 0;
        m_FreeBits = 8;
        left -= take;
    }
}

// Restarts the buffer but keeps the bit count and the unfinished byte, so output continues without
// a gap. Afterwards m_BitCount can exceed what the buffer holds, which is why Append limits it.
void CVideoBitWriter::Rewind()
{
    m_WriteOffset = 0;
    m_ByteCount = 0;
    m_Overflow = false;
}

void CVideoBitWriter::Reset()
{
    m_CounterWord = 0;
    m_BitCount = 0;
    m_FreeBits = 8;
    m_PartialByte = 0;
    m_WriteOffset = 0;
    m_ByteCount = 0;
    m_Overflow = false;
}

std::uint32_t CVideoBitWriter::PutStuffing()
{
    if (m_FreeBits == 8) {
        PutBits(0x7F, 8);
        return 8;
    }
    // k must be saved first, since PutBits changes m_FreeBits. With one free bit only the 0 is
    // written.
    std::uint32_t const k = m_FreeBits;
    PutBits(0, 1);
    PutBits((1u << (k - 1)) - 1, static_cast<int>(k - 1));
    return k;
}

void CVideoBitWriter::PutBytes(const std::uint8_t *bytes, std::uint32_t n)
{
    // n counts bits, not bytes. The last 1 to 8 come from the low end of their byte: for n = 12,
    // the bytes AB 0C give AB and then C.
    while (n > 8) {
        PutBits(*bytes++, 8);
        n -= 8;
    }
    if (n)
        PutBits(*bytes, static_cast<int>(n));
}

void CVideoBitWriter::Append(CVideoBitWriter &source)
{
    if (&source == this)
        return;
    std::uint32_t const partial = 8 - source.m_FreeBits;
    // Never more bits than the source really holds in its buffer and its partial byte.
    std::uint64_t const held = 8ull * source.m_WriteOffset + partial;
    std::uint32_t const bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(source.m_BitCount, held));
    std::uint32_t const whole = std::min(bits / 8, source.m_WriteOffset);
    // This writes into the source's buffer without advancing its offset, so the source can go on
    // writing as before.
    if (partial && source.m_WriteOffset < source.m_Capacity) // the partial byte, right-aligned, after the last whole one
        source.m_Buffer[source.m_WriteOffset] = static_cast<std::uint8_t>(source.m_PartialByte >> source.m_FreeBits);
    if (whole)
        PutBytes(source.m_Buffer, whole * 8);
    // For a source of two whole bytes and 3 bits, bits is 19, whole 2 and tail 3; those 3 come
    // from the partial byte, shifted down by its 5 free bits.
    std::uint32_t const tail = bits - whole * 8;
    if (tail) { // the last group comes from the low bits of its byte, as PutBytes takes it
        std::uint32_t const last = whole < source.m_WriteOffset ? source.m_Buffer[whole]
                                                                : (source.m_PartialByte >> source.m_FreeBits);
        PutBits(last, static_cast<int>(tail));
    }
}

// There is one snapshot: saving again replaces it, and restoring uses it up. Buffer contents are
// not copied; a restore moves the offset back and later output overwrites the bytes.
void CVideoBitWriter::SaveState()
{
    m_Snapshot = Snapshot{m_BitCount, m_CounterWord, m_FreeBits, m_PartialByte, m_WriteOffset, m_ByteCount, m_Overflow};
    m_Saved = true;
}

void CVideoBitWriter::RestoreState()
{
    if (!m_Saved)
        return;
    m_BitCount = m_Snapshot.bitCount;
    m_CounterWord = m_Snapshot.counterWord;
    m_FreeBits = m_Snapshot.freeBits;
    m_PartialByte = m_Snapshot.partialByte;
    m_WriteOffset = m_Snapshot.writeOffset;
    m_ByteCount = m_Snapshot.byteCount;
    m_Overflow = m_Snapshot.overflow;
    m_Saved = false;
}

// Does nothing without a sink; a null label prints as blank padding.
void CVideoBitWriter::TracePair(const char *label, double first, double second)
{
    if (!m_Trace)
        return;
    *m_Trace << std::setw(20) << (label ? label : "") << "= " << first << ", " << second << "\n ";
    m_Trace->flush();
}
