#pragma once
// The D3DX helpers the renderers call: row-vector matrix arithmetic (v' = v x M, as Direct3D
// multiplies), texture size checks and creation, and saving a texture or surface to an image file.
#include "platform/d3d9/D3d9.h"

#include <cstddef>

constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);
constexpr UINT D3DX_DEFAULT = 0xFFFFFFFFu;

struct D3DXVECTOR3 {
    float x, y, z;
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    D3DXMATRIX(const D3DMATRIX &m) : D3DMATRIX(m) {}
    float &operator()(UINT row, UINT column) { return m[row][column]; }
    float operator()(UINT row, UINT column) const { return m[row][column]; }
    D3DXMATRIX operator*(const D3DXMATRIX &right) const;
    D3DXMATRIX &operator*=(const D3DXMATRIX &right);
};

D3DXMATRIX *D3DXMatrixIdentity(D3DXMATRIX *out);
D3DXMATRIX *D3DXMatrixMultiply(D3DXMATRIX *out, const D3DXMATRIX *left, const D3DXMATRIX *right);
D3DXMATRIX *D3DXMatrixTranspose(D3DXMATRIX *out, const D3DXMATRIX *in);
// Null (out untouched) when the matrix is singular; the determinant is stored when asked for.
D3DXMATRIX *D3DXMatrixInverse(D3DXMATRIX *out, float *determinant, const D3DXMATRIX *in);
D3DXMATRIX *D3DXMatrixTranslation(D3DXMATRIX *out, float x, float y, float z);
D3DXMATRIX *D3DXMatrixScaling(D3DXMATRIX *out, float sx, float sy, float sz);
D3DXMATRIX *D3DXMatrixRotationX(D3DXMATRIX *out, float angle);
D3DXMATRIX *D3DXMatrixRotationY(D3DXMATRIX *out, float angle);
D3DXMATRIX *D3DXMatrixRotationZ(D3DXMATRIX *out, float angle);
// Left-handed view looking from eye at target.
D3DXMATRIX *D3DXMatrixLookAtLH(D3DXMATRIX *out, const D3DXVECTOR3 *eye, const D3DXVECTOR3 *target,
                               const D3DXVECTOR3 *up);
// Left-handed perspective of the near rectangle l..r, b..t at zn; depth 0 at zn, 1 at zf.
D3DXMATRIX *D3DXMatrixPerspectiveOffCenterLH(D3DXMATRIX *out, float l, float r, float b, float t, float zn,
                                             float zf);

// Sizes, levels and format that CreateTexture would accept for the request, each given value
// replaced: sizes raised to powers of two and limited to the device's maximum (D3DX_DEFAULT or 0
// is 256), levels limited to the chain, the format to the nearest the device samples.
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9 *device, UINT *width, UINT *height, UINT *levels, DWORD usage,
                                     D3DFORMAT *format, D3DPOOL pool);
// CreateTexture with the request as D3DXCheckTextureRequirements changes it.
HRESULT D3DXCreateTexture(IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9 **texture);

enum D3DXIMAGE_FILEFORMAT : std::uint32_t {
    D3DXIFF_BMP = 0,
    D3DXIFF_JPG = 1,
    D3DXIFF_TGA = 2,
    D3DXIFF_PNG = 3,
    D3DXIFF_DDS = 4,
    D3DXIFF_PPM = 5,
    D3DXIFF_DIB = 6,
    D3DXIFF_HDR = 7,
    D3DXIFF_PFM = 8
};

// BMP and DIB as 24-bit .bmp files, PNG as RGB (RGBA for formats with alpha), DDS as
// uncompressed 32-bit BGRA, HDR (Radiance RGBE, flat) and PFM (colour, little-endian) as linear
// values byte / 255, JPG at quality 100. Surfaces of the formats A8R8G8B8, X8R8G8B8, R8G8B8 and
// L8; TGA and PPM are refused with D3DERR_INVALIDCALL. The rectangle, when given, is the part saved.
HRESULT D3DXSaveSurfaceToFileA(const char *file, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9 *surface,
                               const PALETTEENTRY *palette, const RECT *rect);
