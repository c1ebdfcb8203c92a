/*
 * Pins the container's binary layout byte for byte, and checks the packet class and the map that
 * keeps versions of a key in levels. The layout tests set hand-written bytes against the encoders
 * and decoders, so a mistake made the same way in both directions still shows. Packet headers are
 * filled in, sealed and then encoded, in that order, because the checksum covers the other fields.
 * The map tests go from small cases with known answers to a long pseudo-random run against a
 * simple model.
 */
#include "ChunkTestUtil.h"

#include "container/format/VrixLayout.h"
#include "container/format/VrixPacket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace chunktest;
using namespace Vrix;

// The fields are packed without padding: magic at bytes 0 to 3, version at 4, header length at 5
// to 8, index offset at 9 to 16, flags at 17, then seven reserved bytes up to 24.
TEST(Layout, ChunkHeaderIs25BytesLittleEndian)
{
    VrixChunkHeader h;
    h.indexOffset = 0x0102030405060708ull;
    h.flags = 6;
    h.reserved[6] = 0xAA;
    std::uint8_t out[25];
    EncodeChunkHeader(h, out);
    Bytes const expected = {0x78, 0x69, 0x72, 0x56, 0x01, 0x19, 0x00, 0x00, 0x00, 0x08, 0x07, 0x06,
                            0x05, 0x04, 0x03, 0x02, 0x01, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA};
    EXPECT_EQ(Bytes(out, out + 25), expected);

    VrixChunkHeader back = DecodeChunkHeader(expected.data());
    EXPECT_EQ(back.magic, kVrixChunkMagic);
    EXPECT_EQ(back.headerLength, 25u);
    EXPECT_EQ(back.indexOffset, 0x0102030405060708ull);
    EXPECT_EQ(back.flags, 6);
    EXPECT_EQ(back.reserved[6], 0xAA);
}

TEST(Layout, VersionZeroHeaderReadsFlagsAsZero)
{
    // A version 0 header ends after the index offset: 4 + 1 + 4 + 8 = 17 bytes. The decoder has to
    // go by the version, or the 0xEE filler would turn up in the flags.
    Bytes b = ChunkHeader(0x40, 0, 0, 17);
    b.insert(b.end(), 8, 0xEE);   // bytes behind a 17-byte header are packet bytes, not flags
    VrixChunkHeader h = DecodeChunkHeader(b.data());
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.headerLength, 17u);
    EXPECT_EQ(h.indexOffset, 0x40u);
    EXPECT_EQ(h.flags, 0);
    EXPECT_EQ(h.reserved[0], 0);
    EXPECT_EQ(ChunkHeaderSize(0), 17u);
}

TEST(Layout, PacketHeaderVersion2WithChecksum)
{
    VrixPacketHeader h;
    h.streamID = 3;
    h.payloadLength = 128;
    h.presentationTime = 1000;
    h.flags = 1;
    h.duration = 33;
    SealPacketHeader(h);
    std::uint8_t out[20];
    ASSERT_EQ(EncodePacketHeader(h, out), 20u);
    // Sum of the other 19 bytes: 2+3+128+232+3+1+98+255+187+33 = 942 = 0xAE mod 256.
    Bytes const expected = {0x02, 0x03, 0x00, 0x80, 0x00, 0x00, 0x00, 0xE8, 0x03, 0x00,
                            0x00, 0x01, 0x62, 0xFF, 0xBB, 0xAE, 0x21, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(out, out + 20), expected);
    Bytes const built = Packet(3, 1000, 33, 1, Bytes(128), 2);
    EXPECT_EQ(Bytes(out, out + 20), Bytes(built.begin(), built.begin() + 20));
}

// Version 1 headers stop at the checksum after 16 bytes, so the duration reads as 0. Encoding
// keeps the decoded version and gives 16 bytes again, not 20.
TEST(Layout, PacketHeaderVersion1ChecksumIsSumOfBytes0To14)
{
    Bytes const v1 = {0x01, 0x05, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x62, 0xFF, 0xBB, 0x32};   // 1+5+16+98+255+187 = 562 = 0x32
    VrixPacketHeader h = DecodePacketHeader(v1.data(), v1.size());
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.streamID, 5);
    EXPECT_EQ(h.payloadLength, 16u);
    EXPECT_EQ(h.duration, 0u);
    EXPECT_EQ(ComputePacketHeaderChecksum(h), 0x32);
    std::uint8_t out[20];
    ASSERT_EQ(EncodePacketHeader(h, out), 16u);
    EXPECT_EQ(Bytes(out, out + 16), v1);
}

