// The older capture file: the reader, the re-indexing of files that were never closed, decoding.
//
// Everything the file says about where its records are (TOC positions and sizes, counts, the
// lens-record runs) is checked against the file's length and the reader's buffers before it is
// used for a read or an allocation.
#include "capture/oxc/OXCFile.h"

#include "core/LittleEndian.h"
#include "core/Logger.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Lens images larger than this are no camera's; refused before any plane is allocated.
std::uint64_t const kMaxLensPixels = 8192ull * 8192ull;

}  // namespace

// Failure shows only as IsOpen() returning false, so a caller has to test it after construction.
// The path is stored before OpenReader() runs because that method names it in its log messages.
COXCFile::COXCFile(char const *path, ReindexProgress progress)
{
    Init();
    if (!path)
        return;
    m_pFile = std::fopen(path, "rb");
    if (!m_pFile)
        return;
    m_Path = path;
    if (!OpenReader(progress)) {
        // The file is closed and the pointer cleared first, so Close() runs with no open file.
        std::fclose(m_pFile);
        m_pFile = nullptr;
        Close();
    }
}

// The steps build on each other: the header kind decides where the table comes from, the table
// gives the frame count, and only then are buffers allocated and frame 0 read. A file refused
// early has cost no lens buffers.
bool COXCFile::OpenReader(ReindexProgress const &progress)
{
    std::uint64_t const fileSize = GetFileSize();
    if (fileSize < kMinFileSize) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: '%s' is shorter than %u bytes\n", m_Path.c_str(), kMinFileSize);
        return false;
    }
    unsigned char head[8];
    if (!SetPosition(0) || !Read(head, 1, 8) || std::memcmp(head, "Ombr", 4) != 0) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: '%s' is no OXC file\n", m_Path.c_str());
        return false;
    }
    // A text header has text in these four bytes, and even four spaces read as 0x20202020, far
    // above 10. The comparison is signed, so a value with its top bit set counts as binary.
    m_bBinaryHeader = std::int32_t(local::GetLE32(head + 4)) <= 10;
    // ReadTextHeader() has to come before Reindex(), whose matching of markers to entries depends
    // on the plane count that the text gives.
    if (m_bBinaryHeader ? !ReadBinaryHeader(fileSize) : !(ReadTextHeader() && Reindex(fileSize, progress)))
        return false;
    m_nEntriesPerFrame = kLensCount * m_nPlanes;
    // The last element of m_Toc is an end mark at the file's length and not a record. With one
    // plane, 13 entries give 13 / 6 = 2 frames, and the thirteenth belongs to none.
    std::size_t const entries = m_Toc.size() - 1;
    m_nFrames = int(std::min<std::size_t>(entries / std::size_t(m_nEntriesPerFrame), INT32_MAX));
    if (m_nFrames == 0) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: '%s' holds no whole frame\n", m_Path.c_str());
        return false;
    }
    for (auto &b : m_LensBuffer)
        b.reset(new std::uint8_t[kLensBufferSize]);
    // Sized by entries, which is at least the six values per frame that GetLensTables() looks up.
    // Values that no stored run covers stay 0.
    m_LensRecords.assign(entries, 0);
    // A text header holds text where a closed file's lens records stand.
    if (m_bBinaryHeader)
        ReadLensBlocks();
    return ReadFirstFrame();
}

