#include "display/render/d3d/SphericalFigures.h"

#include "core/DebugOutput.h"
#include "display/render/IRendererClient.h"
#include "display/render/d3d/DXDevice.h"
#include "geometry/Transformation.h"

#include <algorithm>
#include <cmath>

namespace local {

namespace {

CDXDevice &DX() { return CDXDevice::Instance(); }

constexpr float kPi = 3.1415926f;

SphericalVector Degrees(float latitude, float longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

CartesianVector Unit(CartesianVector v)
{
    float const l = v.length();
    return l > 0 ? v.scalarProduct(1.0f / l) : v;
}

}  // namespace

// ----- CInteractivityObject -----

CInteractivityObject::CInteractivityObject(std::string const &name, IRendererClient *client, int space)
    : m_time(0), m_unused{0, 0}, m_client(client), m_name(name), m_userFlag(0), m_space(space)
{
}

// ----- CSphericalRotationScale and CSphericalCoord -----

bool CSphericalRotationScale::Set(float heading, float pitch, float bank, float scaleX, float scaleY)
{
    SetHeading(heading);
    SetPitch(pitch);
    SetBank(bank);
    SetScale(scaleX, scaleY);
    return true;
}

float CSphericalCoord::ScaleFor(float size)
{
    return std::tan(size * kPi / 360.0f) / std::tan(kPi / 36.0f);
}

void CSphericalCoord::SetCoord(CInteractivity::CCoord const &other)
{
    CInteractivity::CCoord::SetCenter(other.GetCenterX(), other.GetCenterY());
    CInteractivity::CCoord::SetSize(other.GetWidth(), other.GetHeight());
    CInteractivity::CCoord::SetRotation(other.GetRotation());
    m_heading = other.GetCenterX();
    m_pitch = other.GetCenterY();
    m_bank = other.GetRotation();
    m_scaleX = ScaleFor(other.GetWidth());
    m_scaleY = ScaleFor(other.GetHeight());
}

void CSphericalCoord::SetCenter(float x, float y)
{
    CInteractivity::CCoord::SetCenter(x, y);
    SetHeading(x);
    SetPitch(y);
}

void CSphericalCoord::SetWidth(float w)
{
    CInteractivity::CCoord::SetWidth(w);
    SetScale(ScaleFor(w), GetScaleY());
}

void CSphericalCoord::SetHeight(float h)
{
    CInteractivity::CCoord::SetHeight(h);
    SetScale(GetScaleX(), ScaleFor(h));
}

void CSphericalCoord::SetSize(float w, float h)
{
    CInteractivity::CCoord::SetSize(w, h);
    m_scaleX = ScaleFor(w);
    m_scaleY = ScaleFor(h);
}

void CSphericalCoord::SetRotation(float r)
{
    CInteractivity::CCoord::SetRotation(r);
    SetBank(r);
}

// ----- CLineLoop -----

CLineLoop::CLineLoop(CColor const &colour, float width, bool dashed)
    : m_texture(nullptr), m_vertexCount(0), m_segments(0), m_lineWidth(width), m_colour(colour),
      m_dashed(dashed ? 1 : 0), m_unused{1.0f, 1.0f}, m_builtScaleX(1.0f), m_builtScaleY(1.0f),
      m_startExtension(-0.5f), m_endExtension(0.5f), m_lineList(false)
{
}

CLineLoop::~CLineLoop()
{
    if (m_texture)
        m_texture->Release();
}

bool CLineLoop::Build(SphericalPolygon const &polygon, float startExtension, float endExtension, int mode)
{
    if (!DX().CheckDeviceNotLost())
        return false;
    m_startExtension = startExtension;
    m_endExtension = endExtension;
    m_lineList = mode == eLineList;
    unsigned const n = polygon.GetNumberOfVertices();
    if (n < 2)
        return false;
    m_vertexCount = n;
    m_segments = m_lineList ? n / 2 : (n >= 3 && mode == eClosed ? n : n - 1);
    m_vertexBuffer.reset(new CVertexBufferDX(2 * m_segments, false));
    m_source.reset(new SphericalPolygon(polygon));
    if (!Rebuild())
        return false;
    if (m_texture)
        m_texture->Release();
    m_texture = nullptr;
    IDirect3DDevice9 *d = DX().Device();
    if (!DX_OK(d->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_texture, nullptr),
               "local::CLineLoop::Build")) {
        m_texture = nullptr;
        return false;
    }
    D3DLOCKED_RECT locked{};
    if (!DX_OK(m_texture->LockRect(0, &locked, nullptr, 0), "local::CLineLoop::Build"))
        return false;
    auto *texels = static_cast<std::uint32_t *>(locked.pBits);
    D3DCOLOR const c = D3DCOLOR_ARGB(m_colour.Alpha(), m_colour.Red(), m_colour.Green(), m_colour.Blue());
    texels[0] = c;
    texels[1] = m_dashed ? 0u : c;
    return DX_OK(m_texture->UnlockRect(0), "local::CLineLoop::Build");
}

bool CLineLoop::Rebuild()
{
    if (!m_source || !m_vertexBuffer)
        return false;
    m_placed.reset(new SphericalPolygon(*m_source, Transformation(m_builtScaleX, m_builtScaleY, RadianAngle(0.0f), 0, 0)));
    unsigned const n = m_placed->GetNumberOfVertices();
    unsigned index = 0;
    unsigned const step = m_lineList ? 2 : 1;
    for (unsigned s = 0, i = 0; s < m_segments; ++s, i += step) {
        float width = m_lineWidth, length = m_lineWidth;
        if (m_segments == 4 && !m_lineList) {
            float const m = (GetScaleXEffective() + GetScaleYEffective()) / 2;
            float const w = m != 0 ? m_lineWidth * m : m_lineWidth;
            float const sx = GetScaleXEffective() != 0 ? GetScaleXEffective() : 1.0f;
            float const sy = GetScaleYEffective() != 0 ? GetScaleYEffective() : 1.0f;
            if (s % 2 == 0) {
                width = w / sy;
                length = w / sx;
            } else {
                width = w / sx;
                length = w / sy;
            }
        }
        if (!AddSegment(index, m_placed->getVertex(i % n), m_placed->getVertex((i + 1) % n), width, length)) {
            m_vertexBuffer.reset();
            return false;
        }
    }
    return true;
}

bool CLineLoop::AddSegment(unsigned &index, SphericalVector const &from, SphericalVector const &to, float width,
                           float length)
{
    CartesianVector p0(from), p1(to);
    CartesianVector const d = p1.difference(p0);
    float const l = d.length();
    CartesianVector const u = l > 0 ? d.scalarProduct(1.0f / l) : d;
    p0 += u.scalarProduct(m_startExtension * length);
    p1 += u.scalarProduct(m_endExtension * length);
    CartesianVector const n = Unit(p0.crossProduct(p1)).scalarProduct(width / 2);
    float t = static_cast<float>(static_cast<int>(l * 40 * width / m_lineWidth)) + 0.5f;
    if (t < 1.5f)
        t = 1.5f;
    auto vertex = [&](CartesianVector const &p, float tu, float tv) {
        return DXVertex{p.xComponent(), p.yComponent(), p.zComponent(), 0xFFFFFFFFu, 0u, tu, tv};
    };
    CartesianVector const a = p0.difference(n), b = p0.sum(n), c = p1.difference(n), e = p1.sum(n);
    DXVertex const v[6] = {vertex(a, t, 0), vertex(b, t, 1), vertex(c, 0, 0),
                           vertex(b, t, 1), vertex(c, 0, 0), vertex(e, 0, 1)};
    if (index + 6 > m_vertexBuffer->VertexCount())
        return false;
    for (DXVertex const &x : v)
        if (!m_vertexBuffer->AddVertex(x, index++))
            return false;
    return true;
}

bool CLineLoop::SetScale(float x, float y)
{
    if (m_builtScaleX == 0 || m_builtScaleY == 0)
        return true;
    if (std::fabs(1 - x / m_builtScaleX) <= 0.2f && std::fabs(1 - y / m_builtScaleY) <= 0.2f) {
        m_scaleX = x / m_builtScaleX;
        m_scaleY = y / m_builtScaleY;
        return true;
    }
    m_builtScaleX = x;
    m_builtScaleY = y;
    m_scaleX = m_scaleY = 1;
    Rebuild();
    return true;
}

bool CLineLoop::SetLineWidth(float width)
{
    if (width == m_lineWidth)
        return true;
    float const mean = (GetScaleXEffective() + GetScaleYEffective()) / 2;
    m_lineWidth = mean != 0 ? width / mean : width;
    return Rebuild();
}

void CLineLoop::Paint()
{
    if (!m_vertexBuffer || !m_texture)
        return;
    if (!DX().CheckDeviceNotLost())
        return;
    char const *const where = "local::CLineLoop::Paint";
    IDirect3DDevice9 *d = DX().Device();
    DX().SetDefaultRenderStates(true);
    DX_OK(d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT), where);
    DX_OK(d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT), where);
    DX_OK(d->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP), where);
    DX_OK(d->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP), where);
    DX_OK(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), where);
    DX_OK(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), where);
    DX_OK(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), where);
    DX_OK(d->SetTexture(0, m_texture), where);
    // The geometry carries the built scale; the world adds only what was scaled since.
    DX().SetRenderRotationScale(m_heading, m_pitch, m_bank, m_scaleX, m_scaleY);
    m_vertexBuffer->Render();
    DX_OK(d->SetTexture(0, nullptr), where);
    DX().SetDefaultRenderStates(true);
}

