#include "container/format/ReadRing.h"

#include <linux/io_uring.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace Vrix {

namespace {

std::atomic<bool> g_disabled{false};
int const kMaxHandovers = 4;
// Counts forks: a ring made before one is shared with the parent.
std::atomic<unsigned long> g_forks{0};

void AfterForkInChild() { g_forks.fetch_add(1, std::memory_order_relaxed); }

void WatchForks()
{
    static std::once_flag once;
    std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, &AfterForkInChild); });
}

int Setup(unsigned entries, io_uring_params *params)
{
    return static_cast<int>(::syscall(__NR_io_uring_setup, entries, params));
}

int Enter(int fd, unsigned toSubmit, unsigned minComplete)
{
    return static_cast<int>(::syscall(__NR_io_uring_enter, fd, toSubmit, minComplete, IORING_ENTER_GETEVENTS,
                                      nullptr, 0));
}

} // namespace

struct ReadRing::Rings
{
    int fd = -1;
    unsigned long forks = 0;
    bool oneThread = false;   // serves only the thread that made it
    void *sqMap = MAP_FAILED;
    std::size_t sqMapBytes = 0;
    void *cqMap = MAP_FAILED;   // the same as sqMap where the kernel maps both at once
    std::size_t cqMapBytes = 0;
    void *sqeMap = MAP_FAILED;
    std::size_t sqeMapBytes = 0;
    unsigned *sqHead = nullptr, *sqTail = nullptr, *sqMask = nullptr, *sqArray = nullptr;
    unsigned *cqHead = nullptr, *cqTail = nullptr, *cqMask = nullptr;
    io_uring_sqe *sqes = nullptr;
    io_uring_cqe *cqes = nullptr;

    ~Rings()
    {
        if (sqeMap != MAP_FAILED)
            ::munmap(sqeMap, sqeMapBytes);
        if (cqMap != MAP_FAILED && cqMap != sqMap)
            ::munmap(cqMap, cqMapBytes);
        if (sqMap != MAP_FAILED)
            ::munmap(sqMap, sqMapBytes);
        if (fd >= 0)
            ::close(fd);
    }

