#include "capture/AudioThread.h"

#include "capture/AudioVideoTime.h"
#include "container/file/VRIX.h"
#include "core/Logger.h"
#include "core/ThreadName.h"
#include "platform/win32/Process.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Qelta {
namespace Audio {

namespace {

// The input every thread object opens: the first device by name, 8000 Hz, 8 bits, mono.
template <class Input> std::unique_ptr<Input> OpenFirstDevice()
{
    auto input = std::make_unique<Input>();
    std::list<_AudioDevice> devices;
    input->GetAudioDevices(devices);
    if (devices.empty())
        throw EarshotError(EarshotError::eDeviceNotFound);
    input->SetAudioDevice(devices.front().name);
    input->SetInputFormat(AudioWaveFormat(8000, 8, 1));
    return input;
}

// Named and raised on the audio thread itself; a refused raise is logged and capture goes on.
void PrepareAudioThread()
{
    SetCurrentThreadDebugName("Audio Input Thread");
    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST))
        LogDebug(nullptr, "Earshot", "Audio Input Thread: priority not raised, capturing at normal priority");
}

}  // namespace

CVoiceFilterInput::CVoiceFilterInput() = default;

CVoiceFilterInput::~CVoiceFilterInput() { StopAndWait(); }

std::uint32_t CVoiceFilterInput::BytesToMilliseconds(std::uint32_t bytes)
{
    AudioWaveFormat const f = GetInputFormat();
    if (f.bitsPerSample <= 0 || f.sampleRate <= 0 || f.channels <= 0)
        return 0;
    double const ms = (8000.0 / (double(f.bitsPerSample) * f.sampleRate)) * double(bytes / std::uint32_t(f.channels));
    return std::uint32_t(std::min(ms, double(std::numeric_limits<std::uint32_t>::max())));
}

bool CVoiceFilterInput::Write(std::uint32_t n, std::uint8_t const *data, std::uint32_t *written)
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    m_detector.Detect(data, n);
    bool const voice = m_detector.Voice();
    m_voice = voice;
    if (m_recording) {
        m_bytesSeen += n;
        if (m_idle && voice)
            m_segmentTime = LastVideoTime(m_container);
        if (voice) {
            m_silenceRun = 0;
            m_idle = false;
        } else {
            m_silenceRun += n;
        }
        if (m_idle) {
            m_detector.UpdateNoise();
        } else {
            std::lock_guard<std::mutex> queue(m_queueLock);
            StoreInSlot(data, n);
            m_bytesQueued += std::min(n, SlotSize());
            m_segmentHasData = true;
            PushData();
        }
        if (m_silenceRun >= m_holdOff) {
            if (!m_idle && m_segmentHasData) {
                std::lock_guard<std::mutex> queue(m_queueLock);
                FlushSegment(m_segmentTime);
                m_segmentTime = kNoTime;
            }
            m_idle = true;
        }
    }
    if (written)
        *written = n;
    return true;
}

ManagedBufferPtrType CVoiceFilterInput::PopData() { return ManagedBufferPtrType(); }

// A thousand blocks of one segment: written as a piece, and the next piece follows it in time.
void CVoiceFilterInput::GrowQueue()
{
    std::uint32_t const duration = BytesToMilliseconds(m_bytesQueued);
    FlushSegment(m_segmentTime);
    if (m_segmentTime != kNoTime)
        m_segmentTime += duration;
}

// Under the queue lock.
void CVoiceFilterInput::FlushSegment(std::uint32_t time)
{
    std::uint32_t const duration = BytesToMilliseconds(m_bytesQueued);
    std::uint32_t const at = time != kNoTime ? time : BytesToMilliseconds(m_bytesSeen) - duration;
    std::uint32_t total = 0;
    ManagedBufferPtrType const pcm = DrainQueue(&total);
    if (!WriteSegment(at, duration, pcm)) {
        ++m_failedWrites;
        LogDebug(this, "Earshot", "CVoiceFilterInput: the voice packet at %u ms (%u ms) was not written", unsigned(at),
                 unsigned(duration));
    }
    m_bytesQueued = 0;
    m_segmentHasData = false;
}

bool CVoiceFilterInput::WriteSegment(std::uint32_t time, std::uint32_t duration, ManagedBufferPtrType const &pcm)
{
    return !m_container || m_container->WriteAudioSample(time, duration, pcm);
}

void CVoiceFilterInput::StartRecording(Vrix::CVRIX *container)
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    if (m_recording)
        return;
    m_container = container;
    m_idle = true;
    m_bytesSeen = m_bytesQueued = 0;
    m_segmentHasData = false;
    m_silenceRun = 0;
    m_segmentTime = kNoTime;
    m_recording = true;
}

