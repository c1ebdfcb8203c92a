// The D3DX helpers: matrices against hand-worked values, texture requirements as a table, and
// saved files as ImageMagick reads them.
#include "D3d9Fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace d3d9test;

namespace {

// Multiplies the row vector (v, 1) by m and compares each of the four sums, so a translation has
// to sit in the fourth row to take effect. The result is not divided by w: for a projection the
// expected values are the ones before the perspective divide, and depth is z / w.
void ExpectRowTimes(const D3DXMATRIX &m, D3DXVECTOR3 v, float x, float y, float z, float w)
{
    float in[4] = {v.x, v.y, v.z, 1}, out[4];
    // Each output is the input row times one column. For the translation by (1, 2, 3) and the
    // point (1, 1, 1), column 0 gives 1 * 1 + 1 * 1 = 2.
    for (int c = 0; c < 4; ++c)
        out[c] = in[0] * m.m[0][c] + in[1] * m.m[1][c] + in[2] * m.m[2][c] + in[3] * m.m[3][c];
    EXPECT_NEAR(out[0], x, 1e-5);
    EXPECT_NEAR(out[1], y, 1e-5);
    EXPECT_NEAR(out[2], z, 1e-5);
    EXPECT_NEAR(out[3], w, 1e-5);
}

// Runs a shell command and returns its whole standard output. A failed popen gives an empty string
// and the exit status is dropped, so callers judge a command by the text or the number of bytes it
// returns. Error output is included only where the command itself redirects it.
std::string Output(std::string const &command)
{
    std::string out;
    std::FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[65536];
    size_t n;
    // Appending by count keeps zero bytes, which raw pixel data may contain.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

}  // namespace

TEST(D3dxMatrix, RowVectorTransformsAsDirect3DMultiplies)
{
    // The D3DX functions return their output pointer, so each result can be dereferenced inside
    // the call that checks it. The same m is overwritten every time.
    float const q = 3.1415927f / 2;
    D3DXMATRIX m;
    // Left-handed rotations by a quarter turn.
    ExpectRowTimes(*D3DXMatrixRotationY(&m, q), {1, 0, 0}, 0, 0, -1, 1);
    ExpectRowTimes(*D3DXMatrixRotationX(&m, q), {0, 1, 0}, 0, 0, 1, 1);
    ExpectRowTimes(*D3DXMatrixRotationZ(&m, q), {1, 0, 0}, 0, 1, 0, 1);
    ExpectRowTimes(*D3DXMatrixTranslation(&m, 1, 2, 3), {1, 1, 1}, 2, 3, 4, 1);
    ExpectRowTimes(*D3DXMatrixScaling(&m, 2, 3, 4), {1, 1, 1}, 2, 3, 4, 1);
    // Left to right: scale first, then move.
    D3DXMATRIX s, t, st;
    // Scaling (1, 1, 1) by 2 and then moving by 1 in x gives (3, 2, 2). The other order would give
    // x = (1 + 1) * 2 = 4, so the expected 3 pins down the order.
    D3DXMatrixScaling(&s, 2, 2, 2);
    D3DXMatrixTranslation(&t, 1, 0, 0);
    ExpectRowTimes(*D3DXMatrixMultiply(&st, &s, &t), {1, 1, 1}, 3, 2, 2, 1);
    // The operator has to take its operands in the same order as D3DXMatrixMultiply.
    ExpectRowTimes(s * t, {1, 1, 1}, 3, 2, 2, 1);
    // Inverse and transpose.
    D3DXMATRIX inverse, product;
    float det = 0;
    ASSERT_NE(D3DXMatrixInverse(&inverse, &det, &st), nullptr);
    // The determinant is 2 * 2 * 2 = 8; the translation adds nothing to it.
    EXPECT_NEAR(det, 8, 1e-5);
    D3DXMatrixMultiply(&product, &st, &inverse);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(product.m[r][c], r == c ? 1 : 0, 1e-6);
    D3DXMATRIX flat;
    // A scale of 0 in y makes the determinant 0. Such a matrix has no inverse, which is reported
    // by a null return, and the determinant pointer may be null as well.
    D3DXMatrixScaling(&flat, 1, 0, 1);
    EXPECT_EQ(D3DXMatrixInverse(&inverse, nullptr, &flat), nullptr);
    // Transposing moves the x translation of t from the fourth row (_41) to the fourth column
    // (_14).
    D3DXMatrixTranspose(&m, &t);
    EXPECT_EQ(m._14, 1);
    EXPECT_EQ(m._41, 0);
    // A camera at the origin looking along +z is the identity; looking along +x turns x into -z.
    D3DXVECTOR3 eye(0, 0, 0), ahead(0, 0, 1), right(1, 0, 0), up(0, 1, 0);
    ExpectRowTimes(*D3DXMatrixLookAtLH(&m, &eye, &ahead, &up), {1, 2, 3}, 1, 2, 3, 1);
    ExpectRowTimes(*D3DXMatrixLookAtLH(&m, &eye, &right, &up), {1, 0, 0}, 0, 0, 1, 1);
    // Still the camera looking along +x: its right-hand axis is up x forward = (0, 0, -1), so a
    // world point on +z appears at x = -1.
    ExpectRowTimes(m, {0, 0, 1}, -1, 0, 0, 1);
    // With 90 degree fields of view the near rectangle is +-0.1 at 0.1: its corner maps to (1, 1, 0)
    // and a point at the far distance to depth 1.
    float w = std::tan(90 * 0.5 * 3.141592653589793 / 180) * 0.1f;
    // tan(45 degrees) * 0.1 makes w equal 0.1. For the far point z comes out as (7 * 7 - 0.1 * 7)
    // / 6.9 = 7 and w as 7, hence depth 1; at the near distance z is 0.
    D3DXMatrixPerspectiveOffCenterLH(&m, -w, w, -w, w, 0.1f, 7.0f);
    ExpectRowTimes(m, {0.1f, 0.1f, 0.1f}, 0.1f, 0.1f, 0, 0.1f);
    ExpectRowTimes(m, {0, 0, 7}, 0, 0, 7, 7);
    // An off-centre rectangle moves the centre of the view.
    D3DXMatrixPerspectiveOffCenterLH(&m, 0, 2, 0, 2, 1, 10);
    // The rectangle spans 0 to 2 at distance 1, so its centre is (1, 1, 1). The x scale is 2 * 1 /
    // 2 = 1 and the offset -1 times z, which gives 1 - 1 = 0.
    ExpectRowTimes(m, {1, 1, 1}, 0, 0, 0, 1);
}

TEST_F(D3d9Test, TextureRequirementsRoundSizesAndChooseFormats)
{
    // One request and the answer wanted for it. A refused format of D3DFMT_UNKNOWN means that no
    // format is taken away from the device for that row.
    struct Case {
        UINT width, height, levels;
        D3DFORMAT format;
        DWORD usage;
        UINT maxSize;  // the lowered limit, 0 for the device's own
        D3DFORMAT refused;
        UINT wantWidth, wantHeight, wantLevels;
        D3DFORMAT wantFormat;
    };
    // Sizes go up to the next power of two (1500 x 3 becomes 2048 x 4) but stay within the limit:
    // 4091 stops at 2048, and under a limit of 1000 the largest power is 512. Zero and
    // D3DX_DEFAULT both become 256. Zero levels mean the full chain, 256 down to 1 being 9 levels,
    // and too many are cut to it: 64 x 16 has 7.
    Case const cases[] = {
        {1, 1, 1, D3DFMT_L8, 0, 0, D3DFMT_UNKNOWN, 1, 1, 1, D3DFMT_L8},
        {1000, 800, 1, D3DFMT_L8, 0, 0, D3DFMT_UNKNOWN, 1024, 1024, 1, D3DFMT_L8},
        {1024, 1024, 1, D3DFMT_A8R8G8B8, 0, 0, D3DFMT_UNKNOWN, 1024, 1024, 1, D3DFMT_A8R8G8B8},
        {1500, 3, 1, D3DFMT_X8R8G8B8, 0, 0, D3DFMT_UNKNOWN, 2048, 4, 1, D3DFMT_X8R8G8B8},
        {4091, 1025, 1, D3DFMT_A8R8G8B8, 0, 2048, D3DFMT_UNKNOWN, 2048, 2048, 1, D3DFMT_A8R8G8B8},
        {1500, 1500, 1, D3DFMT_A8R8G8B8, 0, 1000, D3DFMT_UNKNOWN, 512, 512, 1, D3DFMT_A8R8G8B8},
        {0, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8, 0, 0, D3DFMT_UNKNOWN, 256, 256, 9, D3DFMT_A8R8G8B8},
        {64, 16, 20, D3DFMT_A8R8G8B8, 0, 0, D3DFMT_UNKNOWN, 64, 16, 7, D3DFMT_A8R8G8B8},
        // Formats the device does not take become the nearest it does.
        {64, 64, 1, D3DFMT_L8, 0, 0, D3DFMT_L8, 64, 64, 1, D3DFMT_X8R8G8B8},
        {64, 64, 1, D3DFMT_R8G8B8, 0, 0, D3DFMT_UNKNOWN, 64, 64, 1, D3DFMT_X8R8G8B8},
        {64, 64, 1, D3DFMT_A4R4G4B4, 0, 0, D3DFMT_UNKNOWN, 64, 64, 1, D3DFMT_A8R8G8B8},
        {64, 64, 1, D3DFMT_UNKNOWN, 0, 0, D3DFMT_UNKNOWN, 64, 64, 1, D3DFMT_A8R8G8B8},
        {64, 64, 1, D3DFMT_L8, D3DUSAGE_RENDERTARGET, 0, D3DFMT_UNKNOWN, 64, 64, 1, D3DFMT_X8R8G8B8},
    };
    // Read once before the loop, so that every row starts from the device's own capabilities and
    // not from those lowered for the row before.
    D3DCAPS9 caps{};
    device->GetDeviceCaps(&caps);
    for (Case const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " format " << c.format);
        D3DCAPS9 lowered = caps;
        if (c.maxSize)
            lowered.MaxTextureWidth = lowered.MaxTextureHeight = c.maxSize;
        D3D9TestSetCaps(&lowered);
        if (c.refused != D3DFMT_UNKNOWN)
            D3D9TestRefuseTextureFormat(c.refused);
        // The check rewrites its arguments in place. It gets copies because the untouched request
        // is passed to D3DXCreateTexture below.
        UINT w = c.width, h = c.height, levels = c.levels;
        D3DFORMAT f = c.format;
        ASSERT_EQ(D3DXCheckTextureRequirements(device, &w, &h, &levels, c.usage, &f, D3DPOOL_MANAGED), D3D_OK);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
        EXPECT_EQ(levels, c.wantLevels);
        EXPECT_EQ(f, c.wantFormat);
        // What it answers, CreateTexture takes; D3DXCreateTexture changes the request the same way.
        IDirect3DTexture9 *t = nullptr;
        // Direct3D 9 allows render targets only in the default pool, and the one usage in the
        // table is D3DUSAGE_RENDERTARGET.
        D3DPOOL pool = c.usage ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
        ASSERT_EQ(D3DXCreateTexture(device, c.width, c.height, c.levels, c.usage, c.format, pool, &t), D3D_OK);
        D3DSURFACE_DESC desc{};
        t->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, c.wantWidth);
        EXPECT_EQ(desc.Format, c.wantFormat);
        EXPECT_EQ(t->GetLevelCount(), c.wantLevels);
        t->Release();
        if (c.refused != D3DFMT_UNKNOWN) {
            // Plain CreateTexture does not substitute a format, so the refusal shows that the
            // replacement came from the D3DX helper. The hook is then cleared, or the next rows
            // would still lack this format.
            EXPECT_EQ(device->CreateTexture(64, 64, 1, 0, c.refused, D3DPOOL_MANAGED, &t, nullptr), D3DERR_INVALIDCALL);
            D3D9TestRefuseTextureFormat(D3DFMT_UNKNOWN);
        }
    }
    D3D9TestSetCaps(nullptr);
}

