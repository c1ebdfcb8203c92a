#pragma once
// The common base of the older camera's two back-ends (FireWire and HOTLink): the card index, the
// device handle, the transfer flags and the receive thread, and fixed answers for every setting
// the older camera does not have. It sends a byte stream, not frames.
#include "camera/Trellis.h"
#include "platform/win32/Types.h"

#include <atomic>
#include <cstdint>
#include <thread>

class CTrellisLiteCamera : public CTrellis
{
public:
    explicit CTrellisLiteCamera(int cardIndex);
    // The subclass has stopped and joined the receive thread before this runs.
    ~CTrellisLiteCamera() override;

    std::int32_t IsFrameCamera(std::uint32_t *isFrameCamera) override;
    std::int32_t RcvEnable(std::uint32_t enable) override;
    std::int32_t StartFrame(TrellisFrameRecord *record, std::uint32_t unused) override;
    std::int32_t GetFrame(TrellisFrameRecord *record) override;
    std::int32_t SetAGCMasterLensPool(bool const *lenses, bool allLenses) override;
    std::int32_t GetAGCMasterLensPool(bool *lenses, bool *allLenses) override;
    std::int32_t GetGamma(float *value) override;
    std::int32_t SetGamma(float value) override;
    std::int32_t GetExposurevalue(float *value) override;
    std::int32_t SetExposurevalue(float value) override;
    std::int32_t GetBrightness(float *value) override;
    std::int32_t SetBrightness(float value) override;
    std::int32_t setLCDMinMax(std::uint32_t min, std::uint32_t max) override;
    std::int32_t getLCDMinMax(std::uint32_t *min, std::uint32_t *max) override;
    std::int32_t setAutoGainMinMax(float min, float max) override;
    std::int32_t getAutoGainMinMax(float *min, float *max) override;
    std::int32_t setAutoShutterMinMax(std::uint32_t min, std::uint32_t max) override;
    std::int32_t getAutoShutterMinMax(std::uint32_t *min, std::uint32_t *max) override;
    std::int32_t setAutoExposureMinMax(float min, float max) override;
    std::int32_t getAutoExposureMinMax(float *min, float *max) override;
    std::int32_t setLCDShutterLimitsMinMax(std::uint32_t min, std::uint32_t max) override;
    std::int32_t getLCDShutterLimitsMinMax(std::uint32_t *min, std::uint32_t *max) override;
    std::int32_t getUARTConfiguration(std::uint32_t *f1, std::uint32_t *f2, std::uint32_t *f3,
                                      std::uint32_t *f4) override;
    std::int32_t setUARTConfiguration(std::uint32_t f1, std::uint32_t f2, std::uint32_t f3, std::uint32_t f4) override;
    std::int32_t writeBytesToUart(std::uint8_t const *buffer, std::uint32_t count, std::uint32_t *written) override;
    std::int32_t ReadBytesFromUart(std::uint8_t *buffer, std::uint32_t count, std::uint32_t *read) override;
    std::int32_t GetAutoWhitebalanceMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoWhitebalanceMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoGammaMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoGammaMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoGainMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoGainMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoExposurevalueMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoExposurevalueMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoBrightnessMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoBrightnessMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoShutterMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoShutterMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetAutoLCDMode(AUTOSETTINGMODE *mode) override;
    std::int32_t SetAutoLCDMode(AUTOSETTINGMODE mode) override;
    std::int32_t GetWhitebalanceRedGain(float *value) override;
    std::int32_t SetWhitebalanceRedGain(float value) override;
    std::int32_t GetWhitebalanceBlueGain(float *value) override;
    std::int32_t SetWhitebalanceBlueGain(float value) override;
    std::int32_t GetGainRange(float *min, float *max, float *step) override;
    std::int32_t GetGammaRange(float *min, float *max, float *step) override;
    std::int32_t GetExposurevalueRange(float *min, float *max, float *step) override;
    std::int32_t GetBrightnessRange(float *min, float *max, float *step) override;
    std::int32_t GetWhitebalanceRedBlueGainRange(float *min, float *max, float *step) override;
    std::int32_t GetRegister(std::uint32_t address, std::uint32_t *value) override;
    std::int32_t SetRegister(std::uint32_t address, std::uint32_t value) override;
    std::int32_t GetSerialNumber(std::uint32_t *serial) override;
    void StopDma() override;
    void AbortTransfer() override;
    void ReleaseDevice() override;
    // Request 0xC1000001 answers the card index; any other command -1.
    std::int32_t ExecuteCameraCommand(CTrellisCameraCommand &command) override;
    std::int32_t MapLensIndex(std::uint32_t *physicalLens, std::uint32_t lens) override;
    bool IsCameraPresent() override;
    std::int32_t GetLensType(std::uint32_t lens) override;

    // After the interface's operations: starts the receive thread (non-zero on success; 0 when
    // an earlier thread has not ended within about a second), and the thread's body.
    virtual int StartDmaThread();
    virtual void DmaThreadProc() = 0;

    // Whether a receive thread has not ended yet.
    bool ReceiveThreadRunning() const { return dmaThread.load(); }

protected:
    // Asks the receive thread to end and joins it (with no thread: nothing). The caller has woken
    // whatever the thread waits for.
    void JoinDmaThread();
    // The receive thread's own last step: it no longer counts as running.
    void DmaThreadEnded();

    int cardIndex;
    HANDLE device;
    std::atomic<std::uint32_t> busy{0};
    std::atomic<bool> dmaThread{false};  // set while a receive thread has not ended
    std::atomic<std::uint32_t> dmaThreadRunning{0};
    std::atomic<std::uint32_t> stopRequested{0};
    std::uint32_t initialised;

private:
    std::thread dmaThreadObject;
};
