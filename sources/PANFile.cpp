/*
 * Reads panorama files built of tagged chunks, and treats a bare video stream, JPEG or BMP file as
 * a single chunk spanning the whole file; it also starts and finishes such a file for writing.
 * Open loads the chunk table. On first use ReadStreamInfo parses the frames chunk and BuildIndex
 * turns its frame table into a list in file order, which ReadFrame and the per-position getters
 * use. The GPS, attitude and hotspot readers find their own chunks through SeekChunk and need no
 * stream parsing. The chunk methods share one FILE and its position without a lock, while JPEG and
 * BMP loading opens the file again by path.
 */
#include "sources/PANFile.h"

#include "core/BitmapFile.h"
#include "core/LittleEndian.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

using local::GetLE16;
using local::GetLE32;
using local::GetLE64;
using local::PutLE16;
using local::PutLE32;

namespace {

// Four little-endian words: magic, low half of the file size, number of table entries, high half
// of the file size.
const std::uint32_t kHeaderSize = 16;
// A table entry is a u32 tag, the low 32 bits of offset and of size, then the high 16 bits of
// each, so both are 48-bit values.
const std::uint32_t kEntrySize = 16;
// The table of u32 frame offsets follows directly after these 64 bytes.
const std::uint32_t kStreamHeaderSize = 64;

bool IsPanMagic(std::uint32_t w) { return w == CPANFile::kMagic || w == CPANFile::kMagicLetters; }
bool IsStreamMagic(std::uint32_t w) { return w == CPANFile::kStreamMagic || w == CPANFile::kStreamMagicLetters; }

// A file closed on every way out.
struct FileCloser
{
    void operator()(std::FILE *f) const
    {
        if (f)
            std::fclose(f);
    }
};
typedef std::unique_ptr<std::FILE, FileCloser> FilePtr;

// Refuses a position that off_t cannot hold, since the cast would turn it into some other,
// possibly negative, offset.
bool Seek(std::FILE *f, std::uint64_t position)
{
    if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

// A size of 0 succeeds without touching data, so empty tables, whose data() may be null, need no
// special case in the callers.
bool ReadExactly(std::FILE *f, void *data, std::size_t size) { return size == 0 || std::fread(data, 1, size, f) == size; }

// Puts the file position back where it was, so it can be called in the middle of reading or
// writing. Gives 0 when the end cannot be found, which later range checks treat as an empty file.
std::uint64_t FileSize(std::FILE *f)
{
    off_t here = ftello(f);
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(f);
    fseeko(f, here, SEEK_SET);
    return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// A record {u32 frame, three f32 angles}.
CPANFile::AttitudeRecord AttitudeFromBytes(unsigned char const *r)
{
    CPANFile::AttitudeRecord a;
    a.frame = GetLE32(r);
    // The angles are read as integers first and their bits copied into the floats, so neither
    // alignment nor the byte order of the machine matters.
    std::uint32_t const w[3] = {GetLE32(r + 4), GetLE32(r + 8), GetLE32(r + 12)};
    std::memcpy(&a.heading, &w[0], 4);
    std::memcpy(&a.pitch, &w[1], 4);
    std::memcpy(&a.bank, &w[2], 4);
    return a;
}

// Bitmap rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) /
// 32 = 4 words, so 16 bytes.
std::uint64_t RowBytes(BITMAPINFOHEADER const &h)
{
    std::uint64_t const width = static_cast<std::uint64_t>(h.biWidth < 0 ? 0 : h.biWidth);
    return (width * h.biBitCount + 31) / 32 * 4;
}

std::uint64_t Rows(BITMAPINFOHEADER const &h)
{
    // Widened to 64 bits before the sign is changed, because the most negative 32-bit height has
    // no positive 32-bit counterpart.
    std::int64_t const height = h.biHeight;
    return static_cast<std::uint64_t>(height < 0 ? -height : height);
}

bool Uncompressed(BITMAPINFOHEADER const &h) { return h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS; }

}  // namespace

// Returns 0 for a header whose image cannot be loaded, and callers treat 0 as failure. Only
// uncompressed sizes are computed from the dimensions; for the others biSizeImage is taken as it
// stands.
std::uint64_t BMPImageSize(BITMAPINFOHEADER const &h)
{
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biBitCount == 0)
        return 0;
    if (!Uncompressed(h))
        return h.biHeight < 0 ? 0 : h.biSizeImage;  // compressed images are never top-down
    return RowBytes(h) * Rows(h);
}

// Each output is optional: with no pixel buffer this only checks and returns the header, and the
// pixel range is then not compared with the file size. A buffer smaller than the image is filled
// as far as it goes and still counts as success. The header may already have been written when a
// later step fails.
bool LoadBMPFile(char const *path, BITMAPINFOHEADER *header, void *palette, unsigned char *pixels,
                 std::uint32_t pixelBufferSize, std::uint64_t offset)
{
    FilePtr f(std::fopen(path, "rb"));
    if (!f)
        return false;
    std::uint64_t const fileSize = FileSize(f.get());
    unsigned char b[54];
    if (!Seek(f.get(), offset) || !ReadExactly(f.get(), b, sizeof b))
        return false;
    BITMAPINFOHEADER const info = local::DecodeBitmapInfoHeader(b + 14);
    // 0x4D42 is "BM" read as a little-endian word. The size of 40 guarantees that the 14 + 40
    // bytes already read hold the whole header and that the next byte read is the one after it.
    if (GetLE16(b) != 0x4D42 || info.biSize != 40)
        return false;
    if (header)
        *header = info;
    if (palette && info.biClrUsed > 0) {
        // The palette has at most 256 entries; more would overrun every caller's buffer.
        if (info.biClrUsed > 256 || !ReadExactly(f.get(), palette, std::size_t(info.biClrUsed) * 4))
            return false;
    }
    if (!pixels || pixelBufferSize == 0)
        return true;
    std::uint64_t const image = BMPImageSize(info);
    std::uint64_t const start = offset + GetLE32(b + 10);
    // Subtracting from fileSize only after start is known to be within it keeps the unsigned
    // arithmetic from wrapping.
    if (image == 0 || start > fileSize || fileSize - start < image)
        return false;
    std::uint64_t const want = image < pixelBufferSize ? image : pixelBufferSize;
    if (info.biHeight > 0 || !Uncompressed(info)) {
        return Seek(f.get(), start) && ReadExactly(f.get(), pixels, static_cast<std::size_t>(want));
    }
    // Top-down rows come out bottom-up, as every bitmap of the system holds them.
    std::uint64_t const rowBytes = RowBytes(info), rows = Rows(info);
    std::uint64_t done = 0;
    // With 3 rows of 16 bytes the reads start at 32, 16 and 0 past the first pixel. The last row
    // is cut short when the buffer ends inside it.
    for (std::uint64_t r = 0; r < rows && done < want; ++r) {
        std::uint64_t const n = want - done < rowBytes ? want - done : rowBytes;
        if (!Seek(f.get(), start + (rows - 1 - r) * rowBytes) ||
            !ReadExactly(f.get(), pixels + done, static_cast<std::size_t>(n)))
            return false;
        done += n;
    }
    return true;
}

// With a null buffer this only reports a size: the file's length plus room for a camera header,
// whether or not one will be needed. With a buffer, requiredSize ends up as the number of bytes
// really used. A failed call may already have changed the buffer.
bool LoadJPEGFile(char const *path, std::uint32_t *requiredSize, unsigned char *buffer, std::uint32_t bufferSize,
                  std::uint64_t offset)
{
    FilePtr f(std::fopen(path, "rb"));
    if (!f)
        return false;
    std::uint64_t const fileSize = FileSize(f.get());
    std::uint32_t const h = GetJpegHeaderSizeMin();
    // Keeps length + h + 4 within 32 bits, so neither the reported size nor total can wrap.
    if (offset >= fileSize || fileSize - offset > 0xFFFFFFFFull - h - 4)
        return false;
    std::uint32_t const length = static_cast<std::uint32_t>(fileSize - offset);
    if (requiredSize)
        *requiredSize = h + length + 4;
    if (!buffer)
        return true;
    if (length < 4 || bufferSize < length || !Seek(f.get(), offset) || !ReadExactly(f.get(), buffer, length))
        return false;
    local::CConstJPEGWrapper wrapper(buffer, length);
    if (!wrapper.IsJpeg())
        return false;
    // A picture whose header the wrapper already accepts stays as read and needs only length
    // bytes, not the larger size reported above.
    if (wrapper.IsValid()) {
        if (requiredSize)
            *requiredSize = length;
        return true;
    }
    // The camera header goes in after the start marker: the whole result must fit.
    std::uint32_t const total = length + h + 4;
    if (bufferSize < total)
        return false;
    // Opens a gap of h + 4 bytes behind the 2-byte start marker. If h were 100 and length 1000,
    // 998 bytes would move from 2 to 106 and end at 1104, which is total. The ranges overlap,
    // hence memmove.
    std::memmove(buffer + h + 6, buffer + 2, length - 2);
    buffer[2] = 0xFF;
    buffer[3] = 0xE0;
    // A JPEG segment length is big-endian and counts its own two bytes, so it is h + 2 for h bytes
    // of content.
    buffer[4] = static_cast<unsigned char>((h + 2) >> 8);
    buffer[5] = static_cast<unsigned char>((h + 2) & 0xFF);
    std::memset(buffer + 6, 0, h);
    int status = 0;
    // The decoder is opened only to learn the picture's width and height, which the camera header
    // must carry as 16-bit values. It can run only after the gap has become a well-formed segment.
    jpg_decoder *dec = jpg_dec_create(buffer, static_cast<int>(total), &status);
    if (!dec)
        return false;
    bool const ok = status == 0 && dec->width > 0 && dec->height > 0 && dec->width <= 0xFFFF && dec->height <= 0xFFFF;
    std::uint16_t const width = static_cast<std::uint16_t>(dec->width), height = static_cast<std::uint16_t>(dec->height);
    jpg_dec_free(dec);
    if (!ok)
        return false;
    SetJpegCommentSection(buffer, static_cast<local::tagCamTypeId>(4), 0, 0, 4, 0, nullptr, 0, 0, width, height, 7, 60,
                          0, 0, 0, 0, 0);
    if (requiredSize)
        *requiredSize = total;
    return true;
}

// Brings an angle into the range above -180 up to and including 180: 270 becomes -90, 540 becomes
// 180 and -180 becomes 180. Infinities and NaN are left alone.
void NormalizeDegrees(double &v)
{
    if (!std::isfinite(v))
        return;
    v = std::fmod(v, 360.0);  // what the loops of whole turns come to, without their count
    if (v > 180.0)
        v -= 360.0;
    else if (v <= -180.0)
        v += 360.0;
}

void NormalizeDegreesF(float &v)
{
    double d = v;
    NormalizeDegrees(d);
    v = static_cast<float>(d);
}

// Adds the angle to the heading and turns the pitch and bank pair through the same angle as a
// plane vector. The result is built in a local record, so in and out may be the same object.
void RotateAttitude(double angle, CPANFile::AttitudeRecord const &in, CPANFile::AttitudeRecord &out)
{
    CPANFile::AttitudeRecord r;
    r.frame = in.frame;
    r.heading = static_cast<float>(in.heading + angle);
    NormalizeDegreesF(r.heading);
    // acos(0) is half of pi, so this is the usual angle * pi / 180.
    double const radians = angle * 2.0 * std::acos(0.0) / 180.0;
    double const a = std::cos(radians), b = std::sin(radians);
    r.pitch = static_cast<float>(in.pitch * a - b * in.bank);
    r.bank = static_cast<float>(b * in.pitch + a * in.bank);
    out = r;
}

CPANFile::CPANFile() {}

// For a file being written this matters beyond releasing the handle, because Close is what stores
// the chunk table.
CPANFile::~CPANFile() { Close(); }

// Closes the current file before anything else, so a failed open does not leave the earlier one in
// use. Writing needs the number of table entries up front, since chunk data follows the table and
// the table cannot grow later.
bool CPANFile::Open(char const *path, char const *mode, std::uint32_t entryCount)
{
    if (!path || !mode || (mode[0] != 'r' && mode[0] != 'w'))
        return false;
    Close();
    m_path = path;
    if (mode[0] == 'w') {
        if (entryCount == 0)
            return false;
        m_file = std::fopen(path, "w+b");
        if (!m_file)
            return false;
        m_writing = true;
        m_chunkOpen = false;
        m_header[0] = kMagic;
        m_header[1] = 0;
        m_header[2] = entryCount;
        m_header[3] = 0;
        m_chunks.assign(entryCount, ChunkEntry{0, 0, 0});
        // Reserves the header and a zeroed table at the start of the file; the sizes, tags and
        // offsets are filled in by Close.
        std::vector<unsigned char> zeros(std::size_t(kHeaderSize) + std::size_t(entryCount) * kEntrySize, 0);
        for (int i = 0; i < 4; ++i)
            PutLE32(zeros.data() + 4 * i, m_header[i]);
        if (std::fwrite(zeros.data(), 1, zeros.size(), m_file) != zeros.size()) {
            std::fclose(m_file);
            m_file = nullptr;
            return false;
        }
        return true;
    }
    m_writing = false;
    m_file = std::fopen(path, "rb");
    if (!m_file)
        return false;
    m_fileSize = FileSize(m_file);
    unsigned char b[kHeaderSize];
    bool ok = ReadExactly(m_file, b, sizeof b);
    std::uint32_t const first = ok ? GetLE32(b) : 0;
    std::vector<ChunkEntry> chunks;
    if (ok && IsPanMagic(first)) {
        std::uint32_t const n = GetLE32(b + 8);
        // The entry count is checked against the file size before it decides an allocation. The
        // subtraction cannot wrap, as 16 bytes have just been read.
        ok = std::uint64_t(n) * kEntrySize <= m_fileSize - kHeaderSize;
        std::vector<unsigned char> table(ok ? std::size_t(n) * kEntrySize : 0);
        ok = ok && ReadExactly(m_file, table.data(), table.size());
        for (std::uint32_t i = 0; ok && i < n; ++i) {
            unsigned char const *e = table.data() + std::size_t(i) * kEntrySize;
            chunks.push_back(ChunkEntry{GetLE32(e), GetLE32(e + 4) | std::uint64_t(GetLE16(e + 12)) << 32,
                                        GetLE32(e + 8) | std::uint64_t(GetLE16(e + 14)) << 32});
        }
        for (int i = 0; ok && i < 4; ++i)
            m_header[i] = GetLE32(b + 4 * i);
    } else if (ok && (IsStreamMagic(first) || first == kJpegMagic)) {
        // One made-up entry covers the whole file, so SeekChunk and ReadStreamInfo work on a bare
        // stream or image just as on a chunk.
        chunks.push_back(ChunkEntry{kTagFrames, 0, m_fileSize});
    } else {
        // Anything else must be a BMP image (which may be shorter than the header read).
        ok = LoadBMPFile(path, nullptr, nullptr, nullptr, 0, 0);
        if (ok)
            chunks.push_back(ChunkEntry{kTagFrames, 0, m_fileSize});
    }
    if (!ok) {
        std::fclose(m_file);
        m_file = nullptr;
        return false;
    }
    // A bare file has no header of its own, so one is composed in the same layout: size split over
    // words 1 and 3, and one entry.
    if (!IsPanMagic(first)) {
        m_header[0] = first;
        m_header[1] = static_cast<std::uint32_t>(m_fileSize);
        m_header[2] = 1;
        m_header[3] = static_cast<std::uint32_t>(m_fileSize >> 32);
    }
    m_chunks.swap(chunks);
    return true;
}

bool CPANFile::Close()
{
    if (!m_file)
        return true;
    if (m_writing) {
        // An open chunk has to get its size before the table is written out below.
        if (m_chunkOpen)
            CloseChunk();
        std::uint64_t const end = FileSize(m_file);
        m_header[1] = static_cast<std::uint32_t>(end);
        m_header[3] = static_cast<std::uint32_t>(end >> 32);
        std::vector<unsigned char> out(std::size_t(kHeaderSize) + m_chunks.size() * kEntrySize, 0);
        for (int i = 0; i < 4; ++i)
            PutLE32(out.data() + 4 * i, m_header[i]);
        for (std::size_t i = 0; i < m_chunks.size(); ++i) {
            unsigned char *e = out.data() + kHeaderSize + i * kEntrySize;
            PutLE32(e, m_chunks[i].tag);
            PutLE32(e + 4, static_cast<std::uint32_t>(m_chunks[i].offset));
            PutLE32(e + 8, static_cast<std::uint32_t>(m_chunks[i].size));
            PutLE16(e + 12, static_cast<std::uint16_t>(m_chunks[i].offset >> 32));
            PutLE16(e + 14, static_cast<std::uint16_t>(m_chunks[i].size >> 32));
        }
        // Overwrites the space Open reserved; the table has as many entries as then, so it cannot
        // run into the chunk data.
        if (Seek(m_file, 0))
            std::fwrite(out.data(), 1, out.size(), m_file);
        std::fflush(m_file);
    }
    std::fclose(m_file);
    m_file = nullptr;
    m_writing = false;
    return true;
}

// Only the first entry with the tag counts: if it reaches outside the file the search ends there,
// without trying a later one. It relies on m_fileSize, which Open sets when reading, and SeekChunk
// refuses files being written.
std::uint32_t CPANFile::FindChunk(std::uint32_t tag) const
{
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        if (m_chunks[i].tag != tag)
            continue;
        // A chunk that does not lie inside the file is as good as none.
        ChunkEntry const &c = m_chunks[i];
        if (c.offset > m_fileSize || c.size > m_fileSize - c.offset)
            return kNoChunk;
        return static_cast<std::uint32_t>(i);
    }
    return kNoChunk;
}

