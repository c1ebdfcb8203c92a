#pragma once
// Files and the standard output as handles, and temporary file names.
#include "platform/win32/Types.h"
#include "platform/win32/Sync.h"
#include <string>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u
#define FILE_ATTRIBUTE_NORMAL 0x80u
#define INVALID_FILE_SIZE 0xFFFFFFFFu
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creation, DWORD flags, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPVOID overlapped);
BOOL ReadFile(HANDLE file, LPVOID data, DWORD length, LPDWORD read, LPVOID overlapped);
// The standard handles; INVALID_HANDLE_VALUE when that descriptor is not open.
HANDLE GetStdHandle(DWORD which);

// Makes a new, empty file with a unique name "<folder>/<prefix up to 3 chars>XXXXXX.TMP"
// (mkstemp, mode 0600) and writes its path to `name` (MAX_PATH bytes). The folder must be
// a directory of this user that is not a link and that nobody else may write; the Windows
// folder "C:\StillroomLogs" means StillroomLogsFolder(). `unique` must be 0 (a new file).
// Returns a non-zero number on success, 0 with the last error set on failure.
UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name);

// Where "C:\StillroomLogs" lives: $QELTA_STILLROOM_LOGS when set, else
// $XDG_STATE_HOME/qelta/StillroomLogs (by default ~/.local/state/qelta/StillroomLogs).
// The folder is made with mode 0700 when missing. Empty when it cannot be found or made,
// or when it fails the checks above.
std::string StillroomLogsFolder();

// Whether `path` is a directory of this user, not a link, not writable by others.
bool IsPrivateFolder(const std::string &path);

// The descriptor behind a file handle (-1 when it is not one); for this layer's mappings.
int FileDescriptorOf(HANDLE file);
