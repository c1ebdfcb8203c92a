#pragma once
// The in-memory index of a chunk: per stream, a map from presentation time to entry in which
// every key keeps one version per undo level, so that the chunks of an undo stack share the
// maps and each sees them at its own level.
#include "container/format/VrixLayout.h"
#include "container/format/VrixPacket.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace Vrix {

template <class Key, class T, class Compare = std::less<Key>,
          class Alloc = std::allocator<std::pair<const Key, T>>>
class multi_level_map
{
public:
    // One version of a key: the key, the level it belongs to, whether it hides the key from
    // that level up, and the value. The level sits in the padding after the key, so that a
    // version costs no more than its key and value.
    struct value_type
    {
        value_type() : first(), level(0), erased(false), second() {}
        value_type(Key const &k, T const &v) : first(k), level(0), erased(false), second(v) {}
        value_type(Key const &k, T &&v) : first(k), level(0), erased(false), second(std::move(v)) {}
        template <class A, class B>
        value_type(std::pair<A, B> const &p) : first(p.first), level(0), erased(false), second(p.second)
        {
        }

        Key first;
        std::uint16_t level;
        bool erased;
        T second;
    };
    typedef value_type version;

private:
    // The versions in key order, each key's versions side by side in ascending level, held in
    // blocks of a few hundred so that an insertion anywhere moves few of them. A key's versions
    // never span two blocks; no block is empty.
    typedef std::vector<value_type, typename std::allocator_traits<Alloc>::template rebind_alloc<value_type>> block;
    static constexpr std::size_t kBlockMax = 512;

    struct position
    {
        std::size_t b = 0, i = 0;
    };

public:
    // Iterates the keys visible at one level; it stands on the first version of a key.
    class iterator
    {
    public:
        typedef std::bidirectional_iterator_tag iterator_category;
        typedef multi_level_map::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef value_type *pointer;
        typedef value_type &reference;

        iterator() : m_owner(nullptr), m_level(0) {}
        reference operator*() const { return *visible(); }
        pointer operator->() const { return visible(); }
        // Level of the version seen at this iterator's level.
        std::uint16_t level() const { return visible()->level; }
        // The key, the same in each of its versions: none is looked up for it.
        Key const &key() const { return m_owner->at(m_pos).first; }
        iterator &operator++()
        {
            m_pos = m_owner->nextKey(m_pos);
            skipForward();
            return *this;
        }
        iterator operator++(int)
        {
            iterator r = *this;
            ++*this;
            return r;
        }
        iterator &operator--()
        {
            do {
                m_pos = m_owner->previousKey(m_pos);
            } while (!m_owner->atBegin(m_pos) && !m_owner->visibleAt(m_pos, m_level));
            return *this;
        }
        iterator operator--(int)
        {
            iterator r = *this;
            --*this;
            return r;
        }
        bool operator==(iterator const &o) const { return m_pos.b == o.m_pos.b && m_pos.i == o.m_pos.i; }
        bool operator!=(iterator const &o) const { return !(*this == o); }

    private:
        friend class multi_level_map;
        iterator(multi_level_map const *owner, position pos, std::uint16_t level)
            : m_owner(owner), m_pos(pos), m_level(level)
        {
        }
        void skipForward()
        {
            while (!m_owner->atEnd(m_pos) && !m_owner->visibleAt(m_pos, m_level))
                m_pos = m_owner->nextKey(m_pos);
        }
        value_type *visible() const { return const_cast<value_type *>(m_owner->versionAt(m_pos, m_level)); }

        multi_level_map const *m_owner;
        position m_pos;
        std::uint16_t m_level;
    };

    multi_level_map() : m_topLevel(1), m_changes(0) {}

    // Grows with every change of the map, so that positions remembered elsewhere can be checked.
    std::uint64_t Changes() const { return m_changes; }

    iterator begin(std::uint16_t level)
    {
        iterator it(this, position(), level);
        it.skipForward();
        return it;
    }
    iterator end(std::uint16_t level) { return iterator(this, endPosition(), level); }

