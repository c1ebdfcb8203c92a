#include "platform/vfw/Vfw.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// An open instance.
struct HIC__ {
    DRIVERPROC proc;
    DWORD_PTR driverId;
    DWORD fccType;
    DWORD fccHandler;
    UINT mode;
};

namespace {

struct Installed {
    DWORD fccType;
    DWORD fccHandler;
    DRIVERPROC proc;
    std::string description;
    bool loaded;
};

struct Registry {
    std::mutex lock;
    std::vector<Installed> drivers;
    std::set<HIC> open;
};

Registry &TheRegistry()
{
    static Registry *registry = new Registry();  // outlives every static that closes a handle
    return *registry;
}

DWORD Lower(DWORD fourcc)
{
    DWORD out = 0;
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(fourcc >> (8 * i));
        out |= static_cast<DWORD>(std::tolower(c)) << (8 * i);
    }
    return out;
}

bool Same(DWORD a, DWORD b)
{
    return Lower(a) == Lower(b);
}

// Under the registry lock.
Installed *Find(Registry &r, DWORD type, DWORD handler)
{
    for (Installed &d : r.drivers)
        if (Same(d.fccType, type) && Same(d.fccHandler, handler))
            return &d;
    return nullptr;
}

bool IsOpen(HIC hic)
{
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    return hic && r.open.count(hic) != 0;
}

// A memory block behind a handle: its size, then the bytes (16-byte aligned).
struct Block {
    std::size_t size;
    std::size_t magic;
};
constexpr std::size_t kBlockMagic = 0x51564657u;  // marks our own blocks
constexpr std::size_t kBlockHeader = 16;
static_assert(sizeof(Block) <= kBlockHeader, "block header fits");

// Handles are only ever looked into when they are ours.
struct Blocks {
    std::mutex lock;
    std::set<void *> handles;
};

Blocks &TheBlocks()
{
    static Blocks *blocks = new Blocks();
    return *blocks;
}

bool IsBlock(HANDLE memory)
{
    if (!memory)
        return false;
    Blocks &live = TheBlocks();
    std::lock_guard<std::mutex> guard(live.lock);
    return live.handles.count(memory) != 0;
}

std::size_t InfoSize(BITMAPINFOHEADER const *h)
{
    // The header and its colour table.
    std::size_t colours = h->biClrUsed;
    if (!colours && h->biBitCount <= 8)
        colours = std::size_t(1) << h->biBitCount;
    std::size_t size = h->biSize >= sizeof(BITMAPINFOHEADER) ? h->biSize : sizeof(BITMAPINFOHEADER);
    if (colours > 256)
        colours = 256;
    return size + colours * sizeof(RGBQUAD);
}

}  // namespace