    bool Open(bool tied)
    {
        io_uring_params p;
        // Completions kept for the thread that waits for them until it does: without this, each
        // read that ends wakes it, to find the others not yet done (a tenth of the time of 32
        // small reads). Such a ring serves the thread that made it only; older kernels refuse.
        std::memset(&p, 0, sizeof p);
        p.flags = tied ? IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN : 0;
        fd = Setup(m_scMaxReads, &p);
        if (fd < 0 && errno == EINVAL) {
            std::memset(&p, 0, sizeof p);
            fd = Setup(m_scMaxReads, &p);
        }
        if (fd < 0)
            return false;
        oneThread = (p.flags & IORING_SETUP_SINGLE_ISSUER) != 0;
        sqMapBytes = p.sq_off.array + p.sq_entries * sizeof(unsigned);
        cqMapBytes = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
        bool const single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
        if (single)
            sqMapBytes = cqMapBytes = std::max(sqMapBytes, cqMapBytes);
        sqMap = ::mmap(nullptr, sqMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
        if (sqMap == MAP_FAILED)
            return false;
        cqMap = single ? sqMap
                       : ::mmap(nullptr, cqMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                                IORING_OFF_CQ_RING);
        if (cqMap == MAP_FAILED)
            return false;
        sqeMapBytes = p.sq_entries * sizeof(io_uring_sqe);
        sqeMap = ::mmap(nullptr, sqeMapBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES);
        if (sqeMap == MAP_FAILED)
            return false;
        unsigned char *sq = static_cast<unsigned char *>(sqMap);
        unsigned char *cq = static_cast<unsigned char *>(cqMap);
        sqHead = reinterpret_cast<unsigned *>(sq + p.sq_off.head);
        sqTail = reinterpret_cast<unsigned *>(sq + p.sq_off.tail);
        sqMask = reinterpret_cast<unsigned *>(sq + p.sq_off.ring_mask);
        sqArray = reinterpret_cast<unsigned *>(sq + p.sq_off.array);
        cqHead = reinterpret_cast<unsigned *>(cq + p.cq_off.head);
        cqTail = reinterpret_cast<unsigned *>(cq + p.cq_off.tail);
        cqMask = reinterpret_cast<unsigned *>(cq + p.cq_off.ring_mask);
        cqes = reinterpret_cast<io_uring_cqe *>(cq + p.cq_off.cqes);
        sqes = static_cast<io_uring_sqe *>(sqeMap);
        // All reads of a call must fit at once, their completions too.
        return p.sq_entries >= static_cast<unsigned>(m_scMaxReads) && p.cq_entries >= p.sq_entries;
    }
};

ReadRing::~ReadRing() { Close(); }

void ReadRing::Close()
{
    delete m_rings;
    m_rings = nullptr;
}

void ReadRing::SetDisabled(bool off) { g_disabled.store(off, std::memory_order_relaxed); }

bool ReadRing::Ready()
{
    if (g_disabled.load(std::memory_order_relaxed))
        return false;
    if (m_rings && m_rings->forks != g_forks.load(std::memory_order_relaxed))
        Close();   // the parent's: unmapped and closed here only
    if (m_rings)
        return true;
    if (m_refused)
        return false;
    WatchForks();
    m_rings = new Rings;
    m_rings->forks = g_forks.load(std::memory_order_relaxed);
    if (!m_rings->Open(m_handovers < kMaxHandovers)) {
        Close();
        m_refused = true;
        return false;
    }
    return true;
}

bool ReadRing::ReadAll(int fd, Read *reads, int count)
{
    if (count <= 0)
        return true;
    if (count > m_scMaxReads || !Ready())
        return false;
    bool otherThread = false;
    bool const made = ReadAllOnce(fd, reads, count, otherThread);
    if (!otherThread)
        return made;
    // Made for another thread: one of this thread's own in its place. Readers handed between
    // threads again and again get a ring any thread may use.
    ++m_handovers;
    Close();
    return Ready() && ReadAllOnce(fd, reads, count, otherThread);
}

bool ReadRing::ReadAllOnce(int fd, Read *reads, int count, bool &otherThread)
{
    Rings &r = *m_rings;
    unsigned const first = *r.sqTail;   // only this side moves the tail
    unsigned const mask = *r.sqMask;
    for (int i = 0; i < count; ++i) {
        unsigned const slot = (first + static_cast<unsigned>(i)) & mask;
        io_uring_sqe &e = r.sqes[slot];
        std::memset(&e, 0, sizeof e);
        e.opcode = IORING_OP_READ;
        e.fd = fd;
        e.addr = reinterpret_cast<std::uintptr_t>(reads[i].destination);
        e.len = reads[i].length;
        e.off = reads[i].offset;
        e.user_data = static_cast<std::uint64_t>(i);
        r.sqArray[slot] = slot;
        reads[i].result = -EIO;
    }
    unsigned const last = first + static_cast<unsigned>(count);
    __atomic_store_n(r.sqTail, last, __ATOMIC_RELEASE);
    int pending = count;
    bool unsupported = false;
    while (pending > 0) {
        unsigned const taken = __atomic_load_n(r.sqHead, __ATOMIC_ACQUIRE);
        unsigned const toSubmit = last - taken;
        if (Enter(r.fd, toSubmit, static_cast<unsigned>(pending)) < 0) {
            int const err = errno;
            if (__atomic_load_n(r.sqHead, __ATOMIC_ACQUIRE) == first && pending == count) {
                // Nothing went to the system: taken back, and the ordinary reads from now on.
                __atomic_store_n(r.sqTail, first, __ATOMIC_RELEASE);
                if (err == EEXIST && r.oneThread && !otherThread) {
                    otherThread = true;
                    return false;
                }
                Close();
                m_refused = true;
                return false;
            }
            // Reads under way write into the caller's buffers: never return before they end.
            if (err != EINTR && err != EAGAIN && err != EBUSY)
                ::usleep(1000);
        }
        unsigned head = *r.cqHead;
        unsigned const tail = __atomic_load_n(r.cqTail, __ATOMIC_ACQUIRE);
        for (; head != tail; ++head) {
            io_uring_cqe const &c = r.cqes[head & *r.cqMask];
            if (c.user_data < static_cast<std::uint64_t>(count)) {
                reads[c.user_data].result = c.res;
                --pending;
            }
            if (c.res == -EINVAL || c.res == -EOPNOTSUPP)
                unsupported = true;   // a kernel without this kind of read
        }
        __atomic_store_n(r.cqHead, head, __ATOMIC_RELEASE);
    }
    if (unsupported) {
        Close();
        m_refused = true;
    }
    return true;
}

} // namespace Vrix