    iterator find(Key const &key, std::uint16_t level)
    {
        position p = lowerBound(key);
        if (atEnd(p) || !equal(at(p).first, key) || !visibleAt(p, level))
            return end(level);
        return iterator(this, p, level);
    }
    iterator lower_bound(Key const &key, std::uint16_t level)
    {
        iterator it(this, lowerBound(key), level);
        it.skipForward();
        return it;
    }
    iterator upper_bound(Key const &key, std::uint16_t level)
    {
        position p = lowerBound(key);
        if (!atEnd(p) && equal(at(p).first, key))
            p = nextKey(p);
        iterator it(this, p, level);
        it.skipForward();
        return it;
    }
    std::pair<iterator, iterator> equal_range(Key const &key, std::uint16_t level)
    {
        return std::make_pair(lower_bound(key, level), upper_bound(key, level));
    }

    std::uint32_t size(std::uint16_t level) const
    {
        for (LevelCount const &c : m_counts)
            if (c.level == level)
                return c.count;
        std::uint32_t n = 0;
        for (position p; !atEnd(p); p = nextKey(p))
            if (visibleAt(p, level))
                ++n;
        m_counts.push_back(LevelCount{level, n});
        return n;
    }
    bool empty(std::uint16_t level) const { return size(level) == 0; }

    std::pair<iterator, bool> insert(value_type kv, std::uint16_t level)
    {
        position p;
        if (appendPosition(kv.first, p))
            return std::make_pair(appendAt(p, std::move(kv), level), true);
        return insertFrom(lowerBound(kv.first), std::move(kv), level);
    }

    // Where a key not visible at a level would go, found before the caller commits to adding it
    // (one search for the check and the insertion); good while the map is unchanged.
    class slot
    {
        friend class multi_level_map;
        position m_pos;
        std::uint64_t m_changes = ~0ull;
        bool m_free = false;
        bool m_append = false;   // a new key at the end, or in front of the last key only

    public:
        // Whether the key is not visible at the level asked for.
        bool free() const { return m_free; }
    };
    slot find_slot(Key const &key, std::uint16_t level) const
    {
        slot s;
        s.m_changes = m_changes;
        if (appendPosition(key, s.m_pos)) {
            s.m_free = s.m_append = true;
            return s;
        }
        s.m_pos = lowerBound(key);
        s.m_free = atEnd(s.m_pos) || !equal(at(s.m_pos).first, key) || !visibleAt(s.m_pos, level);
        return s;
    }
    // insert() at a slot found for the same key and level.
    std::pair<iterator, bool> insert_at(slot const &s, value_type &&kv, std::uint16_t level)
    {
        if (s.m_changes != m_changes)
            return insert(std::move(kv), level);
        if (s.m_append)
            return std::make_pair(appendAt(s.m_pos, std::move(kv), level), true);
        return insertFrom(s.m_pos, std::move(kv), level);
    }

private:
    // Where a key new to the map goes when it lies above every key, or between the last two
    // keys (appending in time order in front of a stream header's entry): found with a few
    // comparisons in the last block. False for any other key, including one the map has.
    bool appendPosition(Key const &key, position &out) const
    {
        if (m_blocks.empty())
            return false;
        block const &last = m_blocks.back();
        std::size_t const n = last.size();
        Key const &top = last[n - 1].first;
        if (m_less(top, key)) {
            out = position{m_blocks.size() - 1, n};
            return true;
        }
        if (!m_less(key, top))
            return false;
        std::size_t g = n - 1;   // first version of the last key
        while (g > 0 && !m_less(last[g - 1].first, top))
            --g;
        if (g == 0 || !m_less(last[g - 1].first, key))
            return false;
        out = position{m_blocks.size() - 1, g};
        return true;
    }
    // Puts a new key's only version at a position appendPosition() found. A full block is not
    // split: the new version and the versions behind it start the next block, so that the full
    // one keeps no slack.
    iterator appendAt(position p, value_type &&kv, std::uint16_t level)
    {
        ++m_changes;
        kv.level = level;
        kv.erased = false;
        block &blk = m_blocks[p.b];
        if (blk.size() >= kBlockMax) {
            block next;
            next.reserve(std::max<std::size_t>(8, blk.size() - p.i + 1));
            next.push_back(std::move(kv));
            next.insert(next.end(), std::make_move_iterator(blk.begin() + static_cast<std::ptrdiff_t>(p.i)),
                        std::make_move_iterator(blk.end()));
            blk.erase(blk.begin() + static_cast<std::ptrdiff_t>(p.i), blk.end());
            m_blocks.push_back(std::move(next));
            p = position{m_blocks.size() - 1, 0};
        } else {
            if (blk.size() == blk.capacity())
                blk.reserve(blk.size() >= 64 ? kBlockMax : std::max<std::size_t>(8, blk.size() + blk.size() / 2));
            if (p.i == blk.size()) {
                blk.push_back(std::move(kv));
            } else if (p.i + 1 == blk.size()) {
                blk.push_back(std::move(blk.back()));
                blk[p.i] = std::move(kv);
            } else {
                blk.insert(blk.begin() + static_cast<std::ptrdiff_t>(p.i), std::move(kv));
            }
        }
        for (LevelCount &c : m_counts)
            if (c.level >= level)
                ++c.count;
        return iterator(this, p, level);
    }