// A picture with a pixel coding its coordinates, saved in each format from a system-memory surface
// and from a render-target texture, and read back by ImageMagick.
TEST_F(D3d9Test, SavedFilesAreReadByImageMagick)
{
    // Checked before anything is created, so a skipped run has nothing to release or delete.
    if (access("/usr/bin/identify", X_OK) != 0 || access("/usr/bin/convert", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick is not installed";
    // mkdtemp writes the final name over the X characters, which needs a writable array and not a
    // pointer to a literal.
    char folder[] = "/tmp/d3d9saveXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // At this size the ramps below stay within a byte: red runs from 40 to 196, green from 30 to
    // 145 and blue from 99 to 200. A larger picture could carry one channel into the next.
    UINT const w = 40, h = 24;
    // Smooth ramps, so that JPEG measures its coder and not the picture.
    auto colour = [](UINT x, UINT y) { return D3DCOLOR_ARGB(255, 40 + 4 * x, 30 + 5 * y, 200 - 2 * x - y); };
    IDirect3DSurface9 *surface = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(w, h, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &surface, nullptr), D3D_OK);
    D3DLOCKED_RECT l{};
    ASSERT_EQ(surface->LockRect(&l, nullptr, 0), D3D_OK);
    // Rows are Pitch bytes apart, which may be more than w * 4, so the row is found in bytes
    // before the pointer is cast to pixels.
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            reinterpret_cast<D3DCOLOR *>(static_cast<unsigned char *>(l.pBits) + y * l.Pitch)[x] = colour(x, y);
    surface->UnlockRect();

    // The magick string is what identify prints for the file. A tolerance of 0 demands exact
    // channels, 1 allows one step, and a negative value selects the PSNR test.
    struct Case {
        D3DXIMAGE_FILEFORMAT format;
        const char *extension, *magick;
        double tolerance;  // per channel; 0: judged by PSNR
    };
    Case const cases[] = {
        {D3DXIFF_BMP, "bmp", "BMP3", 0},  {D3DXIFF_DIB, "dib", "BMP3", 0}, {D3DXIFF_PNG, "png", "PNG", 0},
        {D3DXIFF_DDS, "dds", "DDS", 0},   {D3DXIFF_HDR, "hdr", "HDR", 1}, {D3DXIFF_PFM, "pfm", "PFM", 1},
        {D3DXIFF_JPG, "jpg", "JPEG", -1},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.extension);
        std::string file = std::string(folder) + "/view." + c.extension;
        ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), c.format, surface, nullptr, nullptr), D3D_OK);
        // Error output is merged in, so a warning about the file breaks the comparison and shows
        // up in the failure message.
        std::string id = Output("/usr/bin/identify -format '%m %w %h' '" + file + "' 2>&1");
        EXPECT_EQ(id, std::string(c.magick) + " 40 24");
        // Linear formats are read as linear values, not turned into sRGB.
        std::string pixels = Output("/usr/bin/convert '" + file + "' -set colorspace sRGB -depth 8 rgb:- 2>/dev/null");
        // Three bytes a pixel without padding: 40 * 24 * 3 = 2880. A failed conversion gives a
        // different size and stops here, before the loops index the string.
        ASSERT_EQ(pixels.size(), size_t(w) * h * 3);
        double squares = 0;
        int worst = 0;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) {
                    // k = 0, 1, 2 gives shifts of 16, 8 and 0: red, green and blue, the order of
                    // ImageMagick's rgb output.
                    int want = Channel(colour(x, y), 16 - 8 * k);
                    // Plain char may be signed; without the cast a byte of 200 could read as -56.
                    int got = static_cast<unsigned char>(pixels[(y * w + x) * 3 + k]);
                    squares += double(got - want) * (got - want);
                    worst = std::max(worst, std::abs(got - want));
                }
        if (c.tolerance >= 0) {
            EXPECT_LE(worst, c.tolerance);
        } else {
            // 40 dB allows a mean squared error of 255 * 255 / 10000, about 6.5, or roughly 2.5
            // steps per channel.
            double psnr = 10 * std::log10(255.0 * 255.0 / (squares / (w * h * 3)));
            EXPECT_GE(psnr, 40.0);
        }
    }
    // A part of the surface.
    RECT part{10, 4, 30, 20};
    std::string file = std::string(folder) + "/part.png";
    // Right and bottom are exclusive, so the part is 30 - 10 by 20 - 4 pixels. Its first pixel is
    // (10, 4) of the surface, with red 40 + 40 = 80 and green 30 + 20 = 50.
    ASSERT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, surface, nullptr, &part), D3D_OK);
    EXPECT_EQ(Output("/usr/bin/identify -format '%w %h' '" + file + "'"), "20 16");
    std::string first = Output("/usr/bin/convert '" + file + "' -depth 8 rgb:- 2>/dev/null");
    ASSERT_EQ(first.size(), 20u * 16u * 3u);
    EXPECT_EQ(static_cast<unsigned char>(first[0]), Channel(colour(10, 4), 16));
    EXPECT_EQ(static_cast<unsigned char>(first[1]), Channel(colour(10, 4), 8));
    // The right edge at 50 passes the surface's width of 40. The rectangle is refused, not
    // clipped.
    RECT outside{30, 0, 50, 10};
    EXPECT_EQ(D3DXSaveSurfaceToFileA(file.c_str(), D3DXIFF_PNG, surface, nullptr, &outside), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveSurfaceToFileA((std::string(folder) + "/view.tga").c_str(), D3DXIFF_TGA, surface, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    // Only failure is required here, not a particular code.
    EXPECT_NE(D3DXSaveSurfaceToFileA("/nonexistent-folder/view.png", D3DXIFF_PNG, surface, nullptr, nullptr), D3D_OK);

    // A render-target texture is read from the GPU, with its alpha for PNG.
    IDirect3DTexture9 *target = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    target->GetSurfaceLevel(0, &level);
    // GetRenderTarget adds a reference, so back has to be released below as well as set again.
    // Clear works on the bound target, which is why the texture's level is bound around it.
    device->GetRenderTarget(0, &back);
    device->SetRenderTarget(0, level);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80C04020u, 1, 0);
    device->SetRenderTarget(0, back);
    file = std::string(folder) + "/target.png";
    ASSERT_EQ(D3DXSaveTextureToFileA(file.c_str(), D3DXIFF_PNG, target, nullptr), D3D_OK);
    EXPECT_EQ(Output("/usr/bin/identify -format '%m %w %h %[channels]' '" + file + "'"), "PNG 16 8 srgba");
    std::string rgba = Output("/usr/bin/convert '" + file + "' -depth 8 rgba:- 2>/dev/null");
    ASSERT_EQ(rgba.size(), 16u * 8u * 4u);
    // The clear colour is written as ARGB, 80 C0 40 20, while the file is read as RGBA. The colour
    // comes back as it was cleared, not multiplied by the alpha.
    EXPECT_EQ(static_cast<unsigned char>(rgba[0]), 0xC0);
    EXPECT_EQ(static_cast<unsigned char>(rgba[1]), 0x40);
    EXPECT_EQ(static_cast<unsigned char>(rgba[2]), 0x20);
    EXPECT_EQ(static_cast<unsigned char>(rgba[3]), 0x80);
    level->Release();
    back->Release();
    target->Release();
    surface->Release();
    // The output is not needed; Output is used because it waits for the command to end.
    Output(std::string("rm -rf '") + folder + "'");
}
