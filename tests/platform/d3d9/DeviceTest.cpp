// The device drawn on llvmpipe and read back: every expectation is computed from the states,
// matrices and Direct3D's rasterisation rules (pixel centres on integer coordinates).
#include "D3d9Fixture.h"

#include "platform/d3d9/DxErr.h"

#include <cmath>
#include <cstring>

using namespace d3d9test;

namespace {

// Draws from vertex 0 with whatever stream, textures and states are set; two triangles take six
// vertices. It opens and closes its own scene, so it must not be called between BeginScene and
// EndScene, where a second BeginScene is refused.
void DrawQuad(IDirect3DDevice9 *device, UINT triangles = 2)
{
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, triangles), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
}

}  // namespace

TEST_F(D3d9Test, ClearFillsTheTargetAndPresentShowsItOnTheFrontBuffer)
{
    // A screen larger than the window leaves an area beside and below it whose pixels can be
    // checked too.
    D3D9TestSetAdapterSize(100, 80);
    IDirect3DSurface9 *front = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(100, 80, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
    // 0.5 grey as the renderers truncate it; a colour with alpha; black.
    for (D3DCOLOR colour : {0x007F7F7Fu, 0x80FF2001u, 0x00000000u}) {
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        // The target is compared with its alpha, so 0x007F7F7F has to come back with alpha 0. Only
        // the front buffer is expected to turn opaque.
        std::vector<std::uint32_t> pixels = ReadBack();
        ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight);
        for (std::uint32_t p : pixels)
            ASSERT_EQ(p, colour);
        // The front buffer shows what has been presented, so the copy has to come after Present.
        ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
        std::vector<std::uint32_t> screen = D3d9Test::Words(front, 100, 80);
        // The window at the screen's origin, opaque; the rest of the screen black.
        EXPECT_EQ(screen[0], colour | 0xFF000000u);
        // Rows of the screen copy are 100 pixels long, whatever the window's width. This is the
        // window's bottom right pixel; the next two checks take the first pixel to the right of
        // the window and the first one below it.
        EXPECT_EQ(screen[(kHeight - 1) * 100 + kWidth - 1], colour | 0xFF000000u);
        EXPECT_EQ(screen[kWidth], 0u);
        EXPECT_EQ(screen[kHeight * 100], 0u);
    }
    // The front buffer must be the screen's size.
    IDirect3DSurface9 *small = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr),
              D3D_OK);
    EXPECT_EQ(device->GetFrontBufferData(0, small), D3DERR_INVALIDCALL);
    small->Release();
    front->Release();
    // Hands the adapter size back; DeviceRefusesWhatIsNotOffered reads a screen 1920 pixels wide.
    D3D9TestSetAdapterSize(0, 0);
}

