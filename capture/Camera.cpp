/*
 * Runs a live multi-lens camera. Library callbacks fill a ring of memory blocks, a scanner thread
 * cuts the blocks into JPEG images, and a worker thread decodes them into frame sets, which
 * Process renders, and queues them for ReadFrame. A frame camera goes round the scanner, since its
 * callbacks bring whole images. Image bytes stay in the ring, so holds and block generations tell
 * a reader whether its bytes have been overwritten. Settings are kept in Impl and sent by
 * ApplySettings at a start. While no camera runs, OnIdle arms a timer that tries again.
 */
#include "capture/Camera.h"

#include "camera/Trellis.h"
#include "camera/TrellisCommands.h"
#include "camera/TrellisFrameRecord.h"
#include "camera/CameraHead/LensInfo.h"
#include "capture/LensOrientation.h"
#include "capture/QeltaOS.h"
#include "capture/ViewXlate.h"
#include "core/DebugOutput.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoLens.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"
#include "platform/winmm/Timers.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <ostream>
#include <thread>
#include <vector>

namespace {

std::uint32_t const kFrameCapacity = CCamera::kBlockSize;

CTrellis *LibraryOpener(int kind, int index) { return CTrellis::NewTrellis(static_cast<CAMERATYPE>(kind), index); }
// Replaceable through SetTrellisOpener, where null brings LibraryOpener back.
std::atomic<CCamera::TrellisOpener> g_opener{LibraryOpener};

// A frame camera keeps the records it was given after it stops, and the library keeps the camera
// for the next object: their buffers must stay valid. So a ring a frame camera wrote into is
// parked at the end and taken by the next camera object, and each object tags its records.
std::mutex g_parkLock;
// Owned here between two camera objects. LayOutRing takes it over only when g_parkedSize equals
// the size it needs, and frees it otherwise.
std::unique_ptr<std::uint8_t[]> g_parkedRing;
std::size_t g_parkedSize = 0;
// Source of the 16-bit tags that LayOutRing gives out; the tag zero is skipped there.
std::atomic<std::uint32_t> g_epoch{0};
// Zero means that the system's own page size is used.
std::atomic<std::size_t> g_pageSizeForTest{0};

// The one live camera object, and the callbacks in progress towards it.
std::mutex g_liveLock;
// Set by Create before it constructs, cleared by the destructor, or by Create itself when
// construction fails.
bool g_liveClaimed = false;
// The object that Trampoline calls. The destructor sets it back to null, so that a late callback
// from the library finds nobody.
std::atomic<CCamera *> g_registered{nullptr};
std::atomic<int> g_inCallback{0};

// Tests for FF D8 FF E0, the JPEG start-of-image marker followed by an APP0 marker, which is where
// the scanner takes an image to begin. It reads four bytes, so the caller has to check the room.
bool IsMarker(std::uint8_t const *p) { return p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF && p[3] == 0xE0; }

template <class T> T Clamp(T v, T lo, T hi) { return std::max(std::min(v, hi), lo); }

}  // namespace

// State and workings behind CCamera, shared by the library's callback thread, the scanner, the
// worker, the retry timer and the caller's threads. Where viewLock and a frame set's mutex are
// both needed, viewLock is taken first; the opposite order could deadlock the worker against
// Process.
struct CCamera::Impl
{
    // The run of ring blocks that an image's bytes touch, with the generation of each block at the
    // time it was held. With a count of zero, Hold, Release, BeginRead and EndRead have nothing to
    // do.
    struct Span
    {
        int first = -1;
        int count = 0;
        std::uint32_t gen[kMaxSpan] = {};
    };
    // One image on its way through pending, the work list and the output list. The data pointer
    // leads into the ring and not to a copy, so the span travels with the entry and has to be
    // released before the entry is given back.
    struct Entry
    {
        Entry *next = nullptr;
        std::uint8_t *data = nullptr;
        std::uint32_t length = 0;
        // Taken from bytes 6 and 7 of the image. They stay at -1 for an image shorter than 8
        // bytes, which makes AddToQueue drop it later.
        int lens = -1, plane = -1;
        std::uint32_t frame = 0;
        Span span;
    };
    // The decoded images of one frame. Sets are reused in turn, frame modulo kFrameSets, so an
    // image may be written here only if its frame number equals the set's.
    struct FrameSet
    {
        CQeltaMutex *mutex = nullptr;
        std::uint32_t frame = 0;
        // Images of in-use lenses still to come. Images that fail to decode are counted down too,
        // so a damaged frame still finishes.
        int expected = 0;
        bool error = false;
        bool lensError[kLensCount] = {};
        // One bit per decoded plane: with four planes a lens is complete at 1 + 2 + 4 + 8 = 15.
        std::uint8_t planesDone[kLensCount] = {};
        // Sum of the JPEG lengths taken so far for this frame, passed on to PublishLensFrame.
        std::uint32_t compressed = 0;
        std::vector<std::uint8_t> buffer;
    };

    explicit Impl(CCamera &o) : owner(o) {}
    CCamera &owner;

    // Creation parameters and settings.
    CAMERAEVENTCALLBACK callback = nullptr;
    CTrellis *camera = nullptr;
    int kind = 1;  // 1 HOTLink, 2 FireWire lite, 3 FireWire pro (the frame camera)
    // The same choice in the library's own numbers, which is kind minus one.
    int trellisKind = 0;
    CAMERATYPETOOPEN requestedType = CAMERA_AUTOMATIC;
    // False ends the scanner, and also the waits in ReadFrame and Process.
    std::atomic<bool> run{true};
    std::atomic<bool> scannerRunning{false};
    std::atomic<bool> scannerDone{false}, workerDone{false};
    CQeltaThread *scanner = nullptr;
    CQeltaThread *worker = nullptr;
    // While this is false, HandleDMAData discards finished blocks and fills the same slot again.
    // The scanner sets it once it runs.
    std::atomic<bool> accepting{false};
    // Valid bytes per block; one block can be filled by several transfers in a row.
    std::atomic<std::uint32_t> fill[kBlocks];
    // Raised when a block is about to get new data. Together with readers it lets BeginRead and
    // Overwrite agree on who may use the block.
    std::atomic<std::uint32_t> gen[kBlocks];
    std::atomic<int> readers[kBlocks];
    // This and scanCounter count blocks without restarting at the end of the ring; modulo kBlocks
    // they give a slot. The scanner takes the slots in the order in which they were filled, one
    // for each count of blocksReady.
    std::uint32_t dmaCounter = 0;
    std::uint32_t scanCounter = 0;
    // A semaphore that counts the filled blocks the scanner has yet to take.
    HANDLE blocksReady = nullptr;
    std::atomic<std::uint32_t> lastDataTick{0};
    bool firstCallback = true;
    bool resyncCheck = true;
    std::uint32_t epoch = 1;               // tags this object's frame records
    std::atomic<bool> framesStarted{false};
    std::atomic<bool> stopped{false};  // Stop was called
    std::atomic<std::int32_t> cameraId{0};  // written into every image; the serial number once known

    std::mutex settingsLock;
    std::uint32_t shutter = 0;
    float gain = 0;
    std::uint32_t compression = 0;
    double frameRate = 15;
    float gamma = 0, exposure = 0, brightness = 0, redGain = 0, blueGain = 0;
    tagAUTOSETTINGMODE modes[7] = {};  // white balance, gamma, gain, exposure, brightness, shutter, LCD
    std::uint32_t lcdMin = 0, lcdMax = 4095;
    float autoGainMin = 0, autoGainMax = 1;
    std::uint32_t autoShutterMin = 0, autoShutterMax = 4095;
    float autoExposureMin = 0, autoExposureMax = 1;
    std::uint32_t lcdShutterMin = 3999, lcdShutterMax = 13333;
    bool lcdEnable = false;
    std::int32_t masterLens = 1;
    std::uint32_t lensTypes[6] = {};

    // Calibration records written into the image headers, swapped under their lock.
    std::mutex calLock;
    // At most one of the two is true, since packing one sort of record switches the other off.
    bool curvoValid = false, oldValid = false;
    CurvoLensCalibrationUint32Type_v1 curvo[kLensCount];
    std::uint32_t oldStyle[kLensCount][6] = {};

    // Retry timer: one armed at a time; the destructor kills it and waits for a running retry.
    std::mutex retryLock;
    UINT retryTimer = 0;
    bool dying = false;

    // JPEG queue.
    Entry entries[kQueueEntries];
    CQeltaMutex *queueMutex = nullptr;
    Entry *freeList = nullptr;
    // The newest image waits here, outside the work list, until the next one arrives or
    // FlushPending is called.
    Entry pending;
    bool havePending = false;
    std::uint32_t frameCounter = 0;
    // The lenses the preview needs now. A new choice is prepared in wanted and copied over at the
    // first image of a frame, so that the images of one frame are not counted by two different
    // choices.
    std::atomic<bool> inUse[kLensCount];
    bool wanted[kLensCount] = {};
    std::atomic<int> activeCount{0};
    int wantedCount = 0;
    std::atomic<bool> latch{false};
    std::mutex wantedLock;

    // Worker.
    CQeltaMutex *workerMutex = nullptr;
    CQeltaEvent *workerEvent = nullptr;
    // Appended to by the scanner or the callback thread, emptied by the worker alone.
    Entry *workHead = nullptr, *workTail = nullptr;
    std::atomic<int> queued{0};
    std::atomic<bool> workerReady{false};
    std::atomic<bool> workerRunning{false};
    std::vector<std::uint8_t> scratch;

    FrameSet sets[kFrameSets];
    // Index of the last set that finished without an error, or -1 when Process has nothing new to
    // show.
    std::atomic<int> readySet{-1};
    CQeltaEvent *frameReady = nullptr;
    // Guards the translator, the lens layout and the frame-set buffers' allocation.
    std::recursive_mutex viewLock;

    // Output queue.
    CQeltaMutex *outMutex = nullptr;
    CQeltaEvent *outEvent = nullptr;
    Entry *outHead = nullptr, *outTail = nullptr;
    std::atomic<int> outCount{0};
    // Follows the enable argument of ReadFrame; while it is set, the worker queues an output entry
    // for the images it takes.
    std::atomic<bool> deliver{false};

    std::mutex viewRequestLock;
    // The cur values are the request last passed to the translator, the pend values what callers
    // last asked for. A difference makes SetView or Process call ApplyView.
    int curView[6] = {}, pendView[6] = {};
    double curAngles[4] = {}, pendAngles[4] = {};

    // Scanner state.
    bool synced = false;
    std::uint8_t *cur = nullptr;     // start of the unfinished image, or null
    std::uint8_t *curEnd = nullptr;  // its end
    Span unfinishedHold;
    std::vector<CCamera::Handed> *handedForTest = nullptr;

    struct AtomicCounters
    {
        std::atomic<std::uint32_t> framesFinished{0}, handled{0}, skipped{0}, late{0}, freeEmpty{0},
            rcvCountErrors{0}, startDmaErrors{0}, isrErrors{0}, decoderErrors{0}, missingBlocks{0}, overruns{0},
            sizeMismatches{0}, unfinishedDropped{0}, shortImages{0}, framesDropped{0};
    } counters;

    // ---- blocks ----------------------------------------------------------------------------
    void AddUser(int block) { owner.m_BlockUsers[block].fetch_add(1); }
    void ReleaseBlock(int block)
    {
        if (block >= 0 && block < kBlocks)
            owner.m_BlockUsers[block].fetch_sub(1);
    }
    // Works out which blocks an image touches and clamps the result to the ring. The block being
    // scanned is included even if the image ends just before it. An image that begins 10 bytes
    // before block 5 and ends inside it gives first 4 and count 2. Bytes in the headroom before
    // block 0 count as block 0.
    Span SpanOf(std::uint8_t const *p, std::uint32_t length, int block) const
    {
        Span s;
        std::uint8_t const *const base = owner.m_BlockPtr[0];
        std::ptrdiff_t const from = p - base, to = p + (length ? length - 1 : 0) - base;
        int first = from < 0 ? 0 : static_cast<int>(from / kBlockSize);
        int last = to < 0 ? 0 : static_cast<int>(to / kBlockSize);
        last = std::min(std::max(last, block), kBlocks - 1);
        first = std::max(0, std::min(first, last));
        // The generation array has room for kMaxSpan blocks, so a longer run is shortened at its
        // front.
        if (last - first + 1 > kMaxSpan)
            first = last - kMaxSpan + 1;
        s.first = first;
        s.count = last - first + 1;
        return s;
    }
    // Counts as a user of the blocks and notes their generations. The caller must already hold the
    // blocks in some other way, because a generation read after a rewrite would pass for the
    // image's own.
    void Hold(Span &s)
    {
        for (int i = 0; i < s.count; ++i) {
            AddUser(s.first + i);
            s.gen[i] = gen[s.first + i].load();
        }
    }
    void Release(Span &s)
    {
        for (int i = 0; i < s.count; ++i)
            ReleaseBlock(s.first + i);
        s.count = 0;
        s.first = -1;
    }
    // A reader of an image's bytes: false when the ring has since written over one of its blocks.
    bool BeginRead(Span const &s)
    {
        // The reader count goes up before the generation is compared, while Overwrite raises the
        // generation before it looks at the count. So either the reader sees the new generation
        // and backs out, or the writer sees the reader and waits. Swapping the two steps on either
        // side would open a gap between them.
        for (int i = 0; i < s.count; ++i) {
            readers[s.first + i].fetch_add(1);
            if (gen[s.first + i].load() != s.gen[i]) {
                // Takes back the counts raised so far, this block's included.
                for (int k = 0; k <= i; ++k)
                    readers[s.first + k].fetch_sub(1);
                return false;
            }
        }
        return true;
    }
    // Has to follow a BeginRead that returned true, or Overwrite would wait on the block without
    // end. After a false result it must not be called, since the counts are already taken back.
    void EndRead(Span const &s)
    {
        for (int i = 0; i < s.count; ++i)
            readers[s.first + i].fetch_sub(1);
    }
    // The ring is about to write into a block some images still hold: they are dropped, and a
    // reader in progress finishes first.
    void Overwrite(int block)
    {
        gen[block].fetch_add(1);
        // This runs inside the library's callback, so a long read delays the start of the next
        // transfer.
        while (readers[block].load() > 0)
            std::this_thread::yield();
    }

