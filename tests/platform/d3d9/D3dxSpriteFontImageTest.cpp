// Sprites, fonts and pictures read from memory, drawn on an off-screen device and read back.
// Pictures are made by hand (BMP) and by independent encoders (libpng, libjpeg-turbo).
#include "D3d9Fixture.h"
#include "tests/imaging/jpeg/PeerJpeg.h"

#include <png.h>

#include <cmath>

using d3d9test::D3d9Test;

namespace {

void Put16(std::vector<std::uint8_t> &b, std::size_t at, unsigned v)
{
    b[at] = v & 0xFF;
    b[at + 1] = (v >> 8) & 0xFF;
}
void Put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A 24-bit bottom-up BMP (negative height: top-down) with pixel(x, y) = 0xRRGGBB.
std::vector<std::uint8_t> Bmp24(int w, int h, std::uint32_t (*pixel)(int, int), bool topDown = false)
{
    int const stride = (w * 3 + 3) & ~3;
    std::vector<std::uint8_t> b(54 + static_cast<std::size_t>(stride) * h, 0);
    b[0] = 'B';
    b[1] = 'M';
    Put32(b, 2, static_cast<std::uint32_t>(b.size()));
    Put32(b, 10, 54);
    Put32(b, 14, 40);
    Put32(b, 18, static_cast<std::uint32_t>(w));
    Put32(b, 22, static_cast<std::uint32_t>(topDown ? -h : h));
    Put16(b, 26, 1);
    Put16(b, 28, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t const c = pixel(x, y);
            std::size_t const at = 54 + static_cast<std::size_t>(topDown ? y : h - 1 - y) * stride + x * 3;
            b[at] = c & 0xFF;
            b[at + 1] = (c >> 8) & 0xFF;
            b[at + 2] = (c >> 16) & 0xFF;
        }
    return b;
}

std::uint32_t Checker(int x, int y) { return ((x + y) % 2) ? 0x102030u : (0x400000u | (x << 8) | y); }

std::vector<std::uint8_t> Png(int w, int h, std::vector<std::uint8_t> const &rgba)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(w);
    image.height = static_cast<png_uint_32>(h);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::vector<std::uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

class D3dxExtras : public D3d9Test
{
protected:
    // Level 0 of a texture as words.
    static std::vector<std::uint32_t> Texels(IDirect3DTexture9 *t, UINT &w, UINT &h)
    {
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        w = desc.Width;
        h = desc.Height;
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<std::uint32_t> words(static_cast<std::size_t>(w) * h);
        for (UINT y = 0; y < h; ++y)
            std::memcpy(&words[y * w], static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch, w * 4);
        t->UnlockRect(0);
        return words;
    }
};

}  // namespace

TEST(D3dxTransformation2D, ScalesRotatesAboutItsCentreThenMoves)
{
    struct Case {
        float sx, sy, cx, cy, angle, tx, ty, x, y, ex, ey;
    } const cases[] = {
        {2, 3, 0, 0, 0, 0, 0, 1, 1, 2, 3},
        {1, 1, 0, 0, 0, 10, 20, 1, 1, 11, 21},
        // A quarter turn about (1, 1): (2, 1) goes to (1, 2) (y down on screen, so it turns clockwise).
        {1, 1, 1, 1, float(M_PI / 2), 0, 0, 2, 1, 1, 2},
        // Scaled first, then turned about the scaled picture's centre, then moved.
        {2, 2, 2, 2, float(M_PI), 5, 0, 0, 0, 9, 4},
    };
    for (Case const &c : cases) {
        D3DXVECTOR2 const s(c.sx, c.sy), centre(c.cx, c.cy), t(c.tx, c.ty);
        D3DXMATRIX m;
        ASSERT_EQ(&m, D3DXMatrixTransformation2D(&m, nullptr, 0, &s, &centre, c.angle, &t));
        float const x = c.x * m._11 + c.y * m._21 + m._41, y = c.x * m._12 + c.y * m._22 + m._42;
        EXPECT_NEAR(c.ex, x, 1e-5) << c.sx << " " << c.angle;
        EXPECT_NEAR(c.ey, y, 1e-5) << c.sx << " " << c.angle;
    }
}

