#pragma once
// The camera interface: one abstract class over every kind of camera. The capture engine uses
// nothing of a camera but these 81 operations (in this declaration order) and the command
// objects of TrellisCommands.h. Every operation answers a status of TrellisStatus.h unless
// said otherwise.
#include "camera/TrellisStatus.h"

#include <atomic>
#include <cstdint>

class CTrellisCameraCommand;
struct TrellisFrameRecord;

// Passed through unchanged to the camera; 0 automatic, 1 one-push, 2 manual.
enum AUTOSETTINGMODE : std::uint32_t
{
    eAutoSettingAutomatic = 0,
    eAutoSettingOnePush = 1,
    eAutoSettingManual = 2,
};

// The second SetCompression: a quality index 0 to 11, a 32-bit type of its own so that the
// two overloads stay apart.
enum TrellisQualityIndex : std::uint32_t
{
};

// The camera kinds of the factory, one instance table each.
enum CAMERATYPE : int
{
    HOTLINK = 0,
    FIREWIRELITE = 1,
    FIREWIREPRO = 2,
};

typedef void (*TrellisCallback)(std::int32_t code, void *user);

// The reception record, twelve words as the capture engine fills them (on this build words 8,
// 10 and 11 are pointers of 64 bits; the field order is kept).
struct TrellisRcvConfig
{
    std::uint32_t hotlinkOptions[2];  // words 0, 1
    std::uint8_t hotlinkRegisters[4]; // word 2: 1, 2, 2, 1
    std::uint32_t hotlinkOption3;     // word 3
    std::uint32_t hotlinkWord4;       // word 4: must be 0
    std::uint32_t hotlinkOption5;     // word 5
    std::uint8_t transferKind;        // word 6 byte 0: 5 or 6
    std::uint8_t deliveryKind;        // word 6 byte 1: 7 or 8 (8: through the callback)
    std::uint8_t unused6[2];
    std::uint32_t timeoutMs;          // word 7: 0xFFFFFFFE waits without limit
    void *receiveBuffers;             // word 8: carried along, read by nobody
    std::uint32_t bufferSize;         // word 9
    TrellisCallback callback;         // word 10
    void *user;                       // word 11
};

class CTrellis
{
public:
    CTrellis();
    CTrellis(CTrellis const &) = delete;
    CTrellis &operator=(CTrellis const &) = delete;

    virtual ~CTrellis();

    // The library's factory: discovers cameras and hands out the instances of its tables, which
    // belong to the library (the caller never deletes them). Index -32767 discovers and takes the
    // first; null for a kind or index with no instance.
    static CTrellis *NewTrellis(CAMERATYPE type, int index);
    // The index (0 to 3) of the first HOTLink card's instance, 4 with none: 0.
    static std::int32_t GetNumHotlinkDevices(unsigned short *index);