// Fills the rate, camera, GPS and horizon fields and builds m_Toc with a size for each entry. A
// bad horizon position only leaves the horizon absent, while an unsupported plane count or a bad
// table refuses the file.
bool COXCFile::ReadBinaryHeader(std::uint64_t fileSize)
{
    unsigned char h[kBinaryHeaderSize];
    if (!SetPosition(0) || !Read(h, 1, sizeof h))
        return false;
    std::uint64_t const tocPosition = local::GetLE64(h + 8);
    std::uint32_t const count = local::GetLE32(h + 16);
    std::uint32_t const layout = local::GetLE32(h + 20);
    std::uint64_t const cameraId = local::GetLE64(h + 24);
    std::uint32_t const rateBits = local::GetLE32(h + 32);
    float rate;
    std::memcpy(&rate, &rateBits, 4);
    // A stored rate of 0 is taken as 15 frames per second.
    m_FrameRate = rate == 0.0f ? 15.0 : double(rate);
    int const planes = int((layout >> 8) & 0xFF);
    m_CameraId = int(std::uint32_t(cameraId));
    m_GPSPosition = local::GetLE64(h + 36);
    m_GPSCount = local::GetLE32(h + 44);
    m_bGPSPresent = m_GPSCount > 0;
    std::uint64_t const horizonPosition = local::GetLE64(h + 56);
    unsigned char horizon[24];
    // The subtraction cannot wrap, because OpenReader() has already refused files shorter than
    // 4096 bytes.
    if (horizonPosition >= kHeaderSize && horizonPosition <= fileSize - 24 && SetPosition(horizonPosition) &&
        Read(horizon, 1, 24)) {
        for (int i = 0; i < 3; ++i) {
            std::uint64_t const bits = local::GetLE64(horizon + 8 * i);
            std::memcpy(&m_Horizon[i], &bits, 8);
        }
        m_bHorizonPresent = m_Horizon[0] != 0.0 || m_Horizon[1] != 0.0 || m_Horizon[2] != 0.0;
    }
    if (planes != 0 && planes != 1 && planes != 4) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: unsupported number of color planes:  %d\n", planes);
        return false;
    }
    // A plane count of 0 is accepted here and means one plane; a text header that says 0 is
    // refused.
    SetOrder(planes == 0 ? 1 : planes);

    // With one plane an entry is just a position, and the size has to be derived below. With four
    // planes it is 16 bytes, with the size at offset 8.
    std::uint64_t const entrySize = m_nPlanes == 1 ? 8 : 16;
    // Dividing the space left, instead of adding a length to the position, keeps a huge value from
    // overflowing past the check. With a file of 10000 bytes and the table at 9000, at most 1000 /
    // 8 = 125 one-plane entries pass. This also limits the allocation below to the file's own
    // length.
    if (tocPosition < kHeaderSize || tocPosition > fileSize || count > (fileSize - tocPosition) / entrySize) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: '%s': the TOC of %u entries at %llu lies outside the file\n",
                 m_Path.c_str(), count, static_cast<unsigned long long>(tocPosition));
        return false;
    }
    std::vector<unsigned char> raw(std::size_t(count) * entrySize);
    // An empty table skips the read and passes here; OpenReader() then refuses the file for having
    // no whole frame.
    if (!SetPosition(tocPosition) || (count && !Read(raw.data(), std::size_t(entrySize), count)))
        return false;
    m_Toc.resize(std::size_t(count) + 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char const *e = &raw[std::size_t(i) * entrySize];
        m_Toc[i].position = local::GetLE64(e);
        m_Toc[i].size = entrySize == 16 ? local::GetLE32(e + 8) : 0;
        m_Toc[i].reserved = 0;
        // Each position has to lie strictly before the table, so the differences from tocPosition
        // taken further down are at least 1 and cannot wrap.
        if (m_Toc[i].position < kHeaderSize || m_Toc[i].position >= tocPosition) {
            LogDebug(this, "OXC", "COXCFile::COXCFile: '%s': TOC entry %u points outside the records\n",
                     m_Path.c_str(), i);
            return false;
        }
    }
    m_Toc[count] = TocEntry{fileSize, 0, 0};
    if (m_nPlanes == 1) {
        // A record runs to the next one in the file; the last one to the TOC, where the records end.
        std::vector<std::uint64_t> sorted;
        // The positions are sorted in a copy because m_Toc has to keep its frame order, which need
        // not be the order in the file.
        sorted.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            sorted.push_back(m_Toc[i].position);
        std::sort(sorted.begin(), sorted.end());
        for (std::uint32_t i = 0; i < count; ++i) {
            // upper_bound finds the first position that is greater, so entries sharing one record
            // get its full size and not 0. With positions 2048, 5000, 5000, 9000 and the table at
            // 12000, the sizes are 2952, 4000, 4000 and 3000.
            auto const next = std::upper_bound(sorted.begin(), sorted.end(), m_Toc[i].position);
            std::uint64_t const end = next == sorted.end() ? tocPosition : *next;
            // A distance too large for 32 bits is held at the maximum, which ReadRecord() refuses
            // as longer than a lens buffer.
            m_Toc[i].size = std::uint32_t(std::min<std::uint64_t>(end - m_Toc[i].position, UINT32_MAX));
        }
    } else {
        // Only the last entry is cut to the buffer size, and this has to precede the loop below,
        // which would otherwise judge the uncut size. Other oversized entries stay in the table
        // and are refused when they are read for decoding.
        if (count && m_Toc[count - 1].size > kLensBufferSize)
            m_Toc[count - 1].size = kLensBufferSize;
        for (std::uint32_t i = 0; i < count; ++i)
            if (m_Toc[i].size > tocPosition - m_Toc[i].position) {
                LogDebug(this, "OXC", "COXCFile::COXCFile: '%s': TOC entry %u runs past the records\n",
                         m_Path.c_str(), i);
                return false;
            }
    }
    return true;
}

