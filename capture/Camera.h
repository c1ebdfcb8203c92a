#pragma once
// The capture object of a live camera. It opens the camera through the camera-control library,
// lets the camera write into a ring of 672 blocks inside the object (a byte stream of JPEG images
// from the older cameras, whole frames of per-lens images from the newer one), queues every image
// to a worker that decodes it into one of five frame buffers and into the lens previews, hands
// the compressed images to the program through ReadFrame, and renders the preview view of the
// newest whole frame in Process.
//
// Threads: the camera library's callback thread (CameraISR, and AddToQueue for frame cameras),
// the scanner (byte streams), one worker, the start-up retry timer and the program's threads.
// Block users are interlocked counts; each image holds one user of every block it lies in.
// Only one camera object lives in a process: the callback carries no object, and callbacks
// reach the object only while it is registered.
#include "capture/AVCommon.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class CTrellis;
class CQeltaEvent;
class CQeltaMutex;
class CQeltaThread;
struct jpg_decoder;

class CCamera : public CAVCommon
{
public:
    static constexpr int kBlocks = 672;
    static constexpr std::uint32_t kBlockSize = 248992;
    static constexpr std::uint32_t kHeadroom = 524288;
    static constexpr int kQueueEntries = 1001;
    static constexpr int kFrameSets = 5;
    // An image touches at most this many blocks (the headroom and one block, rounded up).
    static constexpr int kMaxSpan = 5;

    // How the camera is opened: the library's factory, or one a test supplies.
    typedef CTrellis *(*TrellisOpener)(int kind, int index);
    static void SetTrellisOpener(TrellisOpener opener);

    // Null while another camera object lives, or when the data ring does not fit its area.
    static CCamera *Create(int shutter, float gain, int compression, double frameRate, float gamma,
                           float exposureValue, float brightness, float redGain, float blueGain,
                           tagAUTOSETTINGMODE whiteBalanceMode, tagAUTOSETTINGMODE gammaMode,
                           tagAUTOSETTINGMODE gainMode, tagAUTOSETTINGMODE exposureMode,
                           tagAUTOSETTINGMODE brightnessMode, tagAUTOSETTINGMODE shutterMode,
                           tagAUTOSETTINGMODE lcdMode, int cameraId, CAMERATYPETOOPEN cameraType,
                           CAMERAEVENTCALLBACK callback);
    ~CCamera() override;

    // CAVObject
    bool GetInfo(AVOBJECTINFO *info) override;
    void SetView(double heading, double pitch, double bank, double fieldOfView) override;
    void SetOutputFormat(int width, int height, int left, int top, int right, int bottom) override;
    void OnIdle() override;
    bool Reserved14(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) override { return false; }
    bool WriteCompressed(std::uint32_t, int, int, local::tagColorPlaneIdType, std::uint8_t *, std::uint32_t) override
    {
        return false;
    }
    bool WriteCompressedEx(std::uint32_t, int, int, local::tagColorPlaneIdType, int, std::uint8_t **,
                           std::uint32_t *) override
    {
        return false;
    }
    bool ReadFrame(int enable, bool const *abort) override;
    bool Process(int flags, void *image) override;
    bool SetCameraSettings(AVOBJECTINFO const *info) override;
    void Reserved28() override {}
    void GetStatistics(std::ostream &out) override;
    void Stop() override;
    bool ExecuteCameraCommand(CTrellisCameraCommand &command) override;
    int MapLensIndex(int lens) override;
    bool SetLensImageSize(int width, int height) override;

    // The camera library's callback, for the object registered.
    void CameraISR(std::int32_t code);

    // For the tests and the program's reports.
    struct Counters
    {
        std::uint32_t framesFinished, handled, skipped, late, freeEmpty, rcvCountErrors, startDmaErrors, isrErrors,
            decoderErrors, missingBlocks, overruns, sizeMismatches, unfinishedDropped, shortImages,
            framesDropped;
    };
    Counters GetCounters() const;
    bool IsStarted() const { return m_bStarted.load(); }
    bool IsRetryArmed() const;
    std::uint8_t const *DataArea() const { return m_pData.get(); }
    std::size_t DataAreaSize() const { return m_DataSize; }
    std::uint8_t *BlockPointer(int i) const { return m_BlockPtr[i]; }
    int BlockUsers(int i) const { return m_BlockUsers[i].load(); }

    // The scanner's cutting of one block, for the fuzz target and the scanner tests: the block
    // (fill bytes of it) is scanned as if just received; the images handed on are listed.
    struct Handed
    {
        std::uint8_t const *data;
        std::uint32_t length;
        int block;
    };
    std::vector<Handed> ScanBlockForTest(int slot, std::uint32_t fill);
    // The page size the data ring is laid out for (tests force a large one).
    static void SetPageSizeForTest(std::size_t bytes);

    struct Impl;

private:
    CCamera(int shutter, float gain, int compression, double frameRate, float gamma, float exposureValue,
            float brightness, float redGain, float blueGain, tagAUTOSETTINGMODE const modes[7], int cameraId,
            CAMERATYPETOOPEN cameraType, CAMERAEVENTCALLBACK callback);
    bool LayOutRing();

    std::unique_ptr<Impl> m_p;
    std::unique_ptr<std::uint8_t[]> m_pData;
    std::size_t m_DataSize = 0;
    std::uint8_t *m_BlockPtr[kBlocks] = {};
    std::atomic<std::int32_t> m_BlockUsers[kBlocks];
    std::atomic<bool> m_bStarted{false};

    friend struct Impl;
};
