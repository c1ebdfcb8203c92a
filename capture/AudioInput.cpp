/*
 * Captures sound through DirectSound and queues it for a consumer. The order of calls is
 * SetAudioDevice, SetInputFormat, then StartRunning, which keeps its thread inside CaptureLoop
 * until StopRunning or an error ends it. The device fills a looping buffer and signals an event at
 * chunk ends; ReadStep copies the finished chunks out and passes them to Write, which stores them
 * in a ring of slots that PopData and GetData empty. m_lock guards the device objects and
 * m_queueLock the ring; ReadStep drops the first before Write takes the second.
 */
#include "capture/AudioInput.h"

#include "core/Logger.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"
#include "platform/win32/ThreadMessages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Qelta {
namespace Audio {

const int CEarshot::DEFAULT_DATA_QUEUE_SIZE = 1000;

namespace {

constexpr std::uint32_t kLeastSlot = 4 * 1024;

WAVEFORMATEX Pcm(int rate, int bits, int channels)
{
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = WORD(channels);
    w.nSamplesPerSec = DWORD(rate);
    w.nBlockAlign = WORD(bits / 8 * channels);
    w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
    w.wBitsPerSample = WORD(bits);
    return w;
}

// About an eighth of a second, at least 1024 bytes, rounded down to whole sample blocks so that a
// chunk does not split a sample. 44100 Hz 16-bit stereo: 176400 / 8 = 22050, cut to 22048. 8000 Hz
// 8-bit mono: 1000, raised to 1024.
std::uint32_t ChunkOf(WAVEFORMATEX const &w)
{
    std::uint32_t const align = std::max<std::uint32_t>(1, w.nBlockAlign);
    std::uint32_t const chunk = std::max<std::uint32_t>(w.nAvgBytesPerSec / 8, 1024);
    return chunk / align * align;
}

BOOL Enumerated(GUID *guid, char const *description, char const *, void *context)
{
    // DirectSound lists its default device with a null GUID; it is skipped because devices are
    // opened here by their own GUID.
    if (guid && description) {
        std::uint32_t words[4];
        std::memcpy(words, guid, sizeof words);
        static_cast<DirectSoundImple *>(context)->AddDevice(words, description);
    }
    return TRUE;
}

}  // namespace

AudioWaveFormat::AudioWaveFormat(int rate, int bits, int channels_)
    : sampleRate(rate), bitsPerSample(bits), channels(channels_)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%dHz, %d-bit %s\n", rate, bits, channels_ == 1 ? "Mono" : "Stereo");
    text = buffer;
}

DirectSoundImple::DirectSoundImple() : m_format(8000, 8, 1)
{
    m_wave = Pcm(8000, 8, 1);
    m_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    EnumerateDevices();
}

DirectSoundImple::~DirectSoundImple()
{
    StopAndWait();
    Release();
    if (m_event)
        CloseHandle(m_event);
}

// Asks the loop to end and polls until it has. It must not run on the loop's own thread, which
// would then wait for itself. The lock is free during Sleep because the loop needs it to finish.
void DirectSoundImple::StopAndWait()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopRequest = true;
    }
    if (m_event)
        SetEvent(m_event);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            if (!m_capturing && m_loopThread == 0)
                return;
        }
        Sleep(100);
    }
}

std::map<std::string, _AudioDevice> DirectSoundImple::GetDeviceMap()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_devices;
}

void DirectSoundImple::EnumerateDevices() { DirectSoundCaptureEnumerateA(Enumerated, this); }

void DirectSoundImple::AddDevice(std::uint32_t const guid[4], std::string const &name)
{
    _AudioDevice d;
    std::memcpy(&d.guid, guid, sizeof d.guid);
    d.name = name;
    std::lock_guard<std::mutex> hold(m_lock);
    // Names are the keys, so of two devices with the same name the later one stays.
    m_devices[name] = d;
}

bool DirectSoundImple::OpenCaptureDevice(GUID const &guid)
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_capture)
        return true;
    return DirectSoundCaptureCreate(&guid, &m_capture, nullptr) == DS_OK;
}

