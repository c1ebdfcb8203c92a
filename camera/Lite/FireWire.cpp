#include "camera/Lite/FireWire.h"

#include "core/DebugOutput.h"
#include "platform/camdrv/CamDrv.h"
#include "platform/win32/File.h"
#include "platform/win32/Sync.h"

#include <cmath>
#include <cstring>

namespace {

std::uint32_t const kQuality[12] = {10, 15, 22, 30, 50, 80, 120, 180, 250, 350, 500, 800};
constexpr std::uint32_t kNoLimit = 0xFFFFFFFEu;

std::uint32_t GainRegister(std::uint32_t lens) { return 0x810 + 4 * ((lens - 1) % 6); }
// Lenses 1 to 6 in bits 16 to 23, lenses 7 to 12 in bits 0 to 7.
unsigned GainShift(std::uint32_t lens) { return lens <= 6 ? 16 : 0; }

}  // namespace

CFireWire::CFireWire(int index) : CTrellisLiteCamera(index), rcvConfig()
{
    wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

CFireWire::~CFireWire()
{
    // The receive thread ends and is joined before anything it uses goes.
    RequestStop();
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        if (device != INVALID_HANDLE_VALUE) {
            CamDrvIoControl(device, IOCTL_QELTAFIRE_STOP, nullptr, 0, nullptr, 0, nullptr);
            CamDrvClose(device);
            device = INVALID_HANDLE_VALUE;
        }
    }
    JoinDmaThread();
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        if (replay)
            std::fclose(replay);
        replay = nullptr;
    }
    displayDebugString("CFireWire::~CFireWire() entered \n");
    displayDebugString("CFireWire::~CFireWire() exited: DMA Timeout count = %d\n", int(timeoutCount.load()));
    CloseHandle(wake);
}

bool CFireWire::IsOpen()
{
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    return device != INVALID_HANDLE_VALUE;
}

void CFireWire::RequestStop()
{
    {
        std::lock_guard<std::mutex> hold(stopLock);
        stopRequested = 1;
    }
    SetEvent(wake);
}

void CFireWire::Pause(std::uint32_t ms) { WaitForSingleObject(wake, ms == kNoLimit ? INFINITE : ms); }

bool CFireWire::FireDeviceIoControl(std::uint32_t code, void const *in, std::uint32_t inBytes, void *out,
                                    std::uint32_t outBytes)
{
    std::unique_lock<std::recursive_mutex> hold(deviceLock);
    bool const wait = code == IOCTL_QELTAFIRE_WAIT;
    std::uint32_t timeout = 0;
    if (wait && in && inBytes >= 4)
        std::memcpy(&timeout, in, 4);
    std::uint32_t const ms = timeout == 0xFFFFFFFFu ? kNoLimit : timeout;
    Entry const next = pending[(ringIndex + 1) % 3];
    auto const answer = [&](std::uint32_t status, std::uint8_t *address, std::uint32_t length) {
        if (!out || outBytes < 16)
            return;
        std::uint64_t const a = reinterpret_cast<std::uintptr_t>(address);
        std::uint32_t const w[4] = {status, std::uint32_t(a), std::uint32_t(a >> 32), length};
        std::memcpy(out, w, 16);
    };

    if (device == INVALID_HANDLE_VALUE) {
        if (!wait)
            return true;
        hold.unlock();
        Pause(ms);
        hold.lock();
        Entry const e = pending[(ringIndex + 1) % 3];
        std::uint32_t const length = e.length;
        std::uint8_t *const address = e.address;
        if (!replay || !address) {
            // No replay, or no buffer queued to replay into: nothing is written anywhere.
            answer(0, address, 0);
            return true;
        }
        std::size_t const n = std::fread(address, 1, length, replay);
        if (n < length) {
            if (std::feof(replay)) {
                StopDma();
                std::fclose(replay);
                replay = nullptr;
                displayDebugString("CFireWire::FireDeviceIoControl: end of file reached\n");
            } else {
                displayDebugString("CFireWire::FireDeviceIoControl: error in reading raw file\n");
            }
        }
        answer(0, address, static_cast<std::uint32_t>(n));
        return true;
    }

    if (wait && dmaStarts < 2) {
        hold.unlock();
        Pause(ms);
        answer(33, next.address, next.length);
        return true;
    }

    if (wait) {
        // The driver's wait runs without the lock: close, stop and abort go on meanwhile and wake it.
        HANDLE const h = device;
        std::uint32_t const third = dmaStarts;
        hold.unlock();
        std::uint32_t const limit = ms == kNoLimit ? 0xFFFFFFFFu : ms;
        std::uint32_t w[4] = {};
        DWORD got = 0;
        BOOL const ok = CamDrvIoControl(h, code, &limit, 4, w, sizeof w, &got);
        if (out && outBytes >= 16)
            std::memcpy(out, w, 16);
        if (ok && third >= 2) {
            std::uint64_t const a = w[1] | std::uint64_t(w[2]) << 32;
            if (w[3] != next.length)
                displayDebugString("CFireWire::FireDeviceIoControl:  differ: waitp->Length:%d,m_bufInQueueSizes[%d]:%d\n",
                                   int(w[3]), int((ringIndex + 1) % 3), int(next.length));
            if (a != reinterpret_cast<std::uintptr_t>(next.address))
                displayDebugString("CFireWire::FireDeviceIoControl:  differ: waitp->Address:0x%X,m_bufInQueue[%d]:0x%X\n",
                                   unsigned(a), int((ringIndex + 1) % 3),
                                   unsigned(reinterpret_cast<std::uintptr_t>(next.address)));
        }
        return ok != 0;
    }
    DWORD got = 0;
    BOOL const ok = CamDrvIoControl(device, code, in, inBytes, out, outBytes, &got);
    if (ok && code == IOCTL_QELTAFIRE_QUEUE && dmaStarts < 2)
        ++dmaStarts;
    return ok != 0;
}

