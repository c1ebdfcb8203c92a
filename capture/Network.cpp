#include "capture/Network.h"

#include "capture/QeltaOS.h"
#include "capture/ViewXlate.h"
#include "core/DebugOutput.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoSensor.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPChannel.h"
#include "platform/kv/KvPEndpoint.h"
#include "platform/kv/KvPPacket.h"
#include "platform/kv/KvPTransport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <ostream>
#include <string>

#include <unistd.h>

namespace {

std::uint64_t const kNoFloor = ~std::uint64_t(0);
// Header readers look at fixed offsets of the camera header: they get a zero-padded copy.
std::size_t const kHeaderScratch = 4096;

struct Locked
{
    explicit Locked(CQeltaMutex *m) : m_(m)
    {
        if (m_)
            m_->Lock();
    }
    ~Locked()
    {
        if (m_)
            m_->Unlock();
    }
    Locked(Locked const &) = delete;
    Locked &operator=(Locked const &) = delete;
    CQeltaMutex *m_;
};

std::string HostName()
{
    char name[128] = {0};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0])
        return "localhost";
    return name;
}

}  // namespace

// ---- common -------------------------------------------------------------------------------

void CNetwork::Init()
{
    m_CameraID = -1;
    m_nSlices = -1;
    m_nPlanes = m_nComponents = 1;
    m_bReceiver = false;
    std::fill(std::begin(m_RequestedFormat), std::end(m_RequestedFormat), 0);
    std::fill(std::begin(m_CurrentFormat), std::end(m_CurrentFormat), 0);
    std::fill(std::begin(m_RequestedView), std::end(m_RequestedView), 0.0);
    std::fill(std::begin(m_CurrentView), std::end(m_CurrentView), 0.0);
    m_pViewMutex = CQeltaMutex::NewMutex();
    m_pMetaMutex = CQeltaMutex::NewMutex();
    m_bAttitudeValid = false;
    m_bLocationValid = false;
    std::fill(std::begin(m_Attitude), std::end(m_Attitude), 0.0);
    std::fill(std::begin(m_Location), std::end(m_Location), 0.0);
    m_TimeCode[0] = m_TimeCode[1] = 0;
    m_FirstSender = 0;
    m_bHaveSender = false;
    m_WritePos = 0;
    m_RingCount = 0;
    m_nSliceSide = 0;
    m_nS = 0;
    m_Width = m_Height = 0;
    m_RequestedCount = 0;
    m_PendingSource = 0;
    m_bSettingsPending = false;
    m_bSettingsChangedHere = false;
    m_ExpectedDecode = m_ExpectedArrive = 0;
    m_NextSlot = 0;
    m_ReadySlot = -1;
    m_LastFrameId = 0;
    m_LastSequence = 0;
    m_pFrameReady = nullptr;
    m_FreeNodes = nullptr;
    m_pFreeMutex = nullptr;
    m_bForward = false;
    m_bRun = true;
    m_bWorkerRun = true;
    m_bDiscovered = false;
    m_pReceiveThread = nullptr;
    m_pWorkerThread = nullptr;
    m_pViewXlate = nullptr;
    for (auto &c : m_Counters)
        c = 0;
}

CNetwork::~CNetwork()
{
    StopThreads();
    if (m_pBroadcaster)
        m_pBroadcaster->CloseChannel();
    m_pBroadcaster.reset();
    m_pChannel.reset();
    for (Slot &s : m_Slots) {
        delete s.mutex;
        delete s.ringMutex;
    }
    delete m_Worker.mutex;
    delete m_Worker.event;
    delete m_Delivery.mutex;
    delete m_Delivery.event;
    delete m_pFreeMutex;
    delete m_pFrameReady;
    delete m_pViewMutex;
    delete m_pMetaMutex;
}

bool CNetwork::GetInfo(AVOBJECTINFO *info)
{
    if (!info)
        return false;
    info->valid = 1;
    info->secondFlag = 0;
    info->frameCount = -1;
    info->one = 1;
    info->frameRate = 0.0;
    info->cameraId = m_CameraID;
    info->highlightLens = m_HighlightLens;
    info->gain = -1.0f;
    info->shutter = 0xFFFFFFFFu;
    info->compression = 0xFFFFFFFFu;
    info->queuedImages = 0;
    info->ringOverruns = 0;
    info->lastDataTick = 0;
    Locked lock(m_pMetaMutex);
    info->attitudeValid = m_bAttitudeValid ? 1 : 0;
    std::copy(std::begin(m_Attitude), std::end(m_Attitude), info->attitude);
    info->locationValid = m_bLocationValid ? 1 : 0;
    std::copy(std::begin(m_Location), std::end(m_Location), info->location);
    info->captureSeconds = m_TimeCode[0];
    info->captureMicroseconds = m_TimeCode[1];
    for (auto &t : info->lensType)
        t = 0;
    return true;
}

void CNetwork::SetOutputFormat(int width, int height, int left, int top, int right, int bottom)
{
    Locked lock(m_pViewMutex);
    int const f[6] = {width, height, left, top, right, bottom};
    std::copy(f, f + 6, m_RequestedFormat);
}

