/*
 * Declares the abstract boundary through which a host drives a presentation. The host gets an
 * IPresentation from the factory, hands it a control object, a video surface and an audio
 * renderer, and registers streams, passing an IStreamControl for each and getting an IStream back.
 * Samples come from the two Create calls, travel as ISample pointers and enter a stream through
 * IStream::AddSample, while time, seek, pause, step and mouse events arrive through the handler
 * methods. Objects are handed out in IPtr holders, so the reference travels with the pointer, and
 * the return value is left free for the error.
 */
#pragma once
// The presentation as the host sees it: ZEB::IPresentation, one ZEB::IStream per registered
// stream, and the library's only creation function ZEB::ZEBCreateInstance. Every operation that
// returns an error pointer returns failures as error objects; nothing is thrown out of them.
#include "platform/win32/Bitmap.h"
#include "playback/ZEBInterfaces.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

namespace local {
// A forward declaration is enough, since the header only passes a shared_ptr to this type by
// reference; code that creates or uses a sensor needs the full definition.
class SensorCLockedPtr;
}

namespace ZEB {

class IStream : public IUnknown
{
public:
    // The sample keeps its own reference in the presentation's cache.
    virtual ErrorPtr AddSample(long time, ISample *sample) = 0;
    virtual std::uint32_t GetStreamNumber() = 0;
    // Public and virtual, unlike the protected destructors of IUnknown and IPresentation. It takes
    // its place in the virtual table in declaration order, so moving it shifts the entries after
    // it for callers built separately.
    virtual ~IStream() = default;
    virtual operator IStream *() = 0;
};

class IPresentation : public IUnknown
{
public:
    virtual ErrorPtr SetPresentationControl(IPresentationControl *control) = 0;
    virtual ErrorPtr StopAllPresentationThreads() = 0;
    // 0 forward, 1 reverse, 2 forward cached by count.
    virtual ErrorPtr SetPlaybackMode(unsigned long mode) = 0;
    // 0 forward, 1 forward by count, 2 not playing, 3 reverse.
    virtual ErrorPtr GetPlaybackState(unsigned long *state) = 0;
    virtual ErrorPtr FlushAllStreams() = 0;
    // The numbers are taken by const reference here but by value in AddVideoStream. An
    // implementing class must repeat that exactly, because a by-value version would be a different
    // function and leave the class abstract.
    virtual ErrorPtr AddSimpleVideoStream(unsigned short const &stream, std::string const &name,
                                          std::string const &type, float const &frameRate,
                                          std::uint32_t const &endTime, std::uint32_t const &secondTime,
                                          IStreamControl *control, IPtr<IStream> *out) = 0;
    // The codec header is raw bytes without a terminator, so codecHeader and codecHeaderLength
    // must always describe the same block.
    virtual ErrorPtr AddVideoStream(unsigned short stream, std::string const &name, std::string const &type,
                                    std::string const &rendezvous, float frameRate, BITMAPINFOHEADER *format,
                                    unsigned char const *codecHeader, int codecHeaderLength, std::uint32_t endTime,
                                    std::uint32_t secondTime, IStreamControl *control, IPtr<IStream> *out) = 0;
    virtual ErrorPtr AddAudioStream(unsigned short stream, std::string const &name, std::string const &type,
                                    std::string const &rendezvous, std::uint32_t samplesPerSecond,
                                    std::uint16_t channels, std::uint16_t bitsPerSample, std::uint32_t blockValue,
                                    std::uint32_t endTime, std::uint32_t secondTime, std::uint16_t rendererStream,
                                    IStreamControl *control, IPtr<IStream> *out) = 0;
    virtual ErrorPtr AddInteractivityMarkupStream(unsigned short stream, std::string const &name,
                                                  std::string const &type, std::string const &rendezvous,
                                                  std::map<std::string, bool> const &flags, std::uint32_t endTime,
                                                  std::uint32_t secondTime, IStreamControl *control,
                                                  IPtr<IStream> *out) = 0;
    virtual ErrorPtr SetVideoSurface(IVideoSurface *surface) = 0;
    virtual ErrorPtr SetAudioRenderer(IAudioRenderer *renderer) = 0;
    virtual ErrorPtr SetSampleGenerationLeadTime(unsigned long ms) = 0;
    // The value's type is part of the name in these three setters. If they were overloads of one
    // name, a string literal would convert to bool in preference to std::string.
    virtual ErrorPtr SetGlobalVariableBool(std::string const &name, bool value) = 0;
    virtual ErrorPtr SetGlobalVariableInteger(std::string const &name, long value) = 0;
    virtual ErrorPtr SetGlobalVariableString(std::string const &name, std::string const &value) = 0;
    virtual ErrorPtr SetViewParameter(std::string const &name, double value) = 0;
    virtual ErrorPtr SetView(double heading, double pitch, double bank, double fovHorizontal,
                             double fovVertical) = 0;
    virtual ErrorPtr SetViewOrientation(double heading, double pitch, double bank) = 0;
    virtual ErrorPtr SetCalibrationObject(boost::shared_ptr<local::SensorCLockedPtr> const &sensor) = 0;
    // Where unsigned long has 64 bits, size and time can exceed what ISample reports back, as
    // GetSampleSize and GetStartTime return 32 bits: 4294967295 is the largest value they can
    // show.
    virtual ErrorPtr CreateSample(IPtr<ISample> *out, unsigned long sizeInBytes, unsigned long time) = 0;
    virtual ErrorPtr CreateBitmapSample(IPtr<IBitmapSample> *out, unsigned long width, unsigned long height,
                                        unsigned short bitsPerPixel, unsigned long time) = 0;
    virtual std::uint32_t getPresentationWidth() = 0;
    virtual std::uint32_t getPresentationHeight() = 0;
    virtual ErrorPtr onTimeSync(unsigned long time) = 0;
    virtual ErrorPtr onPreSeek(unsigned long, unsigned long) = 0;
    virtual ErrorPtr onPostSeek(unsigned long, unsigned long) = 0;
    virtual ErrorPtr onPause(unsigned long time) = 0;
    // The count is signed, unlike the times in the neighbouring calls, so the signature can carry
    // a negative step.
    virtual ErrorPtr onStep(long frames) = 0;
    virtual ErrorPtr OnBeginPlayback(unsigned long time) = 0;
    virtual ErrorPtr handleMouseAction(unsigned short interaction, unsigned long x, unsigned long y) = 0;
    virtual ErrorPtr onTimeSyncAtZero() = 0;
    virtual ErrorPtr OnDryNotification(unsigned long time, unsigned long) = 0;
    virtual ErrorPtr ResendLastFrame() = 0;
    virtual operator IPresentation *() = 0;

protected:
    // Protected, so code holding an IPresentation pointer cannot delete it; it gives up its
    // reference through Release instead.
    ~IPresentation() = default;
};

// Null on success with *out holding the new presentation's only reference; otherwise an error
// object whose reference belongs to the caller, and *out untouched.
IZEBError const *ZEBCreateInstance(IPresentation **const out);

}  // namespace ZEB
