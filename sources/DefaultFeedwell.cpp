/*
 * Turns the buffers of a broadcast receiver into timed lens samples. Run builds a callback object
 * and stays in its loop, which makes one receiver per round and goes round again when a channel
 * switch was asked for. The receiver borrows a buffer and returns it filled or abandoned; a filled
 * one passes the header checks, the time base and the gathering of planes per lens before
 * delivery. Other threads reach the callback object through a shared pointer copied under the
 * outer lock. Its inner lock covers the receiver and the channel, while pause, start and base
 * reset travel as atomics.
 */
#include "sources/DefaultFeedwell.h"

#include "core/SystemError.h"
#include "imaging/JPEGWrapper.h"
#include "platform/kv/KvPError.h"
#include "playback/RCLensSample.h"
#include "playback/RCSample.h"
#include "sources/SourceLog.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <new>
#include <thread>
#include <vector>

namespace local {

namespace {

// Bytes lent for one image, 512 * 1024; a completed length above the sample's capacity is dropped.
const std::uint32_t kBufferSize = 524288;
// Stands in the samples while they are being built; the real time is handed over with the
// delivery.
const std::uint32_t kNoTimeStamp = 0xFFFFFFFFu;
const std::uint32_t kReportPeriod = 600;

// Counts one drop; true when the count reached the report period (and starts again).
bool CountDrop(std::uint32_t &counter)
{
    // The first 599 drops return false; the 600th returns true and sets the counter back to 0, so
    // a long pause logs one line per 600 images instead of one for each.
    if (++counter < kReportPeriod)
        return false;
    counter = 0;
    return true;
}

}  // namespace

// Belongs to a single Run: pause state, time base and half-built lens samples start fresh with
// each one. Calls from other threads may still hold a reference when Run has finished.
class DefaultFeedwell::ReceiverThreadprocAndCallback : public CKvPReceiverClient
{
public:
    explicit ReceiverThreadprocAndCallback(DefaultFeedwell *owner)
        : m_owner(owner), m_client(nullptr), m_started(false), m_paused(false), m_switchRequested(false),
          m_running(false), m_channelSwitched(false), m_resetBase(false), m_calibrationUpdates(true),
          m_baseTime(0), m_baseSeq(0), m_firstSeen(false), m_droppedPaused(0), m_droppedBeforeStart(0),
          m_droppedNegative(0)
    {
    }

    // The receiver goes first: closing it hands its buffers back into m_buffers.
    ~ReceiverThreadprocAndCallback() override { m_receiver.reset(); }

    // Receives until Stop or a failed channel, taking up each channel switched to.
    void Run(AbsFeedwellClient *client, CKvPChannel const &channel);
    void SwitchChannel(CKvPChannel const &channel);
    void Flush();
    void Stop();
    void SetStarted() { m_started = true; }
    void SetPaused(bool on) { m_paused = on; }
    void SetCalibrationUpdates(bool on) { m_calibrationUpdates = on; }

    void KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size) override;
    void KvPRCompletedBuffer(unsigned char *buffer, std::uint32_t length) override;
    void KvPRAbandonedBuffer(unsigned char *buffer) override;
    void KvPRStatusNoVideo() override
    {
        if (m_client)
            m_client->NoVideoReceived(kNoVideoMs);
    }
    void KvPRStatusBufferOverflow(int, int requiredSize) override
    {
        SourceLog("ReceiverThreadprocAndCallback::KvPRStatusBufferOverflow(): required size: %d\n", requiredSize);
    }
    void KvPRStatusSliceDropped(int, int, int, int) override
    {
        SourceLog("ReceiverThreadprocAndCallback::KvPRStatusSliceDropped()\n");
    }
    void KvPRStatusOutOfMemory(bool *answer) override
    {
        SourceLog("ReceiverThreadprocAndCallback::KvPRStatusOutOfMemory()\n");
        *answer = true;
    }
    void KvPRStatusSocketError(int error, bool *answer) override
    {
        SourceLog("ReceiverThreadprocAndCallback::KvPRStatusSocketError(): err: %d\n", error);
        *answer = true;
    }
    void KvPRStatusExit() override { SourceLog("ReceiverThreadprocAndCallback::KvPRStatusExit()\n"); }
    void KvPRStatusInvalidPacket(int, int, int totalSize) override
    {
        SourceLog("ReceiverThreadprocAndCallback::KvPRStatusInvalidPacket(): total size is: %d\n", totalSize);
    }

private:
    // One slot for a lent buffer. The sample reference keeps the memory alive while the receiver
    // writes into it, and the raw pointer is the key by which the receiver gives it back. A free
    // slot keeps its old pointer until it is filled again.
    struct BufferEntry
    {
        ZEB::IPtr<RCSample> sample;
        bool inUse;
        unsigned char *buffer;
        std::uint32_t length;
    };

