#pragma once
// The OpenGL lens renderers: a grey lens image in one luminance texture, and the four Bayer
// planes (red, green 1, green 2, blue) in four, combined into colour by multitexturing. Their
// textures and display list belong to the context that was current at their first paint.
#include "display/render/AbsDisplayRenderer.h"
#include "platform/wgl/Wgl.h"

#include <cstdint>

namespace ZEB {
class IBitmapSample;
}

class VadiLensRenderer : public LensRenderer
{
public:
    VadiLensRenderer(unsigned lens, unsigned drawOrder);
    ~VadiLensRenderer() override;

    void Paint() override;
    void UpdateSample(RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry,
                      unsigned long time) override;
    bool IsSampleCompatible(RCLensSample const *sample) override;
    void PaintPTZImage(LensFootprint const &footprint) override;

    // For inspection.
    unsigned TextureWidth() const { return m_textureWidth; }
    unsigned TextureHeight() const { return m_textureHeight; }
    double ScaleS() const { return m_scaleS; }
    double ScaleT() const { return m_scaleT; }
    bool IsInitialised() const { return m_initialised; }

    // The grey texture's size and scales for an image of w x h.
    static void ImageSize(unsigned w, unsigned h, unsigned &textureWidth, unsigned &textureHeight, double &s,
                          double &t);

private:
    bool InitGL();
    void TakeImageSize(ProjectionGeometry const &geometry);
    // The hand-over of a paint: a changed sample uploaded, a changed geometry's list compiled;
    // true when the image is within its time.
    bool TakeSample(bool compileList);
    void Upload(RCLensSample *sample);
    void CompileList(ProjectionGeometry &geometry);

    bool m_initialised;
    unsigned m_texture;
    unsigned m_textureWidth;
    unsigned m_textureHeight;
    unsigned m_displayList;
    unsigned m_imageWidth;
    unsigned m_imageHeight;
    double m_scaleS;
    double m_scaleT;
    HGLRC m_context;
};

class FourPlaneLensRenderer : public LensRenderer
{
public:
    FourPlaneLensRenderer(unsigned lens, unsigned drawOrder);
    ~FourPlaneLensRenderer() override;

    void Paint() override;
    void UpdateSample(RCLensSample *sample, boost::intrusive_ptr<ProjectionGeometry> const &geometry,
                      unsigned long time) override;
    bool IsSampleCompatible(RCLensSample const *sample) override;
    void PaintPTZImage(LensFootprint const &) override {}

    double Scale() const { return m_scale; }
    bool IsInitialised() const { return m_initialised; }

    // The planes' texture scale for a (full) image of w x h.
    static double ImageScale(unsigned w, unsigned h);

private:
    bool InitGL();
    void Upload(ZEB::IBitmapSample *bitmap, unsigned texture);
    void CompileList(ProjectionGeometry &geometry);

    bool m_initialised;
    unsigned m_textures[4]; // red, green 1, green 2, blue
    unsigned m_textureWidth;
    unsigned m_textureHeight;
    unsigned m_displayList;
    unsigned m_imageWidth;
    unsigned m_imageHeight;
    double m_scale;
    HGLRC m_context;
};
