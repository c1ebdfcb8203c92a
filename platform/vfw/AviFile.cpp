#include "platform/vfw/AviFile.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct AVIFILE__;

struct AVISTREAM__ {
    AVIFILE__ *file = nullptr;
    unsigned number = 0;
    ULONG references = 1;
    AVISTREAMINFOA info{};
    std::vector<unsigned char> format;
    DWORD length = 0;
    DWORD largest = 0;
    bool released = false;
};

struct AVIFILE__ {
    std::mutex lock;
    std::FILE *out = nullptr;
    ULONG references = 1;
    std::vector<AVISTREAM__ *> streams;
    bool started = false; // headers laid out, samples being written
    bool failed = false;
    bool full = false;           // a write met the size limit: later writes are refused too
    std::uint64_t limit = AVIFILE_MAX_BYTES;
    std::uint64_t moviStart = 0; // offset of the 'movi' list's type
    std::uint64_t end = 0;       // current end of the file
    std::vector<unsigned char> index; // idx1 entries
};

namespace {

std::atomic<std::uint64_t> g_sizeLimit{AVIFILE_MAX_BYTES};

constexpr DWORD kAVIF_HASINDEX = 0x00000010;
constexpr DWORD kAVIF_ISINTERLEAVED = 0x00000100;

void Put32(std::vector<unsigned char> &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(std::vector<unsigned char> &b, std::uint32_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
void PutFourCC(std::vector<unsigned char> &b, char const *f)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(f[i]));
}
void Set32(std::vector<unsigned char> &b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

// "00dc" style chunk id: two digits of the stream, then the kind.
std::uint32_t ChunkId(AVISTREAM__ const &s)
{
    char id[4] = {static_cast<char>('0' + (s.number / 10) % 10), static_cast<char>('0' + s.number % 10), 'w', 'b'};
    if (s.info.fccType == streamtypeVIDEO) {
        bool raw = s.format.size() >= sizeof(BITMAPINFOHEADER) &&
                   reinterpret_cast<BITMAPINFOHEADER const *>(s.format.data())->biCompression == 0;
        id[2] = 'd';
        id[3] = raw ? 'b' : 'c';
    }
    return mmioFOURCC(id[0], id[1], id[2], id[3]);
}

// The header list as it stands: written first with zero lengths and again at the end.
std::vector<unsigned char> Headers(AVIFILE__ const &f, std::uint32_t riffSize, std::uint32_t moviSize)
{
    std::vector<unsigned char> b;
    PutFourCC(b, "RIFF");
    Put32(b, riffSize);
    PutFourCC(b, "AVI ");
    PutFourCC(b, "LIST");
    std::size_t hdrlSize = b.size();
    Put32(b, 0);
    PutFourCC(b, "hdrl");

    AVISTREAM__ const *video = nullptr;
    DWORD largest = 0;
    for (auto *s : f.streams) {
        if (!video && s->info.fccType == streamtypeVIDEO)
            video = s;
        if (s->largest > largest)
            largest = s->largest;
    }
    PutFourCC(b, "avih");
    Put32(b, 56);
    double perFrame = video && video->info.dwRate ? 1e6 * video->info.dwScale / video->info.dwRate : 0;
    Put32(b, static_cast<std::uint32_t>(perFrame + 0.5));
    Put32(b, perFrame > 0 ? static_cast<std::uint32_t>(largest * 1e6 / perFrame) : 0);
    Put32(b, 0);
    Put32(b, kAVIF_HASINDEX | kAVIF_ISINTERLEAVED);
    Put32(b, video ? video->length : 0);
    Put32(b, 0);
    Put32(b, static_cast<std::uint32_t>(f.streams.size()));
    Put32(b, largest);
    LONG width = 0, height = 0;
    if (video && video->format.size() >= sizeof(BITMAPINFOHEADER)) {
        auto const *bi = reinterpret_cast<BITMAPINFOHEADER const *>(video->format.data());
        width = bi->biWidth;
        height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
    }
    Put32(b, static_cast<std::uint32_t>(width));
    Put32(b, static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);

    for (auto *s : f.streams) {
        AVISTREAMINFOA const &i = s->info;
        PutFourCC(b, "LIST");
        std::size_t strlSize = b.size();
        Put32(b, 0);
        PutFourCC(b, "strl");
        PutFourCC(b, "strh");
        Put32(b, 56);
        Put32(b, i.fccType);
        Put32(b, i.fccHandler);
        Put32(b, i.dwFlags);
        Put16(b, i.wPriority);
        Put16(b, i.wLanguage);
        Put32(b, i.dwInitialFrames);
        Put32(b, i.dwScale);
        Put32(b, i.dwRate);
        Put32(b, i.dwStart);
        Put32(b, s->length);
        Put32(b, i.dwSuggestedBufferSize > s->largest ? i.dwSuggestedBufferSize : s->largest);
        Put32(b, i.dwQuality);
        Put32(b, i.dwSampleSize);
        Put16(b, static_cast<std::uint16_t>(i.rcFrame.left));
        Put16(b, static_cast<std::uint16_t>(i.rcFrame.top));
        Put16(b, static_cast<std::uint16_t>(i.rcFrame.right));
        Put16(b, static_cast<std::uint16_t>(i.rcFrame.bottom));
        PutFourCC(b, "strf");
        Put32(b, static_cast<std::uint32_t>(s->format.size()));
        b.insert(b.end(), s->format.begin(), s->format.end());
        if (s->format.size() % 2)
            b.push_back(0);
        std::size_t nameLength = strnlen(i.szName, sizeof i.szName);
        if (nameLength) {
            PutFourCC(b, "strn");
            Put32(b, static_cast<std::uint32_t>(nameLength + 1));
            b.insert(b.end(), i.szName, i.szName + nameLength);
            b.push_back(0);
            if ((nameLength + 1) % 2)
                b.push_back(0);
        }
        Set32(b, strlSize, static_cast<std::uint32_t>(b.size() - strlSize - 4));
    }
    Set32(b, hdrlSize, static_cast<std::uint32_t>(b.size() - hdrlSize - 4));
    PutFourCC(b, "LIST");
    Put32(b, moviSize);
    PutFourCC(b, "movi");
    return b;
}

bool WriteAt(std::FILE *out, std::uint64_t at, void const *data, std::size_t size)
{
    return std::fseek(out, static_cast<long>(at), SEEK_SET) == 0 && std::fwrite(data, 1, size, out) == size;
}

// Under the file's lock.
bool Start(AVIFILE__ &f)
{
    if (f.started)
        return true;
    std::vector<unsigned char> head = Headers(f, 0, 0);
    if (!WriteAt(f.out, 0, head.data(), head.size()))
        return false;
    f.moviStart = head.size() - 4;
    f.end = head.size();
    f.started = true;
    return true;
}

// One chunk at the end of the 'movi' list, with its index entry. Under the file's lock.
bool AppendChunk(AVIFILE__ &f, std::uint32_t id, void const *data, std::uint32_t size, DWORD flags)
{
    std::uint64_t padded = size + (size % 2);
    // The chunk, its index entry and the index's own header must fit.
    if (f.full || f.end + 8 + padded + 16 * (f.index.size() / 16 + 1) + 8 > f.limit) {
        f.full = true;
        return false;
    }
    unsigned char head[8];
    std::memcpy(head, &id, 4);
    std::memcpy(head + 4, &size, 4);
    if (!WriteAt(f.out, f.end, head, 8))
        return false;
    if (size && std::fwrite(data, 1, size, f.out) != size)
        return false;
    if (size % 2 && std::fputc(0, f.out) == EOF)
        return false;
    Put32(f.index, id);
    Put32(f.index, flags);
    Put32(f.index, static_cast<std::uint32_t>(f.end - f.moviStart));
    Put32(f.index, size);
    f.end += 8 + padded;
    return true;
}

// Index and final headers; closes the file. Under the file's lock.
bool Finish(AVIFILE__ &f)
{
    bool ok = !f.failed && Start(f);
    if (ok) {
        std::vector<unsigned char> idx;
        PutFourCC(idx, "idx1");
        Put32(idx, static_cast<std::uint32_t>(f.index.size()));
        idx.insert(idx.end(), f.index.begin(), f.index.end());
        ok = WriteAt(f.out, f.end, idx.data(), idx.size());
        std::uint64_t total = f.end + idx.size();
        std::vector<unsigned char> head = Headers(f, static_cast<std::uint32_t>(total - 8),
                                                  static_cast<std::uint32_t>(f.end - f.moviStart));
        ok = ok && head.size() == f.moviStart + 4 && WriteAt(f.out, 0, head.data(), head.size());
    }
    ok = std::fclose(f.out) == 0 && ok;
    f.out = nullptr;
    return ok;
}

void Destroy(AVIFILE__ *f)
{
    {
        std::lock_guard<std::mutex> lock(f->lock);
        Finish(*f);
        for (auto *s : f->streams)
            delete s;
    }
    delete f;
}

}  // namespace

void AVIFileSetSizeLimitForTests(std::uint64_t bytes) { g_sizeLimit.store(bytes ? bytes : AVIFILE_MAX_BYTES); }

extern "C" {

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE *file, LPCSTR path, UINT mode, LPVOID)
{
    if (!file)
        return AVIERR_BADPARAM;
    *file = nullptr;
    if (!path)
        return AVIERR_BADPARAM;
    if (!(mode & (OF_WRITE | OF_READWRITE | OF_CREATE)))
        return AVIERR_UNSUPPORTED;
    std::FILE *out = std::fopen(path, "wb");
    if (!out)
        return AVIERR_FILEOPEN;
    auto *f = new AVIFILE__;
    f->out = out;
    f->limit = g_sizeLimit.load();
    *file = f;
    return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE file)
{
    if (!file)
        return 0;
    std::lock_guard<std::mutex> lock(file->lock);
    return ++file->references;
}

ULONG AVIFileRelease(PAVIFILE file)
{
    if (!file)
        return 0;
    ULONG left;
    {
        std::lock_guard<std::mutex> lock(file->lock);
        left = --file->references;
    }
    if (left == 0)
        Destroy(file);
    return left;
}

HRESULT AVIFileCreateStreamA(PAVIFILE file, PAVISTREAM *stream, AVISTREAMINFOA *info)
{
    if (!stream)
        return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file || !info)
        return AVIERR_BADPARAM;
    if (info->dwRate == 0 || info->dwScale == 0)
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> lock(file->lock);
    if (file->started || file->streams.size() >= 100)
        return AVIERR_UNSUPPORTED;
    auto *s = new AVISTREAM__;
    s->file = file;
    s->number = static_cast<unsigned>(file->streams.size());
    s->info = *info;
    s->info.dwLength = 0;
    file->streams.push_back(s);
    ++file->references; // the stream holds the file
    *stream = s;
    return AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM stream)
{
    if (!stream)
        return 0;
    std::lock_guard<std::mutex> lock(stream->file->lock);
    return ++stream->references;
}