    void SetChannel(CKvPChannel const &channel);
    void RunImpl();
    // The entry lent with `buffer`, searched from the last; null when none.
    BufferEntry *Lent(unsigned char *buffer);
    void Assemble(ZEB::IPtr<RCSample> const &sample, std::uint32_t length);

    DefaultFeedwell *m_owner;
    AbsFeedwellClient *m_client;
    std::atomic<bool> m_started, m_paused;

    // Guards the receiver pointer, the channel and the two switch flags.
    std::mutex m_lock;
    CKvPChannel m_channel;
    // Tells Run that the receiver was stopped for a switch; without it that stop would look like
    // an ordinary end.
    bool m_switchRequested;
    std::atomic<bool> m_running;
    // False from the moment a channel is stored until RunImpl takes it up; SwitchChannel waits for
    // the change.
    bool m_channelSwitched;

    // Set by Flush on another thread, taken by the next image on the reception thread.
    std::atomic<bool> m_resetBase;
    std::atomic<bool> m_calibrationUpdates;

    // The callbacks' own (reception thread only).
    std::vector<BufferEntry> m_buffers;
    // Lens samples still short of planes, at most one for each lens number.
    std::map<int, ZEB::IPtr<RCLensSample>> m_pending;
    // Time and sequence number of the first valid image after the start or a Flush. Images from
    // before it are dropped as negative.
    std::uint64_t m_baseTime;
    std::uint32_t m_baseSeq;
    bool m_firstSeen;
    std::uint32_t m_droppedPaused, m_droppedBeforeStart, m_droppedNegative;

    // Declared last, destroyed first (see the destructor).
    std::unique_ptr<CKvPReceiver> m_receiver;
};

