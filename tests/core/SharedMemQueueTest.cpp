/*
 * Tests a message queue in shared memory that a server creates and clients open by name, in the
 * same process or in a child. A message is cut into pieces that fill fixed-size blocks; writing
 * moves blocks from a free list to a used list, and reading returns them. Word looks at the raw
 * bytes of the mapping to check this layout, and SetWord damages them to see that the queue
 * refuses bad data. The server has to exist before a client can open the queue, and the name stops
 * working once both ends are closed.
 */
#include "core/SharedMemQueue.h"

#include "TestEnvironment.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The header and block words by their offsets in the shared layout, not by the struct.
DWORD Word(const void *base, std::size_t offset)
{
    // Puts the value together from single bytes, lowest first, so neither alignment nor the byte
    // order of the machine matters: 80 00 00 00 in hex reads as 128.
    const BYTE *p = static_cast<const BYTE *>(base) + offset;
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}
// Writes straight into the mapping, past the queue's own bookkeeping, so it is used only while no
// other call is working on the queue.
void SetWord(void *base, std::size_t offset, DWORD value)
{
    BYTE *p = static_cast<BYTE *>(base) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<BYTE>(value >> (8 * i));
}

std::string UniqueName(const char *what)
{
    // The process id keeps test processes running side by side apart, and the counter keeps the
    // queues of one process apart, so no test opens another's queue.
    static int n = 0;
    return std::string(what) + std::to_string(getpid()) + "_" + std::to_string(++n);
}

// Byte i is i * 7 + 1 cut to eight bits: 1, 8, 15 and so on, with byte 37 wrapping from 260 to 4.
// The sequence repeats only after 256 bytes, so swapped or shifted 104-byte pieces would show.
std::vector<BYTE> Pattern(std::size_t length)
{
    std::vector<BYTE> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<BYTE>(i * 7 + 1);
    return bytes;
}

// Byte offsets in the header, which takes up the first block of the mapping.
const std::size_t kBlockSizeAt = 0, kDataSizeAt = 4, kTotalAt = 8, kBlocksAt = 12, kFreeCountAt = 16,
                  kUsedCountAt = 20, kClientsAt = 24, kServersAt = 28, kServerThreadAt = 32, kWrittenAt = 40,
                  kReadAt = 44, kLargestAt = 48, kNextIdAt = 52, kFreeHeadAt = 56, kFreeTailAt = 60,
                  kUsedHeadAt = 64, kUsedTailAt = 68;
// Byte offsets within a data block. The six words before the payload take 24 bytes, which leaves
// 104 of a 128-byte block for data.
const std::size_t kIndexAt = 0, kPrevAt = 4, kNextAt = 8, kThreadAt = 12, kSizeAt = 16, kIdAt = 20, kPayloadAt = 24;
} // namespace

TEST(SharedMemQueue, CreateLaysOutHeaderAndFreeList)
{
    CXQueue server;
    std::string name = UniqueName("layout");
    // A block count of 0 selects 1024 blocks, and the block size of 100 is rounded up to 128.
    ASSERT_EQ(0, server.Create(name.c_str(), 0, 100));
    const BYTE *base = reinterpret_cast<const BYTE *>(server.GetVariableBlock());
    EXPECT_EQ(128u, Word(base, kBlockSizeAt));
    EXPECT_EQ(104u, Word(base, kDataSizeAt));
    // The header's own block counts too: 1024 data blocks and one more.
    EXPECT_EQ(1025u, Word(base, kTotalAt));
    EXPECT_EQ(1024u, Word(base, kBlocksAt));
    EXPECT_EQ(1024u, Word(base, kFreeCountAt));
    EXPECT_EQ(0u, Word(base, kUsedCountAt));
    EXPECT_EQ(0u, Word(base, kClientsAt));
    EXPECT_EQ(1u, Word(base, kServersAt));
    EXPECT_EQ(GetCurrentThreadId(), Word(base, kServerThreadAt));
    EXPECT_EQ(1u, Word(base, kNextIdAt));
    EXPECT_EQ(0u, Word(base, kFreeHeadAt));
    EXPECT_EQ(1023u, Word(base, kFreeTailAt));
    EXPECT_EQ(XQUEUE_NONE, Word(base, kUsedHeadAt));
    EXPECT_EQ(XQUEUE_NONE, Word(base, kUsedTailAt));
    for (std::size_t at = 72; at < 128; at += 4)
        EXPECT_EQ(0u, Word(base, at)) << "header byte " << at;
    for (DWORD i : {0u, 1u, 500u, 1023u}) {
        // Data block i starts one block later than its index suggests, because the header comes
        // first. The loop looks at both ends of the free list, where a link is XQUEUE_NONE, and at
        // blocks between them.
        const BYTE *block = base + (i + 1) * 128;
        EXPECT_EQ(i, Word(block, kIndexAt));
        EXPECT_EQ(i == 0 ? XQUEUE_NONE : i - 1, Word(block, kPrevAt));
        EXPECT_EQ(i == 1023 ? XQUEUE_NONE : i + 1, Word(block, kNextAt));
        EXPECT_EQ(0u, Word(block, kSizeAt));
    }
    EXPECT_EQ(128u, server.GetBlockSize());
    EXPECT_EQ(1024u, server.GetQueueSize());
    EXPECT_EQ(10, server.Create(name.c_str(), 64, 128)) << "already open";
}

