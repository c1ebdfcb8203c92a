#pragma once
// The component model between the playback core, its host and the sample sources: interfaces
// derived from ZEB::IUnknown, reference counted, discovered by QueryInterface, and results that
// are error objects (empty meaning success). Interface pointers travel in ZEB::IPtr.
#include "core/CountedPtr.h"
#include "lens/CameraEnums.h"
#include "playback/ZEBGuid.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <cstdio>
#include <string>

class SampleMetadata;
class MapOfMetadata;
class RCSample;
class ProjectionGeometry;
class RCPartialDecodeHint;
class COpenFileEventsCallback;

// The colour plane of a lens image is the lens models' local::tagColorPlaneIdType: 0 to 3 the
// four Bayer planes, 4 an RGB picture, 5 a grey one; 6 is what a look-up past the last plane
// answers.
namespace ZEB {
constexpr local::tagColorPlaneIdType eNoColorPlane = static_cast<local::tagColorPlaneIdType>(6);
}

namespace ZEB {

// How ZEB::IPtr counts: through the interfaces, the boundary between libraries.
struct InterfaceCounting {
    template <class T>
    static void add(T *p)
    {
        p->AddRef();
    }
    template <class T>
    static void remove(T *p)
    {
        p->Release();
    }
};

// Interface pointers and the reference that goes with each travel in this holder; a new object
// or a factory's result is adopted, a pointer someone else holds is shared.
template <class T>
using IPtr = local::CountedPtr<T, InterfaceCounting>;

class IZEBError;
typedef IPtr<IZEBError const> ErrorPtr;

class IUnknown
{
public:
    virtual ErrorPtr QueryInterface(ZEB_GUID const &iid, IPtr<IUnknown> *out) = 0;
    virtual std::uint32_t AddRef() const = 0;
    virtual std::uint32_t Release() const = 0;
    virtual operator IUnknown *() = 0;

protected:
    ~IUnknown() = default;
};

class IZEBError : public IUnknown
{
public:
    enum ZEB_ERROR_CODES : std::uint32_t {
        ZEB_E_OUTOFMEMORY = 0,
        ZEB_E_UNRECOGNIZEDSTREAMTYPE = 1,
        ZEB_E_BITMAPNOTCOMPOSITABLE = 3,
        ZEB_E_VIDEOCODEC = 4,
        ZEB_E_NOSUCHSTREAM = 6,
        ZEB_E_NULLSAMPLE = 8,
        ZEB_E_UNRECOGNIZEDPLAYBACKSTATE = 10,
        ZEB_E_EVENTNOTHANDLED = 13,
        ZEB_E_DUPLICATETIMECODE = 14,
        ZEB_E_UNKNOWNINTERFACE = 15,
        ZEB_E_PLAYBACKMODESET = 16,
        ZEB_E_EXCEPTIONDURINGERRORPROCESSING = 17,
        ZEB_E_INTERFACENOTSET = 18,
        ZEB_E_GENERICEXCEPTION = 19,
        ZEB_E_FAILEDONDRYNOTIFICATION = 26,
        ZEB_E_ILLEGALPLAYBACKMODE = 27,
        ZEB_E_MALFORMEDURL = 28
    };

