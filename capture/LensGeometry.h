#pragma once
// Moved below the sample sources, which read older capture files too.
#include "capture/oxc/LensGeometry.h"
