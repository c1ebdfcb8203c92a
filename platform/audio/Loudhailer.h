#pragma once
// The audio output library: a player per window that takes the presentation's PCM blocks and
// plays them in the order queued while it runs. Its sink is PulseAudio (the simple API) on a
// desktop, or what QELTA_AUDIO_SINK names: "null" (discards) or "wav:PATH" (a RIFF file of
// everything played, its header kept valid after every block).
//
// The suite's one audio format is 8000 samples per second; channels and bytes per value (1 or 2)
// come from each block. A block of another layout than the one before reopens the sink.
#include "platform/win32/Types.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

class RCPCMAudio;

namespace Qelta {
namespace Audio {

class LoudhailerError : public std::runtime_error
{
public:
    explicit LoudhailerError(std::string const &what) : std::runtime_error(what) {}
};

class CLoudhailer
{
public:
    static constexpr std::uint32_t kSamplesPerSecond = 8000;

    // Opens the sink: LoudhailerError when there is none (no sound server, a WAV file that
    // cannot be written). The window only names the owner.
    explicit CLoudhailer(HWND window);
    ~CLoudhailer();
    CLoudhailer(CLoudhailer const &) = delete;
    CLoudhailer &operator=(CLoudhailer const &) = delete;

    // Stops playing and drops what is queued; harmless when stopped.
    void Stop();
    // Plays what is queued and what follows, from the presentation's time.
    void StartPlayer(std::uint32_t time);
    // Copies the block's bytes from the byte offset on (nothing when the offset is past its
    // end), so the caller may release the sample at once. A block with
    // bytes per value other than 1 or 2, or no channels, raises LoudhailerError.
    void QueueData(RCPCMAudio *audio, std::uint32_t offset, bool syncToClock);

    bool IsPlaying() const;
    // Blocks queued and not yet written to the sink (for tests).
    std::size_t Queued() const;
    // Waits until the queue is empty or the time has passed; false on the time-out.
    bool WaitDrained(unsigned ms) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace Audio
}  // namespace Qelta
