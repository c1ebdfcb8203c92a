#pragma once
// The in-memory index of a chunk: per stream, a map from presentation time to entry in which
// every key keeps one version per undo level, so that the chunks of an undo stack share the
// maps and each sees them at its own level.
#include "container/format/VrixLayout.h"
#include "container/format/VrixPacket.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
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
    typedef std::pair<Key, T> value_type;
    struct version
    {
        value_type kv;
        std::uint16_t level;
        bool erased;
    };
    typedef std::vector<version> version_list;   // ascending level
    typedef std::map<Key, version_list, Compare,
                     typename std::allocator_traits<Alloc>::template rebind_alloc<
                         std::pair<const Key, version_list>>>
        key_map;

    // Iterates the keys visible at one level.
    class iterator
    {
    public:
        typedef std::bidirectional_iterator_tag iterator_category;
        typedef multi_level_map::value_type value_type;
        typedef std::ptrdiff_t difference_type;
        typedef value_type *pointer;
        typedef value_type &reference;

        iterator() : m_map(nullptr), m_level(0) {}
        reference operator*() const { return visible()->kv; }
        pointer operator->() const { return &visible()->kv; }
        // Level of the version seen at this iterator's level.
        std::uint16_t level() const { return visible()->level; }
        iterator &operator++()
        {
            ++m_it;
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
                --m_it;
            } while (m_it != m_map->begin() && !m_owner->visibleAt(m_it->second, m_level));
            return *this;
        }
        iterator operator--(int)
        {
            iterator r = *this;
            --*this;
            return r;
        }
        bool operator==(iterator const &o) const { return m_it == o.m_it; }
        bool operator!=(iterator const &o) const { return m_it != o.m_it; }

    private:
        friend class multi_level_map;
        iterator(multi_level_map const *owner, key_map *map, typename key_map::iterator it, std::uint16_t level)
            : m_owner(owner), m_map(map), m_it(it), m_level(level)
        {
        }
        void skipForward()
        {
            while (m_it != m_map->end() && !m_owner->visibleAt(m_it->second, m_level))
                ++m_it;
        }
        version *visible() const { return m_owner->versionAt(m_it->second, m_level); }

        multi_level_map const *m_owner = nullptr;
        key_map *m_map;
        typename key_map::iterator m_it;
        std::uint16_t m_level;
    };

    multi_level_map() : m_topLevel(1) {}

    iterator begin(std::uint16_t level)
    {
        iterator it(this, &m_keys, m_keys.begin(), level);
        it.skipForward();
        return it;
    }
    iterator end(std::uint16_t level) { return iterator(this, &m_keys, m_keys.end(), level); }

    iterator find(Key const &key, std::uint16_t level)
    {
        typename key_map::iterator it = m_keys.find(key);
        if (it == m_keys.end() || !visibleAt(it->second, level))
            return end(level);
        return iterator(this, &m_keys, it, level);
    }
    iterator lower_bound(Key const &key, std::uint16_t level)
    {
        iterator it(this, &m_keys, m_keys.lower_bound(key), level);
        it.skipForward();
        return it;
    }
    iterator upper_bound(Key const &key, std::uint16_t level)
    {
        iterator it(this, &m_keys, m_keys.upper_bound(key), level);
        it.skipForward();
        return it;
    }
    std::pair<iterator, iterator> equal_range(Key const &key, std::uint16_t level)
    {
        return std::make_pair(lower_bound(key, level), upper_bound(key, level));
    }

    std::uint32_t size(std::uint16_t level) const
    {
        typename std::map<std::uint16_t, std::uint32_t>::const_iterator c = m_counts.find(level);
        if (c != m_counts.end())
            return c->second;
        std::uint32_t n = 0;
        for (typename key_map::const_iterator it = m_keys.begin(); it != m_keys.end(); ++it)
            if (visibleAt(it->second, level))
                ++n;
        m_counts[level] = n;
        return n;
    }
    bool empty(std::uint16_t level) const { return size(level) == 0; }

    std::pair<iterator, bool> insert(value_type const &kv, std::uint16_t level)
    {
        std::pair<typename key_map::iterator, bool> r = m_keys.insert(std::make_pair(kv.first, version_list()));
        version_list &list = r.first->second;
        iterator pos(this, &m_keys, r.first, level);
        if (r.second) {
            list.push_back(version{kv, level, false});
            for (typename std::map<std::uint16_t, std::uint32_t>::iterator c = m_counts.lower_bound(level);
                 c != m_counts.end(); ++c)
                ++c->second;
            return std::make_pair(pos, true);
        }
        typename version_list::iterator v = list.begin();
        while (v != list.end() && v->level < level)
            ++v;
        if (v != list.end() && v->level == level) {
            if (!v->erased)
                return std::make_pair(pos, false);
            v->kv = kv;
            v->erased = false;
        } else {
            list.insert(v, version{kv, level, false});
        }
        m_counts.clear();
        return std::make_pair(pos, true);
    }

    // Hides the key from `level` upward; returns the next position visible at `level`.
    iterator erase(iterator pos, std::uint16_t level)
    {
        version_list &list = pos.m_it->second;
        typename version_list::iterator v = list.begin();
        while (v != list.end() && v->level < level)
            ++v;
        if (v != list.end() && v->level == level) {
            v->erased = true;
        } else {
            version e{pos.m_it->second.front().kv, level, true};
            list.insert(v, e);
        }
        m_counts.clear();
        iterator next(this, &m_keys, pos.m_it, level);
        ++next;
        return next;
    }

    std::uint32_t PushLevel() { return ++m_topLevel; }
    std::uint32_t TopLevel() const { return m_topLevel; }
    void SetTopLevel(std::uint32_t level) { m_topLevel = level; }

    void DiscardLevel(std::uint16_t level)
    {
        for (typename key_map::iterator it = m_keys.begin(); it != m_keys.end();) {
            version_list &list = it->second;
            for (typename version_list::iterator v = list.begin(); v != list.end();) {
                if (v->level == level)
                    v = list.erase(v);
                else
                    ++v;
            }
            if (list.empty())
                it = m_keys.erase(it);
            else
                ++it;
        }
        m_counts.clear();
    }

    void clear()
    {
        m_keys.clear();
        m_counts.clear();
    }

    // The version of `key` seen at `level`, or null.
    version const *VersionAt(Key const &key, std::uint16_t level) const
    {
        typename key_map::const_iterator it = m_keys.find(key);
        if (it == m_keys.end())
            return nullptr;
        version const *v = versionAt(it->second, level);
        return v && !v->erased ? v : nullptr;
    }

