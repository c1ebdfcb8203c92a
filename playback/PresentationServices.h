#pragma once
// What the controller asks of the presentation that owns it: the host's clock, stream switches,
// player control and the host's outputs. RendererPlugin implements it, so that the controller
// does not need the presentation's class. Errors are as RendererPlugin states them.
#include "playback/ZEBInterfaces.h"

#include <cstdint>
#include <string>

class RCBitmap;
class RCPCMAudio;

class PresentationServices
{
public:
    virtual std::uint32_t getCurrentPresentationTime() = 0;
    virtual void disableStream(unsigned short stream) = 0;
    virtual void enableStream(unsigned short stream, long time) = 0;
    virtual bool openURLInBrowser(std::string const &url, std::string &frame) = 0;
    virtual bool startPlayback() = 0;
    virtual bool stopPlayback() = 0;
    virtual bool pausePlayback() = 0;
    virtual bool seekPlayback(unsigned long time) = 0;
    virtual ZEB::IPresentationControl::tagPlaybackState GetRealPlayState() = 0;
    virtual void BlitBitmap(RCBitmap *bitmap, std::uint32_t a1, std::uint32_t a2, std::uint32_t a3, std::uint32_t a4,
                            std::uint32_t a5, std::uint32_t a6, std::uint32_t a7, std::uint32_t a8) = 0;
    virtual void playAudioSample(unsigned short stream, bool syncToClock, unsigned long time, RCPCMAudio *sample,
                                 unsigned long byteOffset) = 0;
    virtual void SetAudioPlayingState(bool playing, unsigned long time) = 0;
    virtual ZEB::ErrorPtr setSiteSize(unsigned long width, unsigned long height) = 0;
    virtual void videoSurfaceRealtimeRenderComplete() = 0;
    virtual ZEB::IPtr<ZEB::IVideoSurface> getVideoSurface() = 0;
    virtual std::uint16_t GetFrameDepth() const = 0;

protected:
    ~PresentationServices() = default;
};
