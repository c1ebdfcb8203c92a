#pragma once
// What the lenses of both Curvo calibration models share: their image is bounded by its extent
// alone, so they keep no pixel limits; each limit reads 0 and setting one changes nothing.
#include "lens/Lens.h"

namespace local {

class CurvoLensBase : public Lens
{
public:
    using Lens::Lens;

    float getRightImageLimit() const override { return 0.0f; }
    float getTopImageLimit() const override { return 0.0f; }
    float getLeftImageLimit() const override { return 0.0f; }
    float getBottomImageLimit() const override { return 0.0f; }
    void setLensRightImageLimit(float) override {}
    void setLensTopImageLimit(float) override {}
    void setLensLeftImageLimit(float) override {}
    void setLensBottomImageLimit(float) override {}
};

}  // namespace local