extern "C" {

BOOL ICInstall(DWORD fccType, DWORD fccHandler, LPARAM lParam, LPSTR description, UINT flags)
{
    if (flags != ICINSTALL_FUNCTION || lParam == 0)
        return FALSE;
    Registry &r = TheRegistry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (Find(r, fccType, fccHandler))
        return FALSE;
    try {
        r.drivers.push_back(Installed{fccType, fccHandler, reinterpret_cast<DRIVERPROC>(lParam),
                                      description ? description : "", false});
    } catch (std::bad_alloc const &) {
        return FALSE;
    }
    return TRUE;
}

BOOL ICRemove(DWORD fccType, DWORD fccHandler, UINT)
{
    Registry &r = TheRegistry();
    DRIVERPROC proc = nullptr;
    bool loaded = false;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = std::find_if(r.drivers.begin(), r.drivers.end(), [&](Installed const &d) {
            return Same(d.fccType, fccType) && Same(d.fccHandler, fccHandler);
        });
        if (it == r.drivers.end())
            return FALSE;
        proc = it->proc;
        loaded = it->loaded;
        r.drivers.erase(it);
    }
    if (loaded) {
        proc(0, nullptr, DRV_DISABLE, 0, 0);
        proc(0, nullptr, DRV_FREE, 0, 0);
    }
    return TRUE;
}

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode)
{
    Registry &r = TheRegistry();
    DRIVERPROC proc = nullptr;
    bool firstLoad = false;
    {
        std::lock_guard<std::mutex> guard(r.lock);
        Installed *d = Find(r, fccType, fccHandler);
        if (!d)
            return nullptr;
        proc = d->proc;
        firstLoad = !d->loaded;
        d->loaded = true;
    }
    if (firstLoad) {
        if (proc(0, nullptr, DRV_LOAD, 0, 0) == 0)
            return nullptr;
        proc(0, nullptr, DRV_ENABLE, 0, 0);
    }
    HIC hic = new (std::nothrow) HIC__{proc, 0, fccType, fccHandler, mode};
    if (!hic)
        return nullptr;
    ICOPEN open{};
    open.dwSize = sizeof open;
    open.fccType = fccType;
    open.fccHandler = fccHandler;
    open.dwVersion = 0x00010000;
    open.dwFlags = mode;
    DWORD_PTR const id = static_cast<DWORD_PTR>(
        proc(0, reinterpret_cast<HDRVR>(hic), DRV_OPEN, 0, reinterpret_cast<LPARAM>(&open)));
    if (id == 0) {
        delete hic;
        return nullptr;
    }
    hic->driverId = id;
    try {
        std::lock_guard<std::mutex> guard(r.lock);
        r.open.insert(hic);
    } catch (std::bad_alloc const &) {
        proc(id, reinterpret_cast<HDRVR>(hic), DRV_CLOSE, 0, 0);
        delete hic;
        return nullptr;
    }
    return hic;
}

LRESULT ICClose(HIC hic)
{
    Registry &r = TheRegistry();
    {
        std::lock_guard<std::mutex> guard(r.lock);
        if (!hic || r.open.erase(hic) == 0)
            return ICERR_BADHANDLE;
    }
    hic->proc(hic->driverId, reinterpret_cast<HDRVR>(hic), DRV_CLOSE, 0, 0);
    delete hic;
    return ICERR_OK;
}

LRESULT ICSendMessage(HIC hic, UINT message, DWORD_PTR param1, DWORD_PTR param2)
{
    if (!IsOpen(hic))
        return ICERR_BADHANDLE;
    return hic->proc(hic->driverId, reinterpret_cast<HDRVR>(hic), message, static_cast<LPARAM>(param1),
                     static_cast<LPARAM>(param2));
}

HIC ICLocate(DWORD fccType, DWORD fccHandler, LPBITMAPINFOHEADER in, LPBITMAPINFOHEADER out, WORD mode)
{
    UINT query;
    UINT openMode;
    switch (mode) {
    case ICMODE_COMPRESS:
    case ICMODE_FASTCOMPRESS:
        query = ICM_COMPRESS_QUERY;
        openMode = ICMODE_COMPRESS;
        break;
    case ICMODE_DECOMPRESS:
    case ICMODE_FASTDECOMPRESS:
        query = ICM_DECOMPRESS_QUERY;
        openMode = ICMODE_DECOMPRESS;
        break;
    default:
        return nullptr;
    }
    std::vector<DWORD> candidates;
    if (fccHandler)
        candidates.push_back(fccHandler);
    {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (Installed const &d : r.drivers)
            if (Same(d.fccType, fccType) && !(fccHandler && Same(d.fccHandler, fccHandler)))
                candidates.push_back(d.fccHandler);
    }
    for (DWORD handler : candidates) {
        HIC hic = ICOpen(fccType, handler, openMode);
        if (!hic)
            continue;
        if (ICSendMessage(hic, query, reinterpret_cast<DWORD_PTR>(in), reinterpret_cast<DWORD_PTR>(out)) == ICERR_OK)
            return hic;
        ICClose(hic);
    }
    return nullptr;
}

