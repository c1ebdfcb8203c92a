#pragma once
// Positioned reads of one file handed to the system together (Linux's io_uring): reads too far
// apart to be one read cost one system call for all of them instead of one each.
#include <cstdint>

namespace Vrix {

class ReadRing
{
public:
    struct Read
    {
        void *destination;
        std::uint32_t length;
        std::uint64_t offset;
        std::int64_t result;   // bytes read (short at the end), or -errno
    };
    static constexpr int m_scMaxReads = 32;

    ReadRing() = default;
    ~ReadRing();
    ReadRing(ReadRing const &) = delete;
    ReadRing &operator=(ReadRing const &) = delete;

    // Whether the system takes reads this way here; set up at the first ask. Refused by older
    // kernels and by sandboxes that filter the calls, turned off for tests; made anew in a
    // child after fork (the parent's ring is shared memory), and for a thread other than the
    // one it was made for, where the system ties it to that one.
    bool Ready();
    // Makes every read (at most m_scMaxReads) and waits for all of them. False when the ring
    // failed as a whole: then no result is known, and the ring is not used again.
    bool ReadAll(int fd, Read *reads, int count);

    // Off: Ready() is false from then on, as where the system refuses. For tests.
    static void SetDisabled(bool off);

private:
    void Close();
    // otherThread: refused because the ring serves another thread; nothing was read.
    bool ReadAllOnce(int fd, Read *reads, int count, bool &otherThread);

    struct Rings;
    Rings *m_rings = nullptr;
    bool m_refused = false;
    int m_handovers = 0;   // rings made again for another thread
};

} // namespace Vrix
