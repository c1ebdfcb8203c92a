#pragma once
// Sound capture in the manner of DirectSound's capture objects, over ALSA: each capture PCM of
// ALSA's name hints is a device ("default" is the entry without a GUID, the system's choice),
// its GUID made from its name. A capture buffer is a looping ring that a thread of its own fills;
// its notification positions signal events as the capture passes them.
//
// Test devices replace the system's when QELTA_AUDIO_SIM names one (then it is the only device):
//   wav:FILE              the file's samples once, at its rate on the process clock, then silence;
//                         only the file's format is accepted.
//   tone:HZ,ON_MS,OFF_MS[,RATE,BITS,CHANNELS]
//                         low noise, then tone bursts over it (noise first), in that one format
//                         (8000 Hz, 8 bits, mono unless given).
// The samples depend only on their position in the stream, never on how fast they are read.
#include "platform/win32/HResult.h"
#include "platform/win32/Rpc.h"
#include "platform/win32/Types.h"
#include "platform/winmm/WaveFormat.h"

typedef BOOL (*LPDSENUMCALLBACKA)(GUID *guid, char const *description, char const *module, void *context);

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078u);
constexpr HRESULT DSERR_BADFORMAT = static_cast<HRESULT>(0x88780064u);
constexpr HRESULT DSERR_INVALIDCALL = static_cast<HRESULT>(0x88780032u);
constexpr HRESULT DSERR_NOINTERFACE = E_NOINTERFACE;

enum : DWORD { DSCBSTART_LOOPING = 0x00000001 };
enum : DWORD { DSCBSTATUS_CAPTURING = 0x00000001, DSCBSTATUS_LOOPING = 0x00000002 };
constexpr DWORD DSBPN_OFFSETSTOP = 0xFFFFFFFFu;

struct DSCBUFFERDESC
{
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX *lpwfxFormat;
};

struct DSBPOSITIONNOTIFY
{
    DWORD dwOffset;
    HANDLE hEventNotify;
};

class IDirectSoundNotify
{
public:
    virtual HRESULT SetNotificationPositions(DWORD count, DSBPOSITIONNOTIFY const *positions) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirectSoundNotify() = default;
};

class IDirectSoundCaptureBuffer
{
public:
    // Bytes into the ring: where the device writes, and up to where the data is complete.
    virtual HRESULT GetCurrentPosition(DWORD *capture, DWORD *read) = 0;
    // The stretch [offset, offset + bytes) of the ring, in one or two parts.
    virtual HRESULT Lock(DWORD offset, DWORD bytes, void **part1, DWORD *bytes1, void **part2, DWORD *bytes2,
                         DWORD flags) = 0;
    virtual HRESULT Unlock(void *part1, DWORD bytes1, void *part2, DWORD bytes2) = 0;
    virtual HRESULT Start(DWORD flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetStatus(DWORD *status) = 0;
    // The buffer's notification interface (the only one asked for).
    virtual HRESULT QueryNotify(IDirectSoundNotify **notify) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirectSoundCaptureBuffer() = default;
};

class IDirectSoundCapture
{
public:
    // DSERR_BADFORMAT for a format the device does not take exactly.
    virtual HRESULT CreateCaptureBuffer(DSCBUFFERDESC const *desc, IDirectSoundCaptureBuffer **buffer, void *outer) = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirectSoundCapture() = default;
};

// The callback sees the default entry first (null GUID), then every device; it returns FALSE to stop.
HRESULT DirectSoundCaptureEnumerateA(LPDSENUMCALLBACKA callback, void *context);
// A null GUID opens the default device.
HRESULT DirectSoundCaptureCreate(GUID const *device, IDirectSoundCapture **capture, void *outer);
