/*
 * Writes and reads files of video records, using Video for Windows codecs for packed pictures. On
 * the writing side AddFrame passes each picture to QueueFrame, which holds B-frames back until the
 * reference after them is written, so records reach the file in decoding order while the offset
 * table stays in display order. On the reading side ProtectedGetFrame works out which records the
 * decoder needs next, fetches them with GetNextRecord or ReadRecord and decodes them with
 * DecodeBuffer. Streams are interleaved, so record = group * streams + stream throughout, and each
 * PerStream keeps its own codec, queue, buffers and position.
 */
#include "sources/VideoStreamMPEG.h"

#include "sources/QeltaCodecDriver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Bitmap rows are padded to whole 32-bit words. Three pixels of 24 bits are 72 bits, (72 + 31) /
// 32 = 3 words, so 12 bytes rather than 9.
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bits)
{
    return ((width * bits + 31) / 32) * 4;
}

}  // namespace

// ------------------------------------------------------------------------------------- writing

VideoStreamMPEG::VideoStreamMPEG(char const *path, std::uint16_t records, std::uint16_t frameRate,
                                 std::uint32_t fourcc, std::uint16_t flags, std::uint64_t offset)
{
    OpenWriter(path, records, frameRate, fourcc, flags, offset);
    // One entry exists from the start because the setters and AddFrame index or walk m_per before
    // the number of streams is applied.
    m_per.resize(1);
}

VideoStreamMPEG::~VideoStreamMPEG()
{
    CloseStreams();
}

// Ends a running compression or decompression before closing its codec handle, since both need the
// handle open. The flags and the handle are cleared on the way, so a second call, such as the
// destructor's after Finish, does nothing.
void VideoStreamMPEG::CloseStreams()
{
    for (PerStream &s : m_per) {
        if (s.compressing)
            ICSeqCompressFrameEnd(&s.cv);
        s.compressing = false;
        if (s.decoding && s.hic)
            ICDecompressExEnd(s.hic);
        s.decoding = false;
        if (s.hic)
            ICClose(s.hic);
        s.hic = nullptr;
    }
}

// The count also drives NextRequiredFrame, and with it the order in which records are written, so
// the codec and this class have to agree on it. Codecs already open are told at once; others get
// it in StartCompression.
void VideoStreamMPEG::SetBFrames(int count)
{
    m_bFrames = std::max(0, count);
    m_setBFrames = true;
    for (std::size_t i = 0; i < m_per.size(); ++i)
        if (m_per[i].hic)
            SendCommand(static_cast<int>(i), eSetBFrames, DWORD_PTR(m_bFrames));
}

// Only stored here: StartCompression reads it when it configures the codecs, so a call after that
// has no effect on the open ones. A count below 1 counts as not given.
void VideoStreamMPEG::SetSlices(int count)
{
    m_slices = count;
    m_setSlices = true;
}

void VideoStreamMPEG::SetQuality(int quality)
{
    // Kept as 0 to 100; the codec is given this times 100, the 0 to 10000 scale of Video for
    // Windows.
    m_quality = std::clamp(quality, 0, 100);
    m_setQuality = true;
}

// Acts on m_stream, so a caller working on another stream has to switch m_stream first, as
// Compress does. One grid cell covers a 16 by 16 macroblock with partial ones counted whole: 320
// by 240 needs 20 * 15 = 300 cells.
void VideoStreamMPEG::SendQualityGridToCodec(std::vector<std::int32_t> const &grid)
{
    PerStream &s = m_per[std::size_t(m_stream)];
    std::size_t const cells = std::size_t((s.width + 15) / 16) * std::size_t((s.height + 15) / 16);
    // A grid shorter than the picture's macroblocks would be read past its end.
    if (s.hic && !grid.empty() && grid.size() >= cells)
        SendCommand(m_stream, eSetQualityGrid, reinterpret_cast<DWORD_PTR>(grid.data()));
}

bool VideoStreamMPEG::CreateCodecs()
{
    // A header that gives no streams is treated as having one, so later divisions by m_streams are
    // never by zero.
    std::size_t const n = std::max<std::size_t>(1, m_header.streams);
    m_per.resize(n);
    for (PerStream &s : m_per) {
        if (s.width == 0) {
            s.width = m_header.width;
            s.height = m_header.height;
        }
    }
    m_streams = static_cast<int>(n);
    return true;
}

void VideoStreamMPEG::GetVideoHeader(std::uint8_t const *&bytes, std::uint32_t &size)
{
    bytes = m_videoHeader.empty() ? nullptr : m_videoHeader.data();
    size = static_cast<std::uint32_t>(m_videoHeader.size());
}

// A null pointer clears the stored header. For pictures stored without compressing, AddFrame
// writes these bytes ahead of record 0; StartCompression replaces them with the encoder's own.
void VideoStreamMPEG::PutVideoHeader(std::uint8_t const *bytes, std::uint32_t size)
{
    if (bytes)
        m_videoHeader.assign(bytes, bytes + size);
    else
        m_videoHeader.clear();
}

// Gives the group that must be written next, from the last one written. With b = 2 and ten groups
// in one stream the order is 0, 3, 1, 2, 6, 4, 5, 9, 7, 8: a reference first, then the B-frames
// shown before it. The result can be a group that is not queued yet or is already written;
// AddQueueEntry then finds nothing and the caller's loop stops.
long VideoStreamMPEG::NextRequiredFrame(int stream) const
{
    long const b = m_bFrames;
    long const L = (long(m_header.records) - 1) / m_streams;
    long const g = m_per[std::size_t(stream)].lastGroup;
    if (g < 0)
        return 0;
    if (g == 0)
        return L >= b + 1 ? b + 1 : L;
    // The last group is a reference even when it is no multiple of b + 1, so the first B-frame
    // before it is computed by rounding up. For L = 9 and b = 2: 3 * (11 / 3) - 2 = 7.
    if (g == L)
        return (b + 1) * ((L + b) / (b + 1)) - b;
    if (g % (b + 1) == 0)
        return b > 0 ? g - b : g + 1;
    if ((g + 1) % (b + 1) != 0)
        return g + 1;
    // After the last B-frame of a run the next reference is b + 2 further on, past the one already
    // written: from 2 with b = 2 to 6. Near the end it is cut to the last group.
    return std::min(L, g + b + 2);
}

