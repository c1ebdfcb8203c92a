#pragma once
// The capture engine's whole boundary towards the capture program: the capture object interface,
// its information record, the user object the program implements and the camera overload's types.
// The program calls through the table of virtual operations, so the order below is binding.
#include "capture/LensGeometry.h"
#include "lens/CameraEnums.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

class CTrellisCameraCommand;
class CAVUserObject;
class CLogFile;

enum tagAUTOSETTINGMODE : std::int32_t
{
    AVOBJECT_FULLAUTO = 0,
    AVOBJECT_ONESHOT = 1,
    AVOBJECT_MANUAL = 2
};

enum CAMERATYPETOOPEN : std::int32_t
{
    CAMERA_AUTOMATIC = 0,
    CAMERA_HOTLINK = 1,
    CAMERA_FIREWIRE_LITE = 2,
    CAMERA_FIREWIRE_PRO = 3,
    CAMERA_SIMULATED = 4
};

enum CAMERAEVENT : std::int32_t
{
    CAMERAEVENT_WHITEBALANCE_MODE = 0,
    CAMERAEVENT_GAMMA_MODE = 1,
    CAMERAEVENT_GAIN_MODE = 2,
    CAMERAEVENT_EXPOSURE_MODE = 3,
    CAMERAEVENT_BRIGHTNESS_MODE = 4,
    CAMERAEVENT_SHUTTER_MODE = 5,
    CAMERAEVENT_LCD_MODE = 6,
    CAMERAEVENT_BUTTON0 = 7,
    CAMERAEVENT_BUTTON1 = 8,
    CAMERAEVENT_CONNECTED = 9,
    CAMERAEVENT_DISCONNECTED = 10,
    CAMERAEVENT_NO_CAMERA = 11
};

struct EVENTDATA
{
    std::uint32_t value;  // 0 with every event
};

typedef void (*CAMERAEVENTCALLBACK)(CAMERAEVENT event, EVENTDATA *data);

// The information record: 304 bytes, its layout fixed by the program that owns it.
struct AVOBJECTINFO
{
    std::uint8_t valid;
    std::uint8_t secondFlag;
    std::uint8_t reserved2[2];
    std::int32_t frameCount;  // -1 for live sources
    std::int32_t one;
    std::uint8_t reserved12[4];
    double frameRate;
    std::int32_t cameraId;
    std::int32_t highlightLens;
    float gain, gainMax, gainMin, gainStep;
    float gamma, gammaMax, gammaMin, gammaStep;
    float exposure, exposureMax, exposureMin, exposureStep;
    float brightness, brightnessMax, brightnessMin, brightnessStep;
    float redGain, blueGain;
    float redBlueMax, redBlueMin, redBlueStep;
    std::uint32_t lcdMin, lcdMax;
    float autoGainMin, autoGainMax;
    std::uint32_t autoShutterMin, autoShutterMax;
    float autoExposureMin, autoExposureMax;
    std::uint32_t lcdShutterMin, lcdShutterMax;
    tagAUTOSETTINGMODE autoShutterMode;
    tagAUTOSETTINGMODE autoLcdMode;
    tagAUTOSETTINGMODE autoWhiteBalanceMode, autoGammaMode, autoGainMode, autoExposureMode, autoBrightnessMode;
    std::uint32_t shutter;
    std::uint32_t compression;
    std::uint32_t queuedImages;
    std::uint32_t ringOverruns;
    std::uint32_t lastDataTick;
    std::uint8_t attitudeValid;
    std::uint8_t reserved205[3];
    double attitude[3];
    std::uint8_t locationValid;
    std::uint8_t reserved233[7];
    double location[3];
    std::uint32_t captureSeconds, captureMicroseconds;
    std::int32_t agcMasterLens;  // 0 to 5; 6 = all lenses
    std::uint32_t lensType[6];
    std::uint8_t reserved300[4];
};
static_assert(sizeof(AVOBJECTINFO) == 304, "AVOBJECTINFO is 304 bytes");
static_assert(offsetof(AVOBJECTINFO, frameRate) == 16, "");
static_assert(offsetof(AVOBJECTINFO, autoShutterMode) == 156, "");
static_assert(offsetof(AVOBJECTINFO, shutter) == 184, "");
static_assert(offsetof(AVOBJECTINFO, attitude) == 208, "");
static_assert(offsetof(AVOBJECTINFO, location) == 240, "");
static_assert(offsetof(AVOBJECTINFO, captureSeconds) == 264, "");
static_assert(offsetof(AVOBJECTINFO, lensType) == 276, "");

