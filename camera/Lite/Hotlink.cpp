#include "camera/Lite/Hotlink.h"

#include "core/DebugOutput.h"
#include "platform/camdrv/CamDrv.h"
#include "platform/win32/Clock.h"
#include "platform/win32/File.h"
#include "platform/win32/Sync.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kBridgeControl = 0x3C;
constexpr std::uint32_t kNoLimit = 0xFFFFFFFEu;
constexpr auto kCloseBound = std::chrono::seconds(10);

char const *const kShutter[17] = {"Sa0", "Sa4", "Sa3", "Sa2", "Sa6", "Sa1", "Sa5", "Sm0", "Sm1",
                                  "Sm2", "Sm3", "Sm4", "Sm5", "Sm6", "Sm7", "Sm8", "Sm9"};
char const *const kCompressionLow[12] = {">c0,17,10",  ">c0,17,15",  ">c0,17,22",  ">c0,17,30",
                                         ">c0,17,50",  ">c0,17,80",  ">c0,17,120", ">c0,17,180",
                                         ">c0,17,250", ">c0,17,94",  ">c0,17,244", ">c0,17,32"};

// UART 1 at words 8 to 11 of window 2, UART 2 at words 0 to 3.
std::uint32_t UartRegister(std::uint32_t channel, std::uint32_t reg) { return 4 * ((channel == 1 ? 8 : 0) + reg); }

}  // namespace

CHotlink::CHotlink(int index) : CTrellisLiteCamera(index)
{
    displayDebugString("CHotlink::CHotlink(%d) called\n", index);
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (TrellisRcvConfig &c : channelConfig) {
        c = TrellisRcvConfig();
        c.hotlinkRegisters[0] = 0;
        c.hotlinkRegisters[1] = 0;
        c.hotlinkRegisters[2] = 1;
        c.hotlinkRegisters[3] = 1;
        c.hotlinkOption5 = 0;
        c.transferKind = 6;
        c.deliveryKind = 7;
    }
    displayDebugString("CHotlink::CHotlink(%d) complete\n", index);
}

CHotlink::~CHotlink()
{
    displayDebugString("CHotlink::~CHotlink() entered \n");
    DeviceClose();
    // Whatever DeviceClose answered, the thread ends and is joined before the members go.
    WakeThread();
    JoinDmaThread();
    if (device != INVALID_HANDLE_VALUE)
        CamDrvClose(device);
    if (startEvent)
        CloseHandle(startEvent);
    CloseHandle(stopEvent);
}

std::int32_t CHotlink::Ready()
{
    if (!initialised)
        return eTrellisNotInitialized;
    return open.load() ? 0 : eTrellisNotOpen;
}

bool CHotlink::Request(std::uint32_t code, void const *in, std::uint32_t inBytes, void *out, std::uint32_t outBytes)
{
    DWORD got = 0;
    return CamDrvIoControl(device, code, in, inBytes, out, outBytes, &got) != 0;
}

void CHotlink::WriteWindow(int w, std::uint32_t offset, std::uint32_t value) { CamDrvWrite32(window[w], offset, value); }
std::uint32_t CHotlink::ReadWindow(int w, std::uint32_t offset) { return CamDrvRead32(window[w], offset); }

void CHotlink::WakeThread()
{
    stopRequested = 1;
    SetEvent(stopEvent);
}