bool VideoStreamMPEG::SendCommand(int stream, DWORD command, DWORD_PTR v1, DWORD_PTR v2, DWORD_PTR v3, DWORD_PTR v4)
{
    HIC hic = m_per[std::size_t(stream)].hic;
    return hic && SendQeltaCodecCommand(hic, command, v1, v2, v3, v4) == ICERR_OK;
}

// Opens a codec for every stream before configuring any, then writes the encoder headers in stream
// order. That must happen before record 0 is written, as the reader expects the headers directly
// in front of it. On failure some codecs may already be open; AddFrame closes them with
// CloseStreams.
bool VideoStreamMPEG::StartCompression(BITMAPINFOHEADER const &input)
{
    InstallQeltaCodecDriver();
    m_per.resize(std::size_t(m_streams));
    BITMAPINFOHEADER in = input;
    for (int st = 0; st < m_streams; ++st) {
        PerStream &s = m_per[std::size_t(st)];
        s.hic = ICLocate(ICTYPE_VIDEO, m_header.fourcc, &in, nullptr, ICMODE_COMPRESS);
        if (!s.hic)
            return false;
        s.width = input.biWidth;
        s.height = std::abs(input.biHeight);
        SendCommand(st, eSetQuality, DWORD_PTR(m_quality * 100));
    }
    for (int st = 0; st < m_streams; ++st) {
        PerStream &s = m_per[std::size_t(st)];
        SendCommand(st, eSetFrameRange, 0, DWORD_PTR(m_header.records / m_streams - 1));
        SendCommand(st, eSetBFrames, DWORD_PTR(m_bFrames));
        SendCommand(st, eSetQuality, DWORD_PTR(m_quality * 100));
        if ((m_header.flags & eFlagSendSlices) || m_slices > 0) {
            // Without a usable count eight slices are assumed; a width of 640 then gives slices 80
            // wide.
            int const slices = m_slices < 1 ? 8 : m_slices;
            SendCommand(st, eSetSliceWidth, DWORD_PTR(s.width / slices));
        }
        s.cv = COMPVARS{};
        s.cv.cbSize = sizeof(COMPVARS);
        s.cv.dwFlags = ICMF_COMPVARS_VALID;
        s.cv.hic = s.hic;
        s.cv.fccType = ICTYPE_VIDEO;
        s.cv.fccHandler = m_header.fourcc;
        s.cv.lpbiOut = reinterpret_cast<LPBITMAPINFO>(m_outputHeader.data());
        s.cv.lKey = 1;
        s.cv.lDataRate = 0;
        s.cv.lQ = m_quality * 100;
        if (!ICSeqCompressFrameStart(&s.cv, reinterpret_cast<LPBITMAPINFO>(&in)))
            return false;
        s.compressing = true;
        QeltaCodecCommand answer{};
        // The encoder answers with the address of its header in value[0] and the length in
        // value[1]; the bytes are copied to the file and to m_videoHeader at once.
        if (SendQeltaCodecCommand(s.hic, eGetEncoderHeader, 0, 0, 0, 0, &answer) != ICERR_OK || !answer.value[0])
            return false;
        auto const *h = reinterpret_cast<std::uint8_t const *>(answer.value[0]);
        if (!Write(h, static_cast<std::size_t>(answer.value[1])))
            return false;
        // Drops whatever PutVideoHeader stored, so that m_videoHeader ends up as the headers of
        // all streams, one after the other.
        if (st == 0)
            m_videoHeader.clear();
        m_videoHeader.insert(m_videoHeader.end(), h, h + answer.value[1]);
    }
    m_lengthAfterHeaders = m_position - m_start;
    return true;
}

bool VideoStreamMPEG::Compress(int stream, std::uint8_t const *pixels, std::vector<std::int32_t> const &grid,
                               std::vector<std::uint8_t> &out)
{
    PerStream &s = m_per[std::size_t(stream)];
    int const saved = m_stream;
    // SendQualityGridToCodec works on m_stream, so it is switched for that call and put back.
    m_stream = stream;
    SendQualityGridToCodec(grid);
    m_stream = saved;
    LONG size = 0;
    BOOL key = FALSE;
    auto const *bytes = static_cast<std::uint8_t const *>(
        ICSeqCompressFrame(&s.cv, 0, const_cast<std::uint8_t *>(pixels), &key, &size));
    if (!bytes)
        return false;
    // The returned bytes lie in a buffer owned by the compression sequence, which the next frame
    // overwrites, hence the copy.
    out.assign(bytes, bytes + size);
    return true;
}

