#include "platform/winmm/Mmio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// One window of the file at a time: buffer[0] is file offset `base`; bytes [0, valid) hold the
// file's contents (or what was written over them); [0, dirtyEnd) must be written back.
struct MmioStream
{
    int fd = -1;
    bool memory = false;
    bool writable = false;
    std::vector<char> own;
    char *buffer = nullptr;
    std::int64_t capacity = 0;
    std::int64_t base = 0;
    std::int64_t valid = 0;
    std::int64_t next = 0;
    std::int64_t dirtyEnd = 0;
};

namespace {

constexpr std::int64_t kBufferBytes = 64 * 1024;
constexpr std::int64_t kMaxOffset = std::numeric_limits<LONG>::max();

std::int64_t Position(MmioStream const &s) { return s.base + s.next; }

bool Flush(MmioStream &s)
{
    if (s.memory || s.dirtyEnd == 0)
        return true;
    std::int64_t done = 0;
    while (done < s.dirtyEnd) {
        ssize_t const n = ::pwrite(s.fd, s.buffer + done, std::size_t(s.dirtyEnd - done), off_t(s.base + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    s.dirtyEnd = 0;
    return true;
}

// Moves the window to start at `offset` (memory: the block never moves).
bool MoveTo(MmioStream &s, std::int64_t offset)
{
    if (offset < 0 || offset > kMaxOffset)
        return false;
    if (s.memory) {
        if (offset > s.capacity)
            return false;
        s.next = offset;
        return true;
    }
    if (!Flush(s))
        return false;
    s.base = offset;
    s.valid = 0;
    s.next = 0;
    return true;
}

// Reads the window's contents from `base`: false on an I/O error.
bool Fill(MmioStream &s)
{
    if (s.memory)
        return true;
    s.valid = 0;
    while (s.valid < s.capacity) {
        ssize_t const n = ::pread(s.fd, s.buffer + s.valid, std::size_t(s.capacity - s.valid), off_t(s.base + s.valid));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        s.valid += n;
    }
    return true;
}

std::int64_t FileSize(MmioStream &s)
{
    if (s.memory)
        return s.capacity;
    struct stat st;
    if (::fstat(s.fd, &st) != 0)
        return -1;
    return std::max<std::int64_t>(st.st_size, s.base + std::max(s.valid, s.dirtyEnd));
}

MMRESULT ReadHeader(MmioStream &s, MMCKINFO &ck)
{
    std::int64_t const at = Position(s);
    char head[12];
    LONG const want = 8;
    if (mmioRead(&s, head, want) != want)
        return MMIOERR_CHUNKNOTFOUND;
    std::memcpy(&ck.ckid, head, 4);
    std::memcpy(&ck.cksize, head + 4, 4);
    ck.fccType = 0;
    ck.dwFlags = 0;
    if (at + 8 > kMaxOffset)
        return MMIOERR_CHUNKNOTFOUND;
    ck.dwDataOffset = DWORD(at + 8);
    if (ck.ckid == FOURCC_RIFF || ck.ckid == FOURCC_LIST) {
        if (mmioRead(&s, head + 8, 4) != 4)
            return MMIOERR_CHUNKNOTFOUND;
        std::memcpy(&ck.fccType, head + 8, 4);
    }
    return MMIOERR_OK;
}

std::int64_t ChunkEnd(MMCKINFO const &ck) { return std::int64_t(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1); }

}  // namespace

HMMIO mmioOpenA(char const *name, MMIOINFO *info, DWORD flags)
{
    auto fail = [info](MMRESULT why) -> HMMIO {
        if (info)
            info->wErrorRet = why;
        return nullptr;
    };
    MmioStream *s = new (std::nothrow) MmioStream;
    if (!s)
        return fail(MMIOERR_OUTOFMEMORY);
    s->writable = (flags & (MMIO_WRITE | MMIO_READWRITE)) != 0;
    if (info && info->fccIOProc == FOURCC_MEM) {
        if (!info->pchBuffer || info->cchBuffer < 0) {
            delete s;
            return fail(MMIOERR_CANNOTOPEN);
        }
        s->memory = true;
        s->buffer = info->pchBuffer;
        s->capacity = info->cchBuffer;
        s->valid = info->cchBuffer;
    } else {
        if (!name) {
            delete s;
            return fail(MMIOERR_FILENOTFOUND);
        }
        int mode = s->writable ? O_RDWR : O_RDONLY;
        if (flags & MMIO_CREATE)
            mode |= O_CREAT | O_TRUNC;
        s->fd = ::open(name, mode | O_CLOEXEC, 0666);
        struct stat st;
        if (s->fd < 0 || ::fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (s->fd >= 0)
                ::close(s->fd);
            delete s;
            return fail(errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
        }
        try {
            s->own.resize(std::size_t(kBufferBytes));
        } catch (std::bad_alloc const &) {
            ::close(s->fd);
            delete s;
            return fail(MMIOERR_OUTOFMEMORY);
        }
        s->buffer = s->own.data();
        s->capacity = kBufferBytes;
    }
    if (info)
        info->wErrorRet = MMIOERR_OK;
    return s;
}

MMRESULT mmioClose(HMMIO h, UINT)
{
    if (!h)
        return MMIOERR_INVALIDFILE;
    bool const flushed = Flush(*h);
    if (h->fd >= 0)
        ::close(h->fd);
    delete h;
    return flushed ? MMIOERR_OK : MMIOERR_CANNOTWRITE;
}

LONG mmioRead(HMMIO h, char *data, LONG size)
{
    if (!h || size < 0 || (size > 0 && !data))
        return -1;
    LONG done = 0;
    while (done < size) {
        if (h->next >= h->valid) {
            if (h->memory)
                break;
            if (!MoveTo(*h, Position(*h)) || !Fill(*h))
                return -1;
            if (h->valid == 0)
                break;
        }
        std::int64_t const n = std::min<std::int64_t>(size - done, h->valid - h->next);
        std::memcpy(data + done, h->buffer + h->next, std::size_t(n));
        h->next += n;
        done += LONG(n);
    }
    return done;
}

LONG mmioWrite(HMMIO h, char const *data, LONG size)
{
    if (!h || !h->writable || size < 0 || (size > 0 && !data))
        return -1;
    if (Position(*h) + size > kMaxOffset)
        return -1;
    LONG done = 0;
    while (done < size) {
        if (h->next >= h->capacity) {
            if (h->memory)
                break;  // a memory block never grows
            if (!MoveTo(*h, Position(*h)))
                return -1;
        }
        std::int64_t const n = std::min<std::int64_t>(size - done, h->capacity - h->next);
        std::memcpy(h->buffer + h->next, data + done, std::size_t(n));
        h->next += n;
        h->valid = std::max(h->valid, h->next);
        h->dirtyEnd = h->memory ? 0 : std::max(h->dirtyEnd, h->next);
        done += LONG(n);
    }
    return done;
}

LONG mmioSeek(HMMIO h, LONG offset, int origin)
{
    if (!h)
        return -1;
    std::int64_t from = 0;
    switch (origin) {
    case SEEK_SET: from = 0; break;
    case SEEK_CUR: from = Position(*h); break;
    case SEEK_END:
        from = FileSize(*h);
        if (from < 0)
            return -1;
        break;
    default: return -1;
    }
    std::int64_t const to = from + offset;
    if (to < 0 || to > kMaxOffset)
        return -1;
    if (!h->memory && to >= h->base && to <= h->base + h->valid) {
        h->next = to - h->base;  // inside the window: keep it
        return LONG(to);
    }
    return MoveTo(*h, to) ? LONG(to) : -1;
}

MMRESULT mmioDescend(HMMIO h, MMCKINFO *ck, MMCKINFO const *parent, UINT flags)
{
    if (!h || !ck)
        return MMIOERR_INVALIDFILE;
    std::int64_t const end = parent ? std::int64_t(parent->dwDataOffset) + parent->cksize
                                    : std::numeric_limits<std::int64_t>::max();
    FOURCC const wantId = (flags & MMIO_FINDRIFF) ? FOURCC_RIFF : (flags & MMIO_FINDLIST) ? FOURCC_LIST : ck->ckid;
    bool const byType = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
    bool const search = (flags & (MMIO_FINDCHUNK | MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
    FOURCC const wantType = ck->fccType;
    for (;;) {
        if (Position(*h) + 8 > end)
            return MMIOERR_CHUNKNOTFOUND;
        MMCKINFO found;
        if (ReadHeader(*h, found) != MMIOERR_OK)
            return MMIOERR_CHUNKNOTFOUND;
        bool const match = !search || (found.ckid == wantId && (!byType || found.fccType == wantType));
        if (match) {
            *ck = found;
            return MMIOERR_OK;
        }
        // Every step moves on by at least a header, so the search ends.
        if (ChunkEnd(found) > kMaxOffset || mmioSeek(h, LONG(ChunkEnd(found)), SEEK_SET) < 0)
            return MMIOERR_CHUNKNOTFOUND;
    }
}

MMRESULT mmioAscend(HMMIO h, MMCKINFO *ck, UINT)
{
    if (!h || !ck)
        return MMIOERR_INVALIDFILE;
    if (ck->dwFlags & MMIO_DIRTY) {
        std::int64_t const at = Position(*h);
        std::int64_t const size = at - std::int64_t(ck->dwDataOffset);
        if (size < 0 || size > std::int64_t(std::numeric_limits<DWORD>::max()))
            return MMIOERR_CANNOTWRITE;
        if ((size & 1) && mmioWrite(h, "", 1) != 1)
            return MMIOERR_CANNOTWRITE;
        if (DWORD(size) != ck->cksize) {
            DWORD const n = DWORD(size);
            if (mmioSeek(h, LONG(ck->dwDataOffset) - 4, SEEK_SET) < 0 ||
                mmioWrite(h, reinterpret_cast<char const *>(&n), 4) != 4)
                return MMIOERR_CANNOTWRITE;
            ck->cksize = n;
        }
        ck->dwFlags &= ~DWORD(MMIO_DIRTY);
    }
    if (ChunkEnd(*ck) > kMaxOffset || mmioSeek(h, LONG(ChunkEnd(*ck)), SEEK_SET) < 0)
        return MMIOERR_CANNOTSEEK;
    return MMIOERR_OK;
}

MMRESULT mmioCreateChunk(HMMIO h, MMCKINFO *ck, UINT flags)
{
    if (!h || !ck)
        return MMIOERR_INVALIDFILE;
    if (flags & MMIO_CREATERIFF)
        ck->ckid = FOURCC_RIFF;
    else if (flags & MMIO_CREATELIST)
        ck->ckid = FOURCC_LIST;
    bool const typed = ck->ckid == FOURCC_RIFF || ck->ckid == FOURCC_LIST;
    char head[12];
    std::memcpy(head, &ck->ckid, 4);
    std::memcpy(head + 4, &ck->cksize, 4);
    std::memcpy(head + 8, &ck->fccType, 4);
    LONG const n = typed ? 12 : 8;
    std::int64_t const at = Position(*h);
    if (mmioWrite(h, head, n) != n)
        return MMIOERR_CANNOTWRITE;
    ck->dwDataOffset = DWORD(at + 8);
    ck->dwFlags = MMIO_DIRTY;
    return MMIOERR_OK;
}

MMRESULT mmioGetInfo(HMMIO h, MMIOINFO *info, UINT)
{
    if (!h || !info)
        return MMIOERR_INVALIDFILE;
    std::memset(info, 0, sizeof *info);
    info->fccIOProc = h->memory ? FOURCC_MEM : 0;
    info->cchBuffer = LONG(h->capacity);
    info->pchBuffer = h->buffer;
    info->pchNext = h->buffer + h->next;
    info->pchEndRead = h->buffer + h->valid;
    info->pchEndWrite = h->buffer + (h->writable ? h->capacity : h->valid);
    info->lBufOffset = LONG(h->base);
    info->lDiskOffset = LONG(h->base + h->valid);
    return MMIOERR_OK;
}

MMRESULT mmioSetInfo(HMMIO h, MMIOINFO const *info, UINT)
{
    if (!h || !info || info->pchBuffer != h->buffer || info->pchNext < h->buffer ||
        info->pchNext > h->buffer + h->capacity)
        return MMIOERR_INVALIDFILE;
    h->next = info->pchNext - h->buffer;
    if ((info->dwFlags & MMIO_DIRTY) && h->writable) {
        h->valid = std::max(h->valid, h->next);
        if (!h->memory)
            h->dirtyEnd = std::max(h->dirtyEnd, h->next);
    }
    return MMIOERR_OK;
}

MMRESULT mmioAdvance(HMMIO h, MMIOINFO *info, UINT flags)
{
    if (!h || !info)
        return MMIOERR_INVALIDFILE;
    if (info->pchBuffer != h->buffer || info->pchNext < h->buffer || info->pchNext > h->buffer + h->capacity)
        return MMIOERR_INVALIDFILE;
    if (flags & MMIO_WRITE) {
        if (!h->writable)
            return MMIOERR_CANNOTWRITE;
        if (mmioSetInfo(h, info, 0) != MMIOERR_OK)
            return MMIOERR_INVALIDFILE;
        if (h->memory)
            return MMIOERR_CANNOTEXPAND;
        std::int64_t const at = Position(*h);
        if (!MoveTo(*h, at))
            return MMIOERR_CANNOTWRITE;
    } else {
        if (h->memory) {
            h->next = h->valid;  // nothing more to read in
        } else {
            h->next = info->pchNext - h->buffer;
            if (!MoveTo(*h, h->base + h->valid) || !Fill(*h))
                return MMIOERR_CANNOTREAD;
        }
    }
    MMRESULT const r = mmioGetInfo(h, info, 0);
    info->dwFlags &= ~DWORD(MMIO_DIRTY);
    return r;
}
