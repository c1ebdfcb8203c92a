#pragma once
// Shared by the chunk tests: temporary files and chunks built byte by byte from the layout tables.
#include "container/format/VRIXLevel1Chunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace chunktest {

typedef std::vector<std::uint8_t> Bytes;

inline void le(Bytes &b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// 25-byte version-1 chunk header (17 bytes for version 0).
inline Bytes ChunkHeader(std::uint64_t indexOffset, std::uint8_t flags = 0, std::uint8_t version = 1,
                         std::uint32_t headerLength = 25)
{
    Bytes b = {0x78, 0x69, 0x72, 0x56, version};
    le(b, headerLength, 4);
    le(b, indexOffset, 8);
    if (version == 1) {
        b.push_back(flags);
        b.insert(b.end(), 7, 0);
    }
    return b;
}

// A packet header followed by its payload; the checksum is the 8-bit sum of header bytes 0..19
// without byte 15 (bytes 16..19 absent, so 0, in version 1).
inline Bytes Packet(std::uint8_t version, std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                    std::uint8_t flags, Bytes const &payload)
{
    Bytes b = {version};
    le(b, stream, 2);
    le(b, payload.size(), 4);
    le(b, time, 4);
    b.push_back(flags);
    b.push_back(0x62);
    b.push_back(0xFF);
    b.push_back(0xBB);
    b.push_back(0);
    if (version == 2)
        le(b, duration, 4);
    unsigned sum = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (i != 15)
            sum += b[i];
    b[15] = static_cast<std::uint8_t>(sum);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct Entry
{
    std::uint32_t length, time;
    std::uint64_t offset;
    std::uint8_t flags;
    std::uint32_t duration;
};
struct Group
{
    std::uint16_t stream;
    std::vector<Entry> entries;
};

inline Bytes IndexPayload(std::uint8_t version, std::vector<Group> const &groups)
{
    Bytes b = {version};
    for (Group const &g : groups) {
        le(b, g.stream, 2);
        le(b, g.entries.size(), 4);
        for (Entry const &e : g.entries) {
            le(b, e.length, 4);
            le(b, e.time, 4);
            le(b, e.offset, 8);
            if (version >= 1)
                b.push_back(e.flags);
            if (version >= 2)
                le(b, e.duration, 4);
        }
    }
    return b;
}

inline void Append(Bytes &to, Bytes const &more) { to.insert(to.end(), more.begin(), more.end()); }

// A unique temporary folder, removed with its files at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        char const *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vrixtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        char *made = ::mkdtemp(buf.data());
        if (made)
            m_path = made;
    }
    ~TempDir()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    std::string File(std::string const &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void WriteFile(std::string const &path, Bytes const &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO> MemChunk;

inline std::unique_ptr<FileChunk> OpenChunk(std::string const &path, Vrix::ReadWriteFlag mode)
{
    std::unique_ptr<FileChunk> c(new FileChunk(mode));
    c->InitFile(path.c_str(), mode);
    c->InitChunk(mode, nullptr);
    return c;
}

inline Bytes PayloadOf(Vrix::VrixPacketPtr const &p)
{
    if (!p || !p->GetPayloadData())
        return Bytes();
    return Bytes(p->GetPayloadData(), p->GetPayloadData() + p->GetPayloadSize());
}

// Runs `f`, expecting a VrixError with this code (and, when given, this exact text).
template <class F>
void ExpectVrixError(F f, int code, std::string const &text = std::string())
{
    try {
        f();
        ADD_FAILURE() << "no VrixError, expected code " << code;
    } catch (Vrix::VrixError const &e) {
        EXPECT_EQ(static_cast<int>(e.m_code), code) << e.m_message;
        if (!text.empty()) {
            EXPECT_EQ(e.m_message, text);
        }
    }
}

} // namespace chunktest