bool DirectSoundImple::GetInputFormats(std::list<AudioWaveFormat> &formats)
{
    formats.clear();
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_capture)
        return false;
    for (int rate : {48000, 44100, 22050, 11025, 8000})
        for (auto const &[bits, channels] : {std::pair{8, 1}, {16, 1}, {8, 2}, {16, 2}}) {
            WAVEFORMATEX w = Pcm(rate, bits, channels);
            DSCBUFFERDESC desc{28, 0, w.nAvgBytesPerSec, 0, &w};
            IDirectSoundCaptureBuffer *probe = nullptr;
            // Creating a one-second buffer is the test itself: the driver accepts the format or
            // refuses it. The 5 rates and 4 layouts make 20 trials.
            if (m_capture->CreateCaptureBuffer(&desc, &probe, nullptr) == DS_OK && probe) {
                formats.emplace_back(rate, bits, channels);
                probe->Release();
            }
        }
    return true;
}

bool DirectSoundImple::SetInputFormat(AudioWaveFormat const &format)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_format = AudioWaveFormat(format.sampleRate, format.bitsPerSample, format.channels);
    m_wave = Pcm(format.sampleRate, format.bitsPerSample, format.channels);
    if (!m_capture)
        return false;
    if (m_notify) {
        m_notify->Release();
        m_notify = nullptr;
    }
    if (m_buffer) {
        m_buffer->Release();
        m_buffer = nullptr;
    }
    m_chunk = ChunkOf(m_wave);
    m_bufferSize = 4 * m_chunk;
    DSCBUFFERDESC desc{28, 0, m_bufferSize, 0, &m_wave};
    if (m_capture->CreateCaptureBuffer(&desc, &m_buffer, nullptr) != DS_OK) {
        m_buffer = nullptr;
        return false;
    }
    m_nextRead = 0;
    // As large as the ring, so any stretch ReadStep locks fits.
    m_copy.assign(m_bufferSize, 0);
    if (m_buffer->QueryNotify(&m_notify) != DS_OK)
        return false;
    // One notification on the last byte of each quarter: with chunks of 1024 the offsets are 1023,
    // 2047, 3071 and 4095. They share one event, so ReadStep works out from the read position how
    // much is ready.
    for (int k = 0; k < 4; ++k)
        m_positions[k] = DSBPOSITIONNOTIFY{m_chunk * DWORD(k + 1) - 1, m_event};
    return m_notify->SetNotificationPositions(4, m_positions) == DS_OK;
}

AudioWaveFormat DirectSoundImple::GetInputFormat()
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_format;
}

void DirectSoundImple::StartCapture()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_buffer && m_buffer->Start(DSCBSTART_LOOPING) == DS_OK)
        m_capturing = true;
}

void DirectSoundImple::RequestStop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stopRequest = true;
    }
    SetEvent(m_event);  // seen at once, not at the next notification or time-out
}

// Runs on the caller's thread until a stop request, WM_QUIT, a true from ReadStep or an exception.
// Exceptions are caught here so that the device is still stopped and released afterwards.
void DirectSoundImple::CaptureLoop()
{
    m_loopThread = GetCurrentThreadId();
    try {
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_stopRequest)
                    break;
            }
            DWORD const woke = MsgWaitForMultipleObjects(1, &m_event, FALSE, 10000, 0xBF);
            if (woke == WAIT_OBJECT_0) {
                if (ReadStep())
                    break;
                continue;
            }
            bool quit = false;
            MSG msg;
            // Reached when a message arrives or 10 seconds pass. Messages are removed without
            // being dispatched, and the drain goes on after WM_QUIT until the queue is empty.
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                quit = quit || msg.message == WM_QUIT;
            if (quit)
                break;
        }
    } catch (EarshotError const &e) {
        LogDebug(this, "Earshot", "%s", e.message().c_str());
    } catch (...) {
        LogDebug(this, "Earshot", "Unknown Error.");
    }
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_capturing = false;
        if (m_buffer)
            m_buffer->Stop();
        // Release takes no lock itself, because m_lock is already held here and one thread cannot
        // take a std::mutex twice.
        Release();
    }
    // Last on purpose: once this is 0, StopAndWait may return and the object may be destroyed.
    m_loopThread = 0;
}

void DirectSoundImple::Release()
{
    if (m_notify)
        m_notify->Release();
    if (m_buffer)
        m_buffer->Release();
    if (m_capture)
        m_capture->Release();
    // The nulls turn a second call into a no-op; the destructor makes one after the loop's own.
    m_notify = nullptr;
    m_buffer = nullptr;
    m_capture = nullptr;
}