    std::pair<iterator, bool> insertFrom(position p, value_type &&kv, std::uint16_t level)
    {
        ++m_changes;
        if (atEnd(p) || !equal(at(p).first, kv.first)) {
            kv.level = level;
            kv.erased = false;
            position const at = put(p, std::move(kv));
            for (LevelCount &c : m_counts)
                if (c.level >= level)
                    ++c.count;
            // The key's only version: where it went is where its versions begin.
            return std::make_pair(iterator(this, at, level), true);
        }
        position const group = p;
        block &blk = m_blocks[p.b];
        std::size_t i = p.i;
        while (i < blk.size() && equal(blk[i].first, kv.first) && blk[i].level < level)
            ++i;
        if (i < blk.size() && equal(blk[i].first, kv.first) && blk[i].level == level) {
            if (!blk[i].erased)
                return std::make_pair(iterator(this, group, level), false);
            blk[i].second = std::move(kv.second);
            blk[i].erased = false;
        } else {
            Key const key = kv.first;
            kv.level = level;
            kv.erased = false;
            put(position{p.b, i}, std::move(kv));
            m_counts.clear();
            return std::make_pair(iterator(this, lowerBound(key), level), true);
        }
        m_counts.clear();
        return std::make_pair(iterator(this, lowerBound(kv.first), level), true);
    }

public:

    // Inserts entries given in ascending key order, each as insert() would (the first of equal
    // keys stays); into an empty map they are laid down without searching.
    template <class It>
    void insert_sorted(It first, It last, std::uint16_t level)
    {
        if (!m_blocks.empty()) {
            for (; first != last; ++first)
                insert(*first, level);
            return;
        }
        ++m_changes;
        m_counts.clear();
        block current;
        std::uint32_t kept = 0;
        for (; first != last; ++first) {
            if (!current.empty() && !m_less(current.back().first, first->first))
                continue;   // not above the last one: an equal key, the first stays
            if (current.size() == kBlockMax) {
                m_blocks.push_back(std::move(current));
                current = block();
            }
            if (current.empty())
                current.reserve(std::min<std::size_t>(kBlockMax, static_cast<std::size_t>(std::distance(first, last))));
            current.push_back(*first);
            current.back().level = level;
            current.back().erased = false;
            ++kept;
        }
        if (!current.empty())
            m_blocks.push_back(std::move(current));
        // Each key once, at this level: counted here instead of by a walk at the first ask.
        m_counts.push_back(LevelCount{level, kept});
    }

    // Hides the key from `level` upward; returns the next position visible at `level`.
    iterator erase(iterator pos, std::uint16_t level)
    {
        ++m_changes;
        Key const key = at(pos.m_pos).first;
        block &blk = m_blocks[pos.m_pos.b];
        std::size_t i = pos.m_pos.i;
        while (i < blk.size() && equal(blk[i].first, key) && blk[i].level < level)
            ++i;
        if (i < blk.size() && equal(blk[i].first, key) && blk[i].level == level) {
            blk[i].erased = true;
        } else {
            value_type e = blk[pos.m_pos.i];
            e.level = level;
            e.erased = true;
            put(position{pos.m_pos.b, i}, std::move(e));
        }
        m_counts.clear();
        return upper_bound(key, level);
    }

