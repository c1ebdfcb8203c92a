/*
 * Writes and reads a stream of video records that may start at an offset inside a larger file: a
 * header, a table of 31-bit offsets each with a B-frame bit, then records that begin with a
 * 40-byte bitmap header and may end with an audio block. A writer reserves header and table,
 * appends records at m_position and rewrites both when it finishes. A reader checks the header,
 * rebuilds 64-bit offsets and sizes from the table, and turns a record into a bitmap in m_output.
 * A read-ahead thread may fetch the next record through two slots guarded by m_slotLock, while
 * m_access serialises frame requests. When audio plays, its ring of wave buffers sets the pace,
 * and a frame request returns null until the video may go on.
 */
#include "sources/VideoStream.h"

#include "sources/QeltaCodecDriver.h"
#include "sources/VideoStreamMPEG.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The low byte goes first whatever the host's byte order, and p needs no alignment: 0x1234 is
// stored as 34 12.
void Put16(std::uint8_t *p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t Get16(std::uint8_t const *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a plain int
// would run into the sign bit.
std::uint32_t Get32(std::uint8_t const *p)
{
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

// Rounds a row up to whole 32-bit words, as bitmaps require: 5 pixels of 24 bits are 120 bits,
// which gives 4 words or 16 bytes.
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bits)
{
    return ((width * bits + 31) / 32) * 4;
}

}  // namespace

// Fields are placed one by one so that the struct's padding and the host's byte order stay out of
// the file. The stream's length is split, its low half at 4 and its high half at 40. Load must
// mirror any change made here.
void VideoStream::_OXVSHEADER::Store(std::uint8_t *p) const
{
    std::memset(p, 0, 64);
    Put32(p + 0, magic);
    Put32(p + 4, lengthLow);
    Put32(p + 8, fourcc);
    Put32(p + 12, largestRecord);
    Put16(p + 16, records);
    Put16(p + 18, frameRate);
    Put16(p + 20, version);
    Put16(p + 22, flags);
    p[24] = streamFlags;
    p[25] = reserved25;
    Put16(p + 26, width);
    Put16(p + 28, height);
    Put16(p + 30, bitsPerPixel);
    Put16(p + 32, streams);
    Put16(p + 34, reserved34);
    Put16(p + 36, firstFrame);
    Put16(p + 38, firstStream);
    Put32(p + 40, lengthHigh);
    Put32(p + 44, reserved44);
    Put16(p + 48, audioBytesPerSample);
    Put16(p + 50, audioBlock);
    Put16(p + 52, audioRate);
    p[54] = audioFlags;
    p[55] = reserved55;
    Put32(p + 56, reserved56);
    Put32(p + 60, reserved60);
}

// Reads all 64 bytes whatever the version, so a caller that holds only a 32-byte header must zero
// the second half first.
void VideoStream::_OXVSHEADER::Load(std::uint8_t const *p)
{
    magic = Get32(p + 0);
    lengthLow = Get32(p + 4);
    fourcc = Get32(p + 8);
    largestRecord = Get32(p + 12);
    records = Get16(p + 16);
    frameRate = Get16(p + 18);
    version = Get16(p + 20);
    flags = Get16(p + 22);
    streamFlags = p[24];
    reserved25 = p[25];
    width = Get16(p + 26);
    height = Get16(p + 28);
    bitsPerPixel = Get16(p + 30);
    streams = Get16(p + 32);
    reserved34 = Get16(p + 34);
    firstFrame = Get16(p + 36);
    firstStream = Get16(p + 38);
    lengthHigh = Get32(p + 40);
    reserved44 = Get32(p + 44);
    audioBytesPerSample = Get16(p + 48);
    audioBlock = Get16(p + 50);
    audioRate = Get16(p + 52);
    audioFlags = p[54];
    reserved55 = p[55];
    reserved56 = Get32(p + 56);
    reserved60 = Get32(p + 60);
}

// ------------------------------------------------------------------------------------ factories

VideoStream *VideoStream::CreateStream(char const *path, std::uint16_t records, std::uint16_t frameRate,
                                       std::uint32_t fourcc, std::uint16_t flags, std::uint64_t offset)
{
    // The FOURCC alone picks the class. A file that cannot be opened is not reported here: the
    // object comes back without a descriptor, and VideoStreamIndeo::AddFrame then returns 0.
    if (fourcc == mmioFOURCC('Q', 'e', '1', '0'))
        return new (std::nothrow) VideoStreamMPEG(path, records, frameRate, fourcc, flags, offset);
    return new (std::nothrow) VideoStreamIndeo(path, records, frameRate, fourcc, flags, offset);
}

// Peeks at the header on a descriptor of its own, only to refuse foreign files early and to choose
// the class by FOURCC. The chosen class then opens the path again and repeats the checks.
VideoStream *VideoStream::CreateStream(char const *path, int bitsPerPixel, std::uint64_t offset)
{
    if (!path)
        return nullptr;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::uint8_t bytes[64] = {};
    ssize_t const got = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(offset));
    struct stat st {};
    bool const known = ::fstat(fd, &st) == 0;
    ::close(fd);
    // 32 bytes are enough for a version 0 header, so a short read is not yet a failure; later
    // versions need all 64, which is tested once the version is known.
    if (got < 32 || !known)
        return nullptr;
    _OXVSHEADER h;
    h.Load(bytes);
    // In version 0 the bytes from 32 on are already the table, so they are cleared before the
    // second Load and its later fields come out as zero.
    if (h.version == 0)
        std::memset(bytes + 32, 0, 32);
    else if (got < 64)
        return nullptr;
    h.Load(bytes);
    // The signed cast refuses a length with its top bit set, so that an accepted length fits a
    // signed 64-bit file position.
    if ((h.magic != kMagic && h.magic != kMagicLetters) || h.version > 2 || static_cast<std::int32_t>(h.lengthHigh) < 0)
        return nullptr;
    std::uint64_t const headerBytes = h.version == 0 ? 32 : 64;
    // Header and table must leave room for at least one byte of records: 10 records in version 2
    // take 104 bytes, so a length of 104 is refused. With a nonzero high half the length is 4 GB
    // or more, far above the largest table.
    if (h.lengthHigh == 0 && std::uint64_t(h.records) * 4 + headerBytes >= h.lengthLow)
        return nullptr;
    VideoStream *s;
    if (h.fourcc == mmioFOURCC('Q', 'e', '1', '0'))
        s = new (std::nothrow) VideoStreamMPEG(path, bitsPerPixel, offset);
    else
        s = new (std::nothrow) VideoStreamIndeo(path, bitsPerPixel, offset);
    // A constructor has no result to return, so a file it refused shows as a stream that is not
    // open.
    if (s && !s->IsOpen()) {
        delete s;
        return nullptr;
    }
    return s;
}

// ----------------------------------------------------------------------------------- base class

VideoStream::VideoStream() = default;

// The derived destructor has run by now, and VideoStreamIndeo's has joined its thread, so no
// read-ahead is using the descriptor closed here.
VideoStream::~VideoStream()
{
    StopAudio();
    CloseFile();
}

// The order matters: the reset hands queued buffers back, only then can their headers be
// unprepared, and the memory is freed last because the device plays straight from it.
void VideoStream::StopAudio()
{
    if (!m_wave)
        return;
    waveOutReset(m_wave);
    for (WAVEHDR &h : m_waveHeaders)
        waveOutUnprepareHeader(m_wave, &h, sizeof h);
    waveOutClose(m_wave);
    m_wave = nullptr;
    m_waveHeaders.clear();
    m_waveData.clear();
}