    virtual ZEB_ERROR_CODES GetErrorCode() const = 0;
    // The text with its parameters, cut to size - 1 characters and always terminated.
    virtual bool GetAsciiString(char *buffer, std::uint32_t size) const = 0;
    virtual operator IZEBError *() = 0;

protected:
    ~IZEBError() = default;
};

class ISample : public IUnknown
{
public:
    virtual void ResizeSample(std::uint32_t n) = 0;
    virtual void ResetEndTime(std::uint32_t time) = 0;
    virtual std::uint32_t GetEndTime() const = 0;
    virtual std::uint32_t GetStartTime() const = 0;
    virtual void SetStartTime(std::uint32_t time) = 0;
    virtual unsigned char *GetSampleBuffer() = 0;
    virtual std::uint32_t GetSampleSize() const = 0;
    // The owning RCSample (or subclass).
    virtual void *GetRCSample() = 0;
    virtual bool AddMetadataObject(SampleMetadata &object) = 0;
    virtual bool AddMetadataObjectInstances(MapOfMetadata &objects) = 0;
    virtual bool GetMetadataObject(char const *const typeName, SampleMetadata const **out) = 0;
    virtual void CopyMetadataMap(MapOfMetadata &target) = 0;
    virtual void DumpMetadata(FILE *file) = 0;
    virtual operator ISample *() = 0;

protected:
    ~ISample() = default;
};

// top and left are the two origin fields (top pairs with the height, left with the width).
struct ImageRect
{
    std::uint32_t top;
    std::uint32_t left;
    std::uint32_t width;
    std::uint32_t height;
};

inline bool operator==(ImageRect const &a, ImageRect const &b)
{
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height;
}

class IBitmapSample : public ISample
{
public:
    virtual unsigned char *GetBitmapPixelBytes() = 0;
    virtual ErrorPtr SetPixelsBlack() = 0;
    virtual std::uint32_t GetWidth() const = 0;
    virtual ImageRect GetValidRect() const = 0;
    virtual std::uint32_t GetUseableWidth() const = 0;
    virtual std::uint32_t GetHeight() const = 0;
    virtual std::uint16_t GetBitsPerPixel() const = 0;
    virtual std::uint32_t GetPixelBufferSize() const = 0;
    virtual std::uint16_t GetScanlinePadding() const = 0;
    virtual ErrorPtr SetTransparency(unsigned char const &alpha) = 0;
    virtual ErrorPtr SetTransparency(unsigned char const &alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                     std::uint32_t h) = 0;
    virtual ErrorPtr SetRegionToColorAndTransparency(unsigned char red, unsigned char green, unsigned char blue,
                                                     unsigned char const &alpha, std::uint32_t x, std::uint32_t y,
                                                     std::uint32_t w, std::uint32_t h) = 0;
    virtual ErrorPtr SetRegionToGrayscale(unsigned char grey, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                          std::uint32_t h) = 0;
    virtual operator IBitmapSample *() = 0;

protected:
    ~IBitmapSample() = default;
};

class IAudioSample : public IUnknown
{
public:
    virtual std::uint32_t GetNumberOfSamples() const = 0;
    virtual std::uint32_t GetNumberOfChannels() const = 0;
    virtual std::uint32_t GetBytesPerValue() const = 0;
    virtual bool GetSyncToClockFlag() const = 0;
    virtual operator IAudioSample *() = 0;

protected:
    ~IAudioSample() = default;
};

class ILensSample : public IUnknown
{
public:
    virtual bool IsComplete() const = 0;
    virtual std::int32_t NumSamples() const = 0;
    virtual bool IsDecoded() const = 0;
    virtual std::uint32_t Timecode() const = 0;
    virtual bool IsVadi() const = 0; // a grey frame
    virtual bool IsRGB() const = 0;
    virtual bool Is4Plane() const = 0;
    virtual bool AddSample(ISample *sample, local::tagColorPlaneIdType plane, std::uint32_t timecode, bool decoded) = 0;
    virtual ISample *GetSample(local::tagColorPlaneIdType plane) const = 0;
    virtual ISample *GetSample(unsigned int index) const = 0;
    virtual local::tagColorPlaneIdType GetColor(unsigned int index) const = 0;
    virtual IBitmapSample *GetDecodedSample(local::tagColorPlaneIdType plane) const = 0;
    virtual IBitmapSample *GetDecodedSample(unsigned int index) const = 0;
    virtual operator ILensSample *() = 0;
    // The lens sample's own ZEB::ISample (its RCSample part).
    virtual operator ISample *() = 0;

protected:
    ~ILensSample() = default;
};

class ISampleRequest;

// Host side: the host's control of one stream.
class IStreamControl : public IUnknown
{
public:
    virtual ErrorPtr DisableStream() = 0;
    virtual ErrorPtr EnableStream(unsigned long time) = 0;
    // Must neither block nor call back into the presentation's sample cache.
    virtual ErrorPtr RequestStreamData(boost::shared_ptr<ISampleRequest> request) = 0;
    virtual ErrorPtr EnableStreamNoSeek() = 0;
    virtual ErrorPtr ClearUndeliveredSampleQueue() = 0;
    virtual ~IStreamControl() = default;
};

// Host side: the presentation's host.
class IPresentationControl : public IUnknown
{
public:
    // 2 playing forward, 0 playing in reverse, 1 not playing.
    enum tagPlaybackState { ePlayingReverse = 0, eNotPlaying = 1, ePlayingForward = 2 };

