#pragma once
// The audio input device: capture devices listed by name, the PCM formats a device takes, a
// looping capture buffer with four notification points, and a capture loop that hands each
// newly captured stretch to the derived class. CEarshot queues those blocks for a consumer.
#include "capture/EarshotError.h"
#include "container/format/ManagedBuffer.h"
#include "platform/dsound/DSound.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Qelta {
namespace Audio {

struct AudioWaveFormat
{
    AudioWaveFormat() = default;
    AudioWaveFormat(int rate, int bits, int channels);

    int sampleRate = 8000;
    int bitsPerSample = 8;
    int channels = 1;
    std::string text;  // "8000Hz, 8-bit Mono\n"
};

struct _AudioDevice
{
    GUID guid;
    std::string name;
};

class DirectSoundImple
{
public:
    DirectSoundImple();
    DirectSoundImple(DirectSoundImple const &) = delete;
    DirectSoundImple &operator=(DirectSoundImple const &) = delete;
    virtual ~DirectSoundImple();

    virtual std::map<std::string, _AudioDevice> GetDeviceMap();
    virtual void EnumerateDevices();
    virtual bool OpenCaptureDevice(GUID const &guid);
    virtual bool GetInputFormats(std::list<AudioWaveFormat> &formats);
    virtual bool SetInputFormat(AudioWaveFormat const &format);
    virtual AudioWaveFormat GetInputFormat();
    virtual void CaptureLoop();
    virtual void RequestStop();
    // False ends the capture loop.
    virtual bool Write(std::uint32_t bytes, std::uint8_t const *data, std::uint32_t *written) = 0;
    virtual ManagedBufferPtrType GetData() = 0;
    virtual void AddDevice(std::uint32_t const guid[4], std::string const &name);

    // Bytes between notifications, and of the whole capture buffer (4 chunks).
    std::uint32_t ChunkSize() const { return m_chunk; }
    std::uint32_t BufferSize() const { return m_bufferSize; }
    // The thread that runs the capture loop (0 when none does): WM_QUIT posted there ends it.
    DWORD CaptureThreadId() const { return m_loopThread.load(); }

protected:
    // Starts the buffer looping and marks the object capturing (under the object's mutex).
    void StartCapture();
    // Asks the loop to end and waits until it has released the device: a derived class calls it
    // first in its destructor, before its own members go.
    void StopAndWait();

private:
    bool ReadStep();
    void Release();

    std::map<std::string, _AudioDevice> m_devices;
    AudioWaveFormat m_format;
    std::mutex m_lock;
    bool m_stopRequest = false;
    bool m_capturing = false;
    IDirectSoundCapture *m_capture = nullptr;
    IDirectSoundCaptureBuffer *m_buffer = nullptr;
    IDirectSoundNotify *m_notify = nullptr;
    WAVEFORMATEX m_wave{};
    DSBPOSITIONNOTIFY m_positions[4]{};
    std::uint32_t m_bufferSize = 0;
    std::uint32_t m_nextRead = 0;
    std::uint32_t m_chunk = 0;
    HANDLE m_event = nullptr;
    std::vector<std::uint8_t> m_copy;
    std::atomic<DWORD> m_loopThread{0};
};

class CEarshot : public DirectSoundImple
{
public:
    static const int DEFAULT_DATA_QUEUE_SIZE;

    CEarshot();
    ~CEarshot() override;

    virtual void GetAudioDevices(std::list<_AudioDevice> &devices);
    virtual void SetAudioDevice(std::string const &name);
    virtual std::string GetSelectedAudioDevice();
    // Captures on the calling thread until stopped.
    virtual void StartRunning();
    virtual void StopRunning();
    virtual bool isRunning();
    virtual bool isReadyToRun();
    virtual void InitDataStorage();
    virtual void PushData();
    virtual ManagedBufferPtrType PopData();
    virtual void GrowQueue();

    bool GetInputFormats(std::list<AudioWaveFormat> &formats) override;
    bool SetInputFormat(AudioWaveFormat const &format) override;
    bool Write(std::uint32_t bytes, std::uint8_t const *data, std::uint32_t *written) override;
    ManagedBufferPtrType GetData() override;

    // Bytes a slot holds: the largest block the format delivers.
    std::uint32_t SlotSize() const { return m_slotSize; }
    // Blocks dropped because the queue was full.
    std::uint64_t DroppedBlocks() const { return m_dropped.load(); }

protected:
    // Copies a block into the slot at the write index (a slot whose buffer a consumer still
    // holds gets a new one). Under the queue lock.
    void StoreInSlot(std::uint8_t const *data, std::uint32_t n);
    // Every queued block joined, slots zeroed and both indices 0. Under the queue lock.
    ManagedBufferPtrType DrainQueue(std::uint32_t *total);

    std::mutex m_queueLock;
    std::vector<ManagedBufferPtrType> m_slots;
    std::vector<std::uint32_t> m_counts;
    int m_writeIndex = 0;
    int m_readIndex = 0;

private:
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_deviceSelected{false};
    std::atomic<bool> m_formatSelected{false};
    std::string m_selected;
    std::mutex m_selectLock;
    std::uint32_t m_slotSize = 4096;
    std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace Audio
}  // namespace Qelta