ULONG AVIStreamRelease(PAVISTREAM stream)
{
    if (!stream)
        return 0;
    AVIFILE__ *file = stream->file;
    ULONG left;
    {
        std::lock_guard<std::mutex> lock(file->lock);
        left = --stream->references;
        if (left == 0)
            stream->released = true; // kept for the headers until the file goes
    }
    if (left == 0)
        AVIFileRelease(file);
    return left;
}

HRESULT AVIStreamSetFormat(PAVISTREAM stream, LONG, LPVOID format, LONG size)
{
    if (!stream || !format || size <= 0 || size > (1 << 20))
        return AVIERR_BADPARAM;
    std::lock_guard<std::mutex> lock(stream->file->lock);
    if (stream->released)
        return AVIERR_BADHANDLE;
    if (stream->file->started)
        return AVIERR_UNSUPPORTED;
    if (stream->info.fccType == streamtypeVIDEO &&
        (static_cast<std::size_t>(size) < sizeof(BITMAPINFOHEADER) ||
         reinterpret_cast<BITMAPINFOHEADER const *>(format)->biSize < sizeof(BITMAPINFOHEADER)))
        return AVIERR_BADFORMAT;
    auto const *bytes = static_cast<unsigned char const *>(format);
    stream->format.assign(bytes, bytes + size);
    return AVIERR_OK;
}