    virtual std::uint32_t GetCurrentPresentationTime() = 0;
    virtual ErrorPtr OpenURLInBrowser(std::string const &url, std::string const &frame,
                                      COpenFileEventsCallback *callback) = 0;
    virtual ErrorPtr StartPlayback() = 0;
    virtual ErrorPtr StopPlayback() = 0;
    virtual ErrorPtr PausePlayback() = 0;
    virtual ErrorPtr SeekPlayback(unsigned long ms) = 0;
    virtual ErrorPtr SetPresentationSize(unsigned long width, unsigned long height) = 0;
    virtual ErrorPtr GetRealPlayState(tagPlaybackState &state) = 0;

protected:
    ~IPresentationControl() = default;
};

// Host side: where pictures and lens images go.
class IVideoSurface : public IUnknown
{
public:
    virtual ErrorPtr DisplayBitmap(ISample *sample, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                   std::uint32_t d, std::uint32_t e, std::uint32_t f, std::uint32_t g,
                                   std::uint32_t h) = 0;
    virtual std::uint32_t GetSurfaceWidth() = 0;
    virtual std::uint32_t GetSurfaceHeight() = 0;
    virtual bool QuerySurfaceCapabilities(std::uint32_t capability) = 0;
    virtual ErrorPtr PrepareOpenGLContext() = 0;
    virtual ErrorPtr UnprepareOpenGLContext() = 0;
    virtual void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                            boost::intrusive_ptr<ProjectionGeometry> const &geometry) = 0;
    // RenderData of an image made from the stream's sample keyed sampleTime in the cache, so that
    // a surface can tell an image of an earlier frame; one that pays no heed renders as RenderData.
    virtual void RenderFrameData(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                                 boost::intrusive_ptr<ProjectionGeometry> const &geometry)
    {
        (void)sampleTime;
        RenderData(site, time, sample, geometry);
    }
    virtual void ClearDisplay(unsigned short site) = 0;
    virtual void RenderViewPortOverlay(std::string const &name, RCSample *sample, std::uint32_t a, std::uint32_t b,
                                       std::uint32_t c) = 0;
    virtual void ClearViewPortOverlay(std::string const &name) = 0;
    virtual void UpdateViewPortControl(std::string const &name, RCSample *sample, std::uint32_t value) = 0;
    virtual IPtr<IVideoSurface> getVideoSite(unsigned short site) = 0;
    virtual RCPartialDecodeHint *getPartialDecodeHint(unsigned short site) = 0;
    virtual void realtimeRenderComplete() = 0;

protected:
    ~IVideoSurface() = default;
};

// Host side: audio output. Derives virtually from IUnknown so that its own operations come
// first in its table.
class IAudioRenderer : public virtual IUnknown
{
public:
    virtual ErrorPtr PlayAudioSample(ISample *sample, unsigned short const &stream, bool syncToClock,
                                     unsigned long time, unsigned long byteOffset) = 0;
    virtual ErrorPtr SetAudioPlayingState(bool playing, unsigned long time) = 0;

protected:
    ~IAudioRenderer() = default;
};

}  // namespace ZEB