TEST(SharedMemQueue, CreateAndOpenRefuseBadArguments)
{
    struct Case
    {
        const char *name;
        DWORD blocks, blockSize;
        long result;
    } cases[] = {{"", 64, 128, 8}, {nullptr, 64, 128, 8}, {"b", 63, 128, 8}, {"b", 65537, 128, 8},
                 {"b", 65536, 0x10000, 8} /* mapping above 4 GB */};
    for (const Case &c : cases) {
        CXQueue q;
        // Null and empty names must reach Create as they are; giving them a unique ending would
        // turn them into good names.
        std::string name = c.name && *c.name ? UniqueName(c.name) : std::string();
        EXPECT_EQ(c.result, q.Create(c.name ? name.c_str() : nullptr, c.blocks, c.blockSize)) << c.blocks;
        EXPECT_FALSE(q.IsOpen());
    }
    CXQueue big;
    ASSERT_EQ(0, big.Create(UniqueName("big").c_str(), 64, 129));
    EXPECT_EQ(256u, big.GetBlockSize()) << "rounded up to a multiple of 128";

    CXQueue client;
    EXPECT_EQ(9, client.Open(UniqueName("nobody").c_str()));
    EXPECT_EQ(8, client.Open(""));
    EXPECT_EQ(8, client.Open(nullptr));
    EXPECT_FALSE(client.IsOpen());
    char text[] = "x";
    // Without an open queue both forms of Write report 1, even when the time-out is 0.
    EXPECT_EQ(1, client.Write(text, 1000));
    EXPECT_EQ(1, client.Write(text, 2, 0));
}