TEST_F(D3dxExtras, ImageInfoOfEachFormatAndRefusals)
{
    std::vector<std::uint8_t> rgba(5 * 3 * 4, 200);
    std::vector<std::uint8_t> grey(7 * 4, 90);
    peer::Options o;
    std::vector<std::uint8_t> const jpeg = peer::Encode(grey.data(), 7, 4, o);
    std::vector<std::uint8_t> truncated = Bmp24(4, 4, Checker);
    truncated.resize(60);
    std::vector<std::uint8_t> huge = Bmp24(1, 1, Checker);
    Put32(huge, 18, 20000);  // 20000 x 1: a side past the limit
    std::vector<std::uint8_t> big = Png(2, 2, std::vector<std::uint8_t>(16, 1));
    // IHDR of 5000 x 5000 (the CRC no longer matches, but the size is refused before it matters).
    big[16] = 0, big[17] = 0, big[18] = 0x13, big[19] = 0x88, big[20] = 0, big[21] = 0, big[22] = 0x13, big[23] = 0x88;
    std::vector<std::uint8_t> const gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0};
    std::vector<std::uint8_t> tga(18 + 4, 0);
    tga[2] = 2, tga[12] = 1, tga[14] = 1, tga[16] = 32;
    struct Case {
        char const *what;
        std::vector<std::uint8_t> bytes;
        HRESULT result;
        UINT width, height;
        D3DXIMAGE_FILEFORMAT format;
    } const cases[] = {
        {"bmp", Bmp24(3, 2, Checker), D3D_OK, 3, 2, D3DXIFF_BMP},
        {"top-down bmp", Bmp24(3, 2, Checker, true), D3D_OK, 3, 2, D3DXIFF_BMP},
        {"png", Png(5, 3, rgba), D3D_OK, 5, 3, D3DXIFF_PNG},
        {"jpeg", jpeg, D3D_OK, 7, 4, D3DXIFF_JPG},
        {"truncated bmp", truncated, D3D_OK, 4, 4, D3DXIFF_BMP},  // the header alone is whole
        {"bmp past the side limit", huge, D3DXERR_INVALIDDATA, 0, 0, D3DXIFF_BMP},
        {"png past the pixel limit", big, D3DXERR_INVALIDDATA, 0, 0, D3DXIFF_PNG},
        {"gif", gif, D3DXERR_INVALIDDATA, 0, 0, D3DXIFF_BMP},
        {"tga", tga, D3DXERR_INVALIDDATA, 0, 0, D3DXIFF_BMP},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        D3DXIMAGE_INFO info{};
        EXPECT_EQ(c.result, D3DXGetImageInfoFromFileInMemory(c.bytes.data(), static_cast<UINT>(c.bytes.size()), &info));
        if (c.result == D3D_OK) {
            EXPECT_EQ(c.width, info.Width);
            EXPECT_EQ(c.height, info.Height);
            EXPECT_EQ(c.format, info.ImageFileFormat);
        }
        IDirect3DTexture9 *t = nullptr;
        HRESULT const hr = D3DXCreateTextureFromFileInMemoryEx(device, c.bytes.data(), static_cast<UINT>(c.bytes.size()),
                                                               0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                               D3DX_FILTER_NONE, D3DX_FILTER_NONE, 0, nullptr, nullptr, &t);
        bool const readable = c.result == D3D_OK && std::string(c.what) != "truncated bmp";
        EXPECT_EQ(readable, SUCCEEDED(hr)) << std::hex << hr;
        if (!readable) {
            EXPECT_EQ(nullptr, t);
            EXPECT_EQ(0u, D3DXLastImageAllocationForTests()) << "nothing allocated for a refused picture";
        }
        if (t)
            t->Release();
    }
}