// On success the file stands at the chunk's first byte, and ReadStreamInfo reads on from there.
std::uint32_t CPANFile::SeekChunk(std::uint32_t tag)
{
    if (!m_file || m_writing)
        return kNoChunk;
    std::uint32_t const i = FindChunk(tag);
    if (i == kNoChunk || !Seek(m_file, m_chunks[i].offset))
        return kNoChunk;
    return i;
}

std::uint64_t CPANFile::GetChunkSize(std::uint32_t index)
{
    // A tag of 0 marks an unused table entry.
    if (!m_file || index >= m_chunks.size() || m_chunks[index].tag == 0)
        return 0;
    return m_chunks[index].size & 0xFFFFFFFFFFFFull;
}

bool CPANFile::CloseChunk()
{
    if (!m_file || !m_writing || !m_chunkOpen)
        return false;
    std::uint64_t const end = FileSize(m_file);
    std::size_t i = 0;
    // Finds the last used entry, which relies on entries being filled in order without gaps: with
    // tags A, B, 0 it stops at 1. That chunk then extends to the end of the file.
    while (i + 1 < m_chunks.size() && m_chunks[i + 1].tag != 0)
        ++i;
    m_chunks[i].size = (end - m_chunks[i].offset) & 0xFFFFFFFFFFFFull;
    m_chunkOpen = false;
    return true;
}

