// The repair scan over arbitrary bytes: they follow a valid chunk header whose index offset is
// 0, so every input is indexed by scanning. Each input is opened read-only (index in memory
// only), in modify mode, and once more through the index that the modify-mode close wrote; the
// three must agree and every packet they index must read back. This runs over a memory image;
// the read-only open runs over a temporary file as well, and for one input in eight the
// modify-mode open too, on a fresh copy (a file chunk that writes makes a 16 MiB write buffer,
// ~40 ms under AddressSanitizer); the file must then end byte for byte equal to the image.
#include "container/format/VRIXLevel1Chunk.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;
typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixMemIO> MemChunk;
typedef std::vector<std::uint8_t> Bytes;

// A memory chunk loaded with an image.
struct MemImage : MemChunk
{
    explicit MemImage(Vrix::ReadWriteFlag mode) : MemChunk(mode) {}
    void Load(Bytes const &b)
    {
        std::vector<unsigned char const *> buffers{b.data()};
        std::vector<std::uint32_t> sizes{static_cast<std::uint32_t>(b.size())};
        LowLevelWrite(buffers, sizes, "load");
        LowLevelLseek(0, "load");
    }
    Bytes Image() const { return Bytes(GetBytes(), GetBytes() + LowLevelSize("image")); }
};
typedef std::vector<std::tuple<std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t>> Index;

const std::size_t kMaxInput = 1 << 20;
const std::size_t kMaxReads = 4096;

struct Events : COpenFileEventsCallback
{
    bool ConfirmRepair(std::uint32_t) override { return true; }
    bool ReportRepairProgress(std::uint32_t done, std::uint32_t total) override
    {
        if (done > total)
            std::abort();
        return true;
    }
};

std::string g_path;

void RemoveFile() { unlink(g_path.c_str()); }

// One file per fuzzing process, on tmpfs where there is one.
std::string const &Path()
{
    if (g_path.empty()) {
        char const *tmp = std::getenv("TMPDIR");
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = dir + "/fuzz-scan-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = mkstemp(buf.data());
        if (fd < 0)
            std::abort();
        close(fd);
        g_path = buf.data();
        std::atexit(RemoveFile);
    }
    return g_path;
}

void WriteFile(std::vector<std::uint8_t> const &bytes)
{
    int fd = open(Path().c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0600);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// What the chunk indexes for streams 0..253, each packet read back through the index.
template <class Chunk>
Index Collect(Chunk &chunk)
{
    Index out;
    std::size_t reads = 0;
    for (std::uint16_t s : chunk.GetActiveStreams()) {
        std::vector<std::uint32_t> times = chunk.GetStreamPresentationTimes(s);
        std::vector<std::uint32_t> sizes = chunk.GetStreamPacketSizes(s);
        std::vector<std::uint8_t> flags = chunk.GetStreamPacketFlags(s);
        std::vector<std::uint32_t> durations = chunk.GetStreamDurations(s);
        if (times.size() != chunk.GetNumSamples(s) || sizes.size() != times.size())
            std::abort();
        for (std::size_t i = 0; i < times.size(); ++i) {
            out.emplace_back(s, times[i], sizes[i], flags[i], durations[i]);
            if (reads++ < kMaxReads) {
                Vrix::VrixPacketPtr p = chunk.GetPacketForStream(s, times[i]);
                if (!p || p->GetPayloadSize() != sizes[i] || p->GetPacketFlags() != flags[i])
                    std::abort();
            }
        }
        chunk.GetStreamHeader(s);
    }
    return out;
}


Bytes ReadFile()
{
    Bytes out;
    int fd = open(Path().c_str(), O_RDONLY);
    if (fd < 0)
        std::abort();
    std::uint8_t buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.insert(out.end(), buf, buf + n);
    close(fd);
    return out;
}

Bytes ReadBack(MemImage const &chunk) { return chunk.Image(); }
Bytes ReadBack(FileChunk const &) { return ReadFile(); }

template <class Chunk, class Init>
Index Pass(Vrix::ReadWriteFlag mode, COpenFileEventsCallback *events, Init init, Bytes *image = nullptr)
{
    Chunk chunk(mode);
    init(chunk);
    chunk.InitChunk(mode, events);
    Index out = Collect(chunk);
    chunk.CloseChunk();
    if (image)
        *image = ReadBack(chunk);
    return out;
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    if (size > kMaxInput)
        return 0;
    Bytes file = {0x78, 0x69, 0x72, 0x56, 1, 25, 0, 0, 0};
    file.resize(25, 0);   // index offset 0, flags 0, reserved 0
    file.insert(file.end(), data, data + size);
    Events events;
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum = sum * 31 + data[i];
    try {
        auto load = [&file](MemImage &c) { c.Load(file); };
        Bytes written;
        Index const readOnly = Pass<MemImage>(Vrix::eReadOnly, &events, load);
        Index const modified = Pass<MemImage>(Vrix::eModify, &events, load, &written);
        Index const reopened =
            Pass<MemImage>(Vrix::eReadOnly, nullptr, [&written](MemImage &c) { c.Load(written); });
        if (readOnly != modified || modified != reopened)
            std::abort();
        WriteFile(file);
        auto openFile = [](Vrix::ReadWriteFlag mode) {
            return [mode](FileChunk &c) { c.InitFile(Path().c_str(), mode); };
        };
        if (Pass<FileChunk>(Vrix::eReadOnly, &events, openFile(Vrix::eReadOnly)) != readOnly)
            std::abort();
        if (sum % 8 == 0) {
            if (ReadFile() != file)
                std::abort();   // a read-only open writes nothing
            Bytes onDisk;
            if (Pass<FileChunk>(Vrix::eModify, &events, openFile(Vrix::eModify), &onDisk) != modified)
                std::abort();
            if (onDisk != written)
                std::abort();   // the same bytes on disk as in memory
        }
    } catch (Vrix::VrixError const &e) {
        // The scan finds only packets that read back; no open or read of them may fail.
        std::fprintf(stderr, "unexpected error %d: %s\n", static_cast<int>(e.m_code), e.m_message.c_str());
        std::abort();
    }
    return 0;
}