std::int32_t CHotlink::DeviceOpen(std::uint32_t mode)
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (constructionStatus)
        return constructionStatus;
    if (mode > 15)
        return eTrellisBadLockFlags;
    if (open.load())
        return eTrellisAlreadyOpen;
    char name[32];
    std::snprintf(name, sizeof name, "\\\\.\\Hotlink%d", cardIndex);
    HANDLE const h = CamDrvOpen(name, GENERIC_READ | GENERIC_WRITE, 0);
    if (h == INVALID_HANDLE_VALUE)
        return eTrellisDriverFailure;
    std::uint8_t board[40] = {};
    std::uint16_t const ids[3] = {HOTLINK_DEVICE_ID, HOTLINK_VENDOR_ID, static_cast<std::uint16_t>(cardIndex)};
    std::memcpy(board, ids, sizeof ids);
    DWORD got = 0;
    if (!CamDrvIoControl(h, IOCTL_HOTLINK_FIND_BOARD, board, sizeof board, board, sizeof board, &got)) {
        CamDrvClose(h);
        return eTrellisNoPciBoardAddress;
    }
    device = h;
    bus = board[8];
    slot = board[12];
    std::memcpy(&window[0], board + 16, 4);
    std::memcpy(&window[1], board + 20, 4);
    std::memcpy(&window[2], board + 24, 4);
    std::memcpy(&window[3], board + 32, 4);
    {
        std::lock_guard<std::mutex> hold(deviceMutex);
        lockFlags[2] = mode & 1;
        lockFlags[3] = (mode >> 1) & 1;
        lockFlags[0] = (mode >> 2) & 1;
        lockFlags[1] = (mode >> 3) & 1;
    }
    open = true;
    UartSettings const uart1 = {156, 8, 0, 0, 0, 4000, 4000};
    return SetupUart(1, &uart1);
}