    // ---- queue ------------------------------------------------------------------------------
    Entry *TakeFree()
    {
        // Gives null when the entries are used up; both callers then drop the image and count it
        // in freeEmpty.
        queueMutex->Lock();
        Entry *e = freeList;
        if (e)
            freeList = e->next;
        queueMutex->Unlock();
        if (e)
            e->next = nullptr;
        return e;
    }
    void GiveBack(Entry *head)
    {
        if (!head)
            return;
        // Takes a whole chain of entries. The tail is looked for before locking, since the chain
        // belongs to the caller until it is linked in. Spans are not released here, so that has to
        // happen first.
        Entry *tail = head;
        while (tail->next)
            tail = tail->next;
        queueMutex->Lock();
        tail->next = freeList;
        freeList = head;
        queueMutex->Unlock();
    }

    bool LensWanted(int lens) const
    {
        // A lens counts when the preview uses it or when its own view is enabled. The range test
        // comes first because the number is read from image bytes and indexes both arrays.
        return lens >= 0 && lens < kLensCount && (inUse[lens].load() || owner.m_ViewState[lens].enabled.load());
    }

    void AddToQueue(std::uint8_t *data, Span span, std::uint32_t length);
    void FlushPending();
    void ResetFrameSet(std::uint32_t frame);
    void WorkerThread();
    bool Decode(Entry const &e, FrameSet &s, std::uint8_t *destination);
    void ScanBlock(int slot, std::uint32_t fillBytes);
    void Hand(std::uint8_t *from, std::uint8_t *to, int slot);
    void Scanner();
    void HandleDMAData();
    void HandleFrameData();
    bool StartFrameOnFreeBufferSet();
    void CameraISR(std::int32_t code);
    bool StartupCamera(int type);
    void ShutdownCamera();
    bool TryStartCamera(int type);
    void StartThreads();
    void StopThreads();
    bool PrimeTransfers();
    void Event(CAMERAEVENT event)
    {
        if (callback) {
            EVENTDATA d{0};
            callback(event, &d);
        }
    }
    void ArmRetry();
    static void RetryRoutine(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
    void ApplySettings();
    int PrepareLensCalibration();
    void PackCurvo(local::RCPtr<local::Sensor> const &sensor);
    void PackOldStyle(local::LENSINFO const *records);
    bool SetAGCMasterLensPool(int lens);
    void UpdateLensTypes(std::uint32_t types[6]);
    void ApplyView();
    bool Execute(CTrellisCameraCommand &command);
};

// ---- creation -------------------------------------------------------------------------------

void CCamera::SetTrellisOpener(TrellisOpener opener) { g_opener.store(opener ? opener : LibraryOpener); }
void CCamera::SetPageSizeForTest(std::size_t bytes) { g_pageSizeForTest.store(bytes); }

// Returns null when another camera object lives, when construction throws, or when the ring could
// not be laid out. A missing camera is no such failure: the object then exists without being
// started, and OnIdle arms the retry.
CCamera *CCamera::Create(int shutter, float gain, int compression, double frameRate, float gamma,
                         float exposureValue, float brightness, float redGain, float blueGain,
                         tagAUTOSETTINGMODE whiteBalanceMode, tagAUTOSETTINGMODE gammaMode,
                         tagAUTOSETTINGMODE gainMode, tagAUTOSETTINGMODE exposureMode,
                         tagAUTOSETTINGMODE brightnessMode, tagAUTOSETTINGMODE shutterMode,
                         tagAUTOSETTINGMODE lcdMode, int cameraId, CAMERATYPETOOPEN cameraType,
                         CAMERAEVENTCALLBACK callback)
{
    {
        std::lock_guard<std::mutex> hold(g_liveLock);
        if (g_liveClaimed) {
            displayDebugString("CCamera::Create(): a camera object lives already; a second one is refused\n");
            return nullptr;
        }
        // Claimed before construction begins, so a second caller is refused even while the first
        // object is still being built.
        g_liveClaimed = true;
    }
    tagAUTOSETTINGMODE const modes[7] = {whiteBalanceMode, gammaMode, gainMode, exposureMode,
                                         brightnessMode, shutterMode, lcdMode};
    CCamera *c = nullptr;
    try {
        c = new CCamera(shutter, gain, compression, frameRate, gamma, exposureValue, brightness, redGain, blueGain,
                        modes, cameraId, cameraType, callback);
    } catch (std::exception const &e) {
        displayDebugString("CCamera::Create(): %s\n", e.what());
        c = nullptr;
    }
    // LayOutRing leaves m_pData empty when it fails. The destructor recognises this and passes
    // over the camera and thread steps.
    if (c && !c->m_pData) {
        delete c;
        c = nullptr;
    }
    if (!c) {
        // After an exception in the constructor no destructor has run, so the claim has to be
        // given back here.
        std::lock_guard<std::mutex> hold(g_liveLock);
        g_liveClaimed = false;
    }
    return c;
}

CCamera::CCamera(int shutter, float gain, int compression, double frameRate, float gamma, float exposureValue,
                 float brightness, float redGain, float blueGain, tagAUTOSETTINGMODE const modes[7], int cameraId,
                 CAMERATYPETOOPEN cameraType, CAMERAEVENTCALLBACK callback)
    : CAVCommon(), m_p(new Impl(*this))
{
    Impl &p = *m_p;
    for (auto &u : m_BlockUsers)
        u.store(0);
    for (int i = 0; i < kBlocks; ++i) {
        p.fill[i].store(0);
        p.gen[i].store(0);
        p.readers[i].store(0);
    }
    for (auto &f : p.inUse)
        f.store(false);
    p.callback = callback;
    p.shutter = static_cast<std::uint32_t>(shutter);
    p.gain = gain;
    p.compression = static_cast<std::uint32_t>(compression);
    p.frameRate = frameRate;
    p.gamma = gamma;
    p.exposure = exposureValue;
    p.brightness = brightness;
    p.redGain = redGain;
    p.blueGain = blueGain;
    std::copy(modes, modes + 7, p.modes);
    p.requestedType = cameraType;
    m_CameraID = cameraId;
    m_ObjectKind = 1;
    m_nPlanes = 4;
    m_nComponents = 1;
    m_nLenses = kLensCount;
    p.frameReady = CQeltaEvent::NewEvent();
    p.queueMutex = CQeltaMutex::NewMutex();
    p.workerMutex = CQeltaMutex::NewMutex();
    p.workerEvent = CQeltaEvent::NewEvent();
    p.outMutex = CQeltaMutex::NewMutex();
    p.outEvent = CQeltaEvent::NewEvent();
    if (!p.frameReady || !p.queueMutex || !p.workerMutex || !p.workerEvent || !p.outMutex || !p.outEvent)
        throw std::bad_alloc();
    // Linked from the back to the front, so that entry 0 is the first to be taken.
    for (int i = kQueueEntries - 1; i >= 0; --i) {
        p.entries[i].next = p.freeList;
        p.freeList = &p.entries[i];
    }
    for (auto &s : p.sets) {
        s.mutex = CQeltaMutex::NewMutex();
        if (!s.mutex)
            throw std::bad_alloc();
    }
    // Called with an empty sensor pointer. An id for which this fails is replaced by -1, until
    // ApplySettings reads the serial number from the camera.
    if (!ApplyLensCalibration(cameraId, local::RCPtr<local::Sensor>()))
        m_CameraID = -1;
    p.cameraId.store(m_CameraID);
    SetLensImageSize(static_cast<int>(m_LensRecords[0].width), static_cast<int>(m_LensRecords[0].height));
    if (!LayOutRing())
        return;  // the creator sees no data area and refuses the object
    p.TryStartCamera(cameraType);
    // These three are cleared after the first attempt, so a camera missing at creation does not
    // show up in them.
    p.counters.rcvCountErrors = 0;
    p.counters.startDmaErrors = 0;
    p.counters.isrErrors = 0;
}

bool CCamera::LayOutRing()
{
    std::size_t const page = g_pageSizeForTest.load() ? g_pageSizeForTest.load()
                                                      : static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // The extra 1048576 bytes have to cover the headroom before block 0 and what is lost by
    // rounding up to a page.
    std::size_t const size = std::size_t(kBlocks) * kBlockSize + 1048576u;
    {
        std::lock_guard<std::mutex> hold(g_parkLock);
        // A parked ring of another size is no use here and is freed by the reset below.
        if (g_parkedRing && g_parkedSize == size)
            m_pData = std::move(g_parkedRing);
        g_parkedRing.reset();
    }
    if (!m_pData)
        m_pData.reset(new (std::nothrow) std::uint8_t[size]);
    if (!m_pData) {
        displayDebugString("CCamera::CCamera(): no memory for the data ring\n");
        return false;
    }
    m_DataSize = size;
    // The headroom lies in front of block 0, so that ScanBlock can move an unfinished image there
    // when the ring wraps.
    std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(m_pData.get()) + kHeadroom;
    // Rounds up to a page: with 4096-byte pages a start of 10000 becomes (10000 + 4095) / 4096 = 3
    // pages, that is 12288.
    std::uintptr_t const aligned = page ? (start + page - 1) / page * page : start;
    std::size_t const offset = aligned - reinterpret_cast<std::uintptr_t>(m_pData.get());
    if (offset + std::size_t(kBlocks) * kBlockSize > size) {
        displayDebugString("CCamera::CCamera(): the data ring does not fit its area (page size %zu); the camera "
                           "object is not made\n",
                           page);
        m_pData.reset();
        m_DataSize = 0;
        return false;
    }
    for (int i = 0; i < kBlocks; ++i)
        m_BlockPtr[i] = m_pData.get() + offset + std::size_t(i) * kBlockSize;
    // The tag shares a 32-bit slot number with the block index, so it is cut to 16 bits. After
    // 65535 the sum gives 0, which is passed over, and the second try gives 1.
    m_p->epoch = (g_epoch.fetch_add(1) + 1u) & 0xFFFFu;
    if (!m_p->epoch)
        m_p->epoch = (g_epoch.fetch_add(1) + 1u) & 0xFFFFu;
    return true;
}

// The order matters. Callbacks are cut off first, then the camera is stopped and closed, then the
// retry timer is killed and the threads are ended. The events and mutexes go last, because the
// threads use them until they end.
CCamera::~CCamera()
{
    Impl &p = *m_p;
    if (m_pData) {
        // No callback reaches the object from here on, and none is still inside it.
        CCamera *self = this;
        // Clears the pointer before it waits for the count, while Trampoline raises the count
        // before it reads the pointer. A callback therefore either finds null or is waited for.
        g_registered.compare_exchange_strong(self, nullptr);
        while (g_inCallback.load() > 0)
            std::this_thread::yield();
        if (p.camera) {
            p.camera->StopDma();
            Sleep(100);
        }
        displayDebugString("CCamera::~CCamera entered\n");
        Stop();
        displayDebugString("CCamera::~CCamera StopDMA() returned\n");
        m_bStarted.store(false);
        p.ShutdownCamera();
        displayDebugString("CCamera::~CCamera ShutdownCamera() returned\n");
        {
            // RetryRoutine keeps this lock during a whole attempt, so once it is taken here no
            // attempt is running. The dying flag turns away a timer that fires afterwards.
            std::lock_guard<std::mutex> hold(p.retryLock);
            p.dying = true;
            if (p.retryTimer)
                timeKillEvent(p.retryTimer);
            p.retryTimer = 0;
        }
        p.StopThreads();
    }
    m_bShuttingDown.store(true);
    // Images still held: their entries go with the object, their blocks with the ring.
    if (p.blocksReady)
        CloseHandle(p.blocksReady);
    for (auto &s : p.sets)
        delete s.mutex;
    delete p.queueMutex;
    delete p.workerMutex;
    delete p.workerEvent;
    delete p.outMutex;
    delete p.outEvent;
    delete p.frameReady;
    // A ring that was not offered to a frame camera is simply freed with the object.
    if (p.framesStarted && m_pData) {
        std::lock_guard<std::mutex> hold(g_parkLock);
        g_parkedRing = std::move(m_pData);
        g_parkedSize = m_DataSize;
    }
    // The claim is given back after the ring has been parked, so the next object already finds it.
    std::lock_guard<std::mutex> hold(g_liveLock);
    g_liveClaimed = false;
    displayDebugString("CCamera::~CCamera returned\n");
}

// ---- start-up -------------------------------------------------------------------------------

namespace {

// The user pointer is left unused and the object is looked up in g_registered instead, so a
// callback that comes after the object has gone does not reach it.
void Trampoline(std::int32_t code, void *)
{
    g_inCallback.fetch_add(1);
    if (CCamera *c = g_registered.load())
        c->CameraISR(code);
    g_inCallback.fetch_sub(1);
}

}  // namespace

void CCamera::CameraISR(std::int32_t code) { m_p->CameraISR(code); }

bool CCamera::Impl::StartupCamera(int type)
{
    // Kinds of the camera library: 0 HOTLink, 1 FireWire lite, 2 FireWire pro.
    int tk = type == 2 ? 1 : type == 3 ? 2 : 0;
    // Type 0 tries HOTLink and then FireWire pro, but not FireWire lite. Types 2 and 3 stand for
    // lite and pro, and type 1 for HOTLink alone.
    kind = type == 2 ? 2 : type == 3 ? 3 : 1;
    CTrellis *c = nullptr;
    CCamera::TrellisOpener const open = g_opener.load();
    for (;;) {
        c = open ? open(tk, -32767) : nullptr;
        if (c && c->IsCameraPresent())
            break;
        if (type == 0 && tk == 0) {
            tk = 2;
            kind = 3;
            continue;
        }
        break;
    }
    trellisKind = tk;
    char const *const name = tk == 1 ? "FireWireLite" : tk == 0 ? "Hotlink" : tk == 2 ? "FireWirePro"
                                                                                    : "<unknown camera type>";
    displayDebugString("CCamera::StartupCamera() creating a %s CTrellis: m_DataBuffer=0x%llx inc=0x%x\n", name,
                       static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(owner.m_pData.get())),
                       unsigned(kBlockSize));
    // An object that reports no camera present is still used from here on; a null one ends the
    // attempt.
    if (!c)
        return false;
    camera = c;
    bool const lite = tk == 1;
    // With FireWire lite, a bad status from open, configure or enable is not taken as a failure.
    // RcvReset further down must succeed for all three kinds.
    auto fails = [&](std::int32_t status) { return status != 0 && !lite; };
    if (fails(c->DeviceOpen(3))) {
        ShutdownCamera();
        return false;
    }
    TrellisRcvConfig config{};
    config.hotlinkRegisters[0] = 1;
    config.hotlinkRegisters[1] = 2;
    config.hotlinkRegisters[2] = 2;
    config.hotlinkRegisters[3] = 1;
    config.hotlinkOption3 = 1;
    config.transferKind = 5;
    config.deliveryKind = 8;
    config.timeoutMs = 2000;
    config.receiveBuffers = owner.m_BlockPtr;
    config.bufferSize = kBlockSize;
    config.callback = Trampoline;
    config.user = &owner;
    // Registered before the receive side is configured, because callbacks can come from then on.
    // CameraISR ignores them until m_bStarted is set.
    g_registered.store(&owner);
    if (fails(c->RcvConfig(1, &config)) || fails(c->RcvEnable(1)) || c->RcvReset() != 0) {
        ShutdownCamera();
        return false;
    }
    {
        // The camera's own limits replace the stored ones, and ApplySettings sends them back
        // below. A query that fails leaves the stored pair as it was.
        std::lock_guard<std::mutex> hold(settingsLock);
        std::uint32_t a, b;
        float x, y;
        if (c->getLCDMinMax(&a, &b) == 0) { lcdMin = a; lcdMax = b; }
        if (c->getAutoGainMinMax(&x, &y) == 0) { autoGainMin = x; autoGainMax = y; }
        if (c->getAutoShutterMinMax(&a, &b) == 0) { autoShutterMin = a; autoShutterMax = b; }
        if (c->getAutoExposureMinMax(&x, &y) == 0) { autoExposureMin = x; autoExposureMax = y; }
        if (c->getLCDShutterLimitsMinMax(&a, &b) == 0) { lcdShutterMin = a; lcdShutterMax = b; }
    }
    // Execute copies the answer into lcdEnable, which ApplySettings then sends, so asking first
    // keeps the camera's present state. The lock above has to be released by now, because Execute
    // takes it itself.
    bool answer = false;
    CTrellisULRequestCommand lcd(eGetLCDEnable, &answer);
    Execute(lcd);
    ApplySettings();
    return true;
}

