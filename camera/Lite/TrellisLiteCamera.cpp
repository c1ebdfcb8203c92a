/*
 * Fixed answers for the settings and services this camera lacks, together with the life of the
 * receive thread that its back-ends share. Setters for missing settings accept and drop the value
 * with status 0, getters report constants, and operations that cannot be stood in for return -1.
 * StartDmaThread runs the subclass's DmaThreadProc on a new thread, the atomic dmaThread marks
 * that thread as not yet ended, and JoinDmaThread raises stopRequested and waits for it. The
 * thread object itself has no lock, so start and join calls must not overlap.
 */
#include "camera/Lite/TrellisLiteCamera.h"

#include "camera/TrellisCommands.h"
#include "core/DebugOutput.h"
#include "platform/win32/Sync.h"
#include "platform/win32/ThreadName.h"

// The handle starts as INVALID_HANDLE_VALUE rather than null because that is what a failed
// CreateFile returns on Windows, so one comparison covers both cases.
CTrellisLiteCamera::CTrellisLiteCamera(int index) : cardIndex(index), device(INVALID_HANDLE_VALUE), initialised(1)
{
    displayDebugString("CTrellisLiteCamera::CTrellisLiteCamera(%d) called\n", index);
}

CTrellisLiteCamera::~CTrellisLiteCamera()
{
    displayDebugString("CTrellisLiteCamera::~CTrellisLiteCamera() entered \n");
    // Destroying a std::thread that is still joinable calls std::terminate, and a thread that has
    // ended stays joinable until it is joined. After the subclass's own join this does nothing
    // more than set stopRequested.
    JoinDmaThread();
}

// Gives an earlier thread up to 1000 passes of Sleep(1) to end, then reuses the single thread
// object. A coarse system timer can stretch each pass, so the wait may exceed one second.
int CTrellisLiteCamera::StartDmaThread()
{
    for (int waited = 0; dmaThread.load() && waited < 1000; ++waited)
        Sleep(1);
    if (dmaThread.load())
        return 0;
    if (dmaThreadObject.joinable())
        dmaThreadObject.join();  // ended: only its object is left
    // Set before the thread exists: a thread that ended at once would otherwise clear the flag
    // first, and a later store here would mark it as running for good.
    dmaThread = true;
    try {
        // The lambda holds a bare this, so the object must outlive the thread. The catch below
        // covers only a failure to create the thread; an exception leaving DmaThreadProc would end
        // the process.
        dmaThreadObject = std::thread([this] {
            SetThreadName("TrellisLiteRcv");
            DmaThreadProc();
            DmaThreadEnded();
        });
    } catch (...) {
        // No thread will run DmaThreadEnded, so the flag is taken back here; left set, it would
        // make every later start wait and return 0.
        dmaThread = false;
        return 0;
    }
    return 1;
}

void CTrellisLiteCamera::DmaThreadEnded()
{
    // Cleared before dmaThread, because a waiting StartDmaThread may launch the next thread as
    // soon as dmaThread is false, and this store could then wipe the new thread's value.
    dmaThreadRunning = 0;
    dmaThread = false;
}

void CTrellisLiteCamera::JoinDmaThread()
{
    stopRequested = 1;
    // A thread cannot join itself, so a call made on the receive thread only raises stopRequested
    // and leaves the join to another thread.
    if (dmaThreadObject.joinable() && dmaThreadObject.get_id() != std::this_thread::get_id())
        dmaThreadObject.join();
}

std::int32_t CTrellisLiteCamera::IsFrameCamera(std::uint32_t *isFrameCamera)
{
    if (isFrameCamera)
        *isFrameCamera = 0;
    return 0;
}

std::int32_t CTrellisLiteCamera::RcvEnable(std::uint32_t) { return 0; }
// The frame calls fail outright, in line with IsFrameCamera answering 0.
std::int32_t CTrellisLiteCamera::StartFrame(TrellisFrameRecord *, std::uint32_t) { return -1; }
std::int32_t CTrellisLiteCamera::GetFrame(TrellisFrameRecord *) { return -1; }
std::int32_t CTrellisLiteCamera::SetAGCMasterLensPool(bool const *, bool) { return -1; }
std::int32_t CTrellisLiteCamera::GetAGCMasterLensPool(bool *, bool *) { return -1; }

