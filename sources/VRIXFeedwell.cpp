/*
 * Plays a recorded VRIX container to a client by answering requests for ranges of time. Run takes
 * requests from a queue, ServeRequest turns each into a start and an end in milliseconds, and
 * ReadFrameRange steps the container through the packets between them. The container calls back
 * the Set... methods, which turn the packets into samples. Lens samples go out at once, held back
 * by a read-ahead budget, or for reverse playing are collected in pieces and sent last first.
 * Flush, pause and stop may come from other threads meanwhile: they change flags and a flush
 * count, which the serving thread tests between packets and before deliveries.
 */
#include "sources/VRIXFeedwell.h"

#include "container/file/CodecFourCC.h"
#include "container/file/Interactivity.h"
#include "container/file/LensFrameHolder.h"
#include "container/file/ViewportPath.h"
#include "container/format/VrixError.h"
#include "core/LittleEndian.h"
#include "core/NoTime.h"
#include "core/SystemError.h"
#include "imaging/JPEGWrapper.h"
#include "lens/CurvoSensor.h"
#include "lens/SensorFactory.h"
#include "lens/SensorLockedPtr.h"
#include "platform/win32/Process.h"
#include "playback/OSIndependent.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"
#include "playback/RCPCMAudio.h"
#include "sources/NMEA.h"
#include "sources/SourceLog.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace local {

namespace {

// Every field an MPEG plane or codec header is read for lies in its first 40 bytes.
const unsigned long kInfoHeaderSize = 40;

// Read-ahead, in frames of the largest lens samples seen. Eight frames (a quarter second at 30
// frames/s) cover the wait from a request's end to the cache's next request, one composition,
// and the reading of a frame; the cap keeps the largest frames from holding hundreds of megabytes,
// and four frames at least let a seek's three frames in before the clock is known again.
const std::uint64_t kAheadFrames = 8;
const std::uint64_t kAheadFramesAtLeast = 4;
const std::uint64_t kAheadCap = std::uint64_t(64) << 20;

}  // namespace

VRIXFeedwell::VRIXFeedwell(const char *path, COpenFileEventsCallback *repair)
    : m_bufferSamples(false), m_stop(false), m_pause(true), m_hasGPSStream(false), m_hasAttitudeStream(false),
      m_calibrationTime(kNoTime), m_duration(0), m_compassDeclination(0.0), m_declinationTime(kNoTime),
      m_budget(std::make_shared<ReadAheadBudget>())
{
    try {
        // Playing never writes: without a host's repair callback to accept it, a missing or damaged
        // index is rebuilt in memory only. With one, the file opens for modifying where it may, so
        // that a repair the user accepts is written.
        m_vrix.reset(repair ? new Vrix::CVRIX(path, repair) : new Vrix::CVRIX(path, false, true, nullptr));
    } catch (Vrix::VrixError const &) {
        m_vrix.reset();
    } catch (std::bad_alloc const &) {
        m_vrix.reset();
    }
    // Both exceptions caught above leave m_vrix empty, so they reach the caller as this one
    // SystemError. Other exceptions pass through unchanged.
    if (!m_vrix)
        throw SystemError("VrixFeedwell", 91, "Vrix file object not created ");
    if (!m_vrix->IsInitialized())
        throw SystemError("VrixFeedwell", 97, "Vrix file object not initialized ");
    m_hasGPSStream = m_vrix->HasGPSStream();
    m_hasAttitudeStream = m_vrix->HasAttitudeStream();
    m_frameRate = m_vrix->GetFrameRate();
    m_duration = static_cast<std::uint32_t>(m_vrix->GetDuration());
    // The duration is in milliseconds, and the 500 rounds to the nearest frame: 30 frames/s over
    // 1,990 ms gives (59,700 + 500) / 1000 = 60.2, cut to 60. A rate of 0 gives 0.5 and so no
    // frames.
    long double frames = (static_cast<long double>(m_frameRate) * m_duration + 500.0L) / 1000.0L;
    m_numberOfFrames = frames > 0 ? static_cast<std::uint32_t>(frames) : 0;
    // The streams the client is given last as long as the recording.
    m_sessionStart = CTimeCode(0, 0);
    // Computed from m_duration, which must be set before this.
    m_sessionStop = GetSessionStop();
    m_lensSamples = LensSampleBuilder(m_vrix->GetNumberOfLenses());
}

VRIXFeedwell::~VRIXFeedwell() { ClearSampleBuffer(); }

CTimeCode VRIXFeedwell::GetSessionStart() { return CTimeCode(0, 0); }

// Splits the milliseconds into whole seconds and microseconds: 12,345 ms becomes CTimeCode(12,
// 345000).
CTimeCode VRIXFeedwell::GetSessionStop() { return CTimeCode(m_duration / 1000, (m_duration % 1000) * 1000); }

void VRIXFeedwell::Run(AbsFeedwellClient *client, CKvPChannel const &, unsigned long ms) { Run(client, ms); }

