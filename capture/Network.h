#pragma once
// The live broadcast capture object. As a broadcaster it sends each compressed lens image it is
// given through the Kv broadcast layer; as a receiver it joins a group, reassembles each frame's
// images from the datagrams, decodes them and hands them on like a camera.
//
// Receiver threads: one receiving thread owns the ring buffer, the slots' records and the
// counters it writes; one worker assembles and decodes. Each slot has two locks. Its ring lock is
// held by every reader of ring data (worker, ReadFrame) while it copies an image's chunks, after
// checking that the slot still holds the same generation; the receiver takes it before it
// re-uses the slot or lets the ring run over the slot's chunks, so no image is ever assembled from
// overwritten bytes. Its mutex guards the frame buffer: the worker decodes and Process translates
// under it, and the receiver takes it (before the ring lock) to re-use the slot. So a recording
// through ReadFrame never waits for a preview's decode.
#include "capture/AVCommon.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CQeltaMutex;
class CQeltaThread;

namespace local {
class CKvPBroadcaster;
class CKvPChannel;
class KvPReceiveTransport;
}  // namespace local

class CNetwork : public CAVCommon
{
public:
    static constexpr int kSlots = 10;
    static constexpr int kMaxChunks = 50;
    static constexpr std::uint32_t kMaxImage = 524288;
    static constexpr std::size_t kRingSize = 10000000;
    static constexpr std::size_t kRingWrap = 9900000;
    static constexpr std::size_t kMaxPacket = 100000;
    static constexpr int kQueueNodes = 201;
    // Slice numbers above this would make S = n * n records per lens and plane absurdly many.
    static constexpr int kMaxSliceSide = 8;

    // Broadcaster over the group "address:port".
    CNetwork(char const *address, std::uint16_t port, int cameraId, int lenses, int slices, int planes);
    // Broadcaster over a broadcaster of the caller's (already built, not yet opened).
    CNetwork(std::unique_ptr<local::CKvPBroadcaster> broadcaster, int cameraId, int lenses, int slices, int planes);
    // Receiver of the group `address` on port, joined on the default interface.
    CNetwork(char const *address, std::uint16_t port);
    // Receiver of the group on the named adapter ("lo", "eth0", an address; empty: the default).
    CNetwork(char const *address, std::uint16_t port, char const *adapter);
    // Receiver over a transport of the caller's; `allowed`: the senders taken (network order),
    // empty: the first one heard.
    CNetwork(std::unique_ptr<local::KvPReceiveTransport> transport, std::vector<std::uint32_t> const &allowed);
    ~CNetwork() override;

    bool GetInfo(AVOBJECTINFO *info) override;
    void SetView(double heading, double pitch, double bank, double fieldOfView) override;
    void SetOutputFormat(int width, int height, int left, int top, int right, int bottom) override;
    bool Reserved14(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return false; }
    bool WriteCompressed(std::uint32_t frameNumber, int lens, int slice, local::tagColorPlaneIdType plane,
                         std::uint8_t *buffer, std::uint32_t size) override;
    bool WriteCompressedEx(std::uint32_t frameNumber, int lens, int slice, local::tagColorPlaneIdType plane, int count,
                           std::uint8_t **buffers, std::uint32_t *sizes) override;
    bool ReadFrame(int deliver, bool const *abort) override;
    bool Process(int flags, void *image) override;
    bool SetCameraSettings(AVOBJECTINFO const *) override { return false; }
    void Reserved28() override {}
    void GetStatistics(std::ostream &out) override;
    // Receiver: ends reception; Process and ReadFrame answer false from then on.
    void Stop() override;

    bool IsReceiver() const { return m_bReceiver; }
    // Receiver: true once discovery has set up the slots.
    bool Discovered() const { return m_bDiscovered.load(std::memory_order_acquire); }
    int SliceSide() const { return m_nSliceSide; }

    enum Counter {
        eSlicesUsed = 0,
        ePackets,
        eOutOfOrder,
        eFramesReceived,
        eFramesFinished,
        eSlotsTakenOver,
        eJpegsQueued,
        eJpegsSkipped,
        eJpegsLate,
        eNoFreeNode,
        eUnlikely,
        eClearedUnlikely,
        eTooManyChunks,
        eDecoderErrors,
        // Added for the checks this receiver makes:
        eBadPackets,      // refused by the decoder or outside the discovered layout
        eForeignSender,   // from a sender not taken
        eRepeatedChunks,  // an exact repeat of a chunk already stored
        eOverlapChunks,   // overlapping another chunk, or a changed image size
        eRingDrops,       // frames dropped before the ring ran over their chunks
        eRefusedImages,   // broadcaster: images the broadcast layer refused
        eCounterCount
    };
    std::uint64_t Count(Counter c) const { return m_Counters[c].load(std::memory_order_relaxed); }

private:
    struct Chunk
    {
        std::uint32_t offset;
        std::uint32_t length;
        std::uint8_t const *data;
    };
    struct Record
    {
        std::uint32_t received;
        std::uint32_t imageSize;
        std::uint32_t frameId;
        int chunkCount;
        int lens, slice, plane, slot;
        std::size_t destination;  // in the slot's frame buffer
        bool queued;
        Chunk chunks[kMaxChunks];
    };
    // A dropped frame keeps its slot until it is needed again, so that its images still arriving
    // land there (and reach ReadFrame) instead of beginning the same frame anew without their
    // first chunks.
    enum SlotState { eFree = 0, eFilling, eReady, eDropped };
    struct Slot
    {
        CQeltaMutex *mutex = nullptr;
        CQeltaMutex *ringMutex = nullptr;
        // Written by the receiver under both locks (the generation also under the ring lock
        // alone, when the ring runs over); read by the others under either.
        std::uint32_t frameId = 0;
        std::atomic<std::uint32_t> generation{0};
        std::atomic<int> state{eFree};
        std::vector<Record> records;
        std::vector<std::uint8_t> lensError;
        std::vector<int> lensPlanes;  // planes decoded per lens
        std::atomic<int> frameError{0};
        std::atomic<int> toDecode{0};
        std::atomic<int> toArrive{0};
        std::atomic<int> missing{0};
        std::uint64_t ringFloor = 0;  // where its first chunk lies in the ring's running count
        std::uint8_t *buffer = nullptr;
        std::vector<std::uint8_t> storage;
    };
    struct Node
    {
        int slot;
        int record;
        std::uint32_t generation;
        std::uint32_t frameId;
        Node *next;
    };
    struct Queue
    {
        CQeltaMutex *mutex = nullptr;
        CQeltaEvent *event = nullptr;
        Node *head = nullptr;
        Node *tail = nullptr;
        std::atomic<int> count{0};
    };

