/*
 * Checks how an audio renderer passes PCM samples and the playing state on to the loudhailer it
 * was given. The environment variable QELTA_AUDIO_SINK selects the output, so it is set before a
 * player is made; it belongs to the whole process and outlasts a test. Objects are counted by
 * reference, and the results of Release() show who still holds one. The renderer owns its player,
 * so the player must not be used after the renderer's last Release().
 */
#include "controls/engine/AudioRenderer.h"

#include "platform/audio/Loudhailer.h"
#include "playback/RCPCMAudio.h"
#include "playback/ZEBGuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using Qelta::Audio::CLoudhailer;

namespace {

struct NullSink
{
    NullSink() { setenv("QELTA_AUDIO_SINK", "null", 1); }
};

std::string ErrorText(ZEB::ErrorPtr const &error)
{
    // The buffer starts as an empty string, so a null error gives empty text.
    char text[256] = "";
    if (error)
        error->GetAsciiString(text, sizeof text);
    return text;
}

}  // namespace

TEST(AudioRenderer, QueuesPcmOnlyAndFollowsThePlayingState)
{
    NullSink sink;
    auto *player = new CLoudhailer(nullptr);
    // The player is started first, so the silence checked below must come from the renderer's
    // constructor.
    player->StartPlayer(0);
    auto *renderer = new AudioRenderer(player);   // a new renderer starts silent
    EXPECT_FALSE(player->IsPlaying());
    ZEB::IPtr<ZEB::IUnknown> asked;
    ASSERT_FALSE(renderer->QueryInterface(ZEB::IID_IAudioRenderer, &asked));
    EXPECT_EQ(dynamic_cast<ZEB::IAudioRenderer *>(asked.get()), static_cast<ZEB::IAudioRenderer *>(renderer));
    // This reference has to go before the end, or the last Release() of the renderer would not
    // return 0.
    asked.reset();

    // A sample without PCM audio: nothing queued, success.
    RCSample *plain = new RCSample(16, 0);
    unsigned short stream = 1;
    EXPECT_FALSE(renderer->PlayAudioSample(plain->GetISample(), stream, true, 0, 0));
    EXPECT_EQ(player->Queued(), 0u);
    plain->Release();
    EXPECT_FALSE(renderer->PlayAudioSample(nullptr, stream, true, 0, 0));

    // PCM audio is queued from the byte offset, and the renderer keeps no reference.
    auto *pcm = new RCPCMAudio(100, 1, 2, 0);
    EXPECT_FALSE(renderer->PlayAudioSample(pcm->GetISample(), stream, true, 0, 50));
    EXPECT_EQ(player->Queued(), 1u);
    EXPECT_FALSE(renderer->PlayAudioSample(pcm->GetISample(), stream, true, 0, 200));   // past its end
    EXPECT_EQ(player->Queued(), 1u);
    EXPECT_EQ(pcm->Release(), 0u);

    EXPECT_FALSE(renderer->SetAudioPlayingState(true, 0));
    EXPECT_TRUE(player->IsPlaying());
    EXPECT_FALSE(renderer->SetAudioPlayingState(false, 10));
    EXPECT_FALSE(renderer->SetAudioPlayingState(false, 10));   // a second stop is harmless
    EXPECT_FALSE(player->IsPlaying());
    EXPECT_EQ(renderer->Release(), 0u);   // frees the player
}

TEST(AudioRenderer, WithoutAPlayerTheStateCannotBeSet)
{
    auto *renderer = new AudioRenderer(nullptr);
    ZEB::ErrorPtr error = renderer->SetAudioPlayingState(true, 0);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->GetErrorCode(), ZEB::IZEBError::ZEB_E_GENERICEXCEPTION);
    EXPECT_NE(ErrorText(error).find("AudioRenderer::SetAudioPlayingState(): no audio player to set run state on"),
              std::string::npos)
        << ErrorText(error);
    error.reset();
    auto *pcm = new RCPCMAudio(10, 1, 1, 0);
    unsigned short stream = 1;
    // Without a player a PCM sample is dropped and still counts as success; only setting the state
    // is an error.
    EXPECT_FALSE(renderer->PlayAudioSample(pcm->GetISample(), stream, false, 0, 0));
    pcm->Release();
    renderer->Release();
}

TEST(AudioRenderer, APlayerForAWindowWithoutSoundRaisesToTheCreator)
{
    setenv("QELTA_AUDIO_SINK", "wav:/nonexistent/folder/out.wav", 1);
    EXPECT_THROW(new DXAudioRenderer(nullptr), Qelta::Audio::LoudhailerError);
    // Put back to the null output, because the variable would otherwise make players in later
    // tests fail too.
    setenv("QELTA_AUDIO_SINK", "null", 1);
}
