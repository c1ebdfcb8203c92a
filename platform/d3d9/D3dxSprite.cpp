// Sprites: flat textured quads in render-target pixels, drawn through the device's own
// interface (an orthographic projection, identity world and view), so that they need nothing of
// the layer beyond what the renderers use.
#include "platform/d3d9/D3dx9.h"

#include <cmath>

namespace {

// Draws textured rectangles given in render-target pixels, and composes 2-D matrices that can
// place them. Begin measures the current render target, keeps the device states it is about to
// change unless told not to, and loads a pixel projection. Draw transforms four corners on the
// CPU, writes them into one small vertex buffer and draws at once; End puts the kept states back.
// Draw and End are refused unless a Begin has succeeded, while the sprite's transform can be set
// at any time and carries over from one Begin to the next.
struct SpriteVertex {
    float x, y, z;
    D3DCOLOR diffuse, specular;
    float u, v;
};
// The members of SpriteVertex have to follow this format: position at byte 0, diffuse at 12,
// specular at 16, texture coordinates at 20, 28 bytes in all. The device works out the offsets
// from the format, not from the struct.
constexpr DWORD kSpriteFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// The states Begin changes, in the order they are kept.
constexpr D3DRENDERSTATETYPE kRenderStates[] = {
    D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,        D3DRS_DESTBLEND,     D3DRS_SEPARATEALPHABLENDENABLE,
    D3DRS_SRCBLENDALPHA,    D3DRS_DESTBLENDALPHA,  D3DRS_BLENDOP,       D3DRS_CULLMODE,
    D3DRS_ZENABLE,          D3DRS_ALPHATESTENABLE, D3DRS_LIGHTING,      D3DRS_COLORWRITEENABLE};
// Kept for stages 0 and 1, since Begin sets up stage 0 and switches stage 1 off. The position in
// the list is also the index into m_savedStage, so Begin and End have to walk the same list.
constexpr D3DTEXTURESTAGESTATETYPE kStageStates[] = {
    D3DTSS_COLOROP,       D3DTSS_COLORARG1, D3DTSS_COLORARG2,         D3DTSS_ALPHAOP,
    D3DTSS_ALPHAARG1,     D3DTSS_ALPHAARG2, D3DTSS_TEXCOORDINDEX,     D3DTSS_TEXTURETRANSFORMFLAGS};
constexpr unsigned kRenderStateCount = sizeof kRenderStates / sizeof kRenderStates[0];
constexpr unsigned kStageStateCount = sizeof kStageStates / sizeof kStageStates[0];

class Sprite : public ID3DXSprite
{
public:
    explicit Sprite(IDirect3DDevice9 *device) : m_device(device) { D3DXMatrixIdentity(&m_transform); }

    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT Begin(DWORD flags) override
    {
        // Begin does not nest: a second one would keep the sprite's own states as the ones to
        // restore.
        if (m_begun)
            return D3DERR_INVALIDCALL;
        IDirect3DSurface9 *target = nullptr;
        if (FAILED(m_device->GetRenderTarget(0, &target)) || !target)
            return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC desc{};
        target->GetDesc(&desc);
        target->Release();
        if (desc.Width == 0 || desc.Height == 0)
            return D3DERR_INVALIDCALL;
        m_width = desc.Width;
        m_height = desc.Height;
        m_flags = flags;
        // Made on the first Begin and reused until the sprite is destroyed. A failure here comes
        // before any device state is touched.
        if (!m_buffer && FAILED(m_device->CreateVertexBuffer(4 * sizeof(SpriteVertex), D3DUSAGE_WRITEONLY, kSpriteFvf,
                                                             D3DPOOL_MANAGED, &m_buffer, nullptr)))
            return E_OUTOFMEMORY;
        m_saveState = !(flags & D3DXSPRITE_DONOTSAVESTATE);
        if (m_saveState) {
            for (unsigned i = 0; i < kRenderStateCount; ++i)
                m_device->GetRenderState(kRenderStates[i], &m_savedRender[i]);
            for (unsigned s = 0; s < 2; ++s)
                for (unsigned i = 0; i < kStageStateCount; ++i)
                    m_device->GetTextureStageState(s, kStageStates[i], &m_savedStage[s][i]);
            m_device->GetTransform(D3DTS_WORLD, &m_savedWorld);
            m_device->GetTransform(D3DTS_VIEW, &m_savedView);
            m_device->GetTransform(D3DTS_PROJECTION, &m_savedProjection);
        }
        if (!(flags & D3DXSPRITE_DONOTMODIFY_RENDERSTATE)) {
            bool const blend = (flags & D3DXSPRITE_ALPHABLEND) != 0;
            m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, blend);
            m_device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
            m_device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
            // Coverage adds up as "over" does, so that a picture drawn into a clear target keeps
            // the alpha it was drawn with.
            m_device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, TRUE);
            // With a source alpha of 0.5 over a target alpha of 0 this gives 0.5 * 1 + 0 * 0.5 =
            // 0.5; the colour factors would give 0.5 * 0.5 = 0.25.
            m_device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
            m_device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA);
            m_device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
            m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
            m_device->SetRenderState(D3DRS_ZENABLE, FALSE);
            m_device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
            m_device->SetRenderState(D3DRS_LIGHTING, FALSE);
            m_device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
            m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
            m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            m_device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            m_device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
            m_device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            m_device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            m_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
            m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            m_device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            m_device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            m_device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            m_device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            m_device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
            m_device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
            m_device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
        }
        // Render-target pixels to device space: the picture's edges on the pixels' edges
        // (Direct3D's pixel centres lie on whole coordinates).
        D3DXMATRIX identity, projection;
        D3DXMatrixIdentity(&identity);
        D3DXMatrixIdentity(&projection);
        projection._11 = 2.0f / m_width;
        projection._22 = -2.0f / m_height;
        // For a target 640 wide, x = 0 gives -1 - 1/640, which Direct3D's viewport puts at -0.5,
        // the left edge of pixel 0; x = 640 gives 1 - 1/640, or 639.5, the right edge of pixel
        // 639. Without the extra 1 / m_width, a picture at its own size would fall half a pixel
        // off and be blurred by the linear filter.
        projection._41 = -1.0f - 1.0f / m_width;
        projection._42 = 1.0f + 1.0f / m_height;
        m_device->SetTransform(D3DTS_WORLD, &identity);
        m_device->SetTransform(D3DTS_VIEW, &identity);
        m_device->SetTransform(D3DTS_PROJECTION, &projection);
        // Set last, so that after a failed Begin both Draw and End refuse.
        m_begun = true;
        return D3D_OK;
    }

    HRESULT SetTransform(const D3DXMATRIX *transform) override
    {
        if (!transform)
            return D3DERR_INVALIDCALL;
        m_transform = *transform;
        return D3D_OK;
    }

    HRESULT GetTransform(D3DXMATRIX *transform) override
    {
        if (!transform)
            return D3DERR_INVALIDCALL;
        *transform = m_transform;
        return D3D_OK;
    }

    HRESULT Draw(IDirect3DTexture9 *texture, const RECT *source, const D3DXVECTOR3 *centre,
                 const D3DXVECTOR3 *position, D3DCOLOR colour) override
    {
        if (!m_begun || !texture)
            return D3DERR_INVALIDCALL;
        D3DSURFACE_DESC desc{};
        if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0)
            return D3DERR_INVALIDCALL;
        RECT r = source ? *source : RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
        // An empty or reversed rectangle draws nothing and counts as success.
        if (r.right <= r.left || r.bottom <= r.top)
            return D3D_OK;
        // Applied before m_transform, which therefore scales and turns the position too: position
        // 100, centre 10 and a scale of 2 put the left edge at (100 - 10) * 2 = 180.
        float const ox = (position ? position->x : 0.0f) - (centre ? centre->x : 0.0f);
        float const oy = (position ? position->y : 0.0f) - (centre ? centre->y : 0.0f);
        float const w = static_cast<float>(r.right - r.left), h = static_cast<float>(r.bottom - r.top);
        // For the columns 16..48 of a texture 64 wide, u runs from 0.25 to 0.75. The corners below
        // go top left, top right, bottom left, bottom right, the order a strip of two triangles
        // needs.
        float const u0 = r.left / float(desc.Width), u1 = r.right / float(desc.Width);
        float const v0 = r.top / float(desc.Height), v1 = r.bottom / float(desc.Height);
        float const corners[4][4] = {{ox, oy, u0, v0}, {ox + w, oy, u1, v0}, {ox, oy + h, u0, v1}, {ox + w, oy + h, u1, v1}};
        void *data = nullptr;
        if (FAILED(m_buffer->Lock(0, 0, &data, 0)) || !data)
            return D3DERR_INVALIDCALL;
        auto *v = static_cast<SpriteVertex *>(data);
        for (int i = 0; i < 4; ++i) {
            float const x = corners[i][0], y = corners[i][1];
            v[i].x = x * m_transform._11 + y * m_transform._21 + m_transform._41;
            v[i].y = x * m_transform._12 + y * m_transform._22 + m_transform._42;
            v[i].z = 0.5f;
            v[i].diffuse = colour;
            v[i].specular = 0;
            v[i].u = corners[i][2];
            v[i].v = corners[i][3];
        }
        m_buffer->Unlock();
        m_device->SetTexture(0, texture);
        m_device->SetFVF(kSpriteFvf);
        m_device->SetStreamSource(0, m_buffer, 0, sizeof(SpriteVertex));
        HRESULT hr = m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        // Lets go of the device's reference, so that the last sprite drawn does not keep its
        // texture alive.
        m_device->SetTexture(0, nullptr);
        return hr;
    }

    // Draw queues nothing, so there is nothing to send on; just the order of calls is checked.
    HRESULT Flush() override { return m_begun ? D3D_OK : D3DERR_INVALIDCALL; }

    HRESULT End() override
    {
        if (!m_begun)
            return D3DERR_INVALIDCALL;
        m_begun = false;
        if (m_saveState) {
            for (unsigned i = 0; i < kRenderStateCount; ++i)
                m_device->SetRenderState(kRenderStates[i], m_savedRender[i]);
            for (unsigned s = 0; s < 2; ++s)
                for (unsigned i = 0; i < kStageStateCount; ++i)
                    m_device->SetTextureStageState(s, kStageStates[i], m_savedStage[s][i]);
            m_device->SetTransform(D3DTS_WORLD, &m_savedWorld);
            m_device->SetTransform(D3DTS_VIEW, &m_savedView);
            m_device->SetTransform(D3DTS_PROJECTION, &m_savedProjection);
        }
        return D3D_OK;
    }

    HRESULT OnLostDevice() override { return D3D_OK; }
    HRESULT OnResetDevice() override { return D3D_OK; }