// Moves the finished chunks to Write. True ends the capture loop (a device call or Write failed);
// false means carry on, also when no whole chunk is ready yet.
bool DirectSoundImple::ReadStep()
{
    std::uint32_t length = 0, chunk = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_buffer)
            return false;
        DWORD capture = 0, read = 0;
        if (m_buffer->GetCurrentPosition(&capture, &read) != DS_OK)
            return true;
        // With a ring of 4096 and chunks of 1024, next read 3072 and device position 1100 give
        // -1972; adding 4096 makes 2124, cut to 2048. The lock then returns two parts of 1024, the
        // end of the ring and its start, and the next read becomes 1024.
        long available = long(read) - long(m_nextRead);
        if (available < 0)
            available += long(m_bufferSize);
        length = std::uint32_t(available) - std::uint32_t(available) % m_chunk;
        if (length == 0)
            return false;
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        if (m_buffer->Lock(m_nextRead, length, &p1, &n1, &p2, &n2, 0) != DS_OK)
            return true;
        std::memcpy(m_copy.data(), p1, n1);
        if (p2 && n2)
            std::memcpy(m_copy.data() + n1, p2, n2);
        if (m_buffer->Unlock(p1, n1, p2, n2) != DS_OK)
            return true;
        m_nextRead = (m_nextRead + length) % m_bufferSize;
        // Copied while locked, since SetInputFormat may change m_chunk once the lock is gone.
        chunk = m_chunk;
    }
    // A derived class's slots hold at least a chunk and 4096 bytes: larger stretches go in
    // pieces of whole chunks.
    std::uint32_t const piece = std::max(kLeastSlot / chunk, 1u) * chunk;
    // Chunks of 1024 go in pieces of 4096; a chunk of 22048 exceeds that, so the piece is one
    // chunk.
    for (std::uint32_t at = 0; at < length; at += piece) {
        std::uint32_t written = 0;
        if (!Write(std::min(piece, length - at), m_copy.data() + at, &written))
            return true;
    }
    return false;
}

CEarshot::CEarshot() { InitDataStorage(); }

CEarshot::~CEarshot()
{
    // The loop ends and lets go of the device before the queue it writes into goes.
    StopAndWait();
}

void CEarshot::InitDataStorage()
{
    std::lock_guard<std::mutex> hold(m_queueLock);
    m_writeIndex = m_readIndex = 0;
    m_slots.assign(std::size_t(DEFAULT_DATA_QUEUE_SIZE), ManagedBufferPtrType());
    m_counts.assign(std::size_t(DEFAULT_DATA_QUEUE_SIZE), m_slotSize);
    for (auto &slot : m_slots) {
        slot = ManagedBufferPtrType(m_slotSize);
        std::memset(slot.get(), 0, m_slotSize);
    }
}

void CEarshot::GetAudioDevices(std::list<_AudioDevice> &devices)
{
    devices.clear();
    for (auto const &entry : GetDeviceMap())
        devices.push_back(entry.second);
}

void CEarshot::SetAudioDevice(std::string const &name)
{
    std::map<std::string, _AudioDevice> const devices = GetDeviceMap();
    auto const it = devices.find(name);
    // An unknown name throws before anything changes, whereas a failed open leaves the name
    // selected.
    if (it == devices.end())
        throw EarshotError(EarshotError::eDeviceNotFound);
    {
        std::lock_guard<std::mutex> hold(m_selectLock);
        m_selected = name;
    }
    m_deviceSelected = true;
    if (!OpenCaptureDevice(it->second.guid))
        throw EarshotError(EarshotError::eCaptureInitFailed);
}

std::string CEarshot::GetSelectedAudioDevice()
{
    std::lock_guard<std::mutex> hold(m_selectLock);
    return m_selected;
}

bool CEarshot::GetInputFormats(std::list<AudioWaveFormat> &formats)
{
    DirectSoundImple::GetInputFormats(formats);
    if (formats.empty())
        throw EarshotError(EarshotError::eNoInputFormats);
    return true;
}

bool CEarshot::SetInputFormat(AudioWaveFormat const &format)
{
    bool const ok = DirectSoundImple::SetInputFormat(format);
    std::uint32_t const slot = std::max(kLeastSlot, ChunkOf(Pcm(format.sampleRate, format.bitsPerSample, format.channels)));
    // Slots must hold a whole chunk. A new size rebuilds the ring and discards what is queued, so
    // it is not done while the loop is running.
    if (slot != m_slotSize && !m_running) {
        m_slotSize = slot;
        InitDataStorage();
    }
    m_formatSelected = true;
    return ok;
}

bool CEarshot::isReadyToRun() { return m_deviceSelected && m_formatSelected; }

bool CEarshot::isRunning() { return m_running; }

