/*
 * Plays PCM blocks through CLoudhailer into a WAV file or a null sink, so the byte stream can be
 * checked without sound hardware. The sink is chosen by an environment variable, which Env sets
 * before a player is constructed and puts back afterwards. Block makes samples with known bytes,
 * and the written file is taken apart with ReadFile and LE. The player lives in an inner scope, so
 * it is destroyed before its file is read.
 */
#include "platform/audio/Loudhailer.h"

#include "playback/RCPCMAudio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using Qelta::Audio::CLoudhailer;
using Qelta::Audio::LoudhailerError;

namespace {

// Sets one variable for the scope of a test.
class Env
{
public:
    // The old value is copied before anything is set, because setenv and unsetenv may invalidate
    // the pointer from getenv. A null value removes the variable for the scope.
    Env(const char *name, const char *value) : m_name(name)
    {
        const char *old = std::getenv(name);
        m_had = old != nullptr;
        if (old)
            m_old = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // m_had keeps a variable that was unset apart from one that was empty, so each goes back to
    // its own state.
    ~Env()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }

private:
    std::string m_name, m_old;
    bool m_had = false;
};

// A block of frames whose bytes count up from first.
RCPCMAudio *Block(std::uint32_t frames, std::uint16_t channels, std::uint16_t bytes, unsigned char first)
{
    // The caller owns the returned block and has to call Release on it.
    auto *a = new RCPCMAudio(frames, channels, bytes, 0);
    // The values wrap at 256: with first = 200, byte 56 is 0 again.
    for (std::uint32_t i = 0; i < frames * channels * bytes; ++i)
        a->getAudioSampleBytes()[i] = static_cast<unsigned char>(first + i);
    return a;
}

// A file that cannot be opened gives an empty vector, so the tests assert the size before they
// index into it.
std::vector<unsigned char> ReadFile(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts at the highest byte and shifts down to the lowest: the bytes 40 1F 00 00 become 0x1F40 =
// 8000. The caller makes sure that at + n lies inside b.
std::uint32_t LE(std::vector<unsigned char> const &b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// The process id keeps test runs at the same time apart. An empty TMPDIR counts as unset.
std::string TempPath(const char *name)
{
    const char *tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".wav";
}

}  // namespace

TEST(Loudhailer, WavSinkHoldsWhatWasPlayedInOrder)
{
    std::string path = TempPath("loudhailer");
    Env sink("QELTA_AUDIO_SINK", ("wav:" + path).c_str());
    std::vector<unsigned char> expected;
    {
        CLoudhailer player(nullptr);
        // Queued while stopped: held until the start.
        for (unsigned char first : {0, 100, 200}) {
            RCPCMAudio *a = Block(400, 2, 2, first);
            player.QueueData(a, 0, true);
            // 400 frames of 2 channels with 2 bytes each make 1600 bytes. They are noted before
            // Release, while the block is still held.
            expected.insert(expected.end(), a->getAudioSampleBytes(), a->getAudioSampleBytes() + 1600);
            a->Release();   // the player keeps its own copy
        }
        EXPECT_EQ(player.Queued(), 3u);
        player.StartPlayer(0);
        ASSERT_TRUE(player.WaitDrained(5000));
    }
    std::vector<unsigned char> file = ReadFile(path);
    ASSERT_EQ(file.size(), 44 + expected.size());
    // The RIFF header, field by field.
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    // The RIFF size leaves out its own 8-byte preamble: 44 - 8 = 36, plus the samples.
    EXPECT_EQ(LE(file, 4, 4), 36 + expected.size());
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(LE(file, 16, 4), 16u);
    EXPECT_EQ(LE(file, 20, 2), 1u);
    EXPECT_EQ(LE(file, 22, 2), 2u);
    EXPECT_EQ(LE(file, 24, 4), 8000u);
    // 8000 frames a second times 4 bytes a frame, the frame size that the next field holds.
    EXPECT_EQ(LE(file, 28, 4), 32000u);
    EXPECT_EQ(LE(file, 32, 2), 4u);
    EXPECT_EQ(LE(file, 34, 2), 16u);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(LE(file, 40, 4), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 44));
    // And an independent reader agrees.
    std::string check = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                        "assert (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (2, 2, 8000, 1200)\" " +
                        path;
    EXPECT_EQ(std::system(check.c_str()), 0);
    std::remove(path.c_str());
}

TEST(Loudhailer, StopDropsTheQueueAndIsHarmlessTwice)
{
    std::string path = TempPath("loudhailer-stop");
    Env sink("QELTA_AUDIO_SINK", ("wav:" + path).c_str());
    {
        CLoudhailer player(nullptr);
        RCPCMAudio *a = Block(100, 1, 1, 0);
        player.QueueData(a, 0, false);
        // The block queued so far must vanish here; if it survived, the file would hold 200 sample
        // bytes and not 100.
        player.Stop();
        player.Stop();
        EXPECT_EQ(player.Queued(), 0u);
        EXPECT_FALSE(player.IsPlaying());
        player.StartPlayer(0);
        player.QueueData(a, 0, false);
        ASSERT_TRUE(player.WaitDrained(5000));
        a->Release();
    }
    std::vector<unsigned char> file = ReadFile(path);
    ASSERT_EQ(file.size(), 44u + 100u);   // only the block queued after the start
    EXPECT_EQ(LE(file, 22, 2), 1u);
    EXPECT_EQ(LE(file, 34, 2), 8u);
    std::remove(path.c_str());
}

TEST(Loudhailer, RefusedSinksAndLayouts)
{
    {
        Env sink("QELTA_AUDIO_SINK", nullptr);
        // With no sink named, the player turns to the PulseAudio server. This address leads to no
        // socket, so construction throws and no silent player comes about.
        Env server("PULSE_SERVER", "unix:/nonexistent/qelta-no-sound-server");
        Env autospawn("PULSE_AUTOSPAWN", "no");
        EXPECT_THROW(CLoudhailer(nullptr), LoudhailerError);
    }
    {
        Env sink("QELTA_AUDIO_SINK", "wav:/nonexistent/folder/out.wav");
        EXPECT_THROW(CLoudhailer(nullptr), LoudhailerError);
    }
    {
        Env sink("QELTA_AUDIO_SINK", "speaker");
        EXPECT_THROW(CLoudhailer(nullptr), LoudhailerError);
    }
    Env sink("QELTA_AUDIO_SINK", "null");
    CLoudhailer player(nullptr);
    // Three bytes a sample is a layout the player refuses. The refusal leaves the test's reference
    // alone, so Release is still due.
    RCPCMAudio *three = Block(10, 1, 3, 0);
    EXPECT_THROW(player.QueueData(three, 0, false), LoudhailerError);
    three->Release();
    player.QueueData(nullptr, 0, false);   // nothing to play
    EXPECT_EQ(player.Queued(), 0u);
}
