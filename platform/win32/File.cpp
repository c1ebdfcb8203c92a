#include "platform/win32/File.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace win32_detail;

namespace
{
class FileObject : public Object
{
public:
    FileObject(int fd, bool owned) : m_fd(fd), m_owned(owned) {}
    ~FileObject() override
    {
        if (m_owned && m_fd >= 0)
            close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
    bool m_owned;
};
} // namespace

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE)
{
    if (!path || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
        flags |= O_RDWR;
    else if (access & GENERIC_WRITE)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    switch (creation) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    int fd = open(path, flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST)
            SetLastError(ERROR_FILE_EXISTS);
        else
            SetLastErrorFromErrno();
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return Register(new FileObject(fd, true));
}

int FileDescriptorOf(HANDLE file)
{
    auto *object = LookupAs<FileObject>(file);
    return object ? object->fd() : -1;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    int fd = FileDescriptorOf(file);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0)
            SetLastErrorFromErrno();
        return INVALID_FILE_SIZE;
    }
    ULONGLONG size = static_cast<ULONGLONG>(st.st_size);
    if (sizeHigh)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPVOID)
{
    if (written)
        *written = 0;
    int fd = FileDescriptorOf(file);
    if (fd < 0)
        return FALSE;
    const char *p = static_cast<const char *>(data);
    DWORD done = 0;
    while (done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            SetLastErrorFromErrno();
            if (written)
                *written = done;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (written)
        *written = done;
    return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID data, DWORD length, LPDWORD read, LPVOID)
{
    if (read)
        *read = 0;
    int fd = FileDescriptorOf(file);
    if (fd < 0)
        return FALSE;
    ssize_t n;
    do
        n = ::read(fd, data, length);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        SetLastErrorFromErrno();
        return FALSE;
    }
    if (read)
        *read = static_cast<DWORD>(n);
    return TRUE;
}

HANDLE GetStdHandle(DWORD which)
{
    int fd;
    if (which == STD_INPUT_HANDLE)
        fd = 0;
    else if (which == STD_OUTPUT_HANDLE)
        fd = 1;
    else if (which == STD_ERROR_HANDLE)
        fd = 2;
    else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (fcntl(fd, F_GETFD) < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    // One handle per descriptor for the life of the process, as on Windows.
    static HANDLE handles[3] = {Register(new FileObject(0, false)), Register(new FileObject(1, false)),
                                Register(new FileObject(2, false))};
    return handles[fd];
}

bool IsPrivateFolder(const std::string &path)
{
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 022) == 0;
}

namespace
{
// Makes each missing folder of the path with mode 0700.
bool MakeFolders(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at == path.size() || path[at] == '/') {
            std::string part = path.substr(0, at);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

std::string HomeFolder()
{
    if (const char *home = std::getenv("HOME"))
        if (*home == '/')
            return home;
    if (const passwd *pw = getpwuid(geteuid()))
        if (pw->pw_dir && *pw->pw_dir == '/')
            return pw->pw_dir;
    return std::string();
}
} // namespace

std::string StillroomLogsFolder()
{
    std::string folder;
    if (const char *named = std::getenv("QELTA_STILLROOM_LOGS")) {
        folder = named;
    } else {
        const char *state = std::getenv("XDG_STATE_HOME");
        if (state && *state == '/')
            folder = state;
        else {
            std::string home = HomeFolder();
            if (home.empty())
                return std::string();
            folder = home + "/.local/state";
        }
        folder += "/qelta/StillroomLogs";
    }
    if (folder.empty() || folder[0] != '/')
        return std::string();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (!MakeFolders(folder) || !IsPrivateFolder(folder))
        return std::string();
    return folder;
}

namespace
{
bool IsStillroomLogs(const char *folder)
{
    static const char windows[] = "C:\\StillroomLogs";
    std::size_t n = std::strlen(windows);
    return strncasecmp(folder, windows, n) == 0 && (folder[n] == 0 || (folder[n] == '\\' && folder[n + 1] == 0));
}
} // namespace

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name)
{
    if (!folder || !name || unique != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    name[0] = 0;
    std::string path = IsStillroomLogs(folder) ? StillroomLogsFolder() : std::string(folder);
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (!IsPrivateFolder(path)) {
        SetLastError(path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return 0;
    }
    std::string pattern = path + "/" + std::string(prefix ? prefix : "").substr(0, 3) + "XXXXXX.TMP";
    if (pattern.size() >= MAX_PATH) {
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return 0;
    }
    std::strcpy(name, pattern.c_str());
    int fd = mkstemps(name, 4);
    if (fd < 0) {
        SetLastErrorFromErrno();
        name[0] = 0;
        return 0;
    }
    close(fd);
    SetLastError(ERROR_SUCCESS);
    UINT number = 0;
    for (const char *p = name + path.size() + 1; *p; ++p)
        number = number * 31u + static_cast<unsigned char>(*p);
    return number ? number : 1;
}
