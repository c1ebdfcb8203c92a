#pragma once
// The AVI-file part of Video for Windows that the suite writes movies with: a file opened for
// writing, streams created in it, a format per stream and samples appended. The result is a
// RIFF 'AVI ' file (header list, 'movi' list, 'idx1' index), written out as samples arrive and
// completed when the last reference to the file goes.
//
// Writing only: opening for reading is refused. Without OpenDML the file stays below 1 GiB: a
// write that would pass it is refused with AVIERR_FILEWRITE, and so is every later write to the
// file, so that no sample is left out in the middle; what was written stays a whole file.
#include "platform/vfw/Vfw.h"
#include "platform/win32/Types.h"

#include <cstdint>

typedef std::int32_t HRESULT;
typedef struct AVIFILE__ *PAVIFILE;
typedef struct AVISTREAM__ *PAVISTREAM;

// The file's rectangle record (stored as four 16-bit values in a stream header).
struct AVIRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale;
    DWORD dwRate; // dwRate / dwScale samples per second
    DWORD dwStart;
    DWORD dwLength;
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    AVIRECT rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};
typedef AVISTREAMINFOA AVISTREAMINFO;

constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_WRITE = 0x0001;
constexpr UINT OF_READWRITE = 0x0002;
constexpr UINT OF_CREATE = 0x1000;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_UNSUPPORTED = static_cast<HRESULT>(0x80044065u);
constexpr HRESULT AVIERR_BADFORMAT = static_cast<HRESULT>(0x80044066u);
constexpr HRESULT AVIERR_MEMORY = static_cast<HRESULT>(0x80044067u);
constexpr HRESULT AVIERR_INTERNAL = static_cast<HRESULT>(0x80044068u);
constexpr HRESULT AVIERR_BADFLAGS = static_cast<HRESULT>(0x80044069u);
constexpr HRESULT AVIERR_BADPARAM = static_cast<HRESULT>(0x8004406Au);
constexpr HRESULT AVIERR_BADSIZE = static_cast<HRESULT>(0x8004406Bu);
constexpr HRESULT AVIERR_BADHANDLE = static_cast<HRESULT>(0x8004406Cu);
constexpr HRESULT AVIERR_FILEREAD = static_cast<HRESULT>(0x8004406Du);
constexpr HRESULT AVIERR_FILEWRITE = static_cast<HRESULT>(0x8004406Eu);
constexpr HRESULT AVIERR_FILEOPEN = static_cast<HRESULT>(0x8004406Fu);

// The largest file written (RIFF AVI without the OpenDML extension).
constexpr std::uint64_t AVIFILE_MAX_BYTES = 1ull << 30;

// For tests: files opened from now on stop at this many bytes instead (0 restores
// AVIFILE_MAX_BYTES), so that the limit is met without writing a gigabyte.
void AVIFileSetSizeLimitForTests(std::uint64_t bytes);

extern "C" {

void AVIFileInit();
void AVIFileExit();
// Creates (truncates) the file; mode must hold OF_WRITE or OF_CREATE. The handler is ignored.
HRESULT AVIFileOpenA(PAVIFILE *file, LPCSTR path, UINT mode, LPVOID handler);
ULONG AVIFileAddRef(PAVIFILE file);
// The last reference completes the file (index and lengths) and closes it.
ULONG AVIFileRelease(PAVIFILE file);
// Streams are numbered in creation order; none can be added once a sample is written.
HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM *stream, AVISTREAMINFOA *info);
ULONG AVIStreamAddRef(PAVISTREAM stream);
ULONG AVIStreamRelease(PAVISTREAM stream);
// The stream's format (a BITMAPINFOHEADER for video, a WAVEFORMATEX for audio), once, before
// the first sample of the file.
HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG position, LPVOID format, LONG size);
// Appends samples at start (-1: at the end). A start past the end leaves empty chunks (the
// previous frame repeats). Writing before the end is refused.
HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG size, DWORD flags,
                       LONG *samplesWritten, LONG *bytesWritten);
// Samples written so far.
LONG AVIStreamLength(PAVISTREAM stream);

}  // extern "C"

inline HRESULT AVIFileOpen(PAVIFILE *file, LPCSTR path, UINT mode, LPVOID handler)
{
    return AVIFileOpenA(file, path, mode, handler);
}
inline HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM *stream, AVISTREAMINFOA *info)
{
    return AVIFileCreateStreamA(file, stream, info);
}
