// The older capture file: what writer and reader share, and the writer.
#include "capture/oxc/OXCFile.h"

#include "capture/oxc/LogFile.h"
#include "core/LittleEndian.h"
#include "core/Logger.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace {

// Lens and plane pairs in the order in which the records of a frame must arrive: entry k is at 2k
// and 2k + 1. With four planes, lenses 0 to 2 deliver their planes before lenses 3 to 5 begin.
int const kOrderOnePlane[] = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
int const kOrderFourPlanes[] = {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1, 0, 2, 1, 2, 2, 2, 0, 3, 1, 3, 2, 3,
                                3, 0, 4, 0, 5, 0, 3, 1, 4, 1, 5, 1, 3, 2, 4, 2, 5, 2, 3, 3, 4, 3, 5, 3};

}  // namespace

// Runs before the constructor can give up, so an object without a file still has one plane, camera
// id -1 and empty statistics.
void COXCFile::Init()
{
    m_FrameRate = 0;
    m_nPlanes = 1;
    m_nComponents = 1;
    m_CameraId = -1;
    m_PTZLens = -1;
    m_Stats = Statistics();
}

// The entry count must match the length of the chosen table, 6 or 24 pairs. Values other than 1
// and 4 would break that, and the writer's constructor refuses them.
void COXCFile::SetOrder(int planes)
{
    m_nPlanes = planes;
    m_nEntriesPerFrame = kLensCount * planes;
    m_Order = planes == 4 ? kOrderFourPlanes : kOrderOnePlane;
}

// Gives the TOC slot of a record and must agree with the order tables. With four planes, lens 4,
// plane 2 of frame 1 is 24 + 4 + 6 + 9 = 43, that is entry 19 of its frame, where kOrderFourPlanes
// holds the pair 4, 2.
std::uint64_t COXCFile::EntryIndex(std::uint64_t frame, int lens, int plane) const
{
    std::uint64_t const e = std::uint64_t(m_nEntriesPerFrame);
    if (m_nPlanes == 1)
        return frame * e + std::uint64_t(lens);
    return frame * e + std::uint64_t(lens + 3 * plane + (lens >= 3 ? 9 : 0));
}

// The file offset is signed, so a larger position would turn negative in the cast; it is refused
// instead. The file must be open.
bool COXCFile::SetPosition(std::uint64_t position)
{
    return position <= std::uint64_t(INT64_MAX) && fseeko(m_pFile, off_t(position), SEEK_SET) == 0;
}

// A partial read counts as failure, although the file position has moved by then.
bool COXCFile::Read(void *data, std::size_t size, std::size_t count)
{
    return std::fread(data, size, count, m_pFile) == count;
}

// Seeks to the end and back, so the caller's position is kept. A result of 0 means an empty file
// or a failed seek.
std::uint64_t COXCFile::GetFileSize()
{
    off_t const here = ftello(m_pFile);
    if (fseeko(m_pFile, 0, SEEK_END) != 0)
        return 0;
    off_t const end = ftello(m_pFile);
    if (here >= 0)
        fseeko(m_pFile, here, SEEK_SET);
    return end < 0 ? 0 : std::uint64_t(end);
}

void COXCFile::Log(bool logging, char const *format, ...)
{
    if (!logging || !m_pLog)
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text goes through "%s" because it may contain percent signs, from a file name
    // for instance. Text beyond 1023 characters is cut.
    m_pLog->Printf("%s", text);
}

void COXCFile::GetHorizon(double values[3]) const
{
    // The size is taken from the member because the array parameter is really a pointer. The
    // caller provides room for three doubles.
    std::memcpy(values, m_Horizon, sizeof m_Horizon);
}

// An unclosed recording still gets its TOC and header here, but the result is lost; call Close
// first to learn of write errors.
COXCFile::~COXCFile()
{
    Close();
}

// --- Writer ---------------------------------------------------------------------------------