// A 4 x 4 texture on a quad moved by the world matrix, seen through a view and a projection:
// each pixel shows the texel the inverse of the matrices gives for its centre.
TEST_F(D3d9Test, TexturedQuadLandsWhereTheMatricesSay)
{
    // Each of the 16 texels gets its own colour, so a pixel showing the wrong texel cannot pass.
    // The factors keep the channels within a byte: at i = 15 blue is 150, green 105 and red 240.
    std::vector<std::uint8_t> texels(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        texels[i * 4 + 0] = static_cast<std::uint8_t>(10 * i);      // blue
        texels[i * 4 + 1] = static_cast<std::uint8_t>(255 - 10 * i);  // green
        texels[i * 4 + 2] = static_cast<std::uint8_t>(16 * i);      // red
        texels[i * 4 + 3] = 255;
    }
    IDirect3DTexture9 *texture = Texture(4, 4, D3DFMT_A8R8G8B8, texels);
    IDirect3DVertexBuffer9 *buffer = Stream(Quad(-0.5f, -0.5f, 0.5f, 0.5f));
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    // The shifted case samples up to u = 1.25. Clamping repeats the last column there, where
    // wrapping would bring back the first.
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    float const tx = 0.2f, ty = -0.1f;
    D3DXMATRIX world, view, projection;
    D3DXMatrixTranslation(&world, tx, ty, 0);
    D3DXVECTOR3 eye(0, 0, -2), at(0, 0, 0), up(0, 1, 0);
    // The eye stands at z = -2 and looks along +z, so the view adds 2 to z and the quad at z = 0
    // lies at distance 2.
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // Near rectangle +-0.5 at 1: the quad's plane at distance 2 maps x and y straight to NDC.
    D3DXMatrixPerspectiveOffCenterLH(&projection, -0.5f, 0.5f, -0.5f, 0.5f, 1.0f, 10.0f);
    ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);

    struct Case {
        const char *name;
        bool transform;  // texture coordinates moved a quarter to the right (one texel)
    };
    for (Case c : {Case{"plain", false}, Case{"texture transform", true}}) {
        SCOPED_TRACE(c.name);
        D3DXMATRIX shift;
        D3DXMatrixIdentity(&shift);
        shift._31 = c.transform ? 0.25f : 0.0f;  // 2-D coordinates translate in the third row
        device->SetTransform(D3DTS_TEXTURE0, &shift);
        // The flag decides whether the stage uses the texture matrix at all; COUNT2 passes on two
        // transformed coordinates.
        device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, c.transform ? D3DTTFF_COUNT2 : D3DTTFF_DISABLE);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1, 0);
        DrawQuad(device);
        std::vector<std::uint32_t> pixels = ReadBack();
        int inside = 0;
        for (UINT j = 0; j < kHeight; ++j)
            for (UINT i = 0; i < kWidth; ++i) {
                // Undoes the matrices for one pixel: its integer position is its centre, y points
                // up, and the world translation is subtracted. Column 22 gives 0.6875 - 1 - 0.2 =
                // -0.5125, outside the quad, and column 23 gives -0.48125, inside.
                float x = 2.0f * i / kWidth - 1 - tx, y = 1 - 2.0f * j / kHeight - ty;
                std::uint32_t expected = 0xFF000000u;
                if (std::fabs(x) < 0.5f && std::fabs(y) < 0.5f) {
                    // The minimum repeats the sampler's clamping. In column 54 x is 0.4875, and
                    // with the shift (0.4875 + 0.5 + 0.25) * 4 = 4.95 would be column 4 of a
                    // texture that ends at 3.
                    int u = std::min(3, static_cast<int>((x + 0.5f + (c.transform ? 0.25f : 0)) * 4));
                    // Texture rows run downwards from the quad's top edge at y = 0.5.
                    int v = static_cast<int>((0.5f - y) * 4);
                    int k = v * 4 + u;
                    // The same formulas as the texel bytes, packed as ARGB. For u = 1, v = 2, k is
                    // 9: red 144, green 165, blue 90, together 0xFF90A55A.
                    expected = 0xFF000000u | (16u * k << 16) | ((255u - 10 * k) << 8) | (10u * k);
                    ++inside;
                }
                ASSERT_EQ(pixels[j * kWidth + i], expected) << "pixel " << i << ", " << j;
            }
        // Makes sure that the loop really compared a quad's worth of texels and not just
        // background.
        EXPECT_EQ(inside, 32 * 24);  // columns 23 to 54 (x 22.4 to 54.4), rows 15 to 38 (y 14.4 to 38.4)
    }
    buffer->Release();
    texture->Release();
}