// A client in another process writes; the server sees the blocks and reassembles them.
TEST(SharedMemQueue, MessagesCrossProcessesInBlocks)
{
    std::string name = UniqueName("cross");
    CXQueue server;
    ASSERT_EQ(0, server.Create(name.c_str(), 64, 128));
    // A failed expectation in the child would not reach the parent's results, so the child reports
    // through its return value, with a different number for each step that can fail.
    int status = testenv::RunInChild([&name]() {
        CXQueue client;
        if (client.Open(name.c_str()) != 0)
            return 1;
        std::vector<BYTE> message = Pattern(250);
        if (client.Write(message.data(), 250, 1000) != 0)
            return 2;
        if (client.Write("hello viewer", 1000) != 0)
            return 3;
        return 0;
    });
    ASSERT_EQ(0, status);
    const BYTE *base = reinterpret_cast<const BYTE *>(server.GetVariableBlock());
    EXPECT_EQ(0u, Word(base, kClientsAt)) << "the child closed its end";
    EXPECT_EQ(2u, Word(base, kWrittenAt));
    EXPECT_EQ(250u, Word(base, kLargestAt));
    // 250 bytes need three blocks, and the 13 bytes of text with its terminating zero need one,
    // which leaves 60 of 64 free.
    EXPECT_EQ(4u, Word(base, kUsedCountAt));
    EXPECT_EQ(60u, Word(base, kFreeCountAt));
    EXPECT_EQ(0, server.WaitForQueueWrite(1000));

    // The 250 bytes lie in blocks 0, 1, 2 as 104, 104 and 42 bytes under one message id.
    DWORD expected[] = {104u | XQUEUE_CONTINUED, 104u | XQUEUE_CONTINUED, 42u};
    DWORD writer = Word(base + 128, kThreadAt);
    EXPECT_NE(0u, writer);
    // The size word carries the byte count together with the XQUEUE_CONTINUED flag, which says
    // that another block of the same message follows. The last block therefore holds the plain 42.
    for (DWORD i = 0; i < 3; ++i) {
        const BYTE *block = base + (i + 1) * 128;
        EXPECT_EQ(expected[i], Word(block, kSizeAt)) << i;
        EXPECT_EQ(1u, Word(block, kIdAt)) << i;
        EXPECT_EQ(writer, Word(block, kThreadAt)) << i;
    }
    std::vector<BYTE> whole = Pattern(250);
    EXPECT_EQ(std::vector<BYTE>(whole.begin() + 208, whole.end()),
              std::vector<BYTE>(base + 3 * 128 + kPayloadAt, base + 3 * 128 + kPayloadAt + 42));

    DWORD size = 0, id = 0, thread = 0;
    // Without a buffer, Read only reports the length, id and writer of the next message and leaves
    // it in place, so a caller can find out how much room to provide.
    ASSERT_EQ(0, server.Read(nullptr, &size, &id, &thread, 1000));
    EXPECT_EQ(250u, size);
    EXPECT_EQ(1u, id);
    EXPECT_EQ(writer, thread);

    std::vector<BYTE> buffer(260, 0xEE);
    // A buffer of 240 bytes is too short for 250. The call fails, size tells the length needed,
    // and the message stays for another try.
    size = 240;
    EXPECT_EQ(6, server.Read(buffer.data(), &size, &id, nullptr, 1000));
    EXPECT_EQ(250u, size) << "reports the whole length";
    EXPECT_EQ(4u, Word(base, kUsedCountAt)) << "nothing removed";

    // Two bytes more than the message needs: both are set to zero, and the 0xEE after them shows
    // that nothing is written beyond the size given.
    size = 252;
    ASSERT_EQ(0, server.Read(buffer.data(), &size, &id, nullptr, 1000));
    EXPECT_EQ(250u, size);
    EXPECT_EQ(Pattern(250), std::vector<BYTE>(buffer.begin(), buffer.begin() + 250));
    EXPECT_EQ(0, buffer[250]);
    EXPECT_EQ(0, buffer[251]);
    EXPECT_EQ(0xEE, buffer[252]) << "zero bytes only while room remains";
    // The three blocks of the first message are back, 60 + 3, while the text still holds one.
    EXPECT_EQ(63u, Word(base, kFreeCountAt));
    EXPECT_EQ(1u, Word(base, kReadAt));

    char text[64];
    std::memset(text, 'x', sizeof text);
    size = sizeof text;
    ASSERT_EQ(0, server.Read(text, &size, &id, nullptr, 1000));
    EXPECT_EQ(13u, size) << "the text with its terminating zero";
    EXPECT_STREQ("hello viewer", text);
    EXPECT_EQ(2u, id);
    EXPECT_EQ(5, server.Read(text, &size, &id, nullptr, 1000));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(64u, Word(base, kFreeCountAt));
    EXPECT_EQ(7, server.WaitForQueueWrite(0)) << "one signal per message, and both were taken";
}

// Several writer processes at once: every message arrives whole.
TEST(SharedMemQueue, WritersInSeveralProcessesDoNotInterleave)
{
    std::string name = UniqueName("many");
    CXQueue server;
    // All messages together need 3 * 50 * 3 = 450 blocks, so 1024 hold them at once. That is why
    // the server can wait for the children to end before it reads anything.
    ASSERT_EQ(0, server.Create(name.c_str(), 1024, 128));
    int children[3];
    // Three children write 50 messages of 300 bytes (3 blocks) each, all starting together.
    for (int c = 0; c < 3; ++c) {
        children[c] = testenv::StartChild([&name, c]() {
            CXQueue client;
            if (client.Open(name.c_str()) != 0)
                return 1;
            for (int m = 0; m < 50; ++m) {
                std::string text(299, static_cast<char>('a' + c));
                if (client.Write(text.c_str(), 2000) != 0)
                    return 2;
            }
            return 0;
        });
    }
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(0, testenv::WaitChild(children[c]));
    int seen[3] = {0, 0, 0};
    char buffer[400];
    DWORD size = sizeof buffer, id = 0, lastId = 0;
    while (server.Read(buffer, &size, &id, nullptr, 1000) == 0) {
        ASSERT_EQ(300u, size);
        std::string text(buffer);
        ASSERT_EQ(299u, text.size());
        // Each child writes a single letter, so a piece from another writer would break the run of
        // equal characters.
        EXPECT_EQ(std::string(299, text[0]), text);
        ++seen[text[0] - 'a'];
        // Ids start at 1 and rise in reading order, which shows that messages come out in the
        // order they were numbered.
        EXPECT_GT(id, lastId);
        lastId = id;
        // Read has replaced size with the message length, so the room in the buffer must be stated
        // again before the next call.
        size = sizeof buffer;
    }
    EXPECT_EQ(50, seen[0]);
    EXPECT_EQ(50, seen[1]);
    EXPECT_EQ(50, seen[2]);
}