// The order matters. The count goes up first, under the delivery lock, so that once the block is
// left DeliverCurrent drops whatever belongs to an earlier request. Only then are the waiting
// requests dropped, the one being served cancelled and the buffered samples released. The wake-up
// comes last, so that a wait for room tests its conditions again and finds them changed.
void VRIXFeedwell::Flush()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_deliverLock);
        ++m_flushes;
    }
    FlushRequests();
    {
        std::lock_guard<std::mutex> lock(m_servingLock);
        if (m_serving)
            m_serving->CancelRequest();
    }
    ClearSampleBuffer();
    m_budget->Wake();
}

void VRIXFeedwell::RequestSample(RequestPtr request)
{
    if (!request)
        return;
    {
        // The flush count is noted before the request is queued. The other way round, the serving
        // thread could take the request before its entry exists, and GetRequest would credit it
        // with whatever count holds by then. The entries are weak, so the list keeps no request
        // alive.
        std::lock_guard<std::mutex> lock(m_requestLock);
        // Requests dropped or done without being taken leave their entries: pass them over.
        m_requestFlushes.erase(std::remove_if(m_requestFlushes.begin(), m_requestFlushes.end(),
                                              [](std::pair<boost::weak_ptr<ZEB::ISampleRequest>, std::uint64_t> const &e) {
                                                  RequestPtr r = e.first.lock();
                                                  return !r || !r->IsOpen();
                                              }),
                               m_requestFlushes.end());
        m_requestFlushes.emplace_back(request, m_flushes.load());
    }
    AbsFeedwell::RequestSample(request);
    // A wait for room also ends when another request is queued (see WaitInterrupted), so the
    // waiting thread has to look again.
    m_budget->Wake();
}

// Finds the flush count under which the request was made and serves it under that count. If a
// request is made at count 3 and a flush raises the count to 4 before it is taken, it is served as
// 3, and Interrupted ends its range before the first packet. A request without an entry counts as
// made now.
AbsFeedwell::RequestPtr VRIXFeedwell::GetRequest(unsigned ms)
{
    RequestPtr request = AbsFeedwell::GetRequest(ms);
    if (!request)
        return request;
    std::lock_guard<std::mutex> lock(m_requestLock);
    std::uint64_t made = m_flushes.load();
    for (auto it = m_requestFlushes.begin(); it != m_requestFlushes.end(); ++it)
        if (it->first.lock() == request) {
            made = it->second;
            m_requestFlushes.erase(it);
            break;
        }
    m_servingFlushes = made;
    return request;
}

// The test and the delivery share the lock under which Flush raises the count. A flush therefore
// waits for a delivery under way, and no sample of an older request follows it. The lock is
// recursive, so a flush made from within a delivery on the same thread does not block itself.
void VRIXFeedwell::DeliverCurrent(int lens, std::uint64_t time, ZEB::ISample *sample)
{
    std::lock_guard<std::recursive_mutex> lock(m_deliverLock);
    if (m_flushes.load() != m_servingFlushes.load())
        return;
    DeliverLensSample(lens, time, sample);
}

// The flags change under the pause lock, so a wake-up between Run's test and its wait is not lost.
void VRIXFeedwell::StartDeliveringSamples()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pause = false;
    }
    m_pauseCondition.notify_all();
}

void VRIXFeedwell::ResumeDeliveringSamples() { StartDeliveringSamples(); }

// Nobody waits for m_pause to become true, so the pause condition needs no notice. A wait for room
// does have to end, and the budget is woken for that.
void VRIXFeedwell::PauseDeliveringSamples()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_pause = true;
    }
    m_budget->Wake();
}

// The serving thread may be asleep in either of two places, the pause wait or the wait for room,
// so both are woken.
void VRIXFeedwell::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_pauseLock);
        m_stop = true;
    }
    m_pauseCondition.notify_all();
    m_budget->Wake();
}

bool VRIXFeedwell::GetFileToBuffer(GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &buffer)
{
    // Range reading holds the same lock. While a forward range is being served, this call waits
    // until the range ends; in reverse it can get in between two pieces.
    std::lock_guard<std::recursive_mutex> lock(m_containerLock);
    return m_vrix->GetFileToBuffer(guid, name, buffer);
}

bool VRIXFeedwell::GetFilePath(GUID::CGUID const &guid, std::string &path)
{
    std::lock_guard<std::recursive_mutex> lock(m_containerLock);
    return m_vrix->GetFilePath(guid, path);
}

bool VRIXFeedwell::HasViewportPathStreamData()
{
    return m_vrix->HasViewportPathStream() && !m_vrix->GetViewportPathEntries().empty();
}

void VRIXFeedwell::InitialRequest()
{
    boost::shared_ptr<ZEB::ISampleRequest> request(new SampleRequest(0xFFFFFFFFul, 33, 1));
    request->setUnits(ZEB::ISampleRequest::eSeconds);
    RequestSample(request);
}