private:
    ~Sprite() override
    {
        if (m_buffer)
            m_buffer->Release();
    }

    ULONG m_refs = 1;
    // Held without a reference, so the device has to outlive the sprite.
    IDirect3DDevice9 *m_device;
    IDirect3DVertexBuffer9 *m_buffer = nullptr;
    D3DXMATRIX m_transform;
    UINT m_width = 0, m_height = 0;
    DWORD m_flags = 0;
    bool m_begun = false;
    bool m_saveState = false;
    DWORD m_savedRender[kRenderStateCount]{};
    DWORD m_savedStage[2][kStageStateCount]{};
    D3DXMATRIX m_savedWorld{}, m_savedView{}, m_savedProjection{};
};

}  // namespace

HRESULT D3DXCreateSprite(IDirect3DDevice9 *device, ID3DXSprite **sprite)
{
    // The new sprite starts with one reference, which belongs to the caller.
    if (!device || !sprite)
        return D3DERR_INVALIDCALL;
    *sprite = new Sprite(device);
    return D3D_OK;
}

// The matrices act on row vectors, so each m *= t adds a step after those already in m: scaling,
// then rotation, then translation. A null scaling or translation leaves its step out; a null
// centre means the origin.
D3DXMATRIX *D3DXMatrixTransformation2D(D3DXMATRIX *out, const D3DXVECTOR2 *scalingCentre, float scalingRotation,
                                       const D3DXVECTOR2 *scaling, const D3DXVECTOR2 *rotationCentre, float rotation,
                                       const D3DXVECTOR2 *translation)
{
    if (!out)
        return out;
    D3DXMATRIX m, t;
    D3DXMatrixIdentity(&m);
    if (scaling) {
        // Scaling about its centre, along axes turned by scalingRotation.
        D3DXVECTOR2 const c = scalingCentre ? *scalingCentre : D3DXVECTOR2(0, 0);
        D3DXMatrixTranslation(&t, -c.x, -c.y, 0);
        m *= t;
        // Turning back by scalingRotation lines the slanted axes up with x and y, the scaling acts
        // along them, and the second turn undoes the first. With centre (10, 0), no turn and a
        // scale of 2, the point (15, 0) goes to 5, then 10, then 20.
        D3DXMatrixRotationZ(&t, -scalingRotation);
        m *= t;
        D3DXMatrixScaling(&t, scaling->x, scaling->y, 1);
        m *= t;
        D3DXMatrixRotationZ(&t, scalingRotation);
        m *= t;
        D3DXMatrixTranslation(&t, c.x, c.y, 0);
        m *= t;
    }
    if (rotation != 0) {
        // A quarter turn about (10, 0) takes the point (11, 0) to (1, 0), then (0, 1), then (10,
        // 1).
        D3DXVECTOR2 const c = rotationCentre ? *rotationCentre : D3DXVECTOR2(0, 0);
        D3DXMatrixTranslation(&t, -c.x, -c.y, 0);
        m *= t;
        D3DXMatrixRotationZ(&t, rotation);
        m *= t;
        D3DXMatrixTranslation(&t, c.x, c.y, 0);
        m *= t;
    }
    if (translation) {
        D3DXMatrixTranslation(&t, translation->x, translation->y, 0);
        m *= t;
    }
    *out = m;
    return out;
}
