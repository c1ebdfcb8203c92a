// The audio input device and its queue, on the test devices of platform/dsound.
#include "capture/AudioInput.h"
#include "capture/WaveFile.h"
#include "platform/win32/Clock.h"
#include "platform/win32/ThreadMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

using namespace Qelta::Audio;

namespace {

struct TestDevice
{
    explicit TestDevice(std::string const &setting) { ::setenv("QELTA_AUDIO_SIM", setting.c_str(), 1); }
    ~TestDevice() { ::unsetenv("QELTA_AUDIO_SIM"); }
};

std::vector<std::uint8_t> Block(std::size_t n, int seed)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(i * 31 + std::size_t(seed) * 7);
    return b;
}

TEST(AudioInput, DevicesAndTheFormatsTheyTake)
{
    struct Case
    {
        char const *setting;
        int rate, bits, channels;
        char const *text;
        std::uint32_t chunk, buffer, slot;
    };
    Case const cases[] = {
        {"tone:440,300,700", 8000, 8, 1, "8000Hz, 8-bit Mono\n", 1024, 4096, 4096},
        {"tone:440,300,700,48000,16,2", 48000, 16, 2, "48000Hz, 16-bit Stereo\n", 24000, 96000, 24000},
        {"tone:440,300,700,22050,16,1", 22050, 16, 1, "22050Hz, 16-bit Mono\n", 5512, 22048, 5512},
        {"tone:440,300,700,11025,8,2", 11025, 8, 2, "11025Hz, 8-bit Stereo\n", 2756, 11024, 4096},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(c.setting);
        TestDevice sim(c.setting);
        CEarshot input;
        std::list<_AudioDevice> devices;
        input.GetAudioDevices(devices);
        ASSERT_EQ(1u, devices.size());  // the default entry, without a GUID, is not listed
        EXPECT_EQ(c.setting, devices.front().name);
        EXPECT_EQ("", input.GetSelectedAudioDevice());
        input.SetAudioDevice(devices.front().name);
        EXPECT_EQ(c.setting, input.GetSelectedAudioDevice());
        EXPECT_FALSE(input.isReadyToRun());
        std::list<AudioWaveFormat> formats;
        ASSERT_TRUE(input.GetInputFormats(formats));
        ASSERT_EQ(1u, formats.size());
        EXPECT_EQ(c.rate, formats.front().sampleRate);
        EXPECT_EQ(c.bits, formats.front().bitsPerSample);
        EXPECT_EQ(c.channels, formats.front().channels);
        EXPECT_EQ(c.text, formats.front().text);
        ASSERT_TRUE(input.SetInputFormat(formats.front()));
        EXPECT_TRUE(input.isReadyToRun());
        EXPECT_EQ(c.chunk, input.ChunkSize());
        EXPECT_EQ(c.buffer, input.BufferSize());
        EXPECT_EQ(c.slot, input.SlotSize());
        // A format the device does not take leaves it ready but without a buffer.
        EXPECT_FALSE(input.SetInputFormat(AudioWaveFormat(c.rate == 8000 ? 44100 : 8000, 8, 1)));
        EXPECT_TRUE(input.isReadyToRun());
    }
}

TEST(AudioInput, ErrorsOfSelectionAndStart)
{
    TestDevice sim("tone:440,300,700");
    CEarshot input;
    try {
        input.SetAudioDevice("no such device");
        ADD_FAILURE();
    } catch (EarshotError const &e) {
        EXPECT_EQ(EarshotError::eDeviceNotFound, e.code());
        EXPECT_EQ("Audio Device not found!", e.message());
    }
    try {
        input.StartRunning();
        ADD_FAILURE();
    } catch (EarshotError const &e) {
        EXPECT_EQ(EarshotError::eNotReady, e.code());
    }
    std::list<AudioWaveFormat> formats;
    try {
        input.GetInputFormats(formats);  // no device opened yet
        ADD_FAILURE();
    } catch (EarshotError const &e) {
        EXPECT_EQ(EarshotError::eNoInputFormats, e.code());
    }
}