HANDLE ICImageCompress(HIC hic, UINT, LPBITMAPINFO in, LPVOID bits, LPBITMAPINFO out, LONG quality, LONG *size)
{
    if (!IsOpen(hic) || !in || !bits)
        return nullptr;
    DWORD_PTR const inParam = reinterpret_cast<DWORD_PTR>(in);

    // The output format: the caller's, or the compressor's own for this input.
    std::vector<unsigned char> format;
    if (out) {
        format.assign(reinterpret_cast<unsigned char const *>(out),
                      reinterpret_cast<unsigned char const *>(out) + InfoSize(&out->bmiHeader));
    } else {
        LRESULT const need = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, inParam, 0);
        if (need < static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) || need > (1 << 20))
            return nullptr;
        format.assign(static_cast<std::size_t>(need), 0);
        if (ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, inParam, reinterpret_cast<DWORD_PTR>(format.data())) !=
            ICERR_OK)
            return nullptr;
    }
    BITMAPINFOHEADER *outHeader = reinterpret_cast<BITMAPINFOHEADER *>(format.data());
    DWORD_PTR const outParam = reinterpret_cast<DWORD_PTR>(outHeader);
    if (ICSendMessage(hic, ICM_COMPRESS_QUERY, inParam, outParam) != ICERR_OK)
        return nullptr;
    LRESULT const most = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, inParam, outParam);
    if (most <= 0 || most > 0x7FFFFFFF)
        return nullptr;

    std::size_t const headerBytes = format.size();
    HANDLE block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, headerBytes + static_cast<std::size_t>(most));
    if (!block)
        return nullptr;
    unsigned char *base = static_cast<unsigned char *>(GlobalLock(block));
    std::memcpy(base, format.data(), headerBytes);
    BITMAPINFOHEADER *packedHeader = reinterpret_cast<BITMAPINFOHEADER *>(base);
    packedHeader->biSizeImage = static_cast<DWORD>(most);

    if (ICSendMessage(hic, ICM_COMPRESS_BEGIN, inParam, reinterpret_cast<DWORD_PTR>(packedHeader)) != ICERR_OK) {
        GlobalFree(block);
        return nullptr;
    }
    DWORD chunkId = 0, chunkFlags = 0;
    ICCOMPRESS c{};
    c.dwFlags = ICCOMPRESS_KEYFRAME;
    c.lpbiOutput = packedHeader;
    c.lpOutput = base + headerBytes;
    c.lpbiInput = &in->bmiHeader;
    c.lpInput = bits;
    c.lpckid = &chunkId;
    c.lpdwFlags = &chunkFlags;
    c.lFrameNum = 0;
    c.dwFrameSize = size && *size > 0 ? static_cast<DWORD>(*size) : 0;
    c.dwQuality = quality < 0 ? static_cast<DWORD>(ICQUALITY_HIGH) : static_cast<DWORD>(quality);
    LRESULT const result =
        ICSendMessage(hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&c), static_cast<DWORD_PTR>(sizeof c));
    ICSendMessage(hic, ICM_COMPRESS_END, 0, 0);
    DWORD const coded = packedHeader->biSizeImage;
    if (result != ICERR_OK || coded > static_cast<DWORD>(most) || (size && *size > 0 && coded > DWORD(*size))) {
        GlobalFree(block);
        return nullptr;
    }
    if (size)
        *size = static_cast<LONG>(coded);
    GlobalUnlock(block);
    return block;
}

namespace {
std::mutex g_choiceLock;
DWORD g_choiceHandler = 0;
LONG g_choiceQuality = ICQUALITY_DEFAULT;
}  // namespace

void ICSetCompressorChoice(DWORD fccHandler, LONG quality)
{
    std::lock_guard<std::mutex> guard(g_choiceLock);
    g_choiceHandler = fccHandler;
    g_choiceQuality = quality;
}

void ICGetCompressorChoice(DWORD *fccHandler, LONG *quality)
{
    std::lock_guard<std::mutex> guard(g_choiceLock);
    if (fccHandler)
        *fccHandler = g_choiceHandler;
    if (quality)
        *quality = g_choiceQuality;
}