// Looks for each key anywhere in the first 1000 bytes. A missing key is no error: the camera
// number and rate keep their earlier values, and the plane count is 1.
bool COXCFile::ReadTextHeader()
{
    char text[1001] = {};
    if (!SetPosition(0))
        return false;
    // A short read is acceptable. The buffer has one byte more than is read, so the text ends in a
    // zero and strstr() stops inside it.
    std::size_t const got = std::fread(text, 1, 1000, m_pFile);
    text[got] = 0;
    int planes = 1;
    if (char const *p = std::strstr(text, "CameraID="))
        std::sscanf(p, "CameraID=%d", &m_CameraId);
    if (char const *p = std::strstr(text, "ColorPlanes="))
        std::sscanf(p, "ColorPlanes=%d", &planes);
    if (char const *p = std::strstr(text, "FrameRate=")) {
        float rate = 0;
        if (std::sscanf(p, "FrameRate=%f", &rate) == 1)
            m_FrameRate = rate;
    }
    if (planes != 1 && planes != 4) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: unsupported number of color planes:  %d\n", planes);
        return false;
    }
    SetOrder(planes);
    return true;
}

// Scans the whole file for record markers and keeps those that stand where the next entry of the
// frame order is due. A marker out of order abandons the frame in progress; the frame completed
// next then stands in for it with a copy of the last whole frame, as the writer does for a broken
// frame. Each record runs to the next marker of any kind.
bool COXCFile::Reindex(std::uint64_t fileSize, ReindexProgress const &progress)
{
    int const e = kLensCount * m_nPlanes;
    std::uint64_t const chunks = fileSize / kReindexChunk;
    LogDebug(this, "OXC", "COXCFile::Reindex(): indexing '%s' (%llu bytes)\n", m_Path.c_str(),
             static_cast<unsigned long long>(fileSize));
    if (progress)
        progress(0, chunks);
    // The 8 extra bytes let a marker at the very end of a chunk be tested together with the two
    // identifying bytes behind it. The last candidate of a full chunk, 8388607, needs bytes up to
    // 8388614.
    std::vector<unsigned char> chunk(kReindexChunk + 8);
    std::vector<TocEntry> found;
    std::vector<TocEntry> frame(std::size_t(e), TocEntry{0, 0, 0});
    std::vector<TocEntry> previous;   // the last whole frame indexed
    // Counts the accepted entries; n modulo E is the slot that the next marker has to fit.
    std::uint64_t n = 0;
    bool broken = false;
    int pendingEnd = -1;   // the slot whose record ends at the next marker
    // Appends one frame to the table. For a broken frame that is the previous whole frame again,
    // which keeps later frames at their numbers, and previous itself stays as it was.
    auto const completeFrame = [&]() {
        if (broken) {
            if (!previous.empty())
                found.insert(found.end(), previous.begin(), previous.end());
            broken = false;
            return;
        }
        found.insert(found.end(), frame.begin(), frame.end());
        previous = frame;
    };
    // Records start after the header region; a marker inside the header's text is none.
    std::uint64_t base = kHeaderSize;
    for (std::uint64_t number = 0; base < fileSize; ++number) {
        if (!SetPosition(base))
            return false;
        std::size_t const got = std::fread(chunk.data(), 1, chunk.size(), m_pFile);
        if (got < 8)
            break;
        // Leaves out the 8 overlap bytes. The next chunk starts exactly at this limit, so no
        // marker is skipped or seen twice.
        std::size_t const limit = std::min<std::size_t>(got - 8, kReindexChunk);
        // Every offset below the limit is a candidate; memchr skips to the next FF, which every
        // marker starts with, at memory speed.
        for (std::size_t i = 0; i < limit; ++i) {
            void const *ff = std::memchr(&chunk[i], 0xFF, limit - i);
            if (!ff)
                break;
            i = std::size_t(static_cast<unsigned char const *>(ff) - chunk.data());
            if (local::GetLE32(&chunk[i]) != kMarker)
                continue;
            std::uint64_t const position = base + i;
            // This comes before the fit test because a marker that fits no slot still ends the
            // record before it.
            if (pendingEnd >= 0) {
                std::uint64_t const size = position - frame[std::size_t(pendingEnd)].position;
                frame[std::size_t(pendingEnd)].size = std::uint32_t(std::min<std::uint64_t>(size, UINT32_MAX));
                pendingEnd = -1;
            }
            int const r = int(n % std::uint64_t(e));
            bool fits;
            if (m_nPlanes == 1) {
                // With one plane, byte 6 of the record holds the lens as a digit, '1' for lens 0
                // to '6' for lens 5.
                fits = chunk[i + 6] == '1' + r;
            } else {
                int const j = r, half = j % 12;
                // With four planes, byte 6 is the lens number and byte 7 the plane. Slot 17 gives
                // j / 12 = 1 and half = 5, so it expects lens 3 + 2 = 5 and plane 5 / 3 = 1.
                fits = chunk[i + 6] == 3 * (j / 12) + half % 3 && chunk[i + 7] == half / 3;
            }
            if (!fits) {
                // With E = 6, a misfit at n = 9 has r = 3: n drops back to 6 and broken is set.
                // The next marker that fits slot 0 then makes completeFrame() append a copy of the
                // last whole frame. During the first frame n is below E and there is nothing to
                // copy, so the partial frame is simply dropped.
                if (r > 0 && n >= std::uint64_t(e))
                    broken = true;
                n -= std::uint64_t(r);
                continue;
            }
            // A frame is appended only when the next one begins, since its last record has no size
            // until a further marker is met. This has to happen before slot 0 is overwritten
            // below.
            if (r == 0 && n > 0)
                completeFrame();
            frame[std::size_t(r)] = TocEntry{position, 0, 0};
            pendingEnd = r;
            ++n;
        }
        base += limit;
        if (progress)
            progress(number + 1, chunks);
        // A short read means the end of the file. Leaving here also ends the loop when exactly 8
        // bytes were read and base did not advance.
        if (got < chunk.size())
            break;
    }
    // The frame in progress at the end is indexed only when it is whole: every entry in place and
    // the last record closed by its end-of-image marker at the end of the file.
    if (n > 0 && n % std::uint64_t(e) == 0 && pendingEnd == e - 1 && !broken) {
        unsigned char tail[2] = {0, 0};
        if (SetPosition(fileSize - 2) && Read(tail, 1, 2) && tail[0] == 0xFF && tail[1] == 0xD9) {
            frame[std::size_t(e - 1)].size =
                std::uint32_t(std::min<std::uint64_t>(fileSize - frame[std::size_t(e - 1)].position, UINT32_MAX));
            completeFrame();
        }
    }
    m_Toc.assign(found.begin(), found.end());
    m_Toc.push_back(TocEntry{fileSize, 0, 0});
    LogDebug(this, "OXC", "COXCFile::Reindex(): %zu entries found in '%s'\n", found.size(), m_Path.c_str());
    return true;
}

