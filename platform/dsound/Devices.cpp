/*
 * Chooses between the configured test device and the system's devices, and gives devices GUIDs
 * computed from their names. Each lookup builds the list anew, so a GUID is found again only
 * because the same name hashes to the same value.
 */
#include "platform/dsound/Sources.h"

#include <cstdlib>
#include <cstring>

namespace dsound_detail {

namespace {

std::uint64_t Fnv(std::string const &text, std::uint64_t seed)
{
    std::uint64_t h = seed;
    for (unsigned char c : text) {
        // The unsigned byte matters: a signed one would change the hash of non-ASCII names.
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

char const *TestSetting()
{
    char const *s = std::getenv("QELTA_AUDIO_SIM");
    return s && *s ? s : nullptr;
}

}  // namespace

GUID GuidOfName(std::string const &name)
{
    // Two seeds give 128 bits from one name. Changing either changes the GUIDs, and ones kept by
    // callers would no longer match.
    std::uint64_t const a = Fnv(name, 14695981039346656037ull), b = Fnv(name, 0x51ed270b27c0ffeeull);
    GUID g;
    g.Data1 = std::uint32_t(a >> 32);
    g.Data2 = std::uint16_t(a >> 16);
    g.Data3 = std::uint16_t((a & 0x0FFF) | 0x5000);  // name-based, as version 5 marks it
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = std::uint8_t(b >> (8 * i));
    g.Data4[0] = std::uint8_t((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

std::vector<std::shared_ptr<Device>> Devices()
{
    if (char const *s = TestSetting()) {
        std::shared_ptr<Device> d = MakeTestDevice(s);
        // A setting that names no device gives an empty list, not the system's devices.
        return d ? std::vector<std::shared_ptr<Device>>{d} : std::vector<std::shared_ptr<Device>>{};
    }
    return SystemDevices(nullptr);
}

std::shared_ptr<Device> DefaultDevice()
{
    if (char const *s = TestSetting())
        return MakeTestDevice(s);
    std::shared_ptr<Device> def;
    SystemDevices(&def);
    return def;
}

std::shared_ptr<Device> Find(GUID const &guid)
{
    for (auto const &d : Devices()) {
        GUID const g = d->Guid();
        if (std::memcmp(&g, &guid, sizeof g) == 0)
            return d;
    }
    return nullptr;
}

}  // namespace dsound_detail