// A nonzero direction opens the device if it is not open yet, and a negative one makes
// PlayAudioFrame reverse each block. Zero closes the device. A change of direction while it is
// open only affects blocks queued afterwards.
int VideoStream::PlayAudio(int direction)
{
    if (m_fd < 0 || m_header.audioBlock == 0)
        return 0;
    m_direction = direction;
    if (direction != 0 && !m_wave) {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = (m_header.audioFlags & eAudioStereo) ? 2 : 1;
        f.nSamplesPerSec = m_header.audioRate;
        f.wBitsPerSample = static_cast<WORD>(m_header.audioBytesPerSample * 8);
        // The rates follow from the sample size: 16-bit stereo at 22050 Hz has 4 bytes per sample
        // frame and so 88200 bytes per second.
        f.nBlockAlign = static_cast<WORD>(f.nChannels * m_header.audioBytesPerSample);
        f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
        if (waveOutOpen(&m_wave, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
            m_wave = nullptr;
            return 0;
        }
        // All the buffers get their full size before the headers take pointers to them; resizing
        // one later would leave its header pointing at freed memory.
        m_waveData.assign(kWaveBuffers, std::vector<char>(m_header.audioBlock, 0));
        m_waveHeaders.assign(kWaveBuffers, WAVEHDR{});
        for (int i = 0; i < kWaveBuffers; ++i) {
            m_waveHeaders[i].lpData = m_waveData[i].data();
            m_waveHeaders[i].dwBufferLength = m_header.audioBlock;
            waveOutPrepareHeader(m_wave, &m_waveHeaders[i], sizeof(WAVEHDR));
            // Marked as played although nothing was queued, so that CursorPlayed lets the first
            // blocks through.
            m_waveHeaders[i].dwFlags |= WHDR_DONE;
        }
        waveOutReset(m_wave);
        waveOutRestart(m_wave);
        m_playCursor = 0;
        // The distance between the cursors is the number of blocks queued ahead. With 5 buffers
        // the first block goes into buffer 5 while the play cursor passes over the marked buffers
        // 0 to 4; the sixth call then has to wait for buffer 5 to finish.
        m_writeCursor = m_bufCount;
        m_lastAudioRecord = -1;
    } else if (direction == 0) {
        StopAudio();
    }
    return 1;
}

// The target does not shrink: a count at or below it is ignored, and one above 98 gives 99.
// PlayAudioFrame applies the new target after the next block it queues.
void VideoStream::SetAudioBuffering(int count)
{
    if (count > 98)
        m_bufTarget = 99;
    else if (count > m_bufTarget)
        m_bufTarget = count;
}

// True when the buffer at the play cursor is done and no longer queued, which means there is room
// for another block. It is also false without a device, so callers test AudioPlaying as well.
bool VideoStream::CursorPlayed() const
{
    if (!m_wave)
        return false;
    DWORD const f = WaveHeaderFlags(&m_waveHeaders[std::size_t(m_playCursor)]);
    return (f & WHDR_DONE) && !(f & WHDR_INQUEUE);
}

// Queues the audio block of one record and moves the ring on by one. Here data is the whole record
// and used its size, as the block is found by counting back from the end. Returns 0 with the
// cursors unmoved when there is no room, no block or a device error.
int VideoStream::PlayAudioFrame(long record, std::uint8_t const *data, std::size_t used)
{
    if (!m_wave || !CursorPlayed())
        return 0;
    std::uint32_t const block = m_header.audioBlock;
    std::uint32_t const onDisk = AudioBlockOnDisk();
    std::vector<std::uint8_t> read;
    std::uint8_t const *bytes = nullptr;
    // With 4 streams, record 9 belongs to the group 8 to 11 and its audio is read from record 11.
    // That record is not the one in memory, so it takes a read of its own.
    if (!(m_header.audioFlags & eAudioEveryStream) && m_streams > 1 && record % m_streams != m_streams - 1) {
        // Only the group's last stream carries the block.
        long const last = record - record % m_streams + m_streams - 1;
        std::uint64_t const size = RecordSize(last);
        if (size < std::uint64_t(onDisk) + 40)
            return 0;
        read.resize(block);
        // The block starts its padded size before the record's end, but only its own bytes are
        // read; the padding behind it is left out.
        if (!ReadAt(m_offsets[std::size_t(last)] + size - onDisk, read.data(), block))
            return 0;
        bytes = read.data();
    } else {
        if (!data || used < std::size_t(onDisk) + 40)
            return 0;
        bytes = data + used - onDisk;
    }
    std::vector<char> &to = m_waveData[std::size_t(m_writeCursor)];
    if (m_direction < 0) {
        if (m_header.audioBytesPerSample == 1) {
            for (std::uint32_t i = 0; i < block; ++i)
                to[i] = static_cast<char>(bytes[block - 1 - i]);
        } else {
            // Two-byte samples are reversed as units so that each keeps its byte order: 01 02 03
            // 04 becomes 03 04 01 02.
            std::uint32_t const units = block / 2;
            for (std::uint32_t i = 0; i < units; ++i) {
                to[2 * i] = static_cast<char>(bytes[2 * (units - 1 - i)]);
                to[2 * i + 1] = static_cast<char>(bytes[2 * (units - 1 - i) + 1]);
            }
        }
    } else {
        std::memcpy(to.data(), bytes, block);
    }
    WAVEHDR &h = m_waveHeaders[std::size_t(m_writeCursor)];
    if (waveOutWrite(m_wave, &h, sizeof h) != MMSYSERR_NOERROR)
        return 0;
    m_writeCursor = (m_writeCursor + 1) % kWaveBuffers;
    // Normally both cursors advance and their distance stays the same. After SetAudioBuffering
    // raised the target, the play cursor is instead set back to the new distance behind the write
    // cursor; adding kWaveBuffers keeps the remainder from going negative.
    if (m_bufCount == m_bufTarget) {
        m_playCursor = (m_playCursor + 1) % kWaveBuffers;
    } else {
        m_bufCount = m_bufTarget;
        m_playCursor = (m_writeCursor - m_bufTarget + kWaveBuffers) % kWaveBuffers;
    }
    return 1;
}

// The value -1 is what the other methods test for a closed stream, and it makes a second call do
// nothing.
void VideoStream::CloseFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// Reads all n bytes or fails; after a failure the target may be partly filled. pread does not use
// the descriptor's shared position, so the read-ahead thread and a caller can read through one
// descriptor at the same time.
bool VideoStream::ReadAt(std::uint64_t position, void *to, std::size_t n) const
{
    // Written as a subtraction because position + n could itself overflow before being compared.
    if (m_fd < 0 || position > std::uint64_t(LLONG_MAX) - n)
        return false;
    auto *p = static_cast<std::uint8_t *>(to);
    while (n > 0) {
        std::size_t const piece = std::min<std::size_t>(n, 0x100000);
        ssize_t const got = ::pread(m_fd, p, piece, static_cast<off_t>(position));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file, which counts as a failure here, since the caller asked
        // for bytes that are not there.
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        position += static_cast<std::uint64_t>(got);
    }
    return true;
}

// A write may take fewer bytes than offered, so the loop goes on from where it stopped. It leaves
// m_position alone, which lets AddFrameQuit go back to the header and table.
bool VideoStream::WriteAt(std::uint64_t position, void const *from, std::size_t n)
{
    if (m_fd < 0)
        return false;
    auto const *p = static_cast<std::uint8_t const *>(from);
    while (n > 0) {
        ssize_t const put = ::pwrite(m_fd, p, n, static_cast<off_t>(position));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        p += put;
        n -= static_cast<std::size_t>(put);
        position += static_cast<std::uint64_t>(put);
    }
    return true;
}

// m_position moves only after the whole piece is written, so what a failed append left behind is
// overwritten by the next one.
bool VideoStream::Write(void const *from, std::size_t n)
{
    if (!WriteAt(m_position, from, n))
        return false;
    m_position += n;
    return true;
}

// The outer remainder turns a full kAlign into 0; without it a position already aligned would gain
// a whole block of zeros. Alignment is that of the position in the file, not within the stream.
bool VideoStream::PadToAlign()
{
    std::uint64_t const pad = (kAlign - m_position % kAlign) % kAlign;
    if (pad == 0)
        return true;
    std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pad), 0);
    return Write(zeros.data(), zeros.size());
}