// Expands the stored runs to six values per frame. A block holds its run length at byte 8 and six
// 64-bit values from byte 16, so runs of 3 and 2 frames fill values 0-17 and 18-29. Block 0
// overlaps the binary header, whose bytes 72 to 79 are its run length.
void COXCFile::ReadLensBlocks()
{
    std::size_t filled = 0;
    for (int block = 0; block < kMaxLensRuns && filled < m_LensRecords.size(); ++block) {
        unsigned char b[64];
        if (!SetPosition(kLensBlockOffset + 64u * unsigned(block)) || !Read(b, 1, 64))
            break;
        std::uint64_t run = local::GetLE64(b + 8);
        // A run length of 0 ends the list; SetLensTables() writes one after its last block when
        // there is room.
        if (run == 0)
            break;
        // Both loops also stop at the end of m_LensRecords, so an absurd run length from the file
        // cannot write past it.
        for (; run > 0 && filled < m_LensRecords.size(); --run)
            for (int l = 0; l < kLensCount && filled < m_LensRecords.size(); ++l)
                m_LensRecords[filled++] = local::GetLE64(b + 16 + 8 * l);
    }
}

// The buffer must hold kLensBufferSize bytes, as each m_LensBuffer does. A longer record is
// refused before anything is read.
bool COXCFile::ReadRecord(TocEntry const &entry, std::uint8_t *buffer)
{
    if (entry.size > kLensBufferSize || !SetPosition(entry.position))
        return false;
    std::size_t const got = std::fread(buffer, 1, entry.size, m_pFile);
    // The header getters look past a short record's end; they find zeros, not an older record.
    std::memset(buffer + got, 0, std::min<std::size_t>(kHeaderCopy, kLensBufferSize - got));
    return got == entry.size;
}

