#pragma once
// Byte streams under a chunk: a file on disk with a delayed-write buffer, or a growable array.
// Both offer the same protected operations so that the chunk template is written once.
#include "container/format/ManagedBuffer.h"
#include "container/format/ReadRing.h"
#include "container/format/VrixError.h"

#include <boost/shared_array.hpp>

#include <cstdint>
#include <string>
#include <vector>

struct iovec;

namespace Vrix {

class PlacementTrial;

// Open mode of a chunk or container file.
enum ReadWriteFlag : std::uint32_t {
    eReadOnly = 0,          // the file must exist
    eModify = 1,            // read and write; the file must exist
    eCreateNew = 2,         // created; fails when the file exists
    eCreateOrTruncate = 3   // created, or emptied when it exists
};

class VrixFileIO
{
public:
    void InitFile(char const *path, ReadWriteFlag mode);
    void CloseFile();
    void FlushWriteBuffer(char const *context, char const *failureText);
    std::uint64_t LowLevelLtell(char const *) const { return m_position; }
    std::string const &GetIOFileName() const { return m_fileName; }
    // Whether another open holds the file for writing now (a writer has it locked).
    static bool IsBeingWritten(char const *path);

    // Bytes that waited this long are written at the next append, so that data reported
    // appended reaches the file within about a second.
    static constexpr std::int64_t m_scDelayedWriteMaxAgeMs = 1000;
    // The monotonic clock the age is measured with (milliseconds); null restores the system's.
    // For tests.
    static void SetDelayedWriteClock(std::int64_t (*nowMs)());

    // For a caller that reads on in file order and can take payloads that share the read-ahead
    // block: blocks of m_scViewBlockSize, read once, and LowLevelReadView below. A block a view
    // still holds is never written again; the next one is a new block.
    void SetReadViews(bool on) { m_readViews = on; }

protected:
    VrixFileIO();
    virtual ~VrixFileIO();
    VrixFileIO(VrixFileIO const &) = delete;
    VrixFileIO &operator=(VrixFileIO const &) = delete;

