#include "display/render/d3d/FigureTextures.h"

#include "core/DebugOutput.h"
#include "display/render/IRendererClient.h"
#include "platform/d3d9/DxErr.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace local {

namespace {

CDXDevice &DX() { return CDXDevice::Instance(); }

// The text's height in lines of the font's nominal 35 pixels.
constexpr int kLine = 35;

D3DCOLOR ToARGB(CColor const &c) { return D3DCOLOR_ARGB(c.Alpha(), c.Red(), c.Green(), c.Blue()); }

}  // namespace

// ----- CAbsTextureFigure -----

CAbsTextureFigure::CAbsTextureFigure()
    : m_dirty(true), m_textureWidth(0), m_textureHeight(0), m_imageWidth(0), m_imageHeight(0), m_texture(nullptr)
{
}

CAbsTextureFigure::~CAbsTextureFigure() { ReleaseTexture(); }

void CAbsTextureFigure::ReleaseTexture()
{
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
}

// ----- CTextTexture -----

CTextTexture::CTextTexture(std::string const &text, CColor const &colour, float boxWidth, float boxHeight)
    : m_colour(colour), m_text(text), m_font(nullptr), m_sprite(nullptr), m_layout{0, 0, 0, 0},
      m_boxWidth(boxWidth), m_boxHeight(boxHeight)
{
    Create();
}

CTextTexture::~CTextTexture() { ReleaseUnmanagedResources(); }

void CTextTexture::ReleaseUnmanagedResources()
{
    if (m_font)
        m_font->Release();
    m_font = nullptr;
    if (m_sprite)
        m_sprite->Release();
    m_sprite = nullptr;
    ReleaseTexture();
}

bool CTextTexture::Create()
{
    IDirect3DDevice9 *d = DX().Device();
    if (!d)
        return false;
    HRESULT hr = D3DXCreateFont(d, kLine, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                DEFAULT_PITCH | FF_DONTCARE, "Ariel", &m_font);
    if (FAILED(hr)) {
        m_font = nullptr;
        displayDebugString("D3DXCreateFont failed, DxError %s.\n", DXGetErrorStringA(hr));
        return false;
    }
    hr = D3DXCreateSprite(d, &m_sprite);
    if (SUCCEEDED(hr)) {
        Layout();
        m_imageWidth = static_cast<unsigned>(std::max<LONG>(0, m_layout.right - m_layout.left));
        m_imageHeight = static_cast<unsigned>(std::max<LONG>(0, m_layout.bottom - m_layout.top));
        m_textureWidth = DX().TextureWidthFor(std::max(1u, m_imageWidth));
        m_textureHeight = DX().TextureHeightFor(std::max(1u, m_imageHeight));
        hr = d->CreateTexture(m_textureWidth, m_textureHeight, 1, D3DUSAGE_RENDERTARGET, DX().BackBufferFormat(),
                              D3DPOOL_DEFAULT, &m_texture, nullptr);
        if (FAILED(hr))
            m_texture = nullptr;
    } else {
        m_sprite = nullptr;
    }
    if (FAILED(hr)) {
        displayDebugString("D3DXCreateSprite failed, DxError %s.\n", DXGetErrorStringA(hr));
        return false;
    }
    m_dirty = true;
    return true;
}

RECT CTextTexture::Measure(std::string const &text, RECT rect, DWORD format)
{
    m_font->DrawTextA(m_sprite, text.c_str(), -1, &rect, format | DT_CALCRECT | DT_NOCLIP, 0);
    return rect;
}

bool CTextTexture::Layout()
{
    if (FAILED(m_sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE)))
        return false;
    m_layout = Measure(m_text, RECT{0, 0, 1000, 1000}, 0);
    if (m_boxWidth != 0 && m_boxHeight != 0) {
        float const boxW = DX().ViewportWidth() * 0.95f * m_boxWidth / 90.0f;
        float const boxH = DX().ViewportHeight() * 0.95f * m_boxHeight / 90.0f;
        RECT const wrapped =
            Measure(m_text, RECT{0, 0, static_cast<LONG>(boxW), static_cast<LONG>(boxH)}, DT_WORDBREAK);
        LONG const ww = wrapped.right - wrapped.left, hw = wrapped.bottom - wrapped.top;
        std::istringstream words(m_text);
        std::string word, longest;
        while (words >> word)
            if (word.size() > longest.size())
                longest = word;
        LONG const e = ((hw - 1) / kLine) * kLine + kLine;
        RECT const wordRect = Measure(longest, RECT{0, 0, 1000, 1000}, DT_WORDBREAK);
        m_layout = RECT{0, 0, std::max(ww, wordRect.right - wordRect.left), e};
        m_layout.bottom = Measure(m_text, m_layout, DT_WORDBREAK).bottom;
        float const target = boxH != 0 ? boxW / boxH : 1.0f;
        float const aspect = m_layout.bottom != 0 ? float(m_layout.right) / float(m_layout.bottom) : 1.0f;
        if (aspect < 0.8f * target) {
            m_layout.right = static_cast<LONG>(m_layout.right * target);
            m_layout.bottom = Measure(m_text, m_layout, DT_WORDBREAK).bottom;
        }
    }
    m_sprite->End();
    return true;
}

