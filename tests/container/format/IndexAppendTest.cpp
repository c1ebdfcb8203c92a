// Appending to the index in time order (the path every recording takes) and the index packet
// written at close, against a plain model and hand-made bytes.
#include "ChunkTestUtil.h"

#include "container/format/ChunkTOC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

using namespace chunktest;
using namespace Vrix;

namespace {

// The values are plain ints, so a test can give each insert its own number and tell from the value
// which insert a lookup found.
typedef multi_level_map<std::uint32_t, int> Map;
// The largest 32-bit key. It sorts behind all others, so with kTop in the map an append in time
// order lands just in front of it and not at the very end.
std::uint32_t const kTop = 0xFFFFFFFFu;

// The versions of each key in ascending level, as the map is meant to keep them.
class Model
{
public:
    struct Version
    {
        std::uint16_t level;
        bool erased;
        int value;
    };

    // Returns false only when a live version stands at exactly this level. An erased one at that
    // level is overwritten and counts as a new insert. Otherwise the version goes in front of the
    // first higher level, which keeps the list ascending: with levels 1 and 3 present, an insert
    // at 2 lands between them.
    bool Insert(std::uint32_t key, int value, std::uint16_t level)
    {
        std::vector<Version> &list = m_keys[key];
        auto v = std::find_if(list.begin(), list.end(), [&](Version const &x) { return x.level >= level; });
        if (v != list.end() && v->level == level) {
            if (!v->erased)
                return false;
            *v = Version{level, false, value};
            return true;
        }
        list.insert(v, Version{level, false, value});
        return true;
    }
    // The key must be visible at this level, because the result of Seen is dereferenced without a
    // check. A version at the same level is only marked. If the visible one comes from a lower
    // level, an erased version is added on top of it, so lower levels go on seeing the key.
    void Erase(std::uint32_t key, std::uint16_t level)
    {
        std::vector<Version> &list = m_keys[key];
        auto v = std::find_if(list.begin(), list.end(), [&](Version const &x) { return x.level >= level; });
        if (v != list.end() && v->level == level)
            v->erased = true;
        else
            list.insert(v, Version{level, true, Seen(key, level)->value});
    }
    // Drops the versions of exactly this level, erased marks included, so a key deleted only at
    // that level shows again. A key may be left with an empty list, which Seen treats as absent.
    void Discard(std::uint16_t level)
    {
        for (auto &kv : m_keys)
            kv.second.erase(std::remove_if(kv.second.begin(), kv.second.end(),
                                           [level](Version const &v) { return v.level == level; }),
                            kv.second.end());
    }
    // The list ascends by level, so the last version not above the asked level wins. If that one
    // is erased the answer is null, even with a live version below: live at 1 and erased at 2
    // gives the value at level 1 and null at level 2.
    Version const *Seen(std::uint32_t key, std::uint16_t level) const
    {
        auto it = m_keys.find(key);
        Version const *found = nullptr;
        if (it != m_keys.end())
            for (Version const &v : it->second)
                if (v.level <= level)
                    found = &v;
        return found && !found->erased ? found : nullptr;
    }
    // The pairs come out in ascending key order because std::map iterates that way; ExpectSame
    // relies on this for its binary search.
    std::vector<std::pair<std::uint32_t, int>> Visible(std::uint16_t level) const
    {
        std::vector<std::pair<std::uint32_t, int>> out;
        for (auto const &kv : m_keys)
            if (Version const *v = Seen(kv.first, level))
                out.emplace_back(kv.first, v->value);
        return out;
    }

private:
    // Each list holds at most one version per level, in ascending level. Insert and Erase both
    // search by that order.
    std::map<std::uint32_t, std::vector<Version>> m_keys;
};

// Every view of the map at every level agrees with the model: both directions, the walk the
// index writer uses, sizes, finds and bounds around each key.
void ExpectSame(Map &m, Model const &model, std::uint16_t levels)
{
    for (std::uint16_t level = 1; level <= levels; ++level) {
        std::vector<std::pair<std::uint32_t, int>> const want = model.Visible(level);
        std::vector<std::pair<std::uint32_t, int>> fwd, back, each;
        for (auto it = m.begin(level); it != m.end(level); ++it)
            fwd.emplace_back(it->first, it->second);
        // The end position holds no entry, so the iterator steps back before it is read. For an
        // empty view begin equals end and the loop does not run.
        for (auto it = m.end(level); it != m.begin(level);) {
            --it;
            back.emplace_back(it->first, it->second);
        }
        std::reverse(back.begin(), back.end());
        m.ForEachVisible(level, [&each](Map::version const &v) { each.emplace_back(v.first, v.second); });
        // A failed ASSERT leaves only this helper, so callers that go on to further steps must
        // look at HasFatalFailure themselves.
        ASSERT_EQ(fwd, want) << "level " << level;
        ASSERT_EQ(back, want) << "level " << level;
        ASSERT_EQ(each, want) << "level " << level;
        ASSERT_EQ(m.size(level), want.size()) << "level " << level;
        for (auto const &kv : want) {
            auto it = m.find(kv.first, level);
            ASSERT_TRUE(it != m.end(level)) << kv.first;
            ASSERT_EQ(it->second, kv.second) << kv.first;
            // For the largest key, key + 1 would wrap to 0 and lower_bound would return the first
            // entry instead of the end.
            if (kv.first == kTop)
                continue;
            auto lb = m.lower_bound(kv.first + 1, level);
            // Pairing the key with INT32_MAX puts the search behind the pair of that key, so it
            // yields the first larger key, the same one lower_bound(key + 1) must find. For keys
            // 4, 5 and 9, asking at 5 gives 9 on both sides.
            auto wlb = std::upper_bound(want.begin(), want.end(), std::make_pair(kv.first, INT32_MAX));
            ASSERT_EQ(lb == m.end(level), wlb == want.end()) << kv.first;
            if (wlb != want.end()) {
                ASSERT_EQ(lb->first, wlb->first) << kv.first;
            }
        }
    }
}

// One step of a scenario. A push uses neither key nor level, and a discard uses only the level.
struct Op
{
    enum Kind { kInsert, kErase, kPush, kDiscard } kind;
    std::uint32_t key;
    std::uint16_t level;
};

// Runs the operations on both, through the same calls the chunk makes (a slot looked up, then
// filled), and compares after each step group.
void RunOps(std::vector<Op> const &ops, std::uint16_t levels)
{
    Map m;
    Model model;
    int value = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        Op const &op = ops[i];
        switch (op.kind) {
        case Op::kInsert: {
            // The slot is taken before either side changes, so free() can be held against what the
            // model sees at that moment. It must be free for an unknown key and also for one
            // erased at this level.
            Map::slot const s = m.find_slot(op.key, op.level);
            ASSERT_EQ(s.free(), model.Seen(op.key, op.level) == nullptr) << "step " << i;
            // The number rises on each attempt, refused ones too, so a value wrongly replaced by a
            // duplicate shows up in the next comparison.
            bool const want = model.Insert(op.key, ++value, op.level);
            if (s.free()) {
                auto r = m.insert_at(s, Map::value_type(op.key, value), op.level);
                ASSERT_TRUE(r.second) << "step " << i;
                ASSERT_EQ(r.first->first, op.key) << "step " << i;
                ASSERT_EQ(r.first->second, value) << "step " << i;
            } else {
                // A visible key goes through the ordinary insert, and the model decides the
                // result: refused if the live version is at the same level, accepted if it comes
                // from a lower one.
                ASSERT_EQ(m.insert(Map::value_type(op.key, value), op.level).second, want) << "step " << i;
            }
            break;
        }
        case Op::kErase:
            // Checked first because both sides depend on it: the model dereferences the visible
            // version, and the map erases through the iterator find returns.
            ASSERT_TRUE(model.Seen(op.key, op.level)) << "step " << i;
            model.Erase(op.key, op.level);
            m.erase(m.find(op.key, op.level), op.level);
            break;
        case Op::kPush: m.PushLevel(); break;
        case Op::kDiscard:
            model.Discard(op.level);
            m.DiscardLevel(op.level);
            break;
        }
        // A comparison walks the whole map at each level, so plain inserts are compared only at
        // every 97th step and at the last one. Erases, pushes and discards are compared at once.
        if (op.kind != Op::kInsert || i + 1 == ops.size() || i % 97 == 0)
            ExpectSame(m, model, levels);
        if (::testing::Test::HasFatalFailure())
            return;
    }
}

