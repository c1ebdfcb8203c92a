#pragma once
// The RPC UUID calls, over libuuid. A GUID's three integer fields are native
// numbers; its text form writes them most significant digit first.
#include "platform/win32/Types.h"

typedef struct _GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
} GUID, UUID;

typedef LONG RPC_STATUS;
typedef unsigned char *RPC_CSTR;

#define RPC_S_OK 0
#define RPC_S_OUT_OF_MEMORY 14
#define RPC_S_INVALID_STRING_UUID 1705
#define RPC_S_UUID_LOCAL_ONLY 1824

RPC_STATUS UuidCreate(UUID *uuid);
RPC_STATUS UuidCreateNil(UUID *uuid);
// -1, 0 or 1: Data1, Data2, Data3 as unsigned numbers, then the bytes of Data4.
int UuidCompare(UUID const *a, UUID const *b, RPC_STATUS *status);
// Exactly 36 characters, 8-4-4-4-12 hexadecimal digits of either case; a null text gives the nil UUID.
RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID *uuid);
// Lower-case text form in a string that the caller frees with RpcStringFreeA.
RPC_STATUS UuidToStringA(UUID const *uuid, RPC_CSTR *text);
RPC_STATUS RpcStringFreeA(RPC_CSTR *text);

// The 16 bytes in text order (libuuid's uuid_t) and back.
void UuidToBytes(UUID const &uuid, unsigned char bytes[16]);
void UuidFromBytes(UUID &uuid, unsigned char const bytes[16]);