    bool IsValid() const { return m_fd != -1; }
    // Reads up to `length` bytes (retrying interrupted and partial reads); 0 at the end, -1 on an
    // error other than a bad descriptor.
    std::int64_t LowLevelRead(void *destination, std::uint32_t length, char const *context);
    std::uint32_t LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                std::vector<std::uint32_t> const &sizes, char const *context);
    std::uint32_t LowLevelWrite(unsigned char const *const *buffers, std::uint32_t const *sizes, std::size_t count,
                                char const *context);
    std::uint64_t LowLevelLseek(std::uint64_t position, char const *context);
    // At the end already (appending): no call.
    std::uint64_t LowLevelLseekToEnd(char const *context) { return m_atEnd ? m_position : SeekToEnd(context); }
    // Reads firstLength bytes at `position` into `first` and the next secondLength into `second`
    // (a packet header and its payload): one system call unless the read-ahead holds the first
    // part. Leaves the position behind what was read; returns the count read (short at the end).
    std::int64_t LowLevelReadAt(std::uint64_t position, void *first, std::uint32_t firstLength, void *second,
                                std::uint32_t secondLength, char const *context);
    // The next `length` bytes as a view into the read-ahead block when it holds them all (and
    // views are on); false, and nothing moved, otherwise.
    bool LowLevelReadView(std::uint32_t length, ManagedBufferPtrType &out);
    // Reads up to the sum of the pieces' lengths at `position` into the pieces, in order, with one
    // positioned system call (at most m_scMaxScatterPieces pieces); moves nothing. Waiting bytes
    // are written first. Returns the count read (short at the end), -1 on an error.
    std::int64_t LowLevelReadScatter(std::uint64_t position, struct iovec const *pieces, int count,
                                     char const *context);
    static constexpr int m_scMaxScatterPieces = 1024;
    // Whether LowLevelReadMany hands its reads to the system together here (else it would only
    // make one system call each, and a caller gains nothing by asking for more than it needs).
    bool LowLevelReadsTogether() { return m_fd != -1 && m_ring.Ready(); }
    // Each read at its own position, all handed to the system at once (at most
    // ReadRing::m_scMaxReads); waiting bytes are written first; moves nothing. False when they
    // could not be made so: then nothing is known, and the caller reads the ordinary way.
    bool LowLevelReadMany(ReadRing::Read *reads, int count, char const *context);
    // Grows with every write, so that bytes read earlier can be known to be still the file's.
    std::uint64_t LowLevelWriteCount() const { return m_writeCount; }
    // Whether bytes wait in the delayed-write buffer (a read of the file alone misses them).
    bool LowLevelBytesWaiting() const { return m_writeBuffer && m_writeBufferUsed; }
    // One positioned read that touches nothing of this object, so that threads may make them side
    // by side while the file stays open. The count read (short at the end), -1 on an error.
    std::int64_t LowLevelReadShared(std::uint64_t position, void *destination, std::uint32_t length) const;
    // Where payloads read from this file go within their buffers: its file system's trial.
    PlacementTrial &LowLevelPlacementTrial() const;
    // Size of the stream as last seen (at opening, or grown by our own writes); moves nothing.
    std::uint64_t LowLevelSize(char const *context) const;
    // The same after asking the system again, for a file that may have grown meanwhile.
    std::uint64_t LowLevelRefreshSize(char const *context);
    // Cuts the file to `size` bytes (never longer) and goes to its end; for undoing an edit.
    void LowLevelTruncate(std::uint64_t size, char const *context);

private:
    // Writes all `length` bytes at `at` (or throws); returns the count written.
    std::uint32_t WriteBytesIntoFile(unsigned char const *data, std::uint32_t length, std::uint64_t at,
                                     char const *context, char const *failureText, std::uint32_t *written = nullptr);
    // Writes the waiting bytes and then `piece` with one gathering system call (repeated only
    // for a short write); what did not reach the file still waits afterwards.
    void WriteBehindBuffered(unsigned char const *piece, std::uint32_t length, char const *context);
    [[noreturn]] static void ThrowWriteError(int err, char const *context, char const *failureText);
    void NoteBytesWaiting();
    void CheckOffset(std::uint64_t position, char const *context) const;
    // One positioned, gathering system read; -1 on an error other than a bad descriptor.
    std::int64_t SystemRead(struct iovec *iov, int count, std::uint64_t at, char const *context);
    // Reads at the position straight into the destination, past the read-ahead.
    std::int64_t ReadDirect(unsigned char *destination, std::uint64_t length, char const *context);

    std::int32_t m_fd;
    bool m_atEnd;
    std::uint64_t m_baseOffset;
    std::uint64_t m_position;
    std::string m_fileName;
    unsigned char *m_writeBuffer;
    std::uint32_t m_writeBufferUsed;
    std::int64_t m_oldestWaitingMs;   // when the first byte now waiting was buffered
    // The allocation m_writeBuffer lies in. Whenever the buffer empties, the next waiting bytes
    // start at the same offset within a page as their place in the file, so that the system
    // copies them page onto page.
    unsigned char *m_writeBlock;
    void PlaceWriteBuffer();
    std::uint64_t SeekToEnd(char const *context);
    // Read-ahead: m_readLength bytes of the file from m_readBase on; while it holds bytes, no byte
    // waits for writing. Every read and write names its file offset, so the descriptor's own
    // file pointer means nothing; waiting bytes belong just in front of m_position.
    // A block of at least `capacity` bytes that no view shares, for the read-ahead to fill.
    void ReadBlockToFill(std::uint32_t capacity);