// Asked afresh on each call, so a file that is still growing is seen at its present size. The 0
// given for a closed stream makes RecordFits refuse every record.
std::uint64_t VideoStream::FileBytes() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Writes a provisional header and an empty table to reserve their space, so that records can
// follow at their final positions; AddFrameQuit fills both in. On failure the stream is left
// closed.
void VideoStream::OpenWriter(char const *path, std::uint16_t records, std::uint16_t frameRate, std::uint32_t fourcc,
                             std::uint16_t flags, std::uint64_t offset)
{
    m_writer = true;
    if (fourcc == mmioFOURCC('i', 'v', '4', '1'))
        fourcc = mmioFOURCC('I', 'V', '4', '1');
    if (fourcc == mmioFOURCC('i', 'v', '5', '0'))
        fourcc = mmioFOURCC('I', 'V', '5', '0');
    m_start = offset;
    m_header = _OXVSHEADER();
    m_header.magic = kMagic;
    m_header.records = records;
    m_header.frameRate = frameRate;
    m_header.flags = flags;
    m_header.version = 2;
    m_header.fourcc = fourcc;
    m_header.streams = 1;
    // Header plus table, the length of a stream without records: 100 records make 464 bytes.
    std::uint64_t const length = std::uint64_t(records) * 4 + 64;
    m_header.lengthLow = static_cast<std::uint32_t>(length);
    // The extra entry holds the position after the last record, so AddFrame can note the next
    // start without a special case for the last one.
    m_offsets.assign(std::size_t(records) + 1, 0);
    m_bFlags.assign(std::size_t(records) + 1, 0);
    if (!path || records == 0)
        return;
    m_path = path;
    // At offset 0 the file is created or emptied. At any other offset it must already exist and
    // what it holds is kept, as the stream is embedded behind it.
    int const create = offset == 0 ? (O_CREAT | O_TRUNC) : 0;
    m_fd = ::open(path, O_RDWR | O_CLOEXEC | create, 0644);
    if (m_fd < 0)
        return;
    std::uint8_t bytes[64];
    m_header.Store(bytes);
    std::vector<std::uint8_t> table(std::size_t(records) * 4, 0);
    m_position = m_start;
    if (!Write(bytes, sizeof bytes) || !Write(table.data(), table.size())) {
        CloseFile();
        return;
    }
    m_offsets[0] = m_position;
    m_current = 0;
}

// Checks the header and allocates the output bitmap; the table is left to ReadTable, which must
// follow. Every failure after the file was opened closes it again, so a false result means no
// descriptor is held.
bool VideoStream::OpenReader(char const *path, int bitsPerPixel, std::uint64_t offset)
{
    m_writer = false;
    m_start = offset;
    if (!path)
        return false;
    m_path = path;
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return false;
    if (bitsPerPixel == 0)
        bitsPerPixel = GetVideoCardColorDepth();
    std::uint8_t bytes[64] = {};
    // Only 32 bytes are asked for until the version is known, because ReadAt fails on a short file
    // and a version 0 header has no more.
    if (!ReadAt(m_start, bytes, 32)) {
        CloseFile();
        return false;
    }
    m_header.Load(bytes);
    if (m_header.version != 0 && !ReadAt(m_start, bytes, 64)) {
        CloseFile();
        return false;
    }
    m_header.Load(bytes);
    std::uint64_t const headerBytes = m_header.version == 0 ? 32 : 64;
    std::uint64_t const length = (std::uint64_t(m_header.lengthHigh) << 32) | m_header.lengthLow;
    if ((m_header.magic != kMagic && m_header.magic != kMagicLetters) || m_header.version > 2 ||
        static_cast<std::int32_t>(m_header.lengthHigh) < 0 ||
        (m_header.lengthHigh == 0 && std::uint64_t(m_header.records) * 4 + headerBytes >= length)) {
        CloseFile();
        return false;
    }
    if (m_header.version == 0) {
        std::memset(bytes + 32, 0, 32);
        m_header.Load(bytes);
        m_header.streams = 1;
    }
    // Later code divides and takes remainders by m_streams, so it must be at least 1.
    if (m_header.streams == 0)
        m_header.streams = 1;
    m_streams = m_header.streams;
    // A record can be no larger than the file; nor can a picture be larger than damage makes it.
    std::uint64_t const fileBytes = FileBytes();
    // The product of two 16-bit sides fits 32 bits without a sign, so the area test cannot
    // overflow. Records must form whole groups, one record per stream, since the mapping from
    // frame to record depends on it.
    if (m_header.largestRecord > fileBytes || m_header.width > kMaxSide || m_header.height > kMaxSide ||
        std::uint32_t(m_header.width) * m_header.height > kMaxArea ||
        m_header.records == 0 || m_header.records % m_streams != 0) {
        CloseFile();
        return false;
    }
    int const stored = m_header.bitsPerPixel ? m_header.bitsPerPixel : 24;
    if (stored != 8 && stored != 15 && stored != 16 && stored != 24 && stored != 32) {
        CloseFile();
        return false;
    }
    int out = bitsPerPixel == 15 ? 16 : bitsPerPixel;
    if (out != 16 && out != 24 && out != 32)
        out = 24;
    int const rate = m_header.frameRate ? m_header.frameRate : 15;
    // About a third of a second of audio blocks, held between 3 and 6: 15 frames a second give 5,
    // 30 would give 10 and are cut to 6, and 5 would give 2 and are raised to 3.
    m_bufCount = m_bufTarget = std::clamp(static_cast<int>(rate / 3.0 + 0.99), 3, 6);
    // From here on the header in memory holds the output depth, not the one in the file, and
    // GetStreamInfo reports it so.
    m_header.bitsPerPixel = static_cast<std::uint16_t>(out);
    m_outBits = out;
    m_outCompression = out == 16 ? BI_BITFIELDS : BI_RGB;
    // Sized for the deeper of the stored and the output format, so one buffer serves for the
    // stream's whole life.
    std::size_t const picture =
        std::size_t(RowBytes(m_header.width, std::uint32_t(std::max(stored, out)))) * m_header.height + kOutputPixels;
    std::size_t const room = (picture + 3112 + kAlign - 1) / kAlign * kAlign;
    try {
        m_output.assign(room, 0);
    } catch (std::bad_alloc const &) {
        CloseFile();
        return false;
    }
    return true;
}