void CNetwork::GetStatistics(std::ostream &out)
{
    static char const *const labels[] = {"# of slices used: ",
                                         "#of packets received: ",
                                         "# of Out of Order packets: ",
                                         "# of Frames Received: ",
                                         "# of Frames Finished: ",
                                         "# of times too many Frames were in the queue: ",
                                         "# of Jpegs Queued: ",
                                         "# of Jpegs skipped: ",
                                         "# of Jpegs Late: ",
                                         "# of times Free Queue was empty: ",
                                         "# of Unlikely JPEGS: ",
                                         "# of Cleared Unlikely JPEGS: ",
                                         "# of Jpegs which had too many packets: ",
                                         "# of Jpegs with decoder errors: "};
    std::uint64_t values[14];
    values[0] = m_bReceiver ? std::uint64_t(CountActive()) : 0;
    for (int i = 1; i < 14; ++i)
        values[i] = Count(Counter(i));
    for (int i = 0; i < 14; ++i)
        out << labels[i] << values[i] << "\n";
    out << "# of Jpegs currently queued: " << m_Worker.count.load() << "\n";
    for (int i = 1; i < 14; ++i)
        m_Counters[i] = 0;
    // Frames begun before now are not counted as finished later.
    if (m_bReceiver)
        for (Slot &s : m_Slots)
            s.state = eFree;
}

// ---- broadcaster --------------------------------------------------------------------------

CNetwork::CNetwork(char const *address, std::uint16_t port, int cameraId, int lenses, int slices, int planes)
{
    displayDebugString("CNetwork::CNetwork(): Starting network broadcast to %s:%d for cameraid=%d, %d lenses, %d "
                       "slices, %d planes\n",
                       address ? address : "", port, cameraId, lenses, slices, planes);
    Init();
    // "ADAPTER:GROUP" sends from that adapter; a bare group from the host's own.
    std::string text(address ? address : "");
    std::string adapter = HostName();
    std::size_t const colon = text.rfind(':');
    if (colon != std::string::npos) {
        adapter = text.substr(0, colon);
        text = text.substr(colon + 1);
    }
    m_pChannel.reset(new local::CKvPChannel(text + ":" + std::to_string(port), adapter, 2));
    std::unique_ptr<local::CKvPBroadcaster> b;
    try {
        b.reset(new local::CKvPBroadcaster(*m_pChannel, 8192, true));
    } catch (std::exception const &e) {
        displayDebugString("CNetwork::CNetwork(): %s\n", e.what());
    }
    OpenBroadcaster(std::move(b), m_pChannel.get());
    m_CameraID = cameraId;
    m_nPlanes = planes;
    m_nLenses = lenses;
    m_nSlices = slices;
}

CNetwork::CNetwork(std::unique_ptr<local::CKvPBroadcaster> broadcaster, int cameraId, int lenses, int slices,
                   int planes)
{
    Init();
    OpenBroadcaster(std::move(broadcaster), nullptr);
    m_CameraID = cameraId;
    m_nPlanes = planes;
    m_nLenses = lenses;
    m_nSlices = slices;
}

void CNetwork::OpenBroadcaster(std::unique_ptr<local::CKvPBroadcaster> broadcaster, local::CKvPChannel const *)
{
    if (!broadcaster || !broadcaster->OpenChannel()) {
        displayDebugString(
            "CNetwork::CNetwork(): Failed opening broadcaster.  Cleaning up broadcaster to prevent use of it.\n");
        broadcaster.reset();
    }
    m_pBroadcaster = std::move(broadcaster);
}

bool CNetwork::WriteCompressed(std::uint32_t frameNumber, int lens, int slice, local::tagColorPlaneIdType plane,
                               std::uint8_t *buffer, std::uint32_t size)
{
    std::uint8_t *buffers[1] = {buffer};
    std::uint32_t sizes[1] = {size};
    return WriteCompressedEx(frameNumber, lens, slice, plane, 1, buffers, sizes);
}

bool CNetwork::WriteCompressedEx(std::uint32_t frameNumber, int lens, int slice, local::tagColorPlaneIdType plane,
                                 int count, std::uint8_t **buffers, std::uint32_t *sizes)
{
    if (!m_pBroadcaster) {
        displayDebugString(
            "CNetwork::WriteCompressedEx(): No Broadcaster.  Dumpping Jpeg for frame %d, lens %d, colorplane %d, "
            "slice %d\n",
            frameNumber, lens, int(plane), slice);
        return false;
    }
    bool ok = false;
    if (count >= 0 && count <= 0xFFFF && (count == 0 || (buffers && sizes))) {
        std::vector<std::uint32_t> copied(sizes, sizes + count);
        std::vector<unsigned char const *> pieces(buffers, buffers + count);
        ok = m_pBroadcaster->BroadcastSliceMultichunk(pieces.data(), copied.data(), std::uint16_t(count),
                                                      std::uint32_t(m_CameraID), lens, 1, frameNumber, int(plane),
                                                      133ul);
    }
    if (!ok)
        Bump(eRefusedImages);
    return ok;
}

// ---- receiver: set-up and threads ---------------------------------------------------------

CNetwork::CNetwork(char const *address, std::uint16_t port) : CNetwork(address, port, "") {}

