#pragma once
// What a capture buffer reads from: the system's capture PCMs or a configured test device.
#include "platform/win32/Rpc.h"
#include "platform/winmm/WaveFormat.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dsound_detail {

class Stream
{
public:
    virtual ~Stream() = default;
    virtual bool Start() = 0;
    // Up to `room` bytes (whole frames); waits briefly for them, 0 when none came.
    virtual std::size_t Read(std::uint8_t *out, std::size_t room, std::atomic<bool> const &running) = 0;
    virtual void Stop() = 0;
};

class Device
{
public:
    virtual ~Device() = default;
    virtual std::string const &Name() const = 0;
    virtual GUID Guid() const = 0;
    // Null when the device does not take the format exactly.
    virtual std::unique_ptr<Stream> Open(WAVEFORMATEX const &format) = 0;
};

// The devices listed (the test device alone when one is configured).
std::vector<std::shared_ptr<Device>> Devices();
std::shared_ptr<Device> DefaultDevice();
std::shared_ptr<Device> Find(GUID const &guid);

// A GUID that only the name decides.
GUID GuidOfName(std::string const &name);

// Test devices, from QELTA_AUDIO_SIM's text; null for a text that names none.
std::shared_ptr<Device> MakeTestDevice(std::string const &setting);
// The system's capture PCMs by ALSA's name hints; "default" comes back through `def`.
std::vector<std::shared_ptr<Device>> SystemDevices(std::shared_ptr<Device> *def);

}  // namespace dsound_detail