// Deleting a packet in place rewrites its stream id and checksum and leaves its time and length as
// they were. Going from stream 7 to 255 adds 248 to the sum, which is not a multiple of 256, so
// byte 15 must change too.
TEST(Layout, DeletedHeaderDiffersOnlyInBytes1_2And15)
{
    Bytes const live = Packet(7, 123456, 40, 0, Bytes(), 2);
    VrixPacketHeader h = DecodePacketHeader(live.data(), live.size());
    h.streamID = kDeletedStreamID;
    SealPacketHeader(h);
    std::uint8_t out[20];
    EncodePacketHeader(h, out);
    for (int i = 0; i < 20; ++i) {
        if (i == 1 || i == 2 || i == 15)
            continue;
        EXPECT_EQ(out[i], live[i]) << "byte " << i;
    }
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_NE(out[15], live[15]);
}

// The index lists its own packet first, under stream 254. One version byte, 6 bytes for id and
// count, and one 21-byte entry make 28, the 0x1C in the entry's length field. The entry has the
// time 0xFFFFFFFF and the offset 25, right behind the chunk header.
TEST(Layout, IndexPayloadOfANewEmptyChunk)
{
    std::vector<std::uint8_t> p = EncodeIndexPayload({}, 25);
    Bytes const expected = {0x02, 0xFE, 0x00, 0x01, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                            0xFF, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(p.begin(), p.end()), expected);
}

TEST(Layout, IndexPayloadSizeIs28PlusGroups)
{
    VrixIndexGroup g;
    g.streamID = 4;
    g.entries.resize(3);
    // The 28 bytes cover the index's own entry. A group adds 6 for id and count and 21 for each
    // entry, so three entries give 28 + 6 + 63 = 97.
    EXPECT_EQ(IndexPayloadSize({g}), 28u + 6 + 21 * 3);
    EXPECT_EQ(EncodeIndexPayload({g}, 100).size(), 28u + 6 + 21 * 3);
}

TEST(Layout, IndexPayloadEveryVersionDecodes)
{
    // Version 0 entries carry neither flags nor duration, version 1 adds the flags and version 2
    // the duration. What a version lacks must read as 0, although the input below asks for 9 and
    // 77.
    struct Case
    {
        std::uint8_t version;
        std::uint8_t flags;
        std::uint32_t duration;
    } const cases[] = {{0, 0, 0}, {1, 9, 0}, {2, 9, 77}};
    for (Case const &c : cases) {
        Bytes b = IndexPayload({{254, {{40, 0xFFFFFFFFu, 200, 0, 0}}},
                                           {2, {{10, 0, 60, 9, 77}, {5, 0xFFFFFFFFu, 25, 0, 0}}}}, c.version);
        std::vector<VrixIndexGroup> g = DecodeIndexPayload(b.data(), static_cast<std::uint32_t>(b.size()), 25, 1000);
        ASSERT_EQ(g.size(), 2u) << "version " << int(c.version);
        EXPECT_EQ(g[0].streamID, 254);
        ASSERT_EQ(g[1].entries.size(), 2u);
        VrixIndexEntry const &e = g[1].entries[0];
        EXPECT_EQ(e.payloadLength, 10u);
        EXPECT_EQ(e.presentationTime, 0u);
        EXPECT_EQ(e.offset, 60u);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.duration, c.duration);
        EXPECT_EQ(g[1].entries[1].presentationTime, 0xFFFFFFFFu);
    }
}

