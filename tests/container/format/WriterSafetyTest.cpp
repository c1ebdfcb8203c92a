// One writer at a time, readers beside it; an edit undone byte for byte; a writer killed at any
// moment leaves the file opening as it was last committed.
#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

using namespace chunktest;
using namespace Vrix;

namespace {

// A stream header of three bytes, passed with an explicit length of 3 wherever a test adds a
// further stream.
unsigned char const kHeaderBytes[] = {'h', 'd', 'r'};

// Fills a payload from its time alone, so a reader can recompute what a packet must hold. Bytes
// wrap at 256: time 40 gives 280 + i, so the payload starts 24, 25, 26.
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
    // There is no commit call here; the file is committed when this pointer closes the chunk at
    // the end of the function.
    std::unique_ptr<FileChunk> c = OpenChunk(path, eCreateOrTruncate);
    Bytes const h = Payload(kNoTime, 8);
    c->AddStream(1, h.data(), 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Sizes run from 100 to 106 bytes. ExpectCommitted repeats this formula, so the two must
        // change together.
        Bytes const p = Payload(i * 40, 100 + i % 7);
        c->AppendPacket(1, i * 40, 40, i % 5 ? 1 : 0, p.data(), static_cast<std::uint32_t>(p.size()));
    }
}

// Carries on the 40 ms timeline of WriteCommitted from packet index first. It neither flushes nor
// commits, so callers choose how much of the append reaches the file. The caller passes the next
// unused index: after ten committed packets, first is 10 and the time 400.
void AppendFrom(FileChunk &c, std::uint32_t first, std::uint32_t count, std::uint32_t size = 300)
{
    for (std::uint32_t i = first; i < first + count; ++i) {
        Bytes const p = Payload(i * 40, size);
        c.AppendPacket(1, i * 40, 40, 1, p.data(), static_cast<std::uint32_t>(p.size()));
    }
}

// The expected index of a file with count packets: Times(3) is 0, 40, 80.
std::vector<std::uint32_t> Times(std::uint32_t count)
{
    std::vector<std::uint32_t> t;
    for (std::uint32_t i = 0; i < count; ++i)
        t.push_back(i * 40);
    return t;
}

// What a reader sees: the times of stream 1, every payload as written, and the check's verdict.
void ExpectCommitted(std::string const &path, std::uint32_t count)
{
    std::unique_ptr<FileChunk> r = OpenChunk(path, eReadOnly);
    // A stream that was added but not committed must not show up here; the kill test relies on
    // this for its stream 2.
    EXPECT_EQ(r->GetActiveStreams(), std::vector<std::uint16_t>{1});
    // Fatal on a mismatch, because the loop below fetches packets by these times.
    ASSERT_EQ(r->GetStreamPresentationTimes(1), Times(count));
    for (std::uint32_t i = 0; i < count; ++i)
        ASSERT_EQ(PayloadOf(r->GetPacketForStream(1, i * 40)), Payload(i * 40, 100 + i % 7)) << i;
    EXPECT_TRUE(r->CheckIndexedPackets().empty());
    EXPECT_FALSE(r->HeaderLengthIsWrong());
}

// Clamps n to the size, so a file that came out too short fails the comparison instead of being
// read past its end.
Bytes Prefix(Bytes const &b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(n, b.size())));
}

} // namespace

TEST(WriterLock, ASecondWriterIsRefusedAtOnceAndLosesNothing)
{
    TempDir dir;
    std::string const path = dir.File("w.vrix");
    WriteCommitted(path, 3);
    Bytes const before = ReadFile(path);
    std::string const refused =
        "Opening the Vrix file '" + path + "' failed: the file is being written by another program";
    for (ReadWriteFlag first : {eModify, eCreateOrTruncate}) {
        // Gives each round the same committed bytes, whatever the previous writer left behind.
        WriteFile(path, before);
        std::unique_ptr<FileChunk> writer = OpenChunk(path, first);
        // Taken after the first writer opened, since eCreateOrTruncate may already have changed
        // the file. The refused writer is measured against this state, not against the bytes
        // before.
        Bytes const held = ReadFile(path);
        // A second writer, in this process or any other, whether it would modify or empty the file.
        for (ReadWriteFlag second : {eModify, eCreateOrTruncate}) {
            // Built and opened in two steps, so that the expected error comes from InitFile alone.
            std::unique_ptr<FileChunk> other(new FileChunk(second));
            ExpectVrixError([&] { other->InitFile(path.c_str(), second); }, VrixError::eOpenFailed, refused);
            EXPECT_EQ(ReadFile(path), held) << "a refused writer truncates nothing";
        }
        // Readers take no lock.
        std::unique_ptr<FileChunk> reader(new FileChunk(eReadOnly));
        EXPECT_NO_THROW(reader->InitFile(path.c_str(), eReadOnly));
        // The reader stays open past this point, so the reopening below also shows that a reader
        // does not hold off a writer.
        writer.reset();
        EXPECT_NO_THROW(OpenChunk(path, eModify)) << "free again once the writer closed";
    }
}