// Leaves the position right behind the bytes read; the GPS and attitude readers depend on this to
// read their tables straight after the header.
bool CPANFile::ReadAt(std::uint64_t position, void *data, std::size_t size)
{
    return m_file && Seek(m_file, position) && ReadExactly(m_file, data, size);
}

// Parses the frames chunk once and keeps the outcome, failure included, for later calls. The first
// bytes choose between a stream, a JPEG and, for everything else, a BMP.
bool CPANFile::ReadStreamInfo()
{
    if (m_infoRead)
        return m_infoValid;
    if (!m_file || m_writing)
        return false;
    // Set only after the check for a readable file, so asking too early does not use up the one
    // attempt.
    m_infoRead = true;
    std::uint32_t const chunk = SeekChunk(kTagFrames);
    if (chunk == kNoChunk)
        return false;
    ChunkEntry const c = m_chunks[chunk];
    m_streamPosition = c.offset;
    m_streamEnd = c.offset + c.size;
    unsigned char h[kStreamHeaderSize];
    // A short read is no error yet, as a small image can have fewer than 64 bytes; only the stream
    // branch insists on the full header.
    std::size_t const got = std::fread(h, 1, sizeof h, m_file);
    m_afterHeader = m_streamPosition + kStreamHeaderSize;
    std::uint32_t const first = got >= 4 ? GetLE32(h) : 0;
    if (got == sizeof h && c.size >= kStreamHeaderSize && IsStreamMagic(first)) {
        m_frameCount = GetLE16(h + 16);
        m_compression = GetLE32(h + 8);
        m_kind = m_compression != 0 ? eCompressedStream : eUncompressedStream;
        m_streamLength = GetLE32(h + 4);
        m_word12 = GetLE32(h + 12);
        m_width = GetLE16(h + 26);
        m_height = GetLE16(h + 28);
        m_frameRate = GetLE16(h + 18);
        m_bitsPerPixel = 24;
        // The stream and its frame table must lie inside the chunk.
        if (m_streamLength > c.size || kStreamHeaderSize + std::uint64_t(m_frameCount) * 4 > c.size)
            return false;
    } else if (got >= 4 && first == kJpegMagic) {
        std::uint32_t required = 0;
        if (!LoadJPEGFile(m_path.c_str(), &required, nullptr, 0, m_streamPosition))
            return false;
        // This is the buffer size LoadJPEGFile asks for, with room for a camera header, and may
        // exceed the bytes stored in the file. GetFrameLength passes it on.
        m_streamLength = required;
        m_width = m_height = m_bitsPerPixel = 0;
        m_kind = eJpegImage;
        m_frameCount = 1;
        m_frameRate = 7;
    } else {
        BITMAPINFOHEADER info;
        if (!LoadBMPFile(m_path.c_str(), &info, nullptr, nullptr, 0, m_streamPosition))
            return false;
        // Checked here because LoadBMPFile, called without a pixel buffer, returns before
        // comparing the image with the file.
        std::uint64_t const image = BMPImageSize(info);
        // The image must be a size the frame can hold, and its pixels must be in the file.
        if (image == 0 || image > 0x7FFFFFFF || info.biWidth > 0xFFFF || Rows(info) > 0xFFFF ||
            image > m_fileSize - m_streamPosition)
            return false;
        m_width = static_cast<std::uint16_t>(info.biWidth);
        m_height = static_cast<std::uint16_t>(Rows(info));
        m_bitsPerPixel = info.biBitCount;
        m_topDown = info.biHeight < 0;
        m_streamLength = static_cast<std::uint32_t>(image);
        m_kind = eBmpImage;
        m_frameCount = 1;
        m_frameRate = 7;
    }
    m_infoValid = true;
    return true;
}