// Returns true once delivery may go on and false when stopping. The flags are tested again after
// each wake-up, so a spurious one does no harm, and a stop ends the wait even while the pause
// lasts.
bool VRIXFeedwell::WaitWhilePaused()
{
    std::unique_lock<std::mutex> lock(m_pauseLock);
    while (m_pause) {
        if (m_stop)
            return false;
        m_pauseCondition.wait(lock);
    }
    return !m_stop;
}

// Tested between packets and between reverse pieces. Unlike ServingInterrupted it also counts
// m_abandoned, so that one sample given up in DeliverWithinBudget ends the whole range.
bool VRIXFeedwell::Interrupted(RequestPtr const &request) const
{
    return m_pause || m_stop || request->IsCanceled() || m_flushes.load() != m_servingFlushes.load() ||
           m_abandoned;
}

bool VRIXFeedwell::ServingCancelled()
{
    // Run sets and resets m_serving while Flush may be cancelling it, so the pointer is only
    // touched under this lock.
    std::lock_guard<std::mutex> lock(m_servingLock);
    return m_serving && m_serving->IsCanceled();
}

bool VRIXFeedwell::ServingInterrupted()
{
    return m_pause || m_stop || ServingCancelled() || m_flushes.load() != m_servingFlushes.load();
}

bool VRIXFeedwell::WaitInterrupted()
{
    // A request queued behind the one being read (a seek's, or one queued before this read
    // began, as after a switch) would otherwise wait for room that only it can make.
    return ServingInterrupted() || m_requests.Size() > 0;
}

// Ties the sample to the read-ahead budget and keeps the largest size seen for each lens. The
// limit is worked out again only when a lens exceeds its own largest, and so it never shrinks
// while playing.
void VRIXFeedwell::Charge(int lens, RCSample &sample)
{
    ReadAheadMetadata named(m_budget);
    sample.AddMetadataObject(named);
    std::uint64_t const bytes = ReadAheadBudget::BytesOf(&sample);
    std::uint64_t &largest = m_lensBytes[lens];
    if (bytes <= largest)
        return;
    largest = bytes;
    std::uint64_t frame = 0;
    for (auto const &entry : m_lensBytes)
        frame += entry.second;
    // The sum over the lenses stands for one whole frame. At 1 MiB a frame the limit is 8 MiB; at
    // 10 MiB, eight frames would be 80 MiB and the cap makes it 64 MiB; at 20 MiB the four-frame
    // minimum of 80 MiB wins over the cap.
    m_budget->SetLimit(std::max(kAheadFramesAtLeast * frame, std::min(kAheadFrames * frame, kAheadCap)));
}

// Sends one lens sample, waiting for room first when the request covers a time span. A false
// result means that the sample was dropped and that ReadFrameRange will stop before its next
// packet.
bool VRIXFeedwell::DeliverWithinBudget(int lens, std::uint32_t time, ZEB::ISample *sample)
{
    std::uint64_t const bytes = ReadAheadBudget::BytesOf(static_cast<RCSample *>(sample->GetRCSample()));
    // A stream this sample began is announced before any wait for room.
    PutControlPacket();
    // The rest of a flushed range, and a sample that would wait through a flush, seek, pause or
    // stop, belong to a range nobody wants.
    if (ServingInterrupted() ||
        (!m_servingCounted && !m_budget->WaitForRoom(bytes, [this] { return WaitInterrupted(); }))) {
        // The rest of the range goes the same way: it is read again when it is asked for.
        m_abandoned = true;
        return false;
    }
    // Tests the flush count once more under the delivery lock, as a flush may have come since the
    // test above.
    DeliverCurrent(lens, time, sample);
    return true;
}

// Serves requests on the calling thread until stopped. When GetRequest brings nothing, the loop
// goes round and tests the stop and pause flags again, so neither has to wait for a request.
void VRIXFeedwell::Run(AbsFeedwellClient *client, unsigned long)
{
    SetThreadPriority(GetCurrentThread(), 1);  // best effort
    m_client = client;
    if (m_vrix->IsInitialized())
        InitialRequest();
    else
        m_stop = true;
    try {
        while (!m_stop) {
            if (!WaitWhilePaused())
                return;
            PutControlPacket();
            RequestPtr request = GetRequest(50);
            if (!request || !request->IsOpen())
                continue;
            {
                // From here until the reset below, Flush can cancel the request and
                // ServingCancelled can see that it did.
                std::lock_guard<std::mutex> lock(m_servingLock);
                m_serving = request;
            }
            ServeRequest(request);
            {
                std::lock_guard<std::mutex> lock(m_servingLock);
                m_serving.reset();
            }
            PutControlPacket();
            // ServeRequest catches container errors itself, so a request still open is filled here
            // even when its range was cut short or could not be read.
            if (request->IsOpen())
                request->FillRequest();
        }
    } catch (Vrix::VrixError const &e) {
        // Either handler lies outside the loop: after one of these errors Run returns and serves
        // no further request.
        SourceLog("*+*+*+*+Uncaught exception in VrixFeedwell*+*+*+*+\n");
        SourceLog("Vrix exception: %d : %s\n", int(e.m_code), e.m_message.c_str());
    } catch (...) {
        SourceLog("*+*+*+*+Uncaught exception in VrixFeedwell *+*+*+*+\n");
    }
}