void CCamera::Impl::ShutdownCamera()
{
    if (!camera)
        return;
    camera->RcvReset();
    Sleep(100);
    camera->DeviceClose();
    Sleep(100);
    // The object is closed and forgotten but not deleted, since the library keeps it for the next
    // opener.
    camera = nullptr;
}

bool CCamera::Impl::TryStartCamera(int type)
{
    // Does a whole start: open the camera, make the threads if there are none, start the
    // transfers. The constructor and the retry timer both come through here, so a later attempt
    // must cope with threads and a semaphore that exist already.
    bool ok = StartupCamera(type);
    if (ok) {
        stopped.store(false);
        lastDataTick.store(GetTickCount());
        if (!blocksReady)
            blocksReady = CreateSemaphoreA(nullptr, 0, kBlocks, nullptr);
        // Set before the transfers start, because PrimeTransfers and CameraISR do nothing while it
        // is false, and a callback may follow the first StartDma at once.
        owner.m_bStarted.store(true);
        if (!worker)
            StartThreads();
        ok = PrimeTransfers();
        firstCallback = true;
    } else {
        // Until the scanner or ReadFrame sets this again, finished blocks are discarded.
        accepting.store(false);
        firstCallback = true;
    }
    owner.m_bStarted.store(ok);
    return ok;
}

void CCamera::Impl::StartThreads()
{
    havePending = false;
    pending = Entry();
    scanner = CQeltaThread::NewThread(CQeltaThread::PRIORITY_ABOVE_NORMAL, -1,
                                      [](void *c) -> std::uint32_t {
                                          static_cast<Impl *>(c)->Scanner();
                                          return 0;
                                      },
                                      this);
    workerRunning.store(true);
    worker = CQeltaThread::NewThread(CQeltaThread::PRIORITY_LOWEST, 0,
                                     [](void *c) -> std::uint32_t {
                                         static_cast<Impl *>(c)->WorkerThread();
                                         return 0;
                                     },
                                     this);
}