    virtual std::int32_t DeviceOpen(std::uint32_t mode) = 0;
    virtual std::int32_t DeviceClose() = 0;
    virtual std::int32_t DeviceReset() = 0;
    virtual std::int32_t IsFrameCamera(std::uint32_t *isFrameCamera) = 0;
    virtual std::int32_t RcvCount(std::uint32_t *count) = 0;
    virtual std::int32_t RcvReset() = 0;
    virtual std::int32_t RcvEnable(std::uint32_t enable) = 0;
    virtual std::int32_t StartDma(void **buffer, std::uint32_t length, std::uint32_t startThread) = 0;
    virtual std::int32_t StartFrame(TrellisFrameRecord *record, std::uint32_t unused) = 0;
    virtual std::int32_t GetFrame(TrellisFrameRecord *record) = 0;
    virtual std::int32_t GetFrameRate(std::uint32_t *index) = 0;
    virtual std::int32_t SetFrameRate(std::uint32_t index) = 0;
    virtual std::int32_t GetActualFrameRate(float *fps) = 0;
    virtual std::int32_t SetActualFrameRate(float fps) = 0;
    virtual std::int32_t GetCompression(std::uint32_t *value) = 0;
    virtual std::int32_t SetCompression(std::uint32_t value) = 0;
    virtual std::int32_t SetCompression(TrellisQualityIndex index) = 0;
    virtual std::int32_t GetShutter(std::uint32_t *index) = 0;
    virtual std::int32_t SetShutter(std::uint32_t index) = 0;
    virtual std::int32_t SetAGCMasterLensPool(bool const *lenses, bool allLenses) = 0;
    virtual std::int32_t GetAGCMasterLensPool(bool *lenses, bool *allLenses) = 0;
    virtual std::int32_t GetGainSelect(float *value) = 0;
    virtual std::int32_t SetGainSelect(float value) = 0;
    virtual std::int32_t GetGamma(float *value) = 0;
    virtual std::int32_t SetGamma(float value) = 0;
    virtual std::int32_t GetExposurevalue(float *value) = 0;
    virtual std::int32_t SetExposurevalue(float value) = 0;
    virtual std::int32_t GetBrightness(float *value) = 0;
    virtual std::int32_t SetBrightness(float value) = 0;
    virtual std::int32_t setLCDMinMax(std::uint32_t min, std::uint32_t max) = 0;
    virtual std::int32_t getLCDMinMax(std::uint32_t *min, std::uint32_t *max) = 0;
    virtual std::int32_t setAutoGainMinMax(float min, float max) = 0;
    virtual std::int32_t getAutoGainMinMax(float *min, float *max) = 0;
    virtual std::int32_t setAutoShutterMinMax(std::uint32_t min, std::uint32_t max) = 0;
    virtual std::int32_t getAutoShutterMinMax(std::uint32_t *min, std::uint32_t *max) = 0;
    virtual std::int32_t setAutoExposureMinMax(float min, float max) = 0;
    virtual std::int32_t getAutoExposureMinMax(float *min, float *max) = 0;
    virtual std::int32_t setLCDShutterLimitsMinMax(std::uint32_t min, std::uint32_t max) = 0;
    virtual std::int32_t getLCDShutterLimitsMinMax(std::uint32_t *min, std::uint32_t *max) = 0;
    virtual std::int32_t getUARTConfiguration(std::uint32_t *f1, std::uint32_t *f2, std::uint32_t *f3,
                                              std::uint32_t *f4) = 0;
    virtual std::int32_t setUARTConfiguration(std::uint32_t f1, std::uint32_t f2, std::uint32_t f3,
                                              std::uint32_t f4) = 0;
    virtual std::int32_t writeBytesToUart(std::uint8_t const *buffer, std::uint32_t count,
                                          std::uint32_t *written) = 0;
    virtual std::int32_t ReadBytesFromUart(std::uint8_t *buffer, std::uint32_t count, std::uint32_t *read) = 0;
    virtual std::int32_t GetAutoWhitebalanceMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoWhitebalanceMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoGammaMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoGammaMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoGainMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoGainMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoExposurevalueMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoExposurevalueMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoBrightnessMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoBrightnessMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoShutterMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoShutterMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetAutoLCDMode(AUTOSETTINGMODE *mode) = 0;
    virtual std::int32_t SetAutoLCDMode(AUTOSETTINGMODE mode) = 0;
    virtual std::int32_t GetWhitebalanceRedGain(float *value) = 0;
    virtual std::int32_t SetWhitebalanceRedGain(float value) = 0;
    virtual std::int32_t GetWhitebalanceBlueGain(float *value) = 0;
    virtual std::int32_t SetWhitebalanceBlueGain(float value) = 0;
    virtual std::int32_t GetGainRange(float *min, float *max, float *step) = 0;
    virtual std::int32_t GetGammaRange(float *min, float *max, float *step) = 0;
    virtual std::int32_t GetExposurevalueRange(float *min, float *max, float *step) = 0;
    virtual std::int32_t GetBrightnessRange(float *min, float *max, float *step) = 0;
    virtual std::int32_t GetWhitebalanceRedBlueGainRange(float *min, float *max, float *step) = 0;
    virtual std::int32_t GetGain(std::uint32_t *first, std::uint32_t *second) = 0;
    virtual std::int32_t SetGain(std::uint32_t first, std::uint32_t second) = 0;
    virtual std::int32_t GetRegister(std::uint32_t address, std::uint32_t *value) = 0;
    virtual std::int32_t SetRegister(std::uint32_t address, std::uint32_t value) = 0;
    virtual std::int32_t GetSerialNumber(std::uint32_t *serial) = 0;
    virtual std::int32_t RcvConfig(std::uint32_t channel, TrellisRcvConfig *config) = 0;
    virtual void StopDma() = 0;
    virtual void AbortTransfer() = 0;
    virtual void ReleaseDevice() = 0;
    // Writes the status's text, cut to the buffer and always terminated: 0; a code without a
    // text writes the text for unknown codes: 24; a null buffer: 11.
    virtual std::int32_t GetErrorString(char *buffer, std::uint16_t length, std::int32_t code);
    virtual std::int32_t ExecuteCameraCommand(CTrellisCameraCommand &command) = 0;
    virtual std::int32_t MapLensIndex(std::uint32_t *physicalLens, std::uint32_t lens) = 0;
    virtual bool IsCameraPresent() = 0;
    virtual std::int32_t GetLensType(std::uint32_t lens) = 0;
};

// Calls into the camera vendor's library in progress, counted so that concurrent calls cannot
// end it early; threads that library starts while it is above 0 are raised to time-critical.
extern std::atomic<int> LadybugCallInProgress;
