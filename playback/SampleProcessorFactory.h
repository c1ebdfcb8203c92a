#pragma once
// Where the presentation's processors come from: one factory per stream kind, choosing the
// processor class by type name, kept apart from the base class that all of them derive from.
#include "playback/SampleProcessor.h"

#include <string>

class StreamHeader;

// Factories: the processor already kept under the header's stream name (*created false), or a
// new one chosen by the type name's part before "::" (*created true). An unknown type part
// throws QeltaException (code 1, the whole type name); no memory, std::bad_alloc.
SampleProcessor *CreateVideoProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header,
                                      bool *created = nullptr);
SampleProcessor *CreateAudioProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header,
                                      bool *created = nullptr);
SampleProcessor *CreateControlProcessor(SampleProcessorController *controller, SampleCache *cache,
                                        std::string const &typeName, StreamHeader const *header,
                                        bool *created = nullptr);
SampleProcessor *CreatePassThroughProcessor(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header,
                                            bool *created = nullptr);

// The control-stream decoder and the FOURCC video decompressors live in their own files and
// sign in here, so that the factories do not depend on them. A creator returns null when it
// cannot make the processor. Until the control-stream decoder signs in, its type is unknown;
// until a video decompressor does, the compressed video types end in std::bad_alloc.
typedef SampleProcessor *(*SampleProcessorCreator)(SampleProcessorController *controller, SampleCache *cache,
                                                   StreamHeader const *header);
void SetControlStreamDecoderCreator(SampleProcessorCreator creator);
void SetVideoDecompressorCreator(SampleProcessorCreator creator);
// The FOURCC choice among the video decompressors: null when none fits (or none signed in).
SampleProcessor *CreateVideoDecompressor(SampleProcessorController *controller, SampleCache *cache,
                                         StreamHeader const *header);