CNetwork::CNetwork(char const *address, std::uint16_t port, char const *adapter)
{
    Init();
    m_bReceiver = true;
    std::unique_ptr<local::KvPReceiveTransport> t;
    std::vector<std::uint32_t> allowed;
    try {
        allowed = local::KvPAllowedSenders();
        local::CKvPChannel channel(std::string(address ? address : "") + ":" + std::to_string(port),
                                   adapter ? adapter : "", 2);
        std::string why;
        local::KvPEndpoint e;
        if (local::CheckKvPChannel(channel, e, &why))
            t = local::OpenKvPMulticastReceiver(e, allowed);
        else
            displayDebugString("CNetwork::CNetwork(): %s\n", why.c_str());
    } catch (std::exception const &e) {
        displayDebugString("CNetwork::CNetwork(): %s\n", e.what());
    }
    if (!t)
        displayDebugString("CNetwork::CNetwork(): cannot receive %s:%d; nothing will arrive\n",
                           address ? address : "", port);
    StartReceiver(std::move(t), allowed);
}

CNetwork::CNetwork(std::unique_ptr<local::KvPReceiveTransport> transport, std::vector<std::uint32_t> const &allowed)
{
    Init();
    m_bReceiver = true;
    StartReceiver(std::move(transport), allowed);
}

void CNetwork::StartReceiver(std::unique_ptr<local::KvPReceiveTransport> transport,
                             std::vector<std::uint32_t> const &allowed)
{
    m_pTransport = std::move(transport);
    m_Allowed = allowed;
    for (Slot &s : m_Slots) {
        s.mutex = CQeltaMutex::NewMutex();
        s.ringMutex = CQeltaMutex::NewMutex();
    }
    m_pFrameReady = CQeltaEvent::NewEvent();
    m_Worker.mutex = CQeltaMutex::NewMutex();
    m_Worker.event = CQeltaEvent::NewEvent();
    m_Delivery.mutex = CQeltaMutex::NewMutex();
    m_Delivery.event = CQeltaEvent::NewEvent();
    m_pFreeMutex = CQeltaMutex::NewMutex();
    m_NodeStore.resize(kQueueNodes);
    for (Node &n : m_NodeStore) {
        n.next = m_FreeNodes;
        m_FreeNodes = &n;
    }
    m_ActiveSlices.assign(std::size_t(m_nLenses), {});
    m_RequestedSlices.assign(std::size_t(m_nLenses), {});
    m_DeliverBuffer.assign(kMaxImage, 0);
    if (!m_pTransport)
        return;
    m_pReceiveThread = CQeltaThread::NewThread(CQeltaThread::PRIORITY_ABOVE_NORMAL, -1, ReceiveThreadMain, this);
    m_pWorkerThread = CQeltaThread::NewThread(CQeltaThread::PRIORITY_BELOW_NORMAL, 0, WorkerThreadMain, this);
}

void CNetwork::Stop()
{
    if (m_bReceiver)
        StopThreads();
}

void CNetwork::StopThreads()
{
    m_bWorkerRun = false;
    if (m_Worker.event)
        m_Worker.event->Signal();
    delete m_pWorkerThread;
    m_pWorkerThread = nullptr;
    m_bRun = false;
    if (m_pTransport)
        m_pTransport->Wake();
    if (m_pFrameReady)
        m_pFrameReady->Signal();
    if (m_Delivery.event)
        m_Delivery.event->Signal();
    delete m_pReceiveThread;
    m_pReceiveThread = nullptr;
}

std::uint32_t CNetwork::ReceiveThreadMain(void *self)
{
    static_cast<CNetwork *>(self)->ReceiveThread();
    return 0;
}

std::uint32_t CNetwork::WorkerThreadMain(void *self)
{
    static_cast<CNetwork *>(self)->WorkerThread();
    return 0;
}

std::size_t CNetwork::ReceiveOne(int timeoutMs)
{
    local::KvPDatagram d;
    std::uint8_t *at = m_Ring.data() + m_WritePos;
    int const r = m_pTransport->Receive(at, kMaxPacket, d, timeoutMs);
    if (r < 0) {
        displayDebugString("CNetwork::ReceiveThread(): receive failed: %s\n", std::strerror(errno));
        SleepAndPumpMessages(10);
        return 0;
    }
    if (r == 0 || d.size == 0)
        return 0;
    bool taken;
    if (!m_Allowed.empty()) {
        taken = std::find(m_Allowed.begin(), m_Allowed.end(), d.from) != m_Allowed.end();
    } else {
        if (!m_bHaveSender) {
            m_bHaveSender = true;
            m_FirstSender = d.from;
        }
        taken = d.from == m_FirstSender;
    }
    if (!taken) {
        Bump(eForeignSender);
        return 0;
    }
    if (d.size > kMaxPacket) {
        Bump(eBadPackets);
        return 0;
    }
    return d.size;
}

void CNetwork::ReceiveThread()
{
    m_Ring.assign(kRingSize, 0);
    if (!Discover())
        return;
    while (m_bRun.load(std::memory_order_acquire)) {
        KeepRingClear();
        std::size_t const n = ReceiveOne(100);
        if (n)
            HandlePacket(m_Ring.data() + m_WritePos, n);
    }
}

