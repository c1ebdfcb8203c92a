#pragma once
// Makes the presentation's two compositors, so that the controller knows them only as the loop's
// SampleCompositor.
#include "playback/SampleCompositor.h"

#include <memory>

class CompositionHost;

// The controller is both hosts: of the loop and of the composition. startThread 1: the thread
// starts once the compositor is complete.
std::unique_ptr<SampleCompositor> CreateVideoCompositor(Controller *controller, CompositionHost *composition,
                                                        int startThread);
std::unique_ptr<SampleCompositor> CreateAudioCompositor(Controller *controller, CompositionHost *composition,
                                                        int startThread);
