// Voice-activated recording: blocks fed to the voice filter as the capture loop feeds them,
// segments read back from the recording; and the thread objects on a test device.
#include "capture/AVVRIX.h"
#include "capture/AudioThread.h"
#include "imaging/CameraJpegHeader.h"
#include "container/file/VRIX.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <unistd.h>

using namespace Qelta::Audio;

namespace {

struct Fixture : ::testing::Test
{
    Fixture()
    {
        ::setenv("QELTA_AUDIO_SIM", "tone:440,300,700", 1);
        char pattern[] = "/tmp/audiothreadXXXXXX";
        dir = ::mkdtemp(pattern);
        path = dir + "/voice.vrix";
    }
    ~Fixture() override
    {
        ::unsetenv("QELTA_AUDIO_SIM");
        std::system(("rm -rf '" + dir + "'").c_str());
    }

    // 1024-byte blocks at 8000 Hz: noise, or a 300 Hz tone over it.
    std::vector<std::uint8_t> Block(bool voice)
    {
        std::normal_distribution<double> noise(0, 1.5);
        std::vector<std::uint8_t> b(1024);
        for (std::size_t i = 0; i < b.size(); ++i, ++sample) {
            double v = 128 + noise(random);
            if (voice)
                v += 90 * std::sin(2 * M_PI * 300 * double(sample) / 8000);
            b[i] = std::uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
        }
        return b;
    }
    // Warm-up and the two seconds of background, before recording starts.
    void Learn(CVoiceFilterInput &f)
    {
        for (int i = 0; i < 30 && !f.IsInitialized(); ++i)
            f.Write(1024, Block(false).data(), nullptr);
        ASSERT_TRUE(f.IsInitialized());
    }
    void Feed(CVoiceFilterInput &f, bool voice, int blocks, std::vector<std::uint8_t> *sent = nullptr)
    {
        for (int i = 0; i < blocks; ++i) {
            auto b = Block(voice);
            if (sent)
                sent->insert(sent->end(), b.begin(), b.end());
            f.Write(1024, b.data(), nullptr);
        }
    }
    std::vector<Vrix::AudioDataHolder> Packets()
    {
        Vrix::CVRIX r(path.c_str(), false, false, nullptr);
        return r.GetAudioDataEntries("default");
    }