BOOL ICCompressorChoose(HWND, UINT flags, LPVOID inputFormat, LPVOID, PCOMPVARS record, LPSTR)
{
    if (!record || record->cbSize != static_cast<LONG>(sizeof(COMPVARS)))
        return FALSE;
    if (!record->fccType)
        record->fccType = ICTYPE_VIDEO;
    BITMAPINFOHEADER *in = static_cast<BITMAPINFOHEADER *>(inputFormat);
    bool const any = (flags & ICMF_CHOOSE_ALLCOMPRESSORS) != 0 || !in;
    auto accepts = [&](HIC hic) {
        return any ||
               ICSendMessage(hic, ICM_COMPRESS_QUERY, reinterpret_cast<DWORD_PTR>(in), 0) == ICERR_OK;
    };

    DWORD setHandler = 0;
    LONG setQuality = ICQUALITY_DEFAULT;
    ICGetCompressorChoice(&setHandler, &setQuality);
    DWORD const preset = setHandler ? setHandler : record->fccHandler;
    std::vector<DWORD> candidates;
    if (preset && !Same(preset, ICHANDLER_UNCOMPRESSED))
        candidates.push_back(preset);
    if (!setHandler && !(preset && Same(preset, ICHANDLER_UNCOMPRESSED))) {
        Registry &r = TheRegistry();
        std::lock_guard<std::mutex> guard(r.lock);
        for (Installed const &d : r.drivers)
            if (Same(d.fccType, record->fccType) && !(preset && Same(d.fccHandler, preset)))
                candidates.push_back(d.fccHandler);
    }
    if (setHandler && setQuality != ICQUALITY_DEFAULT)
        record->lQ = setQuality;
    HIC chosen = nullptr;
    DWORD handler = ICHANDLER_UNCOMPRESSED;
    for (DWORD h : candidates) {
        HIC hic = ICOpen(record->fccType, h, ICMODE_COMPRESS);
        if (!hic)
            continue;
        if (accepts(hic)) {
            chosen = hic;
            handler = h;
            break;
        }
        ICClose(hic);
    }
    if (record->hic && (record->dwFlags & ICMF_COMPVARS_VALID))
        ICClose(record->hic);
    record->hic = chosen;
    record->fccHandler = handler;
    if (chosen && record->lQ == ICQUALITY_DEFAULT) {
        LRESULT const q = ICSendMessage(chosen, ICM_GETDEFAULTQUALITY, reinterpret_cast<DWORD_PTR>(&record->lQ), 0);
        if (q != ICERR_OK)
            record->lQ = ICQUALITY_DEFAULT;
    }
    record->dwFlags |= ICMF_COMPVARS_VALID;
    return TRUE;
}

void ICCompressorFree(PCOMPVARS record)
{
    if (!record || !(record->dwFlags & ICMF_COMPVARS_VALID))
        return;
    if (record->hic)
        ICClose(record->hic);
    record->hic = nullptr;
    std::free(record->lpbiOut);
    record->lpbiOut = nullptr;
    record->dwFlags &= ~ICMF_COMPVARS_VALID;
}

LRESULT ICGetInfo(HIC hic, ICINFO *info, DWORD size)
{
    if (!IsOpen(hic) || !info || size < sizeof(ICINFO))
        return 0;
    LRESULT const r = ICSendMessage(hic, ICM_GETINFO, reinterpret_cast<DWORD_PTR>(info), size);
    return r < 0 ? 0 : r;
}

namespace {

LRESULT SendDecompressEx(HIC hic, UINT message, DWORD flags, LPBITMAPINFOHEADER srcFormat, LPVOID srcData, int xSrc,
                         int ySrc, int dxSrc, int dySrc, LPBITMAPINFOHEADER dstFormat, LPVOID dstData, int xDst,
                         int yDst, int dxDst, int dyDst)
{
    ICDECOMPRESSEX d{};
    d.dwFlags = flags;
    d.lpbiSrc = srcFormat;
    d.lpSrc = srcData;
    d.lpbiDst = dstFormat;
    d.lpDst = dstData;
    d.xDst = xDst;
    d.yDst = yDst;
    d.dxDst = dxDst;
    d.dyDst = dyDst;
    d.xSrc = xSrc;
    d.ySrc = ySrc;
    d.dxSrc = dxSrc;
    d.dySrc = dySrc;
    return ICSendMessage(hic, message, reinterpret_cast<DWORD_PTR>(&d), sizeof d);
}

}  // namespace