// Four 8-bit planes (red, green 1, green 2, blue) combined by the stages as the four-plane lens
// renderer sets them: in one draw (four stages), or in three draws through masked writes.
TEST_F(D3d9Test, FourGreyPlanesCombineIntoOneColour)
{
    UINT const n = 8;
    std::uint8_t const values[4] = {200, 100, 50, 10};
    IDirect3DTexture9 *planes[4];
    for (int i = 0; i < 4; ++i)
        planes[i] = Texture(n, n, D3DFMT_L8, std::vector<std::uint8_t>(n * n, values[i]));
    // The vertex colours serve as channel masks: diffuse is full in red only and specular in blue
    // only. The LERP stages read them as blend weights.
    IDirect3DVertexBuffer9 *buffer = Stream(ScreenQuad(kWidth, kHeight, 0x00FF0000u, 0x000000FFu));

    // Sets up one stage with the plane as argument 1 and the result of the stage before as
    // argument 2. Argument 0 matters only to LERP, which yields arg0 * arg1 + (1 - arg0) * arg2
    // for each channel.
    auto stage = [&](DWORD s, IDirect3DTexture9 *t, DWORD op, DWORD arg0) {
        device->SetTexture(s, t);
        device->SetTextureStageState(s, D3DTSS_COLORARG0, arg0);
        device->SetTextureStageState(s, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        device->SetTextureStageState(s, D3DTSS_COLORARG2, D3DTA_CURRENT);
        device->SetTextureStageState(s, D3DTSS_COLOROP, op);
        device->SetTextureStageState(s, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        // Stage n reads coordinate set n by default; here the stages share set 0.
        device->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
        device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    };
    // Mixes the two green planes by the factor's alpha, 0x80 / 255 or about 0.502: 50 * 0.502 +
    // 100 * 0.498 is about 75, in every colour channel.
    auto green = [&] {
        stage(0, planes[1], D3DTOP_SELECTARG1, D3DTA_CURRENT);
        stage(1, planes[2], D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80000000u);
    };
    // Shows one plane alone and lets it through to the masked channel only. Alpha blending is not
    // enabled in this test, so the two blend factors leave the result as it is.
    auto single = [&](IDirect3DTexture9 *t, DWORD mask) {
        stage(0, t, D3DTOP_SELECTARG1, D3DTA_CURRENT);
        device->SetRenderState(D3DRS_TEXTUREFACTOR, 0);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCCOLOR);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    };
    for (int draws : {1, 3}) {
        SCOPED_TRACE(draws);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        green();
        if (draws == 1) {
            // With the red mask as weight, red takes plane 0 and green and blue keep the 75 from
            // the stages before. The next stage does the same for blue with plane 3.
            stage(2, planes[0], D3DTOP_LERP, D3DTA_DIFFUSE);
            stage(3, planes[3], D3DTOP_LERP, D3DTA_SPECULAR);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        } else {
            // The first draw leaves 75 in all three colours; the two masked draws then replace red
            // and blue, so green keeps it.
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
            // Stage 1 has to end the chain, or the second green plane would still be blended over
            // the plane that single() selects.
            device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
            single(planes[0], D3DCOLORWRITEENABLE_RED);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
            single(planes[3], D3DCOLORWRITEENABLE_BLUE);
            device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        }
        // 15 is the red, green, blue and alpha bits together. Left at blue only, the mask would
        // hold back the other channels of later draws.
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        std::vector<std::uint32_t> pixels = ReadBack();
        for (std::uint32_t p : pixels) {
            ASSERT_NEAR(Channel(p, 16), 200, 1);
            ASSERT_NEAR(Channel(p, 8), 75, 1);
            ASSERT_NEAR(Channel(p, 0), 10, 1);
        }
        // Takes the textures off the device and puts back the default operations, MODULATE for
        // stage 0 and DISABLE for the others. Without this the LERP stages of the first round
        // would still act in the second.
        for (DWORD s = 0; s < 4; ++s) {
            device->SetTexture(s, nullptr);
            device->SetTextureStageState(s, D3DTSS_COLOROP, s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
        }
    }
    buffer->Release();
    for (IDirect3DTexture9 *t : planes)
        t->Release();
}

// Unlocking uploads only the locked rectangle: directly (managed pool), or through a system-memory
// twin and UpdateTexture (default pool), which copies what was changed since the last update.
TEST_F(D3d9Test, LockedSubRectangleReachesTheTextureAndNothingElse)
{
    UINT const n = 8;
    for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
        SCOPED_TRACE(pool);
        IDirect3DTexture9 *texture = Texture(n, n, D3DFMT_L8, std::vector<std::uint8_t>(n * n, 128), pool);
        IDirect3DTexture9 *staging = nullptr;
        // A default-pool texture like this one is not locked directly, so the changes go through a
        // twin in system memory. The first update brings both to the same grey before the
        // rectangle is written.
        if (pool == D3DPOOL_DEFAULT) {
            staging = Texture(n, n, D3DFMT_L8, std::vector<std::uint8_t>(n * n, 128), D3DPOOL_SYSTEMMEM);
            ASSERT_EQ(device->UpdateTexture(staging, texture), D3D_OK);
        }
        IDirect3DTexture9 *locked = staging ? staging : texture;
        RECT r{2, 3, 5, 6};
        D3DLOCKED_RECT l{};
        // Texels outside the rectangle are expected to keep their 128 even though the lock asks to
        // discard.
        ASSERT_EQ(locked->LockRect(0, &l, &r, D3DLOCK_DISCARD), D3D_OK);
        D3DLOCKED_RECT twice{};
        // A level that is locked refuses a second lock until UnlockRect.
        EXPECT_EQ(locked->LockRect(0, &twice, nullptr, 0), D3DERR_INVALIDCALL);
        // pBits points at the rectangle's own first texel, (2, 3), not at the level's. L8 takes
        // one byte per texel, so each of the three rows is 3 bytes, with Pitch bytes between rows.
        for (int y = 0; y < 3; ++y)
            std::memset(static_cast<unsigned char *>(l.pBits) + y * l.Pitch, 255, 3);
        ASSERT_EQ(locked->UnlockRect(0), D3D_OK);
        if (staging) {
            ASSERT_EQ(device->UpdateTexture(staging, texture), D3D_OK);
        }

        // Read through a draw that maps texel centres onto the pixels of an n x n target.
        IDirect3DTexture9 *target = nullptr;
        ASSERT_EQ(device->CreateTexture(n, n, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
                  D3D_OK);
        IDirect3DSurface9 *surface = nullptr, *back = nullptr;
        target->GetSurfaceLevel(0, &surface);
        device->GetRenderTarget(0, &back);
        ASSERT_EQ(device->SetRenderTarget(0, surface), D3D_OK);
        IDirect3DVertexBuffer9 *buffer = Stream(ScreenQuad(n, n));
        device->SetTexture(0, texture);
        DrawQuad(device);
        // ReadBack follows the bound render target, so this is the n x n texture and the index
        // below uses n as the row length.
        std::vector<std::uint32_t> pixels = ReadBack();
        for (UINT y = 0; y < n; ++y)
            for (UINT x = 0; x < n; ++x) {
                bool in = x >= 2 && x < 5 && y >= 3 && y < 6;
                // The mask drops the unused top byte of X8R8G8B8. Luminance spreads to the three
                // colours, so 128 reads as 0x808080.
                ASSERT_EQ(pixels[y * n + x] & 0xFFFFFF, in ? 0xFFFFFFu : 0x808080u) << x << ", " << y;
            }
        // The back buffer is bound again and the texture taken off before their references are
        // released.
        device->SetRenderTarget(0, back);
        device->SetTexture(0, nullptr);
        buffer->Release();
        back->Release();
        surface->Release();
        target->Release();
        // Rectangles outside the level are refused.
        RECT outside{6, 6, 9, 8};
        // The level is unlocked by now, so the refusal comes from the rectangle alone: its right
        // edge is 9 in a level 8 wide.
        EXPECT_EQ(locked->LockRect(0, &l, &outside, 0), D3DERR_INVALIDCALL);
        if (staging)
            staging->Release();
        texture->Release();
    }
}

// Alpha test, blending and the colour mask on a texture whose left half is transparent red and
// right half opaque green, drawn over a blue target.
TEST_F(D3d9Test, AlphaTestBlendAndColourMask)
{
    std::vector<std::uint8_t> texels = {0, 0, 255, 0, 0, 255, 0, 255};  // B G R A: red alpha 0, green alpha 255
    IDirect3DTexture9 *texture = Texture(2, 1, D3DFMT_A8R8G8B8, texels);
    IDirect3DVertexBuffer9 *buffer = Stream(ScreenQuad(kWidth, kHeight));
    device->SetTexture(0, texture);
    // The states are set on top of the defaults for one draw; left and right are the whole pixels,
    // alpha included, expected over each half.
    struct Case {
        const char *name;
        std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
        std::uint32_t left, right;
    };
    // The alpha test drops the left texels, as 0 is not 255. Blending gives 0 * red + 1 * blue
    // there, and alpha 255 from the target. With only green written, the left half stays blue
    // because red has no green in it, and the right half gains green to become 0xFF00FFFF.
    Case const cases[] = {
        // Without blending the texel's alpha is written too.
        {"opaque", {}, 0x00FF0000u, 0xFF00FF00u},
        {"alpha test equal 255", {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_EQUAL}, {D3DRS_ALPHAREF, 255}},
         0xFF0000FFu, 0xFF00FF00u},
        {"alpha blend",
         {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
         0xFF0000FFu, 0xFF00FF00u},
        {"green only", {{D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN}}, 0xFF0000FFu, 0xFF00FFFFu},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1, 0);
        for (auto const &s : c.states)
            device->SetRenderState(s.first, s.second);
        DrawQuad(device);
        std::vector<std::uint32_t> pixels = ReadBack();
        for (UINT y = 0; y < kHeight; ++y) {
            // Sampled 5 pixels in from either side, well away from the middle where the two texels
            // meet.
            ASSERT_EQ(pixels[y * kWidth + 5], c.left);
            ASSERT_EQ(pixels[y * kWidth + kWidth - 5], c.right);
        }
        // Switching the test and the blending off is enough: their function, reference and factors
        // have no effect until a later row enables them, and that row sets its own.
        device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_COLORWRITEENABLE, 15);
    }
    device->SetTexture(0, nullptr);
    buffer->Release();
    texture->Release();
}

