#pragma once
// Sound beside the pictures: an audio input run on a thread of its own. CEarshotThread queues
// everything for the capture program; CAudioThread runs the voice filter, which writes each
// stretch of voice as one PCM packet into the recording, at the video time it began when the
// recording is the engine's container recorder.
#include "capture/AudioInput.h"
#include "capture/AudioSignal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace Vrix {
class CVRIX;
}

namespace Qelta {
namespace Audio {

class CVoiceFilterInput : public CEarshot
{
public:
    static constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

    CVoiceFilterInput();
    ~CVoiceFilterInput() override;

    virtual void StartRecording(Vrix::CVRIX *container);
    virtual void StopRecording();
    virtual bool IsSilent();
    virtual bool IsInitialized();
    virtual void SetSquelch(int multiplier);
    virtual int GetSquelch();
    virtual void SetHoldOffTime(int milliseconds);
    virtual int GetHoldOffTime();

    bool Write(std::uint32_t bytes, std::uint8_t const *data, std::uint32_t *written) override;
    ManagedBufferPtrType PopData() override;
    void GrowQueue() override;

    bool IsRecording() const { return m_recording.load(); }
    // Voice packets the container refused.
    std::uint64_t FailedWrites() const { return m_failedWrites.load(); }
    std::uint32_t BytesToMilliseconds(std::uint32_t bytes);

protected:
    // Where a finished segment goes: the recording's audio stream. A segment with nowhere to go
    // is dropped (true).
    virtual bool WriteSegment(std::uint32_t time, std::uint32_t duration, ManagedBufferPtrType const &pcm);

private:
    void FlushSegment(std::uint32_t time);

    std::mutex m_filterLock;
    VoiceDetector m_detector;
    Vrix::CVRIX *m_container = nullptr;
    std::atomic<bool> m_recording{false};
    std::uint32_t m_holdOff = 8000;
    std::uint32_t m_bytesSeen = 0;
    std::uint32_t m_bytesQueued = 0;
    bool m_segmentHasData = false;
    bool m_idle = true;
    std::uint32_t m_silenceRun = 0;
    std::atomic<bool> m_voice{false};
    std::uint32_t m_segmentTime = kNoTime;
    std::atomic<std::uint64_t> m_failedWrites{0};
};

class CEarshotThread
{
public:
    // Opens the first capture device at 8000 Hz, 8 bits, mono and captures on its own thread.
    // Errors of the device reach the caller as EarshotError.
    CEarshotThread();
    virtual ~CEarshotThread();
    virtual void operator()();

    ManagedBufferPtrType GetData();
    bool IsRunning() const { return m_started; }
    void Stop();
    CEarshot *Input() { return m_input.get(); }

private:
    void Run();

    std::atomic<bool> m_finished{false};
    bool m_started = false;
    std::unique_ptr<CEarshot> m_input;
    std::thread m_thread;
};

class CAudioThread
{
public:
    CAudioThread();
    virtual ~CAudioThread();
    virtual void operator()();
    void Run();

    ManagedBufferPtrType GetData();
    bool IsRunning() const { return m_started; }
    void Stop();
    void SetSquelch(int multiplier);
    int GetSquelch();
    void SetHoldOffTime(int milliseconds);
    int GetHoldOffTime();
    void StartRecording(Vrix::CVRIX *container);
    void StopRecording();
    bool IsRecording();
    bool HasVoice();
    bool IsInitialized();
    CVoiceFilterInput *Input() { return m_input.get(); }

private:
    std::atomic<bool> m_finished{false};
    bool m_started = false;
    std::unique_ptr<CVoiceFilterInput> m_input;
    std::thread m_thread;
};

}  // namespace Audio
}  // namespace Qelta
