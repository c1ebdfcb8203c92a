#include "camera/Coprocessors/CompressionTesseraControl.h"

#include "camera/Coprocessors/TesseraRegisters.h"
#include "camera/Core/CameraSystem/CameraErrors.h"
#include "camera/Core/CameraSystem/CameraModelCommands.h"
#include "camera/Trellis.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace local {

using namespace Tessera;

namespace {

// Messages go into buffers of 128 characters.
constexpr std::size_t kMessage = 128;
constexpr std::uint32_t kMagic = 0xCAFEBABEu;
constexpr std::uint32_t kFrameVersion = 2;
constexpr std::uint32_t kImageTable = 0x340;
constexpr std::uint32_t kImages = 24;
constexpr std::uint32_t kHeaderBytes = kImageTable + 8 * kImages;

// One call into the vendor's library, counted in progress so that the threads it starts are
// raised (see LadybugCallInProgress).
struct LadybugCall
{
    LadybugCall() { ++LadybugCallInProgress; }
    ~LadybugCall() { --LadybugCallInProgress; }
};

std::uint32_t BigEndianAt(unsigned char const *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

char const *ErrorText(LadybugError e)
{
    char const *text = ladybugErrorToString(e);
    return text ? text : "";
}

unsigned Address(std::uint32_t base, std::uint32_t lens) { return base + kLensStride * lens; }

}  // namespace

CompressionTesseraControl::CompressionTesseraControl(int index, CameraEventCallback callback, void *callbackContext)
    : EncoderControl(eCompressionUnit, eStopped), cameraIndex(index < -1 ? -1 : index), eventCallback(callback),
      eventContext(callbackContext)
{
    CreateAndInitializeContext();
}

CompressionTesseraControl::~CompressionTesseraControl()
{
    try {
        DiscardContext();
    } catch (...) {
    }
}

void CompressionTesseraControl::guard() const
{
    if (!context)
        throw NotStartedError(__FILE__, __LINE__, "Context uninitialized");
    if (!initialised)
        throw NotStartedError(__FILE__, __LINE__, "Camera not initialized");
}

void CompressionTesseraControl::sendEvent(std::uint32_t code)
{
    if (eventCallback)
        eventCallback(code, eventContext);
}

void CompressionTesseraControl::CreateAndInitializeContext()
{
    DiscardContext();
    LadybugError e;
    {
        LadybugCall call;
        e = ladybugCreateContext(&context);
    }
    if (e != LADYBUG_OK) {
        context = nullptr;
        std::string const message = FormatMessage(kMessage, "Failure creating encoder/camera context: %s", ErrorText(e));
        LogLine("%s", message.c_str());
        throw NotStartedError(__FILE__, __LINE__, message);
    }
    LogLine("CompressionTesseraControl::CreateAndInitializeContext() ladybug context 0x%08x successfully created",
                       static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(context)));
    cameraNumber = cameraIndex == -1 ? 0 : static_cast<std::uint32_t>(cameraIndex);
    // A fixed index is initialised too: the context is of no use before a camera is.
    unsigned const first = cameraIndex == -1 ? 0 : static_cast<unsigned>(cameraIndex);
    unsigned const last = cameraIndex == -1 ? 3 : first;
    bool found = false;
    for (unsigned i = first; i <= last && !found; ++i) {
        {
            LadybugCall call;
            e = ladybugInitializeFromIndex(context, i);
        }
        if (e == LADYBUG_OK) {
            LogLine("CompressionTesseraControl::CreateAndInitializeContext() camera %lu successfully initialized",
                               static_cast<unsigned long>(i));
            cameraNumber = i;
            found = true;
        } else {
            LogLine("CompressionTesseraControl::CreateAndInitializeContext() failed initializing camera %lu (%s)",
                               static_cast<unsigned long>(i), ErrorText(e));
        }
    }
    if (!found) {
        DiscardContext();
        throw NotStartedError(__FILE__, __LINE__,
                              FormatMessage(kMessage, "Failure connecting to encoder/camera %ld: %s",
                                            static_cast<long>(cameraIndex), ErrorText(e)));
    }
    {
        LadybugCall call;
        e = ladybugSetColorProcessingMethod(context, LADYBUG_DOWNSAMPLE4);
    }
    if (e != LADYBUG_OK)
        throw NotStartedError(__FILE__, __LINE__,
                              FormatMessage(kMessage, "Failure setting color processing mode: %s", ErrorText(e)));
    {
        LadybugCall call;
        e = ladybugGetCameraInfo(context, &cameraInfo);
    }
    if (e != LADYBUG_OK)
        throw NotStartedError(__FILE__, __LINE__, FormatMessage(kMessage, "Failure getting camera info: %s", ErrorText(e)));
    initialised = true;
}

