#pragma once
// The colour-plane ids of a lens frame. The enumeration belongs to the lens models; until they
// are part of the tree the same enumeration is declared here.
#if __has_include("lens/CameraEnums.h")
#include "lens/CameraEnums.h"
#else
namespace local {
enum tagColorPlaneIdType
{
    eRed,
    eGreen1,
    eGreen2,
    eBlue,
    eRGB,
    eGray
};
} // namespace local
#endif

namespace Vrix {
// What a plane look-up answers when there is no such plane.
const local::tagColorPlaneIdType eNoColorPlane = static_cast<local::tagColorPlaneIdType>(6);
} // namespace Vrix