namespace {

std::int32_t WriteZero(float *value)
{
    if (value)
        *value = 0.0f;
    return 0;
}

// Both pointers must have the same type for T to be deduced. Either may be null, and the other is
// still written.
template <class T> std::int32_t WritePair(T *a, T *b)
{
    if (a)
        *a = T(0);
    if (b)
        *b = T(0);
    return 0;
}

std::int32_t WriteMode(AUTOSETTINGMODE *mode)
{
    if (mode)
        *mode = static_cast<AUTOSETTINGMODE>(0);
    return 0;
}

std::int32_t WriteRange(float *min, float *max, float *step, float lo, float hi, float st)
{
    if (min)
        *min = lo;
    if (max)
        *max = hi;
    if (step)
        *step = st;
    return 0;
}

}  // namespace

std::int32_t CTrellisLiteCamera::GetGamma(float *value) { return WriteZero(value); }
// The value is not kept: after SetGamma(2.2f) returns 0, GetGamma still reports 0.
std::int32_t CTrellisLiteCamera::SetGamma(float) { return 0; }
std::int32_t CTrellisLiteCamera::GetExposurevalue(float *value) { return WriteZero(value); }
std::int32_t CTrellisLiteCamera::SetExposurevalue(float) { return 0; }
std::int32_t CTrellisLiteCamera::GetBrightness(float *value) { return WriteZero(value); }
std::int32_t CTrellisLiteCamera::SetBrightness(float) { return 0; }
std::int32_t CTrellisLiteCamera::setLCDMinMax(std::uint32_t, std::uint32_t) { return 0; }
std::int32_t CTrellisLiteCamera::getLCDMinMax(std::uint32_t *min, std::uint32_t *max) { return WritePair(min, max); }
std::int32_t CTrellisLiteCamera::setAutoGainMinMax(float, float) { return 0; }
std::int32_t CTrellisLiteCamera::getAutoGainMinMax(float *min, float *max) { return WritePair(min, max); }
std::int32_t CTrellisLiteCamera::setAutoShutterMinMax(std::uint32_t, std::uint32_t) { return 0; }
std::int32_t CTrellisLiteCamera::getAutoShutterMinMax(std::uint32_t *min, std::uint32_t *max)
{
    return WritePair(min, max);
}
std::int32_t CTrellisLiteCamera::setAutoExposureMinMax(float, float) { return 0; }
std::int32_t CTrellisLiteCamera::getAutoExposureMinMax(float *min, float *max) { return WritePair(min, max); }
std::int32_t CTrellisLiteCamera::setLCDShutterLimitsMinMax(std::uint32_t, std::uint32_t) { return 0; }
std::int32_t CTrellisLiteCamera::getLCDShutterLimitsMinMax(std::uint32_t *min, std::uint32_t *max)
{
    return WritePair(min, max);
}

std::int32_t CTrellisLiteCamera::getUARTConfiguration(std::uint32_t *f1, std::uint32_t *f2, std::uint32_t *f3,
                                                      std::uint32_t *f4)
{
    std::uint32_t *const out[4] = {f1, f2, f3, f4};
    std::uint32_t const value[4] = {1, 0, 0, 1};
    // Each output is optional on its own. The answer is always 1, 0, 0, 1, since
    // setUARTConfiguration stores nothing.
    for (int i = 0; i < 4; ++i)
        if (out[i])
            *out[i] = value[i];
    return 0;
}

std::int32_t CTrellisLiteCamera::setUARTConfiguration(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)
{
    return 0;
}

// Status 0 here does not mean that bytes were sent; the caller has to look at the count, which is
// always 0.
std::int32_t CTrellisLiteCamera::writeBytesToUart(std::uint8_t const *, std::uint32_t, std::uint32_t *written)
{
    if (written)
        *written = 0;
    return 0;
}

