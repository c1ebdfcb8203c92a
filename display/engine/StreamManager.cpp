/*
 * Connects a sample source, run on its own thread, to a presentation and a display. The source
 * announces streams and delivers samples through a ReceptionClient; the manager gives each stream
 * an id, registers it with the presentation and files samples in it by time, after joining bitmap
 * planes into one lens sample. Requests travel the other way, from CStreamControl through the
 * manager to the current source. m_lock guards the stream table, the sources and the presentation,
 * and is not held while the presentation or a source is called. Installing another presentation
 * stops reception first and starts it again afterwards.
 */
#include "display/engine/StreamManager.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "platform/win32/ThreadName.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/SampleRequest.h"
#include "playback/StreamHeader.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// The mutex is not recursive: code that holds a Guard on m_lock must not call a method that takes
// one too, such as GetCurrentSource() or Presentation(), or it deadlocks.
typedef boost::lock_guard<boost::mutex> Guard;

// Sizes m_lensSlots and bounds the index in DeliverBMPSample(), so bitmaps are accepted for ids 0
// to 20.
constexpr unsigned long kLensSlots = 21;

// Gives the error's text for logs and exceptions; the buffer starts zeroed, so a null error yields
// an empty string.
std::string ErrorText(ZEB::ErrorPtr const &error)
{
    char text[512] = {};
    if (error)
        error->GetAsciiString(text, sizeof text);
    return text;
}

}  // namespace

// ----- CStreamControl -----

template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    displayDebugString("CStreamControl::QuertyInterface() called\n");
    // Both ids yield the same object, handed out as IUnknown. out may be null when the caller only
    // asks whether the interface is supported; for any other id a given out is reset, so no stale
    // pointer stays beside the error.
    if (iid == ZEB::IID_IStreamControl || iid == ZEB::IID_IUnknown) {
        if (out)
            *out = ZEB::IPtr<ZEB::IUnknown>::share(this);
        return ZEB::ErrorPtr();
    }
    if (out)
        out->reset();
    return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);
}

// An empty ErrorPtr means success throughout this class. Disabling is only logged; neither the
// manager nor the source is told.
template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::DisableStream()
{
    displayDebugString("CStreamControl::DisableStream() called\n");
    return ZEB::ErrorPtr();
}

template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::EnableStream(unsigned long)
{
    displayDebugString("CStreamControl::EnableStream() called\n");
    return ZEB::ErrorPtr();
}

// Path of a sample request: this control, then the manager, then RequestSample() on the manager's
// current source.
template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request)
{
    // The pointer is loaded once, so the test and the call use the same value. With a null manager
    // the request is dropped and success is still returned.
    if (Manager *manager = m_manager.load())
        manager->RequestStreamData(request);
    return ZEB::ErrorPtr();
}

template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::EnableStreamNoSeek()
{
    displayDebugString("CStreamControl::EnableStreamNoSeek() called\n");
    return ZEB::ErrorPtr();
}

template <class Manager>
ZEB::ErrorPtr CStreamControl<Manager>::ClearUndeliveredSampleQueue()
{
    displayDebugString("CStreamControl::ClearUndeliveredSampleQueue() called\n");
    return ZEB::ErrorPtr();
}

// The member bodies above are visible only in this source file, so this instantiation provides the
// code that other translation units link to.
template class CStreamControl<StreamManager>;

// ----- The client a reception thread runs with -----

// Forwards to the manager until it is disconnected; a thread given up on keeps it (and its
// source) alive, and everything it still asks is refused.
class StreamManager::ReceptionClient : public AbsFeedwellClient
{
public:
    // The manager is borrowed, not owned, so Disconnect() has to run before the manager is
    // destroyed.
    explicit ReceptionClient(StreamManager *manager) : m_manager(manager) {}

    // Waits for a forwarded call in progress on another thread, since those hold the same lock;
    // once this returns, no call reaches the manager through this client. The caller must not hold
    // the manager's m_lock: a forwarded call may be waiting for it while holding this one, and
    // both threads would hang.
    void Disconnect()
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        m_manager = nullptr;
    }

    bool NewLensVideoStream(unsigned long &id, SampleType type, unsigned lens, bool ptz, unsigned bitDepth,
                            unsigned width, unsigned height, float frameRate, unsigned long endTime,
                            unsigned compression, unsigned char *codecHeader, unsigned long codecHeaderSize) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        // After Disconnect() the answer is false and id keeps its old value.
        return m_manager && m_manager->NewLensVideoStream(id, type, lens, ptz, bitDepth, width, height, frameRate,
                                                          endTime, compression, codecHeader, codecHeaderSize);
    }
    bool NewVideoStream(unsigned long *id, SampleType const &type, int site, float const &frameRate,
                        unsigned long const &duration) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager && m_manager->NewVideoStream(id, type, site, frameRate, duration);
    }
    unsigned long AddNewAudioStream(unsigned long sampleRate, unsigned short channels, unsigned short bitsPerSample,
                                    unsigned long blockValue, unsigned long endTime) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        // The manager also answers 0 when it makes no audio stream, so the source sees a
        // disconnected client as a refused stream.
        return m_manager ? m_manager->AddNewAudioStream(sampleRate, channels, bitsPerSample, blockValue, endTime) : 0;
    }
    bool DeliverSample(unsigned long id, std::uint64_t time, ZEB::ISample *sample) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager && m_manager->DeliverSample(id, time, sample);
    }
    bool DeliverSample(unsigned long id, std::uint64_t time, SampleType type, MapOfMetadata &metadata,
                       unsigned long usableWidth, unsigned long width, unsigned long height,
                       unsigned long bitsPerPixel, unsigned char *data, unsigned long size,
                       local::tagColorPlaneIdType plane) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager && m_manager->DeliverSample(id, time, type, metadata, usableWidth, width, height,
                                                     bitsPerPixel, data, size, plane);
    }
    void NoVideoReceived(unsigned long ms) override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        if (m_manager)
            m_manager->NoVideoReceived(ms);
    }
    void NewCalibrationEvent() override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        if (m_manager)
            m_manager->NewCalibrationEvent();
    }
    void PutControlPacket(std::string const &markup) override
    {
        // The manager's PutControlPacket() can throw; the exception passes through to the source,
        // and the guard frees the lock on the way.
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        if (m_manager)
            m_manager->PutControlPacket(markup);
    }
    void GetStreamInfo(unsigned long const &id, std::string *site, std::string *name) const override
    {
        // When disconnected, both strings stay as the caller left them, just as for an id the
        // manager does not know.
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        if (m_manager)
            m_manager->GetStreamInfo(id, site, name);
    }
    unsigned long AddRefStreamControl(unsigned long id) const override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager ? m_manager->AddRefStreamControl(id) : 0;
    }
    unsigned long ReleaseStreamControl(unsigned long id) const override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager ? m_manager->ReleaseStreamControl(id) : 0;
    }
    bool GetStreamIDFromSiteID(int site, int &id) const override
    {
        boost::lock_guard<boost::recursive_mutex> lock(m_lock);
        return m_manager && m_manager->GetStreamIDFromSiteID(site, id);
    }

