#pragma once
// Buffered RIFF file I/O in the manner of the multimedia mmio functions: chunks are found,
// entered and left by their headers, and a caller may fill or drain the I/O buffer directly
// (mmioGetInfo, mmioAdvance, mmioSetInfo). A handle reads and writes a file, or a memory block
// through the "MEM " procedure (which never grows). Chunk headers are only read here; whoever
// trusts a chunk's size checks it against its parent and the file (mmioSeek(h, 0, SEEK_END)).
#include "platform/win32/Types.h"
#include "platform/winmm/FourCC.h"

#include <cstdint>
#include <cstdio>

typedef struct MmioStream *HMMIO;
typedef UINT MMRESULT;

constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');
constexpr FOURCC FOURCC_MEM = mmioFOURCC('M', 'E', 'M', ' ');

enum : DWORD {
    MMIO_READ = 0x00000000,
    MMIO_WRITE = 0x00000001,
    MMIO_READWRITE = 0x00000002,
    MMIO_CREATE = 0x00001000,
    MMIO_ALLOCBUF = 0x00010000,
    MMIO_DIRTY = 0x10000000,
};
// mmioDescend's search; mmioCreateChunk's kind.
enum : UINT {
    MMIO_FINDCHUNK = 0x0010,
    MMIO_FINDRIFF = 0x0020,
    MMIO_FINDLIST = 0x0040,
    MMIO_CREATERIFF = 0x0020,
    MMIO_CREATELIST = 0x0040,
};
enum : MMRESULT {
    MMIOERR_OK = 0,
    MMIOERR_FILENOTFOUND = 257,
    MMIOERR_OUTOFMEMORY = 258,
    MMIOERR_CANNOTOPEN = 259,
    MMIOERR_CANNOTREAD = 261,
    MMIOERR_CANNOTWRITE = 262,
    MMIOERR_CANNOTSEEK = 263,
    MMIOERR_CANNOTEXPAND = 264,
    MMIOERR_CHUNKNOTFOUND = 265,
    MMIOERR_INVALIDFILE = 272,
};

struct MMIOINFO
{
    DWORD dwFlags;
    FOURCC fccIOProc;  // FOURCC_MEM: pchBuffer/cchBuffer are the memory block
    LONG cchBuffer;
    char *pchBuffer;
    char *pchNext;      // next byte to read or write
    char *pchEndRead;   // end of the bytes read into the buffer
    char *pchEndWrite;  // end of the room for writing
    LONG lBufOffset;    // file offset of pchBuffer
    LONG lDiskOffset;
    MMRESULT wErrorRet;
};

struct MMCKINFO
{
    FOURCC ckid;
    DWORD cksize;
    FOURCC fccType;       // form or list type of a RIFF or LIST chunk
    DWORD dwDataOffset;   // offset of the chunk's data (of the type, for RIFF and LIST)
    DWORD dwFlags;        // MMIO_DIRTY: the size is written on ascend
};

// null on failure; info->wErrorRet (when info is given) tells why.
HMMIO mmioOpenA(char const *name, MMIOINFO *info, DWORD flags);
MMRESULT mmioClose(HMMIO h, UINT flags);
// Bytes read or written, -1 on failure.
LONG mmioRead(HMMIO h, char *data, LONG size);
LONG mmioWrite(HMMIO h, char const *data, LONG size);
// New offset, -1 on failure. origin: SEEK_SET, SEEK_CUR, SEEK_END.
LONG mmioSeek(HMMIO h, LONG offset, int origin);
MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, MMCKINFO const *parent, UINT flags);
MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, UINT flags);
MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO *ck, UINT flags);
MMRESULT mmioGetInfo(HMMIO h, MMIOINFO *info, UINT flags);
MMRESULT mmioSetInfo(HMMIO h, MMIOINFO const *info, UINT flags);
// MMIO_READ: refills the buffer from the end of what was read; MMIO_WRITE: writes out a buffer
// marked dirty and starts an empty one after it.
MMRESULT mmioAdvance(HMMIO h, MMIOINFO *info, UINT flags);