bool CFireWire::ReadRegister(std::uint32_t offset, std::uint32_t &value)
{
    std::uint32_t v = 0;
    if (!FireDeviceIoControl(IOCTL_QELTAFIRE_READ, &offset, 4, &v, 4))
        return false;
    value = v;
    return true;
}

bool CFireWire::WriteRegister(std::uint32_t offset, std::uint32_t value)
{
    std::uint32_t const w[2] = {offset, value};
    return FireDeviceIoControl(IOCTL_QELTAFIRE_WRITE, w, 8, nullptr, 0);
}

std::int32_t CFireWire::DeviceOpen(std::uint32_t mode)
{
    if (!initialised)
        return eTrellisNotInitialized;
    displayDebugString("CFireWire::DeviceOpen entered\n");
    if (mode > 15)
        return eTrellisBadLockFlags;
    std::lock_guard<std::recursive_mutex> hold(deviceLock);
    if (device != INVALID_HANDLE_VALUE)
        return eTrellisAlreadyOpen;
    ringIndex = 0;
    for (Entry &e : pending)
        e = Entry();
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\QeltaFire%d", cardIndex);
    device = CamDrvOpen(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (device != INVALID_HANDLE_VALUE) {
        ResetEvent(wake);
        std::uint32_t const startup[6][2] = {{0x000, 1}, {0x608, 0xE0000000u}, {0x604, 0},
                                              {0x800, 0}, {0x804, 400},       {0x808, 2}};
        for (auto const &r : startup)
            WriteRegister(r[0], r[1]);
        displayDebugString("CFireWire::DeviceOpen Exit\n");
        dmaStarts = 0;
        return 0;
    }
    // The replay file is a setting: nothing is opened unless it is set.
    std::string const path = CamDrvReplayFile();
    if (!replay && !path.empty()) {
        replay = std::fopen(path.c_str(), "rb");
        if (!replay)
            displayDebugString("CFireWire::DeviceOpen Can't open the raw file\n");
        else
            displayDebugString("CFireWire::DeviceOpen  opened the raw file\n");
    }
    return eTrellisDriverFailure;
}

std::int32_t CFireWire::DeviceClose()
{
    if (!initialised)
        return eTrellisNotInitialized;
    displayDebugString("CFireWire::DeviceClose entered\n");
    if (!IsOpen())
        return 0;
    RequestStop();
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        if (device != INVALID_HANDLE_VALUE)
            CamDrvClose(device);  // wakes a wait in progress
        device = INVALID_HANDLE_VALUE;
    }
    displayDebugString("CFireWire::DeviceClose Exit\n");
    return 0;
}

std::int32_t CFireWire::DeviceReset()
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!FireDeviceIoControl(IOCTL_QELTAFIRE_RESET, nullptr, 0, nullptr, 0))
        return eTrellisRegisterError;
    busy = 0;
    return 0;
}

std::int32_t CFireWire::RcvReset()
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!FireDeviceIoControl(IOCTL_QELTAFIRE_STOP, nullptr, 0, nullptr, 0))
        return eTrellisRegisterError;
    busy = 0;
    return 0;
}

std::int32_t CFireWire::RcvCount(std::uint32_t *count)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!count)
        return eTrellisBadBuffer;
    *count = received.load();
    return 0;
}