// Level 0 of the texture.
HRESULT D3DXSaveTextureToFileA(const char *file, D3DXIMAGE_FILEFORMAT format, IDirect3DBaseTexture9 *texture,
                               const PALETTEENTRY *palette);

// ----- 2-D transformation, sprites, fonts and pictures read from memory ---------------------

struct D3DXVECTOR2 {
    float x, y;
    D3DXVECTOR2() = default;
    D3DXVECTOR2(float x_, float y_) : x(x_), y(y_) {}
};

// Scaling (about scalingCentre, after turning by scalingRotation), then rotation by rotation
// radians about rotationCentre, then translation; any pointer may be null (no such step).
D3DXMATRIX *D3DXMatrixTransformation2D(D3DXMATRIX *out, const D3DXVECTOR2 *scalingCentre, float scalingRotation,
                                       const D3DXVECTOR2 *scaling, const D3DXVECTOR2 *rotationCentre, float rotation,
                                       const D3DXVECTOR2 *translation);

constexpr DWORD D3DXSPRITE_DONOTSAVESTATE = 0x00000001;
constexpr DWORD D3DXSPRITE_DONOTMODIFY_RENDERSTATE = 0x00000002;
constexpr DWORD D3DXSPRITE_OBJECTSPACE = 0x00000004;
constexpr DWORD D3DXSPRITE_BILLBOARD = 0x00000008;
constexpr DWORD D3DXSPRITE_ALPHABLEND = 0x00000010;
constexpr DWORD D3DXSPRITE_SORT_TEXTURE = 0x00000020;