// Orders the frames by their place in the file. A position is an index into this list, while a
// frame number is the place in the stored table, and the two can differ.
bool CPANFile::BuildIndex()
{
    if (!ReadStreamInfo())
        return false;
    if (m_indexBuilt)
        return true;
    m_indexBuilt = true;
    if (m_kind == eJpegImage || m_kind == eBmpImage) {
        m_index.push_back(IndexEntry{m_streamPosition, m_streamLength, 0, false});
        return true;
    }
    std::vector<unsigned char> table(std::size_t(m_frameCount) * 4);
    if (!ReadAt(m_afterHeader, table.data(), table.size()))
        return false;
    std::map<std::uint32_t, std::uint32_t> frames;
    std::map<std::uint32_t, bool> flags;
    for (std::uint32_t i = 0; i < m_frameCount; ++i) {
        std::uint32_t const v = GetLE32(table.data() + 4 * i);
        // The low 31 bits are the frame's offset from the start of the stream and the top bit
        // marks it as dependent. When two frames share an offset, the later one replaces the
        // earlier.
        frames[v & 0x7FFFFFFF] = i;
        flags[v & 0x7FFFFFFF] = (v >> 31) != 0;
    }
    // The end of the stream serves as a sentinel that gives the last frame its size. Offsets 100,
    // 500, 300 with length 900 yield frame 0 with 200 bytes, frame 2 with 200 and frame 1 with
    // 400. Offsets at or past the end are dropped.
    frames[m_streamLength] = m_frameCount;
    for (auto it = frames.begin(); it != frames.end() && it->first < m_streamLength; ++it) {
        auto next = std::next(it);
        m_index.push_back(IndexEntry{m_streamPosition + it->first, next->first - it->first, it->second, flags[it->first]});
    }
    return true;
}

