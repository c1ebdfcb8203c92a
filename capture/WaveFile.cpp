#include "capture/WaveFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace Qelta {
namespace Audio {

namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

std::int64_t DataEnd(MMCKINFO const &ck) { return std::int64_t(ck.dwDataOffset) + ck.cksize; }

}  // namespace

struct CWaveFile::State
{
    WAVEFORMATEX *format = nullptr;  // ownFormat's bytes, or the caller's block
    std::vector<unsigned char> ownFormat;
    HMMIO mmio = nullptr;
    MMCKINFO data{};
    MMCKINFO riff{};
    DWORD dataSize = 0;
    MMIOINFO info{};
    int mode = 0;
    bool fromMemory = false;
    BYTE *memStart = nullptr;
    BYTE *memCurrent = nullptr;
    ULONG memSize = 0;
    std::vector<char> resource;

    bool Reading() const { return mode == eReadFile; }
    void FreeFormat()
    {
        format = nullptr;
        ownFormat.clear();
        ownFormat.shrink_to_fit();
    }
    bool OwnFormat(WAVEFORMATEX const &head, unsigned char const *extra)
    {
        try {
            ownFormat.assign(sizeof(WAVEFORMATEX) + head.cbSize, 0);
        } catch (std::bad_alloc const &) {
            return false;
        }
        std::memcpy(ownFormat.data(), &head, sizeof head);
        if (head.cbSize && extra)
            std::memcpy(ownFormat.data() + sizeof head, extra, head.cbSize);
        format = reinterpret_cast<WAVEFORMATEX *>(ownFormat.data());
        return true;
    }
    void CloseHandle()
    {
        if (mmio)
            mmioClose(mmio, 0);
        mmio = nullptr;
    }
};

CWaveFile::CWaveFile() : m_state(new State) {}

CWaveFile::CWaveFile(CWaveFile &other) : m_state(std::move(other.m_state)) {}

CWaveFile::CWaveFile(CWaveFile &&other) noexcept : m_state(std::move(other.m_state)) {}