TEST_F(D3d9Test, DrawingNeedsASceneAStreamAndEnoughVertices)
{
    // The quad holds six vertices, and the counts below are chosen around that number.
    IDirect3DVertexBuffer9 *buffer = Stream(ScreenQuad(kWidth, kHeight));
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);  // no scene
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // Scenes do not nest; the one already open stays usable for the draws that follow.
    EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 3), D3DERR_INVALIDCALL);  // 9 of 6 vertices
    // Two triangles need six vertices, and starting at 1 would read a seventh.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 2), D3DERR_INVALIDCALL);
    // A strip needs two vertices more than triangles: 4 + 2 = 6, exactly what the stream holds.
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 4), D3D_OK);
    // With no stream bound even a single triangle is refused, although the scene is still open.
    device->SetStreamSource(0, nullptr, 0, 0);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    void *data = nullptr;
    // The range to lock runs past the end of the buffer.
    EXPECT_EQ(buffer->Lock(0, 1000, &data, 0), D3DERR_INVALIDCALL);
    buffer->Release();
}

// The hook makes every device lost; it reports so until resetting is allowed, then a Reset
// brings it back with the new size and every state at its default.
TEST_F(D3d9Test, LostDeviceIsResetThroughTheHook)
{
    // A value other than the default, so that the check after Reset can tell whether the states
    // were put back.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    D3D9TestLoseDevices();
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS resized = params;
    resized.BackBufferWidth = 32;
    resized.BackBufferHeight = 16;
    // While the device is merely lost, Reset itself fails with the same code and has to be tried
    // again later.
    EXPECT_EQ(device->Reset(&resized), D3DERR_DEVICELOST);
    D3D9TestAllowReset();
    // DEVICENOTRESET tells the caller that Reset may now succeed. Until it has been called,
    // Present goes on reporting the device as lost.
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Direct3D wants default-pool resources released before a Reset; this test creates none of its
    // own.
    ASSERT_EQ(device->Reset(&resized), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    DWORD cull = 0;
    device->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_CCW));
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00123456u, 1, 0), D3D_OK);
    std::vector<std::uint32_t> pixels = ReadBack();
    // Clearing and reading back shows that the device draws again and that its target has the new
    // size, 32 x 16 = 512 pixels.
    ASSERT_EQ(pixels.size(), 32u * 16u);
    EXPECT_EQ(pixels.back(), 0x00123456u);
    // Error names for the log lines.
    EXPECT_STREQ(DXGetErrorStringA(D3DERR_DEVICELOST), "D3DERR_DEVICELOST");
    EXPECT_STREQ(DXGetErrorStringA(D3DERR_DEVICENOTRESET), "D3DERR_DEVICENOTRESET");
    EXPECT_STREQ(DXGetErrorStringA(D3D_OK), "D3D_OK");
    // A code without a name still gives a printable string, so the result can go straight into a
    // log line.
    EXPECT_STREQ(DXGetErrorStringA(0x12345), "Unknown");
    EXPECT_STRNE(DXGetErrorDescriptionA(D3DERR_INVALIDCALL), "n/a");
}

