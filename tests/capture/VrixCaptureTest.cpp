// "vrix capture" on the simulated head, killed with SIGKILL while it records.
#include "container/file/VRIX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef QELTA_VRIX

namespace {

struct Planes : Vrix::VrixReadCallback
{
    std::vector<int> lenses;  // lenses of one time with all four planes
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        bool whole = true;
        for (int p = 0; p < 4; ++p)
            whole = whole && h.GetColorPlaneSize(static_cast<local::tagColorPlaneIdType>(p)) > 0;
        if (whole)
            lenses.push_back(h.GetCCD());
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}
};

}  // namespace

TEST(VrixCapture, KilledMidRecordingKeepsEveryFrameItReported)
{
    char folder[] = "/tmp/qelta-vrix-capture-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const out = std::string(folder) + "/killed.vrix";
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        setenv("QELTA_LADYBUG_SIM", "default", 1);
        execl(QELTA_VRIX, QELTA_VRIX, "capture", out.c_str(), "--gps", "47.5,-122.25", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    std::FILE *lines = fdopen(pipeFd[0], "r");
    std::vector<unsigned> reported;
    unsigned frame = 0, ms = 0;
    while (reported.size() < 6 && std::fscanf(lines, "frame %u %u\n", &frame, &ms) == 2)
        reported.push_back(frame);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    ASSERT_EQ(reported.size(), 6u);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string const repair = std::string(QELTA_VRIX " repair ") + out + " > /dev/null 2>&1";
    std::system(repair.c_str());
    Vrix::CVRIX file(out.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    // Frame n lies at (n - first) x 1000 / 7.5 ms; each reported one is whole.
    std::set<unsigned long> whole;
    Planes read;
    while (true) {
        unsigned long const t = file.PeekNextPacketTime();
        if (!file.ReadNextFrame(&read))
            break;
        if (read.lenses.size() == 6)
            whole.insert(t);
        read.lenses.clear();
    }
    for (unsigned n : reported) {
        unsigned long const t = static_cast<unsigned long>((n - reported[0]) * 1000 / 7.5);
        EXPECT_TRUE(whole.count(t)) << "frame " << n << " at " << t << " ms is not whole in the file";
    }
    EXPECT_FALSE(file.GetGPSEntries().empty());
}

// Sound beside the frames: a test device's tone bursts (after three seconds of background, which
// the voice filter learns) become audio packets at the video time each burst began.
TEST(VrixCapture, AudioBesideTheFrames)
{
    char folder[] = "/tmp/qelta-vrixaudio-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const out = std::string(folder) + "/sound.vrix";
    std::string const command = "QELTA_LADYBUG_SIM=default QELTA_AUDIO_SIM=tone:440,300,3000 " QELTA_VRIX
                                " capture " + out + " --frames 70 --audio > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));
    Vrix::CVRIX file(out.c_str(), false, false, nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    std::vector<Vrix::AudioDataHolder> const packets = file.GetAudioDataEntries("default");
    ASSERT_GE(packets.size(), 1u);
    std::set<unsigned long> frameTimes;
    for (unsigned n = 0; n < 80; ++n)
        frameTimes.insert(static_cast<unsigned long>(n * 1000 / 7.5));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Vrix::AudioDataHolder const &p = packets[i];
        EXPECT_EQ("PCM", p.GetFormat());
        EXPECT_EQ(8000, p.GetSampleRate());
        EXPECT_EQ(8, p.GetSampleSize());
        EXPECT_EQ(1, p.GetNumChannels());
        EXPECT_TRUE(frameTimes.count(p.GetPresentationTime())) << p.GetPresentationTime() << " is no frame's time";
        // A burst and the second of hold-off after it; the last may be cut short by the end.
        EXPECT_GE(p.GetDuration(), i + 1 < packets.size() ? 1000u + 128 : 128u);
        EXPECT_LE(p.GetDuration(), 1000u + 300 + 2 * 512);
        ManagedBufferPtrType const pcm = p.GetData();
        ASSERT_GT(pcm.size(), 0u);
        unsigned low = 255, high = 0;
        for (std::uint32_t i = 0; i < pcm.size(); ++i) {
            low = std::min<unsigned>(low, pcm.get()[i]);
            high = std::max<unsigned>(high, pcm.get()[i]);
        }
        EXPECT_GT(high - low, 150u) << "the burst's tone is in the packet";
    }
    std::system((std::string("rm -rf ") + folder).c_str());
}

#endif