TEST(AudioInput, QueueInOrderAndDrained)
{
    TestDevice sim("tone:440,300,700");
    CEarshot input;
    ManagedBufferPtrType empty = input.GetData();
    EXPECT_EQ(0u, empty.size());
    EXPECT_EQ(nullptr, empty.get());

    auto a = Block(1024, 1), b = Block(2048, 2), c = Block(1024, 3);
    std::uint32_t written = 0;
    ASSERT_TRUE(input.Write(1024, a.data(), &written));
    EXPECT_EQ(1024u, written);
    input.Write(2048, b.data(), nullptr);
    input.Write(1024, c.data(), nullptr);
    ManagedBufferPtrType all = input.GetData();
    ASSERT_EQ(4096u, all.size());
    EXPECT_EQ(0, std::memcmp(all.get(), a.data(), 1024));
    EXPECT_EQ(0, std::memcmp(all.get() + 1024, b.data(), 2048));
    EXPECT_EQ(0, std::memcmp(all.get() + 3072, c.data(), 1024));
    EXPECT_EQ(0u, input.GetData().size());

    input.Write(1024, a.data(), nullptr);
    input.Write(2048, b.data(), nullptr);
    ManagedBufferPtrType first = input.PopData(), second = input.PopData();
    ASSERT_EQ(1024u, first.size());
    ASSERT_EQ(2048u, second.size());
    EXPECT_EQ(0, std::memcmp(first.get(), a.data(), 1024));
    EXPECT_EQ(0, std::memcmp(second.get(), b.data(), 2048));
    EXPECT_EQ(0u, input.PopData().size());

    // A block that a consumer still holds is never written over by a later one.
    std::vector<std::uint8_t> const kept(first.get(), first.get() + 1024);
    for (int i = 0; i < 1500; ++i) {
        input.Write(1024, c.data(), nullptr);
        input.PopData();
    }
    EXPECT_EQ(0, std::memcmp(first.get(), kept.data(), 1024));
}

TEST(AudioInput, FullQueueDropsAndCounts)
{
    TestDevice sim("tone:440,300,700");
    CEarshot input;
    auto a = Block(4096, 4);
    for (int i = 0; i < 1005; ++i)
        input.Write(4096, a.data(), nullptr);
    EXPECT_EQ(6u, input.DroppedBlocks());  // 999 fit: one slot stays free
    EXPECT_EQ(999u * 4096u, input.GetData().size());
    input.Write(4096, a.data(), nullptr);
    EXPECT_EQ(4096u, input.GetData().size());
}

struct Scaled
{
    explicit Scaled(double f) { ProcessClock::InstallScaled(f); }
    ~Scaled() { ProcessClock::InstallReal(); }
};

TEST(AudioInputThreads, CapturesAWaveFileWholeAndStops)
{
    char dir[] = "/tmp/audioinXXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    std::string const path = std::string(dir) + "/source.wav";
    std::vector<std::uint8_t> const samples = Block(6000, 9);
    {
        WAVEFORMATEX format{1, 1, 8000, 8000, 1, 8, 0};
        CWaveFile w;
        ASSERT_EQ(S_OK, w.Open(path.c_str(), &format, CWaveFile::eWriteFile));
        UINT written = 0;
        ASSERT_EQ(S_OK, w.Write(UINT(samples.size()), samples.data(), &written));
        ASSERT_EQ(S_OK, w.Close());
    }
    Scaled fast(8);
    TestDevice sim("wav:" + path);
    CEarshot input;
    input.SetAudioDevice("wav:" + path);
    ASSERT_TRUE(input.SetInputFormat(AudioWaveFormat(8000, 8, 1)));
    std::thread capture([&] { input.StartRunning(); });
    std::vector<std::uint8_t> got;
    std::vector<std::uint32_t> blocks;
    while (got.size() < 8192) {
        ManagedBufferPtrType b = input.PopData();
        if (b.size() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        blocks.push_back(b.size());
        got.insert(got.end(), b.get(), b.get() + b.size());
    }
    input.StopRunning();
    capture.join();
    EXPECT_FALSE(input.CaptureThreadId());
    for (std::uint32_t n : blocks) {
        EXPECT_EQ(0u, n % 1024);  // whole chunks, one to four at a time
        EXPECT_LE(n, 4096u);
    }
    ASSERT_GE(got.size(), samples.size());
    EXPECT_EQ(0, std::memcmp(got.data(), samples.data(), samples.size()));
    for (std::size_t i = samples.size(); i < got.size(); ++i)
        ASSERT_EQ(0x80, got[i]) << i;  // then silence
    try {
        input.StartRunning();  // an object captures once
        ADD_FAILURE();
    } catch (EarshotError const &e) {
        EXPECT_EQ(EarshotError::eAlreadyRunning, e.code());
    }
    std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(AudioInputThreads, QuitMessageEndsTheLoopAndDestructionWaits)
{
    TestDevice sim("tone:440,300,700");
    auto input = std::make_unique<CEarshot>();
    input->SetAudioDevice("tone:440,300,700");
    ASSERT_TRUE(input->SetInputFormat(AudioWaveFormat(8000, 8, 1)));
    std::thread capture([&] { input->StartRunning(); });
    while (!input->CaptureThreadId())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto const posted = std::chrono::steady_clock::now();
    ASSERT_TRUE(PostThreadMessageA(input->CaptureThreadId(), WM_QUIT, 0, 0));
    capture.join();
    EXPECT_LT(std::chrono::steady_clock::now() - posted, std::chrono::seconds(5));

    // Destroyed while capturing: the loop ends and releases the device first.
    auto second = std::make_unique<CEarshot>();
    second->SetAudioDevice("tone:440,300,700");
    ASSERT_TRUE(second->SetInputFormat(AudioWaveFormat(8000, 8, 1)));
    std::thread running([&] { second->StartRunning(); });
    while (!second->CaptureThreadId())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    second->StopRunning();
    running.join();
    second.reset();
}

}  // namespace
