/*
 * Steps through one stream of an open file by packet index, turning dereferences, seeks and
 * forward steps into calls on the file made under a lock. The lock sits in a holder found through
 * a process-wide registry keyed by the file's address, so iterators built apart on one file meet
 * in the same holder, and copies share it by pointer. An iterator's own index and end flag are not
 * guarded, so threads that share a file need an iterator each. read_run places a batch of reads
 * under the lock and carries them out after letting it go.
 */
#include "container/format/StreamIterator.h"

#include "container/format/VRIXFileBase.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <mutex>

namespace Vrix {

// One per open file: iterators built separately on the same file still serialise on one lock,
// since the chunk below keeps cursors and caches that every read changes.
struct VrixStreamIterator::vrix_holder
{
    explicit vrix_holder(boost::shared_ptr<CVRIXFile> const &file) : m_file(file) {}
    ~vrix_holder();

    static boost::shared_ptr<vrix_holder> ForFile(boost::shared_ptr<CVRIXFile> const &file);

    // Held until the registry entry has been dealt with, so the address that keys the entry cannot
    // pass to another file while the entry stands.
    boost::shared_ptr<CVRIXFile> m_file;
    boost::recursive_mutex m_lock;

private:
    // Weak pointers, so that the registry by itself keeps no file open: a holder dies with the
    // last iterator that uses it.
    typedef std::map<CVRIXFile const *, boost::weak_ptr<vrix_holder> > Registry;
    // Never destroyed, so that iterators that outlive main still find them.
    static std::mutex &RegistryMutex()
    {
        static std::mutex *m = new std::mutex;
        return *m;
    }
    static Registry &Holders()
    {
        static Registry *r = new Registry;
        return *r;
    }
};

// Finds the live holder or makes one, all under the registry lock, so two threads asking for the
// same file at once cannot make two. An entry whose holder has begun to die gives null from lock()
// and is filled again with a new holder.
boost::shared_ptr<VrixStreamIterator::vrix_holder>
VrixStreamIterator::vrix_holder::ForFile(boost::shared_ptr<CVRIXFile> const &file)
{
    std::lock_guard<std::mutex> guard(RegistryMutex());
    Registry &holders = Holders();
    boost::weak_ptr<vrix_holder> &slot = holders[file.get()];
    boost::shared_ptr<vrix_holder> holder = slot.lock();
    if (!holder) {
        holder.reset(new vrix_holder(file));
        slot = holder;
    }
    return holder;
}

VrixStreamIterator::vrix_holder::~vrix_holder()
{
    {
        std::lock_guard<std::mutex> guard(RegistryMutex());
        Registry &holders = Holders();
        Registry::iterator it = holders.find(m_file.get());
        // A holder made for the same file after this one began to die owns the slot now.
        if (it != holders.end() && it->second.expired())
            holders.erase(it);
    }
    // Let go after the registry lock: if this is the last reference the file closes here, and
    // lookups for other files need not wait for that.
    m_file.reset();
}

typedef boost::lock_guard<boost::recursive_mutex> HolderLock;

// Belongs to no file and stands at its end, so it equals any iterator that has reached its end and
// can close a loop over any stream.
VrixStreamIterator::VrixStreamIterator() : m_index(0), m_atEnd(true), m_stream(255) {}

VrixStreamIterator::VrixStreamIterator(char const *const path, unsigned short stream)
    : m_index(0), m_atEnd(true), m_stream(stream)
{
    boost::shared_ptr<CVRIXFile> file(new CVRIXFile(path, ReadWriteFlag(0), nullptr));
    m_holder = vrix_holder::ForFile(file);
    Start();
}

VrixStreamIterator::VrixStreamIterator(std::string const &path, unsigned short stream)
    : VrixStreamIterator(path.c_str(), stream)
{
}

// A null file leaves the iterator without a holder: it stays at its end, dereferences to null and
// ignores steps and seeks.
VrixStreamIterator::VrixStreamIterator(boost::shared_ptr<CVRIXFile> const &file, unsigned short stream)
    : m_index(0), m_atEnd(true), m_stream(stream)
{
    if (file) {
        m_holder = vrix_holder::ForFile(file);
        Start();
    }
}

// Starts at the first packet of the given stream, wherever the other iterator stands; only the
// holder is taken over.
VrixStreamIterator::VrixStreamIterator(VrixStreamIterator const &other, unsigned short stream)
    : m_index(0), m_atEnd(true), m_stream(stream), m_holder(other.m_holder)
{
    Start();
}

VrixStreamIterator::VrixStreamIterator(VrixStreamIterator const &other) = default;
VrixStreamIterator &VrixStreamIterator::operator=(VrixStreamIterator const &other) = default;
VrixStreamIterator::~VrixStreamIterator() = default;

void VrixStreamIterator::Start()
{
    m_index = 0;
    if (!m_holder) {
        m_atEnd = true;
        return;
    }
    HolderLock lock(m_holder->m_lock);
    m_atEnd = m_holder->m_file->GetNumSamples(m_stream) == 0;
}

boost::shared_ptr<VrixPacket> VrixStreamIterator::operator*() const
{
    if (m_atEnd || !m_holder)
        return boost::shared_ptr<VrixPacket>();
    HolderLock lock(m_holder->m_lock);
    return m_holder->m_file->GetPacketForStreamIndex(m_stream, m_index);
}

// Reads the packet anew at each use; the returned pointer keeps it alive to the end of the full
// expression. At the end it is null, so test for the end first.
boost::shared_ptr<VrixPacket> VrixStreamIterator::operator->() const
{
    return **this;
}

std::uint32_t VrixStreamIterator::presentation_time() const
{
    if (m_atEnd || !m_holder)
        return kNoTime;
    HolderLock lock(m_holder->m_lock);
    return m_holder->m_file->GetPacketTimeForStreamIndex(m_stream, m_index);
}

VrixStreamIterator &VrixStreamIterator::operator++()
{
    if (!m_holder || m_atEnd)
        return *this;
    HolderLock lock(m_holder->m_lock);
    ++m_index;
    // At or past the count: packets deleted meanwhile must not leave the iterator short of its end.
    m_atEnd = m_index >= m_holder->m_file->GetNumSamples(m_stream);
    return *this;
}

VrixStreamIterator &VrixStreamIterator::operator--()
{
    if (!m_holder)
        return *this;
    // From make_end() the index is the count, so one step back lands on the last packet: with 5
    // packets, 5 becomes 4. Index 0 stays 0.
    if (m_index != 0)
        --m_index;
    m_atEnd = false;
    return *this;
}

VrixStreamIterator VrixStreamIterator::operator++(int)
{
    VrixStreamIterator before(*this);
    ++*this;
    return before;
}

VrixStreamIterator VrixStreamIterator::operator--(int)
{
    VrixStreamIterator before(*this);
    --*this;
    return before;
}

void VrixStreamIterator::read_run(VrixStreamIterator const &end, std::size_t count,
                                  std::vector<boost::shared_ptr<VrixPacket> > &out)
{
    if (!m_holder || count == 0 || *this == end)
        return;
    if (m_atEnd) {
        out.push_back(**this);   // what dereferencing gives there, and ++ does not move
        return;
    }
    std::vector<SharedPacketRead> places(count);
    std::size_t placed = 0;
    std::uint32_t samples = 0;
    {
        HolderLock lock(m_holder->m_lock);
        CVRIXFile &file = *m_holder->m_file;
        samples = file.GetNumSamples(m_stream);
        // The steps ++ would take before meeting the end.
        VrixStreamIterator at(*this);
        std::size_t steps = 0;
        // Walks a copy, so this iterator moves only as packets are delivered. At index 7 of 10
        // samples with a count of 8 and make_end() as end, it stops after 3 steps.
        while (steps < count && at != end && !at.m_atEnd) {
            ++steps;
            ++at.m_index;
            at.m_atEnd = at.m_index >= samples;
        }
        placed = steps ? file.PlaceSharedReads(m_stream, m_index, steps, places.data()) : 0;
        if (placed == 0) {
            // No read could be placed: one packet is taken the ordinary way under the lock, so the
            // run still advances. If this throws, the index has not moved.
            out.push_back(file.GetPacketForStreamIndex(m_stream, m_index));
            ++m_index;
            m_atEnd = m_index >= samples;
            return;
        }
    }
    CVRIXFile const &file = *m_holder->m_file;
    for (std::size_t k = 0; k < placed; ++k) {
        boost::shared_ptr<VrixPacket> p = file.ReadSharedPacket(m_stream, places[k]);
        if (!p) {
            // Not the packet the index named: the ordinary read gives it, or its error.
            try {
                HolderLock lock(m_holder->m_lock);
                p = m_holder->m_file->GetPacketForStreamIndex(m_stream, m_index);
            } catch (...) {
                // For a later packet the error is held back, since those before it are already in
                // out; the index stays on the failed one.
                if (k == 0)
                    throw;
                return;
            }
        }
        out.push_back(p);
        ++m_index;
        m_atEnd = m_index >= samples;
    }
}

VrixStreamIterator VrixStreamIterator::make_end() const
{
    VrixStreamIterator end(*this);
    end.m_atEnd = true;
    if (m_holder) {
        HolderLock lock(m_holder->m_lock);
        // The index is set as well as the flag, so that stepping back from the end works.
        end.m_index = m_holder->m_file->GetNumSamples(m_stream);
    }
    return end;
}

void VrixStreamIterator::seek_to(std::uint32_t time)
{
    if (!m_holder)
        return;
    if (time == kNoTime) {
        *this = make_end();
        return;
    }
    // One lock over the seek and the question after it: the seek moves the file's own cursor for
    // the stream, and another iterator seeking in between would make GetStreamIndex answer for its
    // time.
    HolderLock lock(m_holder->m_lock);
    CVRIXFile &file = *m_holder->m_file;
    if (time == 0) {
        m_index = 0;
        m_atEnd = file.GetNumSamples(m_stream) == 0;
        return;
    }
    file.SeekStreamToPresentationTime(m_stream, time);
    m_index = file.GetStreamIndex(m_stream);
    m_atEnd = m_index >= file.GetNumSamples(m_stream);
}

// Two iterators at their ends are equal whatever their file or stream. Otherwise position, stream
// and holder must all match; comparing holders compares files, as a file has one live holder.
bool VrixStreamIterator::operator==(VrixStreamIterator const &other) const
{
    if (m_atEnd && other.m_atEnd)
        return true;
    return m_index == other.m_index && m_atEnd == other.m_atEnd && m_stream == other.m_stream &&
           m_holder == other.m_holder;
}

} // namespace Vrix
