// Opening, the chunk header, streams, statistics, cache mode and closing.
#pragma once
#include "container/format/VRIXLevel1Chunk.h"
#include "container/format/VRIXLevel1Chunk_Helpers.inl"

namespace Vrix {

template <class T>
CVRIXLevel1Chunk<T>::CVRIXLevel1Chunk(ReadWriteFlag mode)
    : m_openMode(mode), m_numPacketsWritten(0), m_numPacketsRead(0), m_numPacketsSkipped(0), m_commitRequired(false),
      m_closed(true), m_baseChunk(nullptr), m_scanResumeOffset(0),
      m_firstPacketOffset(kChunkHeaderSizeV1), m_headerLengthWrong(false)
{
}

template <class T>
CVRIXLevel1Chunk<T>::~CVRIXLevel1Chunk()
{
    if (!m_closed) {
        try {
            CommitChunk();
        } catch (VrixError const &e) {
            VrixLogMessage("CVRIXLevel1Chunk<T>::~CVRIXLevel1Chunk(): TOC NOT WRITTEN: %s", e.m_message.c_str());
        }
        m_closed = true;
    }
    delete m_baseChunk;
    m_baseChunk = nullptr;
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::ReadVrixHeader(VrixChunkHeader &header)
{
    T::LowLevelLseek(0, "ReadVrixHeader() Seeking to beginning of chunk");
    std::uint8_t bytes[kChunkHeaderSizeV1];
    ReadBytes(bytes, kChunkHeaderSizeV1, "ReadVrixHeader() Reading Vrix chunk header");
    VrixChunkHeader h = DecodeChunkHeader(bytes);
    if (h.magic != kVrixChunkMagic)
        chunk_detail::Fail(VrixError::eBadChunkHeader,
                           "ReadVrixHeader(): Invalid Vrix chunk.  Failed header check: Bad ChunkID");
    if (h.version > 1)
        chunk_detail::Fail(VrixError::eBadChunkHeader,
                           "ReadVrixHeader(): Invalid Vrix chunk.  Failed header check: Only version 0 & 1 supported");
    header = h;
    // A length field that cannot be right (before the header's end, past the file) costs no
    // packet: reading starts at the fixed header size instead.
    std::uint32_t first = h.headerLength;
    if (first < ChunkHeaderSize(h.version) || first > GetStreamEnd())
        first = ChunkHeaderSize(h.version);
    return T::LowLevelLseek(first, "ReadVrixHeader() Seeking to end of version 0 chunk header");
}

template <class T>
void CVRIXLevel1Chunk<T>::WriteVrixChunkHeader(VrixChunkHeader const &header)
{
    T::LowLevelLseek(0, "WriteVrixChunkHeader() Seeking to beginning of chunk to write header");
    std::uint8_t bytes[kChunkHeaderSizeV1];
    VrixChunkHeader h = header;
    if (m_headerLengthWrong)
        h.headerLength = m_firstPacketOffset;
    EncodeChunkHeader(h, bytes);
    WriteBytes(bytes, ChunkHeaderSize(h.version), "WriteVrixChunkHeader() Writing initial Vrix chunk header");
    T::FlushWriteBuffer("CVRIXLevel1Chunk<T>::WriteVrixChunkHeader(): Flushing chunk header after writing it",
                        "CVRIXLevel1Chunk<T>::WriteVrixChunkHeader(): Write of delayed-write data to file FAILED.  "
                        "FILE IS CORRUPT");
    m_headerLengthWrong = false;
}

template <class T>
void CVRIXLevel1Chunk<T>::SetChunkHeaderFlags(std::uint8_t value, std::uint8_t mask)
{
    if (m_closed)
        chunk_detail::Fail(VrixError::eWriteError, "Cannot set chunk header flags - file already closed");
    VrixChunkHeader h;
    ReadVrixHeader(h);
    if (h.version == 0)
        chunk_detail::Fail(VrixError::eWriteError, "Cannot set chunk header flags - chrren chunk header version does "
                                                   "not support chunk header flags");
    h.flags = static_cast<std::uint8_t>((h.flags & ~mask) | (value & mask));
    WriteVrixChunkHeader(h);
}

template <class T>
std::uint8_t CVRIXLevel1Chunk<T>::GetChunkHeaderFlags()
{
    VrixChunkHeader h;
    ReadVrixHeader(h);
    return h.flags & 1;
}

template <class T>
void CVRIXLevel1Chunk<T>::InitChunk(ReadWriteFlag mode, COpenFileEventsCallback *callback)
{
    m_openMode = mode;
    T::LowLevelLseek(0, "Seeking to beginning of chunk");
    switch (static_cast<std::uint32_t>(mode)) {
    case eReadOnly:
    case eModify: {
        VrixChunkHeader h;
        m_firstPacketOffset = static_cast<std::uint32_t>(ReadVrixHeader(h));
        m_headerLengthWrong = m_firstPacketOffset != h.headerLength;
        LoadIndex(h.indexOffset, m_firstPacketOffset, callback);
        if (h.headerLength != ChunkHeaderSize(h.version))
            HeaderLengthIsWrong();   // so that the next header rewrite mends a damaged field
        break;
    }
    case eCreateNew:
    case eCreateOrTruncate: {
        VrixChunkHeader h;
        WriteVrixChunkHeader(h);
        // Closing writes an index even when nothing is added.
        InvalidateTOC();
        break;
    }
    default:
        break;
    }
    m_closed = false;
}

template <class T>
bool CVRIXLevel1Chunk<T>::IsValid() const
{
    return T::IsValid() && (!m_baseChunk || m_baseChunk->IsValid());
}

template <class T>
void CVRIXLevel1Chunk<T>::CloseChunk()
{
    if (m_closed)
        return;
    // Closed even when the index cannot be written: the caller hears of it, and the next
    // opening rebuilds the index.
    try {
        CommitChunk();
    } catch (...) {
        m_closed = true;
        throw;
    }
    m_closed = true;
}

template <class T>
void CVRIXLevel1Chunk<T>::AddStream(std::uint16_t stream, unsigned char const *header, std::uint32_t length)
{
    AddStreamInternal(stream, header, length, false);
}

template <class T>
void CVRIXLevel1Chunk<T>::AddStreamInternal(std::uint16_t stream, unsigned char const *header, std::uint32_t length,
                                            bool allowIndexStream)
{
    if (!allowIndexStream && stream >= kIndexStreamID)
        chunk_detail::Fail(VrixError::eStreamCreationFailed, VrixFormat("Stream creation error: %s", "Illegal stream ID"));
    if (stream < kNumStreamTOCs)
        m_bytesWrittenToStream[stream] = 0;
    try {
        AppendPacket(stream, kNoTime, 0, 0, header, length, allowIndexStream);
    } catch (VrixError const &e) {
        if (e.m_code == VrixError::eDuplicatePacket)
            chunk_detail::Fail(VrixError::eStreamInUse, "Stream is already in use");
        throw;
    }
}

template <class T>
bool CVRIXLevel1Chunk<T>::IsStreamActive(std::uint16_t stream) const
{
    return stream <= kIndexStreamID && m_toc[stream].Size() > 0;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::PacketCount(std::uint16_t stream) const
{
    if (stream > kIndexStreamID)
        return 0;
    StreamTOC const &toc = m_toc[stream];
    std::uint32_t n = toc.Size();
    if (n && toc.HeaderEntry() != toc.End())
        --n;
    return n;
}

template <class T>
bool CVRIXLevel1Chunk<T>::IsStreamEmpty(std::uint16_t stream) const
{
    return !IsStreamActive(stream) || PacketCount(stream) == 0;
}

template <class T>
std::vector<std::uint16_t> CVRIXLevel1Chunk<T>::GetActiveStreams() const
{
    std::vector<std::uint16_t> ids;
    for (std::uint16_t s = 0; s <= kMaxStreamID; ++s)
        if (IsStreamActive(s))
            ids.push_back(s);
    return ids;
}

template <class T>
ManagedBufferPtrType CVRIXLevel1Chunk<T>::GetStreamHeader(std::uint16_t stream)
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    chunk_detail::RequireActive(*this, stream);
    StreamTOC &toc = m_toc[stream];
    TOCMap::iterator it = toc.HeaderEntry();
    if (it == toc.End())
        return ManagedBufferPtrType();
    if (!toc.IsOwn(it)) {
        if (!m_baseChunk)
            return ManagedBufferPtrType();
        return m_baseChunk->GetStreamHeader(stream);
    }
    VrixPacketPtr p = ReadEntryPacket(toc, it->second, stream, kNoTime, "Seeking to beginning of stream header packet");
    return p->GetPayload();
}

template <class T>
void CVRIXLevel1Chunk<T>::SetStreamCacheMode(std::uint16_t stream, bool on)
{
    chunk_detail::RequireStreamID(stream, "Stream ID out of range");
    m_toc[stream].m_cacheMode = on;
    if (m_baseChunk)
        m_baseChunk->SetStreamCacheMode(stream, on);
}

template <class T>
bool CVRIXLevel1Chunk<T>::GetStreamCacheMode(std::uint16_t stream) const
{
    return stream <= kIndexStreamID && m_toc[stream].m_cacheMode;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetNumPacketsWritten() const
{
    return m_numPacketsWritten + (m_baseChunk ? m_baseChunk->GetNumPacketsWritten() : 0);
}

template <class T>
void CVRIXLevel1Chunk<T>::ClearNumPacketsWritten()
{
    if (m_baseChunk)
        m_baseChunk->ClearNumPacketsWritten();
    m_numPacketsWritten = 0;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetNumPacketsRead() const
{
    return m_numPacketsRead + (m_baseChunk ? m_baseChunk->GetNumPacketsRead() : 0);
}

template <class T>
void CVRIXLevel1Chunk<T>::ClearNumPacketsRead()
{
    if (m_baseChunk)
        m_baseChunk->ClearNumPacketsRead();
    m_numPacketsRead = 0;
}

template <class T>
std::uint32_t CVRIXLevel1Chunk<T>::GetNumPacketsSkipped() const
{
    return m_numPacketsSkipped + (m_baseChunk ? m_baseChunk->GetNumPacketsSkipped() : 0);
}

template <class T>
void CVRIXLevel1Chunk<T>::ClearNumPacketsSkipped()
{
    if (m_baseChunk)
        m_baseChunk->ClearNumPacketsSkipped();
    m_numPacketsSkipped = 0;
}

template <class T>
std::uint64_t CVRIXLevel1Chunk<T>::GetBytesWrittenToStream(std::uint16_t stream) const
{
    std::uint64_t const own = stream < kNumStreamTOCs ? m_bytesWrittenToStream[stream] : 0;
    return own + (m_baseChunk ? m_baseChunk->GetBytesWrittenToStream(stream) : 0);
}

template <class T>
void CVRIXLevel1Chunk<T>::ClearBytesWrittenToStream(std::uint16_t stream)
{
    if (m_baseChunk)
        m_baseChunk->ClearBytesWrittenToStream(stream);
    if (stream < kNumStreamTOCs)
        m_bytesWrittenToStream[stream] = 0;
}

} // namespace Vrix
