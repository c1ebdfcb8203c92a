#pragma once
// A camera behind the camera interface for the capture object's tests: present or not, with
// statuses a test sets for the start-up steps, a gain range, and a log of what it was given.
#include "camera/Trellis.h"
#include "camera/TrellisCommands.h"

#include <mutex>
#include <vector>

namespace captest {

class FakeCamera : public CTrellis
{
public:
    bool present = true;
    bool frameCamera = false;
    std::int32_t openStatus = 0, configStatus = 0, enableStatus = 0, resetStatus = 0, dmaStatus = 0;
    float gainMin = 1.0f, gainMax = 10.0f;
    std::uint32_t serial = 4242;
    std::mutex lock;
    std::vector<float> gains;
    std::vector<void *> dmaTargets;
    TrellisRcvConfig config{};
    std::uint32_t rcvCount = 248992;

    std::int32_t DeviceOpen(std::uint32_t) override { return openStatus; }
    std::int32_t DeviceClose() override { return 0; }
    std::int32_t DeviceReset() override { return 0; }
    std::int32_t IsFrameCamera(std::uint32_t *f) override { *f = frameCamera; return 0; }
    std::int32_t RcvCount(std::uint32_t *c) override { *c = rcvCount; return 0; }
    std::int32_t RcvReset() override { return resetStatus; }
    std::int32_t RcvEnable(std::uint32_t) override { return enableStatus; }
    std::int32_t StartDma(void **b, std::uint32_t, std::uint32_t) override { std::lock_guard<std::mutex> h(lock); dmaTargets.push_back(*b); return dmaStatus; }
    std::int32_t StartFrame(TrellisFrameRecord *, std::uint32_t) override { return 0; }
    std::int32_t GetFrame(TrellisFrameRecord *) override { return 12; }
    std::int32_t GetFrameRate(std::uint32_t *) override { return 0; }
    std::int32_t SetFrameRate(std::uint32_t) override { return 0; }
    std::int32_t GetActualFrameRate(float *) override { return 0; }
    std::int32_t SetActualFrameRate(float) override { return 0; }
    std::int32_t GetCompression(std::uint32_t *) override { return 0; }
    std::int32_t SetCompression(std::uint32_t) override { return 0; }
    std::int32_t SetCompression(TrellisQualityIndex) override { return 0; }
    std::int32_t GetShutter(std::uint32_t *) override { return 0; }
    std::int32_t SetShutter(std::uint32_t) override { return 0; }
    std::int32_t SetAGCMasterLensPool(bool const *, bool) override { return 0; }
    std::int32_t GetAGCMasterLensPool(bool *, bool *) override { return 0; }
    std::int32_t GetGainSelect(float *) override { return 0; }
    std::int32_t SetGainSelect(float g) override { std::lock_guard<std::mutex> h(lock); gains.push_back(g); return 0; }
    std::int32_t GetGamma(float *) override { return 0; }
    std::int32_t SetGamma(float) override { return 0; }
    std::int32_t GetExposurevalue(float *) override { return 0; }
    std::int32_t SetExposurevalue(float) override { return 0; }
    std::int32_t GetBrightness(float *) override { return 0; }
    std::int32_t SetBrightness(float) override { return 0; }
    std::int32_t setLCDMinMax(std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t getLCDMinMax(std::uint32_t *, std::uint32_t *) override { return 0; }
    std::int32_t setAutoGainMinMax(float, float) override { return 0; }
    std::int32_t getAutoGainMinMax(float *, float *) override { return 0; }
    std::int32_t setAutoShutterMinMax(std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t getAutoShutterMinMax(std::uint32_t *, std::uint32_t *) override { return 0; }
    std::int32_t setAutoExposureMinMax(float, float) override { return 0; }
    std::int32_t getAutoExposureMinMax(float *, float *) override { return 0; }
    std::int32_t setLCDShutterLimitsMinMax(std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t getLCDShutterLimitsMinMax(std::uint32_t *, std::uint32_t *) override { return 0; }
    std::int32_t getUARTConfiguration(std::uint32_t *, std::uint32_t *, std::uint32_t *, std::uint32_t *) override { return 0; }
    std::int32_t setUARTConfiguration(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t writeBytesToUart(std::uint8_t const *, std::uint32_t, std::uint32_t *) override { return 0; }
    std::int32_t ReadBytesFromUart(std::uint8_t *, std::uint32_t, std::uint32_t *) override { return 0; }
    std::int32_t GetAutoWhitebalanceMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoWhitebalanceMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoGammaMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoGammaMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoGainMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoGainMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoExposurevalueMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoExposurevalueMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoBrightnessMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoBrightnessMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoShutterMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoShutterMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetAutoLCDMode(AUTOSETTINGMODE *) override { return 0; }
    std::int32_t SetAutoLCDMode(AUTOSETTINGMODE) override { return 0; }
    std::int32_t GetWhitebalanceRedGain(float *) override { return 0; }
    std::int32_t SetWhitebalanceRedGain(float) override { return 0; }
    std::int32_t GetWhitebalanceBlueGain(float *) override { return 0; }
    std::int32_t SetWhitebalanceBlueGain(float) override { return 0; }
    std::int32_t GetGainRange(float *a, float *b, float *c) override { *a = gainMin; *b = gainMax; *c = 1; return 0; }
    std::int32_t GetGammaRange(float *, float *, float *) override { return 0; }
    std::int32_t GetExposurevalueRange(float *, float *, float *) override { return 0; }
    std::int32_t GetBrightnessRange(float *, float *, float *) override { return 0; }
    std::int32_t GetWhitebalanceRedBlueGainRange(float *, float *, float *) override { return 0; }
    std::int32_t GetGain(std::uint32_t *, std::uint32_t *) override { return 0; }
    std::int32_t SetGain(std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t GetRegister(std::uint32_t, std::uint32_t *) override { return 0; }
    std::int32_t SetRegister(std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t GetSerialNumber(std::uint32_t *s) override { *s = serial; return 0; }
    std::int32_t RcvConfig(std::uint32_t, TrellisRcvConfig *c) override { config = *c; return configStatus; }
    void StopDma() override { return; }
    void AbortTransfer() override { return; }
    void ReleaseDevice() override { return; }
    std::int32_t ExecuteCameraCommand(CTrellisCameraCommand &) override { return 1; }
    std::int32_t MapLensIndex(std::uint32_t *, std::uint32_t) override { return 0; }
    bool IsCameraPresent() override { return present; }
    std::int32_t GetLensType(std::uint32_t) override { return 0; }
};

}  // namespace captest