// Appends one record at the current end of the file and enters its offset under its display
// number, so the table stays in display order although records are written out of it. The flag
// marks a B-frame. A failed write ends the whole file through Finish.
bool VideoStreamMPEG::AddToOutput(BITMAPINFOHEADER const &header, std::uint8_t const *extra, std::uint32_t extraBytes,
                                  std::uint8_t const *data, std::size_t size, long record, bool flag)
{
    m_header.width = static_cast<std::uint16_t>(std::max<long>(m_header.width, header.biWidth));
    m_header.height = static_cast<std::uint16_t>(std::max<long>(m_header.height, std::abs(header.biHeight)));
    BITMAPINFOHEADER h = header;
    h.biSizeImage = static_cast<DWORD>(size);
    // Record 0 keeps the offset that points at the codec headers written before it.
    if (record != 0) {
        if ((m_header.flags & eFlagAligned) && !PadToAlign())
            return false;
        m_offsets[std::size_t(record)] = m_position;
    }
    m_bFlags[std::size_t(record)] = flag ? 1 : 0;
    if (!Write(&h, 40) || (extraBytes && !Write(extra, extraBytes)) || !Write(data, size)) {
        Finish();
        return false;
    }
    // NextRequiredFrame starts from this value, so it moves on only once the record is written.
    m_per[std::size_t(record % m_streams)].lastGroup = record / m_streams;
    if ((m_header.flags & eFlagAligned) && !PadToAlign()) {
        Finish();
        return false;
    }
    std::uint64_t const length = m_position - m_start;
    m_header.lengthLow = static_cast<std::uint32_t>(length);
    m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    // The audio block is counted in although it is written later, because readers refuse records
    // larger than largestRecord.
    std::uint64_t const recordBytes = m_position - m_offsets[std::size_t(record)] + AudioBlockOnDisk();
    m_header.largestRecord = static_cast<std::uint32_t>(std::max<std::uint64_t>(m_header.largestRecord, recordBytes));
    ++m_current;
    return true;
}

// Writes the held frame of the given group if there is one. False means either that it is not
// queued or that compressing or writing failed; the loop in QueueFrame stops in both cases. The
// entry leaves the queue before it is written, so it is not tried again.
bool VideoStreamMPEG::AddQueueEntry(int stream, long group, bool compress, bool flag)
{
    PerStream &s = m_per[std::size_t(stream)];
    auto it = std::find_if(s.queue.begin(), s.queue.end(), [&](Held const &h) { return h.group == group; });
    if (it == s.queue.end())
        return false;
    Held held = std::move(*it);
    s.queue.erase(it);
    BITMAPINFOHEADER h;
    std::memcpy(&h, held.header.data(), 40);
    std::vector<std::uint8_t> coded;
    if (compress) {
        if (!Compress(stream, held.pixels.data(), held.grid, coded))
            return false;
        std::memcpy(&h, m_outputHeader.data(), 40);
        if (!AddToOutput(h, nullptr, 0, coded.data(), coded.size(), group * m_streams + stream, flag))
            return false;
    } else {
        std::uint32_t const extra = static_cast<std::uint32_t>(held.header.size() - 40);
        if (!AddToOutput(h, held.header.data() + 40, extra, held.pixels.data(), held.pixels.size(),
                         group * m_streams + stream, flag))
            return false;
    }
    // Audio handed over while the frame was held follows its picture data here, and the file
    // length is updated again to include it.
    if (!held.audio.empty()) {
        if (!Write(held.audio.data(), held.audio.size()) || ((m_header.flags & eFlagAligned) && !PadToAlign())) {
            Finish();
            return false;
        }
        std::uint64_t const length = m_position - m_start;
        m_header.lengthLow = static_cast<std::uint32_t>(length);
        m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    }
    return true;
}

// Either holds the frame or writes it together with everything that was waiting for it. Group 0 is
// written directly for each stream; later, only the last stream's frame of the wanted group
// triggers writing, as by then the other streams have queued theirs for the same group.
bool VideoStreamMPEG::QueueFrame(long counter, int stream, bool compress, BITMAPINFOHEADER const &header,
                                 std::uint8_t const *extra, std::uint8_t const *pixels)
{
    long const group = counter / m_streams;
    long const wanted = NextRequiredFrame(stream);
    std::uint32_t const extraBytes = PaletteBytes(header);
    std::uint32_t const height = static_cast<std::uint32_t>(std::abs(header.biHeight));
    // Raw pictures are measured from their dimensions, while already coded ones have no fixed size
    // and rely on biSizeImage.
    std::size_t const pixelBytes =
        compress ? std::size_t(RowBytes(static_cast<std::uint32_t>(header.biWidth), header.biBitCount)) * height
                 : std::size_t(header.biSizeImage);
    if (wanted != 0 && (group != wanted || stream != m_streams - 1)) {
        Held held;
        held.group = group;
        held.header.assign(reinterpret_cast<std::uint8_t const *>(&header),
                           reinterpret_cast<std::uint8_t const *>(&header) + 40);
        if (extraBytes)
            held.header.insert(held.header.end(), extra, extra + extraBytes);
        // Pixels and grid are copied, as the caller may reuse its picture and m_grid may change
        // before this frame is compressed.
        held.pixels.assign(pixels, pixels + pixelBytes);
        held.grid = m_grid;
        // New entries go to the front, where AddAudioFrame looks for the frame just added.
        m_per[std::size_t(stream)].queue.push_front(std::move(held));
        return true;
    }
    std::vector<std::uint8_t> coded;
    if (compress && !Compress(stream, pixels, m_grid, coded))
        return false;
    // The other streams' frames of this group go first, so that the file holds the group in stream
    // order. They are references, hence the false flag.
    for (int st = 0; st + 1 < m_streams; ++st)
        AddQueueEntry(st, group, compress, false);
    long const record = group * m_streams + stream;
    bool const ok = compress ? AddToOutput(*reinterpret_cast<BITMAPINFOHEADER const *>(m_outputHeader.data()), nullptr, 0,
                                           coded.data(), coded.size(), record, false)
                             : AddToOutput(header, extra, extraBytes, pixels, pixelBytes, record, false);
    if (!ok)
        return false;
    if (m_header.audioBlock != 0 && group != 0) {
        // The block of this frame is filled by the AddAudioFrame that follows.
        m_audioPosition = m_position;
        m_haveAudioPosition = true;
        // Space is reserved now because the loop below may write B-frames right behind this
        // record, while its audio arrives only after this call returns.
        std::vector<std::uint8_t> zeros(AudioBlockOnDisk(), 0);
        if (!Write(zeros.data(), zeros.size())) {
            --m_current;
            Finish();
            return false;
        }
        std::uint64_t const length = m_position - m_start;
        m_header.lengthLow = static_cast<std::uint32_t>(length);
        m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    }
    if (stream == m_streams - 1) {
        bool wrote;
        // Writes the B-frames that the new reference releases, one group per round over all
        // streams. With b = 2, writing group 3 releases 1 and 2; the next wanted group, 6, is not
        // queued, which ends the loop. A failed write sets off Finish and must end it too.
        do {
            wrote = false;
            for (int st = 0; st < m_streams; ++st) {
                bool const w = AddQueueEntry(st, NextRequiredFrame(st), compress, true);
                if (st == m_streams - 1)
                    wrote = w;
            }
        } while (wrote && !m_finished);
    }
    return true;
}

