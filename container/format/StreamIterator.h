#pragma once
// Walks the packets of one stream of a container file by their ordinal in the stream's index.
// Iterators of one file share a lock, so that worker threads may each walk a stream of it.
#include "container/format/VrixPacket.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace Vrix {

class CVRIXFile;

class VrixStreamIterator
{
public:
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef boost::shared_ptr<VrixPacket> value_type;
    typedef std::ptrdiff_t difference_type;
    typedef boost::shared_ptr<VrixPacket> pointer;
    typedef boost::shared_ptr<VrixPacket> reference;

    struct vrix_holder;

    VrixStreamIterator();
    VrixStreamIterator(char const *const path, unsigned short stream);
    VrixStreamIterator(std::string const &path, unsigned short stream);
    VrixStreamIterator(boost::shared_ptr<CVRIXFile> const &file, unsigned short stream);
    VrixStreamIterator(VrixStreamIterator const &other, unsigned short stream);
    VrixStreamIterator(VrixStreamIterator const &other);
    VrixStreamIterator &operator=(VrixStreamIterator const &other);
    ~VrixStreamIterator();

    boost::shared_ptr<VrixPacket> operator*() const;
    boost::shared_ptr<VrixPacket> operator->() const;
    std::uint32_t presentation_time() const;

    VrixStreamIterator &operator++();
    VrixStreamIterator &operator--();
    VrixStreamIterator operator++(int);
    VrixStreamIterator operator--(int);

    // The packets from here on, up to `count` of them and not past `end`, appended to `out` as
    // dereferencing would give them one by one; the iterator moves behind them. Those the file
    // lets be read beside other readers are read outside the lock the file's iterators share.
    // A packet that cannot be read ends the run before it, and is read (and fails) first next time.
    void read_run(VrixStreamIterator const &end, std::size_t count, std::vector<boost::shared_ptr<VrixPacket> > &out);

    VrixStreamIterator make_end() const;
    void seek_to(std::uint32_t time);

    bool operator==(VrixStreamIterator const &other) const;
    bool operator!=(VrixStreamIterator const &other) const { return !(*this == other); }

    std::uint32_t index() const { return m_index; }
    unsigned short stream() const { return m_stream; }

private:
    void Start();

    std::uint32_t m_index;
    bool m_atEnd;
    unsigned short m_stream;
    boost::shared_ptr<vrix_holder> m_holder;
};

} // namespace Vrix