void CompressionTesseraControl::DiscardContext()
{
    stop();
    initialised = false;
    if (!context)
        return;
    LadybugContext const old = context;
    LadybugError e;
    {
        LadybugCall call;
        e = ladybugDestroyContext(&context);
    }
    if (e != LADYBUG_OK)
        throw OperationFailedError(__FILE__, __LINE__,
                                   FormatMessage(kMessage, "Failure destroying encoder/camera context: %s", ErrorText(e)));
    LogLine("CompressionTesseraControl::DiscardContext() ladybug context 0x%08x successfully destroyed",
                       static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(old)));
    context = nullptr;
}

void CompressionTesseraControl::start()
{
    startSequence();
    DefaultSetup();
}

void CompressionTesseraControl::startSequence()
{
    if (state == eStarted && started)
        return;
    guard();
    LadybugDataFormat format;
    if ((getRegister(kColourDetection) & 0xF) == 0xE) {
        format = LADYBUG_DATAFORMAT_PLANAR_JPEG;
        imageFormat = 0;
        LogLine("CompressionTesseraControl::start() Color camera detected.  Starting image stream in PLANAR_JPEG format");
    } else {
        format = LADYBUG_DATAFORMAT_SEQUENTIAL_JPEG;
        imageFormat = 2;
        LogLine("CompressionTesseraControl::start() Grayscale camera detected.  Starting image stream in SEQUENTIAL_JPEG format");
    }
    LadybugResolution const resolution =
        highResolution == 1 ? LADYBUG_RESOLUTION_1616x1216 : LADYBUG_RESOLUTION_808x608;
    state = eStarting;
    unitSerialNumber = getRegister(kUnitSerialNumber);
    // Both re-apply what the unit holds; a period of 0 holds no rate to re-apply.
    double const rate = getFrameRate();
    if (rate > 0)
        setFrameRate(rate);
    setRegister(kJpegQuality, qualityWord(qualityOf(getRegister(kJpegQuality))));
    LadybugError e = LADYBUG_OK;
    bool ok = false;
    {
        LadybugCall call;
        for (int attempt = 1; attempt <= 10 && !ok; ++attempt) {
            e = ladybugStart(context, resolution, format, 3);
            ok = e == LADYBUG_OK;
            LogLine("FILE(%s) Line(%d)  Ladybug Start Retry #(%d)", __FILE__, __LINE__, attempt);
        }
    }
    if (!ok) {
        state = eStopped;
        throw OperationFailedError(__FILE__, __LINE__,
                                   FormatMessage(kMessage, "Failure starting encoder/camera %lu: %s",
                                                 static_cast<unsigned long>(cameraNumber), ErrorText(e)));
    }
    started = true;
    state = eStarted;
    setRegister(kAfterStart, highResolution == 1 ? 1u : 0x00BE0001u);
}

void CompressionTesseraControl::stop() { stopImageStream(); }

void CompressionTesseraControl::stopImageStream()
{
    if (!started && state == eStopped)
        return;
    if (context) {
        // Cleared first: a grab that the stop interrupts must see the stream stopped, not take
        // the interruption for a camera to restart.
        started = false;
        LadybugError e;
        {
            LadybugCall call;
            e = ladybugStop(context);
        }
        Sleep(1000);
        if (e != LADYBUG_OK && e != LADYBUG_ISOCH_NOT_STARTED)
            throw OperationFailedError(__FILE__, __LINE__,
                                       FormatMessage(kMessage, "Failure stopping encoder/camera %lu: %s",
                                                     static_cast<unsigned long>(cameraNumber), ErrorText(e)));
    } else {
        started = false;
    }
    state = eStopped;
}

void CompressionTesseraControl::restart()
{
    stop();
    start();
}

void CompressionTesseraControl::reset()
{
    bool const wasStarted = started;
    DiscardContext();
    CreateAndInitializeContext();
    if (wasStarted)
        start();
}

void CompressionTesseraControl::update() {}

bool CompressionTesseraControl::isConnected() { return initialised; }