// Returns the number of records written so far, not of frames taken, and 0 on failure. With one
// stream and b = 2 the first four calls return 1, 1, 1 and 4, since frames 1 and 2 wait for 3. The
// caller's header is changed: its resolution fields are set to zero.
std::uint16_t VideoStreamMPEG::AddFrame(BITMAPINFOHEADER *header, void const *bits, int quality)
{
    long const counter = m_counter++;
    if (m_fd < 0 || !m_writer || m_finished || !header || header->biSize != 40 || header->biWidth <= 0 ||
        header->biWidth % 4 != 0 || header->biHeight == 0 || std::abs(header->biHeight) % 4 != 0 ||
        counter >= long(m_header.records))
        return 0;
    m_streams = std::max<int>(1, m_header.streams);
    if (m_per.size() != std::size_t(m_streams))
        m_per.resize(std::size_t(m_streams));
    int const stream = static_cast<int>(counter % m_streams);
    std::uint32_t const palette = PaletteBytes(*header);
    std::uint8_t const *extra = reinterpret_cast<std::uint8_t const *>(header) + 40;
    // Without separate bits the picture is taken as a packed bitmap, its pixels following the
    // header and palette.
    std::uint8_t const *pixels = bits ? static_cast<std::uint8_t const *>(bits) : extra + palette;
    // A zero fourcc, a negative quality or an already coded picture means the data are stored as
    // they come.
    bool const compress = m_header.fourcc != 0 && quality >= 0 &&
                          (header->biCompression == BI_RGB || header->biCompression == BI_BITFIELDS);
    if (!compress)
        m_header.bitsPerPixel = header->biBitCount;
    header->biXPelsPerMeter = header->biYPelsPerMeter = 0;
    // Built once from the first frame and used for every compressed record; AddToOutput fills in
    // the size of each.
    if (m_outputHeader.empty()) {
        m_outputHeader.assign(40, 0);
        BITMAPINFOHEADER out = *header;
        out.biBitCount = 24;
        out.biCompression = kQe10;
        out.biClrUsed = out.biClrImportant = 0;
        std::memcpy(m_outputHeader.data(), &out, 40);
    }
    if (!compress) {
        // An 8-bit picture is given room for a full palette of 256 * 4 = 1024 bytes, plus the 40
        // of the header.
        std::uint64_t const need = std::uint64_t(header->biSizeImage) + AudioBlockOnDisk() +
                                   (header->biBitCount == 8 ? 1024 : 0) + 40;
        m_header.largestRecord = static_cast<std::uint32_t>(std::max<std::uint64_t>(m_header.largestRecord, need));
        if (counter == 0 && !m_videoHeader.empty()) {
            if (!Write(m_videoHeader.data(), m_videoHeader.size()))
                return 0;
            m_lengthAfterHeaders = m_position - m_start;
        }
    } else if (!m_per[std::size_t(stream)].hic) {
        // The quality of the first compressed frame counts only if SetQuality was not called
        // before.
        if (!m_setQuality)
            m_quality = std::clamp(quality, 0, 100);
        if (!StartCompression(*header)) {
            CloseStreams();
            return 0;
        }
    }
    if (!QueueFrame(counter, stream, compress, *header, extra, pixels))
        return 0;
    std::uint16_t const count = static_cast<std::uint16_t>(m_current);
    // With audio the file is not complete yet: the last block is still to come, and AddAudioFrame
    // finishes it.
    if (m_current >= long(m_header.records) && m_header.audioBlock == 0)
        Finish();
    return count;
}

// Belongs to the frame most recently passed to AddFrame, so it has to be called after each one.
// The block goes to one of three places: with a held frame, into the space QueueFrame reserved, or
// at the end of the file for group 0, behind which no B-frame has been written.
int VideoStreamMPEG::AddAudioFrame(void const *bytes)
{
    if (m_fd < 0 || !m_writer || m_finished || m_header.audioBlock == 0 || !bytes || m_counter == 0)
        return 0;
    int const stream = static_cast<int>((m_counter - 1) % m_streams);
    long const group = (m_counter - 1) / m_streams;
    PerStream &s = m_per[std::size_t(stream)];
    auto const *b = static_cast<std::uint8_t const *>(bytes);
    if (!s.queue.empty()) {
        s.queue.front().audio.assign(b, b + m_header.audioBlock);
        s.queue.front().audio.resize(AudioBlockOnDisk(), 0);
        return 1;
    }
    if (stream == m_streams - 1 && group > 0 && m_haveAudioPosition) {
        if (!WriteAt(m_audioPosition, b, m_header.audioBlock)) {
            --m_current;
            Finish();
            return 0;
        }
    } else {
        if (!Write(b, m_header.audioBlock) || ((m_header.flags & eFlagAligned) && !PadToAlign())) {
            --m_current;
            Finish();
            return 0;
        }
        std::uint64_t const length = m_position - m_start;
        m_header.lengthLow = static_cast<std::uint32_t>(length);
        m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    }
    if (m_current >= long(m_header.records)) {
        long const n = m_header.records;
        // Looks for the record that lies last in the file. With four records written as 0, 3, 1, 2
        // that is record 2, n - 2, which its B-frame flag gives away; without B-frames it is n -
        // 1.
        long const last = n >= 2 && m_bFlags[std::size_t(n - 2)] ? n - 2 : n - 1;
        std::uint64_t const tail = m_position - m_offsets[std::size_t(last)];
        m_header.largestRecord = static_cast<std::uint32_t>(std::max<std::uint64_t>(m_header.largestRecord, tail));
        Finish();
    }
    return 1;
}

