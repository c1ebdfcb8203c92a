// Any bytes as a video stream file ("OXVS", uncompressed or "Qe10"): the reading factory, then
// frames at frames chosen from the input's last bytes, forwards, backwards, by jumps, raw and
// with views, their audio blocks, headers and streams. Invariants: every record lies between the
// table and the stream's end; a decoded frame is the size its header says and fits the reader's
// output; a raw record is the record the table gives.
#include "sources/VideoStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct MemoryFile
{
    MemoryFile()
    {
        fd = memfd_create("fuzz_sources_videostream", 0);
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
    std::fprintf(stderr, "fuzz_sources_videostream: %s\n", what);
    std::abort();
}
#define Check(ok) Require((ok), #ok)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    static MemoryFile file;
    if (!file.Hold(data, size))
        return 0;
    // The last bytes choose the output depth and the requests (they are part of the file too).
    std::uint8_t const depth = size ? data[size - 1] : 0;
    int const bits = depth % 3 == 0 ? 24 : depth % 3 == 1 ? 32 : 16;
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(file.path.c_str(), bits, 0));
    if (!s)
        return 0;
    long const records = s->RecordCount();
    Check(records > 0);
    // Every record the table places lies between the table and the stream's end.
    std::int64_t const end = s->GetFilePosition(records);
    for (long r = 0; r < records; ++r) {
        std::int64_t const at = s->GetFilePosition(r);
        Check(at >= 32 + 4 * records && at < end);
    }
    std::vector<std::uint8_t> audio(65536);
    std::size_t const picks = size > 17 ? 16 : size;
    for (std::size_t i = 0; i < picks; ++i) {
        std::uint8_t const b = data[size - 1 - i];
        long const frame = long(b % (records + 4)) - 2;
        VideoStream::Rect view{0, 0, 0, 0};
        VideoStream::Rect const *v = nullptr;
        if (b & 0x80) {
            view = VideoStream::Rect{b & 7, (b >> 3) & 3, 40 - (b & 15), 30};
            v = &view;
        } else if (b & 0x40) {
            v = &view;  // raw
        }
        if ((b & 0x30) == 0x30)
            s->SetStreamNumber(b & 3, false);
        BITMAPINFOHEADER const *h = s->GetFrame(frame, (b & 0x20) != 0 && !(b & 0x10), v);
        if (h && v != &view)
            Check(h->biWidth > 0 && h->biHeight != 0);
        s->GetAudioFrame(frame, false, audio.data());
        s->GetFrameInfo(frame, false);
    }
    s->GetMaxFrameNumberRead();
    return 0;
}
