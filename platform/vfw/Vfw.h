#pragma once
// The Video-for-Windows compression manager as the suite calls it: an in-process registry of
// installable compressors (each a driver procedure answering the ICM_ messages), opening and
// locating one by FOURCC, single-image compression, and the compressor choice without a dialog.
//
// Nothing is installed by default: the suite's own codec drivers install themselves, and no
// system codecs (Indeo and the like) exist here. Drivers from files are not loaded.
#include "platform/win32/Bitmap.h"
#include "platform/win32/Types.h"
#include "platform/winmm/FourCC.h"

#include <cstdint>

typedef std::intptr_t LRESULT;
typedef std::intptr_t LPARAM;
typedef std::uintptr_t WPARAM;
typedef std::uintptr_t DWORD_PTR;
typedef struct HDRVR__ *HDRVR;
typedef struct HIC__ *HIC;

constexpr FOURCC ICTYPE_VIDEO = mmioFOURCC('v', 'i', 'd', 'c');
constexpr FOURCC ICTYPE_AUDIO = mmioFOURCC('a', 'u', 'd', 'c');
// The handler the choice reports for "Full Frames (Uncompressed)".
constexpr FOURCC ICHANDLER_UNCOMPRESSED = mmioFOURCC('D', 'I', 'B', ' ');

// Driver procedure of an installable compressor.
typedef LRESULT (*DRIVERPROC)(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM lParam1, LPARAM lParam2);

// Driver messages.
constexpr UINT DRV_LOAD = 0x0001;
constexpr UINT DRV_ENABLE = 0x0002;
constexpr UINT DRV_OPEN = 0x0003;
constexpr UINT DRV_CLOSE = 0x0004;
constexpr UINT DRV_DISABLE = 0x0005;
constexpr UINT DRV_FREE = 0x0006;
constexpr UINT DRV_CONFIGURE = 0x0007;
constexpr UINT DRV_QUERYCONFIGURE = 0x0008;
constexpr UINT DRV_INSTALL = 0x0009;
constexpr UINT DRV_REMOVE = 0x000A;
constexpr UINT DRV_USER = 0x4000;

constexpr UINT ICM_USER = DRV_USER + 0x0000;
constexpr UINT ICM_RESERVED = DRV_USER + 0x1000;
constexpr UINT ICM_GETSTATE = ICM_RESERVED + 0;
constexpr UINT ICM_SETSTATE = ICM_RESERVED + 1;
constexpr UINT ICM_GETINFO = ICM_RESERVED + 2;
constexpr UINT ICM_CONFIGURE = ICM_RESERVED + 10;
constexpr UINT ICM_ABOUT = ICM_RESERVED + 11;
constexpr UINT ICM_GETDEFAULTQUALITY = ICM_RESERVED + 30;
constexpr UINT ICM_GETQUALITY = ICM_RESERVED + 31;
constexpr UINT ICM_SETQUALITY = ICM_RESERVED + 32;
constexpr UINT ICM_COMPRESS_GET_FORMAT = ICM_USER + 4;
constexpr UINT ICM_COMPRESS_GET_SIZE = ICM_USER + 5;
constexpr UINT ICM_COMPRESS_QUERY = ICM_USER + 6;
constexpr UINT ICM_COMPRESS_BEGIN = ICM_USER + 7;
constexpr UINT ICM_COMPRESS = ICM_USER + 8;
constexpr UINT ICM_COMPRESS_END = ICM_USER + 9;
constexpr UINT ICM_DECOMPRESS_GET_FORMAT = ICM_USER + 10;
constexpr UINT ICM_DECOMPRESS_QUERY = ICM_USER + 11;
constexpr UINT ICM_DECOMPRESS_BEGIN = ICM_USER + 12;
constexpr UINT ICM_DECOMPRESS = ICM_USER + 13;
constexpr UINT ICM_DECOMPRESS_END = ICM_USER + 14;
constexpr UINT ICM_GETDEFAULTKEYFRAMERATE = ICM_USER + 42;
constexpr UINT ICM_DECOMPRESSEX_BEGIN = ICM_USER + 60;
constexpr UINT ICM_DECOMPRESSEX_QUERY = ICM_USER + 61;
constexpr UINT ICM_DECOMPRESSEX = ICM_USER + 62;
constexpr UINT ICM_DECOMPRESSEX_END = ICM_USER + 63;