COXCFile::COXCFile(char const *path, int cameraId, int planes, int, double frameRate, char const *headerText,
                   CLogFile *log)
{
    // Failures are not thrown: the object stays without a file, and WriteCompressed then returns
    // false. The arguments and the header text are checked before fopen, whose "wb+" mode would
    // empty an existing file.
    Init();
    m_pLog = log;
    if (!path)
        return;
    if (std::strlen(path) > kMaxPath) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: path longer than %zu characters refused\n", kMaxPath);
        return;
    }
    if (planes != 1 && planes != 4) {
        // Refused before the file is created, so that no empty file is left behind.
        LogDebug(this, "OXC", "COXCFile::COXCFile: unsupported number of color planes:  %d\n", planes);
        return;
    }
    // Zeros pad the text to the full header size. Close later writes the binary header over the
    // start of this block.
    char header[kHeaderSize] = {};
    int const length = std::snprintf(header, sizeof header,
                                     "Ombrelux TrellisCapture File\r\nCameraID=%d\r\nColorPlanes=%d\r\nFrameRate=%lf\r\n%s",
                                     cameraId, planes, frameRate, headerText ? headerText : "");
    // snprintf returns the length the whole text would need, so a cut text is noticed. At least
    // one zero byte remains after the text.
    if (length < 0 || std::size_t(length) >= sizeof header) {
        LogDebug(this, "OXC", "COXCFile::COXCFile: header text does not fit the %u-byte header\n", kHeaderSize);
        return;
    }
    m_pFile = std::fopen(path, "wb+");
    if (!m_pFile)
        return;
    m_Path = path;
    // AppendFrame writes into the last block without testing for an empty list, so one block must
    // exist from the start.
    m_TocBlocks.emplace_back(new std::uint64_t[kTocBlock]);
    m_LastBlockFill = 0;
    m_FrameRate = frameRate;
    m_CameraId = cameraId;
    SetOrder(planes);
    m_bWriter = true;
    m_Stats.bytesWritten.assign(std::size_t(m_nEntriesPerFrame), 0);
    m_Stats.writeCalls.assign(std::size_t(m_nEntriesPerFrame), 0);
    if (!WriteBytes(header, sizeof header)) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        return;
    }
    m_bGPS = headerText && *headerText;
    m_OpenTick = GetTickCount();
    m_WritePosition = kHeaderSize;
    // Equal positions in all entries are the sign by which AppendFrame knows that no frame has
    // been completed yet.
    m_PreviousPositions.assign(std::size_t(m_nEntriesPerFrame), m_WritePosition);
    m_CurrentPositions.assign(std::size_t(m_nEntriesPerFrame), m_WritePosition);
    // From here on Close has a TOC and a binary header to write; an earlier failure leaves nothing
    // to finish.
    m_bBinaryHeaderPending = true;
}

// The position advances by what the stream accepted, even on a short write, so later records are
// still listed where they begin. The failure flag stays set and makes Close return false.
bool COXCFile::WriteBytes(void const *data, std::size_t size)
{
    std::size_t const written = std::fwrite(data, 1, size, m_pFile);
    m_WritePosition += written;
    if (written == size)
        return true;
    m_bWriteFailed = true;
    ++m_WriteFailures;
    return false;
}

// Frames missed before the first complete one get no entries, so the TOC begins with the first
// complete frame; its number is kept in m_Stats.firstFrame.
void COXCFile::AppendFrame(std::uint64_t const *positions)
{
    // Before the first complete frame the positions all hold the start of the records.
    if (positions[0] == positions[1])
        return;
    for (int i = 0; i < m_nEntriesPerFrame; ++i) {
        // Tested for each entry because a frame may straddle two blocks. Every block but the last
        // is full, which Close relies on when it joins them.
        if (m_LastBlockFill == kTocBlock) {
            m_TocBlocks.emplace_back(new std::uint64_t[kTocBlock]);
            m_LastBlockFill = 0;
        }
        m_TocBlocks.back()[m_LastBlockFill++] = positions[i];
    }
    ++m_Stats.framesAppended;
}

