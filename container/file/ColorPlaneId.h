#pragma once
// The colour-plane ids of a lens frame; the enumeration belongs to the lens models.
#include "lens/CameraEnums.h"

namespace Vrix {
// What a plane look-up answers when there is no such plane.
const local::tagColorPlaneIdType eNoColorPlane = static_cast<local::tagColorPlaneIdType>(6);
} // namespace Vrix