// This is the count in the stream header; the index can be shorter, since BuildIndex merges equal
// offsets and drops those past the end. The per-position getters return 0, false or -1 there.
int CPANFile::GetFrameCount() { return ReadStreamInfo() ? m_frameCount : 0; }

std::uint32_t CPANFile::GetCompression() { return ReadStreamInfo() ? m_compression : 0; }

std::uint16_t CPANFile::GetFrameRate() { return ReadStreamInfo() ? m_frameRate : 0; }

// For a JPEG this succeeds with all three values 0, because ReadStreamInfo does not decode the
// picture.
bool CPANFile::GetFrameSize(std::uint16_t &width, std::uint16_t &height, std::uint16_t &bitsPerPixel)
{
    if (!ReadStreamInfo())
        return false;
    width = m_width;
    height = m_height;
    bitsPerPixel = m_bitsPerPixel;
    return true;
}

int CPANFile::GetFileKind() { return ReadStreamInfo() ? m_kind : eNoKind; }

// Tells how the file stores the rows, not how ReadFrame delivers them: LoadBMPFile has already
// turned uncompressed top-down rows bottom-up.
bool CPANFile::IsTopDown() { return ReadStreamInfo() && m_topDown; }

int CPANFile::GetFrameLength(int position)
{
    if (!BuildIndex() || position < 0 || std::size_t(position) >= m_index.size())
        return 0;
    return static_cast<int>(m_index[std::size_t(position)].size);
}