std::int32_t CHotlink::DeviceClose()
{
    if (!initialised)
        return eTrellisNotInitialized;
    if (!open.load())
        return 0;
    if (busy.load())
        return eTrellisDeviceInUse;
    std::lock_guard<std::mutex> hold(deviceMutex);
    if (dmaThread.load()) {
        WakeThread();
        auto const until = std::chrono::steady_clock::now() + kCloseBound;
        while (dmaThread.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (dmaThread.load()) {
            displayDebugString("CHotlink::DeviceClose the receive thread did not end within 10 s\n");
            return eTrellisDeviceInUse;
        }
    }
    JoinDmaThread();  // it has ended: only its object is left
    for (bool &f : lockFlags)
        f = false;
    CamDrvClose(device);
    device = INVALID_HANDLE_VALUE;
    if (startEvent)
        CloseHandle(startEvent);
    startEvent = nullptr;
    open = false;
    return 0;
}

std::int32_t CHotlink::DeviceReset()
{
    if (std::int32_t r = Ready())
        return r;
    std::uint32_t control = ReadWindow(0, kBridgeControl);
    WriteWindow(0, kBridgeControl, control |= 1u << 24);
    Sleep(10);
    WriteWindow(0, kBridgeControl, control &= ~(1u << 24));
    Sleep(1);
    WriteWindow(0, kBridgeControl, control | 3u << 25);
    WriteReceiver(1, 0);
    receiverA = 194;
    std::int32_t const reset = RcvReset();
    receiverB = 0;
    WriteReceiver(1, 0);
    std::uint32_t a = receiverA & ~0x80u;
    WriteReceiver(0, a);
    Sleep(200);
    WriteReceiver(0, a |= 0x80u);
    WriteReceiver(0, a &= ~0x40u);
    Sleep(200);
    WriteReceiver(0, a | 0x40u);
    busy = 0;
    return reset;
}

std::int32_t CHotlink::RcvReset()
{
    if (std::int32_t r = Ready())
        return r;
    busy = 0;
    // A receiver the driver could not reset is reported, not taken as reset.
    if (!Request(IOCTL_HOTLINK_RESET, nullptr, 0, nullptr, 0))
        return eTrellisDriverFailure;
    WriteReceiver(0, receiverA | 0x10u);
    WriteReceiver(0, receiverA);
    WriteWindow(0, kBridgeControl, ReadWindow(0, kBridgeControl) | 3u << 25);
    return 0;
}

std::int32_t CHotlink::RcvConfig(std::uint32_t channel, TrellisRcvConfig *config)
{
    if (std::int32_t r = Ready())
        return r;
    if (!config)
        return eTrellisUnknownError;
    std::uint8_t const b10 = config->hotlinkRegisters[2], b11 = config->hotlinkRegisters[3];
    if (b10 < 1 || b10 > 4 || b11 < 1 || b11 > 4 || (config->transferKind != 5 && config->transferKind != 6) ||
        (config->deliveryKind != 7 && config->deliveryKind != 8))
        return eTrellisBadSettings;
    if (config->transferKind == 5 && !busMastering)
        return eTrellisNoBusMastering;
    if (b10 == 4 || b11 == 4)
        return -1;
    if (config->transferKind == 5 && (config->bufferSize == 0 || config->bufferSize % 4 != 0))
        return eTrellisSizeNotMultipleOf4;
    if (config->deliveryKind == 8 && !config->callback)
        return eTrellisBadSettings;
    std::lock_guard<std::mutex> hold(configLock);
    if (channel == 1 || channel == 2) {
        channelConfig[channel - 1] = *config;
        channelConfigured[channel - 1] = true;
        return 0;
    }
    if (channel == 0) {
        channelConfigured[0] = channelConfigured[1] = false;
        return 0;
    }
    return eTrellisHotlinkNotConfigured;
}

std::int32_t CHotlink::RcvEnable(std::uint32_t channel)
{
    if (std::int32_t r = Ready())
        return r;
    TrellisRcvConfig c;
    {
        std::lock_guard<std::mutex> hold(configLock);
        if (channel != 1 && channel != 2)
            return eTrellisHotlinkNotConfigured;
        if (!channelConfigured[channel - 1])
            return eTrellisBadHotlinkChannel;
        c = channelConfig[channel - 1];
    }
    std::uint8_t const b10 = c.hotlinkRegisters[2], b11 = c.hotlinkRegisters[3];
    std::uint32_t a = 6 + (channel == 1 ? 1 : 0);
    if (c.hotlinkOption5)
        a += 0x28;
    if (c.hotlinkOptions[0] == 0)
        a += 0x80;
    if (c.hotlinkOptions[1] == 0)
        a += 0x40;
    if (b10 == 3 || b10 == 4 || b11 != 1 || c.hotlinkWord4 != 0)
        return -1;
    if (c.hotlinkOption3 && b10 == 1)
        return eTrellisBadSettings;
    std::uint32_t const b = (b10 == 1 ? 0u : 1u) + (c.hotlinkOption3 ? 0x40u : 0u);
    {
        std::lock_guard<std::mutex> hold(configLock);
        activeChannel = static_cast<std::uint8_t>(channel);
    }
    busy = 1;
    WriteReceiver(2, c.hotlinkRegisters[0]);
    WriteReceiver(3, c.hotlinkRegisters[1]);
    WriteReceiver(0, a);
    WriteReceiver(1, b);
    receiverA = a;
    receiverB = b;
    busy = 0;
    return 0;
}

std::int32_t CHotlink::StartDma(void **buffer, std::uint32_t length, std::uint32_t startThread)
{
    if (std::int32_t r = Ready())
        return r;
    if (!buffer)
        return eTrellisBadBuffer;
    if (*buffer) {
        std::uint64_t const a = reinterpret_cast<std::uintptr_t>(*buffer);
        std::uint32_t const in[3] = {std::uint32_t(a), std::uint32_t(a >> 32), length};
        std::uint32_t out[2] = {};
        if (!Request(IOCTL_HOTLINK_LOCK_BUFFER, in, sizeof in, out, sizeof out))
            return eTrellisDmaLockFailed;
    } else {
        if (length > HOTLINK_DRIVER_BUFFER_BYTES)
            return eTrellisDmaBufferTooLarge;
        std::uint32_t const in[2] = {0, 0};
        std::uint32_t out[2] = {};
        if (!Request(IOCTL_HOTLINK_DRIVER_BUFFER, in, sizeof in, out, sizeof out))
            return eTrellisNoDmaBuffer;
        *buffer = reinterpret_cast<void *>(static_cast<std::uintptr_t>(out[0] | std::uint64_t(out[1]) << 32));
    }
    std::uint32_t const in[2] = {length, 0};
    std::uint32_t out[2] = {};
    if (!Request(IOCTL_HOTLINK_START_DMA, in, sizeof in, out, sizeof out))
        return eTrellisDmaStartFailed;
    if (startThread) {
        if (dmaThreadRunning.load() == 0) {
            if (!startEvent) {
                char name[32];
                std::snprintf(name, sizeof name, "Event_DmaStart%d", cardIndex);
                SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
                startEvent = CreateEventA(&inherit, FALSE, FALSE, name);
            }
            // Cleared before the thread starts, so that the stop of a run before does not end it.
            stopRequested = 0;
            ResetEvent(stopEvent);
            dmaThreadRunning = 1;
            if (!StartDmaThread()) {
                dmaThreadRunning = 0;
                return eTrellisNoCallback;
            }
        }
        if (startEvent)
            SetEvent(startEvent);
    }
    busy = 0;
    return 0;
}

void CHotlink::StopDma() { WakeThread(); }

std::int32_t CHotlink::RcvCount(std::uint32_t *count)
{
    if (std::int32_t r = Ready())
        return r;
    if (!count)
        return eTrellisBadBuffer;
    std::uint8_t channel;
    std::uint8_t kind;
    {
        std::lock_guard<std::mutex> hold(configLock);
        channel = activeChannel;
        kind = channel ? channelConfig[channel - 1].transferKind : 0;
    }
    if (!channel)
        return eTrellisNoHotlinkChannel;
    *count = 0;
    if (kind == 5) {
        std::uint32_t out[2] = {};
        if (!Request(IOCTL_HOTLINK_RECEIVE_COUNT, nullptr, 0, out, sizeof out))
            return eTrellisDriverFailure;
        *count = out[0];
        return out[1] ? eTrellisHotlinkOverflow : 0;
    }
    std::uint32_t const control = ReadWindow(0, kBridgeControl);
    *count = (control & 8) ? 32 : (control & 16) ? 16 : (control & 32) ? 0 : 4;
    return 0;
}

std::int32_t CHotlink::GetFrameRate(std::uint32_t *) { return Ready(); }
std::int32_t CHotlink::GetCompression(std::uint32_t *) { return Ready(); }
std::int32_t CHotlink::GetShutter(std::uint32_t *) { return Ready(); }

std::int32_t CHotlink::GetActualFrameRate(float *)
{
    std::int32_t const r = Ready();
    return r ? r : -1;
}
std::int32_t CHotlink::SetActualFrameRate(float)
{
    std::int32_t const r = Ready();
    return r ? r : -1;
}
std::int32_t CHotlink::SetCompression(std::uint32_t)
{
    std::int32_t const r = Ready();
    return r ? r : -1;
}

std::int32_t CHotlink::SendAll(std::initializer_list<char const *> texts)
{
    for (char const *t : texts)
        if (!SendCommand(t, true))
            return eTrellisBadUartData;
    return 0;
}

std::int32_t CHotlink::SetFrameRate(std::uint32_t index)
{
    if (std::int32_t r = Ready())
        return r;
    if (index > 1)
        return eTrellisBadSettings;
    return SendAll({index == 0 ? "Fr1" : "Fr0"});
}

std::int32_t CHotlink::SetCompression(TrellisQualityIndex index)
{
    if (std::int32_t r = Ready())
        return r;
    std::uint32_t const i = index;
    if (i > 11)
        return eTrellisBadSettings;
    return SendAll({kCompressionLow[i], i <= 8 ? ">c0,16,0" : i <= 10 ? ">c0,16,1" : ">c0,16,3"});
}

std::int32_t CHotlink::SetShutter(std::uint32_t index)
{
    if (std::int32_t r = Ready())
        return r;
    if (index > 16)
        return eTrellisBadSettings;
    return SendAll({kShutter[index]});
}

std::int32_t CHotlink::SetGainSelect(float value)
{
    if (std::int32_t r = Ready())
        return r;
    float min = 0, max = 0, step = 0;
    GetGainRange(&min, &max, &step);
    if (!(value >= min && value <= max))
        return eTrellisBadSettings;
    float const rounded = std::floor((value + step / 2) / step) * step;
    std::int32_t const r = SendAll({rounded > min ? "Gl1" : "Gl0"});
    if (r == 0)
        gainSelect = rounded > min ? max : min;
    return r;
}

std::int32_t CHotlink::GetGainSelect(float *value)
{
    if (std::int32_t r = Ready())
        return r;
    if (value)
        *value = gainSelect;
    return 0;
}

std::int32_t CHotlink::GetGain(std::uint32_t *reg, std::uint32_t *value)
{
    if (std::int32_t r = Ready())
        return r;
    if (!reg || !value)
        return eTrellisBadBuffer;
    *value = 0xFFFFFFFFu;
    std::uint32_t const n = *reg;
    if (n < 1 || n > 12)
        return eTrellisBadSettings;
    char text[16];
    std::snprintf(text, sizeof text, "<c9,%u", unsigned(n));
    if (!SendCommand(text, false))
        return eTrellisBadUartData;
    Sleep(67);
    std::uint8_t reply[6];
    for (std::uint8_t &b : reply) {
        std::uint32_t got = 0;
        if (UartTransfer(1, false, &b, 1, &got) != 0 || got != 1)
            return eTrellisBadUartData;
    }
    std::uint8_t const v = reply[3];
    std::uint8_t const check = static_cast<std::uint8_t>(((v ^ 0x02) & 0x0F) | 0x80);
    if (reply[0] != 0x02 || reply[1] != 0x01 || reply[2] != 'c' || reply[4] != check || reply[5] != 0x03)
        return eTrellisBadUartData;
    *value = v;
    return 0;
}

std::int32_t CHotlink::SetGain(std::uint32_t reg, std::uint32_t value)
{
    if (std::int32_t r = Ready())
        return r;
    if (reg < 1 || reg > 12 || value > 255)
        return eTrellisBadSettings;
    char text[24];
    std::snprintf(text, sizeof text, ">c9,%u,%u", unsigned(reg), unsigned(value));
    return SendCommand(text, true) ? 0 : eTrellisBadUartData;
}

std::int32_t CHotlink::SetupUart(std::uint32_t channel, UartSettings const *s)
{
    if (channel != 1 && channel != 2)
        return eTrellisBadUartChannel;
    if (!s || s->dataBits < 5 || s->dataBits > 8)
        return eTrellisBadSettings;
    std::uint32_t line = s->dataBits - 5u;
    if (s->stopBits == 1 || s->stopBits == 2) {
        if ((s->stopBits == 1) != (s->dataBits == 5))
            return eTrellisBadSettings;
        line |= 4;
    } else if (s->stopBits != 0) {
        return eTrellisBadSettings;
    }
    if (s->parity == 1)
        line |= 0x18;
    else if (s->parity == 2)
        line |= 0x08;
    else if (s->parity != 0)
        return eTrellisBadSettings;
    WriteWindow(2, UartRegister(channel, 3), line | 0x80);
    WriteWindow(2, UartRegister(channel, 1), (s->divisor >> 8) & 0xFF);
    WriteWindow(2, UartRegister(channel, 0), s->divisor);
    WriteWindow(2, UartRegister(channel, 2), 2);
    WriteWindow(2, UartRegister(channel, 3), line);
    WriteWindow(2, UartRegister(channel, 1), 0);
    WriteWindow(2, UartRegister(channel, 2), 7);
    WriteWindow(2, UartRegister(channel, 1), 3);
    uartConfigured[channel - 1] = true;
    uartSettings[channel - 1] = *s;
    return 0;
}

std::int32_t CHotlink::UartTransfer(std::uint32_t channel, bool write, std::uint8_t *data, std::uint32_t n,
                                    std::uint32_t *moved)
{
    if (channel != 1 && channel != 2)
        return eTrellisBadUartChannel;
    if (!data || (!write && !moved))
        return eTrellisBadBuffer;
    if (!uartConfigured[channel - 1])
        return eTrellisUartNotConfigured;
    if (moved)
        *moved = 0;
    uartChannel = static_cast<std::uint8_t>(channel);
    std::uint32_t const select = channel - 1;
    if (!Request(IOCTL_HOTLINK_SELECT_UART, &select, 4, nullptr, 0))
        return eTrellisDriverFailure;
    // Time-outs on the process clock, which is monotonic (not the processor time of clock()).
    std::uint32_t const timeout = uartSettings[channel - 1].timeoutMs;
    ULONGLONG const start = GetTickCount64();
    std::uint32_t done = 0;
    while (done < n) {
        DWORD k = 0;
        BOOL const ok = write ? CamDrvWrite(device, data + done, n - done, &k) : CamDrvRead(device, data + done, n - done, &k);
        if (!ok)
            return eTrellisDriverFailure;
        done += std::min<std::uint32_t>(k, n - done);
        if (moved)
            *moved = done;
        if (done < n && timeout != kNoLimit && GetTickCount64() - start > timeout)
            return eTrellisTimeout;
    }
    return 0;
}

bool CHotlink::SendCommand(std::string const &text, bool acknowledged)
{
    std::vector<std::uint8_t> frame = {0x02, 0x01, 'c'};
    std::uint8_t check = 0x01 ^ 'c';
    for (char c : text) {
        frame.push_back(static_cast<std::uint8_t>(c));
        check ^= static_cast<std::uint8_t>(c);
    }
    frame.push_back(static_cast<std::uint8_t>((check & 0x0F) | 0x80));
    frame.push_back(0x03);
    std::uint32_t written = 0;
    if (UartTransfer(1, true, frame.data(), std::uint32_t(frame.size()), &written) != 0)
        return false;
    if (!acknowledged)
        return true;
    Sleep(67);
    std::uint8_t ack = 0;
    std::uint32_t got = 0;
    return UartTransfer(1, false, &ack, 1, &got) == 0 && got == 1 && ack == 0x06;
}

void CHotlink::DmaThreadProc()
{
    if (cardIndex < 0 || cardIndex > 3 || !open.load())
        return;
    TrellisRcvConfig c;
    {
        std::lock_guard<std::mutex> hold(configLock);
        if (activeChannel != 1 && activeChannel != 2)
            return;
        c = channelConfig[activeChannel - 1];
    }
    auto const report = [&](std::int32_t code) {
        if (c.callback)
            c.callback(code == 0 ? eTrellisDmaBufferReady : code, c.user);
    };
    char name[32];
    std::snprintf(name, sizeof name, "Event_DmaStart%d", cardIndex);
    HANDLE const start = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    std::snprintf(name, sizeof name, "Event_Hotlink%d", cardIndex);
    HANDLE const transfer = start ? OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name) : nullptr;
    // Without either event nothing can be received: one report, and the thread ends.
    if (!start || !transfer) {
        report(eTrellisDriverFailure);
        if (start)
            CloseHandle(start);
        return;
    }
    DWORD const timeout = c.timeoutMs == kNoLimit ? INFINITE : c.timeoutMs;
    while (!stopRequested.load()) {
        HANDLE const first[2] = {start, stopEvent};
        if (WaitForMultipleObjects(2, first, FALSE, 1000) != WAIT_OBJECT_0)
            continue;
        HANDLE const second[2] = {transfer, stopEvent};
        DWORD const r = WaitForMultipleObjects(2, second, FALSE, timeout);
        if (r == WAIT_OBJECT_0 + 1)
            break;  // stopped while waiting: no camera event
        std::int32_t const code = r == WAIT_OBJECT_0   ? 0
                                  : r == WAIT_TIMEOUT ? eTrellisTimeout
                                  : r == WAIT_FAILED || r == WAIT_ABANDONED_0 ? eTrellisDriverFailure
                                                                                : eTrellisUnknownError;
        report(code);
    }
    CloseHandle(start);
    CloseHandle(transfer);
    dmaThreadRunning = 0;
}