TEST(Layout, DamagedIndexPayloadsAreRefused)
{
    Bytes good = IndexPayload({{1, {{10, 0, 60, 0, 0}}}}, 2);
    std::uint32_t n = static_cast<std::uint32_t>(good.size());
    EXPECT_TRUE(DecodeIndexPayload(good.data(), n, 25, 1000).size() == 1);

    ExpectVrixError([&] {
        Bytes v3 = good;
        v3[0] = 3;
        DecodeIndexPayload(v3.data(), n, 25, 1000);
    }, 10, "Bad TOC version");
    // Fewer than 8 bytes: nothing, no error.
    EXPECT_TRUE(DecodeIndexPayload(good.data(), 7, 25, 1000).empty());
    EXPECT_TRUE(DecodeIndexPayload(nullptr, 0, 25, 1000).empty());

    // Each case breaks one rule. 255 is the id of deleted packets, and offset 3 lies inside the
    // 25-byte chunk header. Offset 980 is within the file, but 980 + 20 for the packet header + 10
    // for the payload = 1010 passes its end. The length 0xFFFFFFF0 needs 64-bit sums: in 32 bits,
    // adding 60 wraps round to 44 and would look valid.
    struct Damage
    {
        char const *what;
        Bytes bytes;
        std::uint64_t fileSize;
    } const damaged[] = {
        {"stream id 255", IndexPayload({{255, {{10, 0, 60, 0, 0}}}}, 2), 1000},
        {"count past the payload", IndexPayload({{1, {{10, 0, 60, 0, 0}}}}, 2), 1000},
        {"entry before the first packet", IndexPayload({{1, {{10, 0, 3, 0, 0}}}}, 2), 1000},
        {"entry past the end of the file", IndexPayload({{1, {{10, 0, 980, 0, 0}}}}, 2), 1000},
        {"huge payload length", IndexPayload({{1, {{0xFFFFFFF0u, 0, 60, 0, 0}}}}, 2), 1000},
    };
    for (Damage const &d : damaged) {
        Bytes b = d.bytes;
        if (std::string(d.what) == "count past the payload")
            b[3] = 2;   // says two entries, holds one
        ExpectVrixError([&] { DecodeIndexPayload(b.data(), static_cast<std::uint32_t>(b.size()), 25, d.fileSize); },
                        10);
    }
}

// A plain copy shares the payload buffer, while Copy() gets its own, so a write through that copy
// cannot reach the original. Payload equality compares bytes, so the two differ in address and
// still compare equal.
TEST(Packet, CopyOwnsItsPayloadPlainCopyShares)
{
    ManagedBufferPtrType payload(3);
    payload.get()[0] = 1;
    VrixPacket p(4, 100, 40, 1, payload);
    VrixPacket shared(p);
    EXPECT_EQ(shared.GetPayloadData(), p.GetPayloadData());
    VrixPacketPtr copy = p.Copy();
    EXPECT_NE(copy->GetPayloadData(), p.GetPayloadData());
    EXPECT_TRUE(copy->GetPayload() == p.GetPayload());
    copy->GetPayload().get()[0] = 9;
    EXPECT_EQ(p.GetPayloadData()[0], 1);
    EXPECT_EQ(copy->GetStreamID(), 4);
    EXPECT_EQ(copy->GetPresentationTime(), 100u);
    EXPECT_EQ(copy->GetDuration(), 40u);
    EXPECT_EQ(copy->GetPacketFlags(), 1);

    VrixPacket empty(1, 2, 3, 4, ManagedBufferPtrType());
    VrixPacketPtr ec = empty.Copy();
    EXPECT_EQ(ec->GetPayloadSize(), 0u);
    EXPECT_EQ(ec->GetPayloadData(), nullptr);

    VrixPacket def;
    EXPECT_EQ(def.GetStreamID(), 255);
    EXPECT_EQ(def.GetPresentationTime(), 0xFFFFFFFFu);
    def.SetStreamID(2);
    def.SetPresentationTime(5);
    EXPECT_EQ(def.GetStreamID(), 2);
    EXPECT_EQ(def.GetPresentationTime(), 5u);
}

// A change made at a level is seen from that level up: erasing at level 2 hides key 10 there and
// leaves it in level 1. Discarding level 2 drops its changes, so key 10 comes back and key 20
// goes; level 2 can still be read and then shows what level 1 shows.
TEST(MultiLevelMap, LevelsHideAndDiscard)
{
    multi_level_map<std::uint32_t, int> m;
    EXPECT_TRUE(m.insert(std::make_pair(10u, 1), 1).second);
    EXPECT_FALSE(m.insert(std::make_pair(10u, 2), 1).second);   // live at that level: unchanged
    EXPECT_EQ(m.find(10, 1)->second, 1);
    EXPECT_EQ(m.PushLevel(), 2u);
    m.erase(m.find(10, 2), 2);
    EXPECT_TRUE(m.find(10, 2) == m.end(2));
    EXPECT_FALSE(m.find(10, 1) == m.end(1));
    EXPECT_EQ(m.size(1), 1u);
    EXPECT_EQ(m.size(2), 0u);
    m.insert(std::make_pair(20u, 5), 2);
    EXPECT_EQ(m.size(2), 1u);
    EXPECT_EQ(m.size(1), 1u);
    m.DiscardLevel(2);
    EXPECT_EQ(m.find(10, 2)->second, 1);
    EXPECT_TRUE(m.find(20, 2) == m.end(2));
    EXPECT_EQ(m.size(2), 1u);
}