// The range is half open: from 0 to 1025 in steps of 1 adds the keys 0 to 1024.
void Appends(std::vector<Op> &ops, std::uint32_t from, std::uint32_t to, std::uint32_t step, std::uint16_t level)
{
    for (std::uint32_t k = from; k < to; k += step)
        ops.push_back(Op{Op::kInsert, k, level});
}

} // namespace

TEST(IndexAppend, EdgesOfAppendingInTimeOrder)
{
    struct Case
    {
        char const *name;
        std::function<void(std::vector<Op> &)> build;
        // The highest level ExpectSame compares; the views from 1 up to it are checked.
        std::uint16_t levels;
    };
    Case const cases[] = {
        {"first entry into an empty map, then behind it",
         [](std::vector<Op> &o) {
             o.push_back(Op{Op::kInsert, 5, 1});
             o.push_back(Op{Op::kInsert, 6, 1});
             o.push_back(Op{Op::kInsert, 4, 1});
         },
         1},
        {"in front of the largest key; blocks fill exactly, twice",
         [](std::vector<Op> &o) {
             // With kTop in place first, the 1025 keys all go in front of it: two runs of 512 and
             // one key more.
             o.push_back(Op{Op::kInsert, kTop, 1});
             Appends(o, 0, 1024 + 1, 1, 1);
         },
         1},
        {"at the very end, no largest key; blocks fill exactly",
         [](std::vector<Op> &o) { Appends(o, 0, 3 * 512 + 1, 1, 1); }, 1},
        {"not in time order after appends: between, equal, before the first",
         [](std::vector<Op> &o) {
             // The appends leave the even keys 0 to 1198. Of the keys that follow, 1198, 0 and
             // kTop are already there and must be refused; 1001, 1197 and 7 fall between existing
             // keys; 1199 and 1200 go between 1198 and kTop. The last appends check that the
             // time-ordered path still works after that.
             o.push_back(Op{Op::kInsert, kTop, 1});
             Appends(o, 0, 1200, 2, 1);
             for (std::uint32_t k : {1001u, 1198u, 1197u, 0u, 7u, 1199u, 1200u, kTop})
                 o.push_back(Op{Op::kInsert, k, 1});
             Appends(o, 1202, 2000, 2, 1);
         },
         1},
        {"an undo layer open while appending, then discarded",
         [](std::vector<Op> &o) {
             // Key 700 belongs to level 2 and key 10 to level 1, so the two erases take different
             // paths, and the discard must bring 10 back but not 700. Level 2 is then filled again
             // without another push, and the final appends at level 1 go behind keys that only
             // level 2 sees.
             o.push_back(Op{Op::kInsert, kTop, 1});
             Appends(o, 0, 600, 1, 1);
             o.push_back(Op{Op::kPush, 0, 0});
             Appends(o, 600, 1200, 1, 2);
             o.push_back(Op{Op::kErase, 700, 2});
             o.push_back(Op{Op::kErase, 10, 2});
             Appends(o, 1200, 1300, 1, 2);
             o.push_back(Op{Op::kDiscard, 0, 2});
             Appends(o, 1300, 1400, 1, 2);
             Appends(o, 1400, 1500, 1, 1);
         },
         2},
        {"the largest key with versions at two levels",
         [](std::vector<Op> &o) {
             // While level 2 has kTop erased, level 1 still sees it, so the appends at level 2 go
             // in front of an entry that their own level does not show. The later insert of kTop
             // at level 2 revives the erased version with a new value.
             o.push_back(Op{Op::kInsert, kTop, 1});
             Appends(o, 0, 500, 1, 1);
             o.push_back(Op{Op::kPush, 0, 0});
             o.push_back(Op{Op::kErase, kTop, 2});
             Appends(o, 500, 1100, 1, 2);
             o.push_back(Op{Op::kInsert, kTop, 2});
             Appends(o, 1100, 1200, 1, 1);
         },
         2},
        {"deletes, then appends behind and over them",
         [](std::vector<Op> &o) {
             // The erased keys are the newest two, the pair on either side of 512, and the first.
             // Key 599 comes back before the appends go on. Once kTop is erased as well, the last
             // hundred keys have no visible entry behind them.
             o.push_back(Op{Op::kInsert, kTop, 1});
             Appends(o, 0, 600, 1, 1);
             for (std::uint32_t k : {599u, 598u, 511u, 512u, 0u})
                 o.push_back(Op{Op::kErase, k, 1});
             o.push_back(Op{Op::kInsert, 599, 1});
             Appends(o, 600, 1100, 1, 1);
             o.push_back(Op{Op::kErase, kTop, 1});
             Appends(o, 1100, 1200, 1, 1);
         },
         1},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Op> ops;
        c.build(ops);
        RunOps(ops, c.levels);
        // The assertions in RunOps end only RunOps, so without this check the next case would run
        // after a failure.
        if (HasFatalFailure())
            return;
    }
}