    void Init();
    void OpenBroadcaster(std::unique_ptr<local::CKvPBroadcaster> broadcaster, local::CKvPChannel const *channel);
    void StartReceiver(std::unique_ptr<local::KvPReceiveTransport> transport, std::vector<std::uint32_t> const &allowed);
    void StopThreads();

    static std::uint32_t ReceiveThreadMain(void *self);
    static std::uint32_t WorkerThreadMain(void *self);
    void ReceiveThread();
    void WorkerThread();
    // One datagram from a taken sender into the ring at the write position; its size, or 0.
    std::size_t ReceiveOne(int timeoutMs);
    bool Discover();
    void SetupFrameSlots(int sliceSide, std::uint32_t firstFrameId);
    void HandlePacket(std::uint8_t *data, std::size_t size);
    int BeginFrame(std::uint32_t frameId);
    void ResetSlot(int slot, std::uint32_t frameId, bool active);
    void KeepRingClear();
    void ApplyView();
    int CountActive() const;

    Node *TakeNode();
    void GiveNode(Node *n);
    void Push(Queue &q, Node *n);
    Node *TakeAll(Queue &q);
    // Copies the image of the node into `out` when its slot still holds it. Its size in *size.
    bool Assemble(Node const *n, std::uint8_t *out, std::uint32_t *size);
    // The slot of the node still holds its image (call with a lock of the slot held).
    bool Holds(Node const *n) const;
    void DecodeImage(Node const *n, std::uint8_t const *jpeg, std::uint32_t size);
    void FinishImage(Node const *n, std::vector<Node *> const &taken, std::size_t index, std::size_t *skipTo);

    void Bump(Counter c, std::uint64_t by = 1) { m_Counters[c].fetch_add(by, std::memory_order_relaxed); }

    // Broadcaster
    std::unique_ptr<local::CKvPChannel> m_pChannel;
    std::unique_ptr<local::CKvPBroadcaster> m_pBroadcaster;
    int m_nSlices;
    bool m_bReceiver;

    // Requested and current output format and view.
    int m_RequestedFormat[6];
    double m_RequestedView[4];
    int m_CurrentFormat[6];
    double m_CurrentView[4];
    CQeltaMutex *m_pViewMutex;

    // Frame metadata of the last decoded image.
    std::atomic<bool> m_bAttitudeValid;
    double m_Attitude[3];
    std::atomic<bool> m_bLocationValid;
    double m_Location[3];
    std::uint32_t m_TimeCode[2];
    CQeltaMutex *m_pMetaMutex;

    // Receiver
    std::unique_ptr<local::KvPReceiveTransport> m_pTransport;
    std::vector<std::uint32_t> m_Allowed;
    std::uint32_t m_FirstSender;
    bool m_bHaveSender;
    std::vector<std::uint8_t> m_Ring;
    std::size_t m_WritePos;
    std::uint64_t m_RingCount;  // bytes of ring passed so far, the running position of m_WritePos
    int m_nSliceSide;
    int m_nS;
    int m_Width, m_Height;
    std::vector<std::vector<std::uint8_t>> m_ActiveSlices;
    std::vector<std::vector<std::uint8_t>> m_RequestedSlices;
    std::atomic<int> m_RequestedCount;
    std::atomic<int> m_PendingSource;
    std::atomic<bool> m_bSettingsPending;
    bool m_bSettingsChangedHere;
    int m_ExpectedDecode, m_ExpectedArrive;
    Slot m_Slots[kSlots];
    int m_NextSlot;
    std::atomic<int> m_ReadySlot;
    std::uint32_t m_LastFrameId;
    std::uint16_t m_LastSequence;
    CQeltaEvent *m_pFrameReady;
    std::vector<Node> m_NodeStore;
    Node *m_FreeNodes;
    CQeltaMutex *m_pFreeMutex;
    Queue m_Worker;
    Queue m_Delivery;
    std::vector<std::uint8_t> m_DeliverBuffer;
    std::atomic<bool> m_bForward;
    std::atomic<bool> m_bRun;
    std::atomic<bool> m_bWorkerRun;
    std::atomic<bool> m_bDiscovered;
    CQeltaThread *m_pReceiveThread;
    CQeltaThread *m_pWorkerThread;

    std::atomic<std::uint64_t> m_Counters[eCounterCount];
};