    std::uint32_t PushLevel() { return ++m_topLevel; }
    std::uint32_t TopLevel() const { return m_topLevel; }
    void SetTopLevel(std::uint32_t level) { m_topLevel = level; }

    void DiscardLevel(std::uint16_t level)
    {
        ++m_changes;
        for (block &blk : m_blocks)
            blk.erase(std::remove_if(blk.begin(), blk.end(), [level](value_type const &v) { return v.level == level; }),
                      blk.end());
        m_blocks.erase(std::remove_if(m_blocks.begin(), m_blocks.end(), [](block const &b) { return b.empty(); }),
                       m_blocks.end());
        m_counts.clear();
    }

    void clear()
    {
        ++m_changes;
        m_blocks.clear();
        m_counts.clear();
    }

    // Calls f(version) for every key visible at `level`, in key order: one pass over the
    // blocks, no search.
    template <class F>
    void ForEachVisible(std::uint16_t level, F f) const
    {
        for (block const &blk : m_blocks) {
            std::size_t i = 0;
            while (i < blk.size()) {
                Key const &key = blk[i].first;
                value_type const *seen = nullptr;
                for (; i < blk.size() && equal(blk[i].first, key); ++i)
                    if (blk[i].level <= level)
                        seen = &blk[i];
                if (seen && !seen->erased)
                    f(*seen);
            }
        }
    }

    // The version of `key` seen at `level`, or null.
    version const *VersionAt(Key const &key, std::uint16_t level) const
    {
        position p = lowerBound(key);
        if (atEnd(p) || !equal(at(p).first, key))
            return nullptr;
        version const *v = versionAt(p, level);
        return v && !v->erased ? v : nullptr;
    }

    // Versions stored at all levels, erased ones included: at least as many as any level sees.
    std::size_t StoredVersions() const
    {
        std::size_t n = 0;
        for (block const &b : m_blocks)
            n += b.size();
        return n;
    }

    // Heap bytes held (for measurements).
    std::size_t MemoryUsed() const
    {
        std::size_t n = m_blocks.capacity() * sizeof(block);
        for (block const &b : m_blocks)
            n += b.capacity() * sizeof(value_type);
        return n;
    }

private:
    bool equal(Key const &a, Key const &b) const { return !m_less(a, b) && !m_less(b, a); }
    value_type const &at(position p) const { return m_blocks[p.b][p.i]; }
    position endPosition() const { return position{m_blocks.size(), 0}; }
    bool atEnd(position p) const { return p.b >= m_blocks.size(); }
    bool atBegin(position p) const { return p.b == 0 && p.i == 0; }