TEST(SharedMemQueue, WriteLimitsAndTimeouts)
{
    std::string name = UniqueName("limits");
    CXQueue server, client;
    ASSERT_EQ(0, server.Create(name.c_str(), 64, 128));
    ASSERT_EQ(0, client.Open(name.c_str()));
    EXPECT_EQ(1u, server.GetVariableBlock()->dwClientCount);
    // A message must stay below the payload of all blocks but one: 63 * 104 = 6552 bytes is
    // refused although 64 blocks could hold it, and 6551 is accepted and fills 63 blocks.
    std::vector<BYTE> huge = Pattern(63 * 104);
    // The refusal must come before any waiting: with INFINITE, a write that waited for room would
    // never return.
    EXPECT_EQ(8, client.Write(huge.data(), 63 * 104, INFINITE)) << "refused without waiting";
    EXPECT_EQ(0, client.Write(huge.data(), 63 * 104 - 1, 0)) << "just below the limit fits";
    EXPECT_EQ(8, client.Write(nullptr, 10, 0));
    EXPECT_EQ(8, client.Write(huge.data(), 0, 0));
    // 63 blocks are taken: a two-block message finds no room.
    EXPECT_EQ(7, client.Write(huge.data(), 200, 0));
    EXPECT_EQ(7, client.Write(huge.data(), 200, 10));
    EXPECT_EQ(0, client.Write(huge.data(), 100, 10)) << "the last block";
    EXPECT_EQ(0u, server.GetVariableBlock()->dwFreeCount);
    EXPECT_EQ(7, client.Write(huge.data(), 1, 10)) << "a full queue drops the text after the time-out";
    // The turn was given back each time: after a read there is room again.
    DWORD size = 63 * 104, id = 0;
    std::vector<BYTE> buffer(size + 4);
    ASSERT_EQ(0, server.Read(buffer.data(), &size, &id, nullptr, 100));
    EXPECT_EQ(0, client.Write(huge.data(), 200, 10));

    server.Close();
    // The client still has the queue open, yet Write notices that no server is left and gives its
    // own result, different from the time-out's 7.
    EXPECT_EQ(11, client.Write(huge.data(), 10, 10)) << "the server has gone";
    client.Close();
    CXQueue late;
    EXPECT_EQ(9, late.Open(name.c_str())) << "the queue went with its server";
}

// A damaged or hostile header is refused at Open, and damaged chains at use; nothing crashes.
TEST(SharedMemQueue, ClientRefusesDamagedHeader)
{
    struct Case
    {
        const char *what;
        std::size_t offset;
        DWORD value;
    } cases[] = {
        {"block size not a multiple of 128", kBlockSizeAt, 200},
        {"block size beyond the mapping", kBlockSizeAt, 0x80000000u},
        {"block size zero", kBlockSizeAt, 0},
        {"data size", kDataSizeAt, 128},
        {"total blocks", kTotalAt, 66},
        {"too few data blocks", kBlocksAt, 63},
        {"more data blocks than mapped", kBlocksAt, 100},
        {"free count", kFreeCountAt, 65},
        {"used count", kUsedCountAt, 0xFFFFFFFFu},
        {"free head", kFreeHeadAt, 64},
        {"used tail", kUsedTailAt, 1000},
    };
    // Each case gets a fresh queue of 64 blocks, so one damaged word never carries over. The
    // values lie just or far outside what fits: a free count of 65 is more than there are blocks,
    // and a free head of 64 is one past the last index, 63.
    for (const Case &c : cases) {
        std::string name = UniqueName("damaged");
        CXQueue server;
        ASSERT_EQ(0, server.Create(name.c_str(), 64, 128));
        SetWord(server.GetVariableBlock(), c.offset, c.value);
        // The total has to be the block count plus one. Without this change the mismatch alone
        // could cause the refusal, and the block count itself would go untested.
        if (c.offset == kBlocksAt)
            SetWord(server.GetVariableBlock(), kTotalAt, c.value + 1);
        CXQueue client;
        EXPECT_EQ(3, client.Open(name.c_str())) << c.what;
        EXPECT_FALSE(client.IsOpen()) << c.what;
    }
}