// Does its work once, however often failing writes and normal ends reach it. Compression ends
// first and the codecs close last.
void VideoStreamMPEG::Finish()
{
    if (m_finished)
        return;
    for (PerStream &s : m_per)
        if (s.compressing) {
            ICSeqCompressFrameEnd(&s.cv);
            s.compressing = false;
        }
    // The last table entry marks the end of the data, which gives the record before it its size.
    if (!m_offsets.empty())
        m_offsets.back() = m_position;
    AddFrameQuit();
    CloseStreams();
}

// ------------------------------------------------------------------------------------- reading

VideoStreamMPEG::VideoStreamMPEG(char const *path, int bitsPerPixel, std::uint64_t offset)
{
    if (!OpenReader(path, bitsPerPixel, offset))
        return;
    CreateCodecs();
    for (PerStream &s : m_per)
        s.forward = true;
    if (!ReadTable()) {
        CloseFile();
        return;
    }
    // Starting out as backward makes the first forward request count as a change of direction, so
    // ProtectedGetFrame loads both references before anything is shown.
    for (PerStream &s : m_per)
        s.forward = false;
    m_quality = 64;
    // The codec headers, one per stream, in front of record 0.
    std::uint8_t probe[6] = {};
    std::uint64_t const first = m_offsets[0];
    std::size_t size = 16;
    // A stream header takes 16 bytes, or 22 when an MPEG start code, 00 00 01 B2, follows
    // directly. The first stream's header decides the size for all.
    if (ReadAt(first + 16, probe, sizeof probe) && probe[0] == 0 && probe[1] == 0 && probe[2] == 1 && probe[3] == 0xB2 &&
        probe[4] == 0)
        size = 22;
    std::size_t const all = size * std::size_t(m_streams);
    // Record 0 must still have room for its bitmap header and some data behind the codec headers.
    if (RecordSize(0) <= all + 40) {
        CloseFile();
        return;
    }
    m_videoHeader.assign(all, 0);
    if (!ReadAt(first, m_videoHeader.data(), all)) {
        CloseFile();
        return;
    }
    // From here on record 0 starts at its bitmap header like any other record, so ReadRecord needs
    // no special case.
    m_offsets[0] += all;
    m_sizes[0] -= all;
    // The run of flagged groups after group 0 gives the number of B-frames between references:
    // flags on 1 and 2 but not on 3 give 2.
    m_bFrames = 0;
    for (long k = m_streams; k < long(m_header.records) && F(k); k += m_streams)
        ++m_bFrames;

    InstallQeltaCodecDriver();
    m_ready = true;
    for (int st = 0; st < m_streams && m_ready; ++st) {
        PerStream &s = m_per[std::size_t(st)];
        s.codecHeader.assign(m_videoHeader.begin() + std::ptrdiff_t(size * std::size_t(st)),
                             m_videoHeader.begin() + std::ptrdiff_t(size * std::size_t(st + 1)));
        BITMAPINFOHEADER src;
        SetSrcBmpHdr(src);
        s.hic = ICLocate(ICTYPE_VIDEO, kQe10, &src, nullptr, ICMODE_DECOMPRESS);
        int const saved = m_stream;
        // SetDstBmpHdr takes the picture size from m_stream, so it is switched for the call.
        m_stream = st;
        SetDstBmpHdr();
        m_stream = saved;
        if (!s.hic ||
            SendQeltaCodecCommand(s.hic, eSetDecoderHeader, reinterpret_cast<DWORD_PTR>(s.codecHeader.data()),
                                  s.codecHeader.size()) != ICERR_OK ||
            ICDecompressExBegin(s.hic, 0, &src, nullptr, 0, 0, s.width, s.height, OutputHeader(), OutputPixels(), 0, 0,
                                s.width, s.height) != ICERR_OK) {
            if (s.hic)
                ICClose(s.hic);
            s.hic = nullptr;
            // One codec that fails makes the reader unusable: ProtectedGetFrame returns null while
            // m_ready is false. Codecs opened earlier are closed by the destructor.
            m_ready = false;
            break;
        }
        s.decoding = true;
        SendCommand(st, eSetFrameRange, 0, DWORD_PTR(m_header.records - 1));
    }
    m_stream = std::min<int>(m_header.firstStream, m_streams - 1);
    m_current = RecordOf(m_header.firstFrame, false);
    if (m_current < 0)
        m_current = m_stream;
}

