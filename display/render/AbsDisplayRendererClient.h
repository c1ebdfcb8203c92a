#pragma once
// The display engine as the renderer's view client: it keeps the image translation within the
// limits the calibration allows for a field of view.
namespace local {

class AbsDisplayRendererClient
{
public:
    AbsDisplayRendererClient() = default;
    AbsDisplayRendererClient(AbsDisplayRendererClient const &) {}
    AbsDisplayRendererClient &operator=(AbsDisplayRendererClient const &) { return *this; }
    virtual ~AbsDisplayRendererClient() = default;

    // hfov and vfov select the limits; x and y are clamped into them in place.
    virtual void setAndLimitXYTranslation(float hfov, float vfov, float &x, float &y) = 0;
};

}  // namespace local