// Gives the record that lies next in the file, which is not always the next in number, or -1 after
// the last. With 2 streams, record 4 is followed by 5, and after 5 comes the first record of the
// group stored after group 2.
long VideoStream::StoredAfter(long record)
{
    // Groups are stored whole, stream by stream; the group after a group's last stream is the
    // one that GetFollowingFrameNumber gives for stream 0.
    long const s = m_streams;
    if (record % s + 1 < s)
        return record + 1;
    int const saved = m_stream;
    m_stream = 0;
    long const next = GetFollowingFrameNumber(record / s);
    m_stream = saved;
    return next < 0 ? -1 : next * s;
}

// Rebuilds absolute 64-bit offsets from the 31-bit entries by walking the records in number order
// and watching for wraps, then checks them and derives the sizes. It returns false with the arrays
// partly filled, so the caller must close the stream.
bool VideoStream::ReadTable()
{
    std::size_t const n = m_header.records;
    long const s = m_streams;
    std::uint64_t const headerBytes = m_header.version == 0 ? 32 : 64;
    std::vector<std::uint8_t> table(n * 4);
    if (!ReadAt(m_start + headerBytes, table.data(), table.size()))
        return false;
    std::uint64_t const length = (std::uint64_t(m_header.lengthHigh) << 32) | m_header.lengthLow;
    m_offsets.assign(n + 1, 0);
    m_bFlags.assign(n + 1, 0);
    std::vector<std::uint32_t> low(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The top bit is the B-frame flag and the rest the offset: 0x80000400 is a B-frame at
        // 0x400.
        std::uint32_t const e = Get32(table.data() + 4 * i);
        m_bFlags[i] = (e >> 31) & 1;
        low[i] = e & 0x7FFFFFFF;
    }
    std::vector<long> after(n);
    for (std::size_t i = 0; i < n; ++i)
        after[i] = StoredAfter(long(i));
    // The entries hold 31 bits. A record stored right after another with a smaller entry marks a
    // wrap: the base grows by 2 GB. Records numbered after the wrap but stored before it (the
    // reference a run of B-frames precedes) lie near its end, in the upper half of the 31 bits:
    // they keep the old base until two reference groups have passed.
    std::uint64_t base = 0, second = 0;
    // Two means that no wrap is pending, in which case both bases are equal and the choice between
    // them has no effect.
    int passed = 2;
    for (std::size_t i = 0; i < n; ++i) {
        // Just after the first wrap, base is 0x80000000 and second still 0: an entry of 0x1000
        // becomes 0x80001000, while 0x7FFFF000 was stored before the wrap and stays as it is.
        m_offsets[i] = low[i] + ((low[i] & 0x40000000u) ? second : base);
        long const group = long(i) / s;
        // A group counts once, at its last stream, and B-frame groups do not count. At the second
        // one the old base is given up, so entries in the upper half take the new base as well.
        if (passed < 2 && !m_bFlags[i] && long(i) % s == s - 1 && ++passed == 2)
            second = base;
        long const f = after[i];
        // The comparison follows the order of storage, not of numbers: a record at 0x7FFFF000
        // followed in the file by an entry of 0x2000 means that 2 GB were passed.
        if (f >= 0 && std::size_t(f) < n && low[std::size_t(f)] < low[i]) {
            base += 0x80000000u;
            passed = 0;
            // The B-frames stored after this reference were numbered before it: the new base.
            long const a = after[std::size_t(group * s + s - 1)];
            long const next = a < 0 ? group : a / s;
            // These groups have lower numbers, so the loop has already given them offsets from the
            // old base, and they are worked out again. Nothing is redone when no record follows
            // the group.
            for (long k = next * s; next < group && k < group * s; ++k)
                m_offsets[std::size_t(k)] = low[std::size_t(k)] + base;
        }
    }
    // The last entry is the stream's end and bounds the last record. The loop after it turns
    // offsets within the stream into positions in the file.
    m_offsets[n] = length;
    for (std::size_t i = 0; i <= n; ++i)
        m_offsets[i] += m_start;
    // A table that places a record inside the header, past the stream's end, or at or before the
    // record stored ahead of it is damage (or more than the 31-bit entries can tell).
    std::uint64_t const tableEnd = m_start + headerBytes + 4 * n, streamEnd = m_start + length;
    for (std::size_t i = 0; i < n; ++i) {
        if (m_offsets[i] < tableEnd || m_offsets[i] >= streamEnd)
            return false;
        long const f = after[i];
        if (f >= 0 && std::size_t(f) < n && m_offsets[std::size_t(f)] <= m_offsets[i])
            return false;
    }
    // Sizes: to the next larger offset, the last to the stream's end, none past the file's end.
    std::vector<std::uint64_t> sorted(m_offsets.begin(), m_offsets.end());
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t const end = std::min(streamEnd, FileBytes());
    m_sizes.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        auto it = std::upper_bound(sorted.begin(), sorted.end(), m_offsets[i]);
        std::uint64_t const next = it == sorted.end() ? streamEnd : *it;
        // A record that starts beyond the file's present end keeps size 0, which RecordFits
        // refuses. Sizes are worked out only here, so they do not grow with the file.
        if (m_offsets[i] < end)
            m_sizes[i] = std::min(next, end) - m_offsets[i];
    }
    return true;
}

// Maps a frame to a record, or -1 when out of range. With 4 streams and stream 1 selected, frame 2
// is record 9; from record 9, relative 1 is record 13, the same stream one group on.
long VideoStream::RecordOf(long frame, bool relative) const
{
    long const n = m_header.records;
    long r;
    if (m_streams > 1)
        r = frame * m_streams + (relative ? m_current : m_stream);
    else
        r = relative ? frame + m_current : frame;
    // The remainder keeps the sign of a negative number, so -1 of 10 records stays -1 until 10 is
    // added and it becomes 9.
    if (m_header.flags & eFlagWrapFrames) {
        r %= n;
        if (r < 0)
            r += n;
    }
    return r >= 0 && r < n ? r : -1;
}

std::uint64_t VideoStream::RecordSize(long record) const
{
    if (record < 0 || std::size_t(record) >= m_sizes.size())
        return 0;
    return m_sizes[std::size_t(record)];
}

// Called before a buffer is sized from the table, so that a damaged entry cannot cause a huge
// allocation. The lower limit of 40 is the bitmap header with which each record starts.
bool VideoStream::RecordFits(std::uint64_t size) const
{
    if (size < 40 || size > FileBytes())
        return false;
    // A record past the largest the header announces never comes from a writer; nor does an
    // uncompressed one larger than the largest picture at 32 bits with its palette, audio block
    // and padding.
    if (m_header.fourcc != 0 && m_header.largestRecord)
        return size <= m_header.largestRecord;
    std::uint64_t const picture = std::uint64_t(m_header.width) * m_header.height * 4;
    return size <= 40 + 1024 + picture + AudioBlockOnDisk() + 2 * kAlign;
}

// Counts in the selected stream and does not wrap; 0 stands for a frame out of range as well as
// for a size beyond an int.
int VideoStream::GetFrameSize(long frame) const
{
    long const r = frame * m_streams + m_stream;
    std::uint64_t const s = RecordSize(r);
    return s > INT_MAX ? 0 : static_cast<int>(s);
}