bool COXCFile::WriteCompressed(std::uint32_t frame, int lens, int slice, int plane, std::uint8_t const *buffer,
                               std::uint32_t size)
{
    if (!buffer || !size)
        return false;
    return WriteCompressed(frame, lens, slice, plane, 1, &buffer, &size);
}

// Appends one record made of several buffers. Records with a lens must arrive in the table's order
// and are entered in the TOC; a negative lens writes plain bytes with no order check, TOC entry or
// statistics.
bool COXCFile::WriteCompressed(std::uint32_t frame, int lens, int, int plane, std::uint32_t count,
                               std::uint8_t const *const *buffers, std::uint32_t const *sizes)
{
    if (!m_bWriter || !m_pFile || !buffers || !sizes || !count)
        return false;
    // Checked before any state changes, so a null buffer does not disturb the frame in progress.
    for (std::uint32_t i = 0; i < count; ++i)
        if (!buffers[i])
            return false;
    if (lens >= 0) {
        std::uint64_t const f = frame;
        // A later frame, or the frame after a broken one: the frames that never completed get a
        // copy of the last complete frame each (the broken frame counts as one of them).
        if (f > m_CurrentFrame || (m_bFrameBroken && f == m_CurrentFrame)) {
            // After a broken frame 7 the current frame is already 8. If frame 10 comes next,
            // copies are appended for 7, 8 and 9; without a break, going from 8 to 10 would fill 8
            // and 9.
            std::uint64_t const firstMissing = m_bFrameBroken ? m_CurrentFrame - 1 : m_CurrentFrame;
            for (std::uint64_t n = firstMissing; n < f; ++n)
                AppendFrame(m_PreviousPositions.data());
            // Counts gaps, not frames: a gap of three missing frames adds one.
            ++m_Stats.errorFrames;
            m_bFrameBroken = false;
            m_CurrentFrame = f;
            m_EntriesWritten = 0;
        }
        int const k = m_EntriesWritten;
        int const wantLens = m_Order[2 * k], wantPlane = m_Order[2 * k + 1];
        if (lens != wantLens || plane != wantPlane) {
            // The rest of a frame already broken leaves the state as it is; any other refusal
            // breaks the frame in progress, and the next frame starts at its first entry.
            if (!(m_bFrameBroken && f < m_CurrentFrame)) {
                m_bFrameBroken = true;
                // A refusal within frame 7 makes 8 the next frame expected, and the remaining
                // records of 7 are then turned away without moving it further. The maximum keeps
                // an older frame number from setting the count back.
                m_CurrentFrame = std::max(m_CurrentFrame, f) + 1;
                m_EntriesWritten = 0;
            }
            LogDebug(this, "OXC", "COXCFile::WriteCompressed(): Expected lens/plane %d/%d, got %d/%d\n", wantLens,
                     wantPlane, lens, plane);
            return false;
        }
        // Taken before the bytes are written, while the position is still the start of this
        // record.
        m_CurrentPositions[std::size_t(k)] = m_WritePosition;
        m_EntriesWritten = k + 1;
        if (m_EntriesWritten == m_nEntriesPerFrame) {
            // The sequence numbers come from the record that completes a frame. If it is not a
            // valid JPEG of the expected kind the frame is stored all the same and the numbers
            // stay as they were.
            bool const valid = IsValidTrellisJpeg(buffers[0], sizes[0]) != 0;
            if (m_Stats.framesAppended == 0 && !m_Stats.firstFrameSeen) {
                m_Stats.firstFrame = std::uint32_t(m_CurrentFrame);
                m_Stats.firstFrameSeen = true;
                if (valid)
                    m_Stats.firstSequence = GetJpegSeqNumber(buffers[0]);
            }
            if (valid)
                m_Stats.lastSequence = GetJpegSeqNumber(buffers[0]);
            AppendFrame(m_CurrentPositions.data());
            // Kept as the source of the copies that stand in for later missing frames.
            m_PreviousPositions = m_CurrentPositions;
            ++m_CurrentFrame;
            m_EntriesWritten = 0;
        }
        // The statistics are ordered by lens and then plane, unlike the TOC: lens 4, plane 2 is
        // counter 18 here but entry 19 there.
        ++m_Stats.writeCalls[std::size_t(lens * m_nPlanes + (m_nPlanes == 1 ? 0 : plane))];
    }
    bool ok = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The difference in position counts the bytes really accepted, also when a write falls
        // short.
        std::uint64_t const before = m_WritePosition;
        if (!WriteBytes(buffers[i], sizes[i]))
            ok = false;
        if (lens >= 0)
            m_Stats.bytesWritten[std::size_t(lens * m_nPlanes + (m_nPlanes == 1 ? 0 : plane))] +=
                m_WritePosition - before;
    }
    // Every record reaches the file at once: a recorder killed after a frame keeps all of it.
    if (std::fflush(m_pFile) != 0) {
        m_bWriteFailed = true;
        ++m_WriteFailures;
        ok = false;
    }
    return ok;
}

