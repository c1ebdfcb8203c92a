// One writer at a time, readers beside it.
#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

using namespace chunktest;
using namespace Vrix;

namespace {

Bytes Payload(std::uint32_t time, std::uint32_t size)
{
    Bytes b(size);
    for (std::uint32_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(time * 7 + i);
    return b;
}

// A committed file: stream 1 with packets every 40 ms from 0 to 40 * (count - 1).
void WriteCommitted(std::string const &path, std::uint32_t count)
{
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
    Bytes const h = Payload(kNoTime, 8);
    c->AddStream(1, h.data(), 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        Bytes const p = Payload(i * 40, 100 + i % 7);
        c->AppendPacket(1, i * 40, 40, i % 5 ? 1 : 0, p.data(), static_cast<std::uint32_t>(p.size()));
    }
}

} // namespace

TEST(WriterLock, ASecondWriterIsRefusedAtOnceAndLosesNothing)
{
    TempDir dir;
    std::string const path = dir.File("w.vrix");
    WriteCommitted(path, 3);
    Bytes const before = ReadFile(path);
    std::string const refused = "Opening the Vrix file '" + path + "' failed: the file is being written by another program";
    for (ReadWriteFlag first : {eModify, eCreateOrTruncate}) {
        WriteFile(path, before);
        std::unique_ptr<FileChunk> writer = OpenChunk(path, first);
        Bytes const held = ReadFile(path);
        // A second writer, in this process or any other, whether it would modify or empty the file.
        for (ReadWriteFlag second : {eModify, eCreateOrTruncate}) {
            std::unique_ptr<FileChunk> other(new FileChunk(second));
            ExpectVrixError([&] { other->InitFile(path.c_str(), second); }, VrixError::eOpenFailed, refused);
            EXPECT_EQ(ReadFile(path), held) << "a refused writer truncates nothing";
        }
        // Readers take no lock.
        std::unique_ptr<FileChunk> reader(new FileChunk(eReadOnly));
        EXPECT_NO_THROW(reader->InitFile(path.c_str(), eReadOnly));
        writer.reset();
        EXPECT_NO_THROW(OpenChunk(path, eModify)) << "free again once the writer closed";
    }
}