LRESULT ICDecompressExBegin(HIC hic, DWORD flags, LPBITMAPINFOHEADER srcFormat, LPVOID srcData, int xSrc, int ySrc,
                            int dxSrc, int dySrc, LPBITMAPINFOHEADER dstFormat, LPVOID dstData, int xDst, int yDst,
                            int dxDst, int dyDst)
{
    return SendDecompressEx(hic, ICM_DECOMPRESSEX_BEGIN, flags, srcFormat, srcData, xSrc, ySrc, dxSrc, dySrc, dstFormat,
                            dstData, xDst, yDst, dxDst, dyDst);
}

LRESULT ICDecompressEx(HIC hic, DWORD flags, LPBITMAPINFOHEADER srcFormat, LPVOID srcData, int xSrc, int ySrc,
                       int dxSrc, int dySrc, LPBITMAPINFOHEADER dstFormat, LPVOID dstData, int xDst, int yDst,
                       int dxDst, int dyDst)
{
    return SendDecompressEx(hic, ICM_DECOMPRESSEX, flags, srcFormat, srcData, xSrc, ySrc, dxSrc, dySrc, dstFormat,
                            dstData, xDst, yDst, dxDst, dyDst);
}

LRESULT ICDecompressExEnd(HIC hic)
{
    return ICSendMessage(hic, ICM_DECOMPRESSEX_END, 0, 0);
}

BOOL ICSeqCompressFrameStart(PCOMPVARS record, LPBITMAPINFO inputFormat)
{
    if (!record || record->cbSize != static_cast<LONG>(sizeof(COMPVARS)) ||
        !(record->dwFlags & ICMF_COMPVARS_VALID) || !IsOpen(record->hic) || !inputFormat)
        return FALSE;
    HIC const hic = record->hic;
    DWORD_PTR const inParam = reinterpret_cast<DWORD_PTR>(inputFormat);
    std::size_t const inBytes = InfoSize(&inputFormat->bmiHeader);
    void *in = std::malloc(inBytes);
    if (!in)
        return FALSE;
    std::memcpy(in, inputFormat, inBytes);
    bool ownOut = false;
    if (!record->lpbiOut) {
        LRESULT const need = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, inParam, 0);
        void *out = need >= static_cast<LRESULT>(sizeof(BITMAPINFOHEADER)) && need <= (1 << 20)
                        ? std::calloc(1, static_cast<std::size_t>(need))
                        : nullptr;
        if (!out || ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, inParam, reinterpret_cast<DWORD_PTR>(out)) != ICERR_OK) {
            std::free(out);
            std::free(in);
            return FALSE;
        }
        record->lpbiOut = static_cast<LPBITMAPINFO>(out);
        ownOut = true;
    }
    DWORD_PTR const outParam = reinterpret_cast<DWORD_PTR>(record->lpbiOut);
    LRESULT const most = ICSendMessage(hic, ICM_COMPRESS_GET_SIZE, inParam, outParam);
    void *bits = most > 0 && most <= 0x7FFFFFFF ? std::malloc(static_cast<std::size_t>(most)) : nullptr;
    if (!bits || ICSendMessage(hic, ICM_COMPRESS_QUERY, inParam, outParam) != ICERR_OK ||
        ICSendMessage(hic, ICM_COMPRESS_BEGIN, inParam, outParam) != ICERR_OK) {
        std::free(bits);
        std::free(in);
        if (ownOut) {
            std::free(record->lpbiOut);
            record->lpbiOut = nullptr;
        }
        return FALSE;
    }
    record->lpbiIn = static_cast<LPBITMAPINFO>(in);
    record->lpBitsOut = bits;
    record->lpBitsPrev = nullptr;
    record->lFrame = 0;
    record->lKeyCount = 0;
    // The size of the output buffer, for the bound on what a frame may code to.
    record->cbState = static_cast<LONG>(most);
    return TRUE;
}

