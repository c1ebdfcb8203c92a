#include "platform/win32/FileMapping.h"
#include "platform/win32/File.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win32_detail;

namespace
{
class MappingObject : public Object
{
public:
    ~MappingObject() override
    {
        if (m_region.fd >= 0) {
            // Views stay valid after the handle closes, as on Windows; only the name goes.
            if (m_region.created && !m_region.name.empty())
                shm_unlink(m_region.name.c_str());
            close(m_region.fd);
        }
        if (m_fileFd >= 0)
            close(m_fileFd);
    }

    win32_detail::SharedRegion m_region; // fd and name only; views are mapped separately
    int m_fileFd = -1;
    ULONGLONG m_size = 0;
    bool m_writable = true;

    int fd() const { return m_region.fd >= 0 ? m_region.fd : m_fileFd; }
};

struct View
{
    void *base;
    std::size_t length;
};

std::mutex &ViewMutex()
{
    static auto *m = new std::mutex;
    return *m;
}
std::map<const void *, View> &Views()
{
    static auto *v = new std::map<const void *, View>;
    return *v;
}

// The region helpers map the object; a mapping handle keeps only its descriptor.
void DropMapping(SharedRegion &region)
{
    if (region.address)
        munmap(region.address, region.size);
    region.address = nullptr;
}
} // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name)
{
    ULONGLONG size = (static_cast<ULONGLONG>(maximumSizeHigh) << 32) | maximumSizeLow;
    bool writable = (protect & PAGE_READWRITE) != 0;
    auto *mapping = new MappingObject;
    mapping->m_writable = writable;
    if (file == INVALID_HANDLE_VALUE || file == nullptr) {
        if (!name || !*name || size == 0) {
            delete mapping;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        if (!CreateSharedRegion(SharedObjectName('f', name), static_cast<std::size_t>(size), true,
                                mapping->m_region)) {
            DWORD error = GetLastError();
            delete mapping;
            SetLastError(error);
            return nullptr;
        }
        bool existed = !mapping->m_region.created;
        mapping->m_size = mapping->m_region.size;
        DropMapping(mapping->m_region);
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
        return Register(mapping);
    }
    int fd = FileDescriptorOf(file);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        delete mapping;
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ULONGLONG have = static_cast<ULONGLONG>(st.st_size);
    if (size == 0)
        size = have;
    if (size == 0) {
        delete mapping;
        SetLastError(ERROR_INVALID_PARAMETER); // Windows refuses to map an empty file
        return nullptr;
    }
    if (size > have && (!writable || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        delete mapping;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    mapping->m_fileFd = dup(fd);
    if (mapping->m_fileFd < 0) {
        SetLastErrorFromErrno();
        delete mapping;
        return nullptr;
    }
    mapping->m_size = size;
    SetLastError(ERROR_SUCCESS);
    return Register(mapping);
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name)
{
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto *mapping = new MappingObject;
    if (!OpenSharedRegion(SharedObjectName('f', name), 0, mapping->m_region)) {
        DWORD error = GetLastError();
        delete mapping;
        SetLastError(error);
        return nullptr;
    }
    mapping->m_size = mapping->m_region.size;
    mapping->m_writable = (access & FILE_MAP_WRITE) != 0;
    DropMapping(mapping->m_region);
    SetLastError(ERROR_SUCCESS);
    return Register(mapping);
}

ULONGLONG GetFileMappingSize(HANDLE handle)
{
    auto *mapping = LookupAs<MappingObject>(handle);
    return mapping ? mapping->m_size : 0;
}

LPVOID MapViewOfFile(HANDLE handle, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes)
{
    auto *mapping = LookupAs<MappingObject>(handle);
    if (!mapping) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    ULONGLONG offset = (static_cast<ULONGLONG>(offsetHigh) << 32) | offsetLow;
    if (offset >= mapping->m_size || (bytes != 0 && bytes > mapping->m_size - offset)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (bytes == 0)
        bytes = static_cast<std::size_t>(mapping->m_size - offset);
    bool copy = (access & FILE_MAP_COPY) != 0;
    bool write = (access & FILE_MAP_WRITE) != 0 || copy;
    if (write && !copy && !mapping->m_writable) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    ULONGLONG page = static_cast<ULONGLONG>(sysconf(_SC_PAGESIZE));
    ULONGLONG aligned = offset - offset % page;
    std::size_t lead = static_cast<std::size_t>(offset - aligned);
    void *base = mmap(nullptr, bytes + lead, write ? PROT_READ | PROT_WRITE : PROT_READ,
                      copy ? MAP_PRIVATE : MAP_SHARED, mapping->fd(), static_cast<off_t>(aligned));
    if (base == MAP_FAILED) {
        SetLastErrorFromErrno();
        return nullptr;
    }
    void *view = static_cast<char *>(base) + lead;
    std::lock_guard<std::mutex> lock(ViewMutex());
    Views()[view] = View{base, bytes + lead};
    SetLastError(ERROR_SUCCESS);
    return view;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
    View v;
    {
        std::lock_guard<std::mutex> lock(ViewMutex());
        auto it = Views().find(view);
        if (it == Views().end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        v = it->second;
        Views().erase(it);
    }
    munmap(v.base, v.length);
    return TRUE;
}

BOOL FlushViewOfFile(LPCVOID view, std::size_t bytes)
{
    View v;
    {
        std::lock_guard<std::mutex> lock(ViewMutex());
        auto it = Views().upper_bound(view);
        if (it == Views().begin()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        --it;
        v = it->second;
    }
    const char *start = static_cast<const char *>(view);
    const char *base = static_cast<const char *>(v.base);
    if (start < base || start >= base + v.length) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::size_t from = static_cast<std::size_t>(start - base);
    std::size_t length = bytes == 0 || bytes > v.length - from ? v.length - from : bytes;
    std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t pageStart = from - from % page;
    if (msync(const_cast<char *>(base) + pageStart, length + (from - pageStart), MS_SYNC) != 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    return TRUE;
}