// Keeps the header bytes of frame 0, finds the PTZ lens and settles the image size and component
// count that DecodeLens() later insists on. A lens that cannot be read is passed over; the file is
// refused only when none gives a usable decoder.
bool COXCFile::ReadFirstFrame()
{
    for (int l = 0; l < kLensCount; ++l) {
        // With four planes this picks plane 1 of the lens: lens 1 is entry 3 + 1 = 4, and lens 4
        // is entry 12 + 3 + 1 = 16. One whole frame is enough for each of these indices to exist.
        std::size_t const index = std::size_t(m_nPlanes == 1 ? l : l + (l < 3 ? 3 : 12));
        // The copy is zeroed when allocated, so a lens whose record fails to load leaves zeros for
        // the getters, not stray memory.
        m_FirstHeader[l].reset(new std::uint8_t[kHeaderCopy]());
        if (!ReadRecord(m_Toc[index], m_LensBuffer[l].get()))
            continue;
        std::memcpy(m_FirstHeader[l].get(), m_LensBuffer[l].get(), kHeaderCopy);
        if (m_Toc[index].size >= 8 && IsJpegPTZLens(m_LensBuffer[l].get()))
            m_PTZLens = l;
    }
    // The records read above are still in the lens buffers, so this pass needs no file access. It
    // stops at the first lens that gives a decoder with an acceptable size.
    for (int l = 0; l < kLensCount && !m_pDecoder; ++l) {
        std::size_t const index = std::size_t(m_nPlanes == 1 ? l : l + (l < 3 ? 3 : 12));
        if (m_Toc[index].size > kLensBufferSize)
            continue;
        int status = 0;
        jpg_decoder *dec = jpg_dec_create(m_LensBuffer[l].get(), int(m_Toc[index].size), &status);
        if (dec && status == 0 && dec->width > 0 && dec->height > 0 &&
            std::uint64_t(dec->width) * std::uint64_t(dec->height) <= kMaxLensPixels)
            m_pDecoder = dec;
        else
            jpg_dec_free(dec);
    }
    if (!m_pDecoder) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: no lens image of the first frame of '%s' decodes\n",
                 m_Path.c_str());
        return false;
    }
    int status = 0;
    jpg_dec_set_bottom_up(m_pDecoder, 1, &status);
    m_nComponents = m_pDecoder->component_count;
    // All lenses take the size of the one image that opened.
    for (int l = 0; l < kLensCount; ++l) {
        m_Width[l] = m_pDecoder->width;
        m_Height[l] = m_pDecoder->height;
    }
    return true;
}

// Hands out the stored bytes undecoded. A record larger than capacity is refused whole, and
// GetRecordSize() tells how much room is needed. After a short read the result is false, but *size
// still holds the bytes that arrived.
bool COXCFile::ReadCompressed(int frame, int lens, int slice, int plane, std::uint8_t *buffer,
                              std::uint32_t capacity, std::uint32_t *size)
{
    if (m_bWriter || !m_pFile || !buffer || frame < 0 || frame >= m_nFrames || lens < 0 || lens >= kLensCount ||
        slice != 0 || plane < 0 || plane >= m_nPlanes)
        return false;
    TocEntry const &entry = m_Toc[std::size_t(EntryIndex(std::uint64_t(frame), lens, plane))];
    if (entry.size > capacity || !SetPosition(entry.position))
        return false;
    std::size_t const got = std::fread(buffer, 1, entry.size, m_pFile);
    if (size)
        *size = std::uint32_t(got);
    return got == entry.size;
}

// Component c goes to slot plane + c, so the destination needs room for planes + components - 1
// strides. On failure, components copied earlier stay in it.
bool COXCFile::CopyDecoded(jpg_decoder *dec, std::uint8_t *destination, std::uint32_t stride, int plane)
{
    // The codec writes whole blocks at 16-byte aligned rows; it decodes into scratch planes and
    // only the image's own rows and columns are copied out, so a destination of exactly the
    // planes' size is never overrun.
    int status = 0;
    unsigned rowBytes[4] = {}, sizes[4] = {};
    std::size_t offsets[4] = {}, total = 0;
    for (int c = 0; c < dec->component_count; ++c) {
        jpg_dec_get_component_output_size(dec, c, &rowBytes[c], &sizes[c], &status);
        if (status)
            return false;
        offsets[c] = total;
        // Each size is rounded up to a multiple of 16, for example 1000 to 1008, so that every
        // component starts aligned once the first one does.
        total += (std::size_t(sizes[c]) + 15) & ~std::size_t(15);
    }
    // The 16 spare bytes cover the shift to an aligned start, which is 15 at most. The buffer only
    // grows, so later images of the same size reuse it.
    if (m_Scratch.size() < total + 16)
        m_Scratch.assign(total + 16, 0);
    std::uintptr_t const raw = reinterpret_cast<std::uintptr_t>(m_Scratch.data());
    // An address ending in hex 5 is moved on by 11; one already aligned gives 16 & 15 = 0 and
    // stays.
    std::uint8_t *const aligned = m_Scratch.data() + ((16 - (raw & 15)) & 15);
    for (int c = 0; c < dec->component_count; ++c) {
        jpg_dec_set_component_output(dec, c, aligned + offsets[c], sizes[c], rowBytes[c], &status);
        if (status)
            return false;
    }
    // The codec writes top-down here because the copy loop below does the flip; flipping in both
    // places would cancel out.
    jpg_dec_set_bottom_up(dec, 0, &status);
    jpg_dec_decode(dec, &status);
    if (status)
        return false;
    // A component's real size follows from its sampling factors relative to the largest ones in
    // the image.
    int hMax = 1, vMax = 1;
    for (int c = 0; c < dec->component_count; ++c) {
        hMax = std::max(hMax, dec->components[c].h_samp);
        vMax = std::max(vMax, dec->components[c].v_samp);
    }
    for (int c = 0; c < dec->component_count; ++c) {
        jpg_decoder_component const &k = dec->components[c];
        // Rounded up: at width 1025, a component with factor 1 against a maximum of 2 has 513
        // columns. Its output row is 1025 / 2 = 512 bytes, so the minimum below drops the last
        // column.
        std::size_t const width = (std::size_t(dec->width) * std::size_t(k.h_samp) + std::size_t(hMax) - 1) / hMax;
        std::size_t const rows = (std::size_t(dec->height) * std::size_t(k.v_samp) + std::size_t(vMax) - 1) / vMax;
        std::size_t const outRow = c == 0 ? std::size_t(dec->width) : std::size_t(dec->width) / 2;
        std::size_t const columns = std::min(width, outRow);
        // Keeps each component inside its own stride; without it a small stride from the caller
        // would let rows run into the next slot.
        if (outRow == 0 || rows * outRow > stride)
            return false;
        std::uint8_t *out = destination + std::size_t(plane + c) * stride;
        std::uint8_t const *in = aligned + offsets[c];
        // Bottom-up: the image's last row first in memory.
        for (std::size_t y = 0; y < rows; ++y)
            std::memcpy(out + y * outRow, in + (rows - 1 - y) * rowBytes[c], columns);
    }
    return true;
}

