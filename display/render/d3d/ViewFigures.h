#pragma once
// Text and pictures drawn flat over the view with a sprite, whatever the view direction. The
// coordinate is in thousandths: centre x, width and height of the back buffer's width, centre y
// of its height; a width or height of 0 is the content's own pixel size.
#include "display/render/d3d/SphericalFigures.h"

namespace local {

class CViewFigure : public CInteractivityObject, public DXRenderer, public CInteractivity::CCoord
{
public:
    CViewFigure(std::string const &name, IRendererClient *client, int space, CInteractivity::CCoord const &coord);
    ~CViewFigure() override;

    void Paint() override;
    void SetCoord(CInteractivity::CCoord const &coord) override { CInteractivity::CCoord::SetCoord(coord); }
    CInteractivity::CCoord GetCoord() const override { return CInteractivity::CCoord::GetCoord(); }
    virtual bool SetTexture(boost::shared_ptr<CAbsTextureFigure> const &texture);
    virtual float GetPixelWidth() const;
    virtual float GetPixelHeight() const;
    virtual boost::shared_ptr<CAbsTextureFigure> GetTexture() const { return m_texture; }

    void CreateUnmanagedResources() override;
    void ReleaseUnmanagedResources() override;

protected:
    // The size of what is drawn into: the back buffer, or a capture's texture.
    static unsigned TargetWidth();
    static unsigned TargetHeight();

    boost::shared_ptr<CAbsTextureFigure> m_texture;
    ID3DXSprite *m_sprite;
    RECT m_source;
};

class CViewText : public CViewFigure
{
public:
    CViewText(std::string const &name, IRendererClient *client, int space, CInteractivity::CCoord const &coord,
              std::string const &text, CColor const &colour, int textSize);

    float GetPixelWidth() const override;
    float GetPixelHeight() const override;
    virtual bool SetText(std::string const &text);
    std::string GetText() const { return m_text ? m_text->GetText() : std::string(); }
    boost::shared_ptr<CTextTexture> GetTextTexture() const { return m_text; }

    // The share of the text's own pixel size drawn for a text size (0 above 2).
    static float FactorOf(int textSize);

private:
    int m_textSize;
    boost::shared_ptr<CTextTexture> m_text;
};

class CViewImage : public CViewFigure
{
public:
    CViewImage(std::string const &name, IRendererClient *client, int space, CInteractivity::CCoord const &coord,
               bool fixed, GUID::CGUID const &picture);

    // A fixed image stays where it was made.
    void SetCoord(CInteractivity::CCoord const &coord) override;
    boost::shared_ptr<CImageTexture> GetImageTexture() const { return m_image; }

private:
    bool m_fixed;
    boost::shared_ptr<CImageTexture> m_image;
};

}  // namespace local