// Gives the frame to read after this one in decoding order. With references 0, 3 and 6, forward
// gives 0, 3, 1, 2, 6, 4, 5 and backward 6, 3, 5, 4, 0, 2, 1. Running out gives a frame past the
// end going forward and -1 going backward, which ProtectedGetFrame takes as played out.
long VideoStreamMPEG::GetFollowingFrameNumber(long frame)
{
    long const s = m_streams, N = m_header.records;
    long const p = frame * s + m_stream;
    bool const forward = m_per.empty() || m_per[std::size_t(m_stream)].forward;
    // Flags past either end of the table count as references.
    if (forward) {
        if (F(p)) {
            if (F(p + s))
                return (p + s) / s;
            // After the last B-frame of a run the reference next to it has been read already, so
            // the search starts behind it: from 2 it skips 3 and arrives at 6.
            long q = p + 2 * s;
            while (q < N && F(q))
                q += s;
            return q / s;
        }
        // A reference with B-frames before it was read ahead of them; the search goes back to the
        // first of the run, from 3 to 1.
        if (p >= s && F(p - s)) {
            long q = p - s;
            while (q >= s && F(q))
                q -= s;
            return (q + s) / s;
        }
        long q = p + s;
        while (q < N && F(q))
            q += s;
        return q / s;
    }
    if (F(p)) {
        if (F(p - s))
            return (p - s) / s;
        long q = p - 2 * s;
        while (q >= s && F(q))
            q -= s;
        return q < 0 ? -1 : q / s;
    }
    if (p < N - s && F(p + s)) {
        long q = p + s;
        while (q < N && F(q))
            q += s;
        return (q - s) / s;
    }
    long q = p - s;
    while (q >= s && F(q))
        q -= s;
    return q < 0 ? -1 : q / s;
}

void VideoStreamMPEG::SetSrcBmpHdr(BITMAPINFOHEADER &h) const
{
    PerStream const &s = m_per[std::size_t(m_stream)];
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biCompression = kQe10;
}

void VideoStreamMPEG::SetDstBmpHdr()
{
    PerStream const &s = m_per[std::size_t(m_stream)];
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(m_outBits);
    h.biCompression = m_outCompression;
    std::memcpy(OutputHeader(), &h, 40);
    // A 16-bit bitmap without masks means 5-5-5, so the 5-6-5 layout has to be spelled out between
    // header and pixels.
    if (m_outBits == 16) {
        std::uint32_t const masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(m_output.data() + 40, masks, sizeof masks);
    }
}

// Checks the size before allocating, so a damaged table cannot ask for huge memory. The buffer
// only grows; used tells how much of it belongs to this record.
bool VideoStreamMPEG::ReadRecord(long record, Buffer &into)
{
    std::uint64_t const size = RecordSize(record);
    // Records never exceed the largest record the header gives: one that does is damage.
    if (size < 40 || size > m_header.largestRecord)
        return false;
    try {
        if (into.bytes.size() < size)
            into.bytes.resize(static_cast<std::size_t>(size));
    } catch (std::bad_alloc const &) {
        return false;
    }
    into.used = static_cast<std::size_t>(size);
    into.decoded = false;
    return ReadAt(m_offsets[std::size_t(record)], into.bytes.data(), into.used);
}

// Feeds one record to the decoder, which draws into the output bitmap. The view has inclusive
// corners and is sent as position and size, so 0 to 15 becomes 16. For a reference the picture
// drawn is the one read before it, as the new one is due only after its B-frames.
bool VideoStreamMPEG::DecodeBuffer(Buffer &b, int const view[4])
{
    PerStream &s = m_per[std::size_t(m_stream)];
    if (!s.hic || b.used < 40)
        return false;
    SendCommand(m_stream, eSetViewRect, DWORD_PTR(view[0]), DWORD_PTR(view[1]), DWORD_PTR(view[2] - view[0] + 1),
                DWORD_PTR(view[3] - view[1] + 1));
    BITMAPINFOHEADER src;
    std::memcpy(&src, b.bytes.data(), 40);
    // The data end where the record ends, whatever its header says.
    src.biSizeImage = static_cast<DWORD>(std::min<std::size_t>(src.biSizeImage, b.used - 40));
    // Set before the result is known, so a record that fails is not fed to the decoder a second
    // time.
    b.decoded = true;
    return ICDecompressEx(s.hic, 0, &src, b.bytes.data() + 40, 0, 0, s.width, s.height, OutputHeader(), OutputPixels(),
                          0, 0, s.width, s.height) == ICERR_OK;
}

// Calls the decoder with no input, to draw the current picture again or, after eSetLastFrame, to
// get out the reference it still holds.
bool VideoStreamMPEG::DecodeWithoutData()
{
    PerStream &s = m_per[std::size_t(m_stream)];
    if (!s.hic)
        return false;
    SendCommand(m_stream, eSetViewRect, DWORD_PTR(m_view[0]), DWORD_PTR(m_view[1]),
                DWORD_PTR(m_view[2] - m_view[0] + 1), DWORD_PTR(m_view[3] - m_view[1] + 1));
    BITMAPINFOHEADER src;
    SetSrcBmpHdr(src);
    return ICDecompressEx(s.hic, 0, &src, nullptr, 0, 0, s.width, s.height, OutputHeader(), OutputPixels(), 0, 0,
                          s.width, s.height) == ICERR_OK;
}

// Slots 1 and 2 hold the newest reference and the one before it, slot 0 the B-frame. After the
// swap slot 1 holds the older one and can be overwritten.
void VideoStreamMPEG::Rotate(PerStream &s)
{
    std::swap(s.b[1], s.b[2]);
}

// Negative frame numbers mark slots without a usable record, so they never match.
VideoStreamMPEG::Buffer *VideoStreamMPEG::Holding(PerStream &s, long frame)
{
    for (Buffer &b : s.b)
        if (b.frame == frame && frame >= 0)
            return &b;
    return nullptr;
}

// Can return a frame past the end, which tells ProtectedGetFrame that nothing is left to read.
long VideoStreamMPEG::FirstReferenceAfter(long frame) const
{
    long const s = m_streams, N = m_header.records;
    long g = frame + 1;
    while (g * s + m_stream < N && F(g * s + m_stream))
        ++g;
    return g;
}