std::int32_t CTrellisLiteCamera::ReadBytesFromUart(std::uint8_t *, std::uint32_t, std::uint32_t *read)
{
    if (read)
        *read = 0;
    return 0;
}

std::int32_t CTrellisLiteCamera::GetAutoWhitebalanceMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoWhitebalanceMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoGammaMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoGammaMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoGainMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoGainMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoExposurevalueMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoExposurevalueMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoBrightnessMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoBrightnessMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoShutterMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoShutterMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetAutoLCDMode(AUTOSETTINGMODE *mode) { return WriteMode(mode); }
std::int32_t CTrellisLiteCamera::SetAutoLCDMode(AUTOSETTINGMODE) { return 0; }
std::int32_t CTrellisLiteCamera::GetWhitebalanceRedGain(float *value) { return WriteZero(value); }
std::int32_t CTrellisLiteCamera::SetWhitebalanceRedGain(float) { return 0; }
std::int32_t CTrellisLiteCamera::GetWhitebalanceBlueGain(float *value) { return WriteZero(value); }
std::int32_t CTrellisLiteCamera::SetWhitebalanceBlueGain(float) { return 0; }

// The gain is either 0 or 12 dB: one step spans the range.
std::int32_t CTrellisLiteCamera::GetGainRange(float *min, float *max, float *step)
{
    return WriteRange(min, max, step, 0.0f, 12.0f, 12.0f);
}
std::int32_t CTrellisLiteCamera::GetGammaRange(float *min, float *max, float *step)
{
    // Minimum and maximum coincide, leaving 0 as the one value, yet the step stays non-zero so
    // that (max - min) / step gives 0 instead of dividing by zero.
    return WriteRange(min, max, step, 0.0f, 0.0f, 1.0f);
}
std::int32_t CTrellisLiteCamera::GetExposurevalueRange(float *min, float *max, float *step)
{
    return WriteRange(min, max, step, 0.0f, 0.0f, 1.0f);
}
std::int32_t CTrellisLiteCamera::GetBrightnessRange(float *min, float *max, float *step)
{
    return WriteRange(min, max, step, 0.0f, 0.0f, 1.0f);
}
std::int32_t CTrellisLiteCamera::GetWhitebalanceRedBlueGainRange(float *min, float *max, float *step)
{
    // A span of 20 in steps of 0.001 makes 20000 steps.
    return WriteRange(min, max, step, -10.0f, 10.0f, 0.001f);
}

std::int32_t CTrellisLiteCamera::GetRegister(std::uint32_t, std::uint32_t *) { return -1; }
std::int32_t CTrellisLiteCamera::SetRegister(std::uint32_t, std::uint32_t) { return -1; }
std::int32_t CTrellisLiteCamera::GetSerialNumber(std::uint32_t *) { return -1; }
void CTrellisLiteCamera::StopDma() {}
void CTrellisLiteCamera::AbortTransfer() {}
// The base never closes the device handle, here or in its destructor; that falls to the subclass
// that opened it.
void CTrellisLiteCamera::ReleaseDevice() {}

std::int32_t CTrellisLiteCamera::ExecuteCameraCommand(CTrellisCameraCommand &command)
{
    // The cast yields null for any other command type, which is refused with -1 just like an
    // unknown code. For card 2 a serial number request stores 2, although GetSerialNumber itself
    // returns -1.
    auto *r = dynamic_cast<CTrellisULRequestCommand *>(&command);
    if (!r || r->code != eGetSerialNumber)
        return -1;
    if (!r->result0)
        return eTrellisBadBuffer;
    *r->result0 = static_cast<std::uint32_t>(cardIndex);
    return 0;
}

// Lens numbers map to themselves, with no range check: lens 5 gives 5.
std::int32_t CTrellisLiteCamera::MapLensIndex(std::uint32_t *physicalLens, std::uint32_t lens)
{
    if (physicalLens)
        *physicalLens = lens;
    return 0;
}

// Answers without asking the hardware, so true says nothing about whether the device is open.
bool CTrellisLiteCamera::IsCameraPresent() { return true; }
std::int32_t CTrellisLiteCamera::GetLensType(std::uint32_t) { return 0; }
