#pragma once
// The presentation's audio output: hands its PCM samples to the audio library's player and
// starts and stops the player with the presentation. No queue, clock or format of its own.
#include "playback/RefCountedObject.h"
#include "playback/ZEBInterfaces.h"
#include "platform/win32/Types.h"

namespace Qelta {
namespace Audio {
class CLoudhailer;
}
}  // namespace Qelta

class AudioRenderer : public RefCountedObject, public virtual ZEB::IAudioRenderer
{
public:
    // Takes the player over and stops it (a new renderer starts silent), ignoring its error.
    explicit AudioRenderer(Qelta::Audio::CLoudhailer *player);

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;
    std::uint32_t AddRef() const override { return RefCountedObject::AddRef(); }
    std::uint32_t Release() const override { return RefCountedObject::Release(); }
    operator ZEB::IUnknown *() override { return static_cast<ZEB::IAudioRenderer *>(this); }

    // Queues the sample's PCM audio with the fourth value and the second as a flag; always
    // success (the library's errors are swallowed).
    ZEB::ErrorPtr PlayAudioSample(ZEB::ISample *sample, unsigned short const &stream, bool syncToClock,
                                  unsigned long time, unsigned long byteOffset) override;
    ZEB::ErrorPtr SetAudioPlayingState(bool playing, unsigned long time) override;

    Qelta::Audio::CLoudhailer *Player() const { return m_pOutput; }

protected:
    ~AudioRenderer() override;

private:
    Qelta::Audio::CLoudhailer *m_pOutput;
};

// An audio renderer whose player is made for a window; the library's error reaches the creator.
class DXAudioRenderer : public AudioRenderer
{
public:
    explicit DXAudioRenderer(HWND window);

protected:
    ~DXAudioRenderer() override = default;
};
