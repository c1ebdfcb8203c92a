#pragma once
// The identities of the spherical display control: class, interfaces, type library, ProgID, the
// hosted engine control's class, and the type library itself as data.
#include "platform/com/Com.h"

extern "C" {
extern const CLSID CLSID_Orbscope;
extern const IID DIID__DOrbscope;
extern const IID DIID__DOrbscopeEvents;
extern const GUID LIBID_OrbscopeLib;
// The engine control the inner view hosts.
extern const CLSID CLSID_SkyglassHosted;
}

constexpr const char *kOrbscopeProgId = "Qelta.OrbscopeCtrl.1";
constexpr const char *kOrbscopeUserTypeName = "Qelta Spherical Display Control";

TypeLibrary const &OrbscopeTypeLibrary();

// Events (the same DISPIDs as the engine control's) and the members of its own.
enum OrbscopeDispId : DISPID {
    dispidOrbOnNewFrame = 46, dispidOrbOnViewChanged = 47, dispidOrbOnNewFile = 51, dispidOrbBorderStyle = -504,
    dispidOrbAboutBox = -552,
};
