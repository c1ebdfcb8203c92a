#include "platform/win32/Rpc.h"

#include <uuid/uuid.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int hexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int sign(unsigned a, unsigned b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

void UuidToBytes(UUID const &uuid, unsigned char bytes[16])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(uuid.Data1 >> (24 - 8 * i));
    bytes[4] = static_cast<unsigned char>(uuid.Data2 >> 8);
    bytes[5] = static_cast<unsigned char>(uuid.Data2);
    bytes[6] = static_cast<unsigned char>(uuid.Data3 >> 8);
    bytes[7] = static_cast<unsigned char>(uuid.Data3);
    std::memcpy(bytes + 8, uuid.Data4, 8);
}

void UuidFromBytes(UUID &uuid, unsigned char const bytes[16])
{
    uuid.Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                 static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    uuid.Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    uuid.Data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
    std::memcpy(uuid.Data4, bytes + 8, 8);
}

RPC_STATUS UuidCreate(UUID *uuid)
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    UuidFromBytes(*uuid, bytes);
    return RPC_S_OK;
}

RPC_STATUS UuidCreateNil(UUID *uuid)
{
    std::memset(uuid, 0, sizeof *uuid);
    return RPC_S_OK;
}

int UuidCompare(UUID const *a, UUID const *b, RPC_STATUS *status)
{
    if (status)
        *status = RPC_S_OK;
    UUID nil;
    UuidCreateNil(&nil);
    if (!a)
        a = &nil;
    if (!b)
        b = &nil;
    if (int s = sign(a->Data1, b->Data1))
        return s;
    if (int s = sign(a->Data2, b->Data2))
        return s;
    if (int s = sign(a->Data3, b->Data3))
        return s;
    for (int i = 0; i < 8; ++i)
        if (int s = sign(a->Data4[i], b->Data4[i]))
            return s;
    return 0;
}

RPC_STATUS UuidFromStringA(RPC_CSTR text, UUID *uuid)
{
    if (!text)
        return UuidCreateNil(uuid);
    unsigned char bytes[16];
    int n = 0;
    // Walks at most 37 characters, so an unterminated neighbour is never read far.
    for (int i = 0; i < 36; ++i) {
        unsigned char const c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return RPC_S_INVALID_STRING_UUID;
            continue;
        }
        int const v = hexValue(c);
        if (v < 0)
            return RPC_S_INVALID_STRING_UUID;
        if (n % 2 == 0)
            bytes[n / 2] = static_cast<unsigned char>(v << 4);
        else
            bytes[n / 2] = static_cast<unsigned char>(bytes[n / 2] | v);
        ++n;
    }
    if (text[36] != '\0')
        return RPC_S_INVALID_STRING_UUID;
    UuidFromBytes(*uuid, bytes);
    return RPC_S_OK;
}

RPC_STATUS UuidToStringA(UUID const *uuid, RPC_CSTR *text)
{
    *text = nullptr;
    char *s = static_cast<char *>(std::malloc(37));
    if (!s)
        return RPC_S_OUT_OF_MEMORY;
    std::snprintf(s, 37, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid->Data1,
                  unsigned{uuid->Data2}, unsigned{uuid->Data3}, unsigned{uuid->Data4[0]}, unsigned{uuid->Data4[1]},
                  unsigned{uuid->Data4[2]}, unsigned{uuid->Data4[3]}, unsigned{uuid->Data4[4]},
                  unsigned{uuid->Data4[5]}, unsigned{uuid->Data4[6]}, unsigned{uuid->Data4[7]});
    *text = reinterpret_cast<RPC_CSTR>(s);
    return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR *text)
{
    if (text) {
        std::free(*text);
        *text = nullptr;
    }
    return RPC_S_OK;
}