// In an aligned stream the block is padded to whole kAlign units, and this padded size is what
// must be counted back from a record's end.
std::uint32_t VideoStream::AudioBlockOnDisk() const
{
    std::uint32_t const b = m_header.audioBlock;
    if (m_header.flags & eFlagAligned)
        return (b + kAlign - 1) / kAlign * kAlign;
    return b;
}

// The bytes between the bitmap header and the pixels: 256 colours of 4 bytes, or three 4-byte
// masks. The depth is tested first, so an 8-bit picture counts as having a palette whatever its
// compression.
std::uint32_t VideoStream::PaletteBytes(BITMAPINFOHEADER const &h) const
{
    if (h.biBitCount == 8)
        return 1024;
    if (h.biCompression == BI_BITFIELDS)
        return 12;
    return 0;
}

// The lock covers the decoding only. The bitmap VideoStreamIndeo returns lies in the stream's own
// buffers and is overwritten by a later call, so the caller must be done with it before asking
// again.
BITMAPINFOHEADER *VideoStream::GetFrame(long frame, bool relative, Rect const *view)
{
    std::lock_guard<std::mutex> guard(m_access);
    return ProtectedGetFrame(frame, relative, view);
}

int VideoStream::SetStreamNumber(int stream, bool relative)
{
    std::lock_guard<std::mutex> guard(m_access);
    return ProtectedSetStreamNumber(stream, relative);
}

// Expects m_access to be held already; taking it here would deadlock, as a std::mutex cannot be
// locked twice by one thread.
int VideoStream::ProtectedSetStreamNumber(int stream, bool relative)
{
    if (m_fd < 0 || m_streams <= 1)
        return 0;
    if (relative)
        stream += m_stream;
    // With wrapping, one step on from stream 3 of 4 leads to 0, and one step back from 0 to 3.
    // Without it such a step returns 0 and the selection stays.
    if (m_header.streamFlags & eStreamFlagWrap) {
        stream %= m_streams;
        if (stream < 0)
            stream += m_streams;
    }
    if (stream < 0 || stream >= m_streams)
        return 0;
    m_stream = stream;
    return 1;
}

// Reads just the bitmap header and leaves m_current alone. The result points into m_info and holds
// until the next call.
BITMAPINFOHEADER *VideoStream::GetFrameInfo(long frame, bool relative)
{
    long const r = RecordOf(frame, relative);
    if (m_fd < 0 || r < 0 || RecordSize(r) < 40)
        return nullptr;
    m_info.assign(40, 0);
    if (!ReadAt(m_offsets[std::size_t(r)], m_info.data(), 40))
        return nullptr;
    return reinterpret_cast<BITMAPINFOHEADER *>(m_info.data());
}

// Appends the block to the record AddFrame wrote last, which is why at least one record must
// exist. It must follow each AddFrame when the header announces audio, and it ends the file after
// the last record.
int VideoStream::AddAudioFrame(void const *bytes)
{
    if (m_fd < 0 || !m_writer || m_finished || m_header.audioBlock == 0 || !bytes || m_current == 0)
        return 0;
    if (!Write(bytes, m_header.audioBlock)) {
        // The record is left without its audio, so it is taken out of the count before the file is
        // closed.
        --m_current;
        AddFrameQuit();
        return 0;
    }
    if ((m_header.flags & eFlagAligned) && !PadToAlign()) {
        AddFrameQuit();
        return 0;
    }
    // AddFrame had set the next record's start right after the picture; it now moves behind the
    // audio block.
    if (std::size_t(m_current) < m_offsets.size())
        m_offsets[std::size_t(m_current)] = m_position;
    std::uint64_t const length = m_position - m_start;
    m_header.lengthLow = static_cast<std::uint32_t>(length);
    m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    if (m_current >= long(m_header.records))
        AddFrameQuit();
    return 1;
}

void VideoStream::GetVideoHeader(std::uint8_t const *&bytes, std::uint32_t &size)
{
    bytes = nullptr;
    size = 0;
}

void VideoStream::PutVideoHeader(std::uint8_t const *, std::uint32_t) {}

// Puts the final header and table in the space OpenWriter reserved, then closes the file. The
// table keeps its full size even when fewer records were written: with 40 of 100 done the header
// says 40, and the records stay where their offsets point.
std::uint16_t VideoStream::AddFrameQuit()
{
    if (m_fd < 0 || !m_writer)
        return 0;
    m_header.records = static_cast<std::uint16_t>(std::min<long>(m_current, m_header.records));
    std::uint8_t bytes[64];
    m_header.Store(bytes);
    std::vector<std::uint8_t> table(std::size_t(m_offsets.size() - 1) * 4, 0);
    // Offsets are stored relative to the stream's start and lose everything above 31 bits:
    // 0x80001000 is written as 0x1000, and ReadTable restores the rest from the order of storage.
    for (std::size_t i = 0; i + 1 < m_offsets.size(); ++i)
        Put32(table.data() + 4 * i, static_cast<std::uint32_t>((m_offsets[i] - m_start) & 0x7FFFFFFF) |
                                        (std::uint32_t(m_bFlags[i] != 0) << 31));
    WriteAt(m_start, bytes, sizeof bytes);
    WriteAt(m_start + 64, table.data(), table.size());
    CloseFile();
    // Lets GetStreamInfo go on answering although the descriptor is gone, and keeps AddFrame from
    // starting again.
    m_finished = true;
    return m_header.records;
}

// Changes only the length held in memory; nothing is written to the file here.
void VideoStream::AddToFileSize(std::uint64_t n)
{
    std::uint64_t const length = GetFileSize() + n;
    m_header.lengthLow = static_cast<std::uint32_t>(length);
    m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
}

std::uint64_t VideoStream::GetFileSize() const
{
    return (std::uint64_t(m_header.lengthHigh) << 32) | m_header.lengthLow;
}

// A writer's audio fields, which OpenWriter does not set, come in this way. The FOURCC is kept,
// because the stream's class was chosen by it.
int VideoStream::SetStreamInfo(_OXVSHEADER const &header)
{
    if (m_fd < 0)
        return 0;
    std::uint32_t const fourcc = m_header.fourcc;
    m_header = header;
    m_header.fourcc = fourcc;
    m_streams = std::max<int>(1, m_header.streams);
    return 1;
}

int VideoStream::GetStreamInfo(_OXVSHEADER &header) const
{
    if (m_fd < 0 && !m_finished)
        return 0;
    header = m_header;
    return 1;
}

// Copies the audio block into destination, which must have room for audioBlock bytes, and returns
// their number or 0. It does not move m_current, so playback is not disturbed.
std::uint16_t VideoStream::GetAudioFrame(long frame, bool relative, void *destination)
{
    std::lock_guard<std::mutex> guard(m_access);
    long const r = RecordOf(frame, relative);
    std::uint32_t const block = m_header.audioBlock;
    if (m_fd < 0 || r < 0 || block == 0 || !destination)
        return 0;
    // The block ends the record: one shorter than its header and block holds none.
    std::uint64_t const size = RecordSize(r);
    std::uint32_t const onDisk = AudioBlockOnDisk();
    if (size < 40 + std::uint64_t(onDisk) || !RecordFits(size))
        return 0;
    // Counted back from the record's end: in a record of 10000 bytes with an unpadded block of
    // 1470, the audio starts at 8530.
    std::uint64_t const at = m_offsets[std::size_t(r)] + size - onDisk;
    if (!ReadAt(at, destination, block))
        return 0;
    return static_cast<std::uint16_t>(block);
}