// Opening a file loads each stream's index at once: its counts at every level are those of the
// same keys put in one by one, before and after later changes.
TEST(IndexAppend, AMapLoadedAtOnceCountsAsOneBuiltKeyByKey)
{
    // At level 2 the whole run must stay invisible to level 1, which ExpectSame checks by starting
    // there. Level 3 must show the same as level 2.
    for (std::uint16_t level : {1, 2}) {
        SCOPED_TRACE(level);
        Map m;
        Model model;
        std::vector<Map::value_type> run;
        int value = 0;
        for (std::uint32_t k = 0; k < 1200; ++k) {
            run.emplace_back(k, ++value);
            // For key 600 the first value is 602 and the repeat carries 603; the model refuses the
            // second, so the map must keep 602.
            if (k == 5 || k == 600)
                run.emplace_back(k, ++value);   // a repeated key: the first stays
        }
        run.emplace_back(kTop, ++value);
        for (Map::value_type const &v : run)
            model.Insert(v.first, v.second, level);
        // The run must already be ascending by key, which the loop and the final kTop ensure.
        m.insert_sorted(run.begin(), run.end(), level);
        ExpectSame(m, model, 3);
        // Key 600 was given twice, so its erase must hide it altogether and not bring up the
        // second value. Key 1200 then goes between 1199 and kTop.
        m.erase(m.find(600, level), level);
        model.Erase(600, level);
        m.insert(Map::value_type(1200, ++value), level);
        model.Insert(1200, value, level);
        ExpectSame(m, model, 3);
    }
}