// Waits in real time, whatever clock the process runs on, for a routine that has been told to
// end: its state lives in this object.
static void AwaitEnd(std::atomic<bool> const &done, CQeltaEvent *wake)
{
    // Gives up after 10000 turns of at least 1 ms, so after ten seconds or somewhat more. The
    // signal is repeated on each turn, so that a thread just going into its wait is woken as well.
    for (int i = 0; i < 10000 && !done.load(); ++i) {
        if (wake)
            wake->Signal();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void CCamera::Impl::StopThreads()
{
    // Ends the worker first and the scanner after it. The flag loops wait for ten turns at the
    // longest. AwaitEnd then watches the done flags, which the thread functions set as their last
    // step, after their final use of this object.
    workerRunning.store(false);
    int n = 0;
    while (workerReady.load() && n < 10) {
        SleepAndPumpMessages(100);
        ++n;
    }
    displayDebugString("CCamera::~CCamera StopThreads() count=%d\n", n);
    if (worker)
        AwaitEnd(workerDone, workerEvent);
    delete worker;  // joins the thread
    worker = nullptr;
    // Also lets go of a ReadFrame or Process that is still waiting.
    run.store(false);
    n = 0;
    while (scannerRunning.load() && n < 10) {
        SleepAndPumpMessages(100);
        ++n;
    }
    if (scanner) {
        AwaitEnd(scannerDone, nullptr);
        displayDebugString("CCamera::~CCamera StopThreads() Scanner count=%d\n", n);
        delete scanner;
        scanner = nullptr;
    }
}

bool CCamera::Impl::PrimeTransfers()
{
    if (!owner.m_bStarted.load() || !camera)
        return owner.m_bStarted.load();
    std::uint32_t frameCamera = 0;
    camera->IsFrameCamera(&frameCamera);
    if (!frameCamera) {
        // FireWire lite keeps three transfers going: blocks 0, 1 and 2 are started and dmaCounter
        // is raised by 2, so that it names the newest. The other kinds have a single transfer and
        // leave the counter alone.
        int const outstanding = trellisKind == 1 ? 3 : 1;
        for (int b = 0; b < outstanding; ++b) {
            // The fill shows where a transfer wrote nothing, since ScanBlock takes a long run of
            // 0xFF for a gap.
            std::memset(owner.m_BlockPtr[b], 0xFF, kBlockSize);
            void *address = owner.m_BlockPtr[b];
            if (camera->StartDma(&address, kBlockSize, 1) != 0) {
                counters.startDmaErrors.fetch_add(1);
                // FireWire lite goes on with whatever transfers did start. For the other kinds the
                // single transfer is the whole start, so its failure closes the camera again.
                if (trellisKind != 1) {
                    ShutdownCamera();
                    owner.m_bStarted.store(false);
                    return false;
                }
            }
            if (b > 0)
                ++dmaCounter;
        }
        lastDataTick.store(GetTickCount());
    } else {
        // Gives the camera three empty frames of 24 blocks each. A failure here does not fail the
        // start.
        for (int i = 0; i < 3; ++i)
            StartFrameOnFreeBufferSet();
        lastDataTick.store(GetTickCount());
    }
    return owner.m_bStarted.load();
}

void CCamera::OnIdle()
{
    // While the camera runs, each call reports it as connected again; otherwise the call only
    // makes sure that a retry is on its way.
    if (m_bStarted.load()) {
        m_p->Event(CAMERAEVENT_CONNECTED);
        return;
    }
    m_p->ArmRetry();
}

void CCamera::Impl::ArmRetry()
{
    std::lock_guard<std::mutex> hold(retryLock);
    if (dying || retryTimer)
        return;
    // Fires once, five seconds from now. RetryRoutine arms the next one itself after a failed
    // attempt, so a new attempt does not begin while the last one is running.
    retryTimer = timeSetEvent(5000, 1000, RetryRoutine, reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT);
}

bool CCamera::IsRetryArmed() const
{
    std::lock_guard<std::mutex> hold(m_p->retryLock);
    return m_p->retryTimer != 0;
}

void CCamera::Impl::RetryRoutine(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    Impl &p = *reinterpret_cast<Impl *>(user);
    bool started;
    {
        // Kept for the whole attempt, which is what makes ArmRetry and the destructor wait for it.
        std::lock_guard<std::mutex> hold(p.retryLock);
        if (p.dying)
            return;
        p.retryTimer = 0;
        // Starts with kind as the last attempt left it; after an automatic start that got as far
        // as FireWire pro, that is 3.
        started = p.TryStartCamera(p.kind);
        if (!started && !p.dying)
            p.retryTimer = timeSetEvent(5000, 1000, RetryRoutine, user, TIME_ONESHOT);
    }
    // Reported after the lock is gone, because a callback that asks IsRetryArmed would otherwise
    // lock the same mutex twice.
    if (started)
        p.Event(CAMERAEVENT_CONNECTED);
}

void CCamera::Stop()
{
    if (!m_bStarted.load())
        return;
    // Set before m_bStarted falls, because ReadFrame and Process give up waiting when they see
    // both. A camera that has merely not started yet leaves them waiting for a retry to succeed.
    m_p->stopped.store(true);
    m_bStarted.store(false);
    if (m_p->camera)
        m_p->camera->StopDma();
    Sleep(100);
}

// ---- callbacks ------------------------------------------------------------------------------

void CCamera::Impl::CameraISR(std::int32_t code)
{
    if (!owner.m_bStarted.load() || !camera)
        return;
    AUTOSETTINGMODE mode;
    // The getter is run as the argument of the call, so mode is already filled when the lambda
    // reads it. The event goes out after the lock is released, so that the receiver can call
    // GetInfo, which takes the same lock.
    auto store = [&](std::int32_t status, int index, CAMERAEVENT event) {
        if (status != 0)
            return;
        {
            std::lock_guard<std::mutex> hold(settingsLock);
            modes[index] = static_cast<tagAUTOSETTINGMODE>(mode);
        }
        Event(event);
    };
    switch (code) {
    case 4:
        displayDebugString("CCamera::CameraISR() A no camera detected event has been received.\n");
        Event(CAMERAEVENT_NO_CAMERA);
        break;
    case 38: store(camera->GetAutoWhitebalanceMode(&mode), 0, CAMERAEVENT_WHITEBALANCE_MODE); break;
    case 39: store(camera->GetAutoGammaMode(&mode), 1, CAMERAEVENT_GAMMA_MODE); break;
    case 40: store(camera->GetAutoGainMode(&mode), 2, CAMERAEVENT_GAIN_MODE); break;
    case 41: store(camera->GetAutoExposurevalueMode(&mode), 3, CAMERAEVENT_EXPOSURE_MODE); break;
    case 42: store(camera->GetAutoBrightnessMode(&mode), 4, CAMERAEVENT_BRIGHTNESS_MODE); break;
    // Code 44 brings a whole frame from a frame camera, code 45 the end of a transfer into a ring
    // block.
    case 44: HandleFrameData(); break;
    case 45: HandleDMAData(); break;
    case 46: store(camera->GetAutoShutterMode(&mode), 5, CAMERAEVENT_SHUTTER_MODE); break;
    case 47: store(camera->GetAutoLCDMode(&mode), 6, CAMERAEVENT_LCD_MODE); break;
    case 48:
        displayDebugString("CCamera::CameraISR() A new camera was connected event has been received\n");
        ApplySettings();
        Event(CAMERAEVENT_CONNECTED);
        break;
    case 49:
        displayDebugString("CCamera::CameraISR() A camera disconnected event has been received\n");
        Event(CAMERAEVENT_DISCONNECTED);
        break;
    case 50:
        displayDebugString("CCamera::CameraISR() A button 0 click event has been received\n");
        Event(CAMERAEVENT_BUTTON0);
        break;
    case 51:
        displayDebugString("CCamera::CameraISR() A button 1 click event has been received\n");
        Event(CAMERAEVENT_BUTTON1);
        break;
    default: counters.isrErrors.fetch_add(1); break;
    }
}

void CCamera::Impl::HandleDMAData()
{
    // The callback comes on a thread this class did not make, so its priority is raised from
    // inside, once after each start attempt.
    if (firstCallback) {
        firstCallback = false;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    }
    // With one transfer going, dmaCounter itself names the block that has just been filled. With
    // the three of FireWire lite it names the newest one, so the finished block is found by an
    // offset from it.
    int const slot = trellisKind == 1 ? int((dmaCounter + 670u) % kBlocks) : int(dmaCounter % kBlocks);
    std::uint32_t count = kBlockSize;
    bool const started = owner.m_bStarted.load();
    if (started) {
        if (camera->RcvCount(&count) != 0)
            counters.rcvCountErrors.fetch_add(1);
        // Limits the count to the room left in the block. That way f + count cannot exceed
        // kBlockSize, and the remainder below cannot wrap round to a huge number.
        count = std::min(count, kBlockSize - std::min(fill[slot].load(), kBlockSize));
        std::uint32_t const f = fill[slot].load();
        // A block that is not full yet is continued: the next transfer goes into the rest of the
        // same block, and the scanner hears nothing of it. If 1000 bytes are missing, the new
        // transfer asks for exactly those 1000.
        if (f + count != kBlockSize) {
            if (trellisKind != 1)
                camera->RcvReset();
            fill[slot].store(f + count);
            std::uint32_t const remainder = kBlockSize - (f + count);
            displayDebugString("CCamera::HandleDMAData() slot=%d,m_ValidByteCount[slot]=%d,remainder=%d\n", slot,
                               int(f + count), int(remainder));
            std::uint8_t *rest = owner.m_BlockPtr[slot] + f + count;
            std::memset(rest, 0xFF, remainder);
            void *address = rest;
            if (camera->StartDma(&address, remainder, 1) != 0)
                counters.startDmaErrors.fetch_add(1);
            // An empty transfer does not count as a sign of life.
            if (count > 0)
                lastDataTick.store(GetTickCount());
            return;
        }
    }
    fill[slot].fetch_add(count);
    // Nobody takes the data yet, so the slot is emptied. As dmaCounter stays where it is, the same
    // block is filled again.
    if (!accepting.load()) {
        fill[slot].store(0);
    } else {
        // The user count goes up before the semaphore is released, because the scanner takes it
        // down again as soon as it has scanned the block.
        AddUser(slot);
        ++dmaCounter;
        ReleaseSemaphore(blocksReady, 1, nullptr);
        int const next = int(dmaCounter % kBlocks);
        // New data wins over old: a block that is still held is taken all the same and counted as
        // an overrun.
        if (owner.m_BlockUsers[next].load() != 0) {
            counters.overruns.fetch_add(1);
            Overwrite(next);
        }
        fill[next].store(0);
    }
    if (started) {
        int const next = int(dmaCounter % kBlocks);
        std::memset(owner.m_BlockPtr[next], 0xFF, kBlockSize);
        void *address = owner.m_BlockPtr[next];
        if (camera->StartDma(&address, kBlockSize, 1) != 0) {
            counters.startDmaErrors.fetch_add(1);
            if (accepting.load())
                --dmaCounter;
        }
        if (count > 0)
            lastDataTick.store(GetTickCount());
    }
}

bool CCamera::Impl::StartFrameOnFreeBufferSet()
{
    // Claims 24 free blocks, one for each of 4 planes of 6 lenses, and gives them to the camera as
    // an empty frame. The claims last until HandleFrameData has queued the images or could not
    // reuse the frame.
    int claimed[24];
    int n = 0;
    for (int b = 0; b < kBlocks && n < 24; ++b) {
        std::int32_t expected = 0;
        // Goes from 0 to 1 in a single step, so a block is claimed only when nobody holds it. The
        // blocks need not lie side by side, since each image gets a block of its own.
        if (owner.m_BlockUsers[b].compare_exchange_strong(expected, 1))
            claimed[n++] = b;
    }
    // Part of a frame is of no use, and without this release the claimed blocks would stay taken.
    if (n < 24) {
        for (int i = 0; i < n; ++i)
            ReleaseBlock(claimed[i]);
        displayDebugString(
            "CCamera::StartFrameOnFreeBufferSet(): Couldn't find enough free buffers for an entire frame.\n");
        return false;
    }
    TrellisFrameRecord record{};
    for (int l = 0; l < kLensCount; ++l)
        for (int p = 0; p < 4; ++p) {
            // Four blocks in a row per lens: plane 1 of lens 2 gets claimed[9].
            int const b = claimed[4 * l + p];
            gen[b].fetch_add(1);
            record.lens[l].data[p] = owner.m_BlockPtr[b];
            // The block number is in the low half and this object's tag in the high half: block 5
            // with tag 3 gives 0x00030005. HandleFrameData checks and removes the tag.
            record.lens[l].slot[p] = static_cast<std::uint32_t>(b) | (epoch << 16);
            record.lens[l].length[p] = 0;
        }
    // The true room of a block: the camera must not write past it.
    record.capacity = kFrameCapacity;
    // Set before the camera can receive the record, so that the destructor parks the ring and does
    // not free it.
    framesStarted.store(true);
    if (!camera || camera->StartFrame(&record, 1) != 0) {
        counters.startDmaErrors.fetch_add(1);
        for (int i = 0; i < 24; ++i)
            ReleaseBlock(claimed[i]);
        return false;
    }
    return true;
}

void CCamera::Impl::HandleFrameData()
{
    TrellisFrameRecord record{};
    // Without a frame there is nothing to release either; the claimed blocks remain with the
    // camera.
    if (camera->GetFrame(&record) != 0)
        return;
    // A record of an earlier camera object (its tag differs) is not ours to use or release.
    for (auto const &lens : record.lens)
        for (std::uint32_t s : lens.slot)
            if ((s >> 16) != epoch || (s & 0xFFFFu) >= std::uint32_t(kBlocks))
                return;
    for (auto &lens : record.lens)
        for (std::uint32_t &s : lens.slot)
            s &= 0xFFFFu;
    auto validSlot = [](std::uint32_t s) { return s < std::uint32_t(kBlocks); };
    // The next empty frame is handed over before this one is used, so the camera does not have to
    // wait for the images to be queued.
    if (!StartFrameOnFreeBufferSet()) {
        counters.framesDropped.fetch_add(1);
        displayDebugString("CCamera::HandleFrameData(): StartFrameOnFreeBufferSet() failed.  Dropping this frame "
                           "and adding it as the new empty frame.\n");
        // The received frame is given up and goes back as an empty one: lengths to zero, tags put
        // back on. Its blocks keep the claim they already have, so nothing is counted up or down.
        for (auto &lens : record.lens)
            for (auto &len : lens.length)
                len = 0;
        record.capacity = kFrameCapacity;
        for (auto &lens : record.lens)
            for (std::uint32_t &s : lens.slot)
                s |= epoch << 16;
        std::int32_t const status = camera->StartFrame(&record, 1);
        if (status != 0) {
            displayDebugString("CCamera::HandleFrameData(): ERROR reusing just-received buffer as new, empty "
                               "buffer.  m_pTrellis->StartFrame() returned %lu\n",
                               static_cast<unsigned long>(status));
            counters.startDmaErrors.fetch_add(1);
            // The camera did not take the record back, so no callback will return these blocks and
            // their claims end here.
            for (auto &lens : record.lens)
                for (std::uint32_t s : lens.slot)
                    if (validSlot(s & 0xFFFFu))
                        ReleaseBlock(int(s & 0xFFFFu));
        }
        return;
    }
    bool const preview = owner.PreviewRequested();
    std::uint32_t const headerSize = GetSizeofJpegHeader(9);
    // Goes through lenses 0 to 2 plane by plane, then lenses 3 to 5: lens 0 plane 0, lens 1 plane
    // 0, lens 2 plane 0, lens 0 plane 1 and so on. AddToQueue starts a new frame when it sees the
    // first image of lens 0, so that one has to come first.
    for (int half = 0; half < 2; ++half)
        for (int p = 0; p < 4; ++p)
            for (int l = 3 * half; l < 3 * half + 3; ++l) {
                std::uint32_t const slot = record.lens[l].slot[p];
                // The length is reported by the camera, so it is limited to the size of a block
                // before it is used for reading.
                std::uint32_t const len = std::min(record.lens[l].length[p], kFrameCapacity);
                if (!validSlot(slot) || len == 0 || !preview)
                    continue;
                std::uint8_t *data = owner.m_BlockPtr[slot];
                if (record.lens[l].data[p] != data)
                    continue;  // not one of our blocks
                // The id is written into the image in place, and only when the header is long
                // enough to hold it and the data passes as a JPEG.
                if (len >= headerSize && IsValidJpeg(data, len))
                    SetJpegCameraId(data, static_cast<std::uint32_t>(cameraId.load()));
                Span s;
                s.first = int(slot);
                s.count = 1;
                AddToQueue(data, s, len);
            }
    // A frame camera's images are whole: the last one goes out with its frame.
    FlushPending();
    // The images in the queue have holds of their own by now, so the claim made when the frame was
    // started can go.
    for (auto &lens : record.lens)
        for (std::uint32_t s : lens.slot)
            if (validSlot(s))
                ReleaseBlock(int(s));
    if (preview)
        workerEvent->Signal();
    lastDataTick.store(GetTickCount());
}

// ---- scanner --------------------------------------------------------------------------------

void CCamera::Impl::Hand(std::uint8_t *from, std::uint8_t *to, int slot)
{
    // The image ends where the next marker begins, so whatever lies between two images goes out
    // with the first one.
    std::uint32_t const length = static_cast<std::uint32_t>(to - from);
    if (handedForTest)
        handedForTest->push_back({from, length, slot});
    AddToQueue(from, SpanOf(from, length, slot), length);
}

void CCamera::Impl::ScanBlock(int slot, std::uint32_t fillBytes)
{
    // Cuts one block into images at their markers. An image is handed on when the marker after it
    // is found, so the last one in a block stays unfinished in cur and curEnd until a later block
    // brings the next marker.
    std::uint8_t *const blk = owner.m_BlockPtr[slot];
    std::uint32_t const f = std::min(fillBytes, kBlockSize);
    if (!synced) {
        // Eight bytes are the least that hold the marker and the lens and plane numbers behind it.
        if (!owner.PreviewRequested() || f < 8)
            return;
        std::uint32_t i = 0;
        for (; i + 8 <= f; ++i) {
            if (!IsMarker(blk + i))
                continue;
            // Joins the stream only at lens 0, and with several planes only at plane 0, so that
            // the first frame is taken from its beginning.
            if (blk[i + 6] == 0 && (owner.m_nPlanes == 1 || blk[i + 7] == 0))
                break;
            // Together with the loop's own step this passes over six bytes, the marker and the two
            // after it.
            i += 5;
        }
        if (i + 8 > f)
            return;
        synced = true;
        cur = blk + i;
        curEnd = blk + i;
        // Continue below from just after this marker.
    } else if (cur && curEnd != blk) {
        // The unfinished image does not run into this block (a wrap or a short block): it is
        // moved to just before it, so that it continues there.
        std::size_t const len = static_cast<std::size_t>(curEnd - cur);
        // More than this cannot be moved in front of block 0, where the headroom is all there is.
        if (len > kHeadroom) {
            counters.unfinishedDropped.fetch_add(1);
            cur = nullptr;
        } else {
            // The source may overlap the target when a short block is followed by its neighbour,
            // so memmove is needed here.
            std::memmove(blk - len, cur, len);
            cur = blk - len;
        }
    }
    std::uint32_t i = 0;
    // In this case cur points into the block because the search above has just found it. The scan
    // starts 8 bytes further on, or it would meet the same marker again and hand on an image of
    // length zero.
    if (cur && cur >= blk && cur < blk + f)
        i = static_cast<std::uint32_t>(cur - blk) + 8;
    while (i + 7 < f) {
        // Four bytes of 0xFF in a row are taken as a place where no data arrived, because blocks
        // are filled with 0xFF before a transfer.
        if (resyncCheck && blk[i] == 0xFF && i + 3 < f && blk[i + 1] == 0xFF && blk[i + 2] == 0xFF &&
            blk[i + 3] == 0xFF) {
            // Goes to the last 0xFF of the run, as that byte may itself be the first byte of a
            // marker.
            while (i + 1 < f && blk[i + 1] == 0xFF)
                ++i;
            // A run followed by D8 FF E0 ends in a marker and goes on to the test below. Any other
            // run is counted once as missing data and left behind.
            if (!(i + 4 < f && blk[i + 1] == 0xD8 && blk[i + 2] == 0xFF && blk[i + 3] == 0xE0)) {
                counters.missingBlocks.fetch_add(1);
                ++i;
                continue;
            }
        }
        // The bytes of a marker are all 0xD8 or higher. A lower byte at i + 3, such as 0x41,
        // therefore rules out a marker at i, i + 1, i + 2 and i + 3, and four bytes can be passed
        // at once.
        if (i + 3 < f && blk[i + 3] < 0xD8) {
            i += 4;
            continue;
        }
        if (IsMarker(blk + i)) {
            // After an image was given up, cur is null, and this marker only begins a new one.
            if (cur)
                Hand(cur, blk + i, slot);
            cur = blk + i;
            i += 8;
            continue;
        }
        ++i;
    }
    curEnd = blk + f;
    // A longer piece could not be moved in front of another block later on, so the image is given
    // up now. The scan stays in step and picks up again at the next marker.
    if (cur && static_cast<std::size_t>(curEnd - cur) > kHeadroom) {
        counters.unfinishedDropped.fetch_add(1);
        cur = nullptr;
    }
    // The blocks of the unfinished image stay held until it is handed on.
    Span hold;
    if (cur) {
        hold = SpanOf(cur, static_cast<std::uint32_t>(curEnd - cur), slot);
        Hold(hold);
    }
    // Released after the new hold is taken, so a block that belongs to both does not drop to zero
    // users in between.
    Release(unfinishedHold);
    unfinishedHold = hold;
}

std::vector<CCamera::Handed> CCamera::ScanBlockForTest(int slot, std::uint32_t fill)
{
    std::vector<Handed> handed;
    if (slot < 0 || slot >= kBlocks || !m_pData)
        return handed;
    // Without this the scan would not look for its first marker. Scanner state is used without a
    // lock, so the function must not run beside the scanner thread.
    m_bPreviewRequested.store(true);
    m_p->handedForTest = &handed;
    m_p->AddUser(slot);
    m_p->ScanBlock(slot, fill);
    m_p->ReleaseBlock(slot);
    m_p->handedForTest = nullptr;
    return handed;
}

void CCamera::Impl::Scanner()
{
    scannerRunning.store(true);
    accepting.store(true);
    bool signalled = false;
    while (run.load()) {
        // The wait ends after 50 ms at the latest, so run is looked at again even when no data
        // comes.
        if (!blocksReady || WaitForSingleObject(blocksReady, 50) != WAIT_OBJECT_0)
            continue;
        int const slot = int(scanCounter % kBlocks);
        ++scanCounter;
        if (!synced)
            displayDebugString("CCamera::Scanner() m_ValidByteCount[%d]=%d,m_DataBufferPtr[%d]=0x%llX\n", slot,
                               int(fill[slot].load()), slot,
                               static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(owner.m_BlockPtr[slot])));
        ScanBlock(slot, fill[slot].load());
        // Ends the hold that HandleDMAData took. Images found in the block have holds of their own
        // by this time.
        ReleaseBlock(slot);
        if (synced) {
            if (!signalled)
                signalled = true;
            workerEvent->Signal();
        }
    }
    scannerRunning.store(false);
    scannerDone.store(true);
}

// ---- the JPEG queue -------------------------------------------------------------------------

void CCamera::Impl::AddToQueue(std::uint8_t *data, Span span, std::uint32_t length)
{
    // The new image is held at once, while the caller's own hold on its blocks still stands. It
    // then becomes the pending one, after the image that was pending before has been passed to the
    // worker. An image therefore leaves one call late, unless FlushPending pushes it out.
    Hold(span);
    if (havePending) {
        Entry &e = pending;
        // Planes 4 and 5 are let through besides the regular ones; the worker stores both in the
        // place of plane 0.
        bool const planeOk = e.plane >= 0 && (e.plane < owner.m_nPlanes || e.plane == 4 || e.plane == 5);
        bool drop = e.lens < 0 || e.lens >= owner.m_nLenses || !planeOk || e.span.count == 0;
        // While ReadFrame is in use, images of lenses the preview does not need go through as
        // well. The worker queues them for output and leaves out the decoding.
        if (!drop && !deliver.load() && !LensWanted(e.lens))
            drop = true;
        if (!drop) {
            Entry *q = TakeFree();
            if (!q) {
                displayDebugString("CCamera::AddToQueue(): No Free JPEG Queue Entries\n");
                counters.freeEmpty.fetch_add(1);
                drop = true;
            } else {
                *q = e;
                // The hold moves over with the copy, so the pending span is not released on this
                // path.
                q->next = nullptr;
                // Calibration is written into the image where it lies in the ring. The image must
                // be long enough first to read its version and then to hold the header of that
                // version, or the write would run past its end.
                if (e.length >= GetSizeofJpegHeader(9) && IsValidTrellisJpeg(e.data, e.length) &&
                    e.length >= GetSizeofJpegHeader(GetJpegEncodingVersion(e.data))) {
                    std::lock_guard<std::mutex> hold(calLock);
                    if (curvoValid)
                        SetJpegCurvoCalibration(e.data, 1, &curvo[e.lens]);
                    else if (oldValid)
                        SetJpegOldstyleLensCalibrationFromUint32(e.data, 1, oldStyle[e.lens]);
                }
                workerMutex->Lock();
                if (workTail)
                    workTail->next = q;
                else
                    workHead = q;
                workTail = q;
                queued.fetch_add(1);
                workerMutex->Unlock();
            }
        }
        if (drop)
            Release(e.span);
        havePending = false;
    }
    // The call from FlushPending ends here: its empty span holds nothing, and nothing new becomes
    // pending.
    if (!data) {
        Release(span);
        return;
    }
    pending = Entry();
    pending.data = data;
    pending.length = length;
    pending.span = span;
    if (length >= 8) {
        pending.lens = data[6];
        pending.plane = data[7];
    } else {
        // Lens and plane stay at -1, so the next call drops this image and releases its blocks.
        counters.shortImages.fetch_add(1);
    }
    // The first image of lens 0 opens a new frame, and the images after it share its number until
    // the next one like it.
    if (pending.lens == 0 && (pending.plane == 0 || pending.plane == 4 || pending.plane == 5)) {
        ++frameCounter;
        // The flag is cleared before the lock is taken. If ApplyView sets a newer choice in
        // between, the flag is up again afterwards and the choice is copied once more at the next
        // frame.
        if (latch.exchange(false)) {
            std::lock_guard<std::mutex> hold(wantedLock);
            for (int l = 0; l < kLensCount; ++l)
                inUse[l].store(wanted[l]);
            activeCount.store(wantedCount);
        }
        // The set has to carry the new number before an image of the frame can reach the worker,
        // or the worker would count that image as late.
        ResetFrameSet(frameCounter);
    }
    pending.frame = frameCounter;
    havePending = true;
}

void CCamera::Impl::FlushPending()
{
    if (havePending)
        AddToQueue(nullptr, Span(), 0);
}

void CCamera::Impl::ResetFrameSet(std::uint32_t frame)
{
    FrameSet &s = sets[frame % kFrameSets];
    // Waits until a decode or a rendering that still uses this set is over.
    s.mutex->Lock();
    s.frame = frame;
    // Three lenses in use with 4 planes each give 12 images to wait for.
    s.expected = activeCount.load() * owner.m_nPlanes;
    s.compressed = 0;
    s.error = false;
    for (int l = 0; l < kLensCount; ++l) {
        s.lensError[l] = false;
        s.planesDone[l] = 0;
    }
    s.mutex->Unlock();
}

// ---- the worker -----------------------------------------------------------------------------

bool CCamera::Impl::Decode(Entry const &e, FrameSet &s, std::uint8_t *destination)
{
    // Decodes into scratch and copies the rows from there, so a failed decode leaves the frame
    // set's bytes as they were. The caller must have checked that there is room at the destination
    // and must be between BeginRead and EndRead.
    int status = 0;
    jpg_decoder *dec = jpg_dec_create(e.data, int(e.length), &status);
    if (!dec || status) {
        jpg_dec_free(dec);
        return false;
    }
    AVLENSGEOMETRY const &r = owner.m_LensRecords[e.lens];
    // One plane holds the images of all lenses, so the same lens lies this far apart from one
    // plane to the next.
    std::size_t const planeSize = std::size_t(owner.m_LensRecords[0].width) * owner.m_LensRecords[0].height *
                                  std::size_t(owner.m_nLenses);
    // The image must be laid out as its frame buffer is: the lens's size, planes of one component
    // (or three components for the colour-image layout).
    bool const fits = std::uint32_t(dec->width) == r.width && std::uint32_t(dec->height) == r.height &&
                      dec->component_count >= 1 && dec->component_count <= owner.m_nComponents;
    if (!fits) {
        counters.sizeMismatches.fetch_add(1);
        jpg_dec_free(dec);
        return false;
    }
    unsigned rowBytes[4] = {}, sizes[4] = {};
    std::size_t offsets[4] = {}, total = 0;
    for (int c = 0; c < dec->component_count && !status; ++c) {
        jpg_dec_get_component_output_size(dec, c, &rowBytes[c], &sizes[c], &status);
        offsets[c] = total;
        // Rounded up to 16, so that each component starts aligned: 100 bytes take up 112.
        total += (std::size_t(sizes[c]) + 15) & ~std::size_t(15);
    }
    // Kept from one image to the next and only replaced when it is too small. The 16 spare bytes
    // make room for the shift of the start below.
    if (scratch.size() < total + 16)
        scratch.assign(total + 16, 0);
    std::uintptr_t const raw = reinterpret_cast<std::uintptr_t>(scratch.data());
    // Moves the start up to a multiple of 16: an address ending in 4 is moved by 12, and one that
    // is already aligned by (16 - 0) & 15 = 0.
    std::uint8_t *const aligned = scratch.data() + ((16 - (raw & 15)) & 15);
    for (int c = 0; c < dec->component_count && !status; ++c)
        jpg_dec_set_component_output(dec, c, aligned + offsets[c], sizes[c], rowBytes[c], &status);
    if (!status)
        jpg_dec_set_bottom_up(dec, 0, &status);
    if (!status)
        jpg_dec_decode(dec, &status);
    if (!status) {
        // Bottom-up rows, as the preview translators read them.
        std::size_t const w = r.width, h = r.height;
        for (int c = 0; c < dec->component_count; ++c) {
            // The second and third components have half the width and half the height of the
            // first.
            std::size_t const cw = c == 0 ? w : w / 2, ch = c == 0 ? h : h / 2;
            std::uint8_t *out = destination + std::size_t(c) * planeSize;
            std::uint8_t const *in = aligned + offsets[c];
            // The decoder delivers the rows from the top down and they are turned over here: with
            // 608 rows, output row 0 comes from input row 607. Row padding in the input is left
            // out.
            for (std::size_t y = 0; y < ch && (ch - 1 - y) * rowBytes[c] + cw <= sizes[c]; ++y)
                std::memcpy(out + y * cw, in + (ch - 1 - y) * rowBytes[c], cw);
        }
    }
    jpg_dec_free(dec);
    (void)s;
    return status == 0;
}

void CCamera::Impl::WorkerThread()
{
    // Start-up: the first image that opens gives the lens image size.
    while (workerRunning.load()) {
        // Looks at the first entry without taking it off. The entry stays in place after
        // unlocking, because no other thread removes entries from this list.
        workerMutex->Lock();
        Entry *e = workHead;
        workerMutex->Unlock();
        if (!e) {
            workerEvent->Wait(100);
            continue;
        }
        int status = 0;
        jpg_decoder *dec = nullptr;
        if (BeginRead(e->span)) {
            dec = jpg_dec_create(e->data, int(e->length), &status);
            EndRead(e->span);
        }
        if (dec && !status && dec->width > 0 && dec->height > 0) {
            AVLENSGEOMETRY const &r = owner.m_LensRecords[0];
            // The buffers are laid out again only when the size really differs, as that clears
            // them.
            if (std::uint32_t(dec->width) != r.width || std::uint32_t(dec->height) != r.height)
                owner.SetLensImageSize(dec->width, dec->height);
            jpg_dec_free(dec);
            // The image stays at the head of the list, so the main loop below decodes it like the
            // others.
            break;
        }
        jpg_dec_free(dec);
        // An image that has been overwritten or does not open is thrown away, and the next one is
        // tried.
        workerMutex->Lock();
        workHead = e->next;
        if (!workHead)
            workTail = nullptr;
        queued.fetch_sub(1);
        workerMutex->Unlock();
        Release(e->span);
        e->next = nullptr;
        GiveBack(e);
    }
    // StopThreads waits for this to fall again, so it is set even when the loop above ended
    // without an image.
    workerReady.store(true);
    while (workerRunning.load()) {
        // Takes the whole list at once, so the lock is not kept while decoding. From here on the
        // batch belongs to this thread.
        workerMutex->Lock();
        Entry *batch = workHead;
        int n = 0;
        for (Entry *x = batch; x; x = x->next)
            ++n;
        workHead = workTail = nullptr;
        queued.fetch_sub(n);
        workerMutex->Unlock();
        if (!batch) {
            workerEvent->Wait(10);
            continue;
        }
        if (deliver.load()) {
            for (Entry *x = batch; x; x = x->next) {
                // The output gets an entry and a hold of its own, because the original is released
                // in the loop below, whatever ReadFrame does. Without a free entry the image is
                // missing from the output but is still decoded.
                Entry *copy = TakeFree();
                if (!copy) {
                    counters.freeEmpty.fetch_add(1);
                    continue;
                }
                *copy = *x;
                copy->next = nullptr;
                Hold(copy->span);
                // The copy keeps the generations of the original, so an overwrite drops both.
                for (int i = 0; i < copy->span.count; ++i)
                    copy->span.gen[i] = x->span.gen[i];
                outMutex->Lock();
                if (outTail)
                    outTail->next = copy;
                else
                    outHead = copy;
                outTail = copy;
                outCount.fetch_add(1);
                outMutex->Unlock();
                outEvent->Signal();
            }
        }
        // The newest frame in the batch, which the catching up below must not skip.
        std::uint32_t const lastFrame = [&] {
            Entry *x = batch;
            while (x->next)
                x = x->next;
            return x->frame;
        }();
        for (Entry *e = batch; e; e = e->next) {
            counters.handled.fetch_add(1);
            int const lens = e->lens;
            // Tested again, since the choice of lenses may have changed after queueing, and images
            // queued just for output arrive here too.
            if (!LensWanted(lens)) {
                Release(e->span);
                continue;
            }
            int const index = int(e->frame % kFrameSets);
            FrameSet &s = sets[index];
            int const planeIndex = e->plane == 4 || e->plane == 5 ? 0 : e->plane;
            bool decoded = false, finished = false, ok = false;
            {
                // Taken before the set's mutex, in the same order as in Process and
                // SetLensImageSize. It keeps the lens layout from changing between the size check
                // and the decode.
                std::lock_guard<std::recursive_mutex> view(viewLock);
                s.mutex->Lock();
                // The set has already been reset for a newer frame, and writing this image would
                // mix the two.
                if (s.frame != e->frame) {
                    counters.late.fetch_add(1);
                    s.mutex->Unlock();
                    Release(e->span);
                    continue;
                }
                // With six lenses of 808 by 608 a plane takes 808 * 608 * 6 = 2947584 bytes, so
                // plane 2 begins at 5895168, and the lens's own offset is added to that.
                std::size_t const planeSize = std::size_t(owner.m_LensRecords[0].width) *
                                              owner.m_LensRecords[0].height * std::size_t(owner.m_nLenses);
                std::size_t const at = owner.m_LensOffsets[lens] + std::size_t(planeIndex) * planeSize;
                std::size_t const lensPixels =
                    std::size_t(owner.m_LensRecords[lens].width) * owner.m_LensRecords[lens].height;
                // The end of the last component this image can write. It is compared with the
                // buffer before decoding, because Decode itself does not check the destination.
                std::size_t const need = at + planeSize * std::size_t(owner.m_nComponents - 1) + lensPixels;
                s.compressed += e->length;
                if (need <= s.buffer.size() && BeginRead(e->span)) {
                    decoded = Decode(*e, s, s.buffer.data() + at);
                    EndRead(e->span);
                } else if (need > s.buffer.size()) {
                                counters.sizeMismatches.fetch_add(1);
                }
                // An image that was overwritten, does not fit or fails to decode spoils the whole
                // frame for the preview, but for the lens views just its own lens.
                if (!decoded) {
                    s.error = true;
                    s.lensError[lens] = true;
                    counters.decoderErrors.fetch_add(1);
                }
                if (decoded && owner.m_ViewState[lens].enabled.load() && !s.lensError[lens]) {
                    s.planesDone[lens] |= std::uint8_t(1u << planeIndex);
                    // A three-component image brings its colour with it, so there a single plane
                    // completes the lens.
                    int const planes = owner.m_nComponents == 3 ? 1 : owner.m_nPlanes;
                    if (s.planesDone[lens] == (1u << planes) - 1u) {
                        std::uint8_t const *ptrs[4] = {};
                        for (int p = 0; p < 4; ++p)
                            ptrs[p] = p < planes || owner.m_nComponents == 3
                                          ? s.buffer.data() + owner.m_LensOffsets[lens] + std::size_t(p) * planeSize
                                          : nullptr;
                        // Called with both locks held, so the pointers into the buffer stay good
                        // for the length of the call.
                        owner.PublishLensFrame(lens, e->frame, ptrs, s.compressed);
                    }
                }
                // Images of lenses that are decoded just for their own view were not counted in
                // expected and must not lower it.
                if (inUse[lens].load()) {
                    if (--s.expected == 0) {
                        finished = true;
                        ok = !s.error;
                    }
                }
                s.mutex->Unlock();
            }
            if (finished) {
                counters.framesFinished.fetch_add(1);
                if (ok) {
                    // A finished frame with an error is counted but not shown; the preview keeps
                    // what it had.
                    readySet.store(index);
                    frameReady->Signal();
                }
                // Catch up: the images of frames between this one and the batch's newest go.
                while (e->next && e->next->frame != e->frame && e->next->frame != lastFrame) {
                    // If the batch holds frames 7, 8 and 9 and frame 7 has just finished, the
                    // images of frame 8 are dropped here and decoding goes on with 9.
                    Entry *x = e->next;
                    counters.handled.fetch_add(1);
                    counters.skipped.fetch_add(1);
                    FrameSet &t = sets[x->frame % kFrameSets];
                    t.mutex->Lock();
                    // Counted down as though it had been decoded, so the number still matches the
                    // images to come.
                    if (t.frame == x->frame && inUse[x->lens >= 0 && x->lens < kLensCount ? x->lens : 0].load())
                        --t.expected;
                    t.mutex->Unlock();
                    Release(x->span);
                    e->next = x->next;
                    x->next = nullptr;
                    GiveBack(x);
                }
            }
            Release(e->span);
        }
        // Entries passed over with continue are still linked here and had their spans released on
        // the way, so the whole batch can go back in one step.
        GiveBack(batch);
    }
    workerReady.store(false);
    workerDone.store(true);
}

// ---- delivery and preview -------------------------------------------------------------------

bool CCamera::ReadFrame(int enable, bool const *abort)
{
    Impl &p = *m_p;
    // Just the low byte counts, so a value of 0x100 switches delivery off.
    p.deliver.store((enable & 0xFF) != 0);
    auto unlink = [&p]() -> Impl::Entry * {
        p.outMutex->Lock();
        Impl::Entry *e = p.outHead;
        if (e) {
            p.outHead = e->next;
            if (!p.outHead)
                p.outTail = nullptr;
            p.outCount.fetch_sub(1);
            e->next = nullptr;
        }
        p.outMutex->Unlock();
        return e;
    };
    if (!(enable & 0xFF)) {
        // When delivery is switched off, the output list is emptied, which frees its entries and
        // the blocks they hold.
        p.outEvent->Wait(10);
        while (Impl::Entry *e = unlink()) {
            p.Release(e->span);
            p.GiveBack(e);
        }
        return true;
    }
    m_bPreviewRequested.store(true);
    // The scanner sets this as well, but a failed start clears it, and then no block would be
    // kept.
    p.accepting.store(true);
    for (;;) {
        p.outMutex->Lock();
        bool const empty = p.outHead == nullptr;
        p.outMutex->Unlock();
        // Four things end the wait: an image, the end of the object, the caller's abort flag, or a
        // Stop. A camera that has not started yet does not end it.
        if (!empty || !p.run.load() || (abort && *abort) || (p.stopped.load() && !m_bStarted.load()))
            break;
        p.outEvent->Wait(100);
    }
    if (!p.run.load() || (abort && *abort))
        return false;
    // After a Stop the list may still have images; they are delivered one per call until it is
    // empty and the result becomes false.
    Impl::Entry *e = unlink();
    if (!e)
        return false;
    Impl::Entry const copy = *e;
    // The receiver gets a pointer into the ring that is good until DeliverJpeg returns, and the
    // ring's writer waits for that long. An image overwritten in the meantime is left out without
    // a call, and the result is true all the same.
    if (m_pUserObject && p.BeginRead(copy.span)) {
        m_pUserObject->DeliverJpeg(copy.data, copy.length, copy.frame, std::uint32_t(copy.lens), 0,
                                   std::uint32_t(copy.plane));
        p.EndRead(copy.span);
    }
    p.Release(e->span);
    p.GiveBack(e);
    return true;
}

void CCamera::SetOutputFormat(int width, int height, int left, int top, int right, int bottom)
{
    // Only notes the request. It takes effect when SetView or Process next finds it different from
    // the current one.
    std::lock_guard<std::mutex> hold(m_p->viewRequestLock);
    int const v[6] = {width, height, left, top, right, bottom};
    std::copy(v, v + 6, m_p->pendView);
}

void CCamera::SetView(double heading, double pitch, double bank, double fieldOfView)
{
    bool differs;
    {
        std::lock_guard<std::mutex> hold(m_p->viewRequestLock);
        double const a[4] = {heading, pitch, bank, fieldOfView};
        std::copy(a, a + 4, m_p->pendAngles);
        differs = !std::equal(a, a + 4, m_p->curAngles) || !std::equal(m_p->pendView, m_p->pendView + 6, m_p->curView);
    }
    // Done after unlocking, because ApplyView locks the same mutex.
    if (differs) {
        m_p->ApplyView();
        SleepAndPumpMessages(20);
    }
}

void CCamera::Impl::ApplyView()
{
    int v[6];
    double a[4];
    {
        std::lock_guard<std::mutex> hold(viewRequestLock);
        // The request becomes the current one before the translator is asked. A view it refuses is
        // therefore not tried again until a caller asks for something else.
        std::copy(pendView, pendView + 6, curView);
        std::copy(pendAngles, pendAngles + 4, curAngles);
        std::copy(curView, curView + 6, v);
        std::copy(curAngles, curAngles + 4, a);
    }
    std::uint8_t flags[kLensCount] = {};
    {
        std::lock_guard<std::recursive_mutex> view(viewLock);
        CViewXlate *x = owner.ViewXlate();
        if (!x || !x->SetView(v[0], v[1], v[2], v[3], v[4], v[5], a[0], a[1], a[2], a[3]))
            return;
        x->GetVisibleLenses(flags);
    }
    std::lock_guard<std::mutex> hold(wantedLock);
    // The new choice is prepared here but not used yet. AddToQueue copies it at the first image of
    // the next frame, and inUse and activeCount change together there.
    wantedCount = 0;
    for (int l = 0; l < kLensCount; ++l) {
        wanted[l] = flags[l] != 0;
        wantedCount += wanted[l] ? 1 : 0;
    }
    latch.store(true);
}

// Waits for a finished frame set, brings the view up to date and renders the set into the image.
// With no receiver, no output size or no image it returns true and leaves the set marked as ready.
bool CCamera::Process(int, void *image)
{
    Impl &p = *m_p;
    m_bPreviewRequested.store(true);
    // A stopped camera finishes no frame: waiting on would never end.
    while (p.readySet.load() < 0) {
        if (!p.run.load() || (p.stopped.load() && !m_bStarted.load()))
            return false;
        p.frameReady->Wait(20);
    }
    if (!p.run.load())
        return false;
    if (!m_pUserObject)
        return true;
    bool differs;
    int w, h;
    {
        std::lock_guard<std::mutex> hold(p.viewRequestLock);
        differs = !std::equal(p.pendView, p.pendView + 6, p.curView) ||
                  !std::equal(p.pendAngles, p.pendAngles + 4, p.curAngles);
    }
    // A new view is applied before rendering, so the set on hand is shown in the new view even
    // though its lenses were chosen for the old one.
    if (differs) {
        p.ApplyView();
        SleepAndPumpMessages(10);
    }
    {
        std::lock_guard<std::mutex> hold(p.viewRequestLock);
        w = p.curView[0];
        h = p.curView[1];
    }
    if (!w || !h || !image)
        return true;
    // Read again, since a change of the lens size may have withdrawn the set in the meantime.
    int const index = p.readySet.load();
    if (index < 0)
        return true;
    Impl::FrameSet &s = p.sets[index];
    std::uint32_t frame;
    {
        // The set is not refilled while it is rendered: the worker waits for its lock.
        std::lock_guard<std::recursive_mutex> view(p.viewLock);
        s.mutex->Lock();
        frame = s.frame;
        if (ViewXlate() && !s.buffer.empty())
            ViewXlate()->Translate(s.buffer.data(), static_cast<std::uint8_t *>(image));
        s.mutex->Unlock();
    }
    // The set is marked as shown only if it is still the one on offer. When the worker has put up
    // a newer set during rendering, that one stays for the next call.
    int expected = index;
    p.readySet.compare_exchange_strong(expected, -1);
    // Called after both locks are released, so a slow receiver does not hold up the worker.
    m_pUserObject->PreviewReady(image, static_cast<int>(frame));
    return true;
}

bool CCamera::SetLensImageSize(int width, int height)
{
    // Keeps the worker and Process away while the layout and the buffers change together; an
    // offset from the new layout must not meet a buffer of the old size.
    std::lock_guard<std::recursive_mutex> view(m_p->viewLock);
    bool const ok = CAVCommon::SetLensImageSize(width, height);
    std::size_t total = 0;
    for (int i = 0; i < m_nLenses; ++i)
        total += std::size_t(m_LensRecords[i].width) * m_LensRecords[i].height;
    // Six lenses of 808 by 608 with 4 planes of one component need 2947584 * 4 = 11790336 bytes
    // per set.
    total *= std::size_t(m_nPlanes) * std::size_t(m_nComponents);
    // The records may have been changed before this call: the buffers follow the layout.
    if (ok && total != m_p->sets[0].buffer.size()) {
        for (auto &s : m_p->sets) {
            if (s.mutex)
                s.mutex->Lock();
            s.buffer.assign(total, 0);
            s.error = true;  // nothing decoded into the new layout yet
            if (s.mutex)
                s.mutex->Unlock();
        }
        // Whatever was ready has just been cleared, so Process must wait for a frame in the new
        // layout.
        m_p->readySet.store(-1);
    }
    return ok;
}

CCamera::Counters CCamera::GetCounters() const
{
    // Reads the counters one after another without stopping the threads, so the values need not
    // belong to the same moment. Unlike GetStatistics it leaves them as they are.
    auto const &c = m_p->counters;
    return Counters{c.framesFinished.load(), c.handled.load(),        c.skipped.load(),        c.late.load(),
                    c.freeEmpty.load(),      c.rcvCountErrors.load(), c.startDmaErrors.load(), c.isrErrors.load(),
                    c.decoderErrors.load(),  c.missingBlocks.load(),  c.overruns.load(),       c.sizeMismatches.load(),
                    c.unfinishedDropped.load(), c.shortImages.load(), c.framesDropped.load()};
}

// Reading with exchange(0) restarts a counter, so these lines tell what happened since the
// previous call. Overruns, size mismatches, unfinished, short and dropped frames are not printed
// and keep counting.
void CCamera::GetStatistics(std::ostream &out)
{
    Impl &p = *m_p;
    auto &c = p.counters;
    int used = 0;
    for (auto const &f : p.inUse)
        used += f.load() ? 1 : 0;
    out << "# of lenses used: " << used << std::endl;
    out << "# of Frames Finished: " << c.framesFinished.exchange(0) << std::endl;
    out << "#of Jpegs Queued: " << c.handled.exchange(0) << std::endl;
    out << "# of Jpegs skipped: " << c.skipped.exchange(0) << std::endl;
    out << "#of Jpegs Late: " << c.late.exchange(0) << std::endl;
    out << "#of times Free Queue was empty: " << c.freeEmpty.exchange(0) << std::endl;
    out << "#of errors from  RcvCount(): " << c.rcvCountErrors.exchange(0) << std::endl;
    out << "#of errors returned from StartDMA(): " << c.startDmaErrors.exchange(0) << std::endl;
    out << "#of errors on call to CameraISR: " << c.isrErrors.exchange(0) << std::endl;
    out << "# of Jpegs with decoder errors: " << c.decoderErrors.exchange(0) << std::endl;
    out << "# of Jpegs currently queued: " << p.queued.load() << std::endl;
    out << "# of negtive Reference counts: " << 0 << std::endl;
    out << "# of missing DMA data blocks: " << c.missingBlocks.exchange(0) << std::endl;
}

// ---- settings, calibration and commands -----------------------------------------------------

namespace {

// Asks the camera for the range through the given member function and limits v to it: with a range
// of 0 to 24, a 30 becomes 24. The value is not rounded to the step.
float ClampInto(CTrellis *c, std::int32_t (CTrellis::*range)(float *, float *, float *), float v)
{
    float lo = 0, hi = 0, step = 0;
    (c->*range)(&lo, &hi, &step);
    return std::max(std::min(v, hi), lo);
}

}  // namespace

void CCamera::Impl::ApplySettings()
{
    CTrellis *c = camera;
    if (!c)
        return;
    {
        // The clamped values are stored back, so GetInfo reports what was sent and not what was
        // asked for.
        std::lock_guard<std::mutex> hold(settingsLock);
        c->SetShutter(shutter & 0xFFFFu);
        c->SetActualFrameRate(static_cast<float>(frameRate));
        gain = ClampInto(c, &CTrellis::GetGainRange, gain);
        c->SetGainSelect(gain);
        c->SetCompression(static_cast<std::uint32_t>(compression & 0xFFFFu));
        gamma = ClampInto(c, &CTrellis::GetGammaRange, gamma);
        c->SetGamma(gamma);
        exposure = ClampInto(c, &CTrellis::GetExposurevalueRange, exposure);
        c->SetExposurevalue(exposure);
        brightness = ClampInto(c, &CTrellis::GetBrightnessRange, brightness);
        c->SetBrightness(brightness);
        c->SetAutoWhitebalanceMode(static_cast<AUTOSETTINGMODE>(modes[0]));
        c->SetAutoGammaMode(static_cast<AUTOSETTINGMODE>(modes[1]));
        c->SetAutoGainMode(static_cast<AUTOSETTINGMODE>(modes[2]));
        c->SetAutoExposurevalueMode(static_cast<AUTOSETTINGMODE>(modes[3]));
        c->SetAutoBrightnessMode(static_cast<AUTOSETTINGMODE>(modes[4]));
        c->SetAutoShutterMode(static_cast<AUTOSETTINGMODE>(modes[5]));
        c->SetAutoLCDMode(static_cast<AUTOSETTINGMODE>(modes[6]));
        redGain = ClampInto(c, &CTrellis::GetWhitebalanceRedBlueGainRange, redGain);
        c->SetWhitebalanceRedGain(redGain);
        blueGain = ClampInto(c, &CTrellis::GetWhitebalanceRedBlueGainRange, blueGain);
        c->SetWhitebalanceBlueGain(blueGain);
        c->setLCDMinMax(lcdMin, lcdMax);
        autoGainMin = ClampInto(c, &CTrellis::GetGainRange, autoGainMin);
        autoGainMax = ClampInto(c, &CTrellis::GetGainRange, autoGainMax);
        c->setAutoGainMinMax(autoGainMin, autoGainMax);
        c->setAutoShutterMinMax(autoShutterMin, autoShutterMax);
        autoExposureMin = ClampInto(c, &CTrellis::GetExposurevalueRange, autoExposureMin);
        autoExposureMax = ClampInto(c, &CTrellis::GetExposurevalueRange, autoExposureMax);
        c->setAutoExposureMinMax(autoExposureMin, autoExposureMax);
        c->setLCDShutterLimitsMinMax(lcdShutterMin, lcdShutterMax);
    }
    // Built after the settings lock is released, because Execute takes that lock for this code.
    // The flag is filled in separately, since Execute copies it back into lcdEnable.
    CTrellisULRequestCommand lcd(eSetLCDEnable, static_cast<std::uint8_t>(lcdEnable ? 1 : 0));
    lcd.flag = lcdEnable;
    Execute(lcd);
    std::uint32_t serial = 0;
    // Has to come before the calibration is prepared, which looks up its records by this id. If
    // the query fails, the old id stays.
    if (c->GetSerialNumber(&serial) == 0) {
        owner.m_CameraID = static_cast<std::int32_t>(serial);
        cameraId.store(owner.m_CameraID);
    }
    int const cls = PrepareLensCalibration();
    // The result of PrepareLensCalibration selects both: 1 gives slices of 808 by 608, 0 gives 608
    // by 608.
    CTrellisULRequestCommand resolution(eSetCameraVideoResolution, static_cast<TrellisVideoResolution>(cls ? 1 : 0));
    Execute(resolution);
    CTrellisULRequestCommand slices(eSetSliceSize, cls ? 808u : 608u, 608u);
    Execute(slices);
    SetAGCMasterLensPool(masterLens);
    // The types are fetched into a local array, so the settings lock is not kept during the calls
    // to the camera.
    std::uint32_t types[6];
    UpdateLensTypes(types);
    std::lock_guard<std::mutex> hold(settingsLock);
    std::copy(types, types + 6, lensTypes);
}

void CCamera::Impl::PackCurvo(local::RCPtr<local::Sensor> const &sensor)
{
    std::lock_guard<std::mutex> hold(calLock);
    for (int l = 0; l < kLensCount; ++l) {
        // A lens that the sensor lacks, or that is not a CurvoLens, gets a record of zeros and not
        // what was there before.
        std::memset(&curvo[l], 0, sizeof curvo[l]);
        local::Lens *lens = sensor && l < sensor->getNumberOfLenses() ? sensor->getLensByIndex(unsigned(l)) : nullptr;
        if (auto *c = dynamic_cast<local::CurvoLens *>(lens))
            c->PackInto(curvo[l]);
    }
    // Both flags change under the lock that AddToQueue holds while writing headers, so an image
    // gets one sort of record or the other.
    curvoValid = true;
    oldValid = false;
}

void CCamera::Impl::PackOldStyle(local::LENSINFO const *records)
{
    std::lock_guard<std::mutex> hold(calLock);
    for (int l = 0; l < kLensCount; ++l) {
        AVLENSGEOMETRY g;
        // Copied byte by byte, which relies on LENSINFO and AVLENSGEOMETRY having the same layout.
        std::memcpy(&g, &records[l], sizeof g);
        double const v[6] = {g.heading, g.pitch, g.bank, g.fieldOfView, g.xOffset, g.yOffset};
        for (int k = 0; k < 6; ++k) {
            float const f = static_cast<float>(v[k]);
            std::uint32_t w;
            std::memcpy(&w, &f, 4);
            // The floats are stored with their high byte first: 1.0 is 0x3F800000, and its bytes
            // lie in memory as 3F 80 00 00.
            oldStyle[l][k] = __builtin_bswap32(w);
        }
    }
    oldValid = true;
    curvoValid = false;
}

int CCamera::Impl::PrepareLensCalibration()
{
    // Looks for calibration in a fixed order. A Curvo sensor from the settings wins over the
    // camera's own. Failing both, old-style records are used, and there too the settings win over
    // the camera. If nothing is found, a default Curvo sensor is made. The result is 1 for the
    // larger image size and 0 for the other.
    local::RCPtr<local::Sensor> sensor;
    CTrellisULRequestCommand get(eGetCurvoCalibration, &sensor);
    bool first = Execute(get) && sensor;
    local::RCPtr<local::Sensor> fromIni;
    ReadCurvoLensOrientations(fromIni, owner.m_CameraID);
    if (fromIni) {
        sensor = fromIni;
        first = true;
    }
    int cls = 0;
    if (!first) {
        local::LENSINFO records[kLensCount] = {};
        CTrellisULRequestCommand bramble(eGetBrambleCalibration, records);
        bool old = Execute(bramble);
        AVLENSGEOMETRY ini[kLensCount];
        // Filled with the present records first, so that whatever the reader does not set keeps a
        // sensible value.
        std::memcpy(ini, owner.m_LensRecords, sizeof ini);
        if (ReadLensOrientations(ini, owner.m_CameraID)) {
            std::memcpy(records, ini, sizeof records);
            old = true;
        }
        if (old) {
            PackOldStyle(records);
            AVLENSGEOMETRY g;
            std::memcpy(&g, &records[0], sizeof g);
            return g.width == 808 && g.height == 608 ? 1 : 0;
        }
        MakeDefaultCurvoSensor(sensor);
        first = true;
    }
    // Execute may have packed the camera's sensor already. This packs again, so that the sensor
    // chosen above is the one that goes into the images.
    PackCurvo(sensor);
    float width = 1216.0f;
    for (int l = 0; l < kLensCount; ++l) {
        local::Lens *lens = sensor && l < sensor->getNumberOfLenses() ? sensor->getLensByIndex(unsigned(l)) : nullptr;
        // If several lenses qualify, the last one decides.
        if (dynamic_cast<local::CurvoLens *>(lens))
            width = lens->getLensImageWidth();
    }
    // The margin of 0.1 keeps 1216.0 and small rounding errors in class 0, and fabs lets a
    // negative width count by its size.
    cls = std::fabs(width) > 1216.1f ? 1 : 0;
    // Before the threads run, the previews take the camera's own calibration.
    if (!worker && sensor)
        owner.ApplyLensCalibration(owner.m_CameraID, sensor);
    return cls;
}

bool CCamera::Impl::SetAGCMasterLensPool(int lens)
{
    if (!camera)
        return false;
    // Values 0 to 5 select a single lens and 6 selects the whole pool; with other values no flag
    // is set.
    bool flags[6] = {};
    bool all = lens == 6;
    if (lens >= 0 && lens < 6)
        flags[lens] = true;
    return camera->SetAGCMasterLensPool(flags, all) == 0;
}

void CCamera::Impl::UpdateLensTypes(std::uint32_t types[6])
{
    for (int i = 0; i < 6; ++i) {
        std::int32_t const t = camera ? camera->GetLensType(std::uint32_t(i)) : 0;
        // Types outside 0 to 3, such as a negative error status, are reported as 0.
        types[i] = t >= 0 && t <= 3 ? std::uint32_t(t) : 0;
    }
}

bool CCamera::ExecuteCameraCommand(CTrellisCameraCommand &command) { return m_p->Execute(command); }

bool CCamera::Impl::Execute(CTrellisCameraCommand &command)
{
    // Sends a command and keeps Impl's own copies in step with it. Callers must not hold
    // settingsLock or calLock, because the codes handled here lock them.
    if (!camera || !camera->IsCameraPresent())
        return false;
    if (dynamic_cast<CTrellisSetShutterCommand *>(&command) || dynamic_cast<CTrellisSetExposureCommand *>(&command) ||
        dynamic_cast<CTrellisSetGainCommand *>(&command) || dynamic_cast<CTrellisSetCCDRangeCommand *>(&command) ||
        dynamic_cast<CTrellisSetAttitudeCommand *>(&command))
        return camera->ExecuteCameraCommand(command) == 0;
    // Apart from the five commands above, only this request type is passed on; others are refused
    // without reaching the camera.
    auto *r = dynamic_cast<CTrellisULRequestCommand *>(&command);
    if (!r)
        return false;
    // Stored before the camera is asked, so the wish survives a failure and ApplySettings sends it
    // at the next start.
    if (r->code == eSetLCDEnable) {
        std::lock_guard<std::mutex> hold(settingsLock);
        lcdEnable = r->flag;
    }
    bool const ok = camera->ExecuteCameraCommand(command) == 0;
    if (!ok)
        return false;
    // Calibration is packed once the camera has agreed, whether it was read or written, so the
    // image headers follow what the camera holds.
    switch (r->code) {
    case eGetLCDEnable:
        if (r->result2) {
            std::lock_guard<std::mutex> hold(settingsLock);
            lcdEnable = *r->result2;
        }
        break;
    case eGetBrambleCalibration:
        if (r->result3)
            PackOldStyle(r->result3);
        break;
    case eSetBrambleCalibration:
        if (r->info)
            PackOldStyle(r->info);
        break;
    case eGetCurvoCalibration:
        if (r->result4 && *r->result4)
            PackCurvo(*r->result4);
        break;
    case eSetCurvoCalibration:
        if (r->sensor)
            PackCurvo(r->sensor);
        break;
    default: break;
    }
    return true;
}

int CCamera::MapLensIndex(int lens)
{
    std::uint32_t physical = static_cast<std::uint32_t>(lens);
    // Without a camera, or when the library refuses, the number is returned unchanged.
    if (m_p->camera && lens >= 0 && m_p->camera->MapLensIndex(&physical, std::uint32_t(lens)) == 0)
        return static_cast<int>(physical);
    return lens;
}

bool CCamera::GetInfo(AVOBJECTINFO *info)
{
    Impl &p = *m_p;
    // Fills the structure only while the camera runs; otherwise it is left untouched.
    if (!m_bStarted.load() || !info)
        return false;
    CTrellis *c = p.camera;
    info->valid = 1;
    info->secondFlag = 0;
    info->frameCount = -1;
    info->one = 1;
    // A query that fails gives a range of 0 to 1 with a step of 1, so the caller does not see
    // half-filled values.
    auto range = [c](std::int32_t (CTrellis::*q)(float *, float *, float *), float &mn, float &mx, float &st) {
        float lo = 0, hi = 0, step = 0;
        if (!c || (c->*q)(&lo, &hi, &step) != 0) {
            lo = 0.0f;
            hi = 1.0f;
            step = 1.0f;
        }
        mn = lo;
        mx = hi;
        st = step;
    };
    {
        // The stored settings are copied under one lock and so belong together. The ranges and
        // limits below are asked from the camera after the lock is released.
        std::lock_guard<std::mutex> hold(p.settingsLock);
        info->gain = p.gain;
        info->gamma = p.gamma;
        info->exposure = p.exposure;
        info->brightness = p.brightness;
        info->redGain = p.redGain;
        info->blueGain = p.blueGain;
        info->shutter = p.shutter;
        info->frameRate = p.frameRate;
        info->compression = p.compression;
        info->autoWhiteBalanceMode = p.modes[0];
        info->autoGammaMode = p.modes[1];
        info->autoGainMode = p.modes[2];
        info->autoExposureMode = p.modes[3];
        info->autoBrightnessMode = p.modes[4];
        info->autoShutterMode = p.modes[5];
        info->autoLcdMode = p.modes[6];
        for (int i = 0; i < 6; ++i)
            info->lensType[i] = p.lensTypes[i];
    }
    range(&CTrellis::GetGainRange, info->gainMin, info->gainMax, info->gainStep);
    range(&CTrellis::GetGammaRange, info->gammaMin, info->gammaMax, info->gammaStep);
    range(&CTrellis::GetExposurevalueRange, info->exposureMin, info->exposureMax, info->exposureStep);
    range(&CTrellis::GetBrightnessRange, info->brightnessMin, info->brightnessMax, info->brightnessStep);
    range(&CTrellis::GetWhitebalanceRedBlueGainRange, info->redBlueMin, info->redBlueMax, info->redBlueStep);
    std::uint32_t serial = 0;
    if (c && c->GetSerialNumber(&serial) == 0)
        p.cameraId.store(static_cast<std::int32_t>(serial));
    info->cameraId = p.cameraId.load();
    info->highlightLens = -1;
    // Counts the images waiting for delivery and for the worker; a batch the worker has already
    // taken is in neither number.
    info->queuedImages = std::uint32_t(p.outCount.load() + p.queued.load());
    info->ringOverruns = p.counters.overruns.load();
    info->lastDataTick = p.lastDataTick.load();
    info->attitudeValid = 0;
    info->attitude[0] = info->attitude[1] = info->attitude[2] = 0;
    info->locationValid = 0;
    info->location[0] = info->location[1] = info->location[2] = 0;
    info->captureSeconds = info->captureMicroseconds = 0;
    std::uint32_t a = 0, b = 0;
    float x = 0, y = 0;
    // When the camera does not answer, this pair and the four after it get the same values with
    // which Impl starts out.
    if (c && c->getLCDMinMax(&a, &b) == 0) { info->lcdMin = a; info->lcdMax = b; }
    else { info->lcdMin = 0; info->lcdMax = 4095; }
    if (c && c->getAutoGainMinMax(&x, &y) == 0) { info->autoGainMin = x; info->autoGainMax = y; }
    else { info->autoGainMin = 0.0f; info->autoGainMax = 1.0f; }
    if (c && c->getAutoShutterMinMax(&a, &b) == 0) { info->autoShutterMin = a; info->autoShutterMax = b; }
    else { info->autoShutterMin = 0; info->autoShutterMax = 4095; }
    if (c && c->getAutoExposureMinMax(&x, &y) == 0) { info->autoExposureMin = x; info->autoExposureMax = y; }
    else { info->autoExposureMin = 0.0f; info->autoExposureMax = 1.0f; }
    if (c && c->getLCDShutterLimitsMinMax(&a, &b) == 0) { info->lcdShutterMin = a; info->lcdShutterMax = b; }
    else { info->lcdShutterMin = 3999; info->lcdShutterMax = 13333; }
    // The value 6 stands for the whole pool and stays unless the camera names single lenses, in
    // which case the first one named is reported.
    info->agcMasterLens = 6;
    bool lenses[6] = {}, all = true;
    if (c && c->GetAGCMasterLensPool(lenses, &all) == 0 && !all) {
        for (int i = 0; i < 6; ++i)
            if (lenses[i]) {
                info->agcMasterLens = i;
                break;
            }
    }
    return true;
}

bool CCamera::SetCameraSettings(AVOBJECTINFO const *info)
{
    // Compares the request with the stored settings and sends only what differs. The new values
    // are stored even when no camera is open.
    Impl &p = *m_p;
    if (!info)
        return false;
    CTrellis *c = p.camera;
    bool ok = true;
    // Remembers a failure but lets the remaining settings go out all the same.
    auto call = [&](std::int32_t status) { ok = ok && status == 0; };
    std::unique_lock<std::mutex> hold(p.settingsLock);
    if (info->shutter != p.shutter) {
        p.shutter = info->shutter;
        if (c) call(c->SetShutter(p.shutter & 0xFFFFu));
    }
    if (info->agcMasterLens != p.masterLens) {
        p.masterLens = info->agcMasterLens;
        hold.unlock();
        p.SetAGCMasterLensPool(p.masterLens);
        hold.lock();
    }
    if (info->frameRate != p.frameRate) {
        p.frameRate = info->frameRate;
        if (c) call(c->SetActualFrameRate(static_cast<float>(p.frameRate)));
    }
    auto clamped = [&](float given, float &stored, std::int32_t (CTrellis::*range)(float *, float *, float *),
                       std::int32_t (CTrellis::*set)(float)) {
        // The comparison is with the stored, already limited value. If 30 was limited to 24,
        // asking for 30 again counts as a change and sends 24 once more.
        if (given == stored)
            return;
        stored = c ? ClampInto(c, range, given) : given;
        if (c) call((c->*set)(stored));
    };
    clamped(info->gain, p.gain, &CTrellis::GetGainRange, &CTrellis::SetGainSelect);
    if (info->compression != p.compression) {
        p.compression = info->compression;
        if (c) call(c->SetCompression(static_cast<std::uint32_t>(p.compression & 0xFFFFu)));
    }
    clamped(info->gamma, p.gamma, &CTrellis::GetGammaRange, &CTrellis::SetGamma);
    clamped(info->exposure, p.exposure, &CTrellis::GetExposurevalueRange, &CTrellis::SetExposurevalue);
    clamped(info->brightness, p.brightness, &CTrellis::GetBrightnessRange, &CTrellis::SetBrightness);
    tagAUTOSETTINGMODE const given[5] = {info->autoWhiteBalanceMode, info->autoGammaMode, info->autoGainMode,
                                         info->autoExposureMode, info->autoBrightnessMode};
    std::int32_t (CTrellis::*setters[5])(AUTOSETTINGMODE) = {
        &CTrellis::SetAutoWhitebalanceMode, &CTrellis::SetAutoGammaMode, &CTrellis::SetAutoGainMode,
        &CTrellis::SetAutoExposurevalueMode, &CTrellis::SetAutoBrightnessMode};
    // The order of both arrays must match the first five places of modes: white balance, gamma,
    // gain, exposure, brightness.
    for (int i = 0; i < 5; ++i)
        if (given[i] != p.modes[i]) {
            p.modes[i] = given[i];
            if (c) call((c->*setters[i])(static_cast<AUTOSETTINGMODE>(given[i])));
        }
    clamped(info->redGain, p.redGain, &CTrellis::GetWhitebalanceRedBlueGainRange, &CTrellis::SetWhitebalanceRedGain);
    clamped(info->blueGain, p.blueGain, &CTrellis::GetWhitebalanceRedBlueGainRange,
            &CTrellis::SetWhitebalanceBlueGain);
    if (info->autoShutterMode != p.modes[5]) {
        p.modes[5] = info->autoShutterMode;
        if (c) call(c->SetAutoShutterMode(static_cast<AUTOSETTINGMODE>(p.modes[5])));
    }
    if (info->autoLcdMode != p.modes[6]) {
        p.modes[6] = info->autoLcdMode;
        if (c) call(c->SetAutoLCDMode(static_cast<AUTOSETTINGMODE>(p.modes[6])));
    }
    // Kept for GetInfo and not sent; ApplySettings replaces them with the types the camera
    // reports.
    for (int i = 0; i < 6; ++i)
        p.lensTypes[i] = info->lensType[i];
    // The limits go out in pairs, so a change to one of the two sends both.
    if (info->lcdMin != p.lcdMin || info->lcdMax != p.lcdMax) {
        p.lcdMin = info->lcdMin;
        p.lcdMax = info->lcdMax;
        if (c) call(c->setLCDMinMax(p.lcdMin, p.lcdMax));
    }
    if (info->autoGainMin != p.autoGainMin || info->autoGainMax != p.autoGainMax) {
        // These limits share the range of the gain itself, and without a camera there is no range
        // to ask for, so the value is taken as given.
        p.autoGainMin = c ? ClampInto(c, &CTrellis::GetGainRange, info->autoGainMin) : info->autoGainMin;
        p.autoGainMax = c ? ClampInto(c, &CTrellis::GetGainRange, info->autoGainMax) : info->autoGainMax;
        if (c) call(c->setAutoGainMinMax(p.autoGainMin, p.autoGainMax));
    }
    if (info->autoShutterMin != p.autoShutterMin || info->autoShutterMax != p.autoShutterMax) {
        p.autoShutterMin = info->autoShutterMin;
        p.autoShutterMax = info->autoShutterMax;
        if (c) call(c->setAutoShutterMinMax(p.autoShutterMin, p.autoShutterMax));
    }
    if (info->autoExposureMin != p.autoExposureMin || info->autoExposureMax != p.autoExposureMax) {
        p.autoExposureMin =
            c ? ClampInto(c, &CTrellis::GetExposurevalueRange, info->autoExposureMin) : info->autoExposureMin;
        p.autoExposureMax =
            c ? ClampInto(c, &CTrellis::GetExposurevalueRange, info->autoExposureMax) : info->autoExposureMax;
        if (c) call(c->setAutoExposureMinMax(p.autoExposureMin, p.autoExposureMax));
    }
    if (info->lcdShutterMin != p.lcdShutterMin || info->lcdShutterMax != p.lcdShutterMax) {
        p.lcdShutterMin = info->lcdShutterMin;
        p.lcdShutterMax = info->lcdShutterMax;
        if (c) call(c->setLCDShutterLimitsMinMax(p.lcdShutterMin, p.lcdShutterMax));
    }
    // Without a camera the result is false although the values were stored.
    return ok && c;
}