// Appends the GPRMC sentences of the raw GPS file at the current position. A missing or unusable
// raw file is logged and leaves a count of zero; write errors are added to the caller's counter.
bool COXCFile::CopyGPS(CLogFile *, bool logging, std::uint32_t &errors)
{
    std::string raw = m_Path;
    std::size_t const slash = raw.rfind('/');
    // A dot counts as an extension only after the last slash: "a/rec.oxc" gives "a/rec.raw.gps",
    // and "a.b/rec" gives "a.b/rec.raw.gps".
    std::size_t const dot = raw.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        raw += ".";
    else
        raw.resize(dot + 1);
    raw += "raw.gps";
    Log(logging, "Starting copy of GPS data to end of file...");
    std::uint32_t copied = 0;
    bool rawHasData = false;
    std::FILE *in = std::fopen(raw.c_str(), "rb");
    if (!in) {
        Log(logging, "ERROR: Could not open GPS raw data file '%s'", raw.c_str());
    } else {
        std::size_t const kMaxSentence = 82;
        std::string last, sentence;
        int c = std::getc(in);
        rawHasData = c != EOF;
        while (c != EOF) {
            sentence.assign(1, char(c));
            int end = 0;   // what ended the sentence: '$', 0, EOF, or 1 for the length limit
            for (;;) {
                // A sentence of exactly 82 characters ending in a line feed still passes the test
                // below; then the input is skipped up to the next '$'.
                if (sentence.size() >= kMaxSentence) {
                    end = 1;
                    break;
                }
                int const ch = std::getc(in);
                if (ch == EOF || ch == '$' || ch == 0) {
                    end = ch;
                    break;
                }
                sentence.push_back(char(ch));
            }
            // The line feed proves that the sentence is whole. A sentence equal to the last one
            // copied is left out, even if other kinds came between them.
            if (sentence.compare(0, 6, "$GPRMC") == 0 && sentence.back() == '\n' && sentence != last) {
                if (std::fwrite(sentence.data(), 1, sentence.size(), m_pFile) != sentence.size())
                    ++errors;
                m_WritePosition += sentence.size();
                last = sentence;
                ++copied;
            }
            if (end == EOF)
                break;
            if (end != '$') {
                int ch;
                while ((ch = std::getc(in)) != EOF && ch != '$') {
                }
                if (ch == EOF)
                    break;
            }
            // The '$' was consumed as the end of the previous sentence, so it is put back as the
            // start of the next.
            c = '$';
        }
        if (std::ferror(in))
            Log(logging, "ERROR: reading GPS data from file '%s'", raw.c_str());
        std::fclose(in);
    }
    if (copied == 0) {
        if (rawHasData)
            Log(logging,
                "ERROR: were recording GPS data and file '%s' had data, yet were unable to read any to copy to end "
                "of OXC file",
                raw.c_str());
        else
            Log(logging, "WARNING: were recording GPS data but found none in '%s' to copy to end of OXC file",
                raw.c_str());
    }
    m_GPSCount = copied;
    Log(logging, "Done copying GPS data to end of file.  Found %lu GPS sentences", static_cast<unsigned long>(copied));
    return copied > 0;
}

