#pragma once
// The framework's archive as documents store themselves: fixed-width little-endian numbers and
// counted strings, into or out of a byte buffer. Reading never runs past the buffer: a short or
// malformed record throws CArchiveException and the caller keeps what it had.
#include "platform/win32/Types.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

class CArchiveException : public std::exception
{
public:
    enum Cause { endOfFile, badIndex };
    explicit CArchiveException(Cause cause) : m_cause(cause) {}
    const char *what() const noexcept override
    {
        return m_cause == endOfFile ? "archive: unexpected end of data" : "archive: malformed string";
    }
    Cause m_cause;
};

class CArchive
{
public:
    enum Mode { store = 0, load = 1 };
    // An archive that stores into its own buffer.
    CArchive();
    // An archive that loads from a copy of the bytes.
    explicit CArchive(std::vector<std::uint8_t> bytes);

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }

    CArchive &operator<<(std::int32_t value);
    CArchive &operator<<(double value);
    // 8-bit characters, with the framework's length prefix.
    CArchive &operator<<(std::string const &text);
    CArchive &operator>>(std::int32_t &value);
    CArchive &operator>>(double &value);
    // Either character width; 16-bit text comes back as UTF-8.
    CArchive &operator>>(std::string &text);

    void Write(const void *data, std::size_t size);
    void Read(void *data, std::size_t size);

    std::vector<std::uint8_t> const &Bytes() const { return m_bytes; }
    std::size_t Remaining() const { return m_bytes.size() - m_pos; }

private:
    std::uint16_t ReadWord();
    std::uint32_t ReadDword();

    Mode m_mode;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};
