// Any bytes as an older panorama file and as an older capture file, through the readers and the
// sources built on them: the panorama file's stream information, frame index, every frame and
// every table; the capture file's record sizes, records, headers' lens overrides and GPS
// sentences. Invariants: a frame read is as long as the index says and fits its buffer; every
// GPS sentence is at most 255 bytes; hotspots and attitude records come from inside the file.
#include "capture/oxc/OXCFile.h"
#include "imaging/JPEGWrapper.h"
#include "sources/OXCFeedwell.h"
#include "sources/PANFeedwell.h"
#include "sources/PANFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The input as a file in memory, named by its descriptor; every reader opens it by that path.
struct MemoryFile
{
    MemoryFile()
    {
        // No user's override file is read: the configuration folder is one that is not there.
        setenv("XDG_CONFIG_HOME", "/nonexistent-qelta-fuzz", 1);
        fd = memfd_create("fuzz_sources_legacy", 0);
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    bool Hold(std::uint8_t const *data, std::size_t size)
    {
        if (fd < 0 || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)
            return false;
        for (std::size_t done = 0; done < size;) {
            ssize_t const n = write(fd, data + done, size - done);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }
    int fd;
    std::string path;
};

void Require(bool holds, char const *what)
{
    if (holds)
        return;
    std::fprintf(stderr, "fuzz_sources_legacy: %s\n", what);
    std::abort();
}
#define Check(ok) Require((ok), #ok)

void Panorama(std::string const &path, std::size_t size)
{
    CPANFile f;
    if (!f.Open(path.c_str(), "rb", 10))
        return;
    std::uint16_t w = 0, h = 0, bits = 0;
    f.GetFrameSize(w, h, bits);
    int const frames = f.GetFrameCount();
    f.GetCompression();
    f.GetFrameRate();
    f.GetFileKind();
    for (int p = 0; p < frames && p < 64; ++p) {
        int const length = f.GetFrameLength(p);
        Check(length >= 0);
        f.IsDependentFrame(p);
        if (length == 0)
            continue;
        Check(std::size_t(length) <= size + 4096);  // a JPEG gains its camera header
        std::vector<unsigned char> buffer(std::size_t(length) + 1, 0xA5);
        std::uint32_t frame = 0, used = 0;
        if (f.ReadFrame(p, buffer.data(), std::uint32_t(length), frame, &used))
            Check(used <= std::uint32_t(length));
        Check(buffer[std::size_t(length)] == 0xA5);
    }
    std::vector<CPANFile::GPSEntry> gps;
    if (f.ReadGPSTable(gps))
        for (auto const &g : gps)
            Check(g.sentence.size() <= 255);
    double value = 0;
    std::vector<CPANFile::AttitudeRecord> attitude;
    if (f.ReadAttitudeTable(value, attitude))
        Check(attitude.size() * 16 <= size);
    CPANFile::HotspotMap spots;
    if (f.ReadHotspots(spots))
        Check(spots.size() * 6 <= size);
    local::PANFeedwell source(path.c_str());
    source.GetSessionStop();
}

void Capture(std::string const &path)
{
    COXCFile reader(path.c_str());
    if (!reader.IsOpen())
        return;
    std::vector<unsigned char> buffer;
    for (int frame = 0; frame < reader.GetFrameCount() && frame < 4; ++frame)
        for (int lens = 0; lens < 6; ++lens)
            for (int plane = 0; plane < reader.GetPlaneCount(); ++plane) {
                int size = 0;
                if (!reader.GetRecordSize(frame, lens, 0, plane, size))
                    continue;
                buffer.assign(std::size_t(size) + 256, 0);
                std::uint32_t read = 0;
                if (!reader.ReadCompressed(frame, lens, 0, plane, buffer.data(), std::uint32_t(buffer.size()), &read))
                    continue;
                Check(read == std::uint32_t(size));
                local::CConstJPEGWrapper header(buffer.data(), read);
                if (header.IsValid()) {
                    try {
                        local::LoadLensOrientationOverride(reader.GetCameraID(), header);
                    } catch (...) {
                        // A damaged header's calibration fields may throw; the source catches it.
                    }
                }
            }
    std::vector<local::OXCGPSSentence> sentences;
    if (local::ReadGPSSentences(reader, sentences))
        for (auto const &s : sentences) {
            Check(s.sentence.size() <= 83);
            Check(s.frame <= std::uint32_t(reader.GetFrameCount()));
        }
    double a, b, c;
    reader.GetHorizon(a, b, c);
    local::OXCFeedwell source(path.c_str());
    source.GetSessionStop();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    static MemoryFile file;
    if (!file.Hold(data, size))
        return 0;
    Panorama(file.path, size);
    Capture(file.path);
    return 0;
}
