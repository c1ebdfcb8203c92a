#pragma once
// The extension's one class: icon handler (which of two icons a recording gets, from its header
// flag) and property sheet handler (a summary page per selected recording).
#include "platform/shell/ext/ShellExt.h"

#include <atomic>
#include <string>
#include <vector>

// The container header's verdict on the first 25 bytes of a file: 0 for a container header
// (version 0 or 1), -1 when the chunk magic is missing, -2 for another version.
int CheckContainerHeader(const unsigned char header[25]);

// The objects and pages alive: the module stays loaded while any is.
std::atomic<unsigned> &GlimpserModuleLocks();
UINT *GlimpserPageLockCounter();

class CFileTimeShlExt : public IDispatch,
                        public IShellExtInit,
                        public IShellPropSheetExt,
                        public IPersistFile,
                        public IExtractIconA
{
public:
    CFileTimeShlExt();
    virtual ~CFileTimeShlExt();
    CFileTimeShlExt(CFileTimeShlExt const &) = delete;
    CFileTimeShlExt &operator=(CFileTimeShlExt const &) = delete;

    HRESULT QueryInterface(REFIID iid, void **out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IDispatch of IFileTimeShlExt: no members of its own.
    HRESULT GetTypeInfoCount(UINT *count) override;
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo **info) override;
    HRESULT GetIDsOfNames(REFIID iid, LPOLESTR *names, UINT count, LCID lcid, DISPID *ids) override;
    HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS *params, VARIANT *result,
                   EXCEPINFO *exception, UINT *argumentError) override;

    HRESULT Initialize(LPCSTR folder, ShellSelection const *selection, HKEY progId) override;
    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) override;
    HRESULT ReplacePage(UINT pageId, LPFNADDPROPSHEETPAGE replacePage, LPARAM lParam) override;

    HRESULT GetClassID(CLSID *clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCOLESTR name, DWORD mode) override;
    HRESULT Save(LPCOLESTR name, BOOL remember) override;
    HRESULT SaveCompleted(LPCOLESTR name) override;
    HRESULT GetCurFile(LPOLESTR *name) override;

    HRESULT GetIconLocation(UINT flags, LPSTR iconFile, UINT size, int *index, UINT *outFlags) override;
    HRESULT Extract(LPCSTR file, UINT index, HICON *large, HICON *small, UINT sizes) override;

    std::vector<std::string> const &Selection() const { return m_files; }

private:
    std::atomic<ULONG> m_refs;
    std::vector<std::string> m_files;
    std::string m_loadedFile;
};

extern "C" const IID IID_IFileTimeShlExt;
