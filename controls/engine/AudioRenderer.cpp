/*
 * Connects the presentation engine's audio interface to a Loudhailer player that the renderer owns
 * from construction until its destructor deletes it. Samples go straight to the player's queue,
 * and the run state starts or stops the player. Playing a sample swallows the library's errors,
 * while setting the run state turns them into error objects for the caller.
 */
#include "controls/engine/AudioRenderer.h"

#include "platform/audio/Loudhailer.h"
#include "playback/QeltaException.h"
#include "playback/RCPCMAudio.h"
#include "playback/ZEBGuid.h"

using Qelta::Audio::CLoudhailer;
using Qelta::Audio::LoudhailerError;

AudioRenderer::AudioRenderer(CLoudhailer *player) : m_pOutput(player)
{
    if (m_pOutput) {
        try {
            m_pOutput->Stop();
        } catch (LoudhailerError const &) {
        }
    }
}

AudioRenderer::~AudioRenderer()
{
    if (m_pOutput) {
        try {
            m_pOutput->Stop();
        } catch (LoudhailerError const &) {
        }
        // Stopped first, and a failing stop is swallowed: an exception must not leave a
        // destructor, and the delete has to follow either way.
        delete m_pOutput;
        m_pOutput = nullptr;
    }
}

ZEB::ErrorPtr AudioRenderer::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_IAudioRenderer)
        return Answer(static_cast<ZEB::IUnknown *>(static_cast<ZEB::IAudioRenderer *>(this)), out);
    return RefCountedObject::QueryInterface(iid, out);
}

ZEB::ErrorPtr AudioRenderer::PlayAudioSample(ZEB::ISample *sample, unsigned short const &, bool syncToClock,
                                             unsigned long, unsigned long byteOffset)
{
    if (!sample)
        return ZEB::ErrorPtr();
    // This reference keeps the sample alive until the call ends, as pcm is taken from it without a
    // reference of its own.
    ZEB::IPtr<ZEB::ISample> held = ZEB::IPtr<ZEB::ISample>::share(sample);
    // A sample that does not hold PCM audio gives null here and is dropped, still with success.
    auto *pcm = dynamic_cast<RCPCMAudio *>(static_cast<RCSample *>(sample->GetRCSample()));
    if (pcm && m_pOutput) {
        try {
            m_pOutput->QueueData(pcm, static_cast<std::uint32_t>(byteOffset), syncToClock);
        } catch (LoudhailerError const &) {
        }
    }
    return ZEB::ErrorPtr();
}

ZEB::ErrorPtr AudioRenderer::SetAudioPlayingState(bool playing, unsigned long time)
{
    if (!m_pOutput)
        return MakeError(IS_GenericException, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION,
                         ZEBParam("AudioRenderer::SetAudioPlayingState(): no audio player to set run state on"));
    try {
        if (playing)
            m_pOutput->StartPlayer(static_cast<std::uint32_t>(time));
        else
            m_pOutput->Stop();
    } catch (LoudhailerError const &) {
        return MakeError(IS_GenericException, ZEB::IZEBError::ZEB_E_GENERICEXCEPTION,
                         ZEBParam("AudioRenderer::SetAudioPlayingState(): exception while trying to set audio "
                                  "player's run state"));
    }
    return ZEB::ErrorPtr();
}

// The player is made before the base constructor runs, so its exception leaves no half-built
// renderer behind.
DXAudioRenderer::DXAudioRenderer(HWND window) : AudioRenderer(new CLoudhailer(window)) {}
