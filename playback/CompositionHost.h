#pragma once
// What the compositors ask of the presentation beyond the loop's CompositorController: its size
// and depth, the host's surface, and the backs of the render queues. The controller implements
// it, so that the compositors need neither the controller's class nor the presentation's.
#include "playback/ZEBInterfaces.h"

#include <cstdint>

class InteractivityHost;
class OSIndependentEvent;
class RCBitmap;
class RCPCMAudio;
class RefCountedObject;

class CompositionHost
{
public:
    virtual std::uint32_t getPresentationWidth() const = 0;
    virtual std::uint32_t getPresentationHeight() const = 0;
    virtual std::uint16_t getFrameDepth() const = 0;
    // The host's surface, empty when none is set.
    virtual ZEB::IPtr<ZEB::IVideoSurface> getVideoSurface() = 0;
    // What the walks of the rule tree are given.
    virtual InteractivityHost *getInteractivityHost() = 0;
    // rules is the rule tree the frame was composed with.
    virtual bool putVideoSampleOnBack(long time, RCBitmap *frame, RefCountedObject *rules,
                                      OSIndependentEvent *unblock) = 0;
    virtual bool putAudioSampleOnBack(unsigned long time, RCPCMAudio *sample, unsigned long startOffset,
                                      OSIndependentEvent *unblock) = 0;
    virtual void realtimeRenderComplete() = 0;

protected:
    ~CompositionHost() = default;
};