// Besides writing the image, this refreshes the PTZ, attitude, location and time code that the
// getters return, so they describe the last record decoded, whatever its lens. When a later plane
// fails, the planes before it are already in the destination.
bool COXCFile::DecodeLens(int frame, int lens, std::uint8_t *destination, std::uint32_t stride)
{
    if (m_bWriter || !m_pFile || !destination || frame < 0 || frame >= m_nFrames || lens < 0 || lens >= kLensCount)
        return false;
    // The product fits 32 bits, since ReadFirstFrame() accepted at most 8192 x 8192 pixels.
    if (stride == 0)
        stride = std::uint32_t(m_Width[lens]) * std::uint32_t(m_Height[lens]);
    std::uint8_t *const buffer = m_LensBuffer[lens].get();
    for (int p = 0; p < m_nPlanes; ++p) {
        TocEntry const &entry = m_Toc[std::size_t(EntryIndex(std::uint64_t(frame), lens, p))];
        // Counts records tried, so one four-plane lens adds up to 4.
        ++m_Stats.jpegsRead;
        // A record longer than the lens buffer is refused, not cut.
        if (entry.size > kLensBufferSize || !ReadRecord(entry, buffer)) {
            ++m_Stats.decodeErrors;
            return false;
        }
        if (entry.size >= 8) {
            // Other lenses leave the PTZ values alone, so these stay those of the last PTZ record
            // read.
            if (lens == m_PTZLens) {
                int valid = 0;
                float fov = 0;
                GetJpegPTZAzimuth(buffer, &m_PTZAzimuth, &valid);
                GetJpegPTZElevation(buffer, &m_PTZElevation, &valid);
                GetJpegPTZAFoV(buffer, &fov, &valid);
                m_PTZFieldOfView = fov;
            }
            // The flag follows each record, while the numbers are replaced only when it is set.
            // The attitude below works the same way.
            m_bLocationValid = IsJpegLocationSet(buffer) != 0;
            if (m_bLocationValid)
                GetJpegLocationCommentSection(buffer, &m_Location[0], &m_Location[1], &m_Location[2]);
            m_bAttitudeValid = IsJpegAttitudeSet(buffer) != 0;
            if (m_bAttitudeValid)
                GetJpegAttitudeCommentSection(buffer, &m_Attitude[0], &m_Attitude[1], &m_Attitude[2]);
            GetJpegTimeCode(buffer, m_TimeCode);
        }
        // The decoder belongs to this object and is made anew for each record. One left by a
        // refused image is released here on the next call.
        jpg_dec_free(m_pDecoder);
        int status = 0;
        m_pDecoder = jpg_dec_create(buffer, int(entry.size), &status);
        // An image of another size or layout than the file's first would not fit the caller's planes.
        if (!m_pDecoder || status || m_pDecoder->width != m_Width[lens] || m_pDecoder->height != m_Height[lens] ||
            m_pDecoder->component_count != m_nComponents || !CopyDecoded(m_pDecoder, destination, stride, p)) {
            ++m_Stats.decodeErrors;
            return false;
        }
    }
    return true;
}

void COXCFile::GetPTZ(double *azimuth, double *elevation, double *fieldOfView) const
{
    if (azimuth)
        *azimuth = m_PTZAzimuth;
    if (elevation)
        *elevation = m_PTZElevation;
    if (fieldOfView)
        *fieldOfView = m_PTZFieldOfView;
}

