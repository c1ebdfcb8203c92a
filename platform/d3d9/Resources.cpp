// Surfaces, textures and vertex buffers: CPU rows for locking, GL objects for drawing.
#include "platform/d3d9/Resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace d3d9gl {

namespace {

FormatInfo const kFormats[] = {
    {D3DFMT_A8R8G8B8, 4, GL_RGBA8, GL_BGRA, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}, true, true},
    {D3DFMT_X8R8G8B8, 4, GL_RGBA8, GL_BGRA, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, true, true},
    {D3DFMT_L8, 1, GL_R8, GL_RED, {GL_RED, GL_RED, GL_RED, GL_ONE}, true, false},
    {D3DFMT_A8, 1, GL_R8, GL_RED, {GL_ZERO, GL_ZERO, GL_ZERO, GL_RED}, true, false},
    // Read-back surfaces only, as on the cards of the time.
    {D3DFMT_R8G8B8, 3, GL_RGB8, GL_BGR, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}, false, false},
};

std::mutex g_refusedMutex;
std::set<D3DFORMAT> g_refused;

bool Inside(RECT const &r, UINT width, UINT height)
{
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && static_cast<UINT>(r.right) <= width &&
           static_cast<UINT>(r.bottom) <= height;
}

RECT Whole(UINT width, UINT height)
{
    return RECT{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
}

}  // namespace

FormatInfo const *Format(D3DFORMAT format)
{
    for (FormatInfo const &f : kFormats)
        if (f.format == format)
            return &f;
    return nullptr;
}

bool FormatRefused(D3DFORMAT format)
{
    std::lock_guard<std::mutex> lock(g_refusedMutex);
    return g_refused.count(format) != 0;
}

RECT Union(RECT const &a, RECT const &b)
{
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

// --- Surface ---------------------------------------------------------------------------------

Surface::Surface(CorePtr core, IDirect3DDevice9 *device, Texture *owner, UINT level, D3DFORMAT format, UINT width,
                 UINT height, D3DPOOL pool, DWORD usage)
    : Resource(std::move(core), device), m_format(format), m_width(width), m_height(height), m_pool(pool), m_usage(usage),
      m_pitch(width * Format(format)->bytes), m_owner(owner), m_level(level)
{
    if (!IsRenderTarget())
        m_rows.assign(static_cast<size_t>(m_pitch) * height, 0);
}

Surface::~Surface()
{
    if (m_framebuffer || m_ownTexture) {
        Bind bind(*m_core);
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteTextures(1, &m_ownTexture);
    }
}

ULONG Surface::AddRef()
{
    if (m_owner)
        return m_owner->AddRef();
    if (m_backBuffer)
        return m_device->AddRef();
    return Resource::AddRef();
}

ULONG Surface::Release()
{
    if (m_owner)
        return m_owner->Release();
    if (m_backBuffer)
        return m_device->Release();
    return Resource::Release();
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC *desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = m_format;
    desc->Type = D3DRTYPE_SURFACE;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->MultiSampleType = D3DMULTISAMPLE_NONE;
    desc->MultiSampleQuality = 0;
    desc->Width = m_width;
    desc->Height = m_height;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
    if (!locked || m_locked || !HasRows())
        return D3DERR_INVALIDCALL;
    RECT r = rect ? *rect : Whole(m_width, m_height);
    if (!Inside(r, m_width, m_height))
        return D3DERR_INVALIDCALL;
    m_locked = true;
    m_lockRect = r;
    m_lockFlags = flags;
    locked->Pitch = static_cast<INT>(m_pitch);
    locked->pBits = m_rows.data() + static_cast<size_t>(r.top) * m_pitch + static_cast<size_t>(r.left) * Format(m_format)->bytes;
    return D3D_OK;
}

HRESULT Surface::UnlockRect()
{
    std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    if (m_owner && !(m_lockFlags & D3DLOCK_READONLY)) {
        m_owner->Upload(m_level, m_lockRect);
        if (m_level == 0 && !(m_lockFlags & D3DLOCK_NO_DIRTY_UPDATE))
            m_owner->AddDirty(m_lockRect);
    }
    return D3D_OK;
}

GLuint Surface::Framebuffer()
{
    if (!IsRenderTarget())
        return 0;
    if (!m_framebuffer) {
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        GLuint texture = m_owner ? m_owner->m_texture : m_ownTexture;
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, static_cast<GLint>(m_level));
    }
    return m_framebuffer;
}

