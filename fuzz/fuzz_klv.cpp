// Parses arbitrary bytes as a metadata map, reads every value and re-encodes what it read.
#include "container/format/MetadataMap.h"
#include "container/format/VrixError.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Bounds the work per input; the reader itself is linear in the input.
const size_t kMaxInput = 1 << 20;

template <class T> void tryExtract(Vrix::KLVValue const &v)
{
    T out{};
    try {
        v.ExtractValue(out);
    } catch (Vrix::VrixError const &) {
    }
}

void touchValue(Vrix::KLVValue const &v)
{
    tryExtract<char>(v);
    tryExtract<unsigned char>(v);
    tryExtract<short>(v);
    tryExtract<unsigned short>(v);
    tryExtract<int>(v);
    tryExtract<unsigned int>(v);
    tryExtract<long>(v);
    tryExtract<unsigned long>(v);
    tryExtract<long long>(v);
    tryExtract<unsigned long long>(v);
    tryExtract<float>(v);
    tryExtract<double>(v);
    tryExtract<bool>(v);
    tryExtract<std::string>(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    ManagedBufferPtrType input(static_cast<std::uint32_t>(size));
    if (size)
        std::memcpy(input.get(), data, size);

    Vrix::MetadataMap map;
    try {
        map = Vrix::MetadataMap(input);
    } catch (Vrix::VrixError const &) {
        return 0;
    }

    bool longKey = false;
    for (auto const &entry : map) {
        touchValue(entry.second);
        longKey = longKey || entry.first.size() > 255;
    }

    ManagedBufferPtrType packed = map.PackIntoBuffer();
    Vrix::MetadataMap reread(packed);
    // Keys over 255 bytes are cut when written and may merge; every other map comes back whole.
    if (!longKey && !(reread == map))
        std::abort();
    if (!(reread.PackIntoBuffer() == packed) && !longKey)
        std::abort();
    return 0;
}
