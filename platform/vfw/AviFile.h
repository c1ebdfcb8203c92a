#pragma once
// The AVI-file part of Video for Windows that the suite writes movies with: a file opened for
// writing, streams created in it, a format per stream, samples appended, and compressed streams
// that code each frame with an installed compressor on its way in. The result is a RIFF 'AVI '
// file (header list, 'movi' list, 'idx1' index), written out as samples arrive and completed when
// the last reference to the file goes.
//
// Past its first gigabyte the file goes on in OpenDML (AVI 2.0) form: further 'AVIX' RIFF
// segments of up to 1 GiB each, every segment with a standard index chunk per stream ('ix00')
// that the stream's super index ('indx', in its header) lists, and the total frame count in the
// 'dmlh' header; the first segment keeps its 'idx1' for older readers. A write that no segment
// can take any more (AVIFILE_MAX_SEGMENTS are used, or a sample larger than a segment) is
// refused with AVIERR_FILEWRITE, and so is every later write to the file, so that no sample is
// left out in the middle; what was written stays a whole file.
//
// Writing only: opening for reading is refused.
#include "platform/vfw/Vfw.h"
#include "platform/win32/HResult.h"
#include "platform/win32/Types.h"

#include <cstdint>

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

constexpr HRESULT AVIERR_COMPRESSOR = static_cast<HRESULT>(0x80044070u);
constexpr HRESULT AVIERR_NOCOMPRESSOR = static_cast<HRESULT>(0x80044071u);

// The largest RIFF segment, and how many segments a stream's super index lists.
constexpr std::uint64_t AVIFILE_SEGMENT_BYTES = 1ull << 30;
constexpr unsigned AVIFILE_MAX_SEGMENTS = 128;

// For tests, each for the files opened from then on (0 restores the default): a file that stops
// at this many bytes in all (no limit by default but the segments'), and RIFF segments of this
// many bytes instead of AVIFILE_SEGMENT_BYTES, so that both are met without writing gigabytes.
void AVIFileSetSizeLimitForTests(std::uint64_t bytes);
void AVIFileSetSegmentLimitForTests(std::uint64_t bytes);

// How a compressed stream codes (AVIMakeCompressedStream), as the compressor choice leaves it.
struct AVICOMPRESSOPTIONS {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwKeyFrameEvery;
    DWORD dwQuality;
    DWORD dwBytesPerSecond;
    DWORD dwFlags;
    LPVOID lpFormat;
    DWORD cbFormat;
    LPVOID lpParms;
    DWORD cbParms;
    DWORD dwInterleaveEvery;
};
typedef AVICOMPRESSOPTIONS *LPAVICOMPRESSOPTIONS;
constexpr DWORD AVICOMPRESSF_INTERLEAVE = 0x00000001;
constexpr DWORD AVICOMPRESSF_DATARATE = 0x00000002;
constexpr DWORD AVICOMPRESSF_KEYFRAMES = 0x00000004;
constexpr DWORD AVICOMPRESSF_VALID = 0x00000008;

// The header of a video stream of width x height frames at framesPerSecond, as the suite's
// movie writers all give it: type 'vids', the handler, the rate in thousandths (scale 1000, the
// rate rounded: 29.97 frames/s as 29970/1000, 7.5 as 7500/1000), a suggested buffer of
// width x height x 4 bytes, the default quality (-1), the frame rectangle (0, 0, width, height)
// and the name "Video Stream". FALSE (and the header zeroed) for a side of 0 or above 65535, or
// a rate that is not above 0 and at most 1000 frames/s.
BOOL AVIFillVideoStreamInfo(AVISTREAMINFOA *info, DWORD fccHandler, DWORD width, DWORD height,
                            float framesPerSecond);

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

// A stream that codes every frame written to it with the options' compressor (opened from the
// registry by type and handler) and appends the result to source, which it holds. Its format
// is the input's: AVIStreamSetFormat on it gives source the compressor's output format. The
// handler ICHANDLER_UNCOMPRESSED (or 0) passes frames through unchanged. AVIERR_NOCOMPRESSOR
// when no such compressor is installed; classId is unused.
HRESULT AVIMakeCompressedStream(PAVISTREAM *compressed, PAVISTREAM source, AVICOMPRESSOPTIONS *options,
                                void *classId);

}  // extern "C"

inline HRESULT AVIFileOpen(PAVIFILE *file, LPCSTR path, UINT mode, LPVOID handler)
{
    return AVIFileOpenA(file, path, mode, handler);
}
inline HRESULT AVIFileCreateStream(PAVIFILE file, PAVISTREAM *stream, AVISTREAMINFOA *info)
{
    return AVIFileCreateStreamA(file, stream, info);
}