private:
    // Recursive, so that a source may call the client again on the same thread from within a
    // forwarded call; PutControlPacket(), for one, calls back into the source. Mutable for the
    // const queries.
    mutable boost::recursive_mutex m_lock;
    // Null once disconnected and not set again; StartThread() makes a new client for each thread
    // instead.
    StreamManager *m_manager;
};

namespace {

// What a reception thread owns: its source and client stay alive as long as it runs.
struct ThreadContext
{
    StreamManager *manager;
    // Shared with the manager, because the thread may still be inside Run() after the manager has
    // given up waiting and dropped its own references.
    boost::shared_ptr<AbsFeedwell> source;
    boost::shared_ptr<StreamManager::ReceptionClient> client;
    // Copied when the thread is created, so the thread need not read it from a manager that may be
    // gone.
    unsigned long runTimeValue;
};

}  // namespace

// ----- Construction and control -----

StreamManager::StreamManager(local::AbsDisplay *display, ZEB::IPtr<ZEB::IPresentation> const &presentation,
                             boost::shared_ptr<AbsFeedwell> source, unsigned long runTimeValue)
    : m_display(display), m_presentation(presentation), m_nextId(0), m_thread(OSINDEPENDENT_INVALIDTHREADHANDLE),
      m_currentSource(source), m_channel("", "", 1), m_runTimeValue(runTimeValue), m_lensSlots(kLensSlots),
      m_lastControlTime(0), m_shutdownTries(20), m_shutdownWaitMs(1000), m_abandonedThreads(0)
{
    // No thread runs yet; receiveBroadcastPresentation() starts it. The defaults allow 20 tries of
    // 1000 ms each, so a stop can block for about 20 seconds.
    displayDebugString("Starting StreamManager()\n");
    if (source && m_display)
        source->SetCalibrationObject(m_display->getCalibrationCache());
}

StreamManager::~StreamManager()
{
    displayDebugString("StreamManager::~StreamManager() called %p\n", static_cast<void *>(this));
    // Reception must end before the controls are detached and the slots emptied, because calls
    // from the reception thread use both.
    Shutdown();
    // A presentation that outlives the manager may still release its stream controls: those it
    // holds stay (detached) for the rest of the process.
    for (auto &control : m_allControls)
        if (control->Detach())
            new boost::shared_ptr<StreamControl>(control);
    // Slots whose lens sample never became complete still hold the reference taken at its
    // creation; it is given up here.
    OSIndependentScopedLock lock(m_bitmapLock);
    for (LensSlot &slot : m_lensSlots)
        if (slot.sample) {
            slot.sample->Release();
            slot.sample = nullptr;
        }
}

// At least one try is kept, so 0 or -3 becomes 1. With none, ShutdownDataReception() would abandon
// the thread without ever asking the source to stop.
void StreamManager::SetShutdownTries(int tries, unsigned long waitMs)
{
    m_shutdownTries = tries < 1 ? 1 : tries;
    m_shutdownWaitMs = waitMs;
}

// Returns a shared copy, so the caller can use the source after m_lock is released even if another
// one is installed meanwhile. May be empty, hence the test at each use.
boost::shared_ptr<AbsFeedwell> StreamManager::GetCurrentSource() const
{
    Guard lock(m_lock);
    return m_currentSource;
}

std::size_t StreamManager::StreamCount() const
{
    Guard lock(m_lock);
    return m_streams.size();
}

// Like GetCurrentSource(), a copy that stays valid outside the lock. It is empty after Shutdown(),
// and the stream-making methods then refuse.
ZEB::IPtr<ZEB::IPresentation> StreamManager::Presentation() const
{
    Guard lock(m_lock);
    return m_presentation;
}

void StreamManager::receiveBroadcastPresentation(local::CKvPChannel const &channel)
{
    displayDebugString("StreamManager::receiveBroadcastPresentation() called, receiving on channel '%s', on adapter "
                       "'%s'\n",
                       channel.GetGroup().c_str(), channel.GetAdapter().c_str());
    // Only remembered here, for the restart in installPresentation(), which passes m_channel
    // itself back in. The source is not told of it; switchBroadcastChannel() does that.
    m_channel = channel;
    // The control stream takes its id before the source can announce any stream.
    AddInteractivityStream();
    StartThread();
    displayDebugString("StreamManager::receiveBroadcastPresentation() presentation is ready to receive video data\n");
}