bool CNetwork::Discover()
{
    std::vector<CurvoLensCalibrationUint32Type_v1> calib(static_cast<std::size_t>(m_nLenses));
    std::memset(calib.data(), 0, calib.size() * sizeof calib[0]);
    std::vector<std::uint8_t> scratch(kHeaderScratch);
    local::KvPPacketHeader h;
    auto next = [&](void) -> bool {
        for (;;) {
            if (!m_bRun.load(std::memory_order_acquire))
                return false;
            std::size_t const n = ReceiveOne(100);
            if (!n)
                continue;
            if (local::DecodeKvPPacket(m_Ring.data(), n, unsigned(m_nLenses), h) != local::eKvPOk) {
                Bump(eBadPackets);
                continue;
            }
            return true;
        }
    };
    for (;;) {
        // A frame's first chunks only count once the host has asked for output.
        do {
            if (!next())
                return false;
        } while ([&] {
            Locked lock(m_pViewMutex);
            return m_RequestedFormat[0] == 0;
        }());
        m_CameraID = std::int32_t(h.cameraId);
        std::uint32_t const f0 = h.frameId;
        do {
            if (!next())
                return false;
        } while (h.frameId == f0);
        std::uint32_t const f1 = h.frameId;
        std::vector<bool> seen(std::size_t(m_nLenses), false);
        int outstanding = m_nLenses;
        int largest = 0;
        bool calibrated = true;
        for (;;) {
            largest = std::max(largest, int(h.slice));
            if (h.offset == 0) {
                std::size_t const len = std::min<std::size_t>(h.ChunkSize(), kHeaderScratch);
                std::fill(scratch.begin(), scratch.end(), 0);
                std::memcpy(scratch.data(), m_Ring.data() + local::kKvPHeaderSize, len);
                if (!seen[h.lens]) {
                    seen[h.lens] = true;
                    --outstanding;
                }
                if (IsJpegPTZLens(scratch.data()))
                    m_HighlightLens = h.lens;
                if (calibrated) {
                    std::uint8_t known = 0;
                    GetJpegCurvoCalibration(scratch.data(), &known, &calib[h.lens]);
                    if (!known)
                        calibrated = false;
                }
            }
            m_LastSequence = h.sequence;
            if (outstanding == 0)
                break;
            if (!next())
                return false;
        }
        if (largest == 0)
            continue;
        // Calibration: the override file, else the stream's own records, else the defaults.
        local::RCPtr<local::Sensor> sensor;
        char const *override = std::getenv("CURVO_CAL_OVERRIDE");
        try {
            if (override && *override) {
                sensor = local::RCPtr<local::Sensor>::share(new local::CurvoSensor(override, true));
            } else if (calibrated && std::all_of(calib.begin(), calib.end(), [](CurvoLensCalibrationUint32Type_v1 const &r) {
                           return r.imageWidth != 0;
                       })) {
                std::vector<boost::shared_ptr<local::CurvoLens>> lenses;
                for (int l = 0; l < m_nLenses; ++l)
                    lenses.push_back(boost::shared_ptr<local::CurvoLens>(
                        new local::CurvoLens(unsigned(l), calib[std::size_t(l)], l == m_HighlightLens)));
                sensor = local::RCPtr<local::Sensor>::share(new local::CurvoSensor(lenses));
            }
        } catch (std::exception const &e) {
            displayDebugString("CNetwork::ReceiveThread(): calibration refused: %s\n", e.what());
            sensor = local::RCPtr<local::Sensor>();
        }
        {
            Locked lock(m_pViewMutex);
            ApplyLensCalibration(m_CameraID, sensor);
        }
        SetupFrameSlots(std::min(largest, kMaxSliceSide), f1);
        return true;
    }
}

void CNetwork::SetupFrameSlots(int sliceSide, std::uint32_t)
{
    m_Width = int(m_LensRecords[0].width);
    m_Height = int(m_LensRecords[0].height);
    int const S = sliceSide * sliceSide;
    std::size_t const lensBytes = std::size_t(m_Width) * std::size_t(m_Height);
    std::size_t const bytes = std::size_t(m_nComponents) * std::size_t(m_nLenses) * lensBytes * std::size_t(m_nPlanes);
    for (int l = 0; l < m_nLenses; ++l)
        m_LensOffsets[l] = std::uint32_t(std::size_t(l) * lensBytes);
    {
        Locked lock(m_pViewMutex);
        m_nSliceSide = sliceSide;
        m_nS = S;
        for (int l = 0; l < m_nLenses; ++l) {
            m_ActiveSlices[std::size_t(l)].assign(std::size_t(m_nS), 1);
            m_RequestedSlices[std::size_t(l)].assign(std::size_t(m_nS), 1);
        }
    }
    int const tileW = m_Width / sliceSide, tileH = m_Height / sliceSide;
    for (int i = 0; i < kSlots; ++i) {
        Slot &s = m_Slots[i];
        Locked lock(s.mutex);
        s.storage.assign(bytes + 16, 0);
        std::uintptr_t a = reinterpret_cast<std::uintptr_t>(s.storage.data());
        s.buffer = s.storage.data() + ((16 - (a & 15)) & 15);
        s.records.assign(std::size_t(m_nLenses * m_nS * m_nPlanes), Record());
        s.lensError.assign(std::size_t(m_nLenses), 0);
        s.lensPlanes.assign(std::size_t(m_nLenses), 0);
        for (int l = 0; l < m_nLenses; ++l)
            for (int sl = 0; sl < m_nS; ++sl)
                for (int p = 0; p < m_nPlanes; ++p) {
                    Record &r = s.records[std::size_t((l * m_nS + sl) * m_nPlanes + p)];
                    std::memset(&r, 0, sizeof r);
                    r.lens = l;
                    r.slice = sl;
                    r.plane = p;
                    r.slot = i;
                    r.destination = std::size_t(l) * lensBytes + std::size_t(p) * std::size_t(m_nLenses) * lensBytes;
                    if (m_nS > 1)
                        r.destination += std::size_t(sl / sliceSide) * std::size_t(tileH) * std::size_t(m_Width) +
                                         std::size_t(sl % sliceSide) * std::size_t(tileW);
                }
        s.state = eFree;
        s.ringFloor = kNoFloor;
    }
    // The view asked for before discovery now selects slices.
    double v[4];
    {
        Locked lock(m_pViewMutex);
        std::fill(std::begin(m_CurrentFormat), std::end(m_CurrentFormat), 0);
        std::copy(m_RequestedView, m_RequestedView + 4, v);
        std::fill(std::begin(m_CurrentView), std::end(m_CurrentView), -1e300);
    }
    ApplyView();
    {
        Locked lock(m_pViewMutex);
        if (m_pViewXlate) {
            std::vector<std::uint8_t *> masks;
            for (auto &a : m_ActiveSlices)
                masks.push_back(a.data());
            m_pViewXlate->GetTileMasks(masks.data(), m_nLenses, m_nS);
        }
        if (m_HighlightLens >= 0 && m_HighlightLens < m_nLenses)
            std::fill(m_ActiveSlices[std::size_t(m_HighlightLens)].begin(),
                      m_ActiveSlices[std::size_t(m_HighlightLens)].end(), 0);
        int active = 0;
        for (auto &a : m_ActiveSlices)
            active += int(std::count(a.begin(), a.end(), 1));
        m_ExpectedDecode = active * m_nPlanes;
        m_ExpectedArrive = m_bForward ? m_nLenses * m_nS * m_nPlanes : m_ExpectedDecode;
        // The view applied above stays pending: the first frame takes up its slices.
    }
    for (int i = 0; i < 14; ++i)
        m_Counters[i] = 0;
    m_bDiscovered.store(true, std::memory_order_release);
}

