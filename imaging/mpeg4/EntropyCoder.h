#pragma once
// Variable-length codes: an encoder turns a symbol index into its code word on a bit writer, a decoder
// reads one code word from a bit reader through a table of 2^L entries (L the longest word) and
// returns its symbol index, or -1 for a word that is no code word.
#include "imaging/mpeg4/VideoBitStream.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

// One record of a code table: the symbol index and its code word as '0'/'1' text, first bit first.
// A table ends with a record whose text is null.
struct VlcCodeRecord {
    std::int32_t symbol;
    const char *code;
};

class CEntropyEncoder
{
public:
    virtual ~CEntropyEncoder() = default;
    virtual void LoadCodeTable(const VlcCodeRecord *table) = 0;
    virtual void AttachStream(CVideoBitWriter *writer) = 0;
    virtual std::uint32_t EncodeSymbol(int symbol, const char *traceLabel, bool countOnly) = 0;
    virtual CVideoBitWriter *GetStream() = 0;
};

class CEntropyDecoder
{
public:
    virtual ~CEntropyDecoder() = default;
    virtual void LoadCodeTable(const VlcCodeRecord *table) = 0;
    virtual int DecodeSymbol() = 0;
    virtual void AttachStream(CVideoBitReader *reader) = 0;
    virtual CVideoBitReader *GetStream() = 0;
};

class CHuffmanCoDec
{
public:
    virtual ~CHuffmanCoDec() = default;
    // Reads a decimal symbol index from a text table (-1 when none can be read).
    virtual int ReadSymbolIndex(std::istream &in) const;
};

class CHuffmanEncoder : public CHuffmanCoDec, public CEntropyEncoder
{
public:
    CHuffmanEncoder(CVideoBitWriter *writer, const VlcCodeRecord *table);
    void LoadCodeTable(const VlcCodeRecord *table) override;
    void AttachStream(CVideoBitWriter *writer) override { m_Writer = writer; }
    // The code length when counting only (or while the writer holds), else the bits the writer took.
    std::uint32_t EncodeSymbol(int symbol, const char *traceLabel, bool countOnly) override;
    CVideoBitWriter *GetStream() override { return m_Writer; }

    std::size_t SymbolCount() const { return m_Length.size(); }
    std::uint32_t CodeWord(int symbol) const { return m_Code.at(static_cast<std::size_t>(symbol)); }
    int CodeLength(int symbol) const { return m_Length.at(static_cast<std::size_t>(symbol)); }

private:
    std::vector<std::uint32_t> m_Code;
    std::vector<std::int32_t> m_Length;
    CVideoBitWriter *m_Writer;
};

class CHuffmanDecoder : public CHuffmanCoDec, public CEntropyDecoder
{
public:
    CHuffmanDecoder(CVideoBitReader *reader, const VlcCodeRecord *table);
    void LoadCodeTable(const VlcCodeRecord *table) override;
    int DecodeSymbol() final { return Decode(); }
    // The same read without the virtual call, for the decoder's inner loops.
    int Decode()
    {
        Entry const &e = m_Lookup[m_Reader->PeekBits(m_Longest)];
        m_Reader->SkipBits(static_cast<std::uint32_t>(e.length));
        return e.symbol;
    }
    void AttachStream(CVideoBitReader *reader) override { m_Reader = reader; }
    CVideoBitReader *GetStream() override { return m_Reader; }

    int LongestCode() const { return m_Longest; }

private:
    struct Entry {
        std::int32_t symbol;
        std::int32_t length;
    };
    CVideoBitReader *m_Reader;
    std::vector<Entry> m_Lookup;
    int m_Longest = 0;
};