// Lowered capabilities are what the device reports and what it holds textures to.
TEST_F(D3d9Test, LoweredCapsAreReportedAndEnforced)
{
    D3DCAPS9 caps{};
    ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
    // The four-plane test relies on these: four textures in one draw, LERP for the red and blue
    // stages and BLENDFACTORALPHA for the greens.
    EXPECT_GE(caps.MaxTextureWidth, 2048u);
    EXPECT_GE(caps.MaxSimultaneousTextures, 4u);
    EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_LERP);
    EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_BLENDFACTORALPHA);
    EXPECT_NE(caps.VertexProcessingCaps, 0u);

    // Starts from the real values, so only the fields changed here differ from what the device
    // reports by itself.
    D3DCAPS9 lowered = caps;
    lowered.MaxTextureWidth = lowered.MaxTextureHeight = 1024;
    lowered.MaxSimultaneousTextures = 2;
    lowered.TextureOpCaps &= ~D3DTEXOPCAPS_LERP;
    D3D9TestSetCaps(&lowered);
    D3DCAPS9 seen{};
    device->GetDeviceCaps(&seen);
    EXPECT_EQ(seen.MaxSimultaneousTextures, 2u);
    EXPECT_EQ(seen.MaxTextureWidth, 1024u);
    EXPECT_FALSE(seen.TextureOpCaps & D3DTEXOPCAPS_LERP);
    // The Direct3D object has to agree with the device, since a program may ask it before it
    // creates one.
    d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &seen);
    EXPECT_EQ(seen.MaxSimultaneousTextures, 2u);
    IDirect3DTexture9 *t = nullptr;
    // One side over the limit is enough for a refusal, and the output pointer stays null. A width
    // of exactly 1024 is accepted below.
    EXPECT_EQ(device->CreateTexture(2048, 16, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(device->CreateTexture(1024, 16, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    t->Release();
    // A null pointer ends the override, and the device reports its own values again.
    D3D9TestSetCaps(nullptr);
    device->GetDeviceCaps(&seen);
    EXPECT_EQ(seen.MaxSimultaneousTextures, caps.MaxSimultaneousTextures);
}

// Each refused request differs from a working one in one respect, so the code returned belongs to
// that one. The parameters are passed by pointer, so the test works on copies and the fixture's
// own stay untouched.
TEST_F(D3d9Test, DeviceRefusesWhatIsNotOffered)
{
    IDirect3DDevice9 *other = nullptr;
    D3DPRESENT_PARAMETERS p = params;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_REF, window, 0, &p, &other), D3DERR_NOTAVAILABLE);  // always HAL
    p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, 0, &p, &other), D3DERR_INVALIDCALL);
    // Starts afresh from the fixture's parameters, or the multisample type set above would cause
    // the next refusal.
    p = params;
    // The address of a local integer stands in for a handle that belongs to no window.
    int notAWindow = 0;
    p.hDeviceWindow = &notAWindow;
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, &notAWindow, 0, &p, &other), D3DERR_INVALIDCALL);
    // None of the three failed calls may have stored a device.
    EXPECT_EQ(other, nullptr);
    DWORD levels = 7;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE,
                                              &levels),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
    // Differs from the accepted call above only in the display format: a 16-bit screen is not
    // offered.
    EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, TRUE), D3DERR_NOTAVAILABLE);
    D3DDISPLAYMODE mode{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &mode), D3D_OK);
    EXPECT_EQ(mode.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(mode.Width, 1920u);
    // A windowed device of size 0 takes the window's.
    EXPECT_EQ(params.BackBufferWidth, kWidth);
    EXPECT_EQ(params.BackBufferHeight, kHeight);
    EXPECT_EQ(D3D9GetVideoMemoryMB(), 256u);
}
