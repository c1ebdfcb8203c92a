#pragma once
// What a textured figure shows: a text drawn with a Direct3D font into a render-target texture,
// or a picture decoded from a file embedded in the recording. The texture may be larger than
// its content; figures draw the image width by height at its top left.
#include "core/GUID.h"
#include "display/render/d3d/DXDevice.h"
#include "imaging/bitmap/Color.h"
#include "platform/d3d9/D3dx9.h"

#include <cstdint>
#include <string>

class IRendererClient;

namespace local {

class CAbsTextureFigure : public DXRenderer
{
public:
    CAbsTextureFigure();
    ~CAbsTextureFigure() override;

    // Brings the content into the texture; the figure calls it while the texture is dirty.
    virtual bool Redraw() = 0;

    bool IsDirty() const { return m_dirty; }
    void SetDirty(bool dirty) { m_dirty = dirty; }
    unsigned GetTextureWidth() const { return m_textureWidth; }
    unsigned GetTextureHeight() const { return m_textureHeight; }
    unsigned GetImageWidth() const { return m_imageWidth; }
    unsigned GetImageHeight() const { return m_imageHeight; }
    IDirect3DTexture9 *GetTexture() const { return m_texture; }

protected:
    void ReleaseTexture();

    bool m_dirty;
    unsigned m_textureWidth;
    unsigned m_textureHeight;
    unsigned m_imageWidth;
    unsigned m_imageHeight;
    IDirect3DTexture9 *m_texture;
};

class CTextTexture : public CAbsTextureFigure
{
public:
    // The box hints are the figure coordinate's width and height (0: one line at its own width).
    CTextTexture(std::string const &text, CColor const &colour, float boxWidth, float boxHeight);
    ~CTextTexture() override;

    void CreateUnmanagedResources() override
    {
        ReleaseUnmanagedResources();
        Create();
    }
    void ReleaseUnmanagedResources() override;
    bool Redraw() override { return WriteTextToTexture(); }

    bool Create();
    bool WriteTextToTexture();
    // True when the text changed and its texture was made again.
    bool SetText(std::string const &text);
    bool AppendText(std::string const &text) { return SetText(m_text + text); }
    std::string const &GetText() const { return m_text; }
    RECT GetLayoutRect() const { return m_layout; }

private:
    bool Layout();
    RECT Measure(std::string const &text, RECT rect, DWORD format);

    CColor m_colour;
    std::string m_text;
    ID3DXFont *m_font;
    ID3DXSprite *m_sprite;
    RECT m_layout;
    float m_boxWidth;
    float m_boxHeight;
};

class CImageTexture : public CAbsTextureFigure
{
public:
    // Only the colour's alpha is used: it scales the picture's alpha.
    CImageTexture(IRendererClient *client, CColor const &colour, GUID::CGUID const &picture);

    void CreateUnmanagedResources() override {}
    void ReleaseUnmanagedResources() override {}
    bool Redraw() override { return Load(); }

    // The picture from the client, or the "not found" picture; true in any case.
    bool Load();
    // Any bytes: a picture the texture layer reads (BMP, PNG, JPEG) becomes the texture.
    bool UpdateTexture(unsigned char const *data, std::uint32_t size);
    bool SetTextureAlpha(unsigned char alpha);

private:
    CColor m_colour;
    GUID::CGUID m_picture;
    IRendererClient *m_client;
};

}  // namespace local