void CVoiceFilterInput::StopRecording()
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    if (!m_recording)
        return;
    {
        std::lock_guard<std::mutex> queue(m_queueLock);
        // A segment under way keeps the video time it began at (none for a plain container).
        if (m_segmentHasData)
            FlushSegment(m_segmentTime);
        DrainQueue(nullptr);
    }
    m_container = nullptr;
    m_bytesSeen = m_bytesQueued = 0;
    m_segmentHasData = false;
    m_idle = true;
    m_segmentTime = kNoTime;
    m_recording = false;
}

bool CVoiceFilterInput::IsSilent() { return !m_voice; }

bool CVoiceFilterInput::IsInitialized()
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    return m_detector.NoiseReady();
}

void CVoiceFilterInput::SetSquelch(int multiplier)
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    m_detector.SetSquelch(multiplier);
}

int CVoiceFilterInput::GetSquelch()
{
    std::lock_guard<std::mutex> hold(m_filterLock);
    return m_detector.Squelch();
}

void CVoiceFilterInput::SetHoldOffTime(int milliseconds)
{
    AudioWaveFormat const f = GetInputFormat();
    std::lock_guard<std::mutex> hold(m_filterLock);
    std::uint64_t const bytes = std::uint64_t(std::max(0, f.bitsPerSample)) * std::uint64_t(std::max(0, f.sampleRate)) *
                                std::uint64_t(std::max(0, f.channels)) * std::uint64_t(std::max(0, milliseconds)) / 8000;
    m_holdOff = std::uint32_t(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max()));
}

int CVoiceFilterInput::GetHoldOffTime()
{
    std::uint32_t holdOff;
    {
        std::lock_guard<std::mutex> hold(m_filterLock);
        holdOff = m_holdOff;
    }
    return int(BytesToMilliseconds(holdOff));
}

CEarshotThread::CEarshotThread() : m_input(OpenFirstDevice<CEarshot>())
{
    m_thread = std::thread([this] { (*this)(); });
    m_started = true;
}

CEarshotThread::~CEarshotThread()
{
    if (!m_finished) {
        m_input->StopRunning();
        m_finished = true;
    }
    if (m_started) {
        m_thread.join();
        m_started = false;
    }
    m_input.reset();
}

void CEarshotThread::operator()() { Run(); }

void CEarshotThread::Run()
{
    PrepareAudioThread();
    try {
        m_input->StartRunning();
        m_finished = true;
    } catch (EarshotError const &e) {
        LogDebug(this, "Earshot", "CEarshotThread: %s", e.message().c_str());
    } catch (...) {
        LogDebug(this, "Earshot", "CEarshotThread: Unknown Exception Occured.");
    }
}

ManagedBufferPtrType CEarshotThread::GetData() { return m_input->GetData(); }
void CEarshotThread::Stop() { m_input->StopRunning(); }

CAudioThread::CAudioThread() : m_input(OpenFirstDevice<CVoiceFilterInput>())
{
    m_thread = std::thread([this] { (*this)(); });
    m_started = true;
}

CAudioThread::~CAudioThread()
{
    if (!m_finished) {
        m_input->StopRunning();
        m_finished = true;
    }
    if (m_started) {
        m_thread.join();
        m_started = false;
    }
    m_input.reset();
}

void CAudioThread::operator()() { Run(); }

void CAudioThread::Run()
{
    PrepareAudioThread();
    try {
        m_input->StartRunning();
        m_finished = true;
    } catch (...) {
        // The thread ends without a report.
    }
}

ManagedBufferPtrType CAudioThread::GetData() { return m_input->GetData(); }
void CAudioThread::Stop() { m_input->StopRunning(); }
void CAudioThread::SetSquelch(int multiplier) { m_input->SetSquelch(multiplier); }
int CAudioThread::GetSquelch() { return m_input->GetSquelch(); }
void CAudioThread::SetHoldOffTime(int milliseconds) { m_input->SetHoldOffTime(milliseconds); }
int CAudioThread::GetHoldOffTime() { return m_input->GetHoldOffTime(); }
void CAudioThread::StartRecording(Vrix::CVRIX *container) { m_input->StartRecording(container); }
void CAudioThread::StopRecording() { m_input->StopRecording(); }
bool CAudioThread::IsRecording() { return m_input->IsRecording(); }
bool CAudioThread::HasVoice() { return !m_input->IsSilent(); }
bool CAudioThread::IsInitialized() { return m_input->IsInitialized(); }

}  // namespace Audio
}  // namespace Qelta