// Must be called with no reception thread running, since m_thread and m_threadClient are
// overwritten; installPresentation() ensures this through ShutdownDataReception().
void StreamManager::StartThread()
{
    boost::shared_ptr<AbsFeedwell> source;
    {
        Guard lock(m_lock);
        // A source staged by switchFeedwell() becomes current only here, at a thread start. Until
        // then m_currentSource is the one the old thread runs, which is the one that has to be
        // stopped.
        if (m_pendingSource) {
            m_currentSource = m_pendingSource;
            m_pendingSource.reset();
        }
        source = m_currentSource;
        // A new client for every thread: a disconnected one must stay dead, or an abandoned thread
        // could reach the manager again.
        m_threadClient.reset(new ReceptionClient(this));
    }
    // The new thread takes ownership of the context and deletes it as its last step.
    ThreadContext *context = new ThreadContext{this, source, m_threadClient, m_runTimeValue};
    m_thread = OSIndependentCreateThread(0, &StreamManager::ThreadLauncherShim, context, eOSIndependentThreadRun);
    // No thread exists to delete the context, so it is deleted here. The invalid handle makes a
    // later ShutdownDataReception() skip the wait.
    if (m_thread == OSINDEPENDENT_INVALIDTHREADHANDLE) {
        displayDebugString("StreamManager::receiveBroadcastPresentation(): ERROR: cannot start the reception thread\n");
        delete context;
    }
}

// Works from the context alone and does not touch the manager, which may be destroyed before an
// abandoned thread gets here.
void StreamManager::ThreadLauncherShim(void *argument)
{
    ThreadContext *context = static_cast<ThreadContext *>(argument);
    SetThreadName("StreamManager Feedwell");
    // An exception must not leave the thread function, as that would end the process; it is logged
    // and the thread finishes normally. This also covers what the manager throws from
    // PutControlPacket() if the source lets it pass.
    try {
        if (context->source)
            context->source->Run(context->client.get(), context->runTimeValue);
    } catch (std::exception const &e) {
        displayDebugString("StreamManager::ThreadProc(): the sample source stopped with an exception: %s\n", e.what());
    } catch (...) {
        displayDebugString("StreamManager::ThreadProc(): the sample source stopped with an unknown exception\n");
    }
    // Drops the thread's share of source and client. After an abandoned stop it can be the last
    // one, and the source is then destroyed on this thread.
    delete context;
}

// Runs reception on the calling thread and returns when the source's Run() ends or throws.
void StreamManager::ThreadProc()
{
    SetThreadName("StreamManager Feedwell");
    try {
        StartVideoBroadcastReceiver();
    } catch (std::exception const &e) {
        displayDebugString("StreamManager::ThreadProc(): the sample source stopped with an exception: %s\n", e.what());
    } catch (...) {
        displayDebugString("StreamManager::ThreadProc(): the sample source stopped with an unknown exception\n");
    }
}

// Promotes a staged source as StartThread() does, but gives Run() the manager itself instead of a
// ReceptionClient. Disconnect() therefore has no hold on this run, and the manager must outlive
// it.
void StreamManager::StartVideoBroadcastReceiver()
{
    boost::shared_ptr<AbsFeedwell> source;
    {
        Guard lock(m_lock);
        if (m_pendingSource) {
            m_currentSource = m_pendingSource;
            m_pendingSource.reset();
        }
        source = m_currentSource;
    }
    // Run() blocks for as long as the source delivers, so m_lock has to be free by now: the
    // source's calls into the manager take it.
    if (source)
        source->Run(this, m_runTimeValue);
}

// Changes channel while the reception thread keeps running; streams, ids and presentation stay as
// they are.
void StreamManager::switchBroadcastChannel(local::CKvPChannel const &channel)
{
    displayDebugString("StreamManager::switchBroadcastChannel() called, switching to channel '%s', on adapter '%s'\n",
                       channel.GetGroup().c_str(), channel.GetAdapter().c_str());
    m_channel = channel;
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->SwitchChannel(channel);
    // Flushed after the source has switched; the other way round, samples of the old channel could
    // still arrive behind the flush.
    if (m_display)
        m_display->flushAllSamples(0);
    displayDebugString("StreamManager::switchBroadcastChannel() spherical display has flushed all samples\n");
}

void StreamManager::Flush()
{
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->Flush();
}

void StreamManager::PresentationClockStarted()
{
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->StartDeliveringSamples();
}

void StreamManager::PauseSampleDelivery()
{
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->PauseDeliveringSamples();
}

void StreamManager::ResumeSampleDelivery()
{
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->ResumeDeliveringSamples();
}

// Goes to the current source even when another is staged, because the staged one is not running
// yet.
void StreamManager::RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request)
{
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        source->RequestSample(request);
}

// Only stages the source; reception goes on undisturbed until the next StartThread(). A null
// argument stages the current source again, which also cancels an earlier staged one. Returns the
// source that will run next.
boost::shared_ptr<AbsFeedwell> StreamManager::switchFeedwell(boost::shared_ptr<AbsFeedwell> source)
{
    Guard lock(m_lock);
    m_pendingSource = source ? source : m_currentSource;
    return m_pendingSource;
}

// Unlike switchFeedwell() this takes effect at once: it stops reception, replaces the current
// source and forgets a staged one. It does not start a thread. With null the current source stays.
void StreamManager::SwapSource(boost::shared_ptr<AbsFeedwell> source)
{
    // Before the Guard, since the shutdown takes m_lock itself, and before the exchange, since it
    // has to stop the old source.
    ShutdownDataReception();
    Guard lock(m_lock);
    if (source)
        m_currentSource = source;
    m_pendingSource.reset();
}