void DefaultFeedwell::ReceiverThreadprocAndCallback::Run(AbsFeedwellClient *client, CKvPChannel const &channel)
{
    m_client = client;
    m_running = true;
    SourceLog("ReceiverThreadprocAndCallback::Run() thread running\n");
    // Clears m_running on every way out, also when MakeReceiver throws for a bad channel.
    // Otherwise a SwitchChannel waiting on that flag would never return.
    struct Ended
    {
        std::atomic<bool> &running;
        ~Ended()
        {
            running = false;
            SourceLog("ReceiverThreadprocAndCallback::Run() thread returning\n");
        }
    } ended{m_running};
    SetChannel(channel);
    bool again;
    do {
        RunImpl();
        {
            // Reading and clearing in one hold makes a request good for one more round; a flag
            // left set would start another round after a later Stop.
            std::lock_guard<std::mutex> lock(m_lock);
            again = m_switchRequested;
            m_switchRequested = false;
        }
        SourceLog("ReceiverThreadprocAndCallback::Run() RunImpl() returned.  %s\n",
                  again ? "Rerunning to start receiving on new channel" : "Exiting");
    } while (again);
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::SetChannel(CKvPChannel const &channel)
{
    SourceLog("ReceiverThreadprocAndCallback::SetChannel(): Setting channel to ADDR=%s, NIC=%s\n",
              channel.GetMcastAddrString().c_str(), channel.GetNICName().c_str());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_channel = channel;
        m_channelSwitched = false;
    }
    SourceLog("ReceiverThreadprocAndCallback::SetChannel(): complete\n");
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::RunImpl()
{
    // Receive blocks, so it must run without the lock, which Stop, Flush and SwitchChannel need to
    // reach the receiver. The raw pointer stays valid meanwhile, because during Run only this
    // thread replaces or clears m_receiver.
    CKvPReceiver *receiver;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Set in the same hold that reads m_channel, so a waiting SwitchChannel is released only
        // once the stored channel has been taken up.
        m_channelSwitched = true;
        m_receiver = m_owner->MakeReceiver(this, m_channel);
        receiver = m_receiver.get();
        SourceLog("ReceiverThreadprocAndCallback::RunImpl(): receiving on channel ADDR=%s, NIC=%s\n",
                  m_channel.GetMcastAddrString().c_str(), m_channel.GetNICName().c_str());
    }
    if (receiver->OpenChannel()) {
        if (!receiver->Receive())
            SourceLog("ReceiverThreadprocAndCallback::RunImpl(): Video reciever reports a failure, possibly irrelevent "
                      "error message: %s\n",
                      std::strerror(errno));
        receiver->CloseChannel();
    } else {
        SourceLog("ReceiverThreadprocAndCallback::RunImpl(): Video receiver open channel failed: %s\n",
                  std::strerror(errno));
    }
    // The pointer is cleared under the lock, but the receiver is destroyed when the function ends,
    // after the lock is free. Closing it hands buffers back, and other threads need not wait for
    // that.
    std::unique_ptr<CKvPReceiver> gone;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        gone = std::move(m_receiver);
    }
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::SwitchChannel(CKvPChannel const &channel)
{
    SourceLog("ReceiverThreadprocAndCallback::SwitchChannel(): Switch channel to ADDR=%s, NIC=%s\n",
              channel.GetMcastAddrString().c_str(), channel.GetNICName().c_str());
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_channel = channel;
        m_channelSwitched = false;
        if (m_receiver) {
            // Run cannot read the flag before this hold ends, so the stopped receiver leads to a
            // new round and not to an exit. With no receiver in place there is nothing to stop,
            // and only the stored channel changes.
            m_switchRequested = true;
            m_receiver->Stop();
        }
    }
    // Waits in steps of 50 ms. The lock is released before each sleep because RunImpl needs it to
    // set m_channelSwitched, and the m_running test ends the wait when Run has left its loop.
    while (m_running) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_channelSwitched) {
                SourceLog("ReceiverThreadprocAndCallback::SwitchChannel() complete.  Receiver thread has switched "
                          "channels\n");
                return;
            }
        }
        SourceLog("ReceiverThreadprocAndCallback::SwitchChannel(): Polling for receiver thread to switch channels...\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    SourceLog("ReceiverThreadprocAndCallback::SwitchChannel() complete.  Receiver thread has exited or has not yes "
              "started\n");
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::Flush()
{
    SourceLog("ReceiverThreadprocAndCallback::Flush(): called\n");
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_receiver)
            m_receiver->Flush();
    }
    m_resetBase = true;
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::Stop()
{
    SourceLog("ReceiverThreadprocAndCallback::Stop(): called\n");
    {
        // Only asks the receiver to stop; Run returns later, when Receive has come back. The lock
        // keeps RunImpl from taking the receiver away during the call.
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_receiver)
            m_receiver->Stop();
    }
    SourceLog("ReceiverThreadprocAndCallback::Stop(): complete\n");
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size)
{
    // Each loan gets a new sample, so an image already handed on is not overwritten by the next
    // one. If the allocation fails, the receiver gets null with size 0 and no slot is recorded.
    ZEB::IPtr<RCSample> sample;
    try {
        sample = ZEB::IPtr<RCSample>::adopt(new RCSample(kBufferSize, kNoTimeStamp));
    } catch (std::bad_alloc const &) {
        SourceLog("ReceiverThreadprocAndCallback::KvPRGetBuffer(): Failure allocating sample of size %lu\n",
                  static_cast<unsigned long>(kBufferSize));
        *buffer = nullptr;
        *size = 0;
        return;
    }
    BufferEntry entry{sample, true, sample->GetSampleBuffer(), kBufferSize};
    *buffer = entry.buffer;
    *size = entry.length;
    // Free slots are used before the list grows, so its length is the largest number of buffers
    // out at once: with three out and one returned, the next loan takes that slot and the list
    // stays at three.
    for (BufferEntry &e : m_buffers)
        if (!e.inUse) {
            e = entry;
            return;
        }
    m_buffers.push_back(entry);
}

