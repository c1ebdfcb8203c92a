#include "playback/CompositorFactory.h"

#include "playback/Compositors.h"

std::unique_ptr<SampleCompositor> CreateVideoCompositor(Controller *controller, CompositionHost *composition,
                                                        int startThread)
{
    return std::make_unique<VideoSampleCompositor>(controller, composition, startThread);
}

std::unique_ptr<SampleCompositor> CreateAudioCompositor(Controller *controller, CompositionHost *composition,
                                                        int startThread)
{
    return std::make_unique<AudioSampleCompositor>(controller, composition, startThread);
}