void VRIXFeedwell::ServeRequest(RequestPtr const &request)
{
    // Left set by an earlier range that was given up, it would end this one before its first
    // packet.
    m_abandoned = false;
    // A request for a number of frames (a seek's few) is its own bound; only a time span, which
    // may reach seconds ahead, waits for room. A seek's frames must not wait while the clock that
    // would make room stands still for them.
    m_servingCounted = !request->unitsAreSeconds();
    try {
        unsigned long start = request->getRequestedTime();
        unsigned long end;
        int const amount = std::max(request->getAmount(), 0);
        if (request->unitsAreSeconds()) {
            // Three seconds from 10,000 ms end at 13,000 ms.
            end = start + static_cast<unsigned long>(amount) * 1000ul;
        } else {
            float rate = m_vrix->GetFrameRate();
            // Written this way round, the test also turns away a rate that is not a number.
            if (!(rate > 0.0f)) {
                // A recording without a frame rate has no frame to count: the range is empty.
                SourceLog("VrixFeedwell: no frame rate to serve a request in frames\n");
                return;
            }
            // Three frames at 30 frames/s from 10,000 ms end at 10,100 ms. The comparison on the
            // next line keeps an oversized amount within 32 bits before it is converted.
            long double e = static_cast<long double>(static_cast<unsigned>(amount)) / rate * 1000.0L + start;
            end = e >= 4294967295.0L ? 0xFFFFFFFFul : static_cast<unsigned long>(e);
        }
        end = std::min<unsigned long>(end, m_duration);
        {
            // The range is widened to the independent frames around it, so that predicted frames
            // come with those they build on. The stream of CCD 0 decides for all lenses, and a
            // bound for which kNoTime comes back stays as it was. The lock ends with this block,
            // so that ReverseDelivery can take and release it for each piece.
            std::lock_guard<std::recursive_mutex> lock(m_containerLock);
            unsigned short s = m_vrix->GetCCDStreamID(0);
            unsigned long previous = m_vrix->GetIndependentPrevious(s, start);
            if (previous != kNoTime)
                start = previous;
            unsigned long next = m_vrix->GetIndependentNext(s, end);
            if (next != kNoTime)
                end = next;
        }
        SourceLog("VrixFeedwell: Servicing VRIX request for time %u - %u\n", unsigned(start), unsigned(end));
        if (request->deliverReverse()) {
            ReverseDelivery(start, end, request);
        } else {
            std::lock_guard<std::recursive_mutex> lock(m_containerLock);
            ReadFrameRange(start, end, request);
        }
    } catch (Vrix::VrixError const &e) {
        SourceLog("Vrix exception servicing Sample source request: %d : %s\n", int(e.m_code), e.m_message.c_str());
    }
}

// Walks from the end to the start in pieces of 500 ms, reading each forward into the buffer and
// sending it last sample first. A range from 1,200 to 2,500 ms is read as 2,000 to 2,500, 1,500 to
// 2,000 and 1,200 to 1,500.
void VRIXFeedwell::ReverseDelivery(unsigned long start, unsigned long end, RequestPtr const &request)
{
    // From here the lens callbacks collect their samples instead of sending them. The switch has
    // to be off again on each way out, or the next forward request would fill the buffer and send
    // nothing.
    SetBufferSamples(true);
    unsigned long e = end;
    try {
        while (e > start && !Interrupted(request)) {
            // A piece is read whole before its first frame can go: it waits until what the cache
            // holds ahead fits the budget, and then goes whole, so that reading the next one
            // overlaps the playing of this one.
            if (!m_budget->WaitForRoom(0, [&] { return Interrupted(request) || m_requests.Size() > 0; }))
                break;
            unsigned long pieceStart = e >= 500 ? e - 500 : 0;
            pieceStart = std::max(pieceStart, start);
            {
                std::lock_guard<std::recursive_mutex> lock(m_containerLock);
                ReadFrameRange(pieceStart, e, request);
            }
            // A piece whose reading was interrupted may be incomplete, so it is released rather
            // than sent.
            if (!Interrupted(request))
                DeliverBufferedSamples(eReverse);
            else
                ClearSampleBuffer();
            e = e > 500 ? e - 500 : 0;
        }
    } catch (...) {
        // The references held by a half-read piece are given back before the exception goes on to
        // the caller.
        ClearSampleBuffer();
        SetBufferSamples(false);
        throw;
    }
    SetBufferSamples(false);
}