DefaultFeedwell::ReceiverThreadprocAndCallback::BufferEntry *
DefaultFeedwell::ReceiverThreadprocAndCallback::Lent(unsigned char *buffer)
{
    // The inUse test matters because a free slot keeps its old pointer, and a new sample may be
    // allocated at the same address. The index is tested before it is lowered, so the unsigned
    // count stops at slot 0.
    for (std::size_t i = m_buffers.size(); i-- > 0;)
        if (m_buffers[i].inUse && m_buffers[i].buffer == buffer)
            return &m_buffers[i];
    return nullptr;
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::KvPRAbandonedBuffer(unsigned char *buffer)
{
    BufferEntry *e = Lent(buffer);
    if (!e) {
        SourceLog("ReceiverThreadprocAndCallback::KvPRAbandonedBuffer(): could not find returned buffer: %p\n",
                  static_cast<void *>(buffer));
        return;
    }
    // Releases the memory now instead of when the slot is next filled.
    e->sample = nullptr;
    e->inUse = false;
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::KvPRCompletedBuffer(unsigned char *buffer, std::uint32_t length)
{
    BufferEntry *e = Lent(buffer);
    if (!e) {
        SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): Internal error, did not find buffer %p in "
                  "buffer list\n",
                  static_cast<void *>(buffer));
        return;
    }
    // The slot is emptied before the image is examined, so the early returns below need no
    // cleanup: the local reference goes and a dropped image with it.
    ZEB::IPtr<RCSample> sample = std::move(e->sample);
    e->sample = nullptr;
    e->inUse = false;
    if (length > sample->GetCapacity())
        return;  // a receiver never completes more than it was lent
    sample->ResizeSample(length);
    Assemble(sample, length);
}