TEST(WriterLock, AReaderDuringAnAppendSeesTheCommittedIndexAndWritesNothing)
{
    TempDir dir;
    std::string const path = dir.File("r.vrix");
    WriteCommitted(path, 10);
    Bytes const committed = ReadFile(path);
    std::unique_ptr<FileChunk> writer = OpenChunk(path, eModify);
    AppendFrom(*writer, 10, 20);
    // Pushes the appended packets into the file without committing them; the size check below
    // depends on the file having grown.
    writer->FlushWriteBuffer("test", "test");
    Bytes const during = ReadFile(path);
    EXPECT_EQ(Prefix(during, committed.size()), committed) << "nothing committed is rewritten while appending";
    EXPECT_GT(during.size(), committed.size());
    // Only the ten committed packets are visible, although the bytes of twenty more already lie
    // behind them.
    ExpectCommitted(path, 10);
    EXPECT_EQ(ReadFile(path), during) << "the reader wrote nothing";
    // Closing commits: 10 + 20 packets make the 30 a new reader finds.
    writer.reset();
    std::unique_ptr<FileChunk> after = OpenChunk(path, eReadOnly);
    EXPECT_EQ(after->GetStreamPresentationTimes(1), Times(30));
}

TEST(Rollback, AnEditUndoneLeavesTheFileAndIndexAsTheyWere)
{
    TempDir dir;
    std::string const path = dir.File("u.vrix");
    WriteCommitted(path, 10);
    Bytes const committed = ReadFile(path);
    // Each edit runs between SetRollbackPoint and RollBack on a fresh copy of the committed file.
    // The large case appends five packets of 5 MiB, 25 MiB in all.
    struct Case
    {
        char const *what;
        std::function<void(FileChunk &)> edit;
    } const cases[] = {
        {"nothing", [](FileChunk &) {}},
        {"packets appended", [](FileChunk &c) { AppendFrom(c, 10, 5); }},
        {"more than the delayed-write buffer holds", [](FileChunk &c) { AppendFrom(c, 10, 5, 5u << 20); }},
        {"a stream added", [](FileChunk &c) { c.AddStream(4, kHeaderBytes, 3); }},
        {"a packet in the file deleted", [](FileChunk &c) { c.DeleteSample(1, 80); }},
        {"committed in between, then more",
         [](FileChunk &c) {
             AppendFrom(c, 10, 2);
             // Rolling back must reach behind both commits, to the state at the rollback point and
             // not to the latest commit.
             c.CommitChunk();
             c.DeleteSample(1, 0);
             c.SetChunkHeaderFlags(1, 1);
             c.CommitChunk();
             AppendFrom(c, 12, 2);
         }},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(k.what);
        WriteFile(path, committed);
        {
            std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
            c->SetRollbackPoint();
            k.edit(*c);
            c->RollBack();
            EXPECT_FALSE(c->CommitRequired());
            EXPECT_EQ(c->GetStreamPresentationTimes(1), Times(10));
            // Compared while the writer is still open, so RollBack itself must restore the bytes
            // and the length, not the later close.
            EXPECT_EQ(ReadFile(path), committed);
            // Goes on as if the edit had never been: the same bytes as on an untouched copy.
            AppendFrom(*c, 10, 3);
        }
        // Read after the inner block, so the commit made by closing is part of the comparison.
        Bytes const resumed = ReadFile(path);
        WriteFile(path, committed);
        {
            std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
            AppendFrom(*c, 10, 3);
        }
        EXPECT_EQ(resumed, ReadFile(path));
    }
}