bool CPANFile::IsDependentFrame(int position)
{
    if (!BuildIndex() || position < 0 || std::size_t(position) >= m_index.size())
        return false;
    return m_index[std::size_t(position)].dependent;
}

int CPANFile::GetFrameNumber(int position)
{
    if (!BuildIndex() || position < 0 || std::size_t(position) >= m_index.size())
        return -1;
    return static_cast<int>(m_index[std::size_t(position)].frame);
}

// Compressed frames come out as stored and need a buffer for the whole record, whereas a BMP is
// cut to the buffer. A JPEG with a null buffer only reports the size needed. Frames of an
// uncompressed stream are indexed but not read here, so they give false.
bool CPANFile::ReadFrame(int position, unsigned char *buffer, std::uint32_t bufferSize, std::uint32_t &frameNumber,
                         std::uint32_t *bytesRead)
{
    if (!BuildIndex() || position < 0)
        return false;
    std::uint32_t used = 0;
    if (!bytesRead)
        bytesRead = &used;
    switch (m_kind) {
    case eJpegImage:
        frameNumber = 0;
        return position == 0 && LoadJPEGFile(m_path.c_str(), bytesRead, buffer, bufferSize, m_index[0].offset);
    case eBmpImage:
        frameNumber = 0;
        *bytesRead = m_streamLength < bufferSize ? m_streamLength : bufferSize;
        return position == 0 && LoadBMPFile(m_path.c_str(), nullptr, nullptr, buffer, bufferSize, m_index[0].offset);
    case eCompressedStream: {
        // Past the last indexed frame this returns true but leaves the buffer, frameNumber and the
        // caller's bytesRead untouched, so a caller can recognise the case only by presetting
        // them.
        if (std::size_t(position) >= m_index.size())
            return true;
        IndexEntry const &e = m_index[std::size_t(position)];
        frameNumber = e.frame;
        if (!buffer || bufferSize < e.size)
            return false;
        *bytesRead = e.size;
        return ReadAt(e.offset, buffer, e.size);
    }
    default:
        return false;
    }
}