std::int32_t CFireWire::RcvConfig(std::uint32_t, TrellisRcvConfig *config)
{
    if (!initialised)
        return eTrellisNotInitialized;
    displayDebugString("CFireWire::RcvConfig entered\n");
    if (!config)
        return eTrellisUnknownError;
    if (config->transferKind != 5 && config->transferKind != 6)
        return eTrellisBadSettings;
    if (config->deliveryKind != 7 && config->deliveryKind != 8)
        return eTrellisBadSettings;
    if (config->transferKind == 5 && (config->bufferSize == 0 || config->bufferSize % 4 != 0))
        return eTrellisSizeNotMultipleOf4;
    if (config->deliveryKind == 8 && !config->callback)
        return eTrellisBadSettings;
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        rcvConfig = *config;
    }
    displayDebugString("CFireWire::RcvConfig exited successfully\n");
    return 0;
}

std::int32_t CFireWire::StartDma(void **buffer, std::uint32_t length, std::uint32_t startThread)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!buffer || !*buffer)
        return eTrellisNoDmaBuffer;
    auto *const address = static_cast<std::uint8_t *>(*buffer);
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        ringIndex = (ringIndex + 1) % 3;
        pending[ringIndex].length = length;
        pending[ringIndex].address = address;
        currentLength = length;
        currentBuffer = address;
    }
    std::uint64_t const a = reinterpret_cast<std::uintptr_t>(address);
    std::uint32_t const w[3] = {std::uint32_t(a), std::uint32_t(a >> 32), length};
    if (!FireDeviceIoControl(IOCTL_QELTAFIRE_QUEUE, w, sizeof w, nullptr, 0))
        return FireDeviceIoControl(IOCTL_QELTAFIRE_STOP, nullptr, 0, nullptr, 0) ? eTrellisDmaStartFailed
                                                                                  : eTrellisRegisterError;
    if (startThread && dmaThreadRunning.load() == 0) {
        // Cleared before the thread starts, so that a stop of the run before does not end it at once.
        {
            std::lock_guard<std::mutex> hold(stopLock);
            stopRequested = 0;
        }
        ResetEvent(wake);
        dmaThreadRunning = 1;
        if (!StartDmaThread()) {
            dmaThreadRunning = 0;
            return eTrellisNoCallback;
        }
    }
    busy = 1;
    return 0;
}

// The driver's stop ends a wait in progress, so that the thread sees the request at once.
void CFireWire::StopDma()
{
    RequestStop();
    if (IsOpen())
        FireDeviceIoControl(IOCTL_QELTAFIRE_STOP, nullptr, 0, nullptr, 0);
}

void CFireWire::AbortTransfer()
{
    if (!IsOpen())
        return;
    FireDeviceIoControl(IOCTL_QELTAFIRE_ABORT, nullptr, 0, nullptr, 0);
    abortRequested = 1;
    RequestStop();
}

void CFireWire::ReleaseDevice()
{
    if (IsOpen())
        FireDeviceIoControl(IOCTL_QELTAFIRE_RELEASE, nullptr, 0, nullptr, 0);
}

std::int32_t CFireWire::GetFrameRate(std::uint32_t *index)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!index)
        return eTrellisBadBuffer;
    std::uint32_t v = 0;
    if (!ReadRegister(0x800, v))
        return eTrellisRegisterError;
    *index = v & 1;
    return 0;
}

std::int32_t CFireWire::SetFrameRate(std::uint32_t index)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (index > 1)
        return eTrellisBadSettings;
    return WriteRegister(0x800, index) ? 0 : eTrellisRegisterError;
}

std::int32_t CFireWire::GetActualFrameRate(float *) { return initialised ? -1 : eTrellisNotInitialized; }
std::int32_t CFireWire::SetActualFrameRate(float) { return initialised ? -1 : eTrellisNotInitialized; }
std::int32_t CFireWire::SetCompression(std::uint32_t) { return initialised ? -1 : eTrellisNotInitialized; }

std::int32_t CFireWire::GetCompression(std::uint32_t *value)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!value)
        return eTrellisBadBuffer;
    std::uint32_t v = 0;
    if (!ReadRegister(0x804, v))
        return eTrellisRegisterError;
    *value = v & 0xFFFF;
    return 0;
}

std::int32_t CFireWire::SetCompression(TrellisQualityIndex index)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (std::uint32_t(index) > 11)
        return eTrellisBadSettings;
    return WriteRegister(0x804, kQuality[index]) ? 0 : eTrellisRegisterError;
}

std::int32_t CFireWire::GetShutter(std::uint32_t *index)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!index)
        return eTrellisBadBuffer;
    std::uint32_t v = 0;
    if (!ReadRegister(0x808, v))
        return eTrellisRegisterError;
    *index = (v & 0x10000) ? (v & 0xF) : (v & 0xF) + 7;
    return 0;
}

