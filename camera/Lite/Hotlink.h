#pragma once
// The older camera on a HOTLink receiver card: the card's driver finds the board, hands out its
// register windows, locks or lends receive buffers, starts transfers and signals each completed
// one through "Event_Hotlink%d"; the library programs the receiver and the card's two UARTs
// through the windows, and sends camera settings as short framed texts on UART 1. A receive
// thread reports each completed transfer (45) to the capture engine's callback.
#include "camera/Lite/TrellisLiteCamera.h"

#include <mutex>
#include <initializer_list>
#include <string>

class CHotlink : public CTrellisLiteCamera
{
public:
    explicit CHotlink(int cardIndex);
    ~CHotlink() override;

    std::int32_t DeviceOpen(std::uint32_t mode) override;
    // Waits at most 10 s for the receive thread to end; 19 (and the device left open) when it
    // does not.
    std::int32_t DeviceClose() override;
    std::int32_t DeviceReset() override;
    std::int32_t RcvCount(std::uint32_t *count) override;
    std::int32_t RcvReset() override;
    std::int32_t RcvEnable(std::uint32_t channel) override;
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
    // The selection last sent (the camera does not report it): the range's minimum at first.
    std::int32_t GetGainSelect(float *value) override;
    std::int32_t SetGainSelect(float value) override;
    // *reg (1 to 12) in, the camera's gain register out (0xFFFFFFFF on failure).
    std::int32_t GetGain(std::uint32_t *reg, std::uint32_t *value) override;
    std::int32_t SetGain(std::uint32_t reg, std::uint32_t value) override;
    std::int32_t RcvConfig(std::uint32_t channel, TrellisRcvConfig *config) override;
    void StopDma() override;

    void DmaThreadProc() override;

    struct UartSettings
    {
        std::uint32_t divisor;
        std::uint8_t dataBits, parity, stopBits, unused;
        std::uint32_t timeoutMs, secondTimeoutMs;
    };
    // The UART set-up and transfers (channel 1 or 2).
    std::int32_t SetupUart(std::uint32_t channel, UartSettings const *settings);
    std::int32_t UartTransfer(std::uint32_t channel, bool write, std::uint8_t *data, std::uint32_t n,
                              std::uint32_t *moved);
    // Frames and sends a command on UART 1; with `acknowledged`, reads the camera's 0x06.
    bool SendCommand(std::string const &text, bool acknowledged);

private:
    std::int32_t Ready();
    std::int32_t SendAll(std::initializer_list<char const *> texts);
    void WriteWindow(int w, std::uint32_t offset, std::uint32_t value);
    std::uint32_t ReadWindow(int w, std::uint32_t offset);
    void WriteReceiver(int reg, std::uint32_t value) { WriteWindow(3, 4u * std::uint32_t(reg), value); }
    bool Request(std::uint32_t code, void const *in, std::uint32_t inBytes, void *out, std::uint32_t outBytes);
    void WakeThread();

    std::int32_t constructionStatus = 0;
    std::mutex deviceMutex;
    std::uint8_t bus = 0, slot = 0;
    std::uint32_t window[4] = {};
    std::uint32_t receiverA = 198, receiverB = 0;
    std::uint32_t busMastering = 1;
    bool lockFlags[4] = {};
    bool uartConfigured[2] = {};
    std::mutex configLock;  // the channels' records and the active channel, read by the receive thread
    bool channelConfigured[2] = {};
    std::uint8_t uartChannel = 0;
    std::uint8_t activeChannel = 0;
    UartSettings uartSettings[2] = {};
    TrellisRcvConfig channelConfig[2];
    HANDLE startEvent = nullptr;
    HANDLE stopEvent;  // wakes the receive thread's waits
    std::atomic<bool> open{false};
    float gainSelect = 0.0f;
};