// ----- CSphericalDrawing and its kinds -----

float CSphericalDrawing::WidthOf(int index)
{
    switch (index) {
    case 0:
        return 0.005f;
    case 1:
        return 0.01f;
    case 2:
        return 0.02f;
    case 3:
        return 0.04f;
    case 4:
        return 0.003f;
    default:
        return 0.01f;
    }
}

CSphericalDrawing::CSphericalDrawing(int lineWidthIndex, CColor const &colour, std::string const &name,
                                     IRendererClient *client, bool dashed)
    : CInteractivityObject(name, client), CLineLoop(colour, WidthOf(lineWidthIndex), dashed), m_lastFov(0),
      m_lineWidthIndex(lineWidthIndex)
{
}

bool CSphericalDrawing::SetLineWidthIndex(int index)
{
    m_lineWidthIndex = index;
    return true;
}

void CSphericalDrawing::Paint()
{
    if (!DX().CheckDeviceNotLost())
        return;
    float const f = m_client ? m_client->GetCurrentViewerFOV() : 0.0f;
    if (f != m_lastFov) {
        float const previous = m_lastFov;
        m_lastFov = f;
        float const base = WidthOf(m_lineWidthIndex);
        float g = std::sin(f * kPi * 90.0f / 21600.0f) * base;
        if (g == 0)
            g = 0.01f;
        if (std::fabs(1 - std::fabs(base / g)) > 0.2f || previous == 0)
            SetLineWidth(g);
    }
    CLineLoop::Paint();
}