// Reads the packets from start up to and including those at end; for each, ReadNextFrame calls
// back the Set... methods of this object. The caller must hold the container lock, since the read
// position belongs to the shared m_vrix. The result tells whether at least one packet was read.
bool VRIXFeedwell::ReadFrameRange(unsigned long start, unsigned long end, RequestPtr const &request)
{
    bool any = false;
    unsigned failures = 0;
    constexpr unsigned kMaxFailuresAtOneTime = 64;
    m_vrix->SeekToPresentationTime(start);
    for (;;) {
        unsigned long next = m_vrix->PeekNextPacketTime();
        if (next == kNoTime || next > end || m_vrix->EndOfPresentation() || Interrupted(request))
            break;
        try {
            if (m_vrix->ReadNextFrame(this))
                any = true;
            // Only failures in a row count: a packet that can be read starts the count again.
            failures = 0;
            // A stream that began in this packet (the audio, most often) is announced now: a
            // range read at the playing pace ends only seconds later, and until the document
            // names the stream the presentation composes none of its samples.
            PutControlPacket();
        } catch (Vrix::VrixError const &e) {
            // A damaged packet costs itself, not the rest of the range: the read has passed it.
            SourceLog("VrixFeedwell: a packet at %lu ms cannot be read (%d: %s); passed over\n", next,
                      int(e.m_code), e.m_message.c_str());
            // Should the cursor not move on, the time is left behind rather than tried for ever.
            if (++failures >= kMaxFailuresAtOneTime) {
                // If the 64th failure in a row happens at 5,000 ms, reading goes on from 5,001 ms.
                failures = 0;
                m_vrix->SeekToPresentationTime(next + 1);
            }
        }
    }
    return any;
}

// Takes a reference of its own, as the callback releases the sample when it returns.
// DeliverBufferedSamples or ClearSampleBuffer gives it back.
void VRIXFeedwell::BufferSample(int lens, unsigned long time, ZEB::ISample *sample)
{
    if (!sample)
        return;
    std::lock_guard<std::mutex> lock(m_bufferLock);
    sample->AddRef();
    m_sampleBuffer.push_back(BufferedSample{lens, static_cast<std::uint32_t>(time), sample});
}

void VRIXFeedwell::DeliverBufferedSamples(_SendDirection direction)
{
    std::vector<BufferedSample> samples;
    {
        // The samples are swapped out under the lock and sent without it, so a client is not
        // called with the buffer locked. A flush at the same time finds the buffer empty and
        // cannot release the same samples again.
        std::lock_guard<std::mutex> lock(m_bufferLock);
        samples.swap(m_sampleBuffer);
    }
    // The packets were read forward, so turning the list round puts the latest sample first.
    if (direction == eReverse)
        std::reverse(samples.begin(), samples.end());
    for (BufferedSample const &b : samples) {
        std::uint64_t time = b.time;
        // There is no wait for room here, as ReverseDelivery has waited once for the whole piece.
        // The reference is released even when a flush makes DeliverCurrent drop the sample.
        DeliverCurrent(b.lens, time, b.sample);
        b.sample->Release();
    }
}

void VRIXFeedwell::ClearSampleBuffer()
{
    std::lock_guard<std::mutex> lock(m_bufferLock);
    for (BufferedSample const &b : m_sampleBuffer)
        b.sample->Release();
    m_sampleBuffer.clear();
}

// Chooses the path by codec; frames of any other codec are passed over in silence.
void VRIXFeedwell::SetLens_Frame(Vrix::LensFrameHolder const &frame)
{
    std::uint32_t codec = static_cast<std::uint32_t>(frame.GetCodec());
    if (codec == Vrix::kCodecJPEG)
        SetLens_Frame_JPEG_CODEC(frame);
    else if (codec == Vrix::kCodecQe10 || codec == Vrix::kCodecFMP4)
        SetLens_Frame_MPEG_CODEC(frame);
}