    unsigned char *m_readBuffer;   // m_readBlock's bytes
    boost::shared_array<unsigned char> m_readBlock;
    std::uint32_t m_readCapacity;
    bool m_readViews;
    std::uint64_t m_readBase;
    std::uint32_t m_readLength;
    std::uint32_t m_readWindow;   // how far the next block reads ahead
    // Bytes read behind a payload read straight into its destination: sized to what the small
    // reads between two such payloads took last time (headers, a small packet), so that the next
    // large payload's start is not read twice.
    std::uint32_t m_tailLength;
    bool m_blockIsTail;   // the read-ahead holds such bytes
    std::uint64_t m_knownSize;
    std::uint64_t m_writeCount;
    PlacementTrial *m_placementTrial;
    ReadRing m_ring;

    static constexpr std::uint32_t m_scWriteBufferSize = 16777216;
    // Pieces up to this size copied into the delayed-write buffer have the lines this far behind
    // them prefetched.
    static constexpr std::uint32_t m_scPrefetchPieceMax = 16384;
    static constexpr std::uint32_t m_scPrefetchAhead = 8192;
    static constexpr std::uint32_t m_scReadAheadSize = 131072;
    static constexpr std::uint32_t m_scReadAheadMin = 4096;
    static constexpr std::uint32_t m_scViewBlockSize = 1048576;
    // A read at least this long that the read-ahead cannot serve goes straight to its destination.
    static constexpr std::uint32_t m_scDirectReadMin = 16384;
};

class VrixMemIO
{
protected:
    VrixMemIO();
    VrixMemIO(VrixMemIO const &other) = default;
    VrixMemIO &operator=(VrixMemIO const &other) = default;
    virtual ~VrixMemIO();

    bool IsValid() const { return static_cast<bool>(m_buffer); }
    void FlushWriteBuffer(char const *, char const *) {}
    // Reads stop at the end of the written data, as a file's would.
    std::int64_t LowLevelRead(void *destination, std::uint32_t length, char const *context);
    std::uint32_t LowLevelWrite(std::vector<unsigned char const *> const &buffers,
                                std::vector<std::uint32_t> const &sizes, char const *context);
    std::uint32_t LowLevelWrite(unsigned char const *const *buffers, std::uint32_t const *sizes, std::size_t count,
                                char const *context);
    std::uint64_t LowLevelLseek(std::uint64_t position, char const *context);
    std::uint64_t LowLevelLseekToEnd(char const *context);
    std::int64_t LowLevelReadAt(std::uint64_t position, void *first, std::uint32_t firstLength, void *second,
                                std::uint32_t secondLength, char const *context);
    // Bytes in memory may still change under a view: always copied.
    bool LowLevelReadView(std::uint32_t, ManagedBufferPtrType &) { return false; }
    // Memory gains nothing from reading ahead of the caller: none.
    std::int64_t LowLevelReadScatter(std::uint64_t, struct iovec const *, int, char const *) { return -1; }
    static constexpr int m_scMaxScatterPieces = 0;
    bool LowLevelReadsTogether() { return false; }
    bool LowLevelReadMany(ReadRing::Read *, int, char const *) { return false; }
    std::uint64_t LowLevelWriteCount() const { return 0; }
    // Bytes copied from memory: a trial never fed, which stays with a cache line.
    PlacementTrial &LowLevelPlacementTrial() const;
    std::uint64_t LowLevelLtell(char const *) const { return m_position; }
    std::uint64_t LowLevelSize(char const *) const { return m_end; }
    std::uint64_t LowLevelRefreshSize(char const *) { return m_end; }
    void LowLevelTruncate(std::uint64_t size, char const *context);

    std::uint32_t GetCapacity() const { return m_capacity; }
    unsigned char const *GetBytes() const { return m_buffer.get(); }

private:
    std::uint32_t GrowBuffer(std::uint32_t extra, char const *context);

    std::uint64_t m_position;
    std::uint64_t m_end;
    std::uint32_t m_capacity;
    boost::shared_array<unsigned char> m_buffer;
};

} // namespace Vrix