private:
    bool visibleAt(version_list const &list, std::uint16_t level) const
    {
        version const *v = versionAt(list, level);
        return v && !v->erased;
    }
    // Newest version at or below `level` (erased or not), or null.
    version *versionAt(version_list const &list, std::uint16_t level) const
    {
        version const *found = nullptr;
        for (typename version_list::const_iterator v = list.begin(); v != list.end() && v->level <= level; ++v)
            found = &*v;
        return const_cast<version *>(found);
    }

    key_map m_keys;
    std::uint32_t m_topLevel;
    mutable std::map<std::uint16_t, std::uint32_t> m_counts;
};

// One packet of a stream in the index.
struct TOCEntry
{
    std::uint32_t m_payloadLength = 0;
    std::uint64_t m_offset = 0;
    std::uint8_t m_flags = 0;
    std::uint32_t m_duration = 0;
    boost::shared_ptr<VrixPacket> m_storedPacket;   // filled only in cache mode
};

typedef multi_level_map<std::uint32_t, TOCEntry> TOCMap;

// The index of one stream as one chunk sees it.
struct StreamTOC
{
    StreamTOC() : m_map(new TOCMap), m_level(1), m_cursorAtEnd(false), m_cursorTime(0), m_cacheMode(false) {}

    TOCMap::iterator Begin() const { return m_map->begin(m_level); }
    TOCMap::iterator End() const { return m_map->end(m_level); }
    TOCMap::iterator Find(std::uint32_t time) const { return m_map->find(time, m_level); }
    std::uint32_t Size() const { return m_map->size(m_level); }
    // The cursor's entry, or End(). The cursor is kept as a time so that changes to the map
    // never leave it dangling: an entry deleted under it moves it on to the next one.
    TOCMap::iterator Cursor() const
    {
        return m_cursorAtEnd ? End() : m_map->lower_bound(m_cursorTime, m_level);
    }
    void SetCursor(TOCMap::iterator it)
    {
        m_cursorAtEnd = (it == End());
        m_cursorTime = m_cursorAtEnd ? 0 : it->first;
    }
    void ResetCursor()
    {
        m_cursorAtEnd = false;
        m_cursorTime = 0;
    }

    boost::shared_ptr<TOCMap> m_map;
    std::uint16_t m_level;
    bool m_cursorAtEnd;
    std::uint32_t m_cursorTime;
    bool m_cacheMode;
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