// The position is absolute in the file. The index one past the last record is accepted too, and
// gives the stream's end once ReadTable has run.
std::int64_t VideoStream::GetFilePosition(long record) const
{
    if (record < 0 || std::size_t(record) >= m_offsets.size())
        return -1;
    return static_cast<std::int64_t>(m_offsets[std::size_t(record)]);
}

// For a file that is still being filled: gives the number of frames when all of it is there,
// otherwise a frame somewhat before the point reached.
long VideoStream::GetMaxFrameNumberRead()
{
    std::uint64_t const bytes = FileBytes();
    long const n = m_header.records;
    if (bytes >= m_start + GetFileSize())
        return n / m_streams;
    // The last record whose start lies below the file's end.
    long lo = 0, hi = n - 1, found = -1;
    while (lo <= hi) {
        long const mid = (lo + hi) / 2;
        std::uint64_t at = m_offsets[std::size_t(mid)];
        // The search needs positions that rise with the number, but a reference is stored ahead of
        // the B-frames numbered before it. Stored as 0 3 1 2, frame 3 would break the order, so it
        // borrows the position of frame 2.
        if (!m_bFlags[std::size_t(mid)] && mid >= m_streams && m_bFlags[std::size_t(mid - m_streams)])
            at = m_offsets[std::size_t(mid - m_streams)];
        if (at < bytes) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    if (found < 0)
        return 0;
    // Being below the file's end says only that the record has begun, so two groups are given up
    // as a margin: with 2 streams, record 21 becomes 17 and the answer is frame 8.
    if (found >= 2 * m_streams)
        found -= 2 * m_streams;
    return found / m_streams;
}

bool VideoStream::GetBFrameFlag(long record) const
{
    return record >= 0 && std::size_t(record) < m_bFlags.size() && m_bFlags[std::size_t(record)] != 0;
}

// Replaces only the descriptor; header, offsets and sizes remain those read at the first opening.
// A writer is left alone, since it would come back read-only.
void VideoStream::ReOpenFile()
{
    if (m_path.empty() || m_writer)
        return;
    CloseFile();
    m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
}

// ---------------------------------------------------------------------------------------- Indeo

VideoStreamIndeo::VideoStreamIndeo(char const *path, std::uint16_t records, std::uint16_t frameRate,
                                   std::uint32_t fourcc, std::uint16_t flags, std::uint64_t offset)
{
    OpenWriter(path, records, frameRate, fourcc, flags, offset);
}

VideoStreamIndeo::VideoStreamIndeo(char const *path, int bitsPerPixel, std::uint64_t offset)
{
    if (!OpenReader(path, bitsPerPixel, offset))
        return;
    if (!ReadTable()) {
        CloseFile();
        return;
    }
    // The stream is set before the frame, because RecordOf uses m_stream to find the first record.
    m_stream = std::min<int>(m_header.firstStream, m_streams - 1);
    m_current = RecordOf(m_header.firstFrame, false);
    if (m_current < 0)
        m_current = 0;
    // Started last, because the thread reads the header, offsets and sizes without a lock; they
    // must be complete by now and not change while it runs.
    if (m_header.version == 0 || (m_header.flags & eFlagReadAhead))
        m_readAhead = std::thread([this] { ReadAhead(); });
}

// The thread has to end first, as it uses the slots and the base class's tables and descriptor,
// which are destroyed after this body.
VideoStreamIndeo::~VideoStreamIndeo()
{
    StopReadAhead();
    CloseDecompressor();
}

namespace {
// A slot's value carries its state: below 0x10000 it is a record waiting to be read, the same
// number minus 0x10000 means it has been read, and 0xFFFFFFFF means empty. Record 5 goes from 5 to
// 0xFFFF0005. A 16-bit record count ends at index 65534, so no finished record looks like an empty
// slot.
bool Asked(std::uint32_t value)
{
    return value < 0x10000u;
}
}  // namespace

// Serves the requests left in the slots. m_slotLock is dropped during the read, and the slot's
// bytes are still the thread's own then: AskReadAhead passes over a slot that is asked for, and
// TakeReadAhead takes only finished ones.
void VideoStreamIndeo::ReadAhead()
{
    pthread_setname_np(pthread_self(), "VideoReadAhead");
    std::unique_lock<std::mutex> guard(m_slotLock);
    for (;;) {
        m_ready.notify_all();
        // The flag keeps a request made while the thread was reading from being lost, since a
        // notification without a waiter has no effect.
        m_wake.wait(guard, [this] { return m_wakeUp || m_quit; });
        m_wakeUp = false;
        if (m_quit)
            return;
        for (Slot &slot : m_slot) {
            if (!Asked(slot.value))
                continue;
            long const record = static_cast<long>(slot.value);
            guard.unlock();
            std::uint64_t const size = RecordSize(record);
            bool ok = RecordFits(size);
            if (ok) {
                try {
                    slot.bytes.resize(static_cast<std::size_t>(size));
                } catch (std::bad_alloc const &) {
                    ok = false;
                }
            }
            // A record starting with four zero bytes has no bitmap header yet, as in a file still
            // being filled, so it is not kept. The test of ok comes first, so an index that was
            // refused is not used on m_offsets.
            ok = ok && ReadAt(m_offsets[std::size_t(record)], slot.bytes.data(), slot.bytes.size()) &&
                 (slot.bytes[0] | slot.bytes[1] | slot.bytes[2] | slot.bytes[3]) != 0;
            guard.lock();
            // A failed read just empties the slot; ProtectedGetFrame then finds nothing and reads
            // the record itself.
            slot.value = ok ? static_cast<std::uint32_t>(record) - 0x10000u : 0xFFFFFFFFu;
        }
    }
}

// Swapping avoids a copy and hands the old record buffer to the slot, where its memory is used
// again for the next read.
bool VideoStreamIndeo::TakeReadAhead(long record)
{
    std::lock_guard<std::mutex> guard(m_slotLock);
    for (Slot &slot : m_slot)
        if (slot.value + 0x10000u == static_cast<std::uint32_t>(record)) {
            m_record.swap(slot.bytes);
            slot.value = 0xFFFFFFFFu;
            return true;
        }
    return false;
}

// Returns once neither slot is waiting for the thread. The condition is tested again at least
// every 200 ms, even without a notification.
void VideoStreamIndeo::WaitReadAheadIdle()
{
    std::unique_lock<std::mutex> guard(m_slotLock);
    while (Asked(m_slot[0].value) || Asked(m_slot[1].value))
        m_ready.wait_for(guard, std::chrono::milliseconds(200));
}

void VideoStreamIndeo::AskReadAhead(long record)
{
    if (!m_readAhead.joinable() || record < 0 || record >= long(m_header.records) || record >= 0x10000)
        return;
    std::lock_guard<std::mutex> guard(m_slotLock);
    // A record already asked for or already read needs no second request.
    for (Slot &slot : m_slot)
        if (slot.value == static_cast<std::uint32_t>(record) || slot.value + 0x10000u == static_cast<std::uint32_t>(record))
            return;
    // A finished record that nobody took is overwritten, which drops stale reads after a jump. If
    // both slots are still waiting the request is dropped, and the frame is later read directly.
    for (Slot &slot : m_slot)
        if (!Asked(slot.value)) {
            slot.value = static_cast<std::uint32_t>(record);
            m_wakeUp = true;
            m_wake.notify_all();
            return;
        }
}

void VideoStreamIndeo::StopReadAhead()
{
    if (!m_readAhead.joinable())
        return;
    // Lets reads under way finish before m_quit is set; setting it under the lock means the thread
    // cannot miss it between its test and its wait.
    WaitReadAheadIdle();
    {
        std::lock_guard<std::mutex> guard(m_slotLock);
        m_quit = true;
        m_wake.notify_all();
    }
    m_readAhead.join();
}

// The decompression has to be ended before its handle is closed. The null pointer makes the next
// frame open a new one.
void VideoStreamIndeo::CloseDecompressor()
{
    if (m_decompressor) {
        ICDecompressExEnd(m_decompressor);
        ICClose(m_decompressor);
    }
    m_decompressor = nullptr;
}

// Appends one picture and returns the number of records so far, or 0 when it was refused or
// failed. Sides must be multiples of 4. A failed write ends the whole file, while a refusal leaves
// it open for another try.
std::uint16_t VideoStreamIndeo::AddFrame(BITMAPINFOHEADER *header, void const *bits, int quality)
{
    if (m_fd < 0 || !m_writer || m_finished || !header || header->biSize != 40 || header->biWidth <= 0 ||
        header->biWidth % 4 != 0 || header->biHeight == 0 || std::abs(header->biHeight) % 4 != 0 ||
        m_current >= long(m_header.records))
        return 0;
    BITMAPINFOHEADER h = *header;
    std::uint32_t const palette = PaletteBytes(h);
    std::uint8_t const *extra = reinterpret_cast<std::uint8_t const *>(header) + 40;
    // Without bits the header is taken as a packed bitmap, with the pixels right behind its
    // palette or masks.
    std::uint8_t const *pixels = bits ? static_cast<std::uint8_t const *>(bits) : extra + palette;
    std::uint32_t const height = static_cast<std::uint32_t>(std::abs(h.biHeight));
    bool const uncompressedInput = h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS;
    // Data that is already compressed, a negative quality or a stream without a FOURCC leads to
    // storing the picture as it comes.
    bool const compress = m_header.fourcc != 0 && quality >= 0 && uncompressedInput;
    std::vector<std::uint8_t> coded;
    HANDLE compressed = nullptr;
    if (compress) {
        // Whatever "Qe10" compressor is installed, ours takes its place.
        ICRemove(ICTYPE_VIDEO, kQe10, 0);
        InstallQeltaCodecDriver();
        HIC hic = ICLocate(ICTYPE_VIDEO, m_header.fourcc, &h, nullptr, ICMODE_COMPRESS);
        if (!hic)
            return 0;
        ICINFO info{};
        if (ICGetInfo(hic, &info, sizeof info) == 0 ||
            (info.fccHandler != m_header.fourcc && info.fccHandler != 0)) {
            ICClose(hic);
            return 0;
        }
        LONG size = 8000000;
        // The interface counts quality from 0 to 10000, so 75 is passed as 7500; size goes in as
        // the upper limit for the compressed picture.
        compressed = ICImageCompress(hic, 0, reinterpret_cast<LPBITMAPINFO>(&h), const_cast<std::uint8_t *>(pixels),
                                     nullptr, quality * 100, &size);
        ICClose(hic);
        if (!compressed)
            return 0;
        auto *packed = static_cast<BITMAPINFOHEADER *>(GlobalLock(compressed));
        // The compressor's header replaces the caller's, so compression and size describe the
        // coded data. Both are copied out before the memory is released.
        h = *packed;
        coded.assign(reinterpret_cast<std::uint8_t const *>(packed) + 40,
                     reinterpret_cast<std::uint8_t const *>(packed) + 40 + h.biSizeImage);
        GlobalFree(compressed);
    } else {
        m_header.bitsPerPixel = h.biBitCount;
    }
    // The header keeps the largest sides seen, as pictures in one stream may differ in size.
    m_header.width = static_cast<std::uint16_t>(std::max<std::uint32_t>(m_header.width, std::uint32_t(h.biWidth)));
    m_header.height = static_cast<std::uint16_t>(std::max<std::uint32_t>(m_header.height, height));
    std::uint32_t recordExtra = 0;
    std::uint8_t const *data = coded.data();
    std::size_t dataSize = coded.size();
    if (!compress) {
        if (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS) {
            // No row padding is needed: a width that is a multiple of 4 fills whole 32-bit words
            // at whole-byte depths. A picture of 320 by 240 at 24 bits takes 230400 bytes.
            h.biSizeImage = h.biBitCount / 8 * static_cast<std::uint32_t>(h.biWidth) * height;
            recordExtra = palette;
        }
        data = pixels;
        dataSize = h.biSizeImage;
    }
    h.biXPelsPerMeter = h.biYPelsPerMeter = 0;
    // The padding must come before the offset is noted, so that the table points at the record and
    // not at the zeros.
    if ((m_header.flags & eFlagAligned) && !PadToAlign())
        return 0;
    m_offsets[std::size_t(m_current)] = m_position;
    if (!Write(&h, 40) || (recordExtra && !Write(extra, recordExtra)) || !Write(data, dataSize)) {
        AddFrameQuit();
        return 0;
    }
    if ((m_header.flags & eFlagAligned) && !PadToAlign()) {
        AddFrameQuit();
        return 0;
    }
    // The audio block is counted in advance, because AddAudioFrame appends it to this record
    // later.
    if (compress)
        m_header.largestRecord = std::max<std::uint32_t>(
            m_header.largestRecord, static_cast<std::uint32_t>(AudioBlockOnDisk() + dataSize + recordExtra + 40));
    ++m_current;
    m_offsets[std::size_t(m_current)] = m_position;
    std::uint64_t const length = m_position - m_start;
    m_header.lengthLow = static_cast<std::uint32_t>(length);
    m_header.lengthHigh = static_cast<std::uint32_t>(length >> 32);
    std::uint16_t const count = static_cast<std::uint16_t>(m_current);
    // With audio, the last record still lacks its block, so closing the file is left to
    // AddAudioFrame.
    if (m_current >= long(m_header.records) && m_header.audioBlock == 0)
        AddFrameQuit();
    return count;
}

// Tries up to three more times, 3 ms apart, as long as the file is still open. A write error has
// closed it through AddFrameQuit and ends the attempts at once.
std::uint16_t VideoStreamIndeo::AddFrameErrorWorkAround(BITMAPINFOHEADER *header, void const *bits, int quality)
{
    std::uint16_t r = AddFrame(header, bits, quality);
    for (int i = 0; r == 0 && i < 3 && m_fd >= 0 && !m_finished; ++i) {
        ::usleep(3000);
        r = AddFrame(header, bits, quality);
    }
    return r;
}

// Fetches a record from the read-ahead or the file, queues its audio on entering a new group, and
// converts or decompresses it into m_output. The caller holds m_access. Null means an error or,
// while audio plays, a frame that is not due or comes too late.
BITMAPINFOHEADER *VideoStreamIndeo::ProtectedGetFrame(long frame, bool relative, Rect const *view)
{
    long const r = RecordOf(frame, relative);
    if (m_fd < 0 || r < 0)
        return nullptr;
    std::uint64_t const size = RecordSize(r);
    if (!RecordFits(size))
        return nullptr;
    // While audio plays, the video waits for it rather than run ahead into the next group.
    bool const newGroup = r / m_streams != m_current / m_streams;
    // Nothing has changed up to here, so the caller can simply ask for the same frame again.
    if (AudioPlaying() && newGroup && !CursorPlayed())
        return nullptr;
    m_previous = m_current;
    m_current = r;
    bool taken = TakeReadAhead(r);
    if (!taken && m_readAhead.joinable()) {
        // The thread may be reading this very record.
        WaitReadAheadIdle();
        taken = TakeReadAhead(r);
    }
    if (!taken) {
        try {
            m_record.assign(static_cast<std::size_t>(size), 0);
        } catch (std::bad_alloc const &) {
            return nullptr;
        }
        // The position goes back on failure, so that a relative request still counts from the last
        // frame that was read.
        if (!ReadAt(m_offsets[std::size_t(r)], m_record.data(), m_record.size())) {
            m_current = m_previous;
            return nullptr;
        }
    }
    // The next frame of this stream is read while this one is shown.
    AskReadAhead(r + m_streams);
    BITMAPINFOHEADER stored;
    std::memcpy(&stored, m_record.data(), 40);
    if (stored.biSize == 0) {
        m_current = m_previous;
        return nullptr;
    }
    // Audio is queued once per group, not once per stream. If that fails, the old position is
    // restored so the next attempt sees a new group again and does not skip the block.
    if (newGroup && AudioPlaying() && CursorPlayed() && !PlayAudioFrame(r, m_record.data(), m_record.size())) {
        m_current = m_previous;
        return nullptr;
    }
    // An all-zero rectangle asks for the stored record as it is, without decoding; the pointer
    // leads into m_record.
    if (view && view->left == 0 && view->top == 0 && view->right == 0 && view->bottom == 0)
        return reinterpret_cast<BITMAPINFOHEADER *>(m_record.data());
    // If even the buffer after the one just passed has been played, decoding is skipped to catch
    // up. m_current stays on this record, so relative requests move on.
    if (AudioPlaying() && CursorPlayed())
        return nullptr;  // the video is behind the audio
    // Each record has its own sides, which OpenReader's check of the file header did not cover.
    if (stored.biWidth <= 0 || stored.biWidth > std::int32_t(kMaxSide) || stored.biHeight == 0 ||
        std::abs(stored.biHeight) > std::int32_t(kMaxSide))
        return nullptr;
    std::uint32_t const w = static_cast<std::uint32_t>(stored.biWidth);
    std::uint32_t const hgt = static_cast<std::uint32_t>(std::abs(stored.biHeight));
    // The copy keeps the sign of the height, and with it whether rows run upwards or downwards.
    BITMAPINFOHEADER out = stored;
    out.biSize = 40;
    out.biCompression = m_outCompression;
    out.biSizeImage = 0;
    out.biBitCount = static_cast<WORD>(m_outBits);
    out.biClrUsed = out.biClrImportant = 0;
    std::uint32_t const outRow = RowBytes(w, std::uint32_t(m_outBits));
    if (std::size_t(outRow) * hgt > OutputRoom())
        return nullptr;
    std::memcpy(OutputHeader(), &out, 40);
    // BI_BITFIELDS requires the three colour masks directly behind the header; these give 5, 6 and
    // 5 bits.
    if (m_outBits == 16) {
        std::uint32_t const masks[3] = {0xF800, 0x07E0, 0x001F};
        std::memcpy(m_output.data() + 40, masks, sizeof masks);
    }
    std::uint32_t const palette = PaletteBytes(stored);
    std::uint8_t const *data = m_record.data() + 40 + palette;
    // A record shorter than its header and palette gives 0; a plain subtraction would wrap to a
    // huge number.
    std::size_t const have = m_record.size() > 40 + palette ? m_record.size() - 40 - palette : 0;
    if (stored.biCompression == BI_RGB && (stored.biBitCount == 8 || stored.biBitCount == 24 || stored.biBitCount == 32)) {
        // Stored rows are packed (no padding); the output's rows are the bitmap's.
        std::uint32_t const inBpp = stored.biBitCount / 8;
        if (have < std::size_t(w) * inBpp * hgt)
            return nullptr;
        std::uint8_t const *pal = m_record.data() + 40;
        for (std::uint32_t y = 0; y < hgt; ++y) {
            // Input and output rows differ in length: 6 pixels of 24 bits take 18 bytes in the
            // record but 20 in the bitmap.
            std::uint8_t const *s = data + std::size_t(y) * w * inBpp;
            std::uint8_t *d = OutputPixels() + std::size_t(y) * outRow;
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint8_t b, g, rr;
                if (inBpp == 1) {
                    std::uint8_t const *e = pal + 4 * s[x];
                    b = e[0];
                    g = e[1];
                    rr = e[2];
                } else {
                    b = s[inBpp * x];
                    g = s[inBpp * x + 1];
                    rr = s[inBpp * x + 2];
                }
                if (m_outBits == 16) {
                    // Drops the low bits of each colour: red 255, green 128 and blue 0 become
                    // 0xFC00.
                    std::uint16_t const v = static_cast<std::uint16_t>(((rr >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
                    d[2 * x] = static_cast<std::uint8_t>(v);
                    d[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
                } else {
                    std::size_t const o = std::size_t(m_outBits / 8) * x;
                    d[o] = b;
                    d[o + 1] = g;
                    d[o + 2] = rr;
                    if (m_outBits == 32)
                        d[o + 3] = 0;
                }
            }
        }
        return OutputHeader();
    }
    if (stored.biCompression == BI_RGB || stored.biCompression == BI_BITFIELDS)
        return nullptr;  // other uncompressed layouts are not converted
    // A compressed record: the installed decompressor for its FOURCC.
    if (!m_decompressor || m_decFourcc != stored.biCompression || m_decWidth != stored.biWidth ||
        m_decHeight != stored.biHeight) {
        CloseDecompressor();
        m_decompressor = ICLocate(ICTYPE_VIDEO, stored.biCompression, &stored, nullptr, ICMODE_DECOMPRESS);
        if (!m_decompressor)
            return nullptr;
        if (ICDecompressExBegin(m_decompressor, 0, &stored, nullptr, 0, 0, stored.biWidth, stored.biHeight, OutputHeader(),
                                OutputPixels(), 0, 0, stored.biWidth, stored.biHeight) != ICERR_OK) {
            CloseDecompressor();
            return nullptr;
        }
        m_decFourcc = stored.biCompression;
        m_decWidth = stored.biWidth;
        m_decHeight = stored.biHeight;
    }
    BITMAPINFOHEADER src = stored;
    // The decompressor is told no more bytes than the record holds: a header that claims 50000
    // with 30000 present is passed on as 30000.
    src.biSizeImage = static_cast<DWORD>(std::min<std::size_t>(stored.biSizeImage, have));
    if (ICDecompressEx(m_decompressor, 0, &src, const_cast<std::uint8_t *>(data), 0, 0, stored.biWidth, stored.biHeight,
                       OutputHeader(), OutputPixels(), 0, 0, stored.biWidth, stored.biHeight) != ICERR_OK)
        return nullptr;
    return OutputHeader();
}