// The source is staged first, because installPresentation() ends in StartThread(), which picks it
// up.
void StreamManager::newSession(ZEB::IPtr<ZEB::IPresentation> const &presentation, boost::shared_ptr<AbsFeedwell> source)
{
    switchFeedwell(source);
    installPresentation(presentation);
}

// Replaces the presentation in a fixed order: stop the samples, stop the old presentation's
// threads, exchange the state, let go of the old presentation, start again on the last channel.
void StreamManager::installPresentation(ZEB::IPtr<ZEB::IPresentation> const &presentation)
{
    ShutdownDataReception();
    ZEB::IPtr<ZEB::IPresentation> old;
    {
        Guard lock(m_lock);
        old = m_presentation;
    }
    // Called without m_lock, because the presentation's threads may be in a stream control and
    // need that lock through RequestStreamData(); holding it here could keep them from ending.
    if (old)
        old->StopAllPresentationThreads();
    {
        Guard lock(m_lock);
        m_presentation = presentation;
        // Ids start again at 0 for the new presentation, so its control stream gets 0 and the
        // source's first stream 1. The old controls stay alive in m_allControls.
        m_nextId = 0;
        m_streams.clear();
        m_controlStream.reset();
        m_controlStreamControl.reset();
    }
    // The reference is dropped outside the lock, so a presentation destroyed here may still call
    // into the manager.
    old.reset();
    receiveBroadcastPresentation(m_channel);
}

// Stops the reception thread, or cuts it off if it will not stop; either way no call from it
// reaches the manager afterwards. Without a thread it does nothing, so repeated calls are
// harmless. It must not be called with m_lock held, nor from the reception thread, which would
// wait for itself.
void StreamManager::ShutdownDataReception()
{
    displayDebugString("StreamManager::ShutdownDataReception() entered\n");
    if (m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE) {
        boost::shared_ptr<AbsFeedwell> source = GetCurrentSource();
        bool exited = false;
        // The stop is repeated on each try, not just waited for, so a source that missed the first
        // one gets another. With the defaults a thread that ends during the third wait costs
        // between two and three seconds.
        for (int attempt = 0; attempt < m_shutdownTries && !exited; ++attempt) {
            displayDebugString("StreamManager::ShutdownDataReception() having sample source stop producing samples\n");
            if (source) {
                source->Stop();
                // A request that is already cancelled ends the source's timed wait for one, so
                // that its loop sees the stop now; it serves no cancelled request.
                boost::shared_ptr<ZEB::ISampleRequest> wake(new SampleRequest(0xFFFFFFFFul, 0, 0));
                wake->CancelRequest();
                source->RequestSample(wake);
            }
            switch (OSIndependentWaitForThreadToExit(m_thread, m_shutdownWaitMs)) {
            case eOSIndependentThreadEnded:
                displayDebugString("StreamManager::ShutdownDataReception(): Thread exited. Try %d.\n", 20);
                exited = true;
                break;
            case eOSIndependentThreadTimeout:
                displayDebugString("StreamManager::ShutdownDataReception(): timed out waiting for thread.  Try %d.  "
                                   "Retrying...\n",
                                   attempt);
                break;
            // A failed wait says nothing about the thread, and more tries would not help, so the
            // loop ends as if it had exited. The Disconnect() below still protects the manager if
            // it is running.
            default:
                displayDebugString("StreamManager::ShutdownDataReception(): ERROR waiting for thread to exit\n");
                exited = true;
                break;
            }
        }
        // Taken out under m_lock but disconnected after it is released, since Disconnect() may
        // have to wait for a forwarded call that needs m_lock.
        boost::shared_ptr<ReceptionClient> client;
        {
            Guard lock(m_lock);
            client = m_threadClient;
            m_threadClient.reset();
        }
        if (!exited) {
            displayDebugString("StreamManager::ShutdownDataReception(): ERROR: receiver thread hasn't exited after %d "
                               "tries.  Aborting and continuing as if it did but this will probably cause problems "
                               "(including crashes) later on\n",
                               20);
            // Detached, never suspended: it keeps its source and client, and the client refuses
            // everything from now on.
            ++m_abandonedThreads;
        }
        if (client)
            client->Disconnect();
        // Closing the handle does not end the thread. The invalid value marks that none is
        // running, which the next shutdown relies on.
        OSIndependentCloseThreadHandle(m_thread);
        m_thread = OSINDEPENDENT_INVALIDTHREADHANDLE;
    }
    displayDebugString("StreamManager::ShutdownDataReception() returning\n");
}

// Ends reception and lets go of the streams and the presentation. It can run more than once, as
// the destructor calls it again.
void StreamManager::Shutdown()
{
    displayDebugString("StreamManager::Shutdown() called %p\n", static_cast<void *>(this));
    ShutdownDataReception();
    // These locals take over the last references and outlive the Guard's scope, so the control
    // stream and then the presentation are released with m_lock free.
    ZEB::IPtr<ZEB::IPresentation> presentation;
    ZEB::IPtr<ZEB::IStream> control;
    {
        Guard lock(m_lock);
        m_streams.clear();
        control = m_controlStream;
        m_controlStream.reset();
        presentation = m_presentation;
        m_presentation.reset();
    }
}

// ----- Streams -----

unsigned long StreamManager::TakeId(boost::shared_ptr<StreamControl> &control)
{
    // The id is used up even if the stream is refused later, so ids can have gaps: if stream 2
    // fails, the next one is 3. The control also goes into m_allControls, which keeps it alive for
    // a presentation that was given only its raw pointer.
    Guard lock(m_lock);
    unsigned long id = m_nextId++;
    control.reset(new StreamControl(this, id));
    m_allControls.push_back(control);
    return id;
}