// Hands the colour planes of one packet to the sample builder. Only the call that completes a
// sample charges and sends it.
void VRIXFeedwell::SetLens_Frame_JPEG_CODEC(Vrix::LensFrameHolder const &frame)
{
    std::uint32_t const t = static_cast<std::uint32_t>(frame.GetPresentationTime());
    std::vector<CameraJpegPlane> planes;
    planes.reserve(static_cast<std::size_t>(frame.GetNumColorPlanes()));
    for (auto it = frame.begin(); it != frame.end(); ++it)
        planes.push_back(CameraJpegPlane{it.GetData(), it.GetSize(), it.GetID()});
    LensSampleBuilder::Built built = m_lensSamples.Build(frame.GetCCD(), t,
                                                         static_cast<std::uint32_t>(frame.GetSampleEndTime()), planes);
    int const lens = built.lens;
    ConstructLensStream(lens, false, AbsFeedwellClient::eLensSample);
    if (built.first) {
        CJPEGWrapper header(built.first->GetSampleBuffer(), built.first->GetSampleSize());
        try {
            // The camera header supplies position and attitude only where the recording has no
            // stream of its own for them; otherwise both sources would report.
            if (!m_hasGPSStream)
                GetGPSSample(t, header);
            if (!m_hasAttitudeStream)
                GetAttitudeSample(t, header);
            // The header is used when no calibration is in force yet, or when the one in force
            // dates from after this frame, as happens after a jump back. With a calibration from
            // 5,000 ms, a frame at 3,000 ms updates it and one at 6,000 ms does not.
            if (IsCalibrationUpdatesEnabled() && (m_calibrationTime == kNoTime || m_calibrationTime > t))
                UpdateCalibration(header);
        } catch (SystemError const &) {
            // A damaged calibration record in the header: the calibration in force stays.
            SourceDebugString("VRIXFeedwell::SetLens_JPEG(): the camera header of CCD %d at %u ms holds an unusable "
                              "calibration\n",
                              frame.GetCCD(), unsigned(t));
        }
        built.first.reset();
    }
    if (built.sample->IsComplete()) {
        Charge(frame.GetCCD(), *built.sample);
        if (SamplesAreToBeBuffered())
            BufferSample(lens, t, built.sample->GetISample());
        else
            DeliverWithinBudget(lens, t, built.sample->GetISample());
    }
}

void VRIXFeedwell::SetLens_Frame_MPEG_CODEC(Vrix::LensFrameHolder const &frame)
{
    std::uint32_t const t = static_cast<std::uint32_t>(frame.GetPresentationTime());
    int const ccd = frame.GetCCD();
    if (frame.GetNumColorPlanes() == 0)
        return;
    unsigned long const size = frame.GetColorPlaneSizeByIndex(0);
    unsigned char const *data = frame.GetColorPlaneDataByIndex(0);
    if (!data || size == 0)
        return;
    std::uint32_t const codec = static_cast<std::uint32_t>(frame.GetCodec());

    // The first usable frame of a CCD announces its stream to the client. For Qe10 the picture
    // size is read from the start of the frame itself, for FMP4 from the separate codec header.
    if (LensStreamId(ccd) == kNoLensStream) {
        unsigned bits = 24, width = 0, height = 0, compression = 0;
        ManagedBufferPtrType header = frame.GetCodecHeader();
        bool ok = true;
        if (codec == Vrix::kCodecQe10) {
            ok = size >= kInfoHeaderSize;
            if (ok) {
                width = GetLE32(data + 4);
                height = GetLE32(data + 8);
                compression = OSIndependentDIBCompressionQe10;
            }
        } else {
            ok = header.size() >= kInfoHeaderSize;
            if (ok) {
                unsigned char const *h = header.get();
                // The offsets are those of a BITMAPINFOHEADER: width at 4, height at 8, bit count
                // at 14, low byte first. A depth of 32 is announced as 24.
                bits = unsigned(h[14]) | unsigned(h[15]) << 8;
                if (bits == 32)
                    bits = 24;
                width = GetLE32(h + 4);
                height = GetLE32(h + 8);
                compression = OSIndependentDIBCompressionFMP4;
            }
        }
        if (!ok) {
            SourceDebugString("VRIXFeedwell::SetLens_MPEG(): CCD %d at %u ms: %s holds fewer than 40 bytes; frame "
                              "skipped\n",
                              ccd, unsigned(t), codec == Vrix::kCodecQe10 ? "the frame" : "the codec header");
            return;
        }
        unsigned long id = kNoLensStream;
        // The id is stored and the change flagged only when the client accepts the stream. The
        // frame itself goes on either way.
        if (m_client && m_client->NewLensVideoStream(id, AbsFeedwellClient::ePanoramicAudioVideo, unsigned(ccd), false,
                                                     bits, width, height, GetFrameRate(), m_duration, compression,
                                                     header.size() ? header.get() : nullptr, header.size())) {
            m_lensStreams[ccd] = static_cast<std::uint32_t>(id);
            m_streamsChanged = true;
        }
    }

    RCSample *sample = new RCSample(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(frame.GetSampleEndTime()));
    std::memcpy(sample->GetSampleBuffer(), data, size);
    m_lensSamples.AddColorBalance(*sample, ccd, t);
    unsigned long previous, next;
    {
        // When called from ReadFrameRange this thread already holds the lock; it has to be
        // recursive, or this line would block for ever.
        std::lock_guard<std::recursive_mutex> lock(m_containerLock);
        unsigned short s = m_vrix->GetCCDStreamID(ccd);
        previous = m_vrix->GetIndependentPrevious(s, t);
        next = m_vrix->GetIndependentNext(s, t);
    }
    // Tells the receiver the times of the independent frames before and after this one, along with
    // the packet's own flag.
    IFrameMetadata dependency(static_cast<std::uint32_t>(previous), static_cast<std::uint32_t>(next),
                              frame.GetPacketFlags() == 3);
    sample->AddMetadataObject(dependency);
    Charge(ccd, *sample);
    if (SamplesAreToBeBuffered())
        BufferSample(ccd, t, sample->GetISample());
    else
        DeliverWithinBudget(ccd, t, sample->GetISample());
    // Gives up the reference from the creation above; a buffered sample lives on by the one
    // BufferSample took.
    sample->Release();
}