CWaveFile &CWaveFile::operator=(CWaveFile &other)
{
    if (this != &other) {
        if (m_state)
            Close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

CWaveFile &CWaveFile::operator=(CWaveFile &&other) noexcept
{
    return *this = static_cast<CWaveFile &>(other);
}

CWaveFile::~CWaveFile()
{
    if (m_state)
        Close();
}

HRESULT CWaveFile::Open(char const *name, WAVEFORMATEX *format, Flags flags)
{
    if (!m_state)
        m_state.reset(new (std::nothrow) State);
    if (!m_state)
        return E_OUTOFMEMORY;
    State &s = *m_state;
    if (s.mmio || s.fromMemory)
        Close();  // a second open must not leak the first
    s.fromMemory = false;
    s.mode = flags;
    if (flags == eReadFile) {
        if (!name)
            return E_INVALIDARG;
        s.FreeFormat();
        s.mmio = mmioOpenA(name, nullptr, MMIO_ALLOCBUF | MMIO_READ);
        if (!s.mmio)
            return E_FAIL;  // no module resources here to fall back on
        HRESULT const read = ReadMMIO();
        if (FAILED(read)) {
            s.CloseHandle();
            return read;
        }
        HRESULT const reset = ResetFile();
        if (SUCCEEDED(reset))
            s.dataSize = s.data.cksize;
        return reset;
    }
    if (!name || !format)
        return E_INVALIDARG;
    s.mmio = mmioOpenA(name, nullptr, MMIO_ALLOCBUF | MMIO_READWRITE | MMIO_CREATE);
    if (!s.mmio)
        return E_FAIL;
    HRESULT const written = WriteMMIO(format);
    if (FAILED(written)) {
        s.CloseHandle();
        return written;
    }
    return ResetFile();
}

HRESULT CWaveFile::OpenFromMemory(BYTE *data, ULONG size, WAVEFORMATEX *format, DWORD flags)
{
    if (!m_state)
        m_state.reset(new (std::nothrow) State);
    if (!m_state)
        return E_OUTOFMEMORY;
    State &s = *m_state;
    if (s.mmio)
        Close();
    s.FreeFormat();
    s.format = format;
    s.memStart = data;
    s.memCurrent = data;
    s.memSize = data ? size : 0;
    s.fromMemory = true;
    s.mode = int(flags);
    return flags == eReadFile ? S_OK : E_NOTIMPL;
}

HRESULT CWaveFile::ReadMMIO()
{
    State &s = *m_state;
    s.format = nullptr;
    if (mmioDescend(s.mmio, &s.riff, nullptr, 0) != MMIOERR_OK || s.riff.ckid != FOURCC_RIFF ||
        s.riff.fccType != kWave)
        return E_FAIL;
    // A file cut short (a capture that never closed it) is read as far as it goes.
    LONG const fileSize = mmioSeek(s.mmio, 0, SEEK_END);
    if (fileSize < 0 || DataEnd(s.riff) < 4)
        return E_FAIL;
    s.riff.cksize = DWORD(std::min<std::int64_t>(DataEnd(s.riff), fileSize) - s.riff.dwDataOffset);
    if (s.riff.cksize < 4 || mmioSeek(s.mmio, LONG(s.riff.dwDataOffset + 4), SEEK_SET) < 0)
        return E_FAIL;

    MMCKINFO fmt{};
    fmt.ckid = kFmt;
    if (mmioDescend(s.mmio, &fmt, &s.riff, MMIO_FINDCHUNK) != MMIOERR_OK)
        return E_FAIL;
    if (fmt.cksize < 16 || DataEnd(fmt) > DataEnd(s.riff))
        return E_FAIL;
    WAVEFORMATEX head{};
    if (mmioRead(s.mmio, reinterpret_cast<char *>(&head), 16) != 16)
        return E_FAIL;
    head.cbSize = 0;
    if (head.wFormatTag == WAVE_FORMAT_PCM) {
        if (!s.OwnFormat(head, nullptr))
            return E_OUTOFMEMORY;
    } else if (fmt.cksize >= 18) {
        if (mmioRead(s.mmio, reinterpret_cast<char *>(&head.cbSize), 2) != 2)
            return E_FAIL;
        if (std::uint32_t(18) + head.cbSize > fmt.cksize)
            return E_FAIL;  // the format's own bytes would run past its chunk
        std::vector<unsigned char> extra(head.cbSize);
        if (head.cbSize &&
            mmioRead(s.mmio, reinterpret_cast<char *>(extra.data()), LONG(head.cbSize)) != LONG(head.cbSize))
            return E_FAIL;
        if (!s.OwnFormat(head, extra.data()))
            return E_OUTOFMEMORY;
    } else if (!s.OwnFormat(head, nullptr)) {
        return E_OUTOFMEMORY;  // a 16-byte chunk holds no extra size: nothing is read past it
    }
    if (mmioAscend(s.mmio, &fmt, 0) != MMIOERR_OK) {
        s.FreeFormat();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CWaveFile::WriteMMIO(WAVEFORMATEX const *format)
{
    State &s = *m_state;
    std::uint32_t const bytes = format->wFormatTag == WAVE_FORMAT_PCM ? 16 : 18u + format->cbSize;
    s.riff = MMCKINFO{};
    s.riff.fccType = kWave;
    if (mmioCreateChunk(s.mmio, &s.riff, MMIO_CREATERIFF) != MMIOERR_OK)
        return E_FAIL;
    MMCKINFO ck{};
    ck.ckid = kFmt;
    ck.cksize = 16;
    if (mmioCreateChunk(s.mmio, &ck, 0) != MMIOERR_OK)
        return E_FAIL;
    if (mmioWrite(s.mmio, reinterpret_cast<char const *>(format), LONG(bytes)) != LONG(bytes))
        return E_FAIL;
    if (mmioAscend(s.mmio, &ck, 0) != MMIOERR_OK)
        return E_FAIL;
    ck = MMCKINFO{};
    ck.ckid = kFact;
    ck.cksize = 4;
    if (mmioCreateChunk(s.mmio, &ck, 0) != MMIOERR_OK)
        return E_FAIL;
    DWORD const unknown = 0xFFFFFFFFu;
    if (mmioWrite(s.mmio, reinterpret_cast<char const *>(&unknown), 4) != 4 || mmioAscend(s.mmio, &ck, 0) != MMIOERR_OK)
        return E_FAIL;
    WAVEFORMATEX head;
    std::memcpy(&head, format, sizeof head);
    if (format->wFormatTag == WAVE_FORMAT_PCM)
        head.cbSize = 0;
    if (!s.OwnFormat(head, format->wFormatTag == WAVE_FORMAT_PCM
                               ? nullptr
                               : reinterpret_cast<unsigned char const *>(format) + sizeof head))
        return E_OUTOFMEMORY;
    return S_OK;
}

HRESULT CWaveFile::ResetFile()
{
    if (!m_state)
        return CO_E_NOTINITIALIZED;
    State &s = *m_state;
    if (s.fromMemory) {
        s.memCurrent = s.memStart;
        return S_OK;
    }
    if (!s.mmio)
        return CO_E_NOTINITIALIZED;
    if (s.Reading()) {
        if (mmioSeek(s.mmio, LONG(s.riff.dwDataOffset + 4), SEEK_SET) < 0)
            return E_FAIL;
        s.data = MMCKINFO{};
        s.data.ckid = kData;
        if (mmioDescend(s.mmio, &s.data, &s.riff, MMIO_FINDCHUNK) != MMIOERR_OK)
            return E_FAIL;
        // Never more samples than the file and its RIFF chunk hold.
        if (DataEnd(s.data) > DataEnd(s.riff))
            s.data.cksize = DWORD(std::max<std::int64_t>(0, DataEnd(s.riff) - s.data.dwDataOffset));
        return S_OK;
    }
    s.data = MMCKINFO{};
    s.data.ckid = kData;
    if (mmioCreateChunk(s.mmio, &s.data, 0) != MMIOERR_OK)
        return E_FAIL;
    return mmioGetInfo(s.mmio, &s.info, 0) == MMIOERR_OK ? S_OK : E_FAIL;
}

HRESULT CWaveFile::Read(BYTE *buffer, DWORD size, DWORD *read)
{
    if (!m_state)
        return CO_E_NOTINITIALIZED;
    State &s = *m_state;
    if (s.fromMemory) {
        if (!s.memCurrent)
            return CO_E_NOTINITIALIZED;
        std::size_t const left = std::size_t(s.memStart + s.memSize - s.memCurrent);
        std::size_t const n = std::min<std::size_t>(size, left);
        if (n && !buffer)
            return E_INVALIDARG;
        if (n)
            std::memcpy(buffer, s.memCurrent, n);
        s.memCurrent += n;
        if (read)
            *read = DWORD(n);
        return S_OK;
    }
    if (!s.mmio)
        return CO_E_NOTINITIALIZED;
    if (!buffer)
        return E_INVALIDARG;
    if (read)
        *read = 0;
    if (!s.Reading())
        return E_FAIL;
    MMIOINFO info;
    if (mmioGetInfo(s.mmio, &info, 0) != MMIOERR_OK)
        return E_FAIL;
    DWORD const count = std::min(size, s.data.cksize);
    s.data.cksize -= count;
    DWORD done = 0;
    while (done < count) {
        if (info.pchNext == info.pchEndRead) {
            if (mmioAdvance(s.mmio, &info, MMIO_READ) != MMIOERR_OK || info.pchNext == info.pchEndRead)
                return E_FAIL;
        }
        DWORD const n = std::min<DWORD>(count - done, DWORD(info.pchEndRead - info.pchNext));
        std::memcpy(buffer + done, info.pchNext, n);
        info.pchNext += n;
        done += n;
    }
    if (mmioSetInfo(s.mmio, &info, 0) != MMIOERR_OK)
        return E_FAIL;
    if (read)
        *read = count;
    return S_OK;
}

HRESULT CWaveFile::Write(UINT size, BYTE const *data, UINT *written)
{
    if (!m_state)
        return CO_E_NOTINITIALIZED;
    State &s = *m_state;
    if (s.fromMemory)
        return E_NOTIMPL;
    if (!s.mmio)
        return CO_E_NOTINITIALIZED;
    if (!data || !written)
        return E_INVALIDARG;
    *written = 0;
    if (s.Reading())
        return E_FAIL;
    while (*written < size) {
        if (s.info.pchNext == s.info.pchEndWrite) {
            s.info.dwFlags |= MMIO_DIRTY;
            if (mmioAdvance(s.mmio, &s.info, MMIO_WRITE) != MMIOERR_OK)
                return E_FAIL;
        }
        UINT const n = std::min<UINT>(size - *written, UINT(s.info.pchEndWrite - s.info.pchNext));
        std::memcpy(s.info.pchNext, data + *written, n);
        s.info.pchNext += n;
        *written += n;
    }
    return S_OK;
}

HRESULT CWaveFile::Close()
{
    if (!m_state)
        return CO_E_NOTINITIALIZED;
    State &s = *m_state;
    if (s.Reading() || s.fromMemory) {
        s.CloseHandle();
        s.resource.clear();
        return S_OK;
    }
    s.info.dwFlags |= MMIO_DIRTY;
    if (!s.mmio)
        return CO_E_NOTINITIALIZED;
    // On any failure the handle is closed all the same: nothing is left open behind a result.
    auto fail = [&s] {
        s.CloseHandle();
        return E_FAIL;
    };
    if (mmioSetInfo(s.mmio, &s.info, 0) != MMIOERR_OK || mmioAscend(s.mmio, &s.data, 0) != MMIOERR_OK ||
        mmioAscend(s.mmio, &s.riff, 0) != MMIOERR_OK)
        return fail();
    mmioSeek(s.mmio, 0, SEEK_SET);
    if (mmioDescend(s.mmio, &s.riff, nullptr, 0) != MMIOERR_OK)
        return fail();
    MMCKINFO fact{};
    fact.ckid = kFact;
    if (mmioDescend(s.mmio, &fact, &s.riff, MMIO_FINDCHUNK) == MMIOERR_OK) {
        DWORD const zero = 0;
        mmioWrite(s.mmio, reinterpret_cast<char const *>(&zero), 4);
        mmioAscend(s.mmio, &fact, 0);
    }
    if (mmioAscend(s.mmio, &s.riff, 0) != MMIOERR_OK)
        return fail();
    if (mmioClose(s.mmio, 0) != MMIOERR_OK) {
        s.mmio = nullptr;
        return E_FAIL;
    }
    s.mmio = nullptr;
    return S_OK;
}

DWORD CWaveFile::GetSize() const { return m_state ? m_state->dataSize : 0; }

WAVEFORMATEX CWaveFile::GetFormat() const
{
    WAVEFORMATEX out{};
    if (m_state && m_state->format)
        std::memcpy(&out, m_state->format, sizeof out);
    return out;
}

WAVEFORMATEX const *CWaveFile::Format() const { return m_state ? m_state->format : nullptr; }

}  // namespace Audio
}  // namespace Qelta