// Registers a stream and reports its id through id, which is written only on success. The record
// enters the table after the presentation has accepted the stream, so a refused one leaves no
// trace but its used id.
bool StreamManager::NewVideoStream(unsigned long *id, SampleType const &type, int site, float const &frameRate,
                                   unsigned long const &duration)
{
    displayDebugString("%s:%i Constructing new stream.\n", "StreamManager::NewVideoStream", 854);
    boost::shared_ptr<StreamControl> control;
    unsigned long newId = TakeId(control);
    std::string typeName;
    // Picks the processor name by which the presentation handles the stream's samples.
    switch (type) {
    case eJpegVideo: typeName = ZEB::sJpegVideo; break;
    case eUncompressedBitmap: typeName = ZEB::sUncompressedBitmap; break;
    case eLensSample: typeName = ZEB::sLensSampleStream; break;
    case ePanoramicAudioVideo: typeName = ZEB::sPANPanoramicAudioVideo; break;
    // These kinds carry data and not pictures, and share the pass-through processor.
    case eHorizon:
    case eAttitude:
    case eGPS:
    case eInteractivity:
    case eViewportPath: typeName = ZEB::sPassThroughSampleProcessor; break;
    case eAudio:
        displayDebugString("Use StreamManager::AddNewAudioStream()\n");
        displayDebugString("StreamManager::NewVideoStream(): Unsuported sample type: %d\n", static_cast<int>(type));
        return false;
    default:
        displayDebugString("StreamManager::NewVideoStream(): Unsuported sample type: %d\n", static_cast<int>(type));
        return false;
    }
    // A local reference keeps the presentation alive through the call below, which is made without
    // m_lock.
    ZEB::IPtr<ZEB::IPresentation> presentation = Presentation();
    if (!presentation)
        return false;
    StreamRecord record;
    record.id = newId;
    record.site = std::to_string(site);
    record.control = control;
    char name[64];
    std::snprintf(name, sizeof name, "Stream: %lu", newId);
    // The presentation takes 16-bit stream numbers, while the table keeps the full id; the two
    // agree up to 65535.
    unsigned short number = static_cast<unsigned short>(newId);
    float rate = frameRate;
    std::uint32_t endTime = static_cast<std::uint32_t>(duration);
    std::uint32_t further = 0;
    ZEB::ErrorPtr error = presentation->AddSimpleVideoStream(number, name, typeName, rate, endTime, further,
                                                             control.get(), &record.stream);
    if (error) {
        displayDebugString("StreamManager::NewVideoStream(): Error adding video stream %d to presentation: %d\n",
                           static_cast<int>(newId), static_cast<int>(error->GetErrorCode()));
        return false;
    }
    {
        Guard lock(m_lock);
        m_streams[newId] = record;
    }
    *id = newId;
    return true;
}

// Like NewVideoStream(), but with a picture format and codec header, and for the four picture
// types only. The lens number becomes the stream's site.
bool StreamManager::NewLensVideoStream(unsigned long &id, SampleType type, unsigned lens, bool ptz, unsigned bitDepth,
                                       unsigned width, unsigned height, float frameRate, unsigned long endTime,
                                       unsigned compression, unsigned char *codecHeader,
                                       unsigned long codecHeaderSize)
{
    displayDebugString("StreamManager::NewLensVideoStream() type: %d, lens: %d, bPTZ:%d bit_depth:%d, width: %d, "
                       "height: %d\n",
                       static_cast<int>(type), static_cast<int>(lens), ptz ? 1 : 0, static_cast<int>(bitDepth),
                       static_cast<int>(width), static_cast<int>(height));
    boost::shared_ptr<StreamControl> control;
    unsigned long newId = TakeId(control);
    {
        // Entered before the presentation is asked, so GetStreamInfo() and GetStreamIDFromSiteID()
        // know the id while AddVideoStream() runs. Until the stream itself is filled in below,
        // StreamOf() finds none and samples for the id are refused.
        Guard lock(m_lock);
        StreamRecord &record = m_streams[newId];
        record.id = newId;
        record.site = std::to_string(lens);
        record.control = control;
    }
    std::string typeName;
    switch (type) {
    case eJpegVideo: typeName = ZEB::sJpegVideo; break;
    case eUncompressedBitmap: typeName = ZEB::sUncompressedBitmap; break;
    case eLensSample: typeName = ZEB::sLensSampleStream; break;
    case ePanoramicAudioVideo: typeName = ZEB::sPANPanoramicAudioVideo; break;
    default:
        displayDebugString("StreamManager::NewLensVideoStream(): Unsuported sample type: %d\n",
                           static_cast<int>(type));
        return false;
    }
    ZEB::IPtr<ZEB::IPresentation> presentation = Presentation();
    if (!presentation)
        return false;
    // An end time of 0 means that the source gave none; the stream then gets 10000, the value the
    // control stream also uses.
    if (endTime == 0)
        endTime = 10000;
    BITMAPINFOHEADER format;
    std::memset(&format, 0, sizeof format);
    // Size in bytes of a BITMAPINFOHEADER; the fields not set here stay zero from the memset.
    format.biSize = 40;
    format.biWidth = static_cast<std::int32_t>(width);
    format.biHeight = static_cast<std::int32_t>(height);
    format.biPlanes = 1;
    format.biBitCount = static_cast<std::uint16_t>(bitDepth);
    format.biCompression = compression;
    // Whole bytes per pixel times the area: 640 x 480 at 24 bits gives 640 * 3 * 480 = 921600.
    // Rows are counted without padding.
    format.biSizeImage = static_cast<std::uint32_t>(width * (bitDepth / 8) * height);
    char name[64];
    std::snprintf(name, sizeof name, "Stream: %lu", newId);
    ZEB::IPtr<ZEB::IStream> stream;
    ZEB::ErrorPtr error = presentation->AddVideoStream(
        static_cast<unsigned short>(newId), name, typeName, "", frameRate, &format, codecHeader,
        static_cast<int>(codecHeaderSize), static_cast<std::uint32_t>(endTime), 0, control.get(), &stream);
    if (error) {
        displayDebugString("StreamManager::NewLensVideoStream(): Error adding video stream %d to presentation: %d\n",
                           static_cast<int>(newId), static_cast<int>(error->GetErrorCode()));
        return false;
    }
    {
        Guard lock(m_lock);
        // Looked up again instead of using operator[], so that a table cleared during the unlocked
        // call does not gain a half-filled record.
        auto found = m_streams.find(newId);
        if (found != m_streams.end())
            found->second.stream = stream;
    }
    id = newId;
    return true;
}

