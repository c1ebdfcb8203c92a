// Wave output through the audio output library's WAV-file sink: blocks play in order, in real
// time, and are marked done when their time has passed; formats the library cannot play are
// refused; reset finishes what is queued.
#include "platform/winmm/wave/WaveOut.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

bool WaitDone(WAVEHDR const &h, int ms)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (WaveHeaderFlags(&h) & WHDR_DONE)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace

TEST(WaveOutThreads, BlocksPlayInOrderAndInRealTime)
{
    std::string const wav = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/qelta-waveout-" +
                            std::to_string(::getpid()) + ".wav";
    setenv("QELTA_AUDIO_SINK", ("wav:" + wav).c_str(), 1);
    HWAVEOUT out = nullptr;
    WAVEFORMATEX bad = Pcm(22050, 1, 16), bits = Pcm(8000, 1, 12), good = Pcm(8000, 1, 16);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &bad, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&out, WAVE_MAPPER, &bits, 0, 0, CALLBACK_NULL), WAVERR_BADFORMAT);
    EXPECT_EQ(waveOutOpen(&out, 7, &good, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    ASSERT_EQ(waveOutOpen(&out, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    // Three blocks of 40 ms (320 samples of 2 bytes).
    std::vector<std::vector<char>> data(3, std::vector<char>(640));
    std::vector<WAVEHDR> h(3);
    for (int b = 0; b < 3; ++b) {
        for (std::size_t i = 0; i < data[b].size(); ++i)
            data[b][i] = char(b * 10 + i % 7);
        h[b] = WAVEHDR{};
        h[b].lpData = data[b].data();
        h[b].dwBufferLength = DWORD(data[b].size());
        EXPECT_EQ(waveOutWrite(out, &h[b], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
        ASSERT_EQ(waveOutPrepareHeader(out, &h[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    auto const start = std::chrono::steady_clock::now();
    for (int b = 0; b < 3; ++b)
        ASSERT_EQ(waveOutWrite(out, &h[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaveHeaderFlags(&h[2]) & WHDR_INQUEUE);
    EXPECT_EQ(waveOutUnprepareHeader(out, &h[2], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(out), WAVERR_STILLPLAYING);
    ASSERT_TRUE(WaitDone(h[0], 2000));
    ASSERT_TRUE(WaitDone(h[2], 2000));
    // Not before the three blocks' time has passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(115));
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(waveOutUnprepareHeader(out, &h[b], sizeof(WAVEHDR)), MMSYSERR_NOERROR);

    // Reset finishes a queued block at once.
    std::vector<char> slow(16000);
    WAVEHDR s{};
    s.lpData = slow.data();
    s.dwBufferLength = DWORD(slow.size());
    waveOutPrepareHeader(out, &s, sizeof s);
    ASSERT_EQ(waveOutWrite(out, &s, sizeof s), MMSYSERR_NOERROR);
    EXPECT_FALSE(WaveHeaderFlags(&s) & WHDR_DONE);
    ASSERT_EQ(waveOutReset(out), MMSYSERR_NOERROR);
    EXPECT_TRUE(WaveHeaderFlags(&s) & WHDR_DONE);
    EXPECT_EQ(waveOutClose(out), MMSYSERR_NOERROR);

    // The sink received the three blocks in order (the reset one may be cut off).
    std::ifstream in(wav, std::ios::binary);
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(file.size(), 44u + 3 * 640);
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(std::vector<char>(file.begin() + 44 + b * 640, file.begin() + 44 + (b + 1) * 640), data[b]) << b;
    std::remove(wav.c_str());
    unsetenv("QELTA_AUDIO_SINK");
}