// Flat pictures in render-target pixels: Begin sets the states (kept and given back by End
// unless D3DXSPRITE_DONOTSAVESTATE), Draw draws one textured quad at once through the sprite's
// transform (pixel positions of the picture's corners, the texel grid on the pixel grid).
struct ID3DXSprite : IUnknown {
    virtual HRESULT Begin(DWORD flags) = 0;
    virtual HRESULT SetTransform(const D3DXMATRIX *transform) = 0;
    virtual HRESULT GetTransform(D3DXMATRIX *transform) = 0;
    // The texture's source rectangle (all of level 0 when null) with its top left at position
    // (the origin when null) minus centre, in colour (modulating the texels).
    virtual HRESULT Draw(IDirect3DTexture9 *texture, const RECT *source, const D3DXVECTOR3 *centre,
                         const D3DXVECTOR3 *position, D3DCOLOR colour) = 0;
    virtual HRESULT Flush() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXSprite *LPD3DXSPRITE;
HRESULT D3DXCreateSprite(IDirect3DDevice9 *device, ID3DXSprite **sprite);

constexpr DWORD DT_TOP = 0x00000000;
constexpr DWORD DT_LEFT = 0x00000000;
constexpr DWORD DT_CENTER = 0x00000001;
constexpr DWORD DT_RIGHT = 0x00000002;
constexpr DWORD DT_VCENTER = 0x00000004;
constexpr DWORD DT_BOTTOM = 0x00000008;
constexpr DWORD DT_WORDBREAK = 0x00000010;
constexpr DWORD DT_SINGLELINE = 0x00000020;
constexpr DWORD DT_EXPANDTABS = 0x00000040;
constexpr DWORD DT_NOCLIP = 0x00000100;
constexpr DWORD DT_CALCRECT = 0x00000400;
constexpr DWORD DT_NOPREFIX = 0x00000800;

constexpr UINT FW_NORMAL = 400;
constexpr UINT FW_BOLD = 700;
constexpr DWORD DEFAULT_CHARSET = 1;
constexpr DWORD OUT_DEFAULT_PRECIS = 0;
constexpr DWORD DEFAULT_QUALITY = 0;
constexpr DWORD ANTIALIASED_QUALITY = 4;
constexpr DWORD DEFAULT_PITCH = 0;
constexpr DWORD FF_DONTCARE = 0;

// Text in the face fontconfig gives for the name, weight and slant asked for. The height is the
// cell height in pixels (ascent plus descent), as a positive Windows font height is; lines are
// that far apart. Texts are UTF-8.
struct ID3DXFont : IUnknown {
    // The height of the text drawn (0 on failure). With DT_CALCRECT nothing is drawn: the
    // rectangle's right and bottom are set to the text's extent from its left and top (the
    // lines broken at the width with DT_WORDBREAK, else at line feeds only). Otherwise the
    // text is drawn through the sprite (or one of the font's own when null), laid out in the
    // rectangle; only DT_NOCLIP drawing is offered, any other text is cut at the rectangle.
    virtual INT DrawTextA(ID3DXSprite *sprite, const char *text, INT count, RECT *rect, DWORD format,
                          D3DCOLOR colour) = 0;
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};
typedef ID3DXFont *LPD3DXFONT;
HRESULT D3DXCreateFontA(IDirect3DDevice9 *device, INT height, UINT width, UINT weight, UINT mipLevels, BOOL italic,
                        DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily, const char *face,
                        ID3DXFont **font);
inline HRESULT D3DXCreateFont(IDirect3DDevice9 *device, INT height, UINT width, UINT weight, UINT mipLevels,
                              BOOL italic, DWORD charSet, DWORD outputPrecision, DWORD quality, DWORD pitchAndFamily,
                              const char *face, ID3DXFont **font)
{
    return D3DXCreateFontA(device, height, width, weight, mipLevels, italic, charSet, outputPrecision, quality,
                           pitchAndFamily, face, font);
}

constexpr DWORD D3DX_FILTER_NONE = 0x00000001;
constexpr DWORD D3DX_FILTER_POINT = 0x00000002;
constexpr DWORD D3DX_FILTER_LINEAR = 0x00000003;
constexpr DWORD D3DX_FILTER_TRIANGLE = 0x00000004;
constexpr DWORD D3DX_FILTER_BOX = 0x00000005;

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    D3DRESOURCETYPE ResourceType;
    D3DXIMAGE_FILEFORMAT ImageFileFormat;
};

// The largest picture read from memory: either side and the pixel count (beyond, the picture is
// refused before anything is allocated for it).
constexpr UINT D3DX_MAX_IMAGE_SIDE = 16384;
constexpr UINT D3DX_MAX_IMAGE_PIXELS = 4096u * 4096u;

// BMP (uncompressed 8, 24 and 32 bits), PNG and baseline JPEG; any other bytes, and pictures
// past the limits above, give D3DXERR_INVALIDDATA.
HRESULT D3DXGetImageInfoFromFileInMemory(const void *data, UINT size, D3DXIMAGE_INFO *info);
// The picture into a new texture of one level. Width and height 0 or D3DX_DEFAULT take the
// picture's own; the texture is made as D3DXCreateTexture makes it (sizes raised to powers of
// two), the picture at its top left: scaled to the size asked for with D3DX_FILTER_NONE or
// POINT by nearest texels, with any other filter bilinearly, and left unscaled at its own size.
// The rest of the texture is transparent black. A colour key, when not 0, makes matching texels
// transparent black. The info, when given, is the file's.
HRESULT D3DXCreateTextureFromFileInMemoryEx(IDirect3DDevice9 *device, const void *data, UINT size, UINT width,
                                            UINT height, UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                            DWORD filter, DWORD mipFilter, D3DCOLOR colourKey, D3DXIMAGE_INFO *info,
                                            PALETTEENTRY *palette, IDirect3DTexture9 **texture);

// For tests: the bytes the last picture decoding asked for (0 when none).
std::size_t D3DXLastImageAllocationForTests();
