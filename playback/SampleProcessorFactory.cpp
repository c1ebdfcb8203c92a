/*
 * Finds or makes the processor for a stream. The four public factories differ only in the
 * FactoryKind they hand to CreateProcessor, which first asks the controller for a processor under
 * the header's stream name and otherwise picks a class by type name. Control-stream and PAN types
 * go through two process-wide creator pointers, which must be set before such a stream is asked
 * for. The four factories report failure by exception and do not return null, whereas
 * CreateVideoDecompressor answers null.
 */
#include "playback/SampleProcessorFactory.h"

#include "playback/JpegDecompressor.h"
#include "playback/QeltaException.h"
#include "playback/SimpleProcessors.h"
#include "playback/StreamHeader.h"

#include <atomic>
#include <new>

namespace {

// Atomic, so that signing in and creating may happen on different threads. The null is a constant
// initialiser, in place before dynamic initialisation, so a creator signed in by another file's
// static initialiser is not overwritten afterwards.
std::atomic<SampleProcessorCreator> g_controlStreamDecoderCreator{nullptr};
std::atomic<SampleProcessorCreator> g_videoDecompressorCreator{nullptr};

}  // namespace

void SetControlStreamDecoderCreator(SampleProcessorCreator creator)
{
    g_controlStreamDecoderCreator.store(creator);
}

void SetVideoDecompressorCreator(SampleProcessorCreator creator)
{
    g_videoDecompressorCreator.store(creator);
}

SampleProcessor *CreateVideoDecompressor(SampleProcessorController *controller, SampleCache *cache,
                                         StreamHeader const *header)
{
    // Loaded once into a local, so that the null test and the call use the same pointer even if
    // another thread stores a different one in between.
    SampleProcessorCreator const creator = g_videoDecompressorCreator.load();
    return creator ? creator(controller, cache, header) : nullptr;
}

namespace {

// Selects which type parts are accepted: an uncompressed bitmap is known to the video and
// pass-through factories, but makes the audio and control factories throw.
enum FactoryKind { eVideoFactory, eAudioFactory, eControlFactory, ePassThroughFactory };

SampleProcessor *CreateControlStreamDecoder(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header)
{
    SampleProcessorCreator const creator = g_controlStreamDecoderCreator.load();
    if (!creator)
        throw QeltaException(IS_unrecogonizedstreamtype, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                             ZEBParam(typeName.c_str()));
    SampleProcessor *processor = creator(controller, cache, header);
    if (!processor)
        throw std::bad_alloc();
    return processor;
}

// *created is written only on the two successful returns; when an exception leaves, it keeps its
// old value.
SampleProcessor *CreateProcessor(FactoryKind kind, SampleProcessorController *controller, SampleCache *cache,
                                 std::string const &typeName, StreamHeader const *header, bool *created)
{
    // The lookup goes by stream name alone: kind and typeName are not compared with the processor
    // found. Without a controller or a header the lookup is skipped and a new processor is made.
    if (controller && header) {
        if (SampleProcessor *existing = controller->getProcessorByStreamName(header->getStreamName())) {
            if (created)
                *created = false;
            return existing;
        }
    }

    // "stream type: control stream::x" is cut at position 27, which leaves exactly ZEB::sControl.
    // The single colon after "stream type" does not match the two-character separator. A name
    // without a separator is compared whole.
    std::string::size_type const cut = typeName.find(ZEB::sTypenamePartSeparator);
    std::string const part = cut == std::string::npos ? typeName : typeName.substr(0, cut);

    SampleProcessor *processor = nullptr;
    switch (kind) {
    case eVideoFactory:
        if (part == ZEB::sTestBitmap)
            processor = new TestBitmapDecompressor(controller, cache);
        else if (part == ZEB::sUncompressedBitmap)
            processor = new UncompressedBitmapDecompressor(controller, cache, header ? header->getStreamId() : 0);
        else if (part == ZEB::sPANAudioVideo || part == ZEB::sPANPanoramicAudioVideo) {
            // Null is caught here because the check after the switch would report an unknown type,
            // although the type was recognised and only its decompressor could not be made.
            processor = CreateVideoDecompressor(controller, cache, header);
            if (!processor)
                throw std::bad_alloc();
        } else if (part == ZEB::sControl)
            processor = CreateControlStreamDecoder(controller, cache, typeName, header);
        else if (part == ZEB::sJpegVideo)
            processor = new JpegDecompressor(controller, cache, header);
        else if (part == ZEB::sLensSampleStream)
            processor = new LensDecompressor(controller, cache, header);
        break;
    case eAudioFactory:
        if (part == ZEB::sAudio)
            processor = new PCMAudioSampleProcessor(controller, cache);
        break;
    case eControlFactory:
        if (part == ZEB::sControl)
            processor = CreateControlStreamDecoder(controller, cache, typeName, header);
        break;
    case ePassThroughFactory:
        if (part == ZEB::sPassThroughSampleProcessor)
            processor = new PassThroughSampleProcessor(controller, cache, header);
        else if (part == ZEB::sLensSampleStream)
            processor = new LensDecompressor(controller, cache, header);
        else if (part == ZEB::sUncompressedBitmap)
            processor = new UncompressedBitmapDecompressor(controller, cache, header ? header->getStreamId() : 0);
        break;
    }
    // Still null when no branch of the kind matched. The comparisons are exact, so a different
    // case or an extra space ends here too.
    if (!processor)
        throw QeltaException(IS_unrecogonizedstreamtype, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                             ZEBParam(typeName.c_str()));
    if (created)
        *created = true;
    return processor;
}

}  // namespace

SampleProcessor *CreateVideoProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eVideoFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreateAudioProcessor(SampleProcessorController *controller, SampleCache *cache,
                                      std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eAudioFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreateControlProcessor(SampleProcessorController *controller, SampleCache *cache,
                                        std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(eControlFactory, controller, cache, typeName, header, created);
}

SampleProcessor *CreatePassThroughProcessor(SampleProcessorController *controller, SampleCache *cache,
                                            std::string const &typeName, StreamHeader const *header, bool *created)
{
    return CreateProcessor(ePassThroughFactory, controller, cache, typeName, header, created);
}