int CNetwork::CountActive() const
{
    Locked lock(m_pViewMutex);
    int n = 0;
    for (auto const &a : m_ActiveSlices)
        n += int(std::count(a.begin(), a.end(), 1));
    return n;
}

void CNetwork::SetView(double heading, double pitch, double bank, double fieldOfView)
{
    {
        Locked lock(m_pViewMutex);
        m_RequestedView[0] = heading;
        m_RequestedView[1] = pitch;
        m_RequestedView[2] = bank;
        m_RequestedView[3] = fieldOfView;
    }
    ApplyView();
    SleepAndPumpMessages(20);
}

void CNetwork::ApplyView()
{
    Locked lock(m_pViewMutex);
    if (m_nS < 1)
        return;
    if (std::equal(m_RequestedFormat, m_RequestedFormat + 6, m_CurrentFormat) &&
        std::equal(m_RequestedView, m_RequestedView + 4, m_CurrentView))
        return;
    std::copy(m_RequestedFormat, m_RequestedFormat + 6, m_CurrentFormat);
    std::copy(m_RequestedView, m_RequestedView + 4, m_CurrentView);
    if (m_pViewXlate) {
        int const *f = m_CurrentFormat;
        double const *v = m_CurrentView;
        m_pViewXlate->SetView(f[0], f[1], f[2], f[3], f[4], f[5], v[0], v[1], v[2], v[3]);
        std::vector<std::uint8_t *> masks;
        for (auto &a : m_RequestedSlices)
            masks.push_back(a.data());
        m_pViewXlate->GetTileMasks(masks.data(), m_nLenses, m_nS);
    }
    int set = 0;
    for (int l = 0; l < m_nLenses; ++l) {
        std::uint8_t const v = l == m_HighlightLens ? 0 : 1;
        std::fill(m_RequestedSlices[std::size_t(l)].begin(), m_RequestedSlices[std::size_t(l)].end(), v);
        set += v ? m_nS : 0;
    }
    m_RequestedCount = set * m_nPlanes;
    m_PendingSource = m_bForward ? m_nPlanes * m_nLenses * m_nS : m_RequestedCount.load();
    m_bSettingsPending = true;
}

// ---- receiver: reassembly -----------------------------------------------------------------

void CNetwork::KeepRingClear()
{
    // The next datagram may fill kMaxPacket bytes from the write position: every slot whose
    // chunks lie there gives them up first, so nothing reads bytes the ring ran over.
    std::uint64_t const end = m_RingCount + kMaxPacket;
    for (Slot &s : m_Slots) {
        if (s.ringFloor == kNoFloor || end <= s.ringFloor + kRingSize)
            continue;
        // Images already copied out may still be decoded: only the ring readers are held off.
        Locked lock(s.ringMutex);
        ++s.generation;
        s.ringFloor = kNoFloor;
        int filling = eFilling;
        if (s.state.compare_exchange_strong(filling, eFree))
            Bump(eRingDrops);
        int dropped = eDropped;
        s.state.compare_exchange_strong(dropped, eFree);
    }
}

void CNetwork::ResetSlot(int index, std::uint32_t frameId, bool)
{
    Slot &s = m_Slots[index];
    Locked lock(s.mutex);
    Locked ringLock(s.ringMutex);
    ++s.generation;
    s.frameId = frameId;
    s.toDecode = m_ExpectedDecode;
    s.toArrive = m_ExpectedArrive;
    s.missing = 0;
    s.frameError = 0;
    std::fill(s.lensError.begin(), s.lensError.end(), 0);
    std::fill(s.lensPlanes.begin(), s.lensPlanes.end(), 0);
    for (Record &r : s.records) {
        r.received = 0;
        r.imageSize = 0;
        r.chunkCount = 0;
        r.queued = false;
    }
    s.ringFloor = m_RingCount;
    s.state = eFilling;
}