std::int32_t CFireWire::SetShutter(std::uint32_t index)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (index > 17)
        return eTrellisBadSettings;
    std::uint32_t const v = index <= 6 ? (index | 0x10000) : index - 7;
    return WriteRegister(0x808, v) ? 0 : eTrellisRegisterError;
}

std::int32_t CFireWire::GetGainSelect(float *value)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!value)
        return eTrellisBadBuffer;
    std::uint32_t v = 0;
    if (!ReadRegister(0x80C, v))
        return eTrellisRegisterError;
    float min = 0, max = 0, step = 0;
    GetGainRange(&min, &max, &step);
    *value = (v & 1) ? max : min;
    return 0;
}

std::int32_t CFireWire::SetGainSelect(float value)
{
    if (!initialised)
        return eTrellisNotInitialized;
    float min = 0, max = 0, step = 0;
    GetGainRange(&min, &max, &step);
    if (!(value >= min && value <= max))
        return eTrellisBadSettings;
    float const rounded = std::floor((value + step / 2) / step) * step;
    return WriteRegister(0x80C, rounded > min ? 1 : 0) ? 0 : eTrellisRegisterError;
}

std::int32_t CFireWire::GetGain(std::uint32_t *lens, std::uint32_t *value)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!lens || !value)
        return eTrellisBadBuffer;
    std::uint32_t const l = *lens;
    if (l < 1 || l > 12)
        return eTrellisBadSettings;
    std::uint32_t v = 0;
    if (!ReadRegister(GainRegister(l), v))
        return eTrellisRegisterError;
    *value = (v >> GainShift(l)) & 0xFF;
    return 0;
}

std::int32_t CFireWire::SetGain(std::uint32_t lens, std::uint32_t value)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (lens < 1 || lens > 12 || value > 255)
        return eTrellisBadSettings;
    std::lock_guard<std::recursive_mutex> hold(deviceLock);  // read, change, write as one
    std::uint32_t v = 0;
    if (!ReadRegister(GainRegister(lens), v))
        return eTrellisRegisterError;
    unsigned const shift = GainShift(lens);
    v = (v & ~(0xFFu << shift)) | value << shift;
    return WriteRegister(GainRegister(lens), v) ? 0 : eTrellisRegisterError;
}

void CFireWire::DmaThreadProc()
{
    if (cardIndex < 0 || cardIndex > 3)
        return;
    std::uint32_t timeout;
    TrellisCallback callback;
    void *user;
    {
        std::lock_guard<std::recursive_mutex> hold(deviceLock);
        timeout = rcvConfig.timeoutMs == kNoLimit ? 0xFFFFFFFFu : rcvConfig.timeoutMs;
        callback = rcvConfig.callback;
        user = rcvConfig.user;
    }
    for (;;) {
        bool stop;
        {
            std::lock_guard<std::mutex> hold(stopLock);
            stop = stopRequested.load() == 1;
        }
        if (stop) {
            displayDebugString("CFireWire::stop dma\n");
            if (!FireDeviceIoControl(IOCTL_QELTAFIRE_STOP, nullptr, 0, nullptr, 0))
                displayDebugString("CFireWire::stop dma failed\n");
            dmaThreadRunning = 0;
            displayDebugString("CFireWire::DmaThreadProc exiting normally\n");
            return;
        }
        std::uint32_t answer[4] = {};
        bool const ok = FireDeviceIoControl(IOCTL_QELTAFIRE_WAIT, &timeout, 4, answer, sizeof answer);
        std::uint32_t const status = answer[0];
        if (!ok) {
            displayDebugString("CFireWire::DmaThreadProc IOCTL_CAMERA_WAIT failed:0x%x cam pulled??\n", status);
            Sleep(15);
        }
        // A wait that a stop, an abort or a close ended, with nothing received, is no camera event.
        if ((!ok && status == QELTAFIRE_STATUS_CANCELLED) || (stopRequested.load() && answer[3] == 0))
            continue;
        std::int32_t code;
        if (status == 128 || status == 0xFFFFFFFFu) {
            displayDebugString("CFireWire::DmaThreadProc camera pulledd?????\n");
            Sleep(15);
            code = eTrellisDriverFailure;
        } else if (status == 258) {
            code = eTrellisTimeout;
        } else if (status == 0) {
            code = 0;
        } else {
            displayDebugString("CFireWire::DmaThreadProc camera pulledd????? Unknown\n");
            code = eTrellisUnknownError;
        }
        received = answer[3];
        if (answer[3] == 0) {
            ++timeoutCount;
            ++emptyInARow;
        } else {
            emptyInARow = 0;
        }
        if (callback) {
            try {
                callback(code == 0 ? eTrellisDmaBufferReady : code, user);
            } catch (...) {
                displayDebugString("CFireWire::pfuncCallback failed\n");
            }
        }
    }
}