    // First version whose key is not less than `key`.
    position lowerBound(Key const &key) const
    {
        if (m_blocks.empty())
            return endPosition();
        // Appending in time order lands among the last few versions (in front of a stream
        // header's entry, which has the largest time): found there without a search.
        // A look-up elsewhere pays one comparison for this.
        block const &last = m_blocks.back();
        std::size_t i = last.size();
        if (!m_less(key, last.front().first)) {
            // In the last block (a key's versions never span two) or past it.
            std::size_t const stop = i > 4 ? i - 4 : 0;
            while (i > stop && !m_less(last[i - 1].first, key))
                --i;
            if (i == last.size())
                return endPosition();
            if (i == stop)
                i = static_cast<std::size_t>(
                    std::lower_bound(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(stop), key,
                                     [this](value_type const &v, Key const &k) { return m_less(v.first, k); }) -
                    last.begin());
            return position{m_blocks.size() - 1, i};
        }
        // The first block whose last key is not less than `key`.
        std::size_t lo = 0, hi = m_blocks.size();
        while (lo < hi) {
            std::size_t mid = (lo + hi) / 2;
            if (m_less(m_blocks[mid].back().first, key))
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo == m_blocks.size())
            return endPosition();
        block const &blk = m_blocks[lo];
        i = static_cast<std::size_t>(
            std::lower_bound(blk.begin(), blk.end(), key,
                             [this](value_type const &v, Key const &k) { return m_less(v.first, k); }) -
            blk.begin());
        return position{lo, i};
    }
    // The first version of the next key.
    position nextKey(position p) const
    {
        block const &blk = m_blocks[p.b];
        Key const &key = blk[p.i].first;
        std::size_t i = p.i + 1;
        while (i < blk.size() && equal(blk[i].first, key))
            ++i;
        if (i < blk.size())
            return position{p.b, i};
        return position{p.b + 1, 0};
    }
    // The first version of the key before; begin stays begin.
    position previousKey(position p) const
    {
        if (atBegin(p))
            return p;
        if (p.i == 0) {
            p.b -= 1;
            p.i = m_blocks[p.b].size();
        }
        block const &blk = m_blocks[p.b];
        std::size_t i = p.i - 1;
        Key const &key = blk[i].first;
        while (i > 0 && equal(blk[i - 1].first, key))
            --i;
        return position{p.b, i};
    }
    // Newest version of the key at p with a level at most `level` (erased or not), or null.
    value_type const *versionAt(position p, std::uint16_t level) const
    {
        block const &blk = m_blocks[p.b];
        Key const &key = blk[p.i].first;
        value_type const *found = nullptr;
        for (std::size_t i = p.i; i < blk.size() && equal(blk[i].first, key) && blk[i].level <= level; ++i)
            found = &blk[i];
        return found;
    }
    bool visibleAt(position p, std::uint16_t level) const
    {
        value_type const *v = versionAt(p, level);
        return v && !v->erased;
    }
    // Puts v before position p (the end of the last block when p is the end); splits a block
    // grown too large at a key boundary near its middle. Returns where v is.
    position put(position p, value_type &&v)
    {
        if (m_blocks.empty()) {
            m_blocks.emplace_back();
            p = position{0, 0};
        } else if (atEnd(p)) {
            p = position{m_blocks.size() - 1, m_blocks.back().size()};
        }
        block &blk = m_blocks[p.b];
        bool const last = p.b + 1 == m_blocks.size();
        if (blk.size() == blk.capacity()) {
            // Grows by half (little slack); the last block, where appending in time order goes,
            // takes its full size at once once it is no longer small.
            std::size_t const grown = last && blk.size() >= 64 ? kBlockMax + 1
                                                                : std::max<std::size_t>(8, blk.size() + blk.size() / 2);
            blk.reserve(grown);
        }
        if (p.i + 1 == blk.size()) {
            // In front of the last version (appending before a stream header's entry).
            blk.push_back(std::move(blk.back()));
            blk[p.i] = std::move(v);
        } else {
            blk.insert(blk.begin() + static_cast<std::ptrdiff_t>(p.i), std::move(v));
        }
        if (blk.size() <= kBlockMax)
            return p;
        std::size_t cut = blk.size() / 2;
        bool const appending = last && p.i + 4 >= blk.size();
        if (appending) {
            // Appending: this block stays full and the new one starts behind the new version.
            cut = p.i + 1;
            while (cut < blk.size() && equal(blk[cut].first, blk[cut - 1].first))
                ++cut;
            if (cut == blk.size()) {
                cut = p.i;
                while (cut > 0 && equal(blk[cut].first, blk[cut - 1].first))
                    --cut;
            }
            if (cut == 0)
                cut = blk.size() / 2;
        }
        while (cut < blk.size() && equal(blk[cut].first, blk[cut - 1].first))
            ++cut;
        if (cut == blk.size())
            return p;   // one key's versions fill the block
        block upper(std::make_move_iterator(blk.begin() + static_cast<std::ptrdiff_t>(cut)),
                    std::make_move_iterator(blk.end()));
        blk.erase(blk.begin() + static_cast<std::ptrdiff_t>(cut), blk.end());
        if (blk.capacity() > blk.size() + blk.size() / 16)
            blk.shrink_to_fit();
        m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(p.b + 1), std::move(upper));
        return p.i < cut ? p : position{p.b + 1, p.i - cut};
    }

    std::vector<block> m_blocks;
    std::uint32_t m_topLevel;
    std::uint64_t m_changes;
    Compare m_less;
    // Visible keys per level as last counted (a few levels: a short list, searched in order).
    struct LevelCount
    {
        std::uint16_t level;
        std::uint32_t count;
    };
    mutable std::vector<LevelCount> m_counts;
};

