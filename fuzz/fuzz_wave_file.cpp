// Any bytes as a wave file, from a file and from memory: read whole, reset, read again.
// Invariants: no read gives more than the data chunk's size, and both passes give the same bytes.
#include "capture/WaveFile.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Aborting makes the fuzzer keep the input as a crash; the line number tells which Check in this
// file failed.
void Fail(int line)
{
    std::fprintf(stderr, "fuzz_wave_file: invariant of line %d broken\n", line);
    std::abort();
}
#define Check(ok) ((ok) ? void() : Fail(__LINE__))

// The name is made on the first call and kept for the whole process, so each input overwrites the
// same file.
std::string const &Scratch()
{
    static std::string const path = [] {
        char name[] = "/tmp/fuzz_wave_XXXXXX";
        int const fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        return std::string(name);
    }();
    return path;
}

std::vector<std::uint8_t> ReadAll(Qelta::Audio::CWaveFile &w)
{
    std::vector<std::uint8_t> out;
    // 4099 is odd, so with samples of two or four bytes a full piece ends inside a sample.
    std::uint8_t piece[4099];
    for (;;) {
        DWORD got = 0;
        // A failed read ends the pass just as end of data does; the bytes gathered so far are
        // returned.
        if (w.Read(piece, sizeof piece, &got) != S_OK || got == 0)
            break;
        Check(got <= sizeof piece);
        out.insert(out.end(), piece, piece + got);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    if (std::FILE *f = std::fopen(Scratch().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        Qelta::Audio::CWaveFile w;
        if (w.Open(Scratch().c_str(), nullptr, Qelta::Audio::CWaveFile::eReadFile) == S_OK) {
            std::vector<std::uint8_t> const first = ReadAll(w);
            Check(first.size() == w.GetSize());
            Check(first.size() <= size);
            // The first pass left the reader at the end of its data, so without the reset the
            // second would come back empty.
            Check(w.ResetFile() == S_OK);
            Check(ReadAll(w) == first);
            WAVEFORMATEX const f = w.GetFormat();
            Check(w.Format() != nullptr);
            // Tag 1 is plain PCM, which has no extra format bytes.
            Check(f.wFormatTag == 1 ? f.cbSize == 0 : true);
        }
    }
    std::vector<std::uint8_t> copy(data, data + size);
    // Mono, 8 bits, one byte per block: any input length is a whole number of samples.
    WAVEFORMATEX format{1, 1, 8000, 8000, 1, 8, 0};
    Qelta::Audio::CWaveFile m;
    Check(m.OpenFromMemory(copy.data(), ULONG(copy.size()), &format, Qelta::Audio::CWaveFile::eReadFile) == S_OK);
    Check(ReadAll(m) == copy);
    return 0;
}