TEST(IndexAppend, AppendedEntriesLeaveLittleSlack)
{
    // As the index of a recording: the full blocks keep no spare room.
    multi_level_map<std::uint32_t, TOCEntry> m;
    m.insert(TOCMap::value_type(kTop, TOCEntry()), 1);
    std::uint32_t const n = 100000;
    for (std::uint32_t k = 0; k < n; ++k) {
        TOCMap::slot const s = m.find_slot(k * 33, 1);
        ASSERT_TRUE(s.free());
        TOCEntry e;
        e.m_offset = k;
        m.insert_at(s, TOCMap::value_type(k * 33, e), 1);
    }
    EXPECT_EQ(m.size(1), n + 1);
    // Allows two bytes per entry beyond the stored pair, 200,002 bytes in all for whatever else
    // the map keeps.
    EXPECT_LE(m.MemoryUsed(), (n + 1) * (sizeof(TOCMap::value_type) + 2));
    // The offset was set to the loop counter, so key 33 * 51200 must give back 51200.
    EXPECT_EQ(m.find(33 * 51200, 1)->second.m_offset, 51200u);
}

namespace {

// Appends and deletes on a file chunk and on a model of the index it must write, from the
// layout tables: the position of each packet counted by hand.
class Recording
{
public:
    explicit Recording(std::string const &path) : m_chunk(OpenChunk(path, eCreateOrTruncate)) {}

