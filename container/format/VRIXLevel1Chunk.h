#pragma once
// The level-1 chunk: one file (or, as an undo layer, one memory image) of packets in up to 254
// streams, with its index. T is the byte stream: VrixFileIO on disk, VrixMemIO in memory.
#include "container/format/ChunkTOC.h"
#include "container/format/IVRIXChunk.h"
#include "container/format/VrixIO.h"
#include "container/format/VrixLayout.h"

#include <sys/uio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Vrix {

// A packet the index names that cannot be read as indexed.
struct IndexedPacketFault
{
    std::uint16_t stream;
    std::uint32_t time;
    std::uint64_t offset;
    VrixError::tagErrorCodes code;
    std::string message;
};

namespace recover_detail {
// An index packet the repair scan found; overlaps when its header bytes overlap another header
// taken.
struct IndexPacket
{
    std::uint64_t offset;
    bool overlaps;
};
} // namespace recover_detail

template <class T>
class CVRIXLevel1Chunk : public IVRIXChunk, public T
{
public:
    explicit CVRIXLevel1Chunk(ReadWriteFlag mode);
    ~CVRIXLevel1Chunk() override;
    CVRIXLevel1Chunk(CVRIXLevel1Chunk const &) = delete;
    CVRIXLevel1Chunk &operator=(CVRIXLevel1Chunk const &) = delete;

    // Opening, header and streams.
    void SetChunkHeaderFlags(std::uint8_t value, std::uint8_t mask) override;
    std::uint8_t GetChunkHeaderFlags() override;
    bool IsValid() const override;
    // Final, so that the append path's checks on this class need no virtual call.
    ReadWriteFlag GetOpenMode() const final { return m_openMode; }
    bool IsChunkReadOnly() const final { return m_openMode == eReadOnly; }
    void InitChunk(ReadWriteFlag mode, COpenFileEventsCallback *callback) override;
    void CloseChunk() override;
    void CommitChunk() override;
    void AddStream(std::uint16_t stream, unsigned char const *header, std::uint32_t length) override;
    std::vector<std::uint16_t> GetActiveStreams() const override;
    bool IsStreamActive(std::uint16_t stream) const final;
    bool IsStreamEmpty(std::uint16_t stream) const override;
    ManagedBufferPtrType GetStreamHeader(std::uint16_t stream) override;
    void SetStreamCacheMode(std::uint16_t stream, bool on) override;
    bool GetStreamCacheMode(std::uint16_t stream) const override;
    std::uint32_t GetNumPacketsWritten() const override;
    void ClearNumPacketsWritten() override;
    std::uint32_t GetNumPacketsRead() const override;
    void ClearNumPacketsRead() override;
    std::uint32_t GetNumPacketsSkipped() const override;
    void ClearNumPacketsSkipped() override;
    std::uint64_t GetBytesWrittenToStream(std::uint16_t stream) const override;
    void ClearBytesWrittenToStream(std::uint16_t stream) override;