// Returns the new id, or 0 for no stream. The presentation is checked before an id is taken, so
// without one no id is used up.
unsigned long StreamManager::AddNewAudioStream(unsigned long sampleRate, unsigned short channels,
                                               unsigned short bitsPerSample, unsigned long blockValue,
                                               unsigned long endTime)
{
    ZEB::IPtr<ZEB::IPresentation> presentation = Presentation();
    if (!presentation)
        return 0;
    boost::shared_ptr<StreamControl> control;
    unsigned long newId = TakeId(control);
    char name[64];
    std::snprintf(name, sizeof name, "Stream: %lu", newId);
    StreamRecord record;
    record.id = newId;
    // Audio has no lens, so it is filed under a fixed site; GetStreamIDFromSiteID(8) can therefore
    // find this stream.
    record.site = "8";
    record.control = control;
    ZEB::ErrorPtr error = presentation->AddAudioStream(
        static_cast<unsigned short>(newId), name, ZEB::sAudio, "", static_cast<std::uint32_t>(sampleRate), channels,
        bitsPerSample, static_cast<std::uint32_t>(blockValue), static_cast<std::uint32_t>(endTime), 0, 0,
        control.get(), &record.stream);
    if (error) {
        // A refused audio stream leaves the recording without sound, not without pictures: no
        // stream (0; the control stream always holds the first id).
        displayDebugString("Error adding audio stream to presentation\n");
        return 0;
    }
    Guard lock(m_lock);
    m_streams[newId] = record;
    return newId;
}

// Makes the stream that PutControlPacket() writes to. It is kept in m_controlStream and not in
// m_streams, so the id lookups do not find it.
void StreamManager::AddInteractivityStream()
{
    ZEB::IPtr<ZEB::IPresentation> presentation = Presentation();
    if (!presentation)
        return;
    boost::shared_ptr<StreamControl> control;
    unsigned long newId = TakeId(control);
    ZEB::IPtr<ZEB::IStream> stream;
    ZEB::ErrorPtr error = presentation->AddInteractivityMarkupStream(
        static_cast<unsigned short>(newId), "control stream", ZEB::sControl, "", std::map<std::string, bool>(), 10000,
        0, control.get(), &stream);
    if (error) {
        // Without a control stream the recording plays without its interactivity; control
        // documents are then dropped.
        displayDebugString("Error adding interactivity markup stream to presentation\n");
        displayDebugString("StreamManager::AddInteractivityStream(): %s\n", ErrorText(error).c_str());
        return;
    }
    displayDebugString("Success adding interactivity markup stream to presentation\n");
    // Set only on success; while m_controlStream is empty, PutControlPacket() returns early.
    Guard lock(m_lock);
    m_controlStreamControl = control;
    m_controlStream = stream;
}

// Empty both for an unknown id and for a lens stream still being created. The copy keeps the
// stream alive after m_lock is released.
ZEB::IPtr<ZEB::IStream> StreamManager::StreamOf(unsigned long id) const
{
    Guard lock(m_lock);
    auto found = m_streams.find(id);
    return found == m_streams.end() ? ZEB::IPtr<ZEB::IStream>() : found->second.stream;
}

// Shared last step of the delivery paths; where only names the caller in the log. Returns true
// only if the stream took the sample, and leaves the caller's own reference to the caller.
bool StreamManager::AddToStream(unsigned long id, std::uint64_t time, ZEB::ISample *sample, char const *where)
{
    ZEB::IPtr<ZEB::IStream> stream = StreamOf(id);
    // A stream the manager never made (an id of a failed creation) takes nothing.
    if (!stream || !sample)
        return false;
    // Streams are keyed by 32-bit times, so only the low half counts: 4294967301 is filed as 5.
    ZEB::ErrorPtr error = stream->AddSample(static_cast<long>(static_cast<std::uint32_t>(time)), sample);
    if (!error)
        return true;
    // A time that is already taken is told apart in the log only; the caller gets false as for
    // other failures.
    if (error->GetErrorCode() == ZEB::IZEBError::ZEB_E_DUPLICATETIMECODE)
        displayDebugString("StreamManager::%s(): Duplicate sample detected on lens stream %d for timecode %d\n", where,
                           static_cast<int>(id), static_cast<int>(time));
    else
        displayDebugString("StreamManager::%s(): Failure delivering sample to lens stream %d for timecode %d\n", where,
                           static_cast<int>(id), static_cast<int>(time));
    return false;
}

bool StreamManager::DeliverSample(unsigned long id, std::uint64_t time, ZEB::ISample *sample)
{
    return AddToStream(id, time, sample, "DeliverCompressedSample");
}

// Creates an empty sample of size bytes and hands its reference to the caller, who must end with
// ReleaseSample() or DeliverCompressedSample(). On failure neither output is written.
bool StreamManager::AllocateNewSample(void **sample, unsigned char **buffer, unsigned long size)
{
    ZEB::IPtr<ZEB::IPresentation> presentation = Presentation();
    if (!presentation)
        return false;
    ZEB::IPtr<ZEB::ISample> made;
    // Created without a time; the time is given when the sample is added to a stream.
    ZEB::ErrorPtr error = presentation->CreateSample(&made, size, local::kNoTime);
    if (error || !made) {
        displayDebugString("Failure allocating sample of size %lu\n", size);
        return false;
    }
    unsigned char *bytes = made->GetSampleBuffer();
    // A null buffer is an error only if bytes were asked for; a sample of size 0 passes, so
    // callers must not copy into it unchecked.
    if (!bytes && size) {
        displayDebugString("Failure getting sample buffer for sample\n");
        return false;
    }
    *buffer = bytes;
    *sample = made.release();
    return true;
}