LPVOID ICSeqCompressFrame(PCOMPVARS record, UINT, LPVOID bits, BOOL *key, LONG *size)
{
    if (!record || !record->lpbiIn || !record->lpBitsOut || !record->lpbiOut || !bits || !IsOpen(record->hic))
        return nullptr;
    bool const wantKey = record->lKey <= 1 || record->lKeyCount <= 0;
    DWORD chunkId = 0, chunkFlags = 0;
    ICCOMPRESS c{};
    c.dwFlags = wantKey ? ICCOMPRESS_KEYFRAME : 0;
    c.lpbiOutput = &record->lpbiOut->bmiHeader;
    c.lpOutput = record->lpBitsOut;
    c.lpbiInput = &record->lpbiIn->bmiHeader;
    c.lpInput = bits;
    c.lpckid = &chunkId;
    c.lpdwFlags = &chunkFlags;
    c.lFrameNum = record->lFrame;
    c.dwFrameSize = size && *size > 0 ? static_cast<DWORD>(*size) : 0;
    c.dwQuality = record->lQ < 0 ? static_cast<DWORD>(ICQUALITY_HIGH) : static_cast<DWORD>(record->lQ);
    if (ICSendMessage(record->hic, ICM_COMPRESS, reinterpret_cast<DWORD_PTR>(&c), sizeof c) != ICERR_OK)
        return nullptr;
    DWORD const coded = record->lpbiOut->bmiHeader.biSizeImage;
    if (coded > static_cast<DWORD>(record->cbState))
        return nullptr;
    ++record->lFrame;
    record->lKeyCount = wantKey ? record->lKey - 1 : record->lKeyCount - 1;
    if (size)
        *size = static_cast<LONG>(coded);
    if (key)
        *key = (chunkFlags & AVIIF_KEYFRAME) != 0;
    return record->lpBitsOut;
}

void ICSeqCompressFrameEnd(PCOMPVARS record)
{
    if (!record)
        return;
    if (record->lpbiIn && IsOpen(record->hic))
        ICSendMessage(record->hic, ICM_COMPRESS_END, 0, 0);
    std::free(record->lpbiIn);
    std::free(record->lpBitsOut);
    record->lpbiIn = nullptr;
    record->lpBitsOut = nullptr;
    record->cbState = 0;
}

HANDLE GlobalAlloc(UINT flags, std::size_t bytes)
{
    if (bytes > (std::size_t(1) << 40))
        return nullptr;
    void *memory = (flags & GMEM_ZEROINIT) ? std::calloc(1, kBlockHeader + bytes) : std::malloc(kBlockHeader + bytes);
    if (!memory)
        return nullptr;
    Block *b = static_cast<Block *>(memory);
    b->size = bytes;
    b->magic = kBlockMagic;
    try {
        Blocks &live = TheBlocks();
        std::lock_guard<std::mutex> guard(live.lock);
        live.handles.insert(memory);
    } catch (std::bad_alloc const &) {
        std::free(memory);
        return nullptr;
    }
    return memory;
}

LPVOID GlobalLock(HANDLE memory)
{
    if (!IsBlock(memory))
        return nullptr;
    return static_cast<unsigned char *>(memory) + kBlockHeader;
}

BOOL GlobalUnlock(HANDLE)
{
    // Blocks never move: nothing stays locked.
    return FALSE;
}

std::size_t GlobalSize(HANDLE memory)
{
    if (!IsBlock(memory))
        return 0;
    return static_cast<Block *>(memory)->size;
}

HANDLE GlobalFree(HANDLE memory)
{
    if (!memory)
        return nullptr;
    {
        Blocks &live = TheBlocks();
        std::lock_guard<std::mutex> guard(live.lock);
        if (live.handles.erase(memory) == 0)
            return memory;
    }
    std::free(memory);
    return nullptr;
}

}  // extern "C"