    std::mt19937 random{11};
    std::uint64_t sample = 0;
    std::string dir, path;
};

using VoiceFilter = Fixture;

TEST_F(VoiceFilter, OneSegmentPerBurstWithItsHoldOff)
{
    std::vector<std::uint8_t> first, second;
    {
        Vrix::CVRIX out(path.c_str(), 1, 30.0, true, true);
        CVoiceFilterInput f;
        Learn(f);
        f.StartRecording(&out);
        EXPECT_TRUE(f.IsRecording());
        Feed(f, false, 16);          // 2 s of silence: not written
        Feed(f, true, 4, &first);    // 0.5 s of voice ...
        Feed(f, false, 8, &first);   // ... and the hold-off second of silence in the same packet
        EXPECT_TRUE(f.IsSilent());
        Feed(f, false, 8);
        Feed(f, true, 2, &second);
        Feed(f, false, 3, &second);
        f.StopRecording();           // the partial segment is written at once
        EXPECT_FALSE(f.IsRecording());
        EXPECT_EQ(0u, f.FailedWrites());
    }
    std::vector<Vrix::AudioDataHolder> const packets = Packets();
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(2048u, packets[0].GetPresentationTime());  // plain container: audio time since the start
    EXPECT_EQ(1536u, packets[0].GetDuration());
    ManagedBufferPtrType const a = packets[0].GetData();
    ASSERT_EQ(first.size(), a.size());
    EXPECT_EQ(0, std::memcmp(a.get(), first.data(), first.size()));
    EXPECT_EQ(2048u + 1536 + 1024, packets[1].GetPresentationTime());
    EXPECT_EQ(640u, packets[1].GetDuration());
    ManagedBufferPtrType const b = packets[1].GetData();
    ASSERT_EQ(second.size(), b.size());
    EXPECT_EQ(0, std::memcmp(b.get(), second.data(), second.size()));
}

// One lens image of the frame, so that the recorder's last video time moves on.
void WriteFrame(CAVVRIX &out, std::uint32_t frame)
{
    std::vector<std::uint8_t> b(GetSizeofJpegHeader(9) + 16, 0x55);
    InitializeJpegHeader(b.data(), 9);
    SetJpegCamTypeId(b.data(), local::eHX9Cam);
    SetJpegSeqNumber(b.data(), frame);
    b[b.size() - 2] = 0xFF;
    b[b.size() - 1] = 0xD9;
    ASSERT_TRUE(out.WriteCompressed(frame, 0, 0, local::eRed, b.data(), std::uint32_t(b.size())));
}

TEST_F(VoiceFilter, SegmentsOfTheEngineRecorderGoAtTheVideoTimeTheyBegan)
{
    std::string const recording = dir + "/voice.Vrix";
    {
        CAVVRIX out(recording.c_str(), 7, 1, 1, 10.0, nullptr, nullptr, true);
        CVoiceFilterInput f;
        Learn(f);
        f.StartRecording(&out);
        WriteFrame(out, 0);
        WriteFrame(out, 40);  // the last video buffer is at 4000 ms
        Feed(f, true, 3);
        for (std::uint32_t frame = 41; frame < 80; ++frame)
            WriteFrame(out, frame);  // the voice goes on while video is written
        Feed(f, true, 20);
        Feed(f, false, 8);
        // A segment longer than the queue: its pieces follow each other in time.
        WriteFrame(out, 100);
        Feed(f, true, 1100);
        f.StopRecording();
    }
    Vrix::CVRIX r(recording.c_str(), false, false, nullptr);
    std::vector<Vrix::AudioDataHolder> const packets = r.GetAudioDataEntries("default");
    ASSERT_EQ(3u, packets.size());
    EXPECT_EQ(4000u, packets[0].GetPresentationTime());
    EXPECT_EQ(31u * 128, packets[0].GetDuration());
    EXPECT_EQ(10000u, packets[1].GetPresentationTime());
    EXPECT_EQ(128000u, packets[1].GetDuration());
    EXPECT_EQ(138000u, packets[2].GetPresentationTime());
}

TEST_F(VoiceFilter, LongSegmentIsWrittenWholeInPieces)
{
    std::vector<std::uint8_t> sent;
    {
        Vrix::CVRIX out(path.c_str(), 1, 30.0, true, true);
        CVoiceFilterInput f;
        Learn(f);
        f.StartRecording(&out);
        Feed(f, true, 1200, &sent);  // 153.6 s of voice: more than a queue of 1000 blocks
        f.StopRecording();
    }
    std::vector<Vrix::AudioDataHolder> const packets = Packets();
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(0u, packets[0].GetPresentationTime());
    EXPECT_EQ(128000u, packets[0].GetDuration());
    EXPECT_EQ(128000u, packets[1].GetPresentationTime());
    EXPECT_EQ(25600u, packets[1].GetDuration());
    std::vector<std::uint8_t> got;
    for (auto const &p : packets) {
        ManagedBufferPtrType const d = p.GetData();
        got.insert(got.end(), d.get(), d.get() + d.size());
    }
    EXPECT_EQ(sent, got);
}

TEST_F(VoiceFilter, HoldOffAndSquelchSettings)
{
    CVoiceFilterInput f;
    EXPECT_EQ(1000, f.GetHoldOffTime());
    f.SetHoldOffTime(500);
    EXPECT_EQ(500, f.GetHoldOffTime());
    EXPECT_EQ(128u, f.BytesToMilliseconds(1024));
    f.SetHoldOffTime(std::numeric_limits<int>::max());  // 64-bit arithmetic, clamped
    EXPECT_GT(f.GetHoldOffTime(), 500);
    EXPECT_THROW(f.SetSquelch(11), EarshotError);
    f.SetSquelch(7);
    EXPECT_EQ(7, f.GetSquelch());
    EXPECT_EQ(0u, f.PopData().size());
}

using AudioThreadThreads = Fixture;

TEST_F(AudioThreadThreads, RecordsBurstsFromTheDeviceAndStopsMidSegment)
{
    // Three seconds of noise first, so that learning hears no burst.
    ::setenv("QELTA_AUDIO_SIM", "tone:440,300,3000", 1);
    ProcessClock::InstallScaled(10);
    {
        Vrix::CVRIX out(path.c_str(), 1, 30.0, true, true);
        CAudioThread audio;
        EXPECT_TRUE(audio.IsRunning());
        // Warm-up and learning take three seconds of sound: 0.3 s here.
        for (int i = 0; i < 500 && !audio.IsInitialized(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(audio.IsInitialized());
        audio.SetHoldOffTime(200);
        audio.StartRecording(&out);
        EXPECT_TRUE(audio.IsRecording());
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // three or four bursts
        audio.StopRecording();
        audio.StartRecording(&out);  // destroyed mid-segment: that one is not written
    }
    ProcessClock::InstallReal();
    std::vector<Vrix::AudioDataHolder> const packets = Packets();
    ASSERT_GE(packets.size(), 2u);
    for (std::size_t i = 1; i < packets.size(); ++i)
        EXPECT_GT(packets[i].GetPresentationTime(), packets[i - 1].GetSampleEndTime() - 1);
    for (auto const &p : packets) {
        EXPECT_GE(p.GetDuration(), 128u);
        EXPECT_LE(p.GetDuration(), 300u + 200 + 512);  // a burst, the hold-off, block rounding
    }
}

TEST_F(AudioThreadThreads, EarshotThreadQueuesEverything)
{
    ProcessClock::InstallScaled(10);
    {
        CEarshotThread thread;
        std::uint32_t total = 0;
        for (int i = 0; i < 500 && total < 8192; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            total += thread.GetData().size();
        }
        EXPECT_GE(total, 8192u);
        EXPECT_EQ(0u, total % 1024);
    }
    ProcessClock::InstallReal();
}

}  // namespace
