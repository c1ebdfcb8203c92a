/*
 * Implements the capture objects on top of the device and stream classes. A capture object opens
 * its device in a checked format and gives the stream to a new buffer. Start launches a thread
 * that reads blocks from the stream, copies them into the ring, moves the write position and
 * signals the notification events passed on the way; Stop ends and joins that thread. Separate
 * locks guard the ring's bytes, the position with its notification list, and the running state, so
 * a reader holding the ring can still ask for the position.
 */
#include "platform/dsound/DSound.h"

#include "platform/dsound/Sources.h"
#include "platform/win32/Sync.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using dsound_detail::Device;
using dsound_detail::Stream;

// Rings larger than this are refused: a minute of the richest capture format.
constexpr DWORD kMaxBufferBytes = 48000 * 4 * 60;

bool ValidFormat(WAVEFORMATEX const *f)
{
    // The derived fields must agree with the others: 16-bit stereo at 8000 Hz needs a block align
    // of 4 and 32000 bytes a second. This also keeps nBlockAlign above zero for the divisions by
    // it later.
    return f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16) &&
           (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec >= 1000 && f->nSamplesPerSec <= 192000 &&
           f->nBlockAlign == f->nChannels * f->wBitsPerSample / 8 &&
           f->nAvgBytesPerSec == f->nBlockAlign * f->nSamplesPerSec;
}

class Notify;

class CaptureBuffer final : public IDirectSoundCaptureBuffer
{
public:
    CaptureBuffer(std::unique_ptr<Stream> stream, DWORD bytes, DWORD align)
        : m_stream(std::move(stream)), m_ring(bytes), m_align(align)
    {
    }
    // The thread uses the members, so it must be joined before they are destroyed.
    ~CaptureBuffer() override { Stop(); }

    HRESULT GetCurrentPosition(DWORD *capture, DWORD *read) override
    {
        // Both cursors are the same, because m_write moves only after the bytes before it are in
        // the ring.
        std::lock_guard<std::mutex> hold(m_positionLock);
        if (capture)
            *capture = m_write;
        if (read)
            *read = m_write;
        return DS_OK;
    }

    HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2, DWORD) override
    {
        DWORD const size = DWORD(m_ring.size());
        // A refused call returns before taking the lock, so only a successful Lock may be paired
        // with Unlock.
        if (!part1 || !bytes1 || offset >= size || bytes > size)
            return DSERR_INVALIDPARAM;
        // Held until Unlock: the filling thread never writes under a reader.
        m_ringLock.lock();
        // In a ring of 8000 bytes, offset 7000 with 2000 bytes gives 1000 bytes at 7000 and 1000
        // at the ring's start.
        DWORD const first = std::min(bytes, size - offset);
        *part1 = m_ring.data() + offset;
        *bytes1 = first;
        if (part2)
            *part2 = first < bytes ? m_ring.data() : nullptr;
        if (bytes2)
            *bytes2 = bytes - first;
        return DS_OK;
    }

    HRESULT Unlock(void *, DWORD, void *, DWORD) override
    {
        // The mutex must be released by the thread that took it in Lock. Unlock before calling
        // Stop: the filling thread may be waiting for the ring, and Stop waits for that thread.
        m_ringLock.unlock();
        return DS_OK;
    }

    HRESULT Start(DWORD) override
    {
        std::lock_guard<std::mutex> hold(m_stateLock);
        if (m_running)
            return DS_OK;
        if (!m_stream->Start())
            return DSERR_NODRIVER;
        // Set before the thread exists, since Fill leaves its loop as soon as it sees false.
        m_running = true;
        m_thread = std::thread([this] { Fill(); });
        return DS_OK;
    }

    HRESULT Stop() override
    {
        std::thread t;
        {
            // Taking the thread out under the lock gives it to one caller, so it is joined once; a
            // further Stop finds nothing to join.
            std::lock_guard<std::mutex> hold(m_stateLock);
            m_running = false;
            t.swap(m_thread);
        }
        if (t.joinable())
            t.join();
        return DS_OK;
    }

    HRESULT GetStatus(DWORD *status) override
    {
        if (!status)
            return DSERR_INVALIDPARAM;
        *status = m_running ? DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING : 0;
        return DS_OK;
    }

    HRESULT QueryNotify(IDirectSoundNotify **notify) override;

    ULONG Release() override
    {
        // There is no reference count: the first Release destroys the object.
        delete this;
        return 0;
    }

    void SetPositions(std::vector<DSBPOSITIONNOTIFY> positions)
    {
        std::lock_guard<std::mutex> hold(m_positionLock);
        m_positions = std::move(positions);
    }