    // The header takes space in the file like any packet and is indexed at time kTop, so it comes
    // last among the entries of its stream.
    void AddStream(std::uint16_t stream, Bytes const &header)
    {
        m_chunk->AddStream(stream, header.data(), static_cast<std::uint32_t>(header.size()));
        Note(stream, kTop, 0, 0, static_cast<std::uint32_t>(header.size()));
    }
    void Append(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags, std::uint32_t size)
    {
        Bytes const payload(size, static_cast<unsigned char>(time));
        m_chunk->AppendPacket(stream, time, duration, flags, payload.data(), size);
        Note(stream, time, duration, flags, size);
    }
    // Only the index entry goes. The position count stays, because the packet's bytes remain in
    // the file and later packets still follow them.
    void Delete(std::uint16_t stream, std::uint32_t time)
    {
        m_chunk->DeleteSample(stream, time);
        m_model[stream].erase(time);
    }
    // Closes the chunk; the index packet it must have written behind the last packet.
    Bytes ExpectedIndexPacket()
    {
        // Closing writes the index, and the chunk is released before the test reads the file.
        // Nothing can be appended to this object afterwards.
        m_chunk->CloseChunk();
        m_chunk.reset();
        std::vector<Group> groups;
        // The starting 28 already covers the index's own group with its single entry, 6 + 21
        // bytes, since that group is added only after the loop. A single stream with just its
        // header gives 28 + 6 + 21 = 55.
        std::uint32_t size = 28;
        for (auto const &s : m_model) {
            // A stream whose entries were all deleted gets no group.
            if (s.second.empty())
                continue;
            Group g{s.first, {}};
            for (auto const &e : s.second)
                g.entries.push_back(e.second);
            size += 6 + 21 * static_cast<std::uint32_t>(g.entries.size());
            groups.push_back(g);
        }
        // Built last because its entry records the finished size. It stands in front of the stream
        // groups and points at m_end, where the index packet itself begins.
        groups.insert(groups.begin(), Group{254, {Entry{size, kTop, m_end, 0, 0}}});
        return Packet(254, kTop, 0, 0, IndexPayload(groups));
    }
    std::uint64_t End() const { return m_end; }

private:
    void Note(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags, std::uint32_t size)
    {
        // The entry takes the position before it is advanced, since that is where this packet
        // starts. A second packet at the same time replaces the entry.
        m_model[stream][time] = Entry{size, time, m_end, flags, duration};
        // Each packet takes 20 bytes besides its payload. A 3-byte header written first sits at
        // 25, and the next packet starts at 48.
        m_end += 20 + size;
    }

    std::unique_ptr<FileChunk> m_chunk;
    std::map<std::uint16_t, std::map<std::uint32_t, Entry>> m_model;
    // Where the first packet starts in a new file.
    std::uint64_t m_end = 25;
};

} // namespace

TEST(IndexAppend, IndexWrittenAtCloseMatchesTheLayout)
{
    struct Case
    {
        char const *name;
        std::function<void(Recording &)> record;
    };
    Case const cases[] = {
        {"a stream without packets", [](Recording &r) { r.AddStream(7, Bytes{1, 2, 3}); }},
        {"two streams, one packet out of time order, one deleted",
         [](Recording &r) {
             // The packet for time 80 is written at 125 and the one for 40 at 149, yet the index
             // must list 40 first, because entries are ordered by time and not by position. The
             // deleted packet still counts, so the index starts at 203.
             r.AddStream(1, Bytes{'h', 'd', 'r'});
             r.AddStream(2, Bytes{'h', 'd', 'r'});
             r.Append(1, 0, 40, 1, 4);
             r.Append(2, 0, 0, 0, 10);
             r.Append(1, 80, 40, 0, 4);
             r.Append(1, 40, 40, 0, 4);
             r.Append(2, 33, 33, 0, 10);
             r.Delete(2, 33);
         }},
        {"a recording across many blocks, streams interleaved, deletes and late packets",
         [](Recording &r) {
             r.AddStream(0, Bytes(40, 0x11));
             r.AddStream(253, Bytes(5, 0x22));
             for (std::uint32_t i = 0; i < 3000; ++i) {
                 r.Append(0, i * 33, 33, i % 30 ? 0 : 1, 1 + i % 7);
                 if (i % 3 == 0)
                     r.Append(253, i * 11, 0, 2, 3);
             }
             // Removes the first packet, the pair on either side of 512, and the last. Time 33 *
             // 512 is then used again and must point at the new, later packet, while 17 becomes
             // the earliest entry of stream 0.
             for (std::uint32_t t : {0u, 33u * 511, 33u * 512, 33u * 2999})
                 r.Delete(0, t);
             r.Append(0, 33u * 512, 5, 0, 9);
             r.Append(0, 17, 5, 0, 9);
             r.Append(0, 33u * 3000, 33, 0, 2);
         }},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string const path = dir.File("index.vrix");
        Recording r(path);
        c.record(r);
        std::uint64_t const at = r.End();
        // Must come before the file is read, because this call closes the chunk and so writes the
        // index.
        Bytes const want = r.ExpectedIndexPacket();
        Bytes const file = ReadFile(path);
        // Nothing may follow the index packet. The check is fatal because the comparison below
        // would otherwise read past the end of a shorter file.
        ASSERT_EQ(file.size(), at + want.size());
        // The eight bytes at offset 9 hold the position of the index packet, little-endian.
        EXPECT_EQ(GetLE64(file.data() + 9), at);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), file.begin() + static_cast<std::ptrdiff_t>(at)));
    }
}