int CNetwork::BeginFrame(std::uint32_t frameId)
{
    if (frameId != m_LastFrameId) {
        Bump(eFramesReceived);
        m_LastFrameId = frameId;
    }
    int const ready = m_ReadySlot.load(std::memory_order_acquire);
    int slot = m_NextSlot;
    if (slot == ready)
        slot = (slot + 1) % kSlots;
    m_NextSlot = (slot + 1) % kSlots;
    Slot &s = m_Slots[slot];
    if (s.state.load() == eFilling && s.toArrive.load() <= 0)
        Bump(eSlotsTakenOver);
    {
        Locked lock(m_pViewMutex);
        if (m_bSettingsPending) {
            for (int l = 0; l < m_nLenses; ++l)
                m_ActiveSlices[std::size_t(l)] = m_RequestedSlices[std::size_t(l)];
            m_ExpectedDecode = m_RequestedCount;
            m_ExpectedArrive = m_PendingSource;
            m_bSettingsPending = false;
            m_bSettingsChangedHere = true;
        } else {
            m_bSettingsChangedHere = false;
        }
    }
    ResetSlot(slot, frameId, true);
    return slot;
}

void CNetwork::HandlePacket(std::uint8_t *data, std::size_t size)
{
    local::KvPPacketHeader h;
    // Every field is checked before anything is stored: a packet outside what discovery found
    // has no record to go to.
    if (local::DecodeKvPPacket(data, size, unsigned(m_nLenses), h) != local::eKvPOk || h.slice > m_nSliceSide ||
        h.plane >= m_nPlanes) {
        Bump(eBadPackets);
        return;
    }
    Bump(ePackets);
    if (h.sequence != std::uint16_t(m_LastSequence + 1))
        Bump(eOutOfOrder);
    m_LastSequence = h.sequence;

    int slot = -1;
    for (int i = 0; i < kSlots; ++i)
        if (m_Slots[i].state.load() != eFree && m_Slots[i].frameId == h.frameId) {
            slot = i;
            break;
        }
    if (slot < 0)
        slot = BeginFrame(h.frameId);
    Slot &s = m_Slots[slot];
    std::size_t const index = std::size_t((h.lens * m_nS + (h.slice - 1)) * m_nPlanes + h.plane);
    Record &r = s.records[index];
    std::uint32_t const len = h.ChunkSize();

    if (r.chunkCount == 0) {
        r.frameId = h.frameId;
        r.imageSize = h.imageSize;
        Slot &prev = m_Slots[(slot + kSlots - 1) % kSlots];
        if (prev.state.load() == eFilling) {
            auto check = [&](Record const &o) {
                if (!o.queued) {
                    ++prev.missing;
                    Bump(eUnlikely);
                }
            };
            if (m_bSettingsChangedHere) {
                for (int k = 0; k < m_nS && std::size_t(k) < prev.records.size(); ++k)
                    check(prev.records[std::size_t(k)]);
            } else {
                check(prev.records[index]);
            }
        }
    } else if (h.imageSize != r.imageSize) {
        Bump(eOverlapChunks);
        return;
    }
    // Only chunks that add bytes nothing else covered count towards the image.
    for (int k = 0; k < r.chunkCount; ++k) {
        Chunk const &c = r.chunks[k];
        if (c.offset == h.offset && c.length == len) {
            Bump(eRepeatedChunks);
            return;
        }
        if (h.offset < c.offset + c.length && c.offset < h.offset + len) {
            Bump(eOverlapChunks);
            return;
        }
    }
    if (r.queued) {
        Bump(eOverlapChunks);
        return;
    }
    if (r.chunkCount >= kMaxChunks) {
        Bump(eTooManyChunks);
        return;
    }
    r.chunks[r.chunkCount++] = Chunk{h.offset, len, data + local::kKvPHeaderSize};
    r.received += len;

    if (r.received == r.imageSize) {
        r.queued = true;
        --s.toArrive;
        Node const image{slot, int(index), s.generation.load(std::memory_order_relaxed), h.frameId, nullptr};
        if (Node *n = TakeNode()) {
            *n = image;
            Push(m_Worker, n);
            // The raw image goes to ReadFrame from here, so that the host's recording never
            // waits for the previews being decoded.
            if (m_bForward.load(std::memory_order_acquire)) {
                if (Node *copy = TakeNode()) {
                    *copy = image;
                    Push(m_Delivery, copy);
                } else {
                    Bump(eNoFreeNode);
                }
            }
        } else {
            Bump(eNoFreeNode);
        }
        Slot &nextSlot = m_Slots[(slot + 1) % kSlots];
        if (s.missing.load() > 0 && nextSlot.state.load() == eFilling && nextSlot.frameId != s.frameId &&
            nextSlot.records[index].received > 0) {
            --s.missing;
            Bump(eClearedUnlikely);
        }
    }
    m_WritePos += size;
    m_RingCount += size;
    if (m_WritePos >= kRingWrap) {
        m_RingCount += kRingSize - m_WritePos;
        m_WritePos = 0;
    }
}

// ---- queues -------------------------------------------------------------------------------