HRESULT AVIStreamWrite(PAVISTREAM stream, LONG start, LONG samples, LPVOID buffer, LONG size, DWORD flags,
                       LONG *samplesWritten, LONG *bytesWritten)
{
    if (samplesWritten)
        *samplesWritten = 0;
    if (bytesWritten)
        *bytesWritten = 0;
    if (!stream || samples < 0 || size < 0 || (size > 0 && !buffer))
        return AVIERR_BADPARAM;
    AVIFILE__ &f = *stream->file;
    std::lock_guard<std::mutex> lock(f.lock);
    if (stream->released || !f.out)
        return AVIERR_BADHANDLE;
    if (stream->format.empty())
        return AVIERR_BADFORMAT;
    if (f.failed)
        return AVIERR_FILEWRITE;
    if (start < 0)
        start = static_cast<LONG>(stream->length);
    if (static_cast<DWORD>(start) < stream->length)
        return AVIERR_UNSUPPORTED;
    if (!Start(f)) {
        f.failed = true;
        return AVIERR_FILEWRITE;
    }
    std::uint32_t id = ChunkId(*stream);
    while (stream->length < static_cast<DWORD>(start)) {
        if (!AppendChunk(f, id, nullptr, 0, 0))
            return AVIERR_FILEWRITE;
        ++stream->length;
    }
    if (!AppendChunk(f, id, buffer, static_cast<std::uint32_t>(size), flags & AVIIF_KEYFRAME))
        return AVIERR_FILEWRITE; // refused before anything of it was kept: the file stays whole
    DWORD count = stream->info.dwSampleSize ? static_cast<DWORD>(samples) : 1;
    stream->length += count;
    if (static_cast<DWORD>(size) > stream->largest)
        stream->largest = static_cast<DWORD>(size);
    if (samplesWritten)
        *samplesWritten = static_cast<LONG>(count);
    if (bytesWritten)
        *bytesWritten = size;
    return AVIERR_OK;
}

LONG AVIStreamLength(PAVISTREAM stream)
{
    if (!stream)
        return 0;
    std::lock_guard<std::mutex> lock(stream->file->lock);
    return static_cast<LONG>(stream->length);
}

}  // extern "C"
