#pragma once
// Connects the display's current sample source to its presentation: every stream the source
// announces becomes a presentation stream with the display's stream control, every sample goes
// into its stream, and each control document becomes a sample of the control stream. It owns the
// reception thread "StreamManager Feedwell" on which the source's Run loop runs.
#include "display/engine/AbsDisplay.h"
#include "playback/OSIndependent.h"
#include "playback/ZEBPresentation.h"
#include "platform/kv/KvPChannel.h"
#include "sources/AbsFeedwell.h"

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RCLensSample;
class StreamManager;

// The display's control of one stream of the presentation; counts references on the display.
template <class Manager>
class CStreamControl : public ZEB::IStreamControl
{
public:
    CStreamControl(Manager *manager, unsigned long id) : m_manager(manager), m_id(id), m_refs(0) {}
    CStreamControl(CStreamControl const &other) : m_manager(other.m_manager.load()), m_id(other.m_id), m_refs(0) {}
    CStreamControl &operator=(CStreamControl const &other)
    {
        m_manager = other.m_manager.load();
        m_id = other.m_id;
        return *this;
    }
    ~CStreamControl() override = default;

    // Only the stream-control interface and IUnknown are answered; anything else gives code 15
    // and an emptied pointer.
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;
    std::uint32_t AddRef() const override
    {
        ++m_refs;
        Manager *manager = m_manager.load();
        return manager ? static_cast<std::uint32_t>(manager->AddRefStreamControl(m_id)) : 0;
    }
    std::uint32_t Release() const override
    {
        --m_refs;
        Manager *manager = m_manager.load();
        return manager ? static_cast<std::uint32_t>(manager->ReleaseStreamControl(m_id)) : 0;
    }
    // The manager is going: later calls reach nobody. True while a presentation still holds it.
    bool Detach()
    {
        m_manager = nullptr;
        return m_refs.load() > 0;
    }
    operator ZEB::IUnknown *() override { return this; }
    ZEB::ErrorPtr DisableStream() override;
    ZEB::ErrorPtr EnableStream(unsigned long time) override;
    ZEB::ErrorPtr RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request) override;
    ZEB::ErrorPtr EnableStreamNoSeek() override;
    ZEB::ErrorPtr ClearUndeliveredSampleQueue() override;

    unsigned long getStreamID() const { return m_id; }

private:
    std::atomic<Manager *> m_manager;
    unsigned long m_id;
    mutable std::atomic<int> m_refs; // held by presentations, for the manager's end
};

class StreamManager : public AbsFeedwellClient
{
public:
    typedef CStreamControl<StreamManager> StreamControl;

    // Gives the source the display's calibration holder. No thread runs yet.
    StreamManager(local::AbsDisplay *display, ZEB::IPtr<ZEB::IPresentation> const &presentation,
                  boost::shared_ptr<AbsFeedwell> source, unsigned long runTimeValue);
    ~StreamManager() override;
    StreamManager(StreamManager const &) = delete;
    StreamManager &operator=(StreamManager const &) = delete;

