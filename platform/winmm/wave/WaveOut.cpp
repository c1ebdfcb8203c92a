#include "platform/winmm/wave/WaveOut.h"

#include "platform/audio/Loudhailer.h"
#include "playback/RCPCMAudio.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

using Clock = std::chrono::steady_clock;

struct WaveOutDevice {
    WAVEFORMATEX format{};
    std::unique_ptr<Qelta::Audio::CLoudhailer> player;
    std::mutex lock;
    std::condition_variable changed;
    struct Queued {
        WAVEHDR *header;
        Clock::time_point end;
    };
    std::deque<Queued> queue;
    Clock::time_point playedTo{};
    bool stopping = false;
    std::thread clock;

    void Run()
    {
        pthread_setname_np(pthread_self(), "WaveOut");
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            if (queue.empty()) {
                changed.wait(guard);
                continue;
            }
            Clock::time_point const end = queue.front().end;
            if (Clock::now() < end) {
                changed.wait_until(guard, end);
                continue;
            }
            WAVEHDR *h = queue.front().header;
            queue.pop_front();
            DWORD const f = __atomic_load_n(&h->dwFlags, __ATOMIC_ACQUIRE);
            __atomic_store_n(&h->dwFlags, (f & ~WHDR_INQUEUE) | WHDR_DONE, __ATOMIC_RELEASE);
        }
    }
};

namespace {

bool Valid(WAVEFORMATEX const *f)
{
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->nChannels == 1 || f->nChannels == 2) &&
           (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
           f->nSamplesPerSec == Qelta::Audio::CLoudhailer::kSamplesPerSecond &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT *device, UINT id, WAVEFORMATEX const *format, DWORD_PTR, DWORD_PTR, DWORD flags)
{
    if (!device || (id != WAVE_MAPPER && id != 0))
        return MMSYSERR_BADDEVICEID;
    if (flags != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    if (!Valid(format))
        return WAVERR_BADFORMAT;
    std::unique_ptr<WaveOutDevice> d(new (std::nothrow) WaveOutDevice);
    if (!d)
        return MMSYSERR_NOMEM;
    d->format = *format;
    try {
        d->player.reset(new Qelta::Audio::CLoudhailer(nullptr));
    } catch (Qelta::Audio::LoudhailerError const &) {
        return MMSYSERR_NODRIVER;
    }
    d->player->StartPlayer(0);
    WaveOutDevice *raw = d.get();
    d->clock = std::thread([raw] { raw->Run(); });
    *device = d.release();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard<std::mutex> guard(device->lock);
    DWORD const f = __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
    if (f & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    __atomic_store_n(&header->dwFlags, f & ~WHDR_PREPARED, __ATOMIC_RELEASE);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    if (!header || size < sizeof(WAVEHDR) || !header->lpData)
        return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & WHDR_PREPARED))
        return WAVERR_UNPREPARED;
    std::uint32_t const align = device->format.nBlockAlign;
    std::uint32_t const frames = header->dwBufferLength / align;
    std::lock_guard<std::mutex> guard(device->lock);
    if (header->dwFlags & WHDR_INQUEUE)
        return WAVERR_STILLPLAYING;
    if (frames > 0) {
        try {
            RCPCMAudio *a = new RCPCMAudio(frames, device->format.nChannels, device->format.wBitsPerSample / 8, 0);
            std::copy(header->lpData, header->lpData + std::size_t(frames) * align, a->getAudioSampleBytes());
            device->player->QueueData(a, 0, false);
            a->Release();
        } catch (std::exception const &) {
            return MMSYSERR_NOMEM;
        }
    }
    // Blocks play back to back from the first written after a pause in the queue.
    Clock::time_point const now = Clock::now();
    Clock::time_point const start = device->playedTo > now ? device->playedTo : now;
    auto const length = std::chrono::microseconds(std::uint64_t(frames) * 1000000u / device->format.nSamplesPerSec);
    device->playedTo = start + length;
    DWORD const f = __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE);
    __atomic_store_n(&header->dwFlags, (f & ~WHDR_DONE) | WHDR_INQUEUE, __ATOMIC_RELEASE);
    device->queue.push_back(WaveOutDevice::Queued{header, device->playedTo});
    device->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    device->player->Stop();
    std::lock_guard<std::mutex> guard(device->lock);
    for (auto const &q : device->queue) {
        DWORD const f = __atomic_load_n(&q.header->dwFlags, __ATOMIC_ACQUIRE);
        __atomic_store_n(&q.header->dwFlags, (f & ~WHDR_INQUEUE) | WHDR_DONE, __ATOMIC_RELEASE);
    }
    device->queue.clear();
    device->playedTo = Clock::time_point{};
    device->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutRestart(HWAVEOUT device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    device->player->StartPlayer(0);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device)
{
    if (!device)
        return MMSYSERR_INVALHANDLE;
    {
        std::lock_guard<std::mutex> guard(device->lock);
        if (!device->queue.empty())
            return WAVERR_STILLPLAYING;
        device->stopping = true;
        device->changed.notify_all();
    }
    device->clock.join();
    delete device;
    return MMSYSERR_NOERROR;
}

DWORD WaveHeaderFlags(WAVEHDR const *header)
{
    return header ? __atomic_load_n(&header->dwFlags, __ATOMIC_ACQUIRE) : 0;
}
