#pragma once
// Bit-level access to the stream, most significant bit first. Neither class owns its bytes. The reader
// reads missing bits past the end as zeros; the writer knows its capacity, stores nothing beyond it and
// raises its overflow flag instead, which every caller that writes a whole unit reads.
#include <cstdint>
#include <cstring>
#include <iosfwd>

class CVideoBitReader
{
public:
    CVideoBitReader() = default;
    CVideoBitReader(const std::uint8_t *start, std::uint32_t length) { Attach(start, length); }

    void Attach(const std::uint8_t *start, std::uint32_t length);

    // n = 0..32 (larger n is taken as 32). A read that runs past the end gives the bits there followed
    // by zeros and consumes nothing.
    std::uint32_t GetBits(int n)
    {
        if (n > 0 && n <= 32 && m_End - m_Next >= 4) {
            std::uint32_t const v = Window(static_cast<std::uint32_t>(n));
            Advance(static_cast<std::uint32_t>(n));
            return v;
        }
        return GetBitsSlow(n);
    }
    std::uint32_t PeekBits(int n) const
    {
        if (n > 0 && n <= 32 && m_End - m_Next >= 4)
            return Window(static_cast<std::uint32_t>(n));
        return PeekBitsSlow(n);
    }
    void SkipBits(std::uint32_t n)
    {
        if (n <= 32 && m_End - m_Next >= 4)
            Advance(n);
        else
            SkipBitsSlow(n);
    }
    void ByteAlign(int n);
    // -1 once no bit is left in the current byte and every byte is loaded, else 0.
    int AtEnd() const { return (m_BitsLeft == 0 && m_Next == m_End) ? -1 : 0; }
    // The bit n positions ahead (n = 1 is the next bit), any n >= 1; bits past the end read 0.
    bool PeekBitAt(std::uint32_t n) const;
    // k = bits up to the next byte boundary, 1..8; a freshly loaded byte counts whole.
    std::uint32_t PeekStuffing(int &k) const;
    std::uint32_t PeekAfterStuffing(int n) const;

    // Bits consumed since Start(), and a move to any such position (past the end: to the end). The
    // state after a move is the one reading up to there leaves, so a decoder may read a stretch
    // through its own window and hand the position back.
    std::uint64_t BitPosition() const
    {
        return 8ull * static_cast<std::uint64_t>(m_Next - m_Start) - m_BitsLeft;
    }
    void SeekToBit(std::uint64_t position);

    // Bits not yet consumed (of the attached range).
    std::uint64_t BitsRemaining() const { return m_BitsLeft + 8ull * static_cast<std::uint64_t>(m_End - m_Next); }
    const std::uint8_t *Start() const { return m_Start; }
    std::uint32_t Length() const { return m_Length; }

private:
    // The next n bits (1..32) while four whole bytes are still ahead.
    std::uint32_t Window(std::uint32_t n) const
    {
        // The current byte's bits (kept at its top, zeros below) followed by the next four bytes,
        // from bit 63 down.
        std::uint32_t ahead;
        std::memcpy(&ahead, m_Next, sizeof ahead);
        std::uint64_t const acc =
            (std::uint64_t{m_CurrentByte} << 56) | (std::uint64_t{__builtin_bswap32(ahead)} << (32 - m_BitsLeft));
        return static_cast<std::uint32_t>(acc >> (64 - n));
    }
    // Consumes n bits (0..32) while four whole bytes are still ahead: the bytes it passes are loaded
    // one by one as the slow reads load them, so that both leave the same state.
    void Advance(std::uint32_t n)
    {
        if (n <= m_BitsLeft) {
            m_CurrentByte = n >= 8 ? 0 : (m_CurrentByte << n) & 0xFF;
            m_BitsLeft -= n;
            return;
        }
        std::uint32_t const rest = n - m_BitsLeft;
        std::uint32_t const loads = (rest + 7) / 8;
        m_Next += loads;
        std::uint32_t const inByte = rest - (loads - 1) * 8; // 1..8
        m_CurrentByte = (std::uint32_t{m_Next[-1]} << inByte) & 0xFF;
        m_BitsLeft = 8 - inByte;
    }
    std::uint32_t GetBitsSlow(int n);
    std::uint32_t PeekBitsSlow(int n) const;
    void SkipBitsSlow(std::uint32_t n);
    // Bit that lies k positions after the current byte's bits (k = 0 is bit 7 of the byte at next).
    std::uint32_t BitAfterCurrent(std::uint64_t k) const;

    std::uint32_t m_BitsLeft = 0;
    std::uint32_t m_CurrentByte = 0; // next bit in bit 7, kept to 8 bits
    const std::uint8_t *m_Next = nullptr;
    const std::uint8_t *m_End = nullptr;
    const std::uint8_t *m_Start = nullptr;
    std::uint32_t m_Length = 0;
};

class CVideoBitWriter
{
public:
    CVideoBitWriter(std::uint8_t *buffer, std::uint32_t capacity, std::uint32_t counterWord = 0,
                    std::ostream *traceSink = nullptr);

    // Appends the low n bits of value (n = 0..32), most significant first.
    void PutBits(std::uint32_t value, int n);
    void Rewind();
    void Reset();
    std::uint32_t PutStuffing();
    void PutBytes(const std::uint8_t *bytes, std::uint32_t n);
    void Append(CVideoBitWriter &source);
    void SaveState();
    void RestoreState();
    void TracePair(const char *label, double first, double second);

    // Counting passes: while held, writes are dropped and nothing changes.
    void SetHold(bool hold) { m_Hold = hold ? 1 : 0; }
    bool Holding() const { return m_Hold != 0; }
    // Set when a byte did not fit; the writer then ignores writes until Rewind or Reset.
    bool Overflow() const { return m_Overflow; }

    std::uint32_t BitCount() const { return m_BitCount; }
    std::uint32_t ByteCount() const { return m_ByteCount; }
    std::uint32_t CounterWord() const { return m_CounterWord; }
    void SetCounterWord(std::uint32_t v) { m_CounterWord = v; }
    std::uint8_t *Buffer() const { return m_Buffer; }
    std::uint32_t Capacity() const { return m_Capacity; }
    std::uint32_t FreeBits() const { return m_FreeBits; }
    std::uint8_t PartialByte() const { return m_PartialByte; }
    void SetTraceSink(std::ostream *sink) { m_Trace = sink; }
    std::ostream *TraceSink() const { return m_Trace; }

private:
    struct Snapshot {
        std::uint32_t bitCount, counterWord, freeBits;
        std::uint8_t partialByte;
        std::uint32_t writeOffset, byteCount;
        bool overflow;
    };
    bool StoreByte(std::uint8_t b);

    std::uint32_t m_BitCount = 0;
    std::uint32_t m_CounterWord = 0;
    std::uint32_t m_ByteCount = 0;
    std::uint8_t *m_Buffer;
    std::uint32_t m_WriteOffset = 0; // the write pointer, as an offset into the buffer
    std::ostream *m_Trace;
    std::uint8_t m_PartialByte = 0;
    std::uint32_t m_FreeBits = 8;
    std::uint32_t m_Hold = 0;
    std::uint32_t m_Capacity;
    bool m_Overflow = false;
    bool m_Saved = false;
    Snapshot m_Snapshot{};
};