    // Writing, deleting and undo layers.
    std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               std::vector<unsigned char const *> const &buffers,
                               std::vector<std::uint32_t> const &sizes) override;
    std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               unsigned char const *buffer, std::uint32_t length) override;
    bool IsRoomForPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration) const override;
    void DeleteSample(std::uint16_t stream, std::uint32_t time) override;
    void DeleteStream(std::uint16_t stream) override;
    std::uint32_t GetUndoDepth() const override;
    IVRIXChunk *PopUndoLevel() override;
    void AttachToBase(IVRIXChunk *base) override;
    IVRIXChunk *GetChunkAtDepth(std::uint32_t n) override;
    void DiscardLevels(std::uint32_t n) override;
    bool CommitRequired() const override;

    // Index.
    IIChunkTOC *GetTOC() override { return &m_toc; }

    // Reading and seeking.
    VrixPacketPtr GetNextPacketSequential() override;
    VrixPacketPtr GetNextPacketForStream(std::uint16_t stream) override;
    VrixPacketPtr GetPacketForStream(std::uint16_t stream, std::uint32_t time) override;
    VrixPacketPtr GetPacketForStreamIndex(std::uint16_t stream, std::uint32_t ordinal) override;
    std::uint32_t GetPacketTimeForStreamIndex(std::uint16_t stream, std::uint32_t ordinal) const override;
    std::uint32_t GetStreamIndex(std::uint16_t stream) const override;
    std::size_t PlaceSharedReads(std::uint16_t stream, std::uint32_t ordinal, std::size_t count,
                                 SharedPacketRead *out) override;
    VrixPacketPtr ReadSharedPacket(std::uint16_t stream, SharedPacketRead const &place) const override;
    void SeekStreamToPresentationTime(std::uint16_t stream, std::uint32_t time) override;
    std::uint32_t GetNumSamples(std::uint16_t stream) const override;
    std::uint32_t GetPresentationDuration() const override;
    std::uint32_t GetStreamLastPacketTime(std::uint16_t stream) const override;
    std::vector<std::uint32_t> GetStreamPresentationTimes(std::uint16_t stream) const override;
    std::vector<std::uint32_t> GetStreamDurations(std::uint16_t stream) const override;
    std::vector<std::uint32_t> GetStreamPacketSizes(std::uint16_t stream) const override;
    std::vector<std::uint8_t> GetStreamPacketFlags(std::uint16_t stream) const override;
    std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream, std::uint32_t time) const override;
    std::uint32_t PeekNextPacketTimeStream(std::uint16_t stream) const override;
    std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream, std::uint32_t time) const override;
    std::uint32_t PeekPreviousPacketTimeStream(std::uint16_t stream) const override;
    bool IsPacketAt(std::uint16_t stream, std::uint32_t time) const override;
    bool GetIndependentFrameTimeRange(std::uint32_t *start, std::uint32_t *end) const override;
    std::uint32_t GetIndependentPrevious(std::uint16_t stream, std::uint32_t time) const override;
    std::uint32_t GetIndependentNext(std::uint16_t stream, std::uint32_t time) const override;
    std::uint8_t GetPacketFlagsAt(std::uint16_t stream, std::uint32_t time) const override;
    bool GetPacketDetailsAt(std::uint16_t stream, std::uint32_t time, std::uint32_t *start, std::uint32_t *duration,
                            std::uint8_t *flags) const override;

    // Damage recovery and merge.
    IVRIXChunk *MergeChunk(std::uint32_t to) override;

    // The chunk's own additions.
    virtual std::uint64_t ReadVrixHeader(VrixChunkHeader &header);
    virtual void WriteVrixChunkHeader(VrixChunkHeader const &header);
    virtual std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                       std::uint8_t flags, unsigned char const *buffer, std::uint32_t length,
                                       bool allowIndexStream);
    virtual std::uint64_t AppendPacket(std::uint16_t stream, std::uint32_t time, std::uint32_t duration,
                                       std::uint8_t flags, std::vector<unsigned char const *> const &buffers,
                                       std::vector<std::uint32_t> const &sizes, bool allowIndexStream);

    ChunkTOC &GetChunkTOC() { return m_toc; }
    ChunkTOC const &GetChunkTOC() const { return m_toc; }
    std::uint16_t GetViewLevel() const { return m_toc[0].m_level; }

    // Checking and mending (the tool's check and repair). Reads the header of every packet of
    // this chunk's level that the index names; the read position is kept.
    std::vector<IndexedPacketFault> CheckIndexedPackets();
    // Whether the header length field is wrong (out of range, or naming no packet while packets
    // lie before it); such a field is mended by the next rewrite of the header.
    bool HeaderLengthIsWrong();
    // Forgets the index and rebuilds it by the repair scan (a chunk without undo layers).
    void RebuildIndexByScan(COpenFileEventsCallback *callback);

    // Undoing an edit that failed or was cancelled (a chunk without undo layers): the point notes
    // the length of the byte stream, its header and the index; RollBack cuts the stream back to
    // that length, puts back the bytes rewritten in place since (the header, packet headers
    // marked deleted) and the index as it was. A new point replaces the old one.
    void SetRollbackPoint();
    void RollBack();
    void ClearRollbackPoint() { m_rollback.reset(); }