    // Creates the control stream, then starts the reception thread (for every kind of source).
    void receiveBroadcastPresentation(local::CKvPChannel const &channel);
    void switchBroadcastChannel(local::CKvPChannel const &channel);
    void Flush();
    void PresentationClockStarted();
    void PauseSampleDelivery();
    void ResumeSampleDelivery();
    void RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest> request);
    // Stops the old thread, installs the presentation and starts a thread on the new source.
    void newSession(ZEB::IPtr<ZEB::IPresentation> const &presentation, boost::shared_ptr<AbsFeedwell> source);
    // The old reception thread is stopped and the source swapped; the thread is not restarted.
    void SwapSource(boost::shared_ptr<AbsFeedwell> source);
    boost::shared_ptr<AbsFeedwell> switchFeedwell(boost::shared_ptr<AbsFeedwell> source);
    void installPresentation(ZEB::IPtr<ZEB::IPresentation> const &presentation);
    void ShutdownDataReception();
    void Shutdown();

    bool AllocateNewSample(void **sample, unsigned char **buffer, unsigned long size);
    void ReleaseSample(void **sample);
    bool DeliverCompressedSample(unsigned long id, std::uint64_t time, MapOfMetadata &metadata, void **sample);
    void DeliverBMPSample(unsigned long id, std::uint64_t time, MapOfMetadata &metadata, unsigned long usableWidth,
                          unsigned long width, unsigned long height, unsigned long bitsPerPixel, unsigned char *data,
                          unsigned long size, local::tagColorPlaneIdType plane);

    // AbsFeedwellClient
    bool NewLensVideoStream(unsigned long &id, SampleType type, unsigned lens, bool ptz, unsigned bitDepth,
                            unsigned width, unsigned height, float frameRate, unsigned long endTime,
                            unsigned compression, unsigned char *codecHeader, unsigned long codecHeaderSize) override;
    bool NewVideoStream(unsigned long *id, SampleType const &type, int site, float const &frameRate,
                        unsigned long const &duration) override;
    unsigned long AddNewAudioStream(unsigned long sampleRate, unsigned short channels, unsigned short bitsPerSample,
                                    unsigned long blockValue, unsigned long endTime) override;
    bool DeliverSample(unsigned long id, std::uint64_t time, ZEB::ISample *sample) override;
    bool DeliverSample(unsigned long id, std::uint64_t time, SampleType type, MapOfMetadata &metadata,
                       unsigned long usableWidth, unsigned long width, unsigned long height,
                       unsigned long bitsPerPixel, unsigned char *data, unsigned long size,
                       local::tagColorPlaneIdType plane) override;
    void NoVideoReceived(unsigned long ms) override;
    void NewCalibrationEvent() override;
    void PutControlPacket(std::string const &markup) override;
    void GetStreamInfo(unsigned long const &id, std::string *site, std::string *name) const override;
    unsigned long AddRefStreamControl(unsigned long id) const override;
    unsigned long ReleaseStreamControl(unsigned long id) const override;
    bool GetStreamIDFromSiteID(int site, int &id) const override;

    // The thread's entry: names the thread and runs the source; nothing it throws escapes.
    void ThreadProc();

    // Test hooks: how often and how long ShutdownDataReception waits for the thread.
    void SetShutdownTries(int tries, unsigned long waitMs);
    boost::shared_ptr<AbsFeedwell> GetCurrentSource() const;
    // Threads given up on after they ignored Stop.
    int AbandonedThreads() const { return m_abandonedThreads.load(); }
    std::size_t StreamCount() const;
    std::uint32_t GetLastControlTime() const { return m_lastControlTime.load(); }

    class ReceptionClient;

private:
    struct StreamRecord
    {
        unsigned long id = 0;
        std::string site;
        mutable std::string name;
        boost::shared_ptr<StreamControl> control;
        ZEB::IPtr<ZEB::IStream> stream;
    };
    struct LensSlot
    {
        std::uint32_t time = 0;
        RCLensSample *sample = nullptr;
    };

    // Takes the next id (every attempt takes one) and makes its control.
    unsigned long TakeId(boost::shared_ptr<StreamControl> &control);
    ZEB::IPtr<ZEB::IPresentation> Presentation() const;
    ZEB::IPtr<ZEB::IStream> StreamOf(unsigned long id) const;
    bool AddToStream(unsigned long id, std::uint64_t time, ZEB::ISample *sample, char const *where);
    void AddInteractivityStream();
    void StartThread();
    void StartVideoBroadcastReceiver();
    static void ThreadLauncherShim(void *argument);

    local::AbsDisplay *m_display;
    mutable boost::mutex m_lock; // ids, the stream map, the presentation, the control stream, the sources
    ZEB::IPtr<ZEB::IPresentation> m_presentation;
    unsigned long m_nextId;
    std::map<unsigned long, StreamRecord> m_streams;
    boost::shared_ptr<StreamControl> m_controlStreamControl;
    ZEB::IPtr<ZEB::IStream> m_controlStream;
    OSIndependentThreadHandle m_thread;
    boost::shared_ptr<ReceptionClient> m_threadClient;
    boost::shared_ptr<AbsFeedwell> m_currentSource;
    boost::shared_ptr<AbsFeedwell> m_pendingSource;
    local::CKvPChannel m_channel;
    unsigned long m_runTimeValue;
    std::vector<LensSlot> m_lensSlots;
    OSIndependentCriticalSection m_bitmapLock;
    std::atomic<std::uint32_t> m_lastControlTime;
    // Stream controls live as long as the manager: a presentation may hold one past its record.
    std::vector<boost::shared_ptr<StreamControl> > m_allControls;
    int m_shutdownTries;
    unsigned long m_shutdownWaitMs;
    std::atomic<int> m_abandonedThreads;
};
