#pragma once
// Private to the layer: the objects behind the interfaces.
#include "platform/d3d9/GlCore.h"

#include <atomic>
#include <vector>

namespace d3d9gl {

class Texture;

// The count of an interface's object; the last Release frees it.
template <class Interface>
class Counted : public Interface
{
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }

private:
    std::atomic<ULONG> m_refs{1};
};

// A counted resource of a device, with the context it frees its GL objects in.
template <class Interface>
class Resource : public Counted<Interface>
{
public:
    HRESULT GetDevice(IDirect3DDevice9 **device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        m_device->AddRef();
        *device = m_device;
        return D3D_OK;
    }

protected:
    Resource(CorePtr core, IDirect3DDevice9 *device) : m_core(std::move(core)), m_device(device) {}
    CorePtr m_core;
    IDirect3DDevice9 *m_device;
};

// A rectangle of pixels that can be locked. Where it lives:
// - memory: its CPU rows only (off-screen plain surfaces, levels of system-memory textures);
// - a texture level: CPU rows, uploaded to the owner's GL texture on unlock;
// - a render target (the back buffer, level 0 of a render-target texture): GL only, not lockable.
class Surface : public Resource<IDirect3DSurface9>
{
public:
    // owner: the texture whose level this is (its count is this surface's), or null.
    Surface(CorePtr core, IDirect3DDevice9 *device, Texture *owner, UINT level, D3DFORMAT format, UINT width, UINT height,
            D3DPOOL pool, DWORD usage);
    ~Surface() override;

    ULONG AddRef() override;
    ULONG Release() override;
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDesc(D3DSURFACE_DESC *desc) override;
    HRESULT LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    bool IsRenderTarget() const { return (m_usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool HasRows() const { return !m_rows.empty(); }
    // The framebuffer drawing into this render target (made on first use); 0 if not one.
    GLuint Framebuffer();
    // Resizes a render target that is the back buffer (its rows, if any, go).
    void ResizeBackBuffer(UINT width, UINT height, D3DFORMAT format);
    // Reads width x height pixels of this render target into rows of the given pitch.
    void ReadRenderTarget(unsigned char *rows, UINT pitch);
    // A copy of the pixels, wherever they live.
    HRESULT Read(Pixels &out);

    D3DFORMAT m_format;
    UINT m_width, m_height;
    D3DPOOL m_pool;
    DWORD m_usage;
    UINT m_pitch;
    std::vector<unsigned char> m_rows;
    // GL storage of a render target that is not a texture level (the back buffer).
    GLuint m_ownTexture = 0;
    // The back buffer counts as its device.
    bool m_backBuffer = false;

private:
    friend class Texture;
    Texture *m_owner;
    UINT m_level;
    GLuint m_framebuffer = 0;
    bool m_locked = false;
    RECT m_lockRect{};
    DWORD m_lockFlags = 0;
};

class Texture : public Resource<IDirect3DTexture9>
{
public:
    Texture(CorePtr core, IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
            D3DPOOL pool);
    ~Texture() override;

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
    DWORD GetLevelCount() override { return static_cast<DWORD>(m_levels.size()); }
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC *desc) override;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;

    // Uploads the rectangle of a level's rows to the GL texture (none in system memory).
    void Upload(UINT level, RECT const &rect);
    void AddDirty(RECT const &rect);

    GLuint m_texture = 0;  // 0 in system memory
    D3DFORMAT m_format;
    D3DPOOL m_pool;
    DWORD m_usage;
    std::vector<Surface *> m_levels;
    // What UpdateTexture still has to copy of level 0 (all of it at first).
    bool m_dirty = true;
    RECT m_dirtyRect{};

};

class VertexBuffer : public Resource<IDirect3DVertexBuffer9>
{
public:
    VertexBuffer(CorePtr core, IDirect3DDevice9 *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
    ~VertexBuffer() override;

    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT Lock(UINT offset, UINT size, void **data, DWORD flags) override;
    HRESULT Unlock() override;
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC *desc) override;

    GLuint m_buffer = 0;
    UINT m_length;

private:
    DWORD m_usage, m_fvf;
    D3DPOOL m_pool;
    std::vector<unsigned char> m_bytes;
    bool m_locked = false;
    UINT m_lockOffset = 0, m_lockSize = 0;
    DWORD m_lockFlags = 0;
};

// The smallest rectangle holding both.
RECT Union(RECT const &a, RECT const &b);

}  // namespace d3d9gl