CSphericalRectangle::CSphericalRectangle(int lineWidthIndex, CColor const &colour, std::string const &name,
                                         IRendererClient *client, CInteractivity::CCoord const &coord, bool dashed)
    : CSphericalDrawing(lineWidthIndex, colour, name, client, dashed)
{
    SphericalPolygon const unit(Degrees(0, 0), RadianAngle(DegreeAngle(10.0)), RadianAngle(DegreeAngle(10.0)));
    Build(unit, 0.5f, 0.5f, eClosed);
    SetCoord(coord);
}

CSphericalEllipse::CSphericalEllipse(CColor const &colour, CInteractivity::CCoord const &coord,
                                     std::string const &name, IRendererClient *client, int lineWidthIndex)
    : CSphericalDrawing(lineWidthIndex, colour, name, client, false), m_points(36)
{
    SphericalPolygon unit;
    CartesianVector const axis(Degrees(0, 0));
    RotationalTransformation const turn(RadianAngle(DegreeAngle(360.0 / m_points)), axis);
    CartesianVector p(Degrees(5, 0));
    for (unsigned i = 0; i < m_points; ++i) {
        unit.addVertex(SphericalVector(p));
        p = turn.transform(p);
    }
    Build(unit, -0.04f, 0.04f, eClosed);
    SetCoord(coord);
}

CSphericalLine::CSphericalLine(CColor const &colour, CInteractivity::CCoord const &coord, std::string const &name,
                               IRendererClient *client, int lineWidthIndex, bool arrowhead)
    : CSphericalDrawing(lineWidthIndex, colour, name, client, false)
{
    SphericalPolygon unit;
    SphericalVector const a = Degrees(-5, 5), b = Degrees(5, -5);
    unit.addVertex(a);
    unit.addVertex(b);
    if (arrowhead) {
        unit.addVertex(Degrees(-5, 4));
        unit.addVertex(a);
        unit.addVertex(Degrees(-4, 5));
        unit.addVertex(a);
    }
    Build(unit, -0.3f, 0.0f, eLineList);
    SetCoord(coord);
}

void CSphericalLine::SetWidth(float w)
{
    CInteractivity::CCoord::SetSize(w, w);
    m_scaleX = m_scaleY = ScaleFor(w);
}

void CSphericalLine::SetHeight(float h) { SetWidth(h); }

void CSphericalLine::SetSize(float w, float) { SetWidth(w); }

// ----- Textured figures -----

CSphericalFigure::CSphericalFigure(std::string const &name, IRendererClient *client)
    : CInteractivityObject(name, client)
{
}

