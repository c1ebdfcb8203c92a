/*
 * Copies, recompresses, appends and splits recordings stream by stream. The copy, append and split
 * operations share one shape: pick packet ranges, build a producer body for each chosen stream,
 * then let RunPipeline drive the bodies through one SPM into a Sink that reports progress and
 * writes. Packets are re-stamped on the producer side, so the sink sees destination times. Nothing
 * is pumped until RunPipeline, so target streams have to be added to the destination before it.
 * The path overloads reject identical files before they open anything for writing.
 */
#include "container/tools/VrixTools.h"

#include "container/file/CodecFourCC.h"
#include "container/file/VRIX.h"
#include "container/format/MetadataMap.h"
#include "container/format/StreamIterator.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "container/tools/RecompressStages.h"
#include "container/tools/VrixReader.h"
#include "container/tools/VrixToolAccess.h"
#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "lens/CurvoSensor.h"

#include <boost/thread/recursive_mutex.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

namespace Vrix {

namespace {

const std::uint32_t kEndOfRecording = kNoTime;  // an end of no time: to the end of every stream
// Milliseconds left between the end of the destination and time 0 of an appended source, so that
// the first appended packet does not fall on the destination's last one.
const std::int64_t kAppendGapMs = 133;

// A producer's function: re-stamp, then hand to its source.
struct RestampToSource
{
    typedef void result_type;
    SPM_Source source;
    unsigned short stream;
    // Signed, because a copy or split shifts packets back by its start while an append shifts them
    // forward past the destination's end.
    std::int64_t offset;
    void operator()(VrixPacketPtr const &packet) const { source(RestampPacket(stream, offset, packet)); }
};

// The end of the pipeline. The reporter gets the packet first, and what it returns is what the
// writer stores.
struct Sink
{
    ProgressReporter reporter;
    VrixPacketWriter writer;
    void operator()(VrixPacketPtr const &packet) const { writer(reporter(packet)); }
};

// Replaces an empty cancel function by one that can be called without a test.
VrixCancelFunction CancelOrNever(VrixCancelFunction const &cancel)
{
    return cancel ? cancel : VrixCancelFunction(&NeverCancel);
}

// An empty function counts as not cancelled.
bool Cancelled(VrixCancelFunction const &cancel) { return cancel && cancel(); }

// Builds the body that moves packets [begin, end) unchanged except for their stream number and
// time. It does no work itself: the packets flow once RunPipeline runs the body.
ProducerBody PlainProducer(VrixStreamIterator const &begin, VrixStreamIterator const &end, SPM const &spm,
                           unsigned short target, std::int64_t offset, VrixCancelFunction const &cancel)
{
    RestampToSource f{SPM_Source(spm), target, offset};
    return for_each_thread<VrixStreamIterator, RestampToSource, VrixCancelFunction>(begin, end, f,
                                                                                     CancelOrNever(cancel));
}

// Like PlainProducer, but the packets pass through an FFMPEG-style compressor before the re-stamp.
// Callers pass a compressor that is local to their block and gone when RunPipeline starts, so the
// body must not depend on that object's lifetime.
template <class Compressor>
ProducerBody Feeder(VrixStreamIterator const &begin, VrixStreamIterator const &end, Compressor const &compressor,
                    SPM const &spm, unsigned short target, std::int64_t offset, VrixCancelFunction const &cancel)
{
    RestampToSource f{SPM_Source(spm), target, offset};
    return ffmpeg_feeder_thread<VrixStreamIterator, VrixFrameFFMPEGCompressor<Compressor>, RestampToSource>(
        begin, end, VrixFrameFFMPEGCompressor<Compressor>(compressor), f, cancel);
}

// The counterpart of Feeder for MPEG4Compressor. It also takes the first picture, already
// converted for the encoder by the caller.
ProducerBody OwnCodecFeeder(VrixStreamIterator const &begin, VrixStreamIterator const &end,
                            MPEG4Compressor const &compressor, BitmapHolder const &first, SPM const &spm,
                            unsigned short target, std::int64_t offset, VrixCancelFunction const &cancel)
{
    RestampToSource f{SPM_Source(spm), target, offset};
    // Anchors nine packets apart, as the encoder's schedule expects them.
    return mpeg_feeder_thread<VrixStreamIterator, VrixFrameMPEGCompressor<MPEG4Compressor>, RestampToSource>(
        9, begin, end, VrixFrameMPEGCompressor<MPEG4Compressor>(compressor, first), f, cancel);
}

// Whether two open objects hold one file.
bool SameFile(CVRIX const &a, CVRIX const &b)
{
    // Objects that share one CVRIXFile match at once. Otherwise the names are compared through the
    // file system, since two separate openings of one file have different pointers. An object
    // without a file matches nothing.
    boost::shared_ptr<CVRIXFile> const &fa = VrixToolAccess::File(a);
    boost::shared_ptr<CVRIXFile> const &fb = VrixToolAccess::File(b);
    if (!fa || !fb)
        return false;
    return fa == fb || VrixSameFile(fa->GetFilename(), fb->GetFilename());
}

// Undoes an edit of a file unless it is kept. A rollback that fails is logged: the edit's own
// outcome is what the caller hears of.
class RollbackGuard
{
public:
    // The constructor sets the rollback point, so the guard has to exist before the first change
    // to the file. Any exit without Keep(), an early return or an exception included, rolls back.
    explicit RollbackGuard(CVRIXFile &file) : m_file(file) { m_file.SetRollbackPoint(); }
    ~RollbackGuard()
    {
        if (m_kept)
            return;
        // A VrixError must not leave the destructor: during the unwinding of another exception
        // that would end the program.
        try {
            m_file.RollBack();
        } catch (VrixError const &e) {
            displayDebugString("%s: undoing the edit failed: %s\n", m_file.GetFilename().c_str(), e.m_message.c_str());
        }
    }
    // Not copyable, since a second guard on the same file would roll it back a second time.
    RollbackGuard(RollbackGuard const &) = delete;
    RollbackGuard &operator=(RollbackGuard const &) = delete;
    void Keep()
    {
        // Set before the rollback point is cleared, so that the destructor does not roll back even
        // if the clearing throws.
        m_kept = true;
        m_file.ClearRollbackPoint();
    }

private:
    CVRIXFile &m_file;
    bool m_kept = false;
};

// Builds "path: reason", with a fixed reason when the object gives no message of its own.
std::string OpenError(CVRIX const &v, std::string const &path)
{
    return path + ": " + (v.GetErrorMessage().empty() ? std::string("cannot be opened") : v.GetErrorMessage());
}

} // namespace

// Compares device and inode instead of names, so different spellings, symbolic links and hard
// links of one file are recognised. The names are completed first. When either file cannot be
// examined the answer is false, which lets a destination that does not exist yet pass.
bool VrixSameFile(std::string const &a, std::string const &b)
{
    struct stat sa, sb;
    std::string const na = CVRIXFile::CompleteFileName(a.c_str());
    std::string const nb = CVRIXFile::CompleteFileName(b.c_str());
    if (::stat(na.c_str(), &sa) != 0 || ::stat(nb.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// ---- copy ------------------------------------------------------------------------------------

namespace {

// Tells file metadata by the "metadata type" entry of the stream header. The map is built outside
// the try block, so an error in parsing the header itself reaches the caller, and CopyVRIX then
// leaves the stream out. Only a failed lookup or extraction of the entry means "another kind".
bool IsFileMetadataHeader(ManagedBufferPtrType const &header)
{
    if (header.empty())
        return false;
    MetadataMap const map(header);
    std::string type;
    try {
        map.FindEntry("metadata type").ExtractValue(type);
    } catch (VrixError const &) {
        return false;  // no such key: another kind of stream
    }
    return type == "File metadata";
}

} // namespace

// Copies the packets from start to end into an open destination and moves them so that start
// becomes time 0. JPEG video is recompressed if asked for; other streams pass unchanged. Returns
// false when refused, cancelled or incomplete, and a false result does not undo what was already
// written.
bool CopyVRIX(CVRIX &destination, CVRIX &source, std::uint32_t start, std::uint32_t end,
              VrixCompressor_t compressor, std::uint32_t quality, VrixCancelFunction cancel,
              VrixProgressFunction progress)
{
    if (&destination == &source)
        return false;
    // Both objects stay locked for the whole copy, because the work below goes straight to their
    // files and not through their own operations.
    boost::recursive_mutex::scoped_lock destinationLock(VrixToolAccess::Mutex(destination));
    boost::recursive_mutex::scoped_lock sourceLock(VrixToolAccess::Mutex(source));
    boost::shared_ptr<CVRIXFile> const dst = VrixToolAccess::File(destination);
    boost::shared_ptr<CVRIXFile> const src = VrixToolAccess::File(source);
    if (!dst || !src)
        return false;
    // The address test above misses two objects that were opened separately on one file.
    if (SameFile(destination, source)) {
        displayDebugString("CopyVRIX: %s is the source itself\n", dst->GetFilename().c_str());
        return false;
    }

    dst->SetChunkHeaderFlags(src->GetChunkHeaderFlags(), 1);
    // The two MPEG-4 choices replace the flags just taken from the source.
    if (compressor == eFFmpegMPEG4 || compressor == eQeltaMPEG4)
        dst->SetChunkHeaderFlags(1, 1);

    std::vector<std::uint16_t> const streams = src->GetActiveStreams();
    // Remembered before end is overwritten with the duration, because the loop leaves last at the
    // true stream end in this case instead of seeking to a time.
    bool const toEnd = end == kEndOfRecording;
    if (toEnd)
        end = src->GetPresentationDuration();
    // A start after the end copies nothing.
    bool const nothing = start > end;

    // The range starts at 0 because packets arrive already re-stamped: with start 2000 and end
    // 5000 it is 0 to 3000, and a source packet at 2500 counts as 500. The test on nothing keeps
    // the unsigned subtraction from wrapping.
    Sink sink{ProgressReporter(0, nothing ? 0 : end - start, progress), VrixPacketWriter(dst.get())};
    SPM spm(sink);
    std::vector<ProducerBody> bodies;
    // Cleared when the destination refuses a stream. The other streams are still copied, but the
    // result is false.
    bool complete = true;

    for (std::uint16_t id : streams) {
        if (nothing)
            break;
        ManagedBufferPtrType const header = src->GetStreamHeader(id);
        unsigned long codec = 0;
        int ccd = 0, planes = 0, components = 0;
        unsigned short packaging = 0;
        bool fileData = false, video = false, fileMetadata = false;
        try {
            fileData = VrixToolAccess::IsMMFRStreamHeader(header);
            video = VrixToolAccess::IsVideoStreamHeader(header, &codec, &ccd, &planes, &components, &packaging);
            fileMetadata = IsFileMetadataHeader(header);
        } catch (VrixError const &e) {
            // One damaged header costs its stream, not the copy.
            displayDebugString("CopyVRIX: stream %u has a malformed header (%s); it is left out\n", id,
                               e.m_message.c_str());
            continue;
        }
        VrixStreamIterator it(src, id);
        VrixStreamIterator last = it.make_end();
        VrixStreamIterator const streamEnd = last;
        // Streams with the MMFR header are taken from their first packet and keep their times, so
        // neither the seek nor the offset applies to them.
        if (!fileData) {
            it.seek_to(start);
            if (!toEnd)
                last.seek_to(end);
        }
        // Nothing to copy: the stream has no packet from start on, or its first one lies after
        // end.
        if (it == streamEnd || it.presentation_time() > end)
            continue;
        // last is an exclusive bound, so equal iterators would copy nothing. When start and end
        // lead to the same packet, for instance both 1000 with a packet there, stepping last on
        // copies that one packet.
        if (it == last && last != streamEnd)
            ++last;
        if (it.index() > last.index())
            continue;
        // Widened before the negation, since a 32-bit unsigned start cannot be negated into a
        // negative number.
        std::int64_t const offset = fileData ? 0 : -static_cast<std::int64_t>(start);

        // A new destination made its own file metadata at creation: the source's takes its place, so
        // that the copy holds one such stream (two would both map to one stream of a later append).
        unsigned short const own = fileMetadata ? destination.GetFileMetadataStreamID() : kNoStream;
        if (own != kNoStream) {
            // Deletes the destination's own packet at each time the source will write to. With
            // start 2000 a source packet at 2500 clears the destination's packet at 500. This has
            // to happen here, before the pipeline writes the replacements.
            for (VrixStreamIterator k = it; k != last; ++k) {
                std::int64_t const t = std::max<std::int64_t>(0, std::int64_t(k.presentation_time()) + offset);
                if (destination.PacketExistsAt(own, static_cast<unsigned long>(t)))
                    dst->DeleteSample(own, static_cast<std::uint32_t>(t));
            }
            bodies.push_back(PlainProducer(it, last, spm, own, offset, cancel));
            continue;
        }

        if (compressor != eNoCompression && video) {
            if (compressor != eFFmpegMJPEG && compressor != eFFmpegMPEG4 && compressor != eQeltaMPEG4)
                continue; // an unknown choice leaves the video out
            // The first frame gives the encoder its picture format. It stays invalid for video
            // that is not JPEG-coded or does not decode, and the stream then falls through to the
            // unchanged copy below.
            BitmapHolder first;
            if (codec == kCodecJPEG)
                first = DecodeLensFrameForCompression(*it);
            if (first.Valid()) {
                // The number of packets in the range. The MPEG-4 encoder below needs the last
                // frame number instead: 30 packets give 29, and an empty range gives 0 rather than
                // wrapping.
                std::uint32_t const n = last.index() - it.index();
                ManagedBufferPtrType newHeader;
                bool opened = false;
                if (compressor == eQeltaMPEG4) {
                    // If the conversion yields no valid picture, initialize() is skipped and the
                    // encoder's own state decides whether the copy goes on.
                    BitmapHolder const picture = BitmapForMPEG4Compressor(first);
                    // The encoder's schedule runs from frame 0 to the last frame number.
                    MPEG4Compressor c(8, 9, quality, n > 0 ? n - 1 : 0);
                    if (picture.Valid())
                        c.initialize(picture.GetInfoHeader());
                    opened = c.isInitialized();
                    // The new stream header embeds the encoder's header bytes, so it can be built
                    // only after initialize() has succeeded.
                    if (opened) {
                        newHeader = VrixToolAccess::MakeVideoStreamHeader(
                            kCodecQe10, ccd, 1, 1, packaging, const_cast<unsigned char *>(c.GetHeader()),
                            c.GetHeaderLen());
                        unsigned short const target = dst->AddStream(newHeader.get(), newHeader.size());
                        if (target == kNoStream) {
                            complete = false;
                            continue;
                        }
                        bodies.push_back(OwnCodecFeeder(it, last, c, picture, spm, target, offset, cancel));
                    }
                } else if (compressor == eFFmpegMPEG4) {
                    // The second argument depends on the length of the range: 30 packets give 10,
                    // while 10 or fewer give 1.
                    FFMPEGCompressor c(quality, n > 10 ? 10 : 1);
                    c.initialize(first.GetInfoHeader());
                    opened = c.isInitialized();
                    if (opened) {
                        newHeader = VrixToolAccess::MakeVideoStreamHeader(
                            kCodecFMP4, ccd, 1, 1, packaging, const_cast<unsigned char *>(c.GetHeader()),
                            static_cast<unsigned int>(c.GetHeaderLen()));
                        unsigned short const target = dst->AddStream(newHeader.get(), newHeader.size());
                        if (target == kNoStream) {
                            complete = false;
                            continue;
                        }
                        bodies.push_back(Feeder(it, last, c, spm, target, offset, cancel));
                    }
                } else {
                    MJPGCompressor c(quality);
                    c.initialize(first.GetInfoHeader());
                    opened = c.isInitialized();
                    if (opened) {
                        // Motion JPEG is stored without codec header bytes, hence the null pointer
                        // and length 0.
                        newHeader = VrixToolAccess::MakeVideoStreamHeader(kCodecMJPG, ccd, 1, 1, packaging, nullptr, 0);
                        unsigned short const target = dst->AddStream(newHeader.get(), newHeader.size());
                        if (target == kNoStream) {
                            complete = false;
                            continue;
                        }
                        bodies.push_back(Feeder(it, last, c, spm, target, offset, cancel));
                    }
                }
                if (!opened) {
                    // Without the encoder no stream of the copy would be what was asked for.
                    displayDebugString("CopyVRIX: the encoder could not be set up for stream %u\n", id);
                    // The bodies collected so far are dropped without being run, so no packet has
                    // been copied at this point.
                    return false;
                }
                continue;
            }
            displayDebugString("CopyVRIX: stream %u is %s: copied unchanged\n", id,
                               codec == kCodecJPEG ? "a JPEG stream whose first frame does not decode" : "not JPEG-coded");
        }
        // Reached by streams that are not video, by video when no compression is asked for, and by
        // video that could not be decoded for recompression. The source's header is reused as it
        // is.
        unsigned short const target = dst->AddStream(header.get(), header.size());
        if (target == kNoStream) {
            displayDebugString("CopyVRIX: the destination takes no further stream; stream %u is left out\n", id);
            complete = false;
            continue;
        }
        bodies.push_back(PlainProducer(it, last, spm, target, offset, cancel));
    }

    // The outcome in spm.Failed() and the cancel state are read only after this call.
    RunPipeline(spm, bodies);

    // Lens calibrations can sit in the frame headers of the source's JPEGs, which recompressed
    // frames do not take over. If the source has no calibration packet at start, one frame set is
    // read there, and a calibration found in its JPEGs is written to the copy at time 0.
    if (compressor != eNoCompression) {
        unsigned short const calibration = source.GetCalibrationStreamID();
        if (calibration == kNoStream || !source.PacketExistsAt(calibration, start)) {
            CVrixReader reader;
            source.ReadFrames(start, 1, &reader);
            local::RCPtr<local::CurvoSensor> sensor = reader.GetSensorCalFromJPEG();
            // Null when no JPEG of the frame set carries a calibration; the copy then gets none.
            if (sensor.get()) {
                std::string text;
                sensor->outputCal(text, -1);
                destination.WriteCalibration(0, text.c_str());
            }
        }
    }
    if (spm.Failed())
        complete = false;
    return !Cancelled(cancel) && complete;
}

// Opens both files and copies between them. A file that cannot be opened throws; a copy onto
// itself, a cancelled or an incomplete one returns false.
bool CopyVRIX(std::string const &destination, std::string const &source, std::uint32_t start, std::uint32_t end,
              VrixCompressor_t compressor, std::uint32_t quality, VrixCancelFunction cancel,
              VrixProgressFunction progress)
{
    // Creating the destination would truncate the source.
    if (VrixSameFile(destination, source)) {
        displayDebugString("CopyVRIX: %s is the source itself\n", destination.c_str());
        return false;
    }
    // Opened and checked before the destination is created, so a bad source does not cost an
    // existing destination its content. The destination also takes its camera ID and frame rate
    // from it.
    CVRIX src(source.c_str(), false, false, nullptr);
    if (!src.IsInitialized())
        throw VrixError(VrixError::eOpenFailed, OpenError(src, source));
    CVRIX dst(destination.c_str(), src.GetCameraID(), src.GetFrameRate(), true, false);
    if (!dst.IsInitialized())
        throw VrixError(VrixError::eOpenFailed, OpenError(dst, destination));
    return CopyVRIX(dst, src, start, end, compressor, quality, cancel, progress);
}

// ---- append and split -------------------------------------------------------------------------

bool VrixIsVideoCompressed(CVRIX const &file)
{
    // The mutex is recursive, so AppendVRIX can call this while it already holds the lock.
    boost::recursive_mutex::scoped_lock lock(VrixToolAccess::Mutex(file));
    boost::shared_ptr<CVRIXFile> const f = VrixToolAccess::File(file);
    if (!f)
        return false;
    for (std::uint16_t id : f->GetActiveStreams()) {
        unsigned long codec = 0;
        // Only the codec is wanted, so the other outputs are null. FMP4 and Qe10 are the codecs
        // CopyVRIX writes for its two MPEG-4 choices; JPEG and Motion JPEG do not count as
        // compressed here.
        if (VrixToolAccess::IsVideoStreamHeader(f->GetStreamHeader(id), &codec, nullptr, nullptr, nullptr, nullptr) &&
            (codec == kCodecFMP4 || codec == kCodecQe10))
            return true;
    }
    return false;
}

// A file that cannot be opened or read gives false, the same answer as an uncompressed one.
bool VrixIsVideoCompressed(std::string const &path)
{
    try {
        CVRIX file(path.c_str(), false, true, nullptr);
        return file.IsInitialized() && VrixIsVideoCompressed(file);
    } catch (VrixError const &) {
        return false;
    }
}

// Two files go together when both hold MPEG-4 video or neither does. AppendVRIX applies the same
// test itself.
bool VrixAppendFilesOk(CVRIX const &a, CVRIX const &b)
{
    if (!VrixToolAccess::File(a) || !VrixToolAccess::File(b))
        return false;
    return VrixIsVideoCompressed(a) == VrixIsVideoCompressed(b);
}

bool VrixAppendFilesOk(std::string const &a, std::string const &b)
{
    try {
        CVRIX fa(a.c_str(), false, true, nullptr);
        CVRIX fb(b.c_str(), false, true, nullptr);
        return fa.IsInitialized() && fb.IsInitialized() && VrixAppendFilesOk(fa, fb);
    } catch (VrixError const &) {
        return false;
    }
}

// Adds the source's packets behind the destination's end. A source stream continues the
// destination stream with an equal header, or gets a new stream if there is none.
bool AppendVRIX(CVRIX &destination, CVRIX &source, VrixCancelFunction cancel, VrixProgressFunction progress)
{
    if (&destination == &source)
        return false;
    boost::recursive_mutex::scoped_lock destinationLock(VrixToolAccess::Mutex(destination));
    boost::recursive_mutex::scoped_lock sourceLock(VrixToolAccess::Mutex(source));
    boost::shared_ptr<CVRIXFile> const dst = VrixToolAccess::File(destination);
    boost::shared_ptr<CVRIXFile> const src = VrixToolAccess::File(source);
    if (!dst || !src)
        return false;
    if (SameFile(destination, source)) {
        displayDebugString("AppendVRIX: %s is the source itself\n", dst->GetFilename().c_str());
        return false;
    }
    // Tested before the rollback point is set, so a refusal leaves the destination untouched.
    if (VrixIsVideoCompressed(source) != VrixIsVideoCompressed(destination))
        return false;

    // Taken before any stream is added, so a source stream is matched only against streams the
    // destination had at the start and not against one added for an earlier source stream.
    std::vector<std::uint16_t> const dstStreams = dst->GetActiveStreams();
    std::vector<std::uint16_t> const srcStreams = src->GetActiveStreams();
    std::uint32_t const d = dst->GetPresentationDuration();
    std::uint32_t const s = src->GetPresentationDuration();

    // Failed, cancelled or incomplete: the destination as it was, byte for byte.
    RollbackGuard undo(*dst);
    // Declared after the guard and therefore destroyed before it: the pipeline objects are gone by
    // the time a rollback runs.
    Sink sink{ProgressReporter(d, d + s, progress), VrixPacketWriter(dst.get())};
    SPM spm(sink);
    std::vector<ProducerBody> bodies;
    for (std::uint16_t id : srcStreams) {
        ManagedBufferPtrType const header = src->GetStreamHeader(id);
        unsigned short target = kNoStream;
        for (std::uint16_t candidate : dstStreams)
            if (dst->GetStreamHeader(candidate) == header) {
                target = candidate;
                break;
            }
        if (target == kNoStream) {
            target = dst->AddStream(header.get(), header.size());
            // The guard's destructor removes the streams added so far.
            if (target == kNoStream)
                return false;
        }
        // Measured from the end of the whole destination, not of the matched stream, so that the
        // source's streams keep their timing to each other. With a duration of 10000 a source
        // packet at 0 lands at 10133.
        std::int64_t const offset = static_cast<std::int64_t>(dst->GetPresentationDuration()) + kAppendGapMs;
        VrixStreamIterator it(src, id);
        bodies.push_back(PlainProducer(it, it.make_end(), spm, target, offset, cancel));
    }
    RunPipeline(spm, bodies);
    // A cancel that comes in during the run also counts, and the whole append is then undone.
    bool const appended = !Cancelled(cancel) && !spm.Failed();
    if (appended)
        undo.Keep();
    return appended;
}

bool AppendVRIX(std::string const &destination, std::string const &source, VrixCancelFunction cancel,
                VrixProgressFunction progress)
{
    if (VrixSameFile(destination, source)) {
        displayDebugString("AppendVRIX: %s is the source itself\n", destination.c_str());
        return false;
    }
    // Opened, not created: the destination has to exist already, and one that cannot be opened
    // throws.
    CVRIX dst(destination.c_str(), true, true, nullptr);
    if (!dst.IsInitialized())
        throw VrixError(VrixError::eOpenFailed, OpenError(dst, destination));
    CVRIX src(source.c_str(), false, true, nullptr);
    if (!src.IsInitialized())
        throw VrixError(VrixError::eOpenFailed, OpenError(src, source));
    return AppendVRIX(dst, src, cancel, progress);
}

// Writes the chosen streams of a file into a new one, with start moved to time 0. Requested
// numbers that the source does not have are passed over. The output gives its streams its own
// numbers, so they need not equal the source's.
bool SplitVRIX(std::string const &source, std::string const &output, std::vector<unsigned short> streams,
               std::uint32_t start, std::uint32_t end, VrixCancelFunction cancel, VrixProgressFunction progress)
{
    // Creating the output would truncate the source.
    if (VrixSameFile(source, output)) {
        displayDebugString("SplitVRIX: %s is the source itself\n", output.c_str());
        return false;
    }
    boost::shared_ptr<CVRIXFile> src(new CVRIXFile(source.c_str(), eReadOnly, nullptr));
    boost::shared_ptr<CVRIXFile> out(new CVRIXFile(output.c_str(), eCreateOrTruncate, nullptr));
    std::vector<std::uint16_t> const active = src->GetActiveStreams();
    bool const toEnd = end == kEndOfRecording;
    if (toEnd)
        end = src->GetPresentationDuration();
    // End 0, or a start after the end, writes the streams' headers and no packet.
    bool const nothing = (!toEnd && end == 0) || start > end;

    Sink sink{ProgressReporter(0, nothing ? 0 : end - start, progress), VrixPacketWriter(out.get())};
    SPM spm(sink);
    std::vector<ProducerBody> bodies;
    for (std::uint16_t id : active) {
        if (std::find(streams.begin(), streams.end(), id) == streams.end())
            continue;
        ManagedBufferPtrType const header = src->GetStreamHeader(id);
        // Added before the range is looked at, so that a chosen stream without packets in the
        // range still has its header in the output.
        unsigned short const target = out->AddStream(header.get(), header.size());
        if (target == kNoStream || nothing)
            continue;
        VrixStreamIterator it(src->GetFilename(), id);
        it.seek_to(start);
        VrixStreamIterator last = it.make_end();
        VrixStreamIterator const streamEnd = last;
        if (!toEnd) {
            // Cannot wrap: an explicit end of 0 set nothing and has already left this round. The
            // step after it is needed because last is exclusive, and without it the packet found
            // would be lost.
            last.seek_to(end - 1);
            if (last != streamEnd)
                ++last;
        }
        if (it == streamEnd || it.index() >= last.index())
            continue;
        bodies.push_back(PlainProducer(it, last, spm, target, -static_cast<std::int64_t>(start), cancel));
    }
    RunPipeline(spm, bodies);
    // Lets go of both files before the result is returned. The writer in the sink was given a raw
    // pointer to the output, so this must stay after RunPipeline.
    out.reset();
    src.reset();
    return !Cancelled(cancel) && !spm.Failed();
}

} // namespace Vrix