// Results.
constexpr LRESULT ICERR_OK = 0;
constexpr LRESULT ICERR_DONTDRAW = 1;
constexpr LRESULT ICERR_NEWPALETTE = 2;
constexpr LRESULT ICERR_GOTOKEYFRAME = 3;
constexpr LRESULT ICERR_STOPDRAWING = 4;
constexpr LRESULT ICERR_UNSUPPORTED = -1;
constexpr LRESULT ICERR_BADFORMAT = -2;
constexpr LRESULT ICERR_MEMORY = -3;
constexpr LRESULT ICERR_INTERNAL = -4;
constexpr LRESULT ICERR_BADFLAGS = -5;
constexpr LRESULT ICERR_BADPARAM = -6;
constexpr LRESULT ICERR_BADSIZE = -7;
constexpr LRESULT ICERR_BADHANDLE = -8;
constexpr LRESULT ICERR_CANTUPDATE = -9;
constexpr LRESULT ICERR_ABORT = -10;
constexpr LRESULT ICERR_ERROR = -100;
constexpr LRESULT ICERR_BADBITDEPTH = -200;
constexpr LRESULT ICERR_BADIMAGESIZE = -201;

// Open modes.
constexpr UINT ICMODE_COMPRESS = 1;
constexpr UINT ICMODE_DECOMPRESS = 2;
constexpr UINT ICMODE_FASTDECOMPRESS = 3;
constexpr UINT ICMODE_QUERY = 4;
constexpr UINT ICMODE_FASTCOMPRESS = 5;
constexpr UINT ICMODE_DRAW = 8;

// ICInstall flags: only procedures are installed.
constexpr UINT ICINSTALL_FUNCTION = 0x0001;
constexpr UINT ICINSTALL_DRIVER = 0x0002;

constexpr LONG ICQUALITY_LOW = 0;
constexpr LONG ICQUALITY_HIGH = 10000;
constexpr LONG ICQUALITY_DEFAULT = -1;

// ICCOMPRESS flags and chunk flags.
constexpr DWORD ICCOMPRESS_KEYFRAME = 0x00000001;
constexpr DWORD AVIIF_KEYFRAME = 0x00000010;

// ICCompressorChoose flags; the record's valid flag.
constexpr UINT ICMF_CHOOSE_KEYFRAME = 0x0001;
constexpr UINT ICMF_CHOOSE_DATARATE = 0x0002;
constexpr UINT ICMF_CHOOSE_PREVIEW = 0x0004;
constexpr UINT ICMF_CHOOSE_ALLCOMPRESSORS = 0x0008;
constexpr DWORD ICMF_COMPVARS_VALID = 0x00000001;

// What DRV_OPEN's second parameter points to.
struct ICOPEN {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwVersion;
    DWORD dwFlags;
    LRESULT dwError;
    LPVOID pV1Reserved;
    LPVOID pV2Reserved;
    DWORD dnDevNode;
};

// ICM_COMPRESS's first parameter (the second is its size).
struct ICCOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPDWORD lpckid;
    LPDWORD lpdwFlags;
    LONG lFrameNum;
    DWORD dwFrameSize;
    DWORD dwQuality;
    LPBITMAPINFOHEADER lpbiPrev;
    LPVOID lpPrev;
};

// What ICM_GETINFO fills: 568 bytes, names in UTF-16 as Windows keeps them.
struct ICINFO {
    DWORD dwSize;
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwFlags;
    DWORD dwVersion;
    DWORD dwVersionICM;
    char16_t szName[16];
    char16_t szDescription[128];
    char16_t szDriver[128];
};
static_assert(sizeof(ICINFO) == 568, "the size drivers report");

constexpr DWORD VIDCF_QUALITY = 0x0001;
constexpr DWORD VIDCF_CRUNCH = 0x0002;
constexpr DWORD VIDCF_TEMPORAL = 0x0004;

// ICM_DECOMPRESS's first parameter (the second is its size).
struct ICDECOMPRESS {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiInput;
    LPVOID lpInput;
    LPBITMAPINFOHEADER lpbiOutput;
    LPVOID lpOutput;
    DWORD ckid;
};

// ICM_DECOMPRESSEX's (and its begin's) first parameter; the second is its size.
struct ICDECOMPRESSEX {
    DWORD dwFlags;
    LPBITMAPINFOHEADER lpbiSrc;
    LPVOID lpSrc;
    LPBITMAPINFOHEADER lpbiDst;
    LPVOID lpDst;
    int xDst;
    int yDst;
    int dxDst;
    int dyDst;
    int xSrc;
    int ySrc;
    int dxSrc;
    int dySrc;
};

// The compressor choice and its state (fields in the Windows order; pointers are 64-bit here).
struct COMPVARS {
    LONG cbSize;
    DWORD dwFlags;
    HIC hic;
    DWORD fccType;
    DWORD fccHandler;
    LPBITMAPINFO lpbiIn;
    LPBITMAPINFO lpbiOut;
    LPVOID lpBitsOut;
    LPVOID lpBitsPrev;
    LONG lFrame;
    LONG lKey;
    LONG lDataRate;
    LONG lQ;
    LONG lKeyCount;
    LPVOID lpState;
    LONG cbState;
};
typedef COMPVARS *PCOMPVARS;

