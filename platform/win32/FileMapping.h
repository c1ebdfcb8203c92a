#pragma once
// File mappings. A named mapping in the paging file (no file handle) is POSIX shared
// memory of this user, mode 0600, that other processes open by name; it lives until the
// handle that created it is closed. Mappings of a file are private to the process (their
// name is not visible to other processes).
#include "platform/win32/Types.h"
#include "platform/win32/Sync.h"
#include <cstddef>

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingA(DWORD access, BOOL inheritHandle, LPCSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, std::size_t bytes);
BOOL UnmapViewOfFile(LPCVOID view);
BOOL FlushViewOfFile(LPCVOID view, std::size_t bytes);

// The size of the mapping object in bytes (what VirtualQuery would tell of a whole view); 0 on failure.
ULONGLONG GetFileMappingSize(HANDLE mapping);