// For a writer this appends the TOC, the horizon values and the GPS sentences after the records,
// then writes the header, which must come last because it holds their positions. A later call
// finds no file and just releases memory again.
bool COXCFile::Close()
{
    bool ok = !m_bWriteFailed;
    if (m_bWriter && m_pFile && m_bBinaryHeaderPending) {
        m_bBinaryHeaderPending = false;
        // Holds the log open for the whole closing; the Release further down must pair with a
        // successful AddRef.
        bool const logging = m_pLog && m_pLog->AddRef();
        std::uint32_t const stopTick = GetTickCount();
        if (m_bWriteFailed)
            Log(logging, "Closing OXC file: %lu write errors detected while recording.  Records may be missing.",
                static_cast<unsigned long>(m_WriteFailures));
        // A frame left unfinished is wiped and its place taken by the TOC, so only whole frames stay.
        if (m_EntriesWritten > 0) {
            std::uint64_t const start = m_CurrentPositions[0];
            std::uint64_t const length = m_WritePosition - start;
            static unsigned char const zeros[64] = {};
            // The length is rounded up to whole blocks of 64, so 100 bytes are wiped with 128
            // zeros. The file is not shortened, and zeros may remain behind the last section.
            if (SetPosition(start))
                for (std::uint64_t b = 0; b < (length + 63) / 64; ++b)
                    if (std::fwrite(zeros, 1, 64, m_pFile) != 64)
                        break;
            m_WritePosition = start;
            m_EntriesWritten = 0;
        }
        if (!SetPosition(m_WritePosition))
            ok = false;
        Log(logging, "Closing OXC file: starting write of TOC...");
        std::vector<std::uint64_t> positions;
        for (std::size_t b = 0; b < m_TocBlocks.size(); ++b) {
            std::size_t const fill = b + 1 == m_TocBlocks.size() ? m_LastBlockFill : kTocBlock;
            positions.insert(positions.end(), m_TocBlocks[b].get(), m_TocBlocks[b].get() + fill);
        }
        std::uint64_t const tocPosition = m_WritePosition;
        std::uint32_t errors = 0;
        // One plane stores just the 8-byte position; four planes add a 32-bit length and four zero
        // bytes.
        std::size_t const entrySize = m_nPlanes == 1 ? 8 : 16;
        // A record ends where the next record in the file begins: the smallest position above its
        // own (entries that repeat an earlier frame make the TOC order no guide), or the TOC.
        std::vector<std::uint64_t> sorted(positions);
        std::sort(sorted.begin(), sorted.end());
        std::vector<unsigned char> toc(positions.size() * entrySize);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            unsigned char *e = &toc[i * entrySize];
            local::PutLE64(e, positions[i]);
            if (entrySize == 16) {
                // The search passes over equal positions, which come from repeated frames. With
                // positions 1000, 1500, 1000, 1500 and the TOC at 2100, the lengths are 500, 600,
                // 500, 600.
                auto const next = std::upper_bound(sorted.begin(), sorted.end(), positions[i]);
                std::uint64_t const end = next == sorted.end() ? tocPosition : *next;
                local::PutLE32(e + 8, std::uint32_t(std::min<std::uint64_t>(end - positions[i], UINT32_MAX)));
                local::PutLE32(e + 12, 0);
            }
        }
        if (!toc.empty() && std::fwrite(toc.data(), 1, toc.size(), m_pFile) != toc.size())
            ++errors;
        Log(logging, "Closing OXC file: TOC written");
        if (errors)
            Log(logging, "Closing OXC file: %lu write errors detected while writing TOC.  TOC is probably corrupt.",
                static_cast<unsigned long>(errors));
        ok = ok && !errors;
        // Restarted for each section so that its message counts its own errors; ok gathers them
        // all.
        errors = 0;
        m_WritePosition = tocPosition + toc.size();

        Log(logging, "Closing OXC file: Writing artificial horizon values...");
        std::uint64_t const horizonPosition = m_WritePosition;
        // The three values are written as zeros, 8 bytes each.
        unsigned char horizon[8] = {};
        for (int i = 0; i < 3; ++i)
            if (std::fwrite(horizon, 1, 8, m_pFile) != 8)
                ++errors;
        m_WritePosition += 24;
        Log(logging, "Closing OXC file: Artificial horizon values written");
        if (errors)
            Log(logging, "Closing OXC file: %lu write errors detected while writing artificial horizon values.",
                static_cast<unsigned long>(errors));
        ok = ok && !errors;
        errors = 0;

        std::uint64_t gpsPosition = 0;
        if (m_bGPS) {
            gpsPosition = m_WritePosition;
            CopyGPS(m_pLog, logging, errors);
            if (errors)
                Log(logging,
                    "Closing OXC file: %lu write errors detected while writing GPS values to file.  GPS information "
                    "in OXC file may be incorrect.",
                    static_cast<unsigned long>(errors));
            ok = ok && !errors;
            errors = 0;
        }

        Log(logging, "Closing OXC file: updating header...");
        unsigned char header[kBinaryHeaderSize] = {};
        std::memcpy(header, "Ombr", 4);
        local::PutLE32(header + 4, 0);
        local::PutLE64(header + 8, tocPosition);
        // The number of entries, not frames: 10 frames of four planes give 240.
        local::PutLE32(header + 16, std::uint32_t(positions.size()));
        // The plane count sits in the second byte, so one plane gives 0x13F and four give 0x43F.
        local::PutLE32(header + 20, 0x3Fu | (std::uint32_t(m_nPlanes) << 8));
        // Widened with its sign, so an id of -1 fills all 64 bits.
        local::PutLE64(header + 24, std::uint64_t(std::int64_t(m_CameraId)));
        float const rate = float(m_FrameRate);
        std::uint32_t rateBits;
        std::memcpy(&rateBits, &rate, 4);
        local::PutLE32(header + 32, rateBits);
        // Without GPS these header bytes stay zero.
        if (m_bGPS) {
            local::PutLE64(header + 36, gpsPosition);
            local::PutLE32(header + 44, m_GPSCount);
            local::PutLE32(header + 48, m_OpenTick);
            local::PutLE32(header + 52, stopTick);
        }
        local::PutLE64(header + 56, horizonPosition);
        if (!SetPosition(0) || std::fwrite(header, 1, sizeof header, m_pFile) != sizeof header)
            ++errors;
        // Write errors held in the stream's buffer show only when it is flushed.
        if (std::fflush(m_pFile) != 0)
            ++errors;
        Log(logging, "Closing OXC file: header updated");
        if (errors)
            Log(logging,
                "Closing OXC file: %lu write errors detected while updating header.  Header may be corrupt, "
                "reindexing may be necessary",
                static_cast<unsigned long>(errors));
        ok = ok && !errors;
        // The stream is gone even when fclose reports an error, so the pointer is cleared either
        // way.
        if (std::fclose(m_pFile) != 0)
            ok = false;
        m_pFile = nullptr;
        if (logging) {
            Log(logging, "Closing OXC file: OXC file now closed");
            m_pLog->Release();
        }
        if (!ok)
            LogDebug(this, "OXC", "COXCFile::Close(): write errors in '%s'\n", m_Path.c_str());
    }
    // Still open here only if no closing data was due, as with a file that is not being written.
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_Toc.clear();
    for (auto &b : m_LensBuffer)
        b.reset();
    for (auto &b : m_FirstHeader)
        b.reset();
    m_LensRecords.clear();
    jpg_dec_free(m_pDecoder);
    // Cleared because the destructor runs Close again and must not free the decoder twice.
    m_pDecoder = nullptr;
    m_TocBlocks.clear();
    m_LastBlockFill = 0;
    return ok;
}
