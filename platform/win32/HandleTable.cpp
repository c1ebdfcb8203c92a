#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace win32_detail
{

Object::~Object() = default;

DWORD Object::Wait(DWORD)
{
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

bool Object::TryAcquire(bool &abandoned)
{
    abandoned = false;
    return false;
}

bool Object::ClaimPulse(std::uint32_t &) { return false; }

namespace
{
std::mutex &TableMutex()
{
    static std::mutex *m = new std::mutex; // outlives every static destructor
    return *m;
}
std::unordered_set<Object *> &Table()
{
    static auto *t = new std::unordered_set<Object *>;
    return *t;
}
} // namespace

HANDLE Register(Object *object)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().insert(object);
    return object;
}

Object *Lookup(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(static_cast<Object *>(handle));
        if (it != Table().end())
            return *it;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

bool Close(HANDLE handle)
{
    Object *object = nullptr;
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        auto it = Table().find(static_cast<Object *>(handle));
        if (it == Table().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        object = *it;
        Table().erase(it);
    }
    delete object;
    return true;
}

namespace
{
bool IsPlain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}
} // namespace

std::string SharedObjectName(char kind, const char *name)
{
    std::string result = "/qelta." + std::to_string(static_cast<unsigned long>(geteuid()));
    if (const char *session = std::getenv("QELTA_IPC_SESSION")) {
        std::string tag;
        for (const char *p = session; *p && tag.size() < 32; ++p)
            if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
                tag += *p;
        if (!tag.empty())
            result += "." + tag;
    }
    result += '.';
    result += kind;
    result += '.';
    static const char hex[] = "0123456789ABCDEF";
    std::string body;
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a of the whole name
    for (const char *p = name; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        hash = (hash ^ c) * 1099511628211ull;
        if (IsPlain(*p)) {
            body += *p;
        } else {
            body += '%';
            body += hex[c >> 4];
            body += hex[c & 15];
        }
    }
    const std::size_t room = 200; // NAME_MAX is 255
    if (body.size() > room) {
        body.resize(room - 17);
        body += '#';
        for (int shift = 60; shift >= 0; shift -= 4)
            body += hex[(hash >> shift) & 15];
    }
    return result + body;
}

namespace
{
bool Usable(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        SetLastErrorFromErrno();
        return false;
    }
    // Another user's object, or one others may touch, is refused: its contents cannot be trusted.
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool MapRegion(SharedRegion &region, std::size_t size)
{
    void *address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, region.fd, 0);
    if (address == MAP_FAILED) {
        SetLastErrorFromErrno();
        return false;
    }
    region.address = address;
    region.size = size;
    return true;
}
} // namespace

bool OpenSharedRegion(const std::string &name, std::size_t minimumSize, SharedRegion &region)
{
    region = SharedRegion();
    int fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW, 0);
    if (fd < 0) {
        SetLastErrorFromErrno();
        return false;
    }
    region.fd = fd;
    region.name = name;
    if (!Usable(fd)) {
        CloseSharedRegion(region);
        return false;
    }
    // The creator sizes the object right after making it; wait a little for that.
    struct stat st;
    ULONGLONG until = MonotonicMilliseconds() + 200;
    for (;;) {
        if (fstat(fd, &st) != 0) {
            SetLastErrorFromErrno();
            CloseSharedRegion(region);
            return false;
        }
        std::size_t have = static_cast<std::size_t>(st.st_size);
        if (have > 0 && have >= minimumSize)
            break;
        if (MonotonicMilliseconds() >= until) {
            SetLastError(ERROR_INVALID_HANDLE);
            CloseSharedRegion(region);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!MapRegion(region, static_cast<std::size_t>(st.st_size))) {
        CloseSharedRegion(region);
        return false;
    }
    return true;
}

bool CreateSharedRegion(const std::string &name, std::size_t size, bool allowExisting, SharedRegion &region)
{
    region = SharedRegion();
    if (size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST && allowExisting) {
            if (!OpenSharedRegion(name, 0, region))
                return false;
            SetLastError(ERROR_ALREADY_EXISTS);
            return true;
        }
        SetLastErrorFromErrno();
        return false;
    }
    region.fd = fd;
    region.name = name;
    region.created = true;
    if (fchmod(fd, 0600) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        SetLastErrorFromErrno();
        CloseSharedRegion(region);
        return false;
    }
    if (!MapRegion(region, size)) {
        CloseSharedRegion(region);
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

void CloseSharedRegion(SharedRegion &region)
{
    if (region.address)
        munmap(region.address, region.size);
    if (region.fd >= 0)
        close(region.fd);
    if (region.created && !region.name.empty())
        shm_unlink(region.name.c_str());
    region = SharedRegion();
}

ULONGLONG MonotonicMilliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

} // namespace win32_detail