void VRIXFeedwell::SetHorizonData(Vrix::HorizonDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetHorizonData.\n");
    double heading = 0, pitch = 0, bank = 0;
    holder.GetHPB(heading, pitch, bank);
    SendHorizonSample(holder.GetPresentationTime(), holder.GetSampleEndTime(), heading, pitch, bank);
}

void VRIXFeedwell::SetAttitudeData(Vrix::AttitudeDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetAttitudeData.\n");
    double heading = 0, pitch = 0, bank = 0;
    holder.GetHPB(&heading, &pitch, &bank);
    unsigned long t = holder.GetPresentationTime();
    // The correction holds from its own time on. With a declination of 10 degrees from 5,000 ms, a
    // heading of 90 stays 90 at 4,999 ms and becomes 100 at 5,000 ms.
    if (m_declinationTime <= t)
        heading += m_compassDeclination;
    SendAttitudeSample(t, holder.GetSampleEndTime(), heading, pitch, bank);
}

// Sends nothing. Only the declination read last is kept, with its time, for SetAttitudeData to
// add.
void VRIXFeedwell::SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetCompassDeclinationData.\n");
    m_compassDeclination = holder.GetDeclination();
    m_declinationTime = static_cast<std::uint32_t>(holder.GetPresentationTime());
}

void VRIXFeedwell::SetGPSData(Vrix::GPSDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetGPSData.\n");
    std::string text = holder.GetGPSString();
    SM_GPRMC_Sentence sentence(text.c_str());
    double latitude = 0, longitude = 0;
    // Without a valid position nothing is sent, whatever else the sentence holds.
    if (!sentence.IsValid() || !sentence.GetLatitude(latitude) || !sentence.GetLongitude(longitude))
        return;
    // These three are optional: -1000 goes on to the client for each value the sentence does not
    // supply.
    double speed = -1000.0, course = -1000.0, variation = -1000.0;
    sentence.GetSpeed(speed);
    sentence.GetCourse(course);
    sentence.GetMagneticVariation(variation);
    SendGPSData(holder.GetPresentationTime(), holder.GetSampleEndTime(), latitude, longitude, -1000.0, speed, course,
                variation);
}

void VRIXFeedwell::SetViewportPathData(Vrix::ViewportPathDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetViewportPathData.\n");
    double az = 0, el = 0, roll = 0, fov = 0, az2 = 0, el2 = 0, roll2 = 0, fov2 = 0;
    unsigned long t = holder.GetPresentationTime(), t2 = 0;
    holder.GetData(az, el, roll, fov);
    // A path runs from this entry to the next one. The last entry has none to run to and keeps its
    // view for a second: one at 8,000 ms lasts until 9,000 ms.
    if (!holder.GetNextDataTime(az2, el2, roll2, fov2, t2)) {
        az2 = az, el2 = el, roll2 = roll, fov2 = fov;
        t2 = t + 1000;
    }
    CViewportPath path(static_cast<float>(az), static_cast<float>(el), static_cast<float>(roll),
                       static_cast<float>(fov), static_cast<float>(az2), static_cast<float>(el2),
                       static_cast<float>(roll2), static_cast<float>(fov2));
    SendViewportPathSample(t, t2, path);
}

void VRIXFeedwell::SetInteractivityData(Vrix::InteractivityDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetInteractivityData.\n");
    unsigned long t = holder.GetPresentationTime();
    RCInteractivitySample *sample = new RCInteractivitySample(t, holder.GetSampleEndTime());
    // The sample is itself the CInteractivity that the holder fills in. If that fails it is
    // released unsent.
    if (holder.GetInteractivity(static_cast<CInteractivity *>(sample)))
        SendInteractivitySample(t, holder.GetStreamID(), sample->GetISample());
    sample->Release();
}

