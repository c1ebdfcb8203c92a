// GUID text parsing against libuuid's own parser: both must accept exactly the same texts,
// and an accepted text must come back from the unparse in lower case.
#include "core/GUID.h"

#include <uuid/uuid.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 64)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();  // as a C string: up to the first zero byte

    _GUID g;
    bool const ours = local::GUID::GUID_parse(&g, reinterpret_cast<const unsigned char *>(text.c_str()));
    uuid_t u;
    bool const theirs = uuid_parse(text.c_str(), u) == 0;
    if (ours != theirs)
        std::abort();
    if (ours) {
        std::string lower = text;
        for (char &c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (local::GUID::CGUID(g).string() != lower)
            std::abort();
        unsigned char bytes[16];
        UuidToBytes(g, bytes);
        if (std::memcmp(bytes, u, 16) != 0)
            std::abort();
    }
    return 0;
}