TEST_F(D3dxExtras, PicturesLandAtTheTopLeftOfPowerOfTwoTextures)
{
    // BMP, own size: 3 x 2 in a 4 x 2 texture, the rest transparent black.
    std::vector<std::uint8_t> const bmp = Bmp24(3, 2, Checker);
    IDirect3DTexture9 *t = nullptr;
    ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, bmp.data(), static_cast<UINT>(bmp.size()), 0, 0, 1, 0,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                          D3DX_FILTER_NONE, 0, nullptr, nullptr, &t));
    UINT w = 0, h = 0;
    std::vector<std::uint32_t> texels = Texels(t, w, h);
    EXPECT_EQ(4u, w);
    EXPECT_EQ(2u, h);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 4; ++x)
            EXPECT_EQ(x < 3 ? 0xFF000000u | Checker(int(x), int(y)) : 0u, texels[y * w + x]) << x << "," << y;
    t->Release();

    // PNG with alpha keeps it (libpng wrote it).
    std::vector<std::uint8_t> rgba = {10, 20, 30, 40, 50, 60, 70, 80};
    std::vector<std::uint8_t> const png = Png(2, 1, rgba);
    ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, png.data(), static_cast<UINT>(png.size()), 0, 0, 1, 0,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                          D3DX_FILTER_NONE, 0, nullptr, nullptr, &t));
    texels = Texels(t, w, h);
    EXPECT_EQ(0x280A141Eu, texels[0]);
    EXPECT_EQ(0x50323C46u, texels[1]);
    t->Release();

    // JPEG through the suite's decoder matches libjpeg-turbo's decoding of the same stream.
    std::vector<std::uint8_t> const picture = peer::Picture(19, 13, 3, 7);
    peer::Options o;
    o.components = 3;
    o.quality = 90;
    std::vector<std::uint8_t> const jpeg = peer::Encode(picture.data(), 19, 13, o);
    std::vector<std::uint8_t> expected;
    int pw = 0, ph = 0;
    ASSERT_TRUE(peer::Decode(jpeg, 3, expected, pw, ph));
    ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, jpeg.data(), static_cast<UINT>(jpeg.size()), 0, 0, 1, 0,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_NONE,
                                                          D3DX_FILTER_NONE, 0, nullptr, nullptr, &t));
    texels = Texels(t, w, h);
    EXPECT_EQ(32u, w);
    EXPECT_EQ(16u, h);
    int worst = 0;
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int((texels[y * w + x] >> (16 - 8 * c)) & 0xFF) -
                                                 int(expected[(y * 19 + x) * 3 + c])));
    // The suite's decoder rounds its transform and colour conversion differently.
    EXPECT_LE(worst, 4);
    t->Release();

    // Asked for half the size with a filter: 8 x 4 of a 16 x 8 BMP.
    std::vector<std::uint8_t> const wide = Bmp24(16, 8, [](int, int) { return 0x336699u; });
    ASSERT_EQ(D3D_OK, D3DXCreateTextureFromFileInMemoryEx(device, wide.data(), static_cast<UINT>(wide.size()), 8, 4, 1, 0,
                                                          D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_LINEAR,
                                                          D3DX_FILTER_NONE, 0, nullptr, nullptr, &t));
    texels = Texels(t, w, h);
    EXPECT_EQ(8u, w);
    EXPECT_EQ(4u, h);
    EXPECT_EQ(0xFF336699u, texels[3 * 8 + 7]);
    t->Release();
}