void DefaultFeedwell::ReceiverThreadprocAndCallback::Assemble(ZEB::IPtr<RCSample> const &sample, std::uint32_t length)
{
    // Both flags are read once, so the decision and the counting agree even if another thread
    // changes them now. An image that is paused and not started counts in both counters.
    bool const paused = m_paused, started = m_started;
    if (paused || !started) {
        if (paused && CountDrop(m_droppedPaused))
            SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): deleted %lu samples due to sample "
                      "delivery being paused\n",
                      static_cast<unsigned long>(kReportPeriod));
        if (!started && CountDrop(m_droppedBeforeStart))
            SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): deleted %lu samples due to presentation "
                      "not being started\n",
                      static_cast<unsigned long>(kReportPeriod));
        return;
    }
    CJPEGWrapper frame(sample->GetSampleBuffer(), length);
    std::uint32_t seq = 0;
    CTimeCode tc;
    int lens = -1;
    tagColorPlaneIdType plane = eGray;
    unsigned short x = 0, y = 0, w = 0, h = 0;
    bool valid = frame.IsValid();
    if (valid) {
        try {
            seq = frame.GetSeq();
            tc = frame.GetTimeCode();
            lens = frame.GetLensNo();
            plane = frame.GetColorPlaneId();
            frame.GetSliceInfo(&x, &y, &w, &h);
        } catch (SystemError const &) {
            valid = false;  // the header its version declares is not all there
        }
    }
    // Lenses past the receiver's are refused like the packets that would carry them.
    if (!valid || lens < 0 || lens >= int(kLenses)) {
        SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): Invalid JPEG\n");
        return;
    }
    // Whole milliseconds, the rest cut off: 12 s and 345678 us give 12345. The product is taken in
    // 64 bits, as seconds times 1000 can pass the 32-bit range.
    std::uint64_t const ms = std::uint64_t(std::uint32_t(tc.sec())) * 1000 + std::uint32_t(tc.usec()) / 1000;
    // Tests and clears in one step, so a Flush that arrives just then is kept for the next image.
    // The flag is taken only after the header checks, so an invalid image cannot become the base.
    if (m_resetBase.exchange(false))
        m_firstSeen = false;
    if (!m_firstSeen) {
        m_baseTime = ms;
        m_baseSeq = seq;
        m_firstSeen = true;
    }
    // With a base of 50000 ms, an image at 50040 gets time 40 and one at 49990 is dropped. By
    // sequence number the base serves only for the drop test: with base 700, image 702 gets 702,
    // not 2.
    bool const byTime = m_owner->IndexByTime();
    if (byTime ? ms < m_baseTime : seq < m_baseSeq) {
        if (CountDrop(m_droppedNegative))
            SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): deleted %lu samples due to \"negative\" "
                      "timecodes\n",
                      static_cast<unsigned long>(kReportPeriod));
        return;
    }
    std::uint32_t const t = byTime ? std::uint32_t(ms - m_baseTime) : seq;

    MapOfMetadata metadata;
    SampleAttributesMetadata::TimeVal tv = {tc.sec(), tc.usec()};
    metadata.AddMetadataObjectInstance(new SampleAttributesMetadata(tv, seq), true);
    metadata.AddMetadataObjectInstance(new SliceMetadata(x, y, w, h), true);
    if (m_owner->PTZEnabled() && frame.IsPTZLens()) {
        double azimuth = 0, elevation = 0;
        float fov = 0;
        bool valid1 = false, valid2 = false, valid3 = false;
        frame.GetPTZAzimuth(&azimuth, &valid1);
        frame.GetPTZElevation(&elevation, &valid2);
        frame.GetPTZAFoV(&fov, &valid3);
        metadata.AddMetadataObjectInstance(
            new MirrorMetadata(azimuth, elevation, fov, frame.IsMirroredLens(), frame.IsRotatingLens()), true);
    }
    // Must come before the image joins its lens sample, since the last missing plane leads to
    // delivery within this same call.
    sample->AddMetadataObjectInstances(metadata);

    // If the lens sample under way refuses the image, it is discarded and the second attempt puts
    // the image into an empty one. The first gaps in a set thus cost that set, not the image that
    // follows. A second refusal discards the new sample as well.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ZEB::IPtr<RCLensSample> &pending = m_pending[lens];
        if (!pending)
            pending = ZEB::IPtr<RCLensSample>::adopt(new RCLensSample(kNoTimeStamp));
        if (pending->AddSample(sample->GetISample(), plane, seq, false)) {
            m_owner->GetAttitudeSample(t, frame);
            m_owner->GetGPSSample(t, frame);
            break;
        }
        m_pending.erase(lens);
        SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): Could not complete lens sample, failed adding "
                  "lens color %d at seqNum: %d\n",
                  int(plane), int(seq));
    }
    // Looked up again because after two refusals the entry is gone. A set still short of planes
    // stays in the map for the next image of this lens.
    auto i = m_pending.find(lens);
    if (i == m_pending.end() || !i->second->IsComplete())
        return;
    // Taken out of the map before it is delivered, so the next image of this lens begins a new
    // set.
    ZEB::IPtr<RCLensSample> done = std::move(i->second);
    m_pending.erase(i);
    // The stream has to exist before the delivery below, so this runs first for every finished
    // lens sample.
    m_owner->ConstructLensStream(lens, frame.IsPTZLens(), AbsFeedwellClient::eLensSample);
    if (m_calibrationUpdates) {
        // An unusable calibration costs only the update; the exception stops here and the lens
        // sample is still delivered.
        try {
            m_owner->UpdateCalibration(frame);
        } catch (SystemError const &) {
            SourceLog("ReceiverThreadprocAndCallback::KvPRCompletedBuffer(): the camera header of lens %d at %u holds "
                      "an unusable calibration\n",
                      lens, unsigned(t));
        }
    }
    m_owner->DeliverLensSample(lens, t, done->GetISample());
    m_owner->PutControlPacket();
}

DefaultFeedwell::DefaultFeedwell() : DefaultFeedwell(CKvPChannel("", "", 1)) {}

DefaultFeedwell::DefaultFeedwell(CKvPChannel const &channel)
    : m_channel(channel), m_startRequested(false), m_runEnded(false)
{
    // A live broadcast has no known end, so the session is given a length of one hour from
    // construction: 3600 s, or 3600000 ms.
    m_sessionStart = CTimeCode::Now();
    m_sessionStop = m_sessionStart;
    m_sessionStop += CTimeCode(3600, 0);
}

DefaultFeedwell::~DefaultFeedwell() = default;