// Clears the caller's pointer as well, so a second call on the same variable does nothing.
void StreamManager::ReleaseSample(void **sample)
{
    if (sample && *sample) {
        static_cast<ZEB::ISample *>(*sample)->Release();
        *sample = nullptr;
    }
}

// Delivers a sample from AllocateNewSample() and uses it up: the reference is released and *sample
// becomes null whether or not the stream took it. *sample must not be null on entry.
bool StreamManager::DeliverCompressedSample(unsigned long id, std::uint64_t time, MapOfMetadata &metadata,
                                            void **sample)
{
    ZEB::ISample *s = static_cast<ZEB::ISample *>(*sample);
    if (!s->AddMetadataObjectInstances(metadata))
        displayDebugString(
            "StreamManager::DeliverCompressedSample(): Warning: no all sample metadata was moved into the sample\n");
    bool delivered = DeliverSample(id, time, s);
    ReleaseSample(sample);
    return delivered;
}

// Entry for raw data, which is copied, so the caller keeps its buffer. JPEG data goes into the
// stream as one sample, a bitmap through the lens slots. True means that the type was handled, not
// that the stream accepted the sample; a duplicate time still gives true.
bool StreamManager::DeliverSample(unsigned long id, std::uint64_t time, SampleType type, MapOfMetadata &metadata,
                                  unsigned long usableWidth, unsigned long width, unsigned long height,
                                  unsigned long bitsPerPixel, unsigned char *data, unsigned long size,
                                  local::tagColorPlaneIdType plane)
{
    if (type == eJpegVideo) {
        void *sample = nullptr;
        unsigned char *buffer = nullptr;
        if (!AllocateNewSample(&sample, &buffer, size))
            return false;
        // For size 0 the buffer may be null, and memcpy must not be given a null pointer even for
        // no bytes.
        if (size)
            std::memcpy(buffer, data, size);
        DeliverCompressedSample(id, time, metadata, &sample);
        return true;
    }
    if (type == eUncompressedBitmap) {
        DeliverBMPSample(id, time, metadata, usableWidth, width, height, bitsPerPixel, data, size, plane);
        return true;
    }
    return false;
}

// Wraps one colour plane in a bitmap and collects the planes of one time in the stream's slot; the
// plane that completes the lens sample sends it on. Example: planes for id 3 at time 100 gather in
// slot 3 and leave together as one sample.
void StreamManager::DeliverBMPSample(unsigned long id, std::uint64_t time, MapOfMetadata &metadata,
                                     unsigned long usableWidth, unsigned long width, unsigned long height,
                                     unsigned long bitsPerPixel, unsigned char *data, unsigned long size,
                                     local::tagColorPlaneIdType plane)
{
    // Held to the end, because the slot is read, filled and emptied in several steps.
    // AddToStream() takes m_lock inside it, so the order is m_bitmapLock, then m_lock; the reverse
    // could deadlock.
    OSIndependentScopedLock lock(m_bitmapLock);
    if (id >= kLensSlots)
        return;
    RCBitmap *bitmap = nullptr;
    try {
        bitmap = new RCBitmap(static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width),
                              static_cast<std::uint16_t>(bitsPerPixel), local::kNoTime, 0);
    } catch (std::exception const &) {
        displayDebugString("StreamManager::DeliverBMPSample(): Failure getting sample buffer for sample\n");
        return;
    }
    // The rows may be wider than the picture: with width 656 and usableWidth 640, the last 16
    // columns are stored but lie outside the valid rectangle.
    ZEB::ImageRect valid{0, 0, static_cast<std::uint32_t>(usableWidth), static_cast<std::uint32_t>(height)};
    bitmap->SetValidRect(valid);
    bitmap->SetUseableWidth(static_cast<std::uint32_t>(usableWidth));
    if (!bitmap->AddMetadataObjectInstances(metadata))
        displayDebugString(
            "StreamManager::DeliverBMPSample(): Warning: not all sample metadata was moved into the sample\n");
    unsigned char *pixels = bitmap->GetSampleBuffer();
    if (!pixels) {
        displayDebugString("StreamManager::DeliverBMPSample(): Failure getting sample buffer for sample\n");
        bitmap->Release();
        return;
    }
    // Copies the smaller of the two sizes, so neither the source data nor the bitmap is overrun.
    if (data)
        std::memcpy(pixels, data, std::min<unsigned long>(size, bitmap->GetSampleSize()));
    std::uint32_t t = static_cast<std::uint32_t>(time);
    LensSlot &slot = m_lensSlots[id];
    // A slot holds one time only. If a plane for 140 arrives while 100 is still incomplete, the
    // planes of 100 are dropped and never delivered; this keeps a lost plane from blocking the
    // stream.
    if (slot.sample && slot.time != t) {
        slot.sample->Release();
        slot.sample = nullptr;
    }
    if (!slot.sample) {
        slot.sample = new RCLensSample(local::kNoTime);
        slot.time = t;
    }
    slot.sample->AddSample(bitmap->GetISample(), plane, t, true);
    // Ends the reference from new; the bitmap is not used here after this.
    bitmap->Release();
    // The slot is emptied even if the stream refuses the sample, so the next plane starts a new
    // one.
    if (slot.sample->IsComplete()) {
        AddToStream(id, time, slot.sample->GetISample(), "DeliverBMPSample");
        slot.sample->Release();
        slot.sample = nullptr;
    }
}