// The outputs are written even when the result is false; they then hold the last valid attitude,
// or zeros if there was none.
bool COXCFile::GetAttitude(double *heading, double *pitch, double *bank) const
{
    if (heading)
        *heading = m_Attitude[0];
    if (pitch)
        *pitch = m_Attitude[1];
    if (bank)
        *bank = m_Attitude[2];
    return m_bAttitudeValid;
}

// As with GetAttitude(), a false result still writes older values, so the return value has to be
// tested.
bool COXCFile::GetLocation(double *a, double *b, double *c) const
{
    if (a)
        *a = m_Location[0];
    if (b)
        *b = m_Location[1];
    if (c)
        *c = m_Location[2];
    return m_bLocationValid;
}

// Zero seconds counts as no time code, and the outputs are then left untouched.
bool COXCFile::GetTimeCode(std::uint32_t *seconds, std::uint32_t *microseconds) const
{
    if (m_TimeCode[0] == 0)
        return false;
    if (seconds)
        *seconds = m_TimeCode[0];
    if (microseconds)
        *microseconds = m_TimeCode[1];
    return true;
}

void COXCFile::GetImageSize(int *width, int *height) const
{
    if (width)
        *width = m_Width[0];
    if (height)
        *height = m_Height[0];
}

// Reads the copy of frame 0's header, so the answer does not change as other frames are decoded
// into the lens buffers.
bool COXCFile::GetCurvoCalibration(int lens, CurvoLensCalibrationUint32Type_v1 *record) const
{
    if (lens < 0 || lens >= kLensCount || !record || !m_FirstHeader[lens])
        return false;
    std::uint8_t known = 0;
    GetJpegCurvoCalibration(m_FirstHeader[lens].get(), &known, record);
    return known != 0;
}

bool COXCFile::GetLensRecords(AVLENSGEOMETRY records[kLensCount]) const
{
    // All six calibrations are gathered before any output is written, so a false result leaves the
    // caller's records unchanged.
    OldstyleLensCalibrationDoubleType_t values[kLensCount];
    for (int l = 0; l < kLensCount; ++l) {
        std::uint8_t known = 0;
        if (!m_FirstHeader[l])
            return false;
        GetJpegOldstyleLensCalibrationAsDouble(m_FirstHeader[l].get(), &known, &values[l]);
        if (!known)
            return false;
    }
    for (int l = 0; l < kLensCount; ++l) {
        AVLENSGEOMETRY &r = records[l];
        r.width = std::uint32_t(m_Width[l]);
        r.height = std::uint32_t(m_Height[l]);
        r.bytesPerSample = 1;
        r.heading = values[l].LensHeading;
        r.pitch = values[l].LensPitch;
        r.bank = values[l].LensBank;
        r.fieldOfView = values[l].LensFOV;
        r.xOffset = values[l].LensXoffset;
        r.yOffset = values[l].LensYoffset;
        // The distortion and flip fields are fixed values here; the calibration read above does
        // not supply them.
        r.distortion = 0.0;
        r.flipX = 0;
        r.flipY = 0;
    }
    return true;
}

// Unpacks the low six bytes of each value as signed numbers: 0x05FE gives -2 and then 5. Null
// tables are skipped, which lets a caller ask for selected frames only.
bool COXCFile::GetLensTables(std::int16_t *const *tables) const
{
    if (!tables)
        return true;
    for (std::size_t f = 0; f < std::size_t(m_nFrames) && 6 * f < m_LensRecords.size(); ++f) {
        if (!tables[f])
            continue;
        for (int l = 0; l < kLensCount; ++l) {
            std::uint64_t const record = m_LensRecords[6 * f + std::size_t(l)];
            for (int i = 0; i < 6; ++i)
                tables[f][6 * l + i] = std::int16_t(std::int8_t(std::uint8_t(record >> (8 * i))));
        }
    }
    return true;
}

