#pragma once
// The D3DX helpers the renderers call: row-vector matrix arithmetic (v' = v x M, as Direct3D
// multiplies), texture size checks and creation, and saving a texture or surface to an image file.
#include "platform/d3d9/D3d9.h"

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