protected:
    void AddStreamInternal(std::uint16_t stream, unsigned char const *header, std::uint32_t length,
                           bool allowIndexStream);
    void DeleteSampleInternal(std::uint16_t stream, std::uint32_t time, bool allowIndexStream);
    // The appending of both forms: the pieces of one payload, in order.
    std::uint64_t AppendPieces(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                               unsigned char const *const *buffers, std::uint32_t const *sizes, std::size_t count,
                               bool allowIndexStream);

    // Byte level.
    void WriteBytes(std::vector<unsigned char const *> const &buffers, std::vector<std::uint32_t> const &sizes,
                    char const *context);
    void WriteBytes(unsigned char const *buffer, std::uint32_t size, char const *context);
    void WriteBytes(unsigned char const *const *buffers, std::uint32_t const *sizes, std::size_t count,
                    char const *context);
    // The same when the caller knows the sum of the sizes.
    void WriteBytes(unsigned char const *const *buffers, std::uint32_t const *sizes, std::size_t count,
                    std::uint64_t wanted, char const *context);
    void WritePacketHeader(VrixPacketHeader &header, std::uint8_t version, char const *context);
    std::uint32_t ReadBytes(void *destination, std::uint32_t length, char const *context);
    // Exactly `length` bytes at `position`, past the read-ahead; the position ends behind them.
    void ReadBytesAt(std::uint64_t position, void *destination, std::uint32_t length, char const *context);
    // Reads and checks a packet header at the current position; returns its version.
    std::uint8_t ReadPacketHeader(VrixPacketHeader &header);
    // Reads the next live packet at the current position, skipping deleted ones. A payload that
    // runs past the end of the byte stream is refused (code 3) before anything is allocated.
    VrixPacketPtr GetNextPacketSequentialInternal();
    // Whether a packet with this header, starting at headerOffset, lies wholly in the byte stream.
    bool PacketFitsInStream(VrixPacketHeader const &header, std::uint64_t headerOffset) const;
    std::uint64_t GetStreamEnd() const;
    // Rewrites the header of the packet at `offset` as deleted (stream 255, checksum redone).
    void MarkPacketDeletedAt(std::uint64_t offset);
    // The same for an index entry: the header found there must be the entry's packet, so that a
    // wrong index never deletes another packet.
    void MarkPacketDeletedAt(std::uint64_t offset, std::uint16_t stream, std::uint32_t time);
    // Keeps the header bytes about to be rewritten at `offset` for a rollback, when one is due.
    void NoteRewrite(std::uint64_t offset, VrixPacketHeader const &header);
    // The payload after a header just read (position behind the header); counts the packet read.
    VrixPacketPtr ReadPacketPayload(VrixPacketHeader const &header, std::uint64_t headerOffset);
    // A packet of this chunk's own byte stream, read at an index entry (cache mode honoured); the
    // header found there must be the entry's packet.
    // readingOn: the entry's place in a stream the caller reads on in order, so the packets
    // behind may come with it.
    VrixPacketPtr ReadEntryPacket(StreamTOC &toc, TOCEntry &entry, std::uint16_t stream, std::uint32_t time,
                                  char const *seekContext, TOCMap::iterator const *readingOn = nullptr);
    // Packets of the stream other than its header (a header lost to damage is not counted).
    std::uint32_t PacketCount(std::uint16_t stream) const;

    // Reading on in file order with the index loaded: the packets that follow the one at
    // `offset` are known, and up to m_scFileOrderBudget bytes of them come in one system call,
    // each payload straight into its own buffer. Every header is checked as read; whatever does
    // not match the index, and everything behind it, is left to the ordinary reading.
    // The packet at `offset` when it was read so (the position then ends behind it), or empty.
    VrixPacketPtr TakeFileOrderPacket(std::uint64_t offset);
    // Reads the packets from `offset` on; whether the one at `offset` is now held. With
    // `onlyStream`, for a stream read by itself: the small packets of others are read past.
    bool ReadFileOrderBatch(std::uint64_t offset, int onlyStream = -1);
    bool ReadFileOrderRun(std::size_t first, std::uint64_t offset, int onlyStream);
    // A stream read on by itself whose packets lie too far apart for one read: its next packets
    // from `from` on, as many as it was read on for so far (so that a caller who stops soon
    // wastes little), handed to the system together where it takes reads so. Each header is
    // checked as read; the first that does not match, and those behind it, are left to the
    // ordinary reading. Whether the one at `from` is now held.
    bool ReadStreamRun(StreamTOC const &toc, TOCMap::iterator from, std::uint16_t stream);
    void DropFileOrderBatch();
    // Whether a packet of another stream at `offset` was read past in the batch still held: read
    // by itself then, so that the stream read on keeps its batch.
    bool ReadPastInBatch(std::uint64_t offset) const;
    // The index entries of this chunk's level in file order, made again when the index changed.
    bool FileOrderCurrent();
    std::uint64_t FileOrderStamp() const;

    // Index.
    void WriteTOC();
    void InvalidateTOC();
    void ReadTOC(unsigned char const *payload, std::uint32_t length);
    void LoadIndex(std::uint64_t indexOffset, std::uint32_t headerLength, COpenFileEventsCallback *callback);

    // Repair scan: rebuilds the index from the packets found in the file.
    void LoadIndexByScan(std::uint64_t indexOffset, std::uint32_t headerLength, COpenFileEventsCallback *callback);
    // After a scan in modify mode: the index packets found are marked deleted and leave the map.
    void DropStaleIndexPackets(std::vector<recover_detail::IndexPacket> const &indexPackets);
    void RobustScan_GetNextPacketSequentialInternal(VrixPacketPtr &packet, std::uint64_t &offset,
                                                    bool &resynchronised);

    ReadWriteFlag m_openMode;
    std::uint32_t m_numPacketsWritten;
    std::uint32_t m_numPacketsRead;
    std::uint32_t m_numPacketsSkipped;
    std::uint64_t m_bytesWrittenToStream[kNumStreamTOCs] = {};   // by stream, this layer only
    mutable ChunkTOC m_toc;
    bool m_commitRequired;
    bool m_closed;
    IVRIXChunk *m_baseChunk;
    // The repair scan never goes back behind this offset (it only grows).
    std::uint64_t m_scanResumeOffset;
    // Where the first packet is: the header length field, or the fixed header size when the
    // field is wrong (then m_headerLengthWrong, and the next header rewrite mends it).
    std::uint32_t m_firstPacketOffset;
    bool m_headerLengthWrong;
    // The index packet the chunk header names, read at opening or written since; 0 for none
    // (created, or indexed by the scan). It stays live and named while the chunk is changed and
    // is marked deleted only once the next one is named, so that a writer stopped at any moment
    // leaves the file opening as it was last committed.
    std::uint64_t m_indexInFile = 0;
    struct RollbackPoint
    {
        std::uint64_t end = 0;
        std::vector<std::uint8_t> header;
        // Packet headers rewritten in place since, with their bytes before, in order.
        std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> rewritten;
        std::vector<TOCMap> maps;
        bool commitRequired = false;
        std::uint64_t indexInFile = 0;
        std::uint32_t firstPacketOffset = 0;
        bool headerLengthWrong = false;
        std::uint32_t numPacketsWritten = 0;
        std::uint64_t bytesWrittenToStream[kNumStreamTOCs] = {};
    };
    std::unique_ptr<RollbackPoint> m_rollback;
    // The pieces of the packet being appended, header first (kept to spare an allocation each).
    std::vector<unsigned char const *> m_pieceBuffers;
    std::vector<std::uint32_t> m_pieceSizes;

    // Small enough that what one read brings in, and the buffers it fills, stay in a core's
    // second-level cache until taken: read 1 MiB at a time, in file order at 0.93 of read()'s
    // speed here when memory was busy, at half of that 0.97-0.99.
    static constexpr std::uint32_t m_scFileOrderBudget = 524288;
    static constexpr std::size_t m_scFileOrderMaxPackets = 512;
    // A stream read by itself reads on in file order when the packets of other streams between
    // two of its own are at most this long: the batch holds them too.
    static constexpr std::uint64_t m_scFileOrderMaxGap = 16384;
    struct FileOrderEntry
    {
        std::uint64_t offsetAndStream;   // offset << 8 | stream
        std::uint32_t length;
        std::uint32_t time;
    };
    // Made into a packet when taken: made one at a time, packets reuse the memory of the ones
    // just let go.
    struct FileOrderPacket
    {
        std::uint64_t offset;
        std::uint64_t end;
        ManagedBufferPtrType payload;
        std::uint32_t time;
        std::uint32_t duration;
        std::uint16_t stream;
        std::uint8_t flags;
        bool taken;
    };
    std::vector<FileOrderEntry> m_fileOrder;
    std::uint64_t m_fileOrderStamp = 0;
    std::uint64_t m_fileOrderWrites = 0;
    bool m_fileOrderBuilt = false;
    std::size_t m_fileOrderHint = 0;        // where the last look-up ended
    std::uint64_t m_fileOrderReadsSinceBuild = 0;
    std::size_t m_fileOrderBuiltSize = 0;   // entries the last pass went over
    std::uint32_t m_fileOrderBackoff = 0;   // reads left before the next try after a failed one
    std::uint32_t m_fileOrderPenalty = 1;
    // Where a header did not match the index (tried again only after a write).
    std::uint64_t m_fileOrderBadOffset = ~0ull;
    std::uint64_t m_fileOrderBadWrites = 0;
    std::vector<FileOrderPacket> m_batch;
    std::size_t m_batchNext = 0;
    std::uint64_t m_batchWrites = 0;
    std::vector<std::uint8_t> m_batchHeaders;
    std::vector<struct iovec> m_batchPieces;
    std::vector<std::uint8_t> m_skipScratch;   // the bytes of packets read past
    // Where the batch held read past packets of other streams, or m_batchPastEnd 0.
    std::uint64_t m_batchPastFrom = 0;
    std::uint64_t m_batchPastEnd = 0;
    // The stream read on last: where its next packet is, and for how many packets it was read on.
    std::uint16_t m_runStream = 0xFFFF;
    TOCMap::iterator m_runNext;
    TOCMap const *m_runMap = nullptr;
    std::uint64_t m_runChanges = 0;
    std::uint32_t m_runLength = 0;
};

typedef CVRIXLevel1Chunk<VrixFileIO> CVRIXFileChunk;
typedef CVRIXLevel1Chunk<VrixMemIO> CVRIXMemChunk;

} // namespace Vrix
