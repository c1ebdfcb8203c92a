/*
 * Gives the chunk tests a throwaway folder, whole-file reading and writing, one way to open a
 * chunk and one way to check for an error. A test makes its TempDir first and opens chunks on
 * names from File; locals are destroyed in reverse order, so the chunks close before the folder is
 * removed. The same chunk template is used over a file and over memory.
 */
#pragma once
// Shared by the chunk tests: temporary files and chunks built byte by byte from the layout tables.
#include "container/format/VRIXLevel1Chunk.h"
#include "tests/container/format/VrixBytes.h"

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

using vrixbytes::Append;
using vrixbytes::Bytes;
using vrixbytes::ChunkHeader;
using vrixbytes::IndexPayload;
using vrixbytes::Packet;
typedef vrixbytes::IndexEntry Entry;
typedef vrixbytes::IndexGroup Group;

inline void le(Bytes &b, std::uint64_t v, int n) { vrixbytes::PutLE(b, v, n); }

// A unique temporary folder, removed with its files at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        char const *base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vrixtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        // mkdtemp writes the final name into its argument, so it needs a changeable buffer that
        // ends in a zero byte.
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
    // Sees only what has reached the file, not bytes still waiting in an open chunk's write
    // buffer. A missing file reads as empty.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO> MemChunk;

inline std::unique_ptr<FileChunk> OpenChunk(std::string const &path, Vrix::ReadWriteFlag mode)
{
    std::unique_ptr<FileChunk> c(new FileChunk(mode));
    // InitFile opens the file that InitChunk works on, so it goes first. If either throws, the
    // unique_ptr frees the chunk.
    c->InitFile(path.c_str(), mode);
    c->InitChunk(mode, nullptr);
    return c;
}

inline Bytes PayloadOf(Vrix::VrixPacketPtr const &p)
{
    // A null packet and one without payload data both give empty bytes, so a comparison with
    // expected bytes fails instead of crashing.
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