void CompressionTesseraControl::invalidateCaches()
{
    std::lock_guard<std::recursive_mutex> lock(settingsMutex);
    lcdMinMax.valid = lcdShutterLimits.valid = autoGainLimits.valid = false;
    autoShutterLimits.valid = autoExposureLimits.valid = false;
    agcPool.valid = false;
    cameraSerialNumber.valid = false;
    exposureRegister.valid = false;
}

void CompressionTesseraControl::DefaultSetup()
{
    invalidateCaches();
    int attempt = 0;
    for (; attempt < 20; ++attempt) {
        Sleep(500);
        try {
            setFrameRate(7.5);
            break;
        } catch (OperationFailedError const &e) {
            LogLine("CompressionTesseraControl::DefaultSetup(): Failed on %dth retry: %s", attempt,
                               e.what().c_str());
        }
    }
    if (attempt == 20) {
        LogLine("CompressionTesseraControl::DefaultSetup(): Failed after %d retries.  Trying one last time.",
                           20);
        Sleep(500);
        setFrameRate(7.5);
    }
    std::lock_guard<std::recursive_mutex> lock(settingsMutex);
    struct Write
    {
        std::uint32_t address, flags, upper, lower;
    };
    static Write const kWrites[] = {
        {kJpegQuality, 0x80, 0, 0x046},        {kShutter, 0x83, 0, 0x012},
        {kGain, 0x83, 0, 0x15E},               {kGamma, 0x82, 0, 0x660},
        {kBrightness, 0x82, 0, 0x1E0},         {kExposure, 0x83, 0, 0x194},
        {kWhiteBalance, 0x83, 0x040, 0x040},   {kLcdMinMax, 0x82, 0x100, 0x120},
        {kLcdShutterLimits, 0x80, 0x04B, 0x0FA}, {kAutoGainLimits, 0x80, 0x158, 0x320},
        {kAutoShutterLimits, 0x80, 0x002, 0x150}, {kAutoExposureLimits, 0x80, 0x008, 0x320},
    };
    for (Write const &w : kWrites) {
        std::uint32_t const word = (w.flags << 24) | (w.upper << 12) | w.lower;
        setRegister(w.address, word);
        if (w.address == kExposure) {
            exposureRegister.first = word;
            exposureRegister.valid = true;
        }
    }
    setRegister(kCompressionFields, 0x31);
    if (isFilterLcdUnit()) {
        setRegister(kFilterLcdClear, 0x80000000u);
        for (std::uint32_t n = 0; n < kLensCount; ++n)
            for (std::uint32_t base : {0x1900u, 0x1904u, 0x1914u, 0x1918u, 0x191Cu})
                setRegister(Address(base, n), 0x80000000u);
    }
    eepromLensCount = -1;
    eepromSizes.clear();
    eepromHeaderSizes.clear();
}

void CompressionTesseraControl::restartProcedure()
{
    if (eventCallback) {
        LogLine("CompressionTesseraControl::getFrame() Issuing camera-disconnected event prior to restarting camera");
        sendEvent(1);
    }
    connected = false;
    LogLine("CompressionTesseraControl::getFrame(): ladybugGrabImage() Restarting camera");
    reset();
    connected = true;
    if (eventCallback) {
        LogLine("CompressionTesseraControl::getFrame() Issuing new-camera-connected event after restarting camera");
        sendEvent(0);
    }
}

std::uint32_t CompressionTesseraControl::copyImage(unsigned char const *data, std::uint32_t offset, std::uint32_t size,
                                                  std::uint8_t *destination, std::uint32_t capacity, int image)
{
    if (size == 0)
        return 0;
    unsigned char const *source = data + offset;
    auto endsWell = [size](unsigned char const *p) { return size < 4 || (p[size - 2] == 0xFF && p[size - 1] == 0xD9); };
    bool truncated;
    if (destination && std::uint64_t(size) + 4 <= capacity) {
        // Room either way: copied first, its end then read where it is already at hand.
        std::memcpy(destination, source, size);
        truncated = !endsWell(destination);
    } else {
        truncated = !endsWell(source);
        if (!destination || std::uint64_t(size) + (truncated ? 4 : 0) > capacity) {
            ++droppedImages;
            LogLine("CompressionTesseraControl::getFrame() image %d of %lu bytes does not fit its destination of %lu "
                    "bytes; not copied",
                    image, static_cast<unsigned long>(size), static_cast<unsigned long>(destination ? capacity : 0));
            return 0;
        }
        std::memcpy(destination, source, size);
    }
    if (!truncated)
        return size;
    LogLine("JPEG Truncated. JPEG End of Image marker not found.");
    std::memset(destination + size, 0, 4);
    return size + 4;
}