std::unique_ptr<CKvPReceiver> DefaultFeedwell::MakeReceiver(CKvPReceiverClient *client, CKvPChannel const &channel)
{
    return std::unique_ptr<CKvPReceiver>(new CKvPReceiver(client, channel, kLenses, kNoVideoMs));
}

boost::shared_ptr<DefaultFeedwell::ReceiverThreadprocAndCallback> DefaultFeedwell::ReceiverClient() const
{
    // The copy keeps the object alive for the caller even if Run drops its pointer meanwhile, and
    // lets the caller wait on it without holding this lock.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_receiverClient;
}

CKvPChannel DefaultFeedwell::GetChannel() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_channel;
}

void DefaultFeedwell::Run(AbsFeedwellClient *client, unsigned long ms) { Run(client, GetChannel(), ms); }

void DefaultFeedwell::Run(AbsFeedwellClient *client, CKvPChannel const &channel, unsigned long)
{
    m_client = client;
    // Cleared at the start so that StartDeliveringSamples waits for this Run's client and is not
    // turned away by the end of an earlier one.
    m_runEnded = false;
    boost::shared_ptr<ReceiverThreadprocAndCallback> rc(new ReceiverThreadprocAndCallback(this));
    rc->SetCalibrationUpdates(IsCalibrationUpdatesEnabled());
    // Read before the client is published below. StartDeliveringSamples sets the flag first and
    // looks for the client afterwards, so a start is either seen here or finds the client. The
    // flag is not cleared again, so a later Run delivers from its beginning.
    if (m_startRequested)
        rc->SetStarted();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_receiverClient = rc;
    }
    try {
        // Holds the thread until reception ends. A channel refused by MakeReceiver, at the start
        // or after a switch, ends the Run with a log line.
        rc->Run(client, channel);
    } catch (BadParametersError const &e) {
        SourceLog("DefaultFeedwell::Run(): FAILED to start. %s.\n", e.what());
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_receiverClient.reset();
    }
    m_runEnded = true;
}

void DefaultFeedwell::SwitchChannel(CKvPChannel const &channel)
{
    boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient();
    if (!rc) {
        SourceLog("DefaultFeedwell::SwitchChannel(): FAILED channel switch -- no receiver to switch channels of\n");
        return;
    }
    rc->SwitchChannel(channel);
    // Kept for a later Run that names no channel. The lock is taken only now because the switch
    // above can wait for the reception thread.
    std::lock_guard<std::mutex> lock(m_lock);
    m_channel = channel;
}

void DefaultFeedwell::Flush()
{
    SourceLog("DefaultFeedwell::Flush(): called\n");
    if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient())
        rc->Flush();
}

void DefaultFeedwell::StartDeliveringSamples()
{
    // Set before the search, so a Run that has not yet built its client finds it. The loop then
    // tries at most 200 times, 10 ms apart, and gives up early when the last Run has ended.
    m_startRequested = true;
    // Run may be about to build its receiver client; a Run that ended has none to wait for.
    for (unsigned waited = 0; waited < kStartWaitMs; waited += 10) {
        if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient()) {
            rc->SetStarted();
            return;
        }
        if (m_runEnded)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void DefaultFeedwell::PauseDeliveringSamples()
{
    if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient()) {
        SourceLog("ReceiverThreadprocAndCallback::PauseSampleDelivery(): called\n");
        // Reception goes on during a pause and Assemble drops the images. The state lives in the
        // receiver client, so the next Run begins unpaused.
        rc->SetPaused(true);
    }
}

void DefaultFeedwell::ResumeDeliveringSamples()
{
    if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient()) {
        SourceLog("ReceiverThreadprocAndCallback::ResumeSampleDelivery(): called\n");
        rc->SetPaused(false);
    }
}

void DefaultFeedwell::Stop()
{
    if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient())
        rc->Stop();
}

void DefaultFeedwell::EnableCalibrationUpdates(bool on)
{
    // The base keeps the setting for the next Run; the receiver client has a flag of its own,
    // which is what the reception thread reads.
    AbsFeedwell::EnableCalibrationUpdates(on);
    if (boost::shared_ptr<ReceiverThreadprocAndCallback> rc = ReceiverClient())
        rc->SetCalibrationUpdates(on);
}

}  // namespace local
