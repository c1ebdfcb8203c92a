/*
 * Lists capture devices, or records one into a wave file. Record checks all its options before
 * WriteNewFile creates anything, then passes it a function that does the recording. That function
 * either writes captured blocks directly or lets a voice filter write its segments, and both ways
 * share Capture. There one thread runs the device while the calling thread polls a drain function,
 * the byte limit and the cancel flag. The file is put in place only if capturing, writing and
 * closing succeed and no signal came.
 */
#include "tools/VrixAudio.h"

#include "capture/AudioThread.h"
#include "capture/WaveFile.h"
#include "platform/win32/Clock.h"
#include "tools/Cancel.h"
#include "tools/PendingOutput.h"

#include <chrono>
#include <cstdio>
#include <list>
#include <thread>

namespace {

using namespace Qelta::Audio;

WAVEFORMATEX WaveOf(AudioWaveFormat const &f)
{
    // Bytes in one sample frame: 16 bits and 2 channels give 4, so 8000 Hz makes 32000 bytes a
    // second.
    WORD const align = WORD(f.bitsPerSample / 8 * f.channels);
    return WAVEFORMATEX{WAVE_FORMAT_PCM, WORD(f.channels), DWORD(f.sampleRate), DWORD(f.sampleRate) * align, align,
                        WORD(f.bitsPerSample), 0};
}

// The voice filter writing its segments into the wave file, one after another.
class VoiceToWave final : public CVoiceFilterInput
{
public:
    explicit VoiceToWave(CWaveFile &out) : m_out(out) {}
    // The stop belongs here and not in a base destructor: once this body ends, the WriteSegment
    // override and m_out are gone.
    ~VoiceToWave() override { StopAndWait(); }
    bool failed = false;

protected:
    bool WriteSegment(std::uint32_t, std::uint32_t, ManagedBufferPtrType const &pcm) override
    {
        UINT written = 0;
        // An empty segment counts as written. One failure sets failed for good, and a later
        // success does not clear it.
        bool const ok = pcm.size() == 0 || m_out.Write(pcm.size(), pcm.get(), &written) == S_OK;
        failed = failed || !ok;
        return ok;
    }

private:
    CWaveFile &m_out;
};

int List()
{
    CEarshot input;
    std::list<_AudioDevice> devices;
    input.GetAudioDevices(devices);
    for (auto const &d : devices)
        std::printf("%s\n", d.name.c_str());
    if (devices.empty())
        std::fprintf(stderr, "vrix audio: no capture device found\n");
    return devices.empty() ? 1 : 0;
}

// Captures on a thread of its own until the time is up or a signal cancels; `drain` takes what came.
bool Capture(CEarshot &input, std::uint64_t limitBytes, std::uint64_t const &counted,
             std::function<bool()> const &drain)
{
    std::thread capture([&] {
        // An exception leaving a thread's function would end the whole program.
        try {
            input.StartRunning();
        } catch (EarshotError const &e) {
            std::fprintf(stderr, "vrix audio: %s\n", e.message().c_str());
        }
    });
    bool ok = true;
    // A limit of 0 runs until a cancel or a failed drain. counted refers to the caller's variable,
    // which drain updates on this same thread.
    while (ok && !vrixtool::Cancelled() && (limitBytes == 0 || counted < limitBytes)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ok = drain();
    }
    input.StopRunning();
    capture.join();
    // The last drain follows the join, to take the sound that came after the final poll. It stands
    // first in the expression so that it runs even when ok is already false.
    return drain() && ok;
}

int Record(vrixtool::ParsedArgs const &a)
{
    // The word "record" is itself the first operand, hence two.
    if (a.operands.size() != 2)
        return vrixtool::Refuse(a, "record takes one operand, the wave file to write");
    if (!a.Has("device"))
        return vrixtool::Refuse(a, "record needs --device NAME (vrix audio list shows the names)");
    AudioWaveFormat format(8000, 8, 1);
    if (a.Has("format")) {
        int rate = 0, bits = 0, channels = 0;
        // Catches trailing text: "8000,16,2x" fills four fields, not three, and is refused.
        char tail = 0;
        if (std::sscanf(a.Value("format").c_str(), "%d,%d,%d%c", &rate, &bits, &channels, &tail) != 3 ||
            (bits != 8 && bits != 16) || (channels != 1 && channels != 2) || rate < 1000 || rate > 192000)
            return vrixtool::Refuse(a, "--format: RATE,BITS,CHANNELS with 8 or 16 bits and 1 or 2 channels, not \"%s\"",
                                    a.Value("format").c_str());
        format = AudioWaveFormat(rate, bits, channels);
    }
    // 0 means not given: no time limit, and no voice filter. The ranges below start at 1 and 3, so
    // a given value cannot be mistaken for it.
    long seconds = 0, squelch = 0;
    if (a.Has("seconds") && !vrixtool::ParseNumber(a.Value("seconds"), 1, 86400, seconds))
        return vrixtool::Refuse(a, "--seconds: a whole number from 1 to 86400, not \"%s\"", a.Value("seconds").c_str());
    if (a.Has("voice") && !vrixtool::ParseNumber(a.Value("voice"), 3, 10, squelch))
        return vrixtool::Refuse(a, "--voice: a squelch from 3 to 10, not \"%s\"", a.Value("voice").c_str());
    std::string const device = a.Value("device");

    // The function may capture locals by reference because WriteNewFile runs it before returning,
    // with the cancel guard already in place. The final false keeps the name as typed, without
    // adding ".vrix".
    return vrixtool::WriteNewFile(
        a, a.operands[1],
        [&](std::string const &path) {
            WAVEFORMATEX wave = WaveOf(format);
            CWaveFile out;
            if (out.Open(path.c_str(), &wave, CWaveFile::eWriteFile) != S_OK) {
                std::fprintf(stderr, "vrix audio: cannot write %s\n", path.c_str());
                return false;
            }
            // Ten seconds at 32000 bytes a second make a limit of 320000 bytes.
            std::uint64_t const limit = std::uint64_t(seconds) * wave.nAvgBytesPerSec;
            std::uint64_t counted = 0;
            bool ok = true;
            try {
                if (squelch) {
                    // Declared after out and so destroyed before it, which keeps the filter's
                    // reference to the file valid.
                    VoiceToWave input(out);
                    input.SetAudioDevice(device);
                    if (!input.SetInputFormat(format))
                        throw EarshotError(EarshotError::eCaptureInitFailed);
                    input.SetSquelch(int(squelch));
                    input.StartRecording(nullptr);
                    // The filter sees the sound; time is counted in captured sound, not in voice.
                    ULONGLONG const start = ProcessClock::NowMilliseconds();
                    ok = Capture(input, limit, counted, [&] {
                        // Elapsed clock time turned into bytes, to compare with limit: 1500 ms at
                        // 8000 bytes a second count as 12000. Silence therefore uses up the time
                        // too.
                        counted = (ProcessClock::NowMilliseconds() - start) * wave.nAvgBytesPerSec / 1000;
                        return !input.failed;
                    });
                    input.StopRecording();
                    // Read again because a segment may have failed after the last drain.
                    ok = ok && !input.failed;
                } else {
                    CEarshot input;
                    input.SetAudioDevice(device);
                    if (!input.SetInputFormat(format))
                        throw EarshotError(EarshotError::eCaptureInitFailed);
                    ok = Capture(input, limit, counted, [&] {
                        ManagedBufferPtrType const b = input.GetData();
                        std::uint64_t n = b.size();
                        // With limit 8000 and counted 7900, a block of 160 is cut to 100. Once the
                        // limit is reached n becomes 0, so the final drain in Capture writes
                        // nothing more.
                        if (limit && counted + n > limit)
                            n = limit - counted;  // exactly the seconds asked for
                        UINT written = 0;
                        if (n && out.Write(UINT(n), b.get(), &written) != S_OK)
                            return false;
                        counted += n;
                        return true;
                    });
                    // Dropped blocks are only reported; the recording still counts as a success.
                    if (input.DroppedBlocks())
                        std::fprintf(stderr, "vrix audio: %llu blocks were dropped\n",
                                     static_cast<unsigned long long>(input.DroppedBlocks()));
                }
            } catch (EarshotError const &e) {
                std::fprintf(stderr, "vrix audio: %s\n", e.message().c_str());
                out.Close();
                return false;
            }
            // Close comes first so that it runs even when ok is false; if it fails, the file is
            // not put in place.
            return out.Close() == S_OK && ok;
        },
        false);
}

}  // namespace

// Needs at least one operand, which the command's minOperands has to guarantee.
int AudioCommand(vrixtool::ParsedArgs const &a)
{
    std::string const &what = a.operands[0];
    if (what == "list") {
        if (a.operands.size() != 1)
            return vrixtool::Refuse(a, "list takes no further operand");
        return List();
    }
    if (what == "record")
        return Record(a);
    return vrixtool::Refuse(a, "\"%s\": list or record", what.c_str());
}
