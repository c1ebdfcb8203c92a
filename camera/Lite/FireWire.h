#pragma once
// The older camera on the maker's FireWire driver: its 32-bit registers and queued receive
// buffers through the driver's requests, and a receive thread that waits for each filled buffer
// and reports it (45) to the capture engine's callback. When the camera cannot be opened, the
// FireWire replay file (a setting of the driver layer, used only when set) stands in for it.
//
// The wait for a filled buffer runs without deviceLock: a camera that sends nothing blocks only
// the receive thread, and a stop, an abort or a close wakes it.
#include "camera/Lite/TrellisLiteCamera.h"

#include <cstdio>
#include <mutex>

class CFireWire : public CTrellisLiteCamera
{
public:
    explicit CFireWire(int cardIndex);
    ~CFireWire() override;

    std::int32_t DeviceOpen(std::uint32_t mode) override;
    std::int32_t DeviceClose() override;
    std::int32_t DeviceReset() override;
    std::int32_t RcvCount(std::uint32_t *count) override;
    std::int32_t RcvReset() override;
    std::int32_t StartDma(void **buffer, std::uint32_t length, std::uint32_t startThread) override;
    std::int32_t GetFrameRate(std::uint32_t *index) override;
    std::int32_t SetFrameRate(std::uint32_t index) override;
    std::int32_t GetActualFrameRate(float *fps) override;
    std::int32_t SetActualFrameRate(float fps) override;
    std::int32_t GetCompression(std::uint32_t *value) override;
    std::int32_t SetCompression(std::uint32_t value) override;
    std::int32_t SetCompression(TrellisQualityIndex index) override;
    std::int32_t GetShutter(std::uint32_t *index) override;
    std::int32_t SetShutter(std::uint32_t index) override;
    std::int32_t GetGainSelect(float *value) override;
    std::int32_t SetGainSelect(float value) override;
    // *lens (1 to 12) in, the lens's gain out.
    std::int32_t GetGain(std::uint32_t *lens, std::uint32_t *value) override;
    std::int32_t SetGain(std::uint32_t lens, std::uint32_t value) override;
    std::int32_t RcvConfig(std::uint32_t channel, TrellisRcvConfig *config) override;
    void StopDma() override;
    void AbortTransfer() override;
    void ReleaseDevice() override;

    void DmaThreadProc() override;

    // Waits that returned an empty buffer.
    std::uint32_t TimeoutCount() const { return timeoutCount.load(); }

private:
    struct Entry
    {
        std::uint32_t length = 0;
        std::uint8_t *address = nullptr;
    };
    // Every driver request goes through here; with the device closed the replay file answers.
    bool FireDeviceIoControl(std::uint32_t code, void const *in, std::uint32_t inBytes, void *out,
                             std::uint32_t outBytes);
    bool ReadRegister(std::uint32_t offset, std::uint32_t &value);
    bool WriteRegister(std::uint32_t offset, std::uint32_t value);
    bool IsOpen();
    void RequestStop();
    // Waits up to ms on the process clock, or until a stop, abort or close.
    void Pause(std::uint32_t ms);

    std::atomic<std::uint32_t> received{0};
    TrellisRcvConfig rcvConfig;
    std::atomic<std::uint32_t> timeoutCount{0};
    std::atomic<std::uint32_t> abortRequested{0};
    std::uint32_t currentLength = 0;
    std::uint8_t *currentBuffer = nullptr;
    std::uint32_t dmaStarts = 0;
    Entry pending[3];
    std::uint32_t ringIndex = 0;
    std::uint32_t emptyInARow = 0;
    std::recursive_mutex deviceLock;  // the handle, the ring, the configuration, every request but the wait
    std::mutex stopLock;
    std::FILE *replay = nullptr;      // under deviceLock
    HANDLE wake;                      // set by a stop, an abort and a close
};
