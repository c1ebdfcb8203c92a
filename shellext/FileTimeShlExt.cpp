// The class's interfaces: selection, persistence of the file name, the icon's location.
#include "shellext/FileTimeShlExt.h"

#include "container/format/VrixLayout.h"
#include "shellext/GlimpserIds.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" const IID IID_IFileTimeShlExt = {0x3FCEF004, 0x09A4, 0x11D4, {0x8D, 0x3B, 0xD1, 0x2F, 0x9D, 0x3D, 0x8B, 0x02}};

// Counts the live CFileTimeShlExt objects through their constructor and destructor. The counter is
// a static inside the function, so it is ready whenever it is first used, whatever the order of
// static initialisation.
std::atomic<unsigned> &GlimpserModuleLocks()
{
    static std::atomic<unsigned> locks{0};
    return locks;
}

// Hands out the address, so a caller can both read and change the one shared count.
UINT *GlimpserPageLockCounter()
{
    static UINT pages = 0;
    return &pages;
}

// Returns -1 for a wrong magic number, -2 when the magic fits but byte 4 is neither 0 nor 1, and 0
// for an accepted header.
int CheckContainerHeader(const unsigned char header[25])
{
    std::uint32_t magic = Vrix::GetLE32(header);
    if (magic != Vrix::kVrixChunkMagic)
        return -1;
    return header[4] == 0 || header[4] == 1 ? 0 : -2;
}

namespace {

bool IsContainerPath(std::string const &path)
{
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: /data.vrix/clip has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return false;
    if (strcasecmp(path.c_str() + dot, ".vrix") != 0)
        return false;
    struct stat st;
    // Only an existing directory is turned down; a path that stat cannot reach still passes.
    return !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace

// The count starts at 0, so the creator must take a reference, through QueryInterface or AddRef,
// before anything calls Release.
CFileTimeShlExt::CFileTimeShlExt() : m_refs(0) { ++GlimpserModuleLocks(); }
CFileTimeShlExt::~CFileTimeShlExt() { --GlimpserModuleLocks(); }

HRESULT CFileTimeShlExt::QueryInterface(REFIID iid, void **out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // IUnknown always answers with the IDispatch base, as COM identity needs one fixed pointer per
    // object. The other casts may give different addresses within the same object.
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IFileTimeShlExt)
        *out = static_cast<IDispatch *>(this);
    else if (iid == IID_IShellExtInit)
        *out = static_cast<IShellExtInit *>(this);
    else if (iid == IID_IShellPropSheetExt)
        *out = static_cast<IShellPropSheetExt *>(this);
    else if (iid == IID_IPersistFile)
        *out = static_cast<IPersistFile *>(this);
    else if (iid == IID_IExtractIconA)
        *out = static_cast<IExtractIconA *>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG CFileTimeShlExt::AddRef() { return ++m_refs; }

ULONG CFileTimeShlExt::Release()
{
    // The result is kept in a local because the member is gone after the delete.
    ULONG left = --m_refs;
    if (left == 0)
        delete this;
    return left;
}

HRESULT CFileTimeShlExt::GetTypeInfoCount(UINT *count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CFileTimeShlExt::GetTypeInfo(UINT, LCID, ITypeInfo **info)
{
    if (info)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT CFileTimeShlExt::GetIDsOfNames(REFIID, LPOLESTR *, UINT count, LCID, DISPID *ids)
{
    for (UINT i = 0; ids && i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT CFileTimeShlExt::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS *, VARIANT *, EXCEPINFO *, UINT *)
{
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CFileTimeShlExt::Initialize(LPCSTR, ShellSelection const *selection, HKEY)
{
    if (!selection)
        return E_INVALIDARG;
    // A new selection replaces the old one.
    m_files.clear();
    for (std::string const &path : selection->paths)
        if (path.size() < 260 && IsContainerPath(path))
            m_files.push_back(path);
    // The limit applies after filtering, so rejected paths take no places.
    if (m_files.size() > kMaxSelection)
        m_files.resize(kMaxSelection);
    return m_files.empty() ? E_FAIL : S_OK;
}

HRESULT CFileTimeShlExt::ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) { return E_NOTIMPL; }

HRESULT CFileTimeShlExt::GetClassID(CLSID *) { return E_NOTIMPL; }
HRESULT CFileTimeShlExt::IsDirty() { return E_NOTIMPL; }

HRESULT CFileTimeShlExt::Load(LPCOLESTR name, DWORD)
{
    std::string text = name ? name : "";
    if (text.size() > 259) {
        // Whole characters only.
        std::size_t cut = 259;
        // text[cut] is the first byte to be dropped. If a two-byte character fills bytes 258 and
        // 259, cut moves back to 258 and the whole character goes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    // Only remembered here; GetIconLocation opens the file later.
    m_loadedFile = text;
    return S_OK;
}

HRESULT CFileTimeShlExt::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
HRESULT CFileTimeShlExt::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }

HRESULT CFileTimeShlExt::GetCurFile(LPOLESTR *name)
{
    if (name)
        *name = nullptr;
    return E_NOTIMPL;
}

HRESULT CFileTimeShlExt::GetIconLocation(UINT, LPSTR iconFile, UINT size, int *index, UINT *outFlags)
{
    if (!index || !outFlags)
        return E_POINTER;
    // The module's path, cut to the caller's room and always terminated.
    if (iconFile && size > 0) {
        std::string module = ModulePathOf(reinterpret_cast<const void *>(&CheckContainerHeader));
        // The size test above keeps size - 1 from wrapping; room for 10 bytes takes 9 of the path
        // and the terminator.
        std::size_t n = std::min<std::size_t>(module.size(), size - 1);
        std::memcpy(iconFile, module.data(), n);
        iconFile[n] = '\0';
    }
    *index = 0;
    *outFlags = 0;
    unsigned char header[25] = {0};
    if (std::FILE *f = std::fopen(m_loadedFile.c_str(), "rb")) {
        std::size_t got = std::fread(header, 1, sizeof header, f);
        (void)got;   // missing bytes stay zero
        std::fclose(f);
        // Index 1 needs an accepted header with byte 4 equal to 1 and the low bit of byte 17 set.
        // A file that cannot be opened keeps index 0, and the call still succeeds.
        if (CheckContainerHeader(header) == 0 && header[4] == 1 && (header[17] & 1))
            *index = 1;
    }
    return S_OK;
}

// S_FALSE tells the shell to extract the icon itself from the location given by GetIconLocation.
HRESULT CFileTimeShlExt::Extract(LPCSTR, UINT, HICON *, HICON *, UINT) { return S_FALSE; }