TEST(SharedMemQueue, DamagedBlocksFailCleanly)
{
    std::string name = UniqueName("chain");
    CXQueue server, client;
    ASSERT_EQ(0, server.Create(name.c_str(), 64, 128));
    ASSERT_EQ(0, client.Open(name.c_str()));
    // The client sees the same memory, so damage done here through the server's view affects both
    // ends.
    BYTE *base = reinterpret_cast<BYTE *>(server.GetVariableBlock());
    std::vector<BYTE> message = Pattern(250);
    ASSERT_EQ(0, client.Write(message.data(), 250, 100));

    // A block whose index field differs from its place: the read fails and the message stays.
    SetWord(base + 2 * 128, kIndexAt, 7);
    std::vector<BYTE> buffer(300);
    DWORD size = 300, id = 0;
    EXPECT_EQ(3, server.Read(buffer.data(), &size, &id, nullptr, 100));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(3u, Word(base, kUsedCountAt));
    // Putting back the right index makes the same message readable, which proves that the failed
    // read changed nothing.
    SetWord(base + 2 * 128, kIndexAt, 1);
    size = 300;
    EXPECT_EQ(0, server.Read(buffer.data(), &size, &id, nullptr, 100));
    EXPECT_EQ(message, std::vector<BYTE>(buffer.begin(), buffer.begin() + 250));

    // A payload size beyond the block, and a continuation that loops back on itself.
    ASSERT_EQ(0, client.Write(message.data(), 250, 100));
    // The list says where the new message begins, as earlier reads have changed the order of the
    // free blocks. Index head lies at (head + 1) * 128.
    DWORD head = Word(base, kUsedHeadAt);
    SetWord(base + (head + 1) * 128, kSizeAt, 500 | XQUEUE_CONTINUED);
    size = 300;
    EXPECT_EQ(3, server.Read(buffer.data(), &size, &id, nullptr, 100));
    // Asking only for the length has to check the blocks as well, since the length is the sum of
    // their sizes.
    EXPECT_EQ(3, server.Read(nullptr, &size, &id, nullptr, 100));
    SetWord(base + (head + 1) * 128, kSizeAt, 104 | XQUEUE_CONTINUED);
    DWORD tail = Word(base, kUsedTailAt);
    SetWord(base + (tail + 1) * 128, kSizeAt, 42 | XQUEUE_CONTINUED);
    // The last block now claims a successor and points to the first, so the three blocks form a
    // ring. Read has to notice this instead of following the links forever.
    SetWord(base + (tail + 1) * 128, kNextAt, head);
    size = 300;
    EXPECT_EQ(3, server.Read(buffer.data(), &size, &id, nullptr, 100));
    SetWord(base + (tail + 1) * 128, kSizeAt, 42);
    SetWord(base + (tail + 1) * 128, kNextAt, XQUEUE_NONE);
    size = 300;
    EXPECT_EQ(0, server.Read(buffer.data(), &size, &id, nullptr, 100));

    // A damaged free list refuses the write and leaves the queue as it was.
    DWORD freeHead = Word(base, kFreeHeadAt);
    // A 250-byte message takes three blocks from the free list. The second of them gets a false
    // back link, so the damage lies in the middle of what the write needs.
    DWORD second = Word(base + (freeHead + 1) * 128, kNextAt);
    SetWord(base + (second + 1) * 128, kPrevAt, 40);
    DWORD freeBefore = Word(base, kFreeCountAt);
    EXPECT_EQ(4, client.Write(message.data(), 250, 100));
    EXPECT_EQ(freeBefore, Word(base, kFreeCountAt));
    EXPECT_EQ(0u, Word(base, kUsedCountAt));
    EXPECT_EQ(XQUEUE_NONE, Word(base, kUsedHeadAt));
    // Fifty bytes need only the first free block, so the bad link behind it does not stop the
    // write.
    EXPECT_EQ(0, client.Write(message.data(), 50, 100)) << "a one-block message still fits";
}