// The chunk holds a 12-byte header, count entries of 12 bytes, then the text, which the entries
// address from the start of the text area. One bad entry rejects the whole table, and the caller's
// vector changes only on success.
bool CPANFile::ReadGPSTable(std::vector<GPSEntry> &entries)
{
    std::uint32_t const chunk = SeekChunk(kTagGPS);
    if (chunk == kNoChunk)
        return false;
    std::uint64_t const size = GetChunkSize(chunk), start = m_chunks[chunk].offset;
    unsigned char h[12];
    if (size < sizeof h || !ReadAt(start, h, sizeof h) || GetLE32(h) != kTagGPS)
        return false;
    std::uint32_t const count = GetLE32(h + 4);
    if (std::uint64_t(count) * 12 > size - sizeof h)
        return false;
    std::vector<unsigned char> table(std::size_t(count) * 12);
    if (!ReadExactly(m_file, table.data(), table.size()))
        return false;
    std::uint64_t const base = start + sizeof h + table.size();
    std::uint64_t const textArea = size - sizeof h - table.size();
    std::vector<GPSEntry> out;
    out.reserve(count);
    char text[kMaxSentence + 1];
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char const *e = table.data() + std::size_t(i) * 12;
        std::uint32_t const offset = GetLE32(e + 4), length = GetLE32(e + 8);
        // The first test protects the text buffer, the others the chunk. In a 100-byte chunk with
        // 2 entries the text area is 100 - 12 - 24 = 64, so offset 40 with length 30 fails because
        // only 24 bytes remain.
        if (length > kMaxSentence || offset > textArea || length > textArea - offset)
            return false;
        if (!ReadAt(base + offset, text, length))
            return false;
        text[length] = 0;
        out.push_back(GPSEntry{GetLE32(e), std::string(text)});
    }
    entries.swap(out);
    return true;
}