void CompressionTesseraControl::getFrame(CameraFrameDescriptor *descriptor, bool const *abort)
{
    guard();
    auto aborted = [&] { return (abort && __atomic_load_n(abort, __ATOMIC_ACQUIRE)) || !started; };
    std::uint32_t badImages = 0, restarts = 0;
    LadybugImage image{};
    for (;;) {
        LadybugError e;
        {
            LadybugCall call;
            e = ladybugGrabImage(context, &image);
        }
        if (e != LADYBUG_OK) {
            if (e == LADYBUG_NOT_STARTED && started) {
                LogLine("CompressionTesseraControl::getFrame(): ladybugGrabImage() returned not-started error.  "
                                   "Restarting camera (discard and recreate camera context, restart image reception, "
                                   "reset camera to startup-defaults, etc).");
                restartProcedure();
                grabFailures = 0;
            }
            grabFailures += 1;
            if (grabFailures > 1000) {
                std::uint32_t const failures = grabFailures;
                LogLine("CompressionTesseraControl::getFrame(): ladybugGrabImage() failed for %luth consecutive "
                                   "time.  Cause: (%d) '%s'",
                                   static_cast<unsigned long>(failures), static_cast<int>(e), ErrorText(e));
                grabFailures = 0;
                if (connected && eventCallback) {
                    LogLine("CompressionTesseraControl::getFrame() Issuing camera-disconnected event because "
                                       "failed to grab image for %luth time",
                                       static_cast<unsigned long>(failures));
                    connected = false;
                    sendEvent(1);
                }
            }
            Sleep(10);
            if (aborted()) {
                grabFailures = 1000;
                return;
            }
            continue;
        }
        grabFailures = 1000;
        // Sanity: the frame's fields, and every image inside the data area.
        unsigned char const *data = image.pData;
        std::uint32_t const dataSize = data ? image.uiDataSizeBytes : 0;
        bool good = dataSize >= kHeaderBytes && BigEndianAt(data + 0x10) == kMagic &&
                    BigEndianAt(data + 0x14) == kFrameVersion;
        for (std::uint32_t i = 0; good && i < kImages; ++i) {
            std::uint64_t const offset = BigEndianAt(data + kImageTable + 8 * i);
            std::uint64_t const size = BigEndianAt(data + kImageTable + 8 * i + 4);
            good = offset + size <= dataSize;
        }
        if (good)
            break;
        LogLine("CompressionTesseraControl::getFrame() image sanity check failed.  Trying to get a new image");
        ++badImages;
        if (badImages > 15) {
            if (restarts == 3)
                throw OperationFailedError(__FILE__, __LINE__,
                                           FormatMessage(kMessage,
                                                         "Ladybug API failure for %luth time.  %lu restarts attempted.  "
                                                         "Failing out of getFrame()",
                                                         static_cast<unsigned long>((badImages - 1) * 3), 3ul));
            ++restarts;
            LogLine("CompressionTesseraControl::getFrame(): ladybugGrabImage() API lied (returns success with "
                               "invalid image) for %luth time.  Restarting camera",
                               static_cast<unsigned long>(badImages - 1));
            restartProcedure();
            Sleep(10);
        }
        if (aborted())
            return;
    }
    unsigned char const *data = image.pData;
    std::uint32_t totals[6] = {};
    std::uint32_t const format = imageFormat;
    for (std::uint32_t i = 0; i < kImages; ++i) {
        std::uint32_t const lens = i / 4, plane = i % 4;
        std::uint32_t const offset = BigEndianAt(data + kImageTable + 8 * i);
        std::uint32_t const size = BigEndianAt(data + kImageTable + 8 * i + 4);
        std::uint32_t const copied = copyImage(data, offset, size, descriptor->lens[lens].data[plane],
                                               descriptor->capacity, static_cast<int>(i));
        descriptor->lens[lens].size[plane] = copied;
        totals[lens] += copied;
    }
    descriptor->format = format;
    std::uint32_t const sequence = BigEndianAt(data + 0x20);
    descriptor->sequence = sequence;
    if (frameInfoLogging) {
        unsigned long total = 0;
        for (std::uint32_t t : totals)
            total += t;
        LogLine(", \"seq #\",%lu, \"CCD Sizes:\", \"0=\",%lu, \"1=\",%lu, \"2=\",%lu, \"3=\",%lu, \"4=\",%lu, "
                           "\"5=\",%lu, \"total=\",%lu",
                           static_cast<unsigned long>(sequence), static_cast<unsigned long>(totals[0]),
                           static_cast<unsigned long>(totals[1]), static_cast<unsigned long>(totals[2]),
                           static_cast<unsigned long>(totals[3]), static_cast<unsigned long>(totals[4]),
                           static_cast<unsigned long>(totals[5]), total);
    }
    if (!connected) {
        DefaultSetup();
        if (eventCallback) {
            LogLine("CompressionTesseraControl::getFrame() Issuing new-camera-connected event because we just "
                               "got an image after thinking the camera was disconnected");
            sendEvent(0);
        }
        connected = true;
    } else if (sequence < lastSequence && eventCallback) {
        LogLine("CompressionTesseraControl::getFrame() Issuing camera-disconnected event because we think the "
                           "camera is still connected yet the previous frame sequence number of %lu is greater than the "
                           "one on this frame of %lu",
                           static_cast<unsigned long>(lastSequence), static_cast<unsigned long>(sequence));
        connected = false;
        sendEvent(1);
        LogLine("CompressionTesseraControl::getFrame() Issuing new-camera-connected event because we think the "
                           "camera was connected when we detected that the previous frame sequence number of %lu was "
                           "greater than the one on this frame of %lu",
                           static_cast<unsigned long>(lastSequence), static_cast<unsigned long>(sequence));
        sendEvent(0);
        connected = true;
    }
    lastSequence = sequence;
}