void Surface::ResizeBackBuffer(UINT width, UINT height, D3DFORMAT format)
{
    m_width = width;
    m_height = height;
    m_format = format;
    m_pitch = width * 4;
    if (!m_ownTexture)
        glGenTextures(1, &m_ownTexture);
    glBindTexture(GL_TEXTURE_2D, m_ownTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Surface::ReadRenderTarget(unsigned char *rows, UINT pitch)
{
    FormatInfo const *f = Format(m_format);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, Framebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(pitch / f->bytes));
    glReadPixels(0, 0, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height), f->glFormat, GL_UNSIGNED_BYTE,
                 rows);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

HRESULT Surface::Read(Pixels &out)
{
    Bind bind(*m_core);
    if (!bind)
        return D3DERR_INVALIDCALL;
    out.format = m_format;
    out.width = m_width;
    out.height = m_height;
    out.pitch = m_pitch;
    out.bits.reset(new unsigned char[static_cast<size_t>(m_pitch) * m_height]);
    if (HasRows())
        std::memcpy(out.bits.get(), m_rows.data(), m_rows.size());
    else
        ReadRenderTarget(out.bits.get(), m_pitch);
    return D3D_OK;
}

HRESULT ReadSurface(IDirect3DSurface9 *surface, Pixels &out)
{
    auto *s = dynamic_cast<Surface *>(surface);
    return s ? s->Read(out) : D3DERR_INVALIDCALL;
}

// --- Texture ---------------------------------------------------------------------------------

Texture::Texture(CorePtr core, IDirect3DDevice9 *device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : Resource(std::move(core), device), m_format(format), m_pool(pool), m_usage(usage),
      m_dirtyRect(Whole(width, height))
{
    for (UINT i = 0; i < levels; ++i) {
        UINT w = std::max(1u, width >> i), h = std::max(1u, height >> i);
        // Only level 0 of a render-target texture is drawn into.
        DWORD levelUsage = i == 0 ? usage : usage & ~D3DUSAGE_RENDERTARGET;
        m_levels.push_back(new Surface(m_core, device, this, i, format, w, h, pool, levelUsage));
    }
    if (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH)
        return;
    FormatInfo const *f = Format(format);
    Bind bind(*m_core);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    for (UINT i = 0; i < levels; ++i) {
        Surface *s = m_levels[i];
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(i), f->internal, static_cast<GLsizei>(s->m_width),
                     static_cast<GLsizei>(s->m_height), 0, f->glFormat, GL_UNSIGNED_BYTE,
                     s->HasRows() ? s->m_rows.data() : nullptr);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels - 1));
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, f->swizzle);
    glBindTexture(GL_TEXTURE_2D, 0);
}

Texture::~Texture()
{
    for (Surface *s : m_levels) {
        s->m_owner = nullptr;
        delete s;
    }
    if (m_texture) {
        Bind bind(*m_core);
        glDeleteTextures(1, &m_texture);
    }
}

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC *desc)
{
    if (level >= m_levels.size())
        return D3DERR_INVALIDCALL;
    return m_levels[level]->GetDesc(desc);
}

HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9 **surface)
{
    if (!surface || level >= m_levels.size())
        return D3DERR_INVALIDCALL;
    AddRef();
    *surface = m_levels[level];
    return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT *locked, const RECT *rect, DWORD flags)
{
    if (level >= m_levels.size())
        return D3DERR_INVALIDCALL;
    return m_levels[level]->LockRect(locked, rect, flags);
}

HRESULT Texture::UnlockRect(UINT level)
{
    if (level >= m_levels.size())
        return D3DERR_INVALIDCALL;
    return m_levels[level]->UnlockRect();
}

void Texture::Upload(UINT level, RECT const &rect)
{
    if (!m_texture)
        return;
    Surface *s = m_levels[level];
    FormatInfo const *f = Format(m_format);
    Bind bind(*m_core);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(s->m_width));
    unsigned char const *from = s->m_rows.data() + static_cast<size_t>(rect.top) * s->m_pitch +
                                static_cast<size_t>(rect.left) * f->bytes;
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(level), rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, f->glFormat, GL_UNSIGNED_BYTE, from);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void Texture::AddDirty(RECT const &rect)
{
    m_dirtyRect = m_dirty ? Union(m_dirtyRect, rect) : rect;
    m_dirty = true;
}

// --- VertexBuffer ----------------------------------------------------------------------------

VertexBuffer::VertexBuffer(CorePtr core, IDirect3DDevice9 *device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Resource(std::move(core), device), m_length(length), m_usage(usage), m_fvf(fvf), m_pool(pool),
      m_bytes(length, 0)
{
    Bind bind(*m_core);
    glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, length, m_bytes.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

VertexBuffer::~VertexBuffer()
{
    Bind bind(*m_core);
    glDeleteBuffers(1, &m_buffer);
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void **data, DWORD flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
    // Size 0 with offset 0 is the whole buffer.
    if (size == 0 && offset == 0)
        size = m_length;
    if (!data || m_locked || offset > m_length || size > m_length - offset)
        return D3DERR_INVALIDCALL;
    m_locked = true;
    m_lockOffset = offset;
    m_lockSize = size;
    m_lockFlags = flags;
    *data = m_bytes.data() + offset;
    return D3D_OK;
}

HRESULT VertexBuffer::Unlock()
{
    std::lock_guard<std::recursive_mutex> lock(m_core->mutex);
    if (!m_locked)
        return D3DERR_INVALIDCALL;
    m_locked = false;
    if (m_lockFlags & D3DLOCK_READONLY || m_lockSize == 0)
        return D3D_OK;
    Bind bind(*m_core);
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferSubData(GL_ARRAY_BUFFER, m_lockOffset, m_lockSize, m_bytes.data() + m_lockOffset);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC *desc)
{
    if (!desc)
        return D3DERR_INVALIDCALL;
    desc->Format = D3DFMT_VERTEXDATA;
    desc->Type = D3DRTYPE_VERTEXBUFFER;
    desc->Usage = m_usage;
    desc->Pool = m_pool;
    desc->Size = m_length;
    desc->FVF = m_fvf;
    return D3D_OK;
}

}  // namespace d3d9gl

void D3D9TestRefuseTextureFormat(D3DFORMAT format)
{
    std::lock_guard<std::mutex> lock(d3d9gl::g_refusedMutex);
    if (format == D3DFMT_UNKNOWN)
        d3d9gl::g_refused.clear();
    else
        d3d9gl::g_refused.insert(format);
}