CNetwork::Node *CNetwork::TakeNode()
{
    Locked lock(m_pFreeMutex);
    Node *n = m_FreeNodes;
    if (n)
        m_FreeNodes = n->next;
    return n;
}

void CNetwork::GiveNode(Node *n)
{
    Locked lock(m_pFreeMutex);
    n->next = m_FreeNodes;
    m_FreeNodes = n;
}

void CNetwork::Push(Queue &q, Node *n)
{
    {
        Locked lock(q.mutex);
        n->next = nullptr;
        if (q.tail)
            q.tail->next = n;
        else
            q.head = n;
        q.tail = n;
        ++q.count;
    }
    q.event->Signal();
}

CNetwork::Node *CNetwork::TakeAll(Queue &q)
{
    Locked lock(q.mutex);
    Node *n = q.head;
    q.head = q.tail = nullptr;
    q.count = 0;
    return n;
}

bool CNetwork::Holds(Node const *n) const
{
    Slot const &s = m_Slots[n->slot];
    return s.generation.load(std::memory_order_relaxed) == n->generation && s.frameId == n->frameId;
}

bool CNetwork::Assemble(Node const *n, std::uint8_t *out, std::uint32_t *size)
{
    Slot &s = m_Slots[n->slot];
    Locked lock(s.ringMutex);
    if (!Holds(n))
        return false;
    Record const &r = s.records[std::size_t(n->record)];
    for (int k = 0; k < r.chunkCount; ++k)
        std::memcpy(out + r.chunks[k].offset, r.chunks[k].data, r.chunks[k].length);
    *size = r.imageSize;
    return true;
}

// ---- worker -------------------------------------------------------------------------------

void CNetwork::DecodeImage(Node const *n, std::uint8_t const *jpeg, std::uint32_t size)
{
    // Called with the slot's mutex held.
    Slot &s = m_Slots[n->slot];
    Record const &r = s.records[std::size_t(n->record)];
    int status = 0;
    // Without its start marker it is no image: the decoder would search all of it for one.
    bool const image = size >= 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8;
    jpg_decoder *dec = image ? jpg_dec_create(jpeg, int(size), &status) : nullptr;
    bool ok = dec && status == 0;
    if (ok) {
        jpg_dec_set_bottom_up(dec, 1, &status);
        std::size_t const lensBytes = std::size_t(m_Width) * std::size_t(m_Height);
        std::size_t const tileStart = r.destination % lensBytes;
        unsigned row0 = 0, size0 = 0;
        jpg_dec_get_component_output_size(dec, 0, &row0, &size0, &status);
        unsigned const stride = m_nS > 1 ? unsigned(m_Width) : row0;
        for (int c = 0; ok && c < m_nComponents; ++c) {
            std::uint8_t *at = s.buffer + r.destination + std::size_t(c) * std::size_t(m_nLenses) * lensBytes;
            int st = 0;
            // The decoder refuses an image that does not fit what is left of this lens plane.
            jpg_dec_set_component_output(dec, c, at, unsigned(lensBytes - tileStart), c ? stride / 2 : stride, &st);
            ok = st == 0;
        }
        if (ok) {
            jpg_dec_decode(dec, &status);
            ok = status == 0;
        }
    }
    if (dec)
        jpg_dec_free(dec);
    if (!ok) {
        s.frameError = 1;
        s.lensError[std::size_t(r.lens)] = 1;
        Bump(eDecoderErrors);
    }
}

void CNetwork::FinishImage(Node const *n, std::vector<Node *> const &taken, std::size_t index, std::size_t *skipTo)
{
    Slot &s = m_Slots[n->slot];
    Record const &r = s.records[std::size_t(n->record)];
    bool active;
    {
        Locked lock(m_pViewMutex);
        active = m_ActiveSlices[std::size_t(r.lens)][std::size_t(r.slice)] != 0;
    }
    if (!active || s.state.load() == eDropped)
        return;
    int const left = --s.toDecode;
    int const missing = s.missing.load();
    if (left > missing)
        return;
    if (missing == 0 && !s.frameError.load()) {
        Bump(eFramesFinished);
        int const before = m_ReadySlot.load();
        if (before >= 0 && before != n->slot)
            m_Slots[before].state = eFree;
        s.state = eReady;
        m_ReadySlot.store(n->slot, std::memory_order_release);
        m_pFrameReady->Signal();
        // Older images still taken are not worth decoding now.
        std::uint32_t const newest = taken.back()->frameId;
        std::size_t k = index + 1;
        while (k < taken.size() && taken[k]->frameId != newest) {
            Bump(eJpegsQueued);
            Bump(eJpegsSkipped);
            ++k;
        }
        *skipTo = k;
    } else {
        int filling = eFilling;
        s.state.compare_exchange_strong(filling, eDropped);
    }
}