void CompressionTesseraControl::setRegister(std::uint32_t address, std::uint32_t value)
{
    guard();
    LogLine("CompressionTesseraControl::setRegister(): Setting register 0x%04x to value=0x%08x", address, value);
    LadybugError e;
    {
        std::lock_guard<std::recursive_mutex> lock(registerMutex);
        LadybugCall call;
        e = ladybugSetRegister(context, address, value);
    }
    if (e != LADYBUG_OK)
        throw OperationFailedError(__FILE__, __LINE__,
                                   FormatMessage(kMessage, "Cannot set register %lu to value %lu: %s",
                                                 static_cast<unsigned long>(address), static_cast<unsigned long>(value),
                                                 ErrorText(e)));
}

std::uint32_t CompressionTesseraControl::getRegister(std::uint32_t address)
{
    guard();
    LogLine("CompressionTesseraControl::getRegister(): Getting register 0x%04x", address);
    unsigned value = 0;
    LadybugError e;
    {
        std::lock_guard<std::recursive_mutex> lock(registerMutex);
        LadybugCall call;
        e = ladybugGetRegister(context, address, &value);
    }
    if (e != LADYBUG_OK)
        throw OperationFailedError(__FILE__, __LINE__,
                                   FormatMessage(kMessage, "Cannot get value of register 0x%04x: %s", address, ErrorText(e)));
    LogLine("CompressionTesseraControl::getRegister(): value read 0x%04x", value);
    return value;
}

void CompressionTesseraControl::setQValue(std::uint32_t, std::uint32_t)
{
    LogLine("CompressionTesseraControl::setQValue has been deprecated.");
}

std::uint32_t CompressionTesseraControl::getCompression(std::uint32_t lens)
{
    guard();
    return lens < kLensCount ? 60 : 0;
}

void CompressionTesseraControl::setCompression(std::uint32_t q)
{
    guard();
    setRegister(kJpegQuality, qualityWord(q));
}

void CompressionTesseraControl::setFrameRate(double fps)
{
    // A rate of 0, below 0 or NaN has no period (the register would take a division by zero).
    if (!(fps > 0))
        throw InvalidSettingError(__FILE__, __LINE__, "Specified settings are invalid.");
    double const limit = highResolution == 1 && unitSerialNumber == 0x1E0 ? 5.0 : 7.5;
    if (fps > limit) {
        LogLine("CompressionTesseraControl::setFrameRate() frame rate of %f is too high for current Pt Vadi SW "
                           "drop.  Limiting to %ffps",
                           fps, limit);
        fps = limit;
    }
    setRegister(kFramePeriod, framePeriodOf(fps));
}

double CompressionTesseraControl::getFrameRate() { return frameRateOf(getRegister(kFramePeriod)); }

std::uint32_t CompressionTesseraControl::getStatusCode() { return 0; }

}  // namespace local