// ----- Other client operations -----

void StreamManager::NoVideoReceived(unsigned long ms)
{
    if (m_display)
        m_display->NoVideoReceived(ms);
}

void StreamManager::NewCalibrationEvent()
{
    if (m_display)
        m_display->NewCalibrationEvent();
}

// Puts a control document into the control stream at a free time. Without a presentation or
// control stream it is dropped silently; a failed allocation or a refusal other than a duplicate
// time throws.
void StreamManager::PutControlPacket(std::string const &markup)
{
    // The source gets the display's calibration cache anew with each packet, even if the packet
    // itself is dropped below.
    if (boost::shared_ptr<AbsFeedwell> source = GetCurrentSource())
        if (m_display)
            source->SetCalibrationObject(m_display->getCalibrationCache());
    ZEB::IPtr<ZEB::IPresentation> presentation;
    ZEB::IPtr<ZEB::IStream> control;
    {
        Guard lock(m_lock);
        presentation = m_presentation;
        control = m_controlStream;
    }
    if (!presentation || !control)
        return;
    // Without a display the time counts as 0, and the packet goes to the last control time or just
    // after it.
    std::uint32_t now = m_display ? m_display->GetCurrentPresentationTime() : 0;
    displayDebugString("StreamManager::PutControlPacket(): Packet is:'%s', put as sample %lu\n", markup.c_str(),
                       static_cast<unsigned long>(now));
    ZEB::IPtr<ZEB::ISample> sample;
    // One byte more than the text, for the terminating zero that the copy below includes.
    ZEB::ErrorPtr error = presentation->CreateSample(&sample, markup.size() + 1, local::kNoTime);
    if (error || !sample) {
        displayDebugString("StreamManager::PutControlPacket(): Failure allocating interactivity markup sample\n");
        throw std::runtime_error("Failure allocating interactivity markup sample: " + ErrorText(error));
    }
    unsigned char *buffer = sample->GetSampleBuffer();
    if (!buffer) {
        displayDebugString("StreamManager::PutControlPacket(): Failure getting interactivity markup sample buffer "
                           "(internal error?)\n");
        throw std::bad_alloc();
    }
    std::memcpy(buffer, markup.c_str(), markup.size() + 1);
    // Starts 5000 behind the current time but never before the last control packet, which keeps
    // packets in order. With now 12000 and the last at 3000, t is 7000; with the last at 9000 it
    // stays 9000. The test against 5000 avoids an unsigned wrap below zero.
    std::uint32_t t = m_lastControlTime.load();
    if (now > 5000)
        t = std::max(t, now - 5000);
    // Tries at most ten neighbouring times: if 7000 and 7001 are taken, the packet lands on 7002,
    // which is then the earliest start for the next one. When all ten are taken it is given up
    // without an exception.
    for (int attempt = 0; attempt < 10; ++attempt) {
        displayDebugString("StreamManager::PutControlPacket(): attempting to add control stream packet for timecode "
                           "%lu\n",
                           static_cast<unsigned long>(t));
        // Set on every try, so the sample's own start time matches the time it is filed under.
        sample->SetStartTime(t);
        error = control->AddSample(static_cast<long>(t), sample.get());
        if (!error) {
            m_lastControlTime = t;
            // A non-null result is an error, but only logged: the packet is already in the stream.
            if (presentation->ResendLastFrame())
                displayDebugString("StreamManager::PutControlPacket(): Failure having presentation resend last frame\n");
            return;
        }
        if (error->GetErrorCode() != ZEB::IZEBError::ZEB_E_DUPLICATETIMECODE) {
            displayDebugString("StreamManager::PutControlPacket(): Failure delivering interactivity markup sample\n");
            throw std::runtime_error("Failure delivering interactivity markup sample: " + ErrorText(error));
        }
        ++t;
    }
    displayDebugString(
        "StreamManager::PutControlPacket(): FAILURE delivering interactivity markup sample -- out of retries\n");
}

// Either pointer may be null if that value is not wanted; for an unknown id neither is written.
void StreamManager::GetStreamInfo(unsigned long const &id, std::string *site, std::string *name) const
{
    Guard lock(m_lock);
    auto found = m_streams.find(id);
    if (found == m_streams.end())
        return;
    // The name is made at the first query and kept in the record. It has the form given to the
    // presentation, such as "Stream: 3".
    if (found->second.name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "Stream: %lu", id);
        found->second.name = text;
    }
    if (site)
        *site = found->second.site;
    if (name)
        *name = found->second.name;
}

// The id is ignored: references to any stream control count on the display's contained object, and
// the display's count is returned. Without a display the answer is 0.
unsigned long StreamManager::AddRefStreamControl(unsigned long) const
{
    displayDebugString("StreamManager::AddRefStreamControll() called %p\n", static_cast<void const *>(this));
    return m_display ? static_cast<unsigned long>(m_display->AddRefContained()) : 0;
}

// Counterpart of AddRefStreamControl(); the two must be balanced, as they change the same count.
unsigned long StreamManager::ReleaseStreamControl(unsigned long) const
{
    displayDebugString("StreamManager::ReleaseStreamControl() called %p\n", static_cast<void const *>(this));
    return m_display ? static_cast<unsigned long>(m_display->ReleaseContained()) : 0;
}

// Compares sites as text, the form in which the records keep them, and stops at the first match.
// If none matches, id is not written.
bool StreamManager::GetStreamIDFromSiteID(int site, int &id) const
{
    std::string text = std::to_string(site);
    Guard lock(m_lock);
    for (auto const &entry : m_streams) {
        if (entry.second.site == text) {
            id = static_cast<int>(entry.first);
            return true;
        }
    }
    return false;
}