// Implemented by the capture program; the engine never creates or deletes it. Calls come on the
// thread that called Process, ReadFrame or GetLensImage.
class CAVUserObject
{
public:
    virtual ~CAVUserObject() {}
    virtual void PreviewReady(void *image, int frameNumber) = 0;
    // The data is valid only during the call.
    virtual void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frameNumber,
                             std::uint32_t lens, std::uint32_t zero, std::uint32_t plane) = 0;
    // The context is the caller's GetLensImage context, or (from an older capture file) the image
    // the lens was rendered into: wide enough for a pointer.
    virtual void LensPlaneReady(std::intptr_t context, int bufferHalf, int lens, int plane) = 0;
    virtual void LensImageDone(std::uint32_t compressedBytes, int bufferHalf, int lens) = 0;
};

// An audio and video object. Created only through the factory overloads, destroyed through the
// virtual destructor; nothing throws across this boundary.
class CAVObject
{
public:
    // The factory, one overload per kind; each answers a new object the caller deletes, or null.
    // 1: a reader of an older capture file (".oxc").
    static CAVObject *CreateAVObject(char *path, bool loop);
    // 2: a new recording, ".oxc" or ".Vrix" / ".vrix" (case-sensitive, at the end of the path).
    static CAVObject *CreateAVObject(char *path, int cameraId, int colourPlanes, int components, double frameRate,
                                     char *gpsText, CLogFile *log);
    // 3 and 4: a broadcast receiver and a broadcaster.
    static CAVObject *CreateAVObject(char *address, short port);
    static CAVObject *CreateAVObject(char *address, short port, int cameraId, int lenses, int slices, int planes);
    // 5: a live camera; type 4 plays the simulated camera's older capture file.
    static CAVObject *CreateAVObject(int shutter, float gain, int compression, double frameRate, float gamma,
                                     float exposureValue, float brightness, float redGain, float blueGain,
                                     tagAUTOSETTINGMODE whiteBalanceMode, tagAUTOSETTINGMODE gammaMode,
                                     tagAUTOSETTINGMODE gainMode, tagAUTOSETTINGMODE exposureMode,
                                     tagAUTOSETTINGMODE brightnessMode, tagAUTOSETTINGMODE shutterMode,
                                     tagAUTOSETTINGMODE lcdMode, int cameraId, CAMERATYPETOOPEN cameraType,
                                     CAMERAEVENTCALLBACK callback);
    // The simulated camera's file: the program's choice, else $QELTA_SIMULATED_CAMERA, else none
    // (camera type 4 then gives no object). An empty path restores that order.
    static void SetSimulatedCameraPath(char const *path);
    static std::string SimulatedCameraPath();

    virtual ~CAVObject() {}
    virtual bool GetInfo(AVOBJECTINFO *info) = 0;
    virtual int GetType() = 0;
    virtual bool SetLensView(int lens, int plane, int bitsPerPixel, int left, int top, int right, int bottom,
                             int width, int height) = 0;
    virtual void SetView(double heading, double pitch, double bank, double fieldOfView) = 0;
    virtual void SetTranslatorOption(bool seamBlending) = 0;
    virtual bool SetPreviewFlag(bool rotatedFill) = 0;
    virtual void SetOutputFormat(int width, int height, int left, int top, int right, int bottom) = 0;
    // The two words the program passes are the addresses the answer goes to.
    virtual int TranslatePointA(double x, double y, double *heading, double *pitch) = 0;
    virtual int TranslatePointB(double heading, double pitch, double *x, double *y) = 0;
    virtual void *SetViewMode(int bitsPerPixel) = 0;
    virtual CAVUserObject *SetUserPointer(CAVUserObject *user) = 0;
    virtual void OnIdle() {}
    virtual void Reserved13(std::uintptr_t) {}
    virtual bool Reserved14(std::uintptr_t, std::uintptr_t, std::uintptr_t, std::uintptr_t) = 0;
    virtual bool WriteCompressed(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                                 std::uint8_t *buffer, std::uint32_t size) = 0;
    virtual bool WriteCompressedEx(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                                   int count, std::uint8_t **buffers, std::uint32_t *sizes) = 0;
    virtual bool ReadFrame(int enable, bool const *abort) = 0;
    virtual bool GetLensImage(int context, int lens, void *image) = 0;
    virtual bool Process(int flags, void *image) = 0;
    virtual int Reserved20(std::uintptr_t) = 0;
    virtual AVLENSGEOMETRY *GetLensRecords() = 0;
    virtual bool GetColorBalance(std::int16_t **balance) = 0;
    virtual bool SetTranslatorValueB(std::int16_t const *colorBalance) = 0;
    // One pointer per lens in the caller's array.
    virtual bool GetLensTables(void **tables) = 0;
    virtual bool SetLensTables(void *tables) = 0;
    virtual bool SetCameraSettings(AVOBJECTINFO const *info) = 0;
    virtual int Reserved27() = 0;
    virtual void Reserved28() = 0;
    virtual void GetStatistics(std::ostream &out) = 0;
    virtual void Stop() = 0;
    virtual bool ExecuteCameraCommand(CTrellisCameraCommand &) { return false; }
    virtual int MapLensIndex(int lens) { return lens; }
};