TEST_F(D3dxExtras, SpriteDrawsTexelsOntoPixels)
{
    std::vector<std::uint8_t> bytes(4 * 4 * 4);
    for (int i = 0; i < 16; ++i) {
        bytes[i * 4 + 0] = static_cast<std::uint8_t>(i * 10);  // blue
        bytes[i * 4 + 1] = 100;
        bytes[i * 4 + 2] = 200;
        bytes[i * 4 + 3] = 255;
    }
    IDirect3DTexture9 *t = Texture(4, 4, D3DFMT_A8R8G8B8, bytes);
    ID3DXSprite *sprite = nullptr;
    ASSERT_EQ(D3D_OK, D3DXCreateSprite(device, &sprite));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->BeginScene();
    ASSERT_EQ(D3D_OK, sprite->Begin(D3DXSPRITE_ALPHABLEND));
    D3DXMATRIX m;
    D3DXVECTOR2 const one(1, 1), two(2, 2), move(10, 5), far(30, 20);
    D3DXMatrixTransformation2D(&m, nullptr, 0, &one, nullptr, 0, &move);
    sprite->SetTransform(&m);
    EXPECT_EQ(D3D_OK, sprite->Draw(t, nullptr, nullptr, nullptr, 0xFFFFFFFF));
    D3DXMatrixTransformation2D(&m, nullptr, 0, &two, nullptr, 0, &far);
    sprite->SetTransform(&m);
    EXPECT_EQ(D3D_OK, sprite->Draw(t, nullptr, nullptr, nullptr, 0xFFFFFFFF));
    EXPECT_EQ(D3D_OK, sprite->End());
    device->EndScene();
    std::vector<std::uint32_t> const pixels = ReadBack();
    // At scale 1 pixel (10 + i, 5 + j) is texel (i, j) exactly.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(0xFFC86400u | std::uint32_t((j * 4 + i) * 10), pixels[(5 + j) * kWidth + 10 + i] | 0xFF000000u)
                << i << "," << j;
    for (int const at : {4 * int(kWidth) + 10, 5 * int(kWidth) + 9, 9 * int(kWidth) + 10, 5 * int(kWidth) + 14})
        EXPECT_EQ(0u, pixels[at] & 0xFFFFFF) << at;
    // Doubled, it covers 8 x 8 pixels from (30, 20).
    for (int y = 19; y <= 28; ++y)
        for (int x = 29; x <= 38; ++x) {
            bool const inside = x >= 30 && x < 38 && y >= 20 && y < 28;
            EXPECT_EQ(inside, (pixels[y * kWidth + x] & 0xFF0000) == 0xC80000) << x << "," << y;
        }
    sprite->Release();
    t->Release();
}

TEST_F(D3dxExtras, TextIsDrawnInsideTheRectangleItMeasures)
{
    ID3DXFont *font = nullptr;
    ASSERT_EQ(D3D_OK, D3DXCreateFont(device, 35, 0, FW_BOLD, 1, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     DEFAULT_QUALITY, DEFAULT_PITCH, "Ariel", &font));
    RECT one{0, 0, 1000, 1000};
    INT const h = font->DrawTextA(nullptr, "Hi", -1, &one, DT_CALCRECT | DT_NOCLIP, 0);
    EXPECT_EQ(h, one.bottom);
    EXPECT_NEAR(35, h, 2) << "the cell height asked for";
    EXPECT_GT(one.right, 10);

    // Word breaks at the box: three words of one line each in a box narrower than two.
    RECT word{0, 0, 1000, 1000};
    font->DrawTextA(nullptr, "mmm", -1, &word, DT_CALCRECT, 0);
    RECT box{0, 0, word.right + word.right / 2, 1000};
    INT const wrapped = font->DrawTextA(nullptr, "mmm mmm mmm", -1, &box, DT_CALCRECT | DT_WORDBREAK, 0);
    EXPECT_EQ(3 * h, wrapped);
    EXPECT_EQ(word.right, box.right);
    RECT lines{0, 0, 1000, 1000};
    EXPECT_EQ(2 * h, font->DrawTextA(nullptr, "a\nb", -1, &lines, DT_CALCRECT, 0));
    RECT empty{0, 0, 1000, 1000};
    EXPECT_EQ(0, font->DrawTextA(nullptr, "", -1, &empty, DT_CALCRECT, 0));

    // Drawn at (6, 4): every lit pixel lies inside the measured rectangle, and there are some.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
    device->BeginScene();
    RECT at{6, 4, 6 + 1000, 4 + 1000};
    RECT measured = at;
    font->DrawTextA(nullptr, "Hi", -1, &measured, DT_CALCRECT | DT_NOCLIP, 0);
    EXPECT_EQ(h, font->DrawTextA(nullptr, "Hi", -1, &at, DT_NOCLIP, 0xFF00FF00));
    device->EndScene();
    std::vector<std::uint32_t> const pixels = ReadBack();
    int lit = 0, outside = 0;
    for (UINT y = 0; y < kHeight; ++y)
        for (UINT x = 0; x < kWidth; ++x) {
            std::uint32_t const p = pixels[y * kWidth + x];
            if ((p & 0x00FFFFFF) == 0)
                continue;
            EXPECT_EQ(0u, p & 0x00FF00FF) << "green only";
            ++lit;
            if (LONG(x) < measured.left || LONG(x) >= measured.right || LONG(y) < measured.top || LONG(y) >= measured.bottom)
                ++outside;
        }
    EXPECT_GT(lit, 40);
    EXPECT_EQ(0, outside);
    font->Release();
}
