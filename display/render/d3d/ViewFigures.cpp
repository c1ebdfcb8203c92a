/*
 * Draws text and pictures as flat sprites on the current render target, sized, placed and turned
 * by their coordinate. SetTexture stores the content, makes a fresh sprite object and marks the
 * texture dirty; the next Paint redraws that content, takes its pixel size as the source rectangle
 * and draws it through the sprite. Paint asks virtual methods for the drawn size, so text can
 * scale its own pixel size instead of using the coordinate's width and height.
 */
#include "display/render/d3d/ViewFigures.h"

#include "core/DebugOutput.h"
#include "platform/d3d9/DxErr.h"

#include <cmath>

namespace local {

namespace {

CDXDevice &DX() { return CDXDevice::Instance(); }

}  // namespace

CViewFigure::CViewFigure(std::string const &name, IRendererClient *client, int space,
                         CInteractivity::CCoord const &coord)
    : CInteractivityObject(name, client, space), CInteractivity::CCoord(coord), m_sprite(nullptr), m_source{0, 0, 0, 0}
{
}

CViewFigure::~CViewFigure() { ReleaseUnmanagedResources(); }

// The viewport's width stands in when the device reports a current render width of 0.
unsigned CViewFigure::TargetWidth()
{
    unsigned const w = DX().CurrentRenderWidth();
    return w ? w : DX().ViewportWidth();
}

unsigned CViewFigure::TargetHeight()
{
    unsigned const h = DX().CurrentRenderHeight();
    return h ? h : DX().ViewportHeight();
}

void CViewFigure::CreateUnmanagedResources()
{
    // Releasing first lets this run again on each SetTexture without leaking the previous sprite.
    ReleaseUnmanagedResources();
    IDirect3DDevice9 *d = DX().Device();
    HRESULT const hr = d ? D3DXCreateSprite(d, &m_sprite) : D3DERR_INVALIDCALL;
    if (FAILED(hr)) {
        // With a null sprite Paint draws nothing and SetTexture returns false.
        m_sprite = nullptr;
        displayDebugString("D3DXCreateSprite failed, DxError %s.\n", DXGetErrorStringA(hr));
    }
}

void CViewFigure::ReleaseUnmanagedResources()
{
    if (m_sprite)
        m_sprite->Release();
    m_sprite = nullptr;
}

bool CViewFigure::SetTexture(boost::shared_ptr<CAbsTextureFigure> const &texture)
{
    m_texture = texture;
    CreateUnmanagedResources();
    // m_source still describes the previous content, so the flag makes the next Paint redraw and
    // measure again.
    if (m_texture)
        m_texture->SetDirty(true);
    return m_sprite != nullptr;
}

float CViewFigure::GetPixelWidth() const
{
    float const w = GetWidth();
    // A width of 250 on a target 800 pixels wide gives 200 pixels.
    if (w != 0)
        return w * TargetWidth() / 1000.0f;
    return m_texture ? static_cast<float>(m_texture->GetImageWidth()) : 0.0f;
}

float CViewFigure::GetPixelHeight() const
{
    float const h = GetHeight();
    // Heights are thousandths of the width too, so that equal values are equally long.
    if (h != 0)
        return h * TargetWidth() / 1000.0f;
    return m_texture ? static_cast<float>(m_texture->GetImageHeight()) : 0.0f;
}

void CViewFigure::Paint()
{
    if (!DX().CheckDeviceNotLost())
        return;
    DX().SetDefaultRenderStates(true);
    if (!m_texture)
        return;
    // When Redraw fails the flag stays set, so the next Paint tries again.
    if (m_texture->IsDirty()) {
        if (!m_texture->Redraw())
            return;
        m_source = RECT{0, 0, static_cast<LONG>(m_texture->GetImageWidth()),
                        static_cast<LONG>(m_texture->GetImageHeight())};
        m_texture->SetDirty(false);
    }
    // m_source is empty until the first successful redraw; this check also keeps the divisions
    // below from dividing by zero.
    if (!m_sprite || !m_texture->GetTexture() || m_source.right <= 0 || m_source.bottom <= 0)
        return;
    float const W = static_cast<float>(TargetWidth()), H = static_cast<float>(TargetHeight());
    float const pw = GetPixelWidth(), ph = GetPixelHeight();
    D3DXVECTOR2 const scale(pw / m_source.right, ph / m_source.bottom);
    char const *const where = "local::CViewFigure::Paint";
    if (!DX_OK(m_sprite->Begin(D3DXSPRITE_ALPHABLEND | D3DXSPRITE_SORT_TEXTURE), where))
        return;
    // Moves the picture's top left corner: centre x 500 on an 800 pixel target with a 200 pixel
    // picture gives 400 - 100 = 300.
    D3DXVECTOR2 const translation(W * GetCenterX() / 1000.0f - pw / 2, H * GetCenterY() / 1000.0f - ph / 2);
    D3DXVECTOR2 const centre(pw / 2, ph / 2);
    float const rotation = GetRotation() * 3.1415926f / 180.0f;
    D3DXMATRIX m;
    // Scaling is applied before rotation, so the rotation centre is given in scaled pixels.
    D3DXMatrixTransformation2D(&m, nullptr, 0, &scale, &centre, rotation, &translation);
    DX_OK(m_sprite->SetTransform(&m), where);
    DX_OK(m_sprite->Draw(m_texture->GetTexture(), &m_source, nullptr, nullptr, 0xFFFFFFFFu), where);
    DX_OK(m_sprite->End(), where);
}

// ----- CViewText -----

float CViewText::FactorOf(int textSize)
{
    // Size 1 and negative sizes fall through to 0.75.
    if (textSize > 2)
        return 0;
    if (textSize == 0)
        return 0.55f;
    if (textSize == 2)
        return 1.0f;
    return 0.75f;
}

CViewText::CViewText(std::string const &name, IRendererClient *client, int space, CInteractivity::CCoord const &coord,
                     std::string const &text, CColor const &colour, int textSize)
    : CViewFigure(name, client, space, coord), m_textSize(textSize)
{
    m_text.reset(new CTextTexture(text, colour, coord.GetWidth(), coord.GetHeight()));
    SetTexture(m_text);
}

float CViewText::GetPixelWidth() const
{
    // The coordinate's width plays no part here: at text size 0 an image 200 pixels wide is drawn
    // 110 wide.
    return m_text ? FactorOf(m_textSize) * m_text->GetImageWidth() : 0.0f;
}

float CViewText::GetPixelHeight() const
{
    return m_text ? FactorOf(m_textSize) * m_text->GetImageHeight() : 0.0f;
}

bool CViewText::SetText(std::string const &text)
{
    if (!DX().CheckDeviceNotLost())
        return false;
    return m_text && m_text->SetText(text);
}

// ----- CViewImage -----

CViewImage::CViewImage(std::string const &name, IRendererClient *client, int space,
                       CInteractivity::CCoord const &coord, bool fixed, GUID::CGUID const &picture)
    : CViewFigure(name, client, space, coord), m_fixed(fixed)
{
    m_image.reset(new CImageTexture(client, CColor(0, 0, 0, 255), picture));
    SetTexture(m_image);
}

void CViewImage::SetCoord(CInteractivity::CCoord const &coord)
{
    // The constructor hands its coordinate straight to the base, so this check only blocks later
    // moves.
    if (!m_fixed)
        CViewFigure::SetCoord(coord);
}

}  // namespace local