private:
    void Fill()
    {
        // A quarter of the ring in whole frames, but at least one frame. With 4-byte frames, 16000
        // bytes give blocks of 4000, while a ring of 8 bytes gives 0 and is raised to 4.
        std::vector<std::uint8_t> block(std::max<DWORD>(m_align, DWORD(m_ring.size() / 4) / m_align * m_align));
        while (m_running) {
            std::size_t const n = m_stream->Read(block.data(), block.size(), m_running);
            if (n == 0)
                continue;
            Store(block.data(), n);
        }
        m_stream->Stop();
    }

    void Store(std::uint8_t const *data, std::size_t n)
    {
        DWORD const size = DWORD(m_ring.size());
        DWORD from;
        {
            std::lock_guard<std::mutex> hold(m_positionLock);
            // Only the filling thread changes m_write, so this copy stays right after the lock is
            // dropped.
            from = m_write;
        }
        {
            std::lock_guard<std::mutex> ring(m_ringLock);
            DWORD at = from;
            for (std::size_t done = 0; done < n;) {
                // Copies up to the ring's end, then goes on from its start.
                std::size_t const k = std::min<std::size_t>(n - done, size - at);
                std::memcpy(m_ring.data() + at, data + done, k);
                done += k;
                at = DWORD((at + k) % size);
            }
        }
        // Events are collected under the lock and set after it is released, so a woken thread can
        // ask for the position without waiting for this loop.
        std::vector<HANDLE> due;
        {
            std::lock_guard<std::mutex> hold(m_positionLock);
            m_write = DWORD((from + n) % size);
            for (auto const &p : m_positions) {
                // With size 8000, from 7000 and n 2000, offset 500 lies 1500 ahead and is due;
                // offset 1000 lies 2000 ahead and waits for the next block.
                if (p.dwOffset == DSBPN_OFFSETSTOP || p.dwOffset >= size)
                    continue;
                // Passed when it lies in [from, from + n) round the ring.
                DWORD const ahead = (p.dwOffset + size - from) % size;
                if (ahead < n || n >= size)
                    due.push_back(p.hEventNotify);
            }
        }
        for (HANDLE h : due)
            SetEvent(h);
    }

    std::unique_ptr<Stream> m_stream;
    std::vector<std::uint8_t> m_ring;
    DWORD m_align;
    std::mutex m_ringLock;
    std::mutex m_positionLock;
    DWORD m_write = 0;
    std::vector<DSBPOSITIONNOTIFY> m_positions;
    std::mutex m_stateLock;
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// Holds a plain pointer to the buffer, so it must not be used after the buffer is released.
class Notify final : public IDirectSoundNotify
{
public:
    explicit Notify(CaptureBuffer *buffer) : m_buffer(buffer) {}
    HRESULT SetNotificationPositions(DWORD count, DSBPOSITIONNOTIFY const *positions) override
    {
        if (count && !positions)
            return DSERR_INVALIDPARAM;
        // Replaces the whole list; a count of 0 clears it.
        m_buffer->SetPositions(std::vector<DSBPOSITIONNOTIFY>(positions, positions + count));
        return DS_OK;
    }
    ULONG Release() override
    {
        delete this;
        return 0;
    }

private:
    CaptureBuffer *m_buffer;
};

HRESULT CaptureBuffer::QueryNotify(IDirectSoundNotify **notify)
{
    if (!notify)
        return DSERR_INVALIDPARAM;
    *notify = new (std::nothrow) Notify(this);
    return *notify ? DS_OK : DSERR_OUTOFMEMORY;
}

class Capture final : public IDirectSoundCapture
{
public:
    explicit Capture(std::shared_ptr<Device> device) : m_device(std::move(device)) {}
    HRESULT CreateCaptureBuffer(DSCBUFFERDESC const *desc, IDirectSoundCaptureBuffer **buffer, void *) override
    {
        // The format is checked before its block align is used as a divisor. Whole frames in the
        // ring keep a frame from being split at its end.
        if (!desc || !buffer || !ValidFormat(desc->lpwfxFormat) || desc->dwBufferBytes == 0 ||
            desc->dwBufferBytes > kMaxBufferBytes || desc->dwBufferBytes % desc->lpwfxFormat->nBlockAlign)
            return DSERR_INVALIDPARAM;
        std::unique_ptr<Stream> stream = m_device->Open(*desc->lpwfxFormat);
        if (!stream)
            return DSERR_BADFORMAT;
        try {
            *buffer = new CaptureBuffer(std::move(stream), desc->dwBufferBytes, desc->lpwfxFormat->nBlockAlign);
        } catch (std::bad_alloc const &) {
            return DSERR_OUTOFMEMORY;
        }
        return DS_OK;
    }
    ULONG Release() override
    {
        delete this;
        return 0;
    }

private:
    std::shared_ptr<Device> m_device;
};

}  // namespace

HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, void *context)
{
    if (!callback)
        return DSERR_INVALIDPARAM;
    if (!callback(nullptr, "Primary Sound Capture Driver", "", context))
        return DS_OK;
    for (auto const &d : dsound_detail::Devices()) {
        // The GUID is a local copy, so the callback must copy it to keep it.
        GUID guid = d->Guid();
        if (!callback(&guid, d->Name().c_str(), "", context))
            break;
    }
    return DS_OK;
}

HRESULT DirectSoundCaptureCreate(GUID const *device, IDirectSoundCapture **capture, void *)
{
    if (!capture)
        return DSERR_INVALIDPARAM;
    *capture = nullptr;
    std::shared_ptr<Device> found = device ? dsound_detail::Find(*device) : dsound_detail::DefaultDevice();
    if (!found)
        return DSERR_NODRIVER;
    *capture = new (std::nothrow) Capture(std::move(found));
    return *capture ? DS_OK : DSERR_OUTOFMEMORY;
}