// A writer stopped without closing: killed after `flushed` appended packets reached the file.
TEST(KillSafety, AnAppendKilledAtAnyMomentLeavesTheFileAsLastCommitted)
{
    TempDir dir;
    std::string const path = dir.File("k.vrix");
    WriteCommitted(path, 10);
    Bytes const committed = ReadFile(path);
    // With 0, only the new stream precedes the flush; with 1 and 40, appended packets do too.
    for (std::uint32_t flushed : {0u, 1u, 40u}) {
        SCOPED_TRACE(flushed);
        WriteFile(path, committed);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            // The child leaves through _exit on every path, so it never returns into the test
            // runner it was forked from.
            try {
                std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
                c->AddStream(2, kHeaderBytes, 3);
                AppendFrom(*c, 10, flushed);
                c->FlushWriteBuffer("test", "test");
                // This byte tells the parent that the flush is over. Without it the kill could
                // land before anything was written.
                char const go = 1;
                if (::write(ready[1], &go, 1) != 1)
                    ::_exit(2);
                // Enough packets to keep the child appending when the signal arrives.
                AppendFrom(*c, 10 + flushed, 1000000);   // until killed
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so a child that fails early makes read return 0
        // and the test fail, not hang.
        char go = 0;
        ASSERT_EQ(::read(ready[0], &go, 1), 1);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(ready[0]);
        // A child that ended by itself would have closed the chunk normally and proved nothing
        // about a kill.
        ASSERT_TRUE(WIFSIGNALED(status));

        Bytes const killed = ReadFile(path);
        EXPECT_EQ(Prefix(killed, committed.size()), committed);
        ExpectCommitted(path, 10);
        // The lock went with the writer; the next append goes on from the committed index.
        {
            std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
            // Reuses indices 10 and 11, which the killed writer may have used too; 12 packets in
            // all shows that none of its packets were kept.
            AppendFrom(*c, 10, 2);
        }
        std::unique_ptr<FileChunk> r = OpenChunk(path, eReadOnly);
        EXPECT_EQ(r->GetStreamPresentationTimes(1), Times(12));
        EXPECT_TRUE(r->CheckIndexedPackets().empty());
    }
}

// Killed after the new index was named but before the old one was marked deleted: two live
// index packets, the old one in the middle. Neither is taken for a packet, by the index or the
// scan, and the check finds nothing wrong.
TEST(KillSafety, AStaleIndexLeftLiveInTheMiddleIsNoPacketAndNoDamage)
{
    TempDir dir;
    std::string const path = dir.File("s.vrix");
    WriteCommitted(path, 10);
    Bytes const committed = ReadFile(path);
    // The eight bytes at offset 9 of the file give the position of the current index packet.
    std::uint64_t const oldIndex = GetLE64(committed.data() + 9);
    {
        std::unique_ptr<FileChunk> c = OpenChunk(path, eModify);
        AppendFrom(*c, 10, 4);
    }
    Bytes file = ReadFile(path);
    ASSERT_EQ(file[oldIndex + 1], 0xFF) << "a clean close marks the old index deleted";
    // Puts back the first 20 bytes of the old index as they were before the second close, which
    // undoes its deleted mark while the new index stays in force.
    std::copy(committed.begin() + static_cast<std::ptrdiff_t>(oldIndex),
              committed.begin() + static_cast<std::ptrdiff_t>(oldIndex) + 20,
              file.begin() + static_cast<std::ptrdiff_t>(oldIndex));
    WriteFile(path, file);
    std::unique_ptr<FileChunk> r = OpenChunk(path, eReadOnly);
    EXPECT_EQ(r->GetActiveStreams(), std::vector<std::uint16_t>{1});
    EXPECT_EQ(r->GetStreamPresentationTimes(1), Times(14));
    EXPECT_TRUE(r->CheckIndexedPackets().empty());
    // Now the index comes from walking the packets, so the live old index is met on the way and
    // must be passed over.
    r->RebuildIndexByScan(nullptr);
    EXPECT_EQ(r->GetActiveStreams(), std::vector<std::uint16_t>{1});
    EXPECT_EQ(r->GetStreamPresentationTimes(1), Times(14));
    EXPECT_EQ(ReadFile(path), file) << "read only: nothing written";
}