bool CTextTexture::WriteTextToTexture()
{
    if (!DX().CheckDeviceNotLost())
        return false;
    if (!m_font || !m_sprite || !m_texture)
        return false;
    char const *const where = "local::CTextTexture::WriteTextToTexture";
    IDirect3DDevice9 *d = DX().Device();
    IDirect3DSurface9 *saved = nullptr, *level = nullptr;
    if (!DX_OK(d->GetRenderTarget(0, &saved), where))
        return false;
    bool ok = DX_OK(m_texture->GetSurfaceLevel(0, &level), where) && DX_OK(d->SetRenderTarget(0, level), where);
    if (ok) {
        ok = DX_OK(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0), where);
        if (ok && DX_OK(m_sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE), where)) {
            RECT r = m_layout;
            m_font->DrawTextA(m_sprite, m_text.c_str(), -1, &r, DT_WORDBREAK | DT_NOCLIP, ToARGB(m_colour));
            m_sprite->End();
        }
    }
    DX_OK(d->SetRenderTarget(0, saved), where);
    saved->Release();
    if (level)
        level->Release();
    return ok;
}

bool CTextTexture::SetText(std::string const &text)
{
    if (text == m_text)
        return false;
    m_text = text;
    ReleaseUnmanagedResources();
    return Create();
}

// ----- CImageTexture -----

CImageTexture::CImageTexture(IRendererClient *client, CColor const &colour, GUID::CGUID const &picture)
    : m_colour(colour), m_picture(picture), m_client(client)
{
}

bool CImageTexture::Load()
{
    if (!m_client)
        return true;
    std::string name;
    ManagedBufferPtrType buffer;
    if (!m_client->GetFileToBuffer(m_picture, name, buffer) || buffer.empty()) {
        buffer = ManagedBufferPtrType();
        if (!m_client->GetFileToBuffer(GUID::IMAGE_NOT_FOUND_GUID, name, buffer))
            return true;
    }
    if (!buffer.empty())
        UpdateTexture(buffer.get(), buffer.size());
    return true;
}

bool CImageTexture::UpdateTexture(unsigned char const *data, std::uint32_t size)
{
    if (!DX().CheckDeviceNotLost())
        return false;
    IDirect3DDevice9 *d = DX().Device();
    D3DXIMAGE_INFO info{};
    HRESULT hr = data && size ? D3DXGetImageInfoFromFileInMemory(data, size, &info) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        displayDebugString("CImageTexture::UpdateTexture failed, DxError %s.\n", DXGetErrorStringA(hr));
        return false;
    }
    UINT width = 0, height = 0;
    DWORD filter = D3DX_FILTER_NONE;
    bool const scaled = info.Width > 1024 || info.Height > 1024;
    if (scaled) {
        float const a = info.Height != 0 ? float(info.Width) / float(info.Height) : 1.0f;
        if (a >= 1) {
            width = 1024;
            height = static_cast<UINT>(1024 / a);
        } else {
            height = 1024;
            width = static_cast<UINT>(a * 1024);
        }
        width = DX().TextureWidthFor(std::max(1u, width));
        height = DX().TextureHeightFor(std::max(1u, height));
        filter = D3DX_FILTER_LINEAR;
    }
    IDirect3DTexture9 *texture = nullptr;
    hr = D3DXCreateTextureFromFileInMemoryEx(d, data, size, width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                             filter, D3DX_FILTER_NONE, 0, nullptr, nullptr, &texture);
    if (FAILED(hr)) {
        displayDebugString("CImageTexture::UpdateTexture failed, DxError %s.\n", DXGetErrorStringA(hr));
        return false;
    }
    ReleaseTexture();
    m_texture = texture;
    m_imageWidth = scaled ? width : info.Width;
    m_imageHeight = scaled ? height : info.Height;
    D3DSURFACE_DESC desc{};
    m_texture->GetLevelDesc(0, &desc);
    m_textureWidth = desc.Width;
    m_textureHeight = desc.Height;
    if (desc.Format == D3DFMT_A8R8G8B8 && m_colour.Alpha() != 255)
        SetTextureAlpha(m_colour.Alpha());
    return true;
}

bool CImageTexture::SetTextureAlpha(unsigned char alpha)
{
    if (!m_texture)
        return false;
    D3DLOCKED_RECT locked{};
    if (!DX_OK(m_texture->LockRect(0, &locked, nullptr, 0), "local::CImageTexture::SetTextureAlpha"))
        return false;
    for (unsigned y = 0; y < m_textureHeight; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch);
        for (unsigned x = 0; x < m_textureWidth; ++x) {
            std::uint32_t const a = ((row[x] >> 24) * alpha) / 256;
            row[x] = (row[x] & 0x00FFFFFFu) | (a << 24);
        }
    }
    return DX_OK(m_texture->UnlockRect(0), "local::CImageTexture::SetTextureAlpha");
}

}  // namespace local