void VRIXFeedwell::SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetCaptureTimeData.\n");
    unsigned long t = holder.GetPresentationTime();
    std::time_t seconds = static_cast<std::time_t>(static_cast<std::int64_t>(holder.GetSeconds()));
    char text[64] = "";
    std::tm parts;
    // localtime_r writes into the local parts, where localtime would share one static result
    // between threads. Should the conversion fail, the text stays empty and the annotation is sent
    // all the same.
    if (localtime_r(&seconds, &parts))
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &parts);
    CInteractivity::CCoord at(500, 60, 0, 0, 0);
    // A text annotation: the figure types of the container stop at 1, so the 2 the capture time
    // once carried has no value to be stored in.
    CInteractivity figure(CInteractivity::eTextAnnotation, GUID::CGUID::generate(),
                          CInteractivity::tagCoordinateSpace(1), CInteractivity::tagFigureType(0),
                          CColor(255, 0, 0, 255), at, at, CInteractivity::tagLineWidth(1), GUID::CGUID(), GUID::CGUID(),
                          false, false, false, text, CInteractivity::tagTextSize(0), false, 0xFFFFFFFFul);
    RCInteractivitySample *sample = new RCInteractivitySample(t, holder.GetSampleEndTime(), figure);
    SendInteractivitySample(t, holder.GetStreamID(), sample->GetISample());
    sample->Release();
}

void VRIXFeedwell::SetAudioData(Vrix::AudioDataHolder const &holder)
{
    unsigned long t = holder.GetPresentationTime();
    SourceLog("VrixFeedwell::SetAudioData(): presentation time, %lu, duration, %lu.\n", t, holder.GetAudioDuration());
    int samples = holder.GetNumberOfSamples();
    int channels = holder.GetNumChannels();
    // The sample size is in bits: 16 gives 2 bytes, and anything under 8 gives 0 and is turned
    // away below.
    int bytes = holder.GetSampleSize() / 8;
    // The channel count is checked against 16 bits because it is narrowed to that just below.
    if (samples <= 0 || channels <= 0 || channels > 0xFFFF || bytes <= 0)
        return;
    RCPCMAudio *audio = nullptr;
    try {
        audio = new RCPCMAudio(static_cast<std::uint32_t>(samples), static_cast<std::uint16_t>(channels),
                               static_cast<std::uint16_t>(bytes),
                               static_cast<std::uint32_t>(t + holder.GetAudioDuration()));
    } catch (std::bad_alloc const &) {
        // Only this packet's sound is lost. ReadFrameRange catches container errors alone, so an
        // allocation failure let through would reach Run and end the serving.
        return;
    }
    audio->setSyncToClockFlag(true);
    ManagedBufferPtrType pcm = holder.GetData();
    // Copies no more than both sides hold, so a packet with less data than its sample count
    // promises is not read past its end.
    std::size_t n = std::min<std::size_t>(pcm.size(), audio->GetSampleSize());
    if (n)
        std::memcpy(audio->GetSampleBuffer(), pcm.get(), n);
    if (!SendAudioSample(t, audio->GetISample()))
        SourceLog("Unsuccessful attempt to send audio sample.\n");
    audio->Release();
}

void VRIXFeedwell::SetCalibrationData(Vrix::CalibrationDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetCalibrationData.\n");
    if (!IsCalibrationUpdatesEnabled())
        return;
    std::string text = holder.GetCalibationString();
    RCPtr<Sensor> sensor;
    try {
        sensor = RCPtr<Sensor>::share(SensorFactory::createSensor(text.c_str()));
    } catch (SystemError const &) {
        sensor = RCPtr<Sensor>();
    }
    if (!sensor) {
        // Keeps the calibration in force rather than replacing it with none.
        SourceLog("VRIXFeedwell::SetCalibrationData(): calibration at %lu ms makes no sensor; ignored\n",
                  holder.GetPresentationTime());
        return;
    }
    // A recording may repeat its calibration. One equal to that in force changes nothing, neither
    // the time nor the sensor, and raises no event.
    RCPtr<Sensor> current = m_calibration ? m_calibration->Get() : RCPtr<Sensor>();
    if (current) {
        CurvoSensor const *a = dynamic_cast<CurvoSensor const *>(current.get());
        CurvoSensor const *b = dynamic_cast<CurvoSensor const *>(sensor.get());
        if (a && b && *a == *b)
            return;
    }
    // SetLens_Frame_JPEG_CODEC compares this time with its frames to decide whether a camera
    // header should replace the calibration.
    m_calibrationTime = static_cast<std::uint32_t>(holder.GetPresentationTime());
    if (m_calibration)
        m_calibration->Set(sensor);
    NewCalibrationEvent();
    SourceDebugString("VRIXFeedwell::SetCalibrationData(): New calibration \n");
}

// Sends nothing itself. The balance is left with the sample builder under its CCD and time, and
// the MPEG path asks for it through AddColorBalance for each frame it builds.
void VRIXFeedwell::SetColorBalanceData(Vrix::ColorBalanceDataHolder const &holder)
{
    SourceLog("VrixFeedwell::SetColorBalanceData.\n");
    int ccd = 0;
    unsigned long blue = 0, red = 0;
    holder.GetBR(&ccd, &blue, &red);
    m_lensSamples.SetColorBalance(ccd, static_cast<std::uint32_t>(holder.GetPresentationTime()),
                                  ColorBalanceMetadata(static_cast<std::uint32_t>(blue), static_cast<std::uint32_t>(red)));
}

}  // namespace local