long VideoStreamMPEG::NearestReferenceBefore(long frame) const
{
    if (frame <= 0)
        return -1;
    long g = frame - 1;
    while (g > 0 && F(g * m_streams + m_stream))
        --g;
    return g;
}

// Reads the record next in decoding order, which for a reference differs from the frame asked for:
// with references 0, 3 and 6, asking for 3 after 2 reads 6, and decoding that puts out 3. Records
// read raw before and never decoded are decoded first, before their slot can be reused.
bool VideoStreamMPEG::GetNextRecord(long frame, bool raw, Buffer *&buffer)
{
    long const s = m_streams, c = m_stream, N = m_header.records;
    PerStream &ps = m_per[std::size_t(c)];
    if (frame < 0 || frame * s + c >= N)
        return false;
    m_previous = m_current;
    m_current = frame * s + c;
    long const n = ps.nextToDecode;
    long const k = n * s + c;
    if (n < 0 || k >= N) {
        m_current = m_previous;
        return false;
    }
    // Every record read reaches the decoder; one never shown costs the smallest picture.
    Buffer *last = Holding(ps, ps.readLast);
    if (last && !last->decoded) {
        int const small[4] = {0, 0, 15, 15};
        if (!DecodeBuffer(*last, small))
            return false;
    }
    Buffer *target;
    if (!F(k)) {
        Rotate(ps);
        target = &ps.b[1];
    } else {
        target = &ps.b[0];
    }
    target->frame = n;
    if (!ReadRecord(k, *target)) {
        // The slot may be partly overwritten, so no later lookup may find it.
        target->frame = -2;
        m_current = m_previous;
        return false;
    }
    ps.readLast = n;
    ps.nextToDecode = GetFollowingFrameNumber(n);
    ps.deliveredLast = frame;
    buffer = target;
    if (AudioPlaying()) {
        // The block of the frame the decoder puts out next: the B-frame just read, or the
        // reference read before the one just read.
        if (m_current / s != m_lastAudioRecord / s && CursorPlayed()) {
            Buffer const &from = F(k) ? *target : ps.b[2];
            long const shown = F(k) ? k : from.frame * s + c;
            // Remembered so that the other streams of the same frame do not play the block again.
            m_lastAudioRecord = m_current;
            if (from.frame < 0 || !PlayAudioFrame(shown, from.bytes.data(), from.used)) {
                m_current = m_previous;
                return false;
            }
        }
        // The video is behind the audio: what was read stays for the next call.
        if (!raw && CursorPlayed())
            return false;
    }
    return true;
}