extern "C" {

// Installs a driver procedure for (type, handler); false for an existing pair, a null
// procedure or any flag but ICINSTALL_FUNCTION. Handlers compare without case.
BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR description, UINT flags);
BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT flags);
// Opens an instance (DRV_OPEN with an ICOPEN); null when none is installed or it refuses.
HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode);
LRESULT ICClose(HIC hic);
// ICERR_BADHANDLE for a handle that is not open.
LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2);
// The handler first, then every other compressor of the type, the first that accepts the
// formats (ICM_COMPRESS_QUERY or ICM_DECOMPRESS_QUERY by mode); null when none does.
HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER in, LPBITMAPINFOHEADER out, WORD mode);
// One picture compressed: a memory handle of the packed result (the output header, then the
// data; the header's biSizeImage is the data's size), or null. *size gives the largest
// acceptable data size (0: any) and receives the size. Free with GlobalFree.
HANDLE ICImageCompress(HIC hic, UINT flags, LPBITMAPINFO in, LPVOID bits, LPBITMAPINFO out, LONG quality,
                       LONG *size);
// No dialog: what the dialog would end with is a setting (ICSetCompressorChoice). Without one,
// the record's handler when it is installed and takes the input (opened into hic), else the
// first installed compressor that does, else "Full Frames (Uncompressed)" (handler 'DIB ', no
// hic); a record preset to 'DIB ' stays uncompressed. False only for a record that is not one.
BOOL ICCompressorChoose(HWND window, UINT flags, LPVOID inputFormat, LPVOID data, PCOMPVARS record, LPSTR title);
// The compressor choice's setting, for the whole process: the handler chosen in place of the
// dialog (ICHANDLER_UNCOMPRESSED, or an installed one such as 'MJPG' that takes the input, else
// uncompressed) and its quality (ICQUALITY_DEFAULT keeps the record's). Handler 0, the start,
// leaves the choice to the record as above.
void ICSetCompressorChoice(DWORD fccHandler, LONG quality);
void ICGetCompressorChoice(DWORD *fccHandler, LONG *quality);
void ICCompressorFree(PCOMPVARS record);

// The driver's ICINFO (ICM_GETINFO); the bytes it filled, 0 for a handle that is not open.
LRESULT ICGetInfo(HIC hic, ICINFO *info, DWORD size);

// Decompression to a destination rectangle (the whole picture here: the suite's drivers take
// their region by their own commands). Results are the driver's.
LRESULT ICDecompressExBegin(HIC hic, DWORD flags, LPBITMAPINFOHEADER srcFormat, LPVOID srcData, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER dstFormat, LPVOID dstData, int xDst, int yDst,
                            int dxDst, int dyDst);
LRESULT ICDecompressEx(HIC hic, DWORD flags, LPBITMAPINFOHEADER srcFormat, LPVOID srcData, int xSrc, int ySrc,
                       int dxSrc, int dySrc, LPBITMAPINFOHEADER dstFormat, LPVOID dstData, int xDst, int yDst,
                       int dxDst, int dyDst);
LRESULT ICDecompressExEnd(HIC hic);

// Sequential compression through a prepared record (cbSize, the valid flag, an open hic, lpbiOut
// and lQ set by the caller, or lpbiOut left null for the driver's own format, which is then
// allocated here and freed by ICCompressorFree). Start keeps a copy of the input format and an
// output buffer of the driver's size, and begins the driver; false when the driver refuses.
BOOL ICSeqCompressFrameStart(PCOMPVARS record, LPBITMAPINFO inputFormat);
// Compresses one frame: the coded bytes (in the record's buffer, valid until the next call) and
// their size in *size (on entry the wanted size, 0 for any), or null on failure. *key says
// whether the driver flagged a key frame.
LPVOID ICSeqCompressFrame(PCOMPVARS record, UINT flags, LPVOID bits, BOOL *key, LONG *size);
// Ends the driver's compression and frees what Start allocated (not lpbiOut).
void ICSeqCompressFrameEnd(PCOMPVARS record);

// Memory handles as ICImageCompress returns them.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
HANDLE GlobalAlloc(UINT flags, std::size_t bytes);
LPVOID GlobalLock(HANDLE memory);
BOOL GlobalUnlock(HANDLE memory);
std::size_t GlobalSize(HANDLE memory);
// Null on success, the handle when it is not one.
HANDLE GlobalFree(HANDLE memory);

}  // extern "C"