bool CSphericalFigure::SetTexture(CInteractivity::CCoord const &coord,
                                  boost::shared_ptr<CAbsTextureFigure> const &texture)
{
    m_texture = texture;
    FitQuad();
    CSphericalCoord::SetCoord(coord);
    return true;
}

bool CSphericalFigure::FitQuad() { return BuildQuad(10, 10); }

bool CSphericalFigure::BuildQuad(float width, float height)
{
    if (!m_texture)
        return false;
    m_vertexBuffer.reset(new CVertexBufferDX(2, true));
    SphericalPolygon const quad(Degrees(0, 0), RadianAngle(DegreeAngle(width)), RadianAngle(DegreeAngle(height)));
    if (quad.GetNumberOfVertices() < 4) {
        m_vertexBuffer.reset();
        return false;
    }
    float const u = m_texture->GetTextureWidth() ? float(m_texture->GetImageWidth()) / m_texture->GetTextureWidth() : 0;
    float const v =
        m_texture->GetTextureHeight() ? float(m_texture->GetImageHeight()) / m_texture->GetTextureHeight() : 0;
    unsigned const order[4] = {1, 0, 2, 3};
    float const uv[4][2] = {{u, v}, {0, v}, {u, 0}, {0, 0}};
    for (unsigned i = 0; i < 4; ++i) {
        CartesianPoint const p = quad.GetCartesianPoint(order[i]);
        if (!m_vertexBuffer->AddVertex(DXVertex{p.x(), p.y(), p.z(), 0xFFFFFFFFu, 0u, uv[i][0], uv[i][1]}, i)) {
            m_vertexBuffer.reset();
            return false;
        }
    }
    return true;
}

void CSphericalFigure::Paint()
{
    if (!m_texture)
        return;
    if (!DX().CheckDeviceNotLost())
        return;
    if (m_texture->IsDirty()) {
        m_texture->Redraw();
        FitQuad();
        m_texture->SetDirty(false);
    }
    if (!m_vertexBuffer || !m_texture->GetTexture())
        return;
    char const *const where = "local::CSphericalFigure::Paint";
    IDirect3DDevice9 *d = DX().Device();
    DX().SetDefaultRenderStates(true);
    DX_OK(d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR), where);
    DX_OK(d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), where);
    DX_OK(d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), where);
    DX_OK(d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA), where);
    DX_OK(d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA), where);
    DX_OK(d->SetTexture(0, m_texture->GetTexture()), where);
    DX().SetRenderRotationScale(m_heading, m_pitch, m_bank, m_scaleX, m_scaleY);
    m_vertexBuffer->Render();
    DX_OK(d->SetTexture(0, nullptr), where);
    DX().SetDefaultRenderStates(true);
}

float CSphericalText::FactorOf(int textSize)
{
    if (textSize >= 3)
        return 0;
    if (textSize == 0)
        return 0.045714285f;
    if (textSize == 2)
        return 0.18285714f;
    return 0.09142857f;
}

CSphericalText::CSphericalText(std::string const &name, IRendererClient *client, CInteractivity::CCoord const &coord,
                               std::string const &text, CColor const &colour, int textSize)
    : CSphericalFigure(name, client), m_textSize(textSize)
{
    m_text.reset(new CTextTexture(text, colour, coord.GetWidth(), coord.GetHeight()));
    SetTexture(coord, m_text);
    SetCoord(coord);
}

void CSphericalText::SetCoord(CInteractivity::CCoord const &coord)
{
    CSphericalCoord::SetCoord(coord);
    m_scaleX = m_scaleY = 1;
    FitQuad();
}

bool CSphericalText::FitQuad()
{
    if (!m_texture)
        return false;
    float const k = FactorOf(m_textSize);
    float const width = std::min(k * m_texture->GetImageWidth(), 0.95f * GetWidth());
    float const height = std::min(k * m_texture->GetImageHeight(), 0.95f * GetHeight());
    bool const ok = BuildQuad(width, height);
    m_scaleX = m_scaleY = 1;
    return ok;
}

bool CSphericalText::SetText(std::string const &text) { return m_text && m_text->SetText(text); }

bool CSphericalText::AppendText(std::string const &text) { return m_text && m_text->AppendText(text); }

CSphericalImage::CSphericalImage(IRendererClient *client, CInteractivity::CCoord const &coord, CColor const &colour,
                                 std::string const &name, GUID::CGUID const &picture)
    : CSphericalFigure(name, client)
{
    m_image.reset(new CImageTexture(client, colour, picture));
    SetTexture(coord, m_image);
    SetCoord(coord);
}

}  // namespace local
