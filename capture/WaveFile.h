#pragma once
// RIFF WAVE sound files for the capture program: read from a file or a memory block, written
// with a "fact" chunk that reads 0xFFFFFFFF until the file is closed. Results are HRESULTs.
// Every chunk is checked against its parent and the file's length before it is read from.
#include "platform/win32/HResult.h"
#include "platform/winmm/Mmio.h"
#include "platform/winmm/WaveFormat.h"

#include <cstdint>
#include <memory>

namespace Qelta {
namespace Audio {

class CWaveFile
{
public:
    enum Flags { eReadFile = 1, eWriteFile = 2 };

    CWaveFile();
    // A copy takes the state over; the source is left without one.
    CWaveFile(CWaveFile &other);
    CWaveFile(CWaveFile &&other) noexcept;
    CWaveFile &operator=(CWaveFile &other);
    CWaveFile &operator=(CWaveFile &&other) noexcept;
    ~CWaveFile();

    // Reading (eReadFile): the format is read from the file. Writing (any other value): the
    // format given is written, and kept by the object.
    HRESULT Open(char const *name, WAVEFORMATEX *format, Flags flags);
    // The block and the format stay the caller's; only eReadFile is possible.
    HRESULT OpenFromMemory(BYTE *data, ULONG size, WAVEFORMATEX *format, DWORD flags);
    HRESULT Read(BYTE *buffer, DWORD size, DWORD *read);
    HRESULT Write(UINT size, BYTE const *data, UINT *written);
    HRESULT ResetFile();
    HRESULT Close();
    DWORD GetSize() const;
    // The first 18 bytes of the format (zero without one).
    WAVEFORMATEX GetFormat() const;
    // The whole format with its own bytes (18 + cbSize), or null.
    WAVEFORMATEX const *Format() const;

private:
    struct State;
    HRESULT ReadMMIO();
    HRESULT WriteMMIO(WAVEFORMATEX const *format);

    std::unique_ptr<State> m_state;
};

}  // namespace Audio
}  // namespace Qelta