// A packet kept in an index entry in cache mode: one pointer wide while empty, as it is for
// every entry that is not cached.
class StoredPacket
{
public:
    StoredPacket() = default;
    StoredPacket(StoredPacket const &o) : m_packet(o.m_packet ? new boost::shared_ptr<VrixPacket>(*o.m_packet) : nullptr) {}
    StoredPacket &operator=(StoredPacket const &o)
    {
        if (this != &o)
            m_packet.reset(o.m_packet ? new boost::shared_ptr<VrixPacket>(*o.m_packet) : nullptr);
        return *this;
    }
    StoredPacket(StoredPacket &&) = default;
    StoredPacket &operator=(StoredPacket &&) = default;
    StoredPacket &operator=(boost::shared_ptr<VrixPacket> const &p)
    {
        m_packet.reset(p ? new boost::shared_ptr<VrixPacket>(p) : nullptr);
        return *this;
    }
    explicit operator bool() const { return m_packet && *m_packet; }
    VrixPacket *operator->() const { return m_packet->get(); }

private:
    std::unique_ptr<boost::shared_ptr<VrixPacket>> m_packet;
};

// One packet of a stream in the index.
struct TOCEntry
{
    std::uint32_t m_payloadLength = 0;
    std::uint64_t m_offset = 0;
    std::uint8_t m_flags = 0;
    std::uint32_t m_duration = 0;
    StoredPacket m_storedPacket;   // filled only in cache mode
};

typedef multi_level_map<std::uint32_t, TOCEntry> TOCMap;

// The index of one stream as one chunk sees it.
struct StreamTOC
{
    StreamTOC()
        : m_map(new TOCMap), m_level(1), m_cursorAtEnd(false), m_cursorTime(0), m_cacheMode(false),
          m_hintChanges(~0ull), m_hintOrdinal(0), m_hintTime(0)
    {
    }

    TOCMap::iterator Begin() const { return m_map->begin(m_level); }
    TOCMap::iterator End() const { return m_map->end(m_level); }
    TOCMap::iterator Find(std::uint32_t time) const { return m_map->find(time, m_level); }
    TOCMap::iterator LowerBound(std::uint32_t time) const { return m_map->lower_bound(time, m_level); }
    TOCMap::iterator UpperBound(std::uint32_t time) const { return m_map->upper_bound(time, m_level); }
    // The stream header's entry (at the time no packet has), or End().
    TOCMap::iterator HeaderEntry() const { return Find(kNoTime); }
    // Whether the entry belongs to this chunk's own level (else a chunk below holds its packet).
    bool IsOwn(TOCMap::iterator it) const { return it.level() == m_level; }
    bool IsOwn(TOCMap::version const &v) const { return v.level == m_level; }
    // Changes at this chunk's level: false when a live entry has the time already.
    bool Insert(std::uint32_t time, TOCEntry const &entry) const
    {
        return m_map->insert(TOCMap::value_type(time, entry), m_level).second;
    }
    // The same in two steps: the place looked up (and whether the time is free at this level),
    // then the entry put there.
    TOCMap::slot FindSlot(std::uint32_t time) const { return m_map->find_slot(time, m_level); }
    void InsertAt(TOCMap::slot const &s, std::uint32_t time, TOCEntry &&entry) const
    {
        m_map->insert_at(s, TOCMap::value_type(time, std::move(entry)), m_level);
    }
    // The same with the version built by the caller, so that the entry is moved only into place.
    void InsertAt(TOCMap::slot const &s, TOCMap::value_type &&version) const
    {
        m_map->insert_at(s, std::move(version), m_level);
    }
    TOCMap::iterator Erase(TOCMap::iterator it) const { return m_map->erase(it, m_level); }
    // The version of the time seen at this level, or null.
    TOCMap::version const *VersionAt(std::uint32_t time) const { return m_map->VersionAt(time, m_level); }
    std::uint32_t Size() const { return m_map->size(m_level); }
    // The cursor's entry, or End(). The cursor is kept as a time so that changes to the map
    // never leave it dangling: an entry deleted under it moves it on to the next one.
    TOCMap::iterator Cursor() const
    {
        if (m_cursorAtEnd)
            return End();
        // The entry set last, while nothing changed the map (reading a stream in order).
        if (m_cursorHintMap == m_map.get() && m_cursorHintChanges == m_map->Changes() && m_cursorHintLevel == m_level &&
            m_cursorHint.key() == m_cursorTime)
            return m_cursorHint;
        return m_map->lower_bound(m_cursorTime, m_level);
    }
    void SetCursor(TOCMap::iterator it)
    {
        m_cursorAtEnd = (it == End());
        m_cursorTime = m_cursorAtEnd ? 0 : it.key();
        m_cursorHintMap = m_cursorAtEnd ? nullptr : m_map.get();
        m_cursorHint = it;
        m_cursorHintChanges = m_map->Changes();
        m_cursorHintLevel = m_level;
    }
    void ResetCursor()
    {
        m_cursorAtEnd = false;
        m_cursorTime = 0;
        m_cursorHintMap = nullptr;
    }
    // The entry `ordinal` steps from the first, or End(). Stepping starts from the entry found
    // last while the map is unchanged, so that walking a stream by ordinal stays linear.
    TOCMap::iterator AtOrdinal(std::uint32_t ordinal) const
    {
        std::uint32_t const n = Size();
        if (ordinal >= n)
            return End();
        TOCMap::iterator it = Begin();
        std::uint32_t at = 0;
        if (m_hintChanges == m_map->Changes() && m_hintOrdinal < n) {
            std::uint32_t const fromHint = ordinal > m_hintOrdinal ? ordinal - m_hintOrdinal : m_hintOrdinal - ordinal;
            if (fromHint < ordinal) {
                it = Find(m_hintTime);
                at = m_hintOrdinal;
            }
        }
        for (; at < ordinal; ++at)
            ++it;
        for (; at > ordinal; --at)
            --it;
        m_hintChanges = m_map->Changes();
        m_hintOrdinal = ordinal;
        m_hintTime = it->first;
        return it;
    }

