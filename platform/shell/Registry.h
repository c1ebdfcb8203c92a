#pragma once
// The registry as the file-manager extension and its registration use it: keys and values kept
// in one settings file, $XDG_CONFIG_HOME/qelta/registry (~/.config/qelta/registry without it),
// read afresh at every call and rewritten whole through a temporary file, so that a reader never
// sees half of it. The three roots are the user's own: nothing here is shared between users.
//
// Names compare ignoring ASCII case, as the registry's do; a null or empty value name is the
// key's default value.
#include "platform/shell/Shell.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef HKEY *PHKEY;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_KEY_HAS_CHILDREN 1020u

extern "C" {

// ERROR_FILE_NOT_FOUND for a key that does not exist.
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Makes the key and every missing parent; disposition (may be null) says which it was.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR className, DWORD options, REGSAM access,
                        void *security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY key);
// data may be null to learn the size; a buffer too small gives ERROR_MORE_DATA with the size
// needed. String values are given with their terminating zero.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, BYTE *data, LPDWORD size);
// ERROR_ACCESS_DENIED on a key opened without KEY_SET_VALUE, or when the file cannot be written.
LSTATUS RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE *data, DWORD size);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR name);
// A key with subkeys is not deleted (ERROR_KEY_HAS_CHILDREN); RegDeleteTreeA deletes them too
// (subKey null: everything beneath the key, the key itself stays).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
// The index-th subkey's name (in name order) into name of *size bytes.
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD size, LPDWORD reserved, LPSTR className,
                      LPDWORD classSize, void *lastWrite);

}  // extern "C"

// The settings file in use.
std::string RegistryFilePath();
