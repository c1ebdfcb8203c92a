#pragma once
// Wave output in the manner of the multimedia waveOut functions, over the audio output library:
// a device opened for one PCM format, blocks (WAVEHDR) prepared, written, played in order and
// marked WHDR_DONE when their playing time has passed, reset and closed. The device plays in real
// time whatever the sink is (a sound server, a null or WAV-file sink in tests). The audio output
// library plays 8000 samples a second: other rates are refused (WAVERR_BADFORMAT).
//
// dwFlags of a written header changes on the device's own thread: read it with WaveHeaderFlags.
#include "platform/win32/Types.h"
#include "platform/winmm/WaveFormat.h"

#include <cstdint>

typedef struct WaveOutDevice *HWAVEOUT;
typedef UINT MMRESULT;
typedef std::uintptr_t DWORD_PTR;

struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR *lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR *LPWAVEHDR;

constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;
constexpr DWORD CALLBACK_NULL = 0;
constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

enum : MMRESULT {
    MMSYSERR_NOERROR = 0,
    MMSYSERR_ERROR = 1,
    MMSYSERR_BADDEVICEID = 2,
    MMSYSERR_INVALHANDLE = 5,
    MMSYSERR_NODRIVER = 6,
    MMSYSERR_NOMEM = 7,
    MMSYSERR_INVALFLAG = 10,
    MMSYSERR_INVALPARAM = 11,
    WAVERR_BADFORMAT = 32,
    WAVERR_STILLPLAYING = 33,
    WAVERR_UNPREPARED = 34,
};

// Only WAVE_MAPPER (or device 0) and CALLBACK_NULL; PCM of 1 or 2 channels, 8 or 16 bits.
MMRESULT waveOutOpen(HWAVEOUT *device, UINT id, WAVEFORMATEX const *format, DWORD_PTR callback, DWORD_PTR instance,
                     DWORD flags);
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// WAVERR_STILLPLAYING while the block is queued.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Queues a prepared block after those written before; it is copied to the sink at once.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT size);
// Stops and marks every queued block done.
MMRESULT waveOutReset(HWAVEOUT device);
MMRESULT waveOutRestart(HWAVEOUT device);
// WAVERR_STILLPLAYING while blocks are queued.
MMRESULT waveOutClose(HWAVEOUT device);

DWORD WaveHeaderFlags(WAVEHDR const *header);