// Prefers the attitude chunk and falls back to the rotation chunk when the first is absent, too
// short or wrongly tagged. An attitude chunk whose count does not fit is a failure, with no
// fallback. Only the attitude chunk supplies value, which otherwise stays 0, and records is left
// as it was on failure.
bool CPANFile::ReadAttitudeTable(double &value, std::vector<AttitudeRecord> &records)
{
    value = 0.0;
    std::uint32_t chunk = SeekChunk(kTagAttitude);
    unsigned char h[20];
    if (chunk != kNoChunk && GetChunkSize(chunk) >= sizeof h && ReadAt(m_chunks[chunk].offset, h, sizeof h) &&
        GetLE32(h) == kTagAttitude) {
        std::uint32_t const count = GetLE32(h + 16);
        if (std::uint64_t(count) * 16 > GetChunkSize(chunk) - sizeof h)
            return false;
        std::vector<unsigned char> raw(std::size_t(count) * 16);
        if (!ReadExactly(m_file, raw.data(), raw.size()))
            return false;
        std::uint64_t bits = GetLE64(h + 8);
        std::memcpy(&value, &bits, sizeof value);
        records.clear();
        for (std::uint32_t i = 0; i < count; ++i) {
            records.push_back(AttitudeFromBytes(raw.data() + std::size_t(i) * 16));
        }
        return true;
    }
    chunk = SeekChunk(kTagRotation);
    if (chunk == kNoChunk || GetChunkSize(chunk) < 8 || !ReadAt(m_chunks[chunk].offset, h, 8) ||
        GetLE32(h) != kTagRotation)
        return false;
    std::uint32_t const count = GetLE32(h + 4);
    if (std::uint64_t(count) * 16 > GetChunkSize(chunk) - 8)
        return false;
    std::vector<unsigned char> raw(std::size_t(count) * 16);
    if (!ReadExactly(m_file, raw.data(), raw.size()))
        return false;
    records.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        // Stored as {frame, heading, tilt x, tilt y}.
        AttitudeRecord out;
        // Brings the record to the form the attitude chunk stores directly: heading 10, pitch 10
        // and bank 0 become heading -35, pitch about 7.07 and bank about -7.07.
        RotateAttitude(-45.0, AttitudeFromBytes(raw.data() + std::size_t(i) * 16), out);
        records.push_back(out);
    }
    return true;
}

// Records have variable length, so they are walked in order with p, which never passes the end of
// the chunk. The caller's map is replaced only when every record was read.
bool CPANFile::ReadHotspots(HotspotMap &hotspots)
{
    std::uint32_t const chunk = SeekChunk(kTagHotspots);
    if (chunk == kNoChunk)
        return false;
    std::uint64_t const size = GetChunkSize(chunk);
    if (size < 9 || size > 0x7FFFFFFF)
        return false;
    std::vector<unsigned char> b(static_cast<std::size_t>(size));
    if (!ReadAt(m_chunks[chunk].offset, b.data(), b.size()) || b[0] != 0 || GetLE32(&b[1]) != 0)
        return false;
    std::uint32_t const count = GetLE32(&b[5]);
    std::size_t p = 9;
    HotspotMap out;
    // The count needs no check of its own: nothing is allocated from it, and each pass consumes
    // bytes, so too large a count ends in a failed bounds test.
    for (std::uint32_t i = 0; i < count; ++i) {
        // Every record must end inside the chunk, its description's terminator included.
        if (b.size() - p < 5)
            return false;
        Hotspot s;
        s.frame = GetLE16(&b[p]);
        std::size_t const points = b[p + 4];
        p += 5;
        if ((b.size() - p) / 8 < points)
            return false;
        for (std::size_t k = 0; k < points; ++k, p += 8) {
            std::uint32_t x = GetLE32(&b[p]), y = GetLE32(&b[p + 4]);
            std::pair<float, float> pt;
            std::memcpy(&pt.first, &x, 4);
            std::memcpy(&pt.second, &y, 4);
            s.points.push_back(pt);
        }
        // Written as &b[0] + p because p may equal the size here, where b[p] would be out of
        // range; memchr over 0 bytes then finds nothing and the record is rejected.
        void const *end = std::memchr(&b[0] + p, 0, b.size() - p);
        if (!end)
            return false;
        std::size_t const n = static_cast<unsigned char const *>(end) - (&b[0] + p);
        s.description.assign(reinterpret_cast<char const *>(&b[p]), n);
        // Steps over the terminator as well: a record with 2 points and a 4-letter description
        // takes 5 + 16 + 4 + 1 = 26 bytes.
        p += n + 1;
        out.insert(std::make_pair(s.frame, s));
    }
    hotspots.swap(out);
    return true;
}
