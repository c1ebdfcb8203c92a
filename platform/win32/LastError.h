#pragma once
// The calling thread's last-error value, as the Windows calls of this layer leave it.
#include "platform/win32/Types.h"
#include <string>

#define ERROR_SUCCESS 0u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_NOT_OWNER 288u
#define ERROR_TIMEOUT 1460u

DWORD GetLastError();
void SetLastError(DWORD code);

// The nearest Windows error code for a POSIX errno value.
DWORD Win32ErrorFromErrno(int error);
// Sets the last error from errno (or from the given value) and returns it.
DWORD SetLastErrorFromErrno();
DWORD SetLastErrorFromErrno(int error);

// A short English text for a last-error value ("Unknown error 1234" when unknown).
std::string GetLastErrorText(DWORD code);