    boost::shared_ptr<TOCMap> m_map;
    std::uint16_t m_level;
    bool m_cursorAtEnd;
    std::uint32_t m_cursorTime;
    bool m_cacheMode;
    mutable std::uint64_t m_hintChanges;
    mutable std::uint32_t m_hintOrdinal;
    mutable std::uint32_t m_hintTime;
    // The cursor's entry as an iterator, valid while the same map at the same level is unchanged.
    TOCMap const *m_cursorHintMap = nullptr;
    TOCMap::iterator m_cursorHint;
    std::uint64_t m_cursorHintChanges = 0;
    std::uint16_t m_cursorHintLevel = 0;
};

class IIChunkTOC
{
public:
    virtual std::vector<std::uint16_t> GetStreamIDs() = 0;
    virtual std::vector<std::uint32_t> GetPresentationTimes(std::uint16_t stream) = 0;
    virtual std::uint32_t GetPacketSize(std::uint16_t stream, std::uint32_t time) = 0;
    virtual std::uint64_t GetPacketOffset(std::uint16_t stream, std::uint32_t time) = 0;
    virtual std::uint8_t GetPacketFlags(std::uint16_t stream, std::uint32_t time) = 0;
    virtual std::uint32_t GetPacketDuration(std::uint16_t stream, std::uint32_t time) = 0;

protected:
    ~IIChunkTOC() = default;
};

class ChunkTOC : public IIChunkTOC
{
public:
    ChunkTOC() = default;
    virtual ~ChunkTOC() = default;

    std::vector<std::uint16_t> GetStreamIDs() override;
    std::vector<std::uint32_t> GetPresentationTimes(std::uint16_t stream) override;
    std::uint32_t GetPacketSize(std::uint16_t stream, std::uint32_t time) override;
    std::uint64_t GetPacketOffset(std::uint16_t stream, std::uint32_t time) override;
    std::uint8_t GetPacketFlags(std::uint16_t stream, std::uint32_t time) override;
    std::uint32_t GetPacketDuration(std::uint16_t stream, std::uint32_t time) override;

    // Drops the top level of every map this chunk views at that level (an undo layer going).
    void PopLevels();

    StreamTOC &operator[](std::uint16_t stream) { return m_streams[stream]; }
    StreamTOC const &operator[](std::uint16_t stream) const { return m_streams[stream]; }

private:
    TOCEntry const *VisibleEntry(std::uint16_t stream, std::uint32_t time);

    StreamTOC m_streams[kNumStreamTOCs];
};

} // namespace Vrix