void CNetwork::WorkerThread()
{
    std::vector<std::uint8_t> buffer(kMaxImage, 0);
    std::vector<std::uint8_t> header(kHeaderScratch, 0);
    std::vector<Node *> taken;
    while (m_bWorkerRun.load(std::memory_order_acquire)) {
        if (m_Worker.count.load() == 0) {
            m_Worker.event->Wait(100);
            continue;
        }
        taken.clear();
        for (Node *n = TakeAll(m_Worker); n; n = n->next)
            taken.push_back(n);
        for (std::size_t i = 0; i < taken.size(); ++i) {
            Node const *n = taken[i];
            Bump(eJpegsQueued);
            std::uint32_t size = 0;
            Slot &s = m_Slots[n->slot];
            if (!Assemble(n, buffer.data(), &size)) {
                Bump(eJpegsLate);
                continue;
            }
            s.mutex->Lock();
            // Re-used for another frame since: its buffer is no longer this image's.
            if (!Holds(n)) {
                s.mutex->Unlock();
                Bump(eJpegsLate);
                continue;
            }
            Record const &r = s.records[std::size_t(n->record)];
            int const lens = r.lens, plane = r.plane;
            std::size_t const destination = r.destination;
            std::memset(header.data(), 0, header.size());
            std::memcpy(header.data(), buffer.data(), std::min<std::size_t>(size, header.size()));
            DecodeImage(n, buffer.data(), size);
            bool const lensOk = !s.lensError[std::size_t(lens)];
            int const planesDone = lensOk ? ++s.lensPlanes[std::size_t(lens)] : 0;
            s.mutex->Unlock();
            {
                Locked lock(m_pMetaMutex);
                m_bAttitudeValid = IsJpegAttitudeSet(header.data()) != 0;
                if (m_bAttitudeValid)
                    GetJpegAttitudeCommentSection(header.data(), &m_Attitude[0], &m_Attitude[1], &m_Attitude[2]);
                m_bLocationValid = IsJpegLocationSet(header.data()) != 0;
                if (m_bLocationValid)
                    GetJpegLocationCommentSection(header.data(), &m_Location[0], &m_Location[1], &m_Location[2]);
                GetJpegTimeCode(header.data(), m_TimeCode);
            }
            // A lens whose every plane decoded goes to the preview halves.
            if (lensOk && m_nS == 1 && planesDone == m_nPlanes) {
                std::size_t const lensBytes = std::size_t(m_Width) * std::size_t(m_Height);
                std::uint8_t const *planes[4] = {nullptr, nullptr, nullptr, nullptr};
                std::size_t const base = destination - std::size_t(plane) * std::size_t(m_nLenses) * lensBytes;
                for (int p = 0; p < m_nPlanes && p < 4; ++p)
                    planes[p] = s.buffer + base + std::size_t(p) * std::size_t(m_nLenses) * lensBytes;
                PublishLensFrame(lens, n->frameId, planes, size);
            }
            std::size_t skipTo = i + 1;
            FinishImage(n, taken, i, &skipTo);
            i = skipTo - 1;
        }
        for (Node *n : taken)
            GiveNode(n);
    }
}

// ---- host side ----------------------------------------------------------------------------

bool CNetwork::Process(int, void *image)
{
    if (!m_bReceiver)
        return false;
    for (;;) {
        if (!m_bRun.load(std::memory_order_acquire))
            return false;
        if (m_ReadySlot.load(std::memory_order_acquire) >= 0 &&
            m_Slots[m_ReadySlot.load()].state.load() == eReady)
            break;
        m_pFrameReady->Wait(33);
    }
    int const ready = m_ReadySlot.load(std::memory_order_acquire);
    Slot &s = m_Slots[ready];
    int w, h;
    {
        Locked lock(m_pViewMutex);
        w = m_CurrentFormat[0];
        h = m_CurrentFormat[1];
    }
    if (w && h && image) {
        std::uint32_t frame;
        {
            Locked slotLock(s.mutex);
            frame = s.frameId;
            Locked lock(m_pViewMutex);
            if (m_pViewXlate)
                m_pViewXlate->Translate(s.buffer, static_cast<std::uint8_t *>(image));
        }
        if (m_pUserObject)
            m_pUserObject->PreviewReady(image, int(frame));
        return true;
    }
    int expected = eReady;
    s.state.compare_exchange_strong(expected, eFree);
    return true;
}

bool CNetwork::ReadFrame(int deliver, bool const *abort)
{
    if (!m_bReceiver)
        return false;
    m_bPreviewRequested = true;
    m_bForward = deliver != 0;
    if (!deliver) {
        m_Delivery.event->Wait(10);
        for (Node *n = TakeAll(m_Delivery); n;) {
            Node *next = n->next;
            GiveNode(n);
            n = next;
        }
        return true;
    }
    for (;;) {
        Node *n = nullptr;
        while (!n) {
            // The host may set the flag from another thread.
            if (!m_bRun.load(std::memory_order_acquire) || (abort && __atomic_load_n(abort, __ATOMIC_ACQUIRE)))
                return false;
            {
                Locked lock(m_Delivery.mutex);
                n = m_Delivery.head;
                if (n) {
                    m_Delivery.head = n->next;
                    if (!m_Delivery.head)
                        m_Delivery.tail = nullptr;
                    --m_Delivery.count;
                }
            }
            if (!n)
                m_Delivery.event->Wait(100);
        }
        std::uint32_t size = 0;
        if (!Assemble(n, m_DeliverBuffer.data(), &size)) {
            GiveNode(n);
            Bump(eJpegsLate);
            continue;
        }
        // Lens, slice and plane of a record never change after set-up.
        Record const &r = m_Slots[n->slot].records[std::size_t(n->record)];
        std::uint32_t const frame = n->frameId;
        GiveNode(n);
        if (m_pUserObject)
            m_pUserObject->DeliverJpeg(m_DeliverBuffer.data(), size, frame, std::uint32_t(r.lens),
                                       std::uint32_t(r.slice), std::uint32_t(r.plane));
        return true;
    }
}
