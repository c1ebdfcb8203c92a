#pragma once
// Interface identifiers of the playback core's component model: 16 bytes in the field order
// of a Windows GUID. Compared for equality only.
#include <cstdint>

namespace ZEB {

struct ZEB_GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};

bool operator==(ZEB_GUID const &a, ZEB_GUID const &b);
inline bool operator!=(ZEB_GUID const &a, ZEB_GUID const &b) { return !(a == b); }

extern const ZEB_GUID IID_IUnknown;
extern const ZEB_GUID IID_IZEBError;
extern const ZEB_GUID IID_ISample;
extern const ZEB_GUID IID_IBitmapSample;
extern const ZEB_GUID IID_IPresentation;
extern const ZEB_GUID IID_IAudioSample;
extern const ZEB_GUID IID_IStream;
extern const ZEB_GUID IID_IVideoStream;
extern const ZEB_GUID IID_IAudioStream;
extern const ZEB_GUID IID_IInteractivitymarkupStream;
extern const ZEB_GUID IID_IPresentationControl;
extern const ZEB_GUID IID_IAudioRenderer;
extern const ZEB_GUID IID_IVideoSurface;
extern const ZEB_GUID IID_IStreamControl;
extern const ZEB_GUID IID_ILensSample;

}  // namespace ZEB