// Delivers a frame by one of four ways: drawing the last one again, seeking, draining the decoder
// at the end, or the plain step at the bottom. The result points into the output bitmap or a
// record buffer and holds only until a later call overwrites it.
BITMAPINFOHEADER *VideoStreamMPEG::ProtectedGetFrame(long frame, bool relative, Rect const *v)
{
    if (m_fd < 0 || !m_ready)
        return nullptr;
    long const s = m_streams, c = m_stream, N = m_header.records;
    PerStream &ps = m_per[std::size_t(c)];
    int const w = ps.width, h = ps.height;
    bool raw = false;
    if (!v) {
        m_view[0] = 0;
        m_view[1] = 0;
        m_view[2] = w - 1;
        m_view[3] = h - 1;
    } else {
        int x0 = std::min(v->left, v->right), x1 = std::max(v->left, v->right);
        int y0 = std::min(v->top, v->bottom), y1 = std::max(v->top, v->bottom);
        x0 = std::max(x0, 0);
        y0 = std::max(y0, 0);
        if (x0 == 0 && x1 == 0 && y0 == 0 && y1 == 0) {
            // An all-zero rectangle asks for the stored record itself instead of a decoded
            // picture.
            raw = true;
        } else {
            // Rows count from the bottom of the picture.
            x1 = std::min(x1, w - 1);
            y1 = std::min(y1, h - 1);
            m_view[0] = x0;
            // With a height of 240, rows 0 to 99 from the bottom become 239 - 99 = 140 to 239 from
            // the top.
            m_view[1] = h - 1 - y1;
            m_view[2] = x1;
            m_view[3] = h - 1 - y0;
        }
    }
    long r = s * (relative ? m_current / s + frame : frame) + c;
    if (m_header.flags & eFlagWrapFrames) {
        r %= N;
        if (r < 0)
            r += N;
    }
    // Division rounds toward zero, so with two streams record -1 would otherwise pass as frame 0.
    long const f = r < 0 ? -1 : r / s;
    auto header = [](Buffer *b) { return b ? reinterpret_cast<BITMAPINFOHEADER *>(b->bytes.data()) : nullptr; };

    if (f == ps.deliveredLast && f >= 0) {
        Buffer *b = Holding(ps, f);
        m_current = r;
        if (raw)
            return header(b);
        if (AudioPlaying() && CursorPlayed())
            return nullptr;
        SetDstBmpHdr();
        bool const lastInDirection = ps.forward ? r + s >= N : f == 0;
        if (lastInDirection)
            SendCommand(c, eSetLastFrame);
        bool ok;
        // A record handed out raw before has not reached the decoder yet and goes in now;
        // otherwise the decoder just draws again.
        if (b && !b->decoded)
            ok = DecodeBuffer(*b, m_view);
        else
            ok = DecodeWithoutData();
        if (b)
            b->decoded = true;
        return ok ? OutputHeader() : nullptr;
    }
    if (raw) {
        if (Buffer *b = Holding(ps, f)) {
            m_previous = m_current;
            m_current = r;
            return header(b);
        }
    }
    SetDstBmpHdr();
    if (f > ps.deliveredLast) {
        if (r >= N || r < 0)
            return nullptr;
        bool jump = false;
        if (!ps.forward) {
            ps.forward = true;
            SendCommand(c, eSetPlayForward, 1);
            jump = true;
            ps.nextToDecode = f;
            if (!F(r) && ps.b[0].frame != f) {
                Rotate(ps);
                ps.b[1].frame = f;
                if (!ReadRecord(r, ps.b[1]) || !DecodeBuffer(ps.b[1], m_view))
                    return nullptr;
                ps.readLast = f;
                ps.nextToDecode = FirstReferenceAfter(f);
            }
        }
        if (jump || f != ps.deliveredLast + 1) {
            // Until the seek succeeds no frame counts as delivered. If a read fails, the next
            // request is still above -2 and not its successor, so it seeks again in the same
            // direction.
            ps.deliveredLast = -2;
            // A B-frame needs the references on both sides: p is the nearest at or before r, q the
            // next one after, or the last frame if there is none. For frame 4 with references 3
            // and 6 they are 3 and 6.
            long p = r;
            while (F(p) && p - s >= 0)
                p -= s;
            long q = r + s;
            while (q < N && F(q))
                q += s;
            if (q >= N)
                q = c + N - s;
            // Both references are read in decoding order unless the decoder already works between
            // them; B-frames in between can be skipped, as no other frame depends on them.
            if (ps.b[2].frame != p / s || jump) {
                ps.b[2].frame = p / s;
                if (!ReadRecord(p, ps.b[2]) || !DecodeBuffer(ps.b[2], m_view))
                    return nullptr;
                ps.readLast = p / s;
                ps.b[1].frame = q / s;
                if (!ReadRecord(q, ps.b[1]) || !DecodeBuffer(ps.b[1], m_view))
                    return nullptr;
                ps.readLast = q / s;
            }
            // Decoding q has put out p, so a reference is already on the output and nothing more
            // needs reading.
            if (p == r) {
                ps.deliveredLast = f;
                ps.nextToDecode = q == p + s ? FirstReferenceAfter(q / s) : f + 1;
                m_current = r;
                return raw ? header(&ps.b[2]) : OutputHeader();
            }
            ps.nextToDecode = f;
        }
        if (ps.nextToDecode * s + c >= N) {
            // Played out: what was read goes in, then the reference the decoder still holds comes out.
            if (ps.b[0].frame >= 0 && !ps.b[0].decoded && !DecodeBuffer(ps.b[0], m_view))
                return nullptr;
            SendCommand(c, eSetLastFrame);
            if (!DecodeWithoutData())
                return nullptr;
            ps.b[1].decoded = true;
            ps.deliveredLast = f;
            // Stays past the end, so another request there drains again instead of reading.
            ps.nextToDecode = N / s;
            m_current = r;
            return OutputHeader();
        }
    } else {
        if (r < 0)
            return nullptr;
        bool jump = false;
        if (ps.forward) {
            ps.forward = false;
            SendCommand(c, eSetPlayForward, 0);
            jump = true;
            ps.nextToDecode = f;
            if (!F(r) && ps.b[0].frame != f) {
                Rotate(ps);
                ps.b[1].frame = f;
                if (!ReadRecord(r, ps.b[1]) || !DecodeBuffer(ps.b[1], m_view))
                    return nullptr;
                ps.readLast = f;
                ps.nextToDecode = NearestReferenceBefore(f);
            }
        }
        if (jump || f != ps.deliveredLast - 1) {
            // Past any real frame, so that after a failed seek the next request again goes
            // backward and seeks anew.
            ps.deliveredLast = N / s + 2;
            // The mirror image of the forward case: q, the reference at or after r, is decoded
            // first and p, the one before it, second. Going back to frame 5 loads 6 and then 3.
            long q = r;
            while (q < N && F(q))
                q += s;
            if (q >= N)
                q = c + N - s;
            long p = r - s;
            if (p < 0)
                p = c;
            else
                while (F(p) && p - s >= 0)
                    p -= s;
            if (ps.b[2].frame != q / s || jump) {
                ps.b[2].frame = q / s;
                if (!ReadRecord(q, ps.b[2]) || !DecodeBuffer(ps.b[2], m_view))
                    return nullptr;
                ps.readLast = q / s;
                ps.b[1].frame = p / s;
                if (!ReadRecord(p, ps.b[1]) || !DecodeBuffer(ps.b[1], m_view))
                    return nullptr;
                ps.readLast = p / s;
            }
            if (q == r) {
                ps.deliveredLast = f;
                ps.nextToDecode = p == q - s ? NearestReferenceBefore(p / s) : f - 1;
                m_current = r;
                return raw ? header(&ps.b[2]) : OutputHeader();
            }
            ps.nextToDecode = f;
        }
        // Going backward the decoder holds frame 0 when nothing is left to read; it comes out the
        // same way as the last frame does going forward.
        if (ps.nextToDecode < 0) {
            if (ps.b[0].frame >= 0 && !ps.b[0].decoded && !DecodeBuffer(ps.b[0], m_view))
                return nullptr;
            SendCommand(c, eSetLastFrame);
            if (!DecodeWithoutData())
                return nullptr;
            ps.b[1].decoded = true;
            ps.deliveredLast = f;
            ps.nextToDecode = -1;
            m_current = r;
            return OutputHeader();
        }
    }
    // The plain step: one record is read and decoded, and the frame asked for comes out. Raw
    // records stay undecoded until the next read or a redraw.
    Buffer *b = nullptr;
    if (!GetNextRecord(f, raw, b))
        return nullptr;
    ps.deliveredLast = f;
    if (raw)
        return header(b);
    if (!DecodeBuffer(*b, m_view))
        return nullptr;
    return OutputHeader();
}