// Packs and checks everything in memory before the file is opened, so a refusal for a null table
// or too many runs leaves the file as it was.
bool COXCFile::SetLensTables(std::int16_t const *const *tables)
{
    if (m_bWriter || !m_pFile || !tables)
        return false;
    if (!m_bBinaryHeader) {
        LogDebug(this, "OXC", "COXCFile::SetLensTables(): '%s' has a text header; no lens records stored\n",
                 m_Path.c_str());
        return false;
    }
    std::size_t const frames = std::size_t(m_nFrames);
    std::vector<std::uint64_t> records(6 * frames, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        if (!tables[f])
            return false;
        for (int l = 0; l < kLensCount; ++l) {
            std::uint64_t r = 0;
            // Only the low byte is kept, so values have to lie in -128..127 to come back
            // unchanged; 200 is stored as 0xC8 and read as -56.
            for (int i = 0; i < 6; ++i)
                r |= std::uint64_t(std::uint8_t(tables[f][6 * l + i])) << (8 * i);
            records[6 * f + std::size_t(l)] = r;
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> runs;   // (first frame, length)
    for (std::size_t f = 0; f < frames; ++f) {
        // Comparing with the run's first frame is enough, as all frames in a run are equal. Tables
        // A A B A give the runs (0,2), (2,1) and (3,1); the later A is not joined to the first.
        if (!runs.empty() && std::equal(&records[6 * f], &records[6 * f] + 6, &records[6 * runs.back().first]))
            ++runs.back().second;
        else
            runs.emplace_back(f, 1);
    }
    if (runs.size() > std::size_t(kMaxLensRuns)) {
        LogDebug(this, "OXC", "COXCFile::SetLensTables(): %zu runs do not fit the %d lens-record blocks\n",
                 runs.size(), kMaxLensRuns);
        return false;
    }
    // The 16 zero bytes cover the run length of the block after the last, which ends the list for
    // ReadLensBlocks() even if older blocks follow. With 31 blocks the data ends exactly at 2048,
    // where the records begin, so nothing may be added.
    std::vector<unsigned char> blocks(64 * runs.size() + (runs.size() < std::size_t(kMaxLensRuns) ? 16 : 0), 0);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        unsigned char *b = &blocks[64 * r];
        local::PutLE64(b + 8, runs[r].second);
        for (int l = 0; l < kLensCount; ++l)
            local::PutLE64(b + 16 + 8 * l, records[6 * runs[r].first + std::size_t(l)]);
    }
    // The reader stays read-only; only this write opens the file for update.
    std::FILE *out = std::fopen(m_Path.c_str(), "rb+");
    if (!out) {
        LogDebug(this, "OXC", "COXCFile::SetLensTables(): '%s' cannot be opened for writing\n", m_Path.c_str());
        return false;
    }
    bool ok = fseeko(out, kLensBlockOffset, SEEK_SET) == 0 &&
              std::fwrite(blocks.data(), 1, blocks.size(), out) == blocks.size();
    // fclose() stands first so that it runs even after a failed write, and a failure while
    // flushing counts as well.
    ok = std::fclose(out) == 0 && ok;
    if (!ok)
        return false;
    // The values in memory change only once the file is written. The array can be longer than six
    // per frame, so the rest is cleared first.
    std::fill(m_LensRecords.begin(), m_LensRecords.end(), 0);
    std::copy(records.begin(), records.begin() + std::ptrdiff_t(std::min(records.size(), m_LensRecords.size())),
              m_LensRecords.begin());
    return true;
}

bool COXCFile::GetHorizon(double &heading, double &pitch, double &bank) const
{
    heading = m_Horizon[0];
    pitch = m_Horizon[1];
    bank = m_Horizon[2];
    return m_Horizon[0] != 0.0 || m_Horizon[1] != 0.0 || m_Horizon[2] != 0.0;
}

bool COXCFile::GetRecordSize(int frame, int lens, int reserved, int plane, int &size) const
{
    if (m_bWriter || !m_pFile || frame < 0 || frame >= m_nFrames || lens < 0 || lens >= kLensCount || reserved != 0 ||
        plane < 0 || plane >= m_nPlanes)
        return false;
    std::uint32_t const s = m_Toc[std::size_t(EntryIndex(std::uint64_t(frame), lens, plane))].size;
    // A size held at the 32-bit maximum does not fit an int and is reported as a failure, with
    // size left untouched.
    if (s > std::uint32_t(INT32_MAX))
        return false;
    size = int(s);
    return true;
}

// Walks the table sentence by sentence, since only its start and count are stored. It stops at the
// first text that does not begin with '$' and returns what it has, so the result can be shorter
// than the count.
std::vector<std::string> COXCFile::GetGPSSentences()
{
    std::vector<std::string> sentences;
    if (m_bWriter || !m_pFile || !m_bGPSPresent)
        return sentences;
    std::uint64_t at = m_GPSPosition;
    for (std::uint32_t i = 0; i < m_GPSCount; ++i) {
        char text[84] = {};
        if (!SetPosition(at))
            break;
        std::size_t const got = std::fread(text, 1, 83, m_pFile);
        if (got == 0)
            break;
        text[got] = 0;
        std::size_t length = 0;
        // A sentence ends at the first white space or zero byte, or after the 83 bytes read.
        while (length < got && text[length] && !std::isspace(static_cast<unsigned char>(text[length])))
            ++length;
        if (length == 0 || text[0] != '$')
            break;
        sentences.emplace_back(text, length);
        // Two terminating bytes follow each sentence: one of 70 characters puts the next 72 bytes
        // further on.
        at += length + 2;
    }
    return sentences;
}
