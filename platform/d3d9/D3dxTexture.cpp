// Texture requirements and creation, and saving a surface or texture as an image file.
#include "platform/d3d9/D3dx9.h"
#include "platform/d3d9/GlCore.h"
#include "platform/d3d9/ImageFiles.h"

#include <algorithm>

using namespace d3d9gl;

namespace {

// Adjusts the size, mip count and format asked for to what a device takes, creates textures from
// the adjusted values, and writes surfaces to image files. Creation runs through
// D3DXCheckTextureRequirements first, so a texture can differ in size and format from the request.
// Saving a texture saves its level 0 as a surface; the pixels are converted to top-down RGBA in
// memory, and that one layout goes to the writer of the chosen file format.
UINT PowerOfTwoAtLeast(UINT n)
{
    UINT p = 1;
    // Stops at the highest bit, since one more shift would give 0 and the loop would not end. 100
    // gives 128, 128 stays 128 and 0 gives 1.
    while (p < n && p < 0x80000000u)
        p <<= 1;
    return p;
}

UINT PowerOfTwoAtMost(UINT n)
{
    UINT p = 1;
    // Comparing with n / 2 keeps p from overflowing. For 1000 the doubling ends at 512, as 512 is
    // more than 500.
    while (p <= n / 2)
        p <<= 1;
    return p;
}

bool HasAlpha(D3DFORMAT f)
{
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_A1R5G5B5 || f == D3DFMT_A4R4G4B4 || f == D3DFMT_A8 ||
           f == D3DFMT_A8R3G3B2 || f == D3DFMT_A2B10G10R10 || f == D3DFMT_A8B8G8R8 || f == D3DFMT_A2R10G10B10 ||
           f == D3DFMT_A16B16G16R16 || f == D3DFMT_A8P8 || f == D3DFMT_A8L8 || f == D3DFMT_A4L4 ||
           f == D3DFMT_A16B16G16R16F || f == D3DFMT_A32B32G32R32F;
}

bool Usable(D3DFORMAT f, DWORD usage)
{
    FormatInfo const *info = Format(f);
    return info && info->texture && !FormatRefused(f) && (!(usage & D3DUSAGE_RENDERTARGET) || info->renderTarget);
}

// The format CreateTexture takes that comes nearest to the one asked for.
D3DFORMAT Nearest(D3DFORMAT f, DWORD usage)
{
    if (f != D3DFMT_UNKNOWN && f != static_cast<D3DFORMAT>(D3DX_DEFAULT) && Usable(f, usage))
        return f;
    // A request without a preference is treated as one with alpha. The second candidate is the
    // same layout with the opposite choice about alpha; D3DFMT_UNKNOWN is returned when neither
    // can be used.
    bool alpha = f == D3DFMT_UNKNOWN || f == static_cast<D3DFORMAT>(D3DX_DEFAULT) || HasAlpha(f);
    for (D3DFORMAT candidate : {alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, alpha ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8})
        if (Usable(candidate, usage))
            return candidate;
    return D3DFMT_UNKNOWN;
}

// The surface's pixels as top-down RGBA, cut to the rectangle.
HRESULT ToRgba(IDirect3DSurface9 *surface, const RECT *rect, RgbaImage &image)
{
    Pixels p;
    HRESULT hr = ReadSurface(surface, p);
    if (FAILED(hr))
        return hr;
    RECT r = rect ? *rect : RECT{0, 0, static_cast<LONG>(p.width), static_cast<LONG>(p.height)};
    // The rectangle has to lie wholly inside the surface; it is not clipped. By the time right and
    // bottom are cast they are known to be above a left and top of at least 0, so the casts cannot
    // wrap.
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || static_cast<UINT>(r.right) > p.width ||
        static_cast<UINT>(r.bottom) > p.height)
        return D3DERR_INVALIDCALL;
    image.width = static_cast<std::uint32_t>(r.right - r.left);
    image.height = static_cast<std::uint32_t>(r.bottom - r.top);
    // Decides whether the fourth byte of a 32-bit pixel is used below; for X8R8G8B8 that byte has
    // no meaning and 255 takes its place.
    image.alpha = p.format == D3DFMT_A8R8G8B8 || p.format == D3DFMT_A8;
    image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
    UINT bytes = Format(p.format)->bytes;
    std::uint8_t *out = image.rgba.data();
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x, out += 4) {
            unsigned char const *s = p.bits.get() + static_cast<size_t>(y) * p.pitch + static_cast<size_t>(x) * bytes;
            switch (p.format) {
            case D3DFMT_L8:
                out[0] = out[1] = out[2] = s[0], out[3] = 255;
                break;
            case D3DFMT_A8:
                out[0] = out[1] = out[2] = 0, out[3] = s[0];
                break;
            case D3DFMT_R8G8B8:
                out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = 255;
                break;
            default:  // A8R8G8B8, X8R8G8B8: B, G, R, A in memory
                out[0] = s[2], out[1] = s[1], out[2] = s[0], out[3] = image.alpha ? s[3] : 255;
                break;
            }
        }
    return D3D_OK;
}

}  // namespace

HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9 *device, UINT *width, UINT *height, UINT *levels, DWORD usage,
                                     D3DFORMAT *format, D3DPOOL)
{
    if (!device)
        return D3DERR_INVALIDCALL;
    D3DCAPS9 caps{};
    HRESULT hr = device->GetDeviceCaps(&caps);
    if (FAILED(hr))
        return hr;
    // A null pointer, 0 and D3DX_DEFAULT each stand for 256.
    auto given = [](UINT *v) { return v && *v != 0 && *v != D3DX_DEFAULT ? *v : 256u; };
    UINT w = given(width), h = given(height);
    if (caps.TextureCaps & D3DPTEXTURECAPS_POW2) {
        w = PowerOfTwoAtLeast(w);
        h = PowerOfTwoAtLeast(h);
    }
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY)
        w = h = std::max(w, h);
    // Limited to the largest size the card takes (a power of two where it wants them).
    auto limit = [&](UINT v, UINT maximum) {
        if (v <= maximum)
            return v;
        // With powers of two wanted and a largest size of 3000 this gives 2048, as rounding up
        // would pass the limit.
        return (caps.TextureCaps & D3DPTEXTURECAPS_POW2) ? PowerOfTwoAtMost(maximum) : maximum;
    };
    w = limit(w, std::max<UINT>(caps.MaxTextureWidth, 1));
    h = limit(h, std::max<UINT>(caps.MaxTextureHeight, 1));
    if (width)
        *width = w;
    if (height)
        *height = h;
    if (levels) {
        // Counts halvings of the longer side down to 1: 256 x 64 has nine levels, from 256 to 1.
        // Fewer levels than that are left as asked, more are cut.
        UINT chain = 1;
        while ((std::max(w, h) >> chain) > 0)
            ++chain;
        if (!(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP))
            chain = 1;
        *levels = *levels == 0 || *levels == D3DX_DEFAULT ? chain : std::min(*levels, chain);
    }
    if (format) {
        D3DFORMAT f = Nearest(*format, usage);
        if (f == D3DFMT_UNKNOWN)
            return D3DERR_NOTAVAILABLE;
        *format = f;
    }
    return D3D_OK;
}

HRESULT D3DXCreateTexture(IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture)
{
    if (!device || !texture)
        return D3DERR_INVALIDCALL;
    // Adjusts this function's own copies of the parameters, so a caller who needs the real size
    // has to ask the texture for its level description.
    HRESULT hr = D3DXCheckTextureRequirements(device, &width, &height, &levels, usage, &format, pool);
    if (FAILED(hr))
        return hr;
    return device->CreateTexture(width, height, levels, usage, format, pool, texture, nullptr);
}

HRESULT D3DXSaveSurfaceToFileA(const char *file, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9 *surface,
                               const PALETTEENTRY *, const RECT *rect)
{
    if (!file || !surface)
        return D3DERR_INVALIDCALL;
    // Formats without a writer are refused before the surface is read.
    if (format == D3DXIFF_TGA || format == D3DXIFF_PPM || format > D3DXIFF_PFM)
        return D3DERR_INVALIDCALL;
    RgbaImage image;
    HRESULT hr = ToRgba(surface, rect, image);
    if (FAILED(hr))
        return hr;
    bool written = false;
    switch (format) {
    case D3DXIFF_BMP:
    case D3DXIFF_DIB: written = WriteBmp(file, image); break;
    case D3DXIFF_PNG: written = WritePng(file, image); break;
    case D3DXIFF_DDS: written = WriteDds(file, image); break;
    case D3DXIFF_HDR: written = WriteHdr(file, image); break;
    case D3DXIFF_PFM: written = WritePfm(file, image); break;
    case D3DXIFF_JPG: written = WriteJpeg(file, image, 100); break;
    default: break;
    }
    return written ? D3D_OK : E_FAIL;
}

HRESULT D3DXSaveTextureToFileA(const char *file, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9 *texture,
                               const PALETTEENTRY *palette)
{
    // The cast gives null for a null pointer as well as for another kind of texture.
    auto *t = dynamic_cast<IDirect3DTexture9 *>(texture);
    if (!t)
        return D3DERR_INVALIDCALL;
    IDirect3DSurface9 *level = nullptr;
    HRESULT hr = t->GetSurfaceLevel(0, &level);
    if (FAILED(hr))
        return hr;
    hr = D3DXSaveSurfaceToFileA(file, format, level, palette, nullptr);
    // GetSurfaceLevel handed out a reference, which is given back whether or not the save worked.
    level->Release();
    return hr;
}
