/*
 * Works out the buffer size of an audio block from its counts and answers queries for the audio
 * interface with the embedded proxy.
 */
#include "playback/RCPCMAudio.h"

#include <new>

namespace {
std::uint32_t audioBytes(std::uint32_t samples, std::uint16_t channels, std::uint16_t bytes)
{
    // Three factors of 32, 16 and 16 bits cannot overflow 64 bits. In 32 bits, 1073741824 samples
    // of 2 channels and 2 bytes would wrap to 0 and pass as an empty buffer.
    std::uint64_t const total = static_cast<std::uint64_t>(samples) * channels * bytes;
    if (total > 0xFFFFFFFFull)
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(total);
}
}  // namespace

RCPCMAudio::RCPCMAudio(std::uint32_t numberOfSamples, std::uint16_t numberOfChannels, std::uint16_t bytesPerValue,
                       std::uint32_t time)
    : RCSample(audioBytes(numberOfSamples, numberOfChannels, bytesPerValue), time), m_numberOfSamples(numberOfSamples),
      m_numberOfChannels(numberOfChannels), m_bytesPerValue(bytesPerValue), m_syncToClock(false), m_audioProxy(this)
{
}

RCPCMAudio::~RCPCMAudio() = default;

ZEB::ErrorPtr RCPCMAudio::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_IAudioSample)
        return Answer(&m_audioProxy, out);
    return RCSample::QueryInterface(iid, out);
}
