/*
 * Builds packets and recycles their memory. MakePacket places the packet and its reference count
 * in one allocation taken through PacketAllocator, which draws single nodes from a locked free
 * list and returns them there when the last reference goes. Copy instead makes a separate heap
 * packet with its own payload bytes.
 */
#include "container/format/VrixPacket.h"

#include "container/format/BriefLock.h"

#include <boost/smart_ptr/make_shared_object.hpp>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace Vrix {

namespace {

// Packets are made and let go at the rate of reading, a few alive at a time: the memory of those
// let go is kept for the next ones, which the allocator's own path costs several times over.
// Shared by all threads, and at most kKept nodes.
template <class U>
class PacketNodes
{
public:
    static U *Take()
    {
        {
            std::lock_guard<BriefLock> lock(s_lock);
            if (Node *n = s_free) {
                s_free = n->next;
                --s_count;
                return reinterpret_cast<U *>(n);
            }
        }
        // Reached with the lock released, so a slow allocation does not hold up other threads. The
        // size is that of Slot, since the memory may later serve as a list node.
        return static_cast<U *>(::operator new(sizeof(Slot)));
    }
    static void Give(U *p) noexcept
    {
        {
            std::lock_guard<BriefLock> lock(s_lock);
            // The link is written over the dead object's own bytes, so `p` must come from Take and
            // its object must already be destroyed. With 256 nodes waiting, the next one is
            // deleted instead.
            if (s_count < kKept) {
                Node *const n = reinterpret_cast<Node *>(p);
                n->next = s_free;
                s_free = n;
                ++s_count;
                return;
            }
        }
        ::operator delete(p);
    }

private:
    static std::size_t const kKept = 256;
    struct Node
    {
        Node *next;
    };
    union Slot {
        Node node;
        alignas(U) unsigned char bytes[sizeof(U)];
    };
    static BriefLock s_lock;
    static Node *s_free;
    static std::size_t s_count;
};

template <class U>
BriefLock PacketNodes<U>::s_lock;
template <class U>
typename PacketNodes<U>::Node *PacketNodes<U>::s_free = nullptr;
template <class U>
std::size_t PacketNodes<U>::s_count = 0;

template <class U>
struct PacketAllocator
{
    typedef U value_type;
    PacketAllocator() = default;
    // Lets the shared pointer rebind the allocator to its control block type, which is then the
    // type pooled, not VrixPacket itself.
    template <class V>
    PacketAllocator(PacketAllocator<V> const &)
    {
    }
    U *allocate(std::size_t n)
    {
        return n == 1 ? PacketNodes<U>::Take() : static_cast<U *>(::operator new(n * sizeof(U)));
    }
    void deallocate(U *p, std::size_t n) noexcept
    {
        // Must split on the same count as allocate, so that only memory from Take enters the list.
        if (n == 1)
            PacketNodes<U>::Give(p);
        else
            ::operator delete(p);
    }
    // There is no state per allocator, so memory from one may be released through another.
    template <class V>
    bool operator==(PacketAllocator<V> const &) const
    {
        return true;
    }
    template <class V>
    bool operator!=(PacketAllocator<V> const &) const
    {
        return false;
    }
};

} // namespace

VrixPacket::VrixPacket() : m_streamID(kNoStream), m_presentationTime(kNoTime), m_duration(0), m_packetFlags(0) {}

VrixPacket::VrixPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                       ManagedBufferPtrType payload)
    : m_streamID(stream), m_presentationTime(time), m_duration(duration), m_packetFlags(flags),
      m_payload(std::move(payload))
{
}

boost::shared_ptr<VrixPacket> VrixPacket::Copy() const
{
    ManagedBufferPtrType own(m_payload.size());
    if (own.size() && m_payload.get())
        std::memcpy(own.get(), m_payload.get(), own.size());
    return boost::shared_ptr<VrixPacket>(
        new VrixPacket(m_streamID, m_presentationTime, m_duration, m_packetFlags, own));
}

VrixPacketPtr MakePacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                         ManagedBufferPtrType payload)
{
    // The steps of boost::allocate_shared, the last one a move.
    typedef boost::detail::sp_ms_deleter<VrixPacket> InPlace;
    // Allocates the control block with raw room for a packet inside; the stored pointer is still
    // null.
    boost::shared_ptr<VrixPacket> holder(static_cast<VrixPacket *>(nullptr), boost::detail::sp_inplace_tag<InPlace>(),
                                         PacketAllocator<VrixPacket>());
    InPlace *const d = static_cast<InPlace *>(holder._internal_get_untyped_deleter());
    VrixPacket *const p = ::new (d->address()) VrixPacket(stream, time, duration, flags, std::move(payload));
    // Only from here on does the deleter destroy the packet. Had the constructor thrown, just the
    // memory would be released.
    d->set_initialized();
    // Shares the holder's count but points at the packet; moving the holder spares a count up and
    // down.
    return VrixPacketPtr(std::move(holder), p);
}

} // namespace Vrix