void CEarshot::StartRunning()
{
    if (!isReadyToRun())
        throw EarshotError(EarshotError::eNotReady);
    // The exchange lets one of two simultaneous callers through; the other sees true and throws.
    if (m_running.exchange(true))
        throw EarshotError(EarshotError::eAlreadyRunning);
    StartCapture();
    CaptureLoop();
}

void CEarshot::StopRunning() { RequestStop(); }

// Needs m_queueLock held. A buffer that PopData handed out may still be in use, so the slot takes
// a new one instead of overwriting it; data beyond the slot size is cut off.
void CEarshot::StoreInSlot(std::uint8_t const *data, std::uint32_t n)
{
    ManagedBufferPtrType &slot = m_slots[std::size_t(m_writeIndex)];
    if (slot.m_buffer.use_count() > 1 || !slot.get())
        slot = ManagedBufferPtrType(m_slotSize);  // the old one is still a consumer's
    std::uint32_t const k = std::min(n, m_slotSize);
    std::memcpy(slot.get(), data, k);
    slot.m_size = k;
    m_counts[std::size_t(m_writeIndex)] = k;
}

bool CEarshot::Write(std::uint32_t bytes, std::uint8_t const *data, std::uint32_t *written)
{
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        // One slot stays empty so that equal indices mean an empty ring: 1000 slots hold 999
        // pieces. When full, the new data is dropped and the call still reports success, because
        // false would end the capture.
        if ((m_writeIndex + 1) % DEFAULT_DATA_QUEUE_SIZE == m_readIndex) {
            ++m_dropped;  // full: the consumer has not kept up
        } else {
            StoreInSlot(data, bytes);
            PushData();
        }
    }
    if (written)
        *written = bytes;
    return true;
}

void CEarshot::PushData()
{
    if (++m_writeIndex >= DEFAULT_DATA_QUEUE_SIZE) {
        GrowQueue();
        if (m_writeIndex >= DEFAULT_DATA_QUEUE_SIZE)
            m_writeIndex = 0;
    }
}

void CEarshot::GrowQueue() {}

ManagedBufferPtrType CEarshot::PopData()
{
    std::lock_guard<std::mutex> hold(m_queueLock);
    if (m_readIndex == m_writeIndex)
        return ManagedBufferPtrType();
    // The handle shares the slot's buffer rather than copying it; StoreInSlot sees the extra
    // reference and leaves that buffer alone.
    ManagedBufferPtrType out = m_slots[std::size_t(m_readIndex)];
    m_readIndex = (m_readIndex + 1) % DEFAULT_DATA_QUEUE_SIZE;
    return out;
}

// Joins the queued pieces into one buffer and empties the ring; the caller must hold m_queueLock.
// With read index 998 and write index 2 it takes 2 + 1000 - 998 = 4 slots: 998, 999, 0 and 1. An
// empty ring gives an empty handle and a total of 0.
ManagedBufferPtrType CEarshot::DrainQueue(std::uint32_t *totalOut)
{
    // The write index reaches the queue's size while the grow hook runs.
    int const queued = m_writeIndex >= m_readIndex ? m_writeIndex - m_readIndex
                                                   : m_writeIndex + DEFAULT_DATA_QUEUE_SIZE - m_readIndex;
    std::uint32_t total = 0;
    for (int k = 0; k < queued; ++k)
        total += m_counts[std::size_t((m_readIndex + k) % DEFAULT_DATA_QUEUE_SIZE)];
    ManagedBufferPtrType out = total ? ManagedBufferPtrType(total) : ManagedBufferPtrType();
    std::uint32_t at = 0;
    for (int k = 0; k < queued; ++k) {
        int const i = (m_readIndex + k) % DEFAULT_DATA_QUEUE_SIZE;
        ManagedBufferPtrType &slot = m_slots[std::size_t(i)];
        std::memcpy(out.get() + at, slot.get(), m_counts[std::size_t(i)]);
        at += m_counts[std::size_t(i)];
        if (slot.m_buffer.use_count() > 1)
            slot = ManagedBufferPtrType(m_slotSize);
        // Comes after the swap above, because clearing a buffer that a consumer still holds would
        // wipe the consumer's data.
        std::memset(slot.get(), 0, m_slotSize);
        m_counts[std::size_t(i)] = 0;
    }
    m_readIndex = m_writeIndex = 0;
    if (totalOut)
        *totalOut = total;
    return out;
}

ManagedBufferPtrType CEarshot::GetData()
{
    std::lock_guard<std::mutex> hold(m_queueLock);
    return DrainQueue(nullptr);
}

}  // namespace Audio
}  // namespace Qelta
