#pragma once
// The file-manager extension interfaces, as a host calls them: a selection handed over as a list
// of paths (in place of a dropped-files data object), property sheet pages added through a
// callback, a file name handed to an icon handler, and the icon's location.
#include "platform/com/Com.h"
#include "platform/mfc/PropSheet.h"
#include "platform/shell/Shell.h"

#include <string>
#include <vector>

typedef void *HICON;

// The selection: null stands for a data object without the dropped-files format.
struct ShellSelection
{
    std::vector<std::string> paths;
};

struct IShellExtInit : IUnknown
{
    virtual HRESULT Initialize(LPCSTR folder, ShellSelection const *selection, HKEY progId) = 0;

protected:
    ~IShellExtInit() = default;
};

struct IShellPropSheetExt : IUnknown
{
    virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) = 0;
    virtual HRESULT ReplacePage(UINT pageId, LPFNADDPROPSHEETPAGE replacePage, LPARAM lParam) = 0;

protected:
    ~IShellPropSheetExt() = default;
};

struct IPersistFile : IUnknown
{
    virtual HRESULT GetClassID(CLSID *clsid) = 0;
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(LPCOLESTR name, DWORD mode) = 0;
    virtual HRESULT Save(LPCOLESTR name, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(LPCOLESTR name) = 0;
    virtual HRESULT GetCurFile(LPOLESTR *name) = 0;

protected:
    ~IPersistFile() = default;
};

#define GIL_OPENICON 0x0001u
#define GIL_FORSHELL 0x0002u

struct IExtractIconA : IUnknown
{
    virtual HRESULT GetIconLocation(UINT flags, LPSTR iconFile, UINT size, int *index, UINT *outFlags) = 0;
    virtual HRESULT Extract(LPCSTR file, UINT index, HICON *large, HICON *small, UINT sizes) = 0;

protected:
    ~IExtractIconA() = default;
};

inline const IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline const IID IID_IShellPropSheetExt = {0x000214E9, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline const IID IID_IPersistFile = {0x0000010B, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline const IID IID_IExtractIconA = {0x000214EB, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// A Win32 error as an HRESULT (0x8007xxxx).
inline HRESULT HRESULT_FROM_WIN32(DWORD error)
{
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFFu) | 0x80070000u);
}
constexpr HRESULT E_ACCESSDENIED = ComResult(0x80070005u);