TEST(MultiLevelMap, IteratesOnlyVisibleKeysBothWays)
{
    multi_level_map<std::uint32_t, int> m;
    for (std::uint32_t k : {1u, 2u, 3u, 4u})
        m.insert(std::make_pair(k, static_cast<int>(k)), 1);
    m.PushLevel();
    // Keys 2 and 4 are hidden at level 2, one in the middle and one at the end, so the first step
    // back from the end has to pass over a hidden key.
    m.erase(m.find(2, 2), 2);
    m.erase(m.find(4, 2), 2);
    std::vector<std::uint32_t> fwd, back;
    for (auto it = m.begin(2); it != m.end(2); ++it)
        fwd.push_back(it->first);
    for (auto it = m.end(2); it != m.begin(2);) {
        --it;
        back.push_back(it->first);
    }
    EXPECT_EQ(fwd, (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(back, (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(m.lower_bound(2, 2)->first, 3u);
    EXPECT_EQ(m.upper_bound(1, 2)->first, 3u);
    EXPECT_EQ(m.lower_bound(2, 1)->first, 2u);
    // Re-inserting an erased key at the level revives it.
    EXPECT_TRUE(m.insert(std::make_pair(2u, 20), 2).second);
    EXPECT_EQ(m.find(2, 2)->second, 20);
    EXPECT_EQ(m.find(2, 1)->second, 2);
    EXPECT_EQ(m.find(2, 2).level(), 2);
    EXPECT_EQ(m.find(3, 2).level(), 1);
}

TEST(MultiLevelMap, AgreesWithAPlainModelAcrossManyKeys)
{
    // Thousands of keys in random order over three levels (the map keeps them in blocks):
    // every view, both directions, bounds, sizes and discards agree with a plain model.
    struct Version
    {
        std::uint16_t level;
        bool erased;
        int value;
    };
    // Each key keeps its versions in rising order of level, so the last one at or below the asked
    // level is in force. An erase is a version too, since it must hide lower ones without removing
    // them.
    std::map<std::uint32_t, std::vector<Version>> model;
    auto seen = [&](std::uint32_t key, std::uint16_t level) -> Version const * {
        auto it = model.find(key);
        Version const *found = nullptr;
        if (it != model.end())
            for (Version const &v : it->second)
                if (v.level <= level)
                    found = &v;
        return found && !found->erased ? found : nullptr;
    };
    multi_level_map<std::uint32_t, int> m;
    std::uint32_t rng = 7;
    auto next = [&](std::uint32_t n) {
        // The fixed seed makes each run the same. The shift drops the low bits, which repeat after
        // short periods in a generator that wraps at a power of two.
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    m.PushLevel();
    m.PushLevel();
    for (int op = 0; op < 20000; ++op) {
        std::uint32_t const key = next(3000);
        std::uint16_t const level = static_cast<std::uint16_t>(1 + next(3));
        if (next(4) != 0) {
            int const value = static_cast<int>(next(1000));
            bool const changed = m.insert(std::make_pair(key, value), level).second;
            std::vector<Version> &list = model[key];
            auto v = std::find_if(list.begin(), list.end(), [&](Version const &x) { return x.level >= level; });
            bool want = true;
            if (v != list.end() && v->level == level) {
                // Insert reports a change unless the key is live at this very level. With a live
                // version at level 1, inserting at level 1 keeps the old value, while inserting at
                // level 2 adds a version; an erased version is revived with the new value.
                want = v->erased;
                if (v->erased)
                    *v = Version{level, false, value};
            } else {
                list.insert(v, Version{level, false, value});
            }
            ASSERT_EQ(changed, want);
        } else if (seen(key, level)) {
            m.erase(m.find(key, level), level);
            std::vector<Version> &list = model[key];
            auto v = std::find_if(list.begin(), list.end(), [&](Version const &x) { return x.level >= level; });
            // The list can't be empty here, because the key was just seen, so front() is valid.
            // The value copied into an erase is a filler that seen() hides.
            if (v != list.end() && v->level == level)
                v->erased = true;
            else
                list.insert(v, Version{level, true, list.front().value});
        }
    }
    auto check = [&]() {
        for (std::uint16_t level = 1; level <= 3; ++level) {
            std::vector<std::pair<std::uint32_t, int>> want, fwd, back;
            for (auto const &kv : model)
                if (Version const *v = seen(kv.first, level))
                    want.emplace_back(kv.first, v->value);
            for (auto it = m.begin(level); it != m.end(level); ++it)
                fwd.emplace_back(it->first, it->second);
            for (auto it = m.end(level); it != m.begin(level);) {
                --it;
                back.emplace_back(it->first, it->second);
            }
            std::reverse(back.begin(), back.end());
            std::vector<std::pair<std::uint32_t, int>> each;
            m.ForEachVisible(level, [&each](decltype(m)::version const &v) { each.emplace_back(v.first, v.second); });
            ASSERT_EQ(each, want) << "level " << level;
            ASSERT_EQ(fwd, want) << "level " << level;
            ASSERT_EQ(back, want) << "level " << level;
            ASSERT_EQ(m.size(level), want.size());
            for (std::uint32_t k = 0; k < 3000; k += 37) {
                // Values start at 0, so the pair with -1 sorts before any pair of the same key,
                // and the search finds key k itself if it is visible.
                auto lb = std::lower_bound(want.begin(), want.end(), std::make_pair(k, -1));
                auto it = m.lower_bound(k, level);
                ASSERT_EQ(it == m.end(level), lb == want.end());
                if (lb != want.end()) {
                    ASSERT_EQ(it->first, lb->first);
                }
                ASSERT_EQ(m.find(k, level) != m.end(level), seen(k, level) != nullptr);
            }
        }
    };
    check();
    m.DiscardLevel(3);
    // The model drops its level 3 versions as well; after that the view from level 3 must equal
    // the one from level 2.
    for (auto &kv : model)
        kv.second.erase(std::remove_if(kv.second.begin(), kv.second.end(), [](Version const &v) { return v.level == 3; }),
                        kv.second.end());
    check();
}

TEST(MultiLevelMap, AppendsInTimeOrderInFrontOfTheLargestKey)
{
    // As a stream is recorded: its header at the largest key, packets appended in time order at
    // two levels (an undo layer on top), some keys with versions at both; across block splits.
    multi_level_map<std::uint32_t, int> m;
    m.PushLevel();
    std::uint32_t const kLast = 0xFFFFFFFFu;
    m.insert(std::make_pair(kLast, -1), 1);
    for (std::uint32_t k = 0; k < 3000; ++k) {
        // Keys are doubled, so each odd number falls in a gap. The first 2000 packets go to level
        // 1 and the last 1000 to level 2, where multiples of 7 are erased again at once.
        std::uint16_t const level = k < 2000 ? 1 : 2;
        EXPECT_TRUE(m.find(k * 2, level) == m.end(level));
        ASSERT_TRUE(m.insert(std::make_pair(k * 2, static_cast<int>(k)), level).second);
        if (k % 7 == 0 && level == 2) {
            ASSERT_TRUE(m.erase(m.find(k * 2, 2), 2) != m.begin(2));
        }
    }
    m.insert(std::make_pair(10u, 99), 2);   // a second version of an early key
    for (std::uint16_t level = 1; level <= 2; ++level) {
        std::uint32_t const end = level == 1 ? 2000 : 3000;
        for (std::uint32_t k = 0; k < end; ++k) {
            bool const hidden = level == 2 && k >= 2000 && k % 7 == 0;
            auto it = m.find(k * 2, level);
            ASSERT_EQ(it == m.end(level), hidden) << k;
            auto lb = m.lower_bound(k * 2 + 1, level);
            ASSERT_TRUE(lb != m.end(level));
            ASSERT_GT(lb->first, k * 2);
        }
        EXPECT_EQ(m.find(10, level)->second, level == 2 ? 99 : 5);
        EXPECT_EQ(m.lower_bound(end * 2, level)->first, kLast);
        EXPECT_TRUE(m.lower_bound(kLast, level) != m.end(level));
        EXPECT_TRUE(m.find(kLast - 1, level) == m.end(level));
    }
    EXPECT_EQ(m.size(1), 2001u);
    // 3000 packets and the header make 3001. The multiples of 7 from 2002 to 2996 are 1000 / 7 + 1
    // = 143, which leaves 2858. The second version of key 10 adds nothing, as size counts visible
    // keys.
    EXPECT_EQ(m.size(2), 3001u - (1000u / 7 + 1));
}
