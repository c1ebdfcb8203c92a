// Video stream files: hand-made bytes from the format's tables read back, the reader's refusals,
// and "Qe10" files written and read forwards, backwards and by jumps, with the records the
// decoder is fed counted by a driver that stands in front of the real one.
#include "sources/QeltaCodecDriver.h"
#include "sources/VideoStream.h"
#include "sources/VideoStreamMPEG.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int const kW = 96, kH = 64;
std::size_t const kRow = 3 * kW;

// Smooth colours, 12 levels brighter an index: neighbours are below 30 dB of each other (0..11).
std::vector<std::uint8_t> Source(int index)
{
    std::vector<std::uint8_t> s(kRow * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < 3; ++c)
                s[y * kRow + 3 * x + c] = static_cast<std::uint8_t>(20 + x / 2 + 12 * index + y * (c + 1) / 4);
    return s;
}

double Psnr(std::uint8_t const *a, std::uint8_t const *b, std::size_t n)
{
    double e = 0;
    for (std::size_t i = 0; i < n; ++i)
        e += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return e == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / e);
}

// The source index a decoded 24-bit picture shows, or -1.
int Shows(BITMAPINFOHEADER const *h)
{
    if (!h || h->biWidth != kW || h->biHeight != kH || h->biBitCount != 24)
        return -1;
    auto const *pixels = reinterpret_cast<std::uint8_t const *>(h) + 64;
    for (int i = 0; i < 12; ++i)
        if (Psnr(pixels, Source(i).data(), kRow * kH) > 30)
            return i;
    return -1;
}

BITMAPINFOHEADER Header24()
{
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = kW;
    h.biHeight = kH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    h.biSizeImage = kRow * kH;
    return h;
}

std::string TempPath(char const *name)
{
    char const *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/qelta-vs-" + std::to_string(::getpid()) + "-" + name;
}

struct TempFile {
    std::string path;
    explicit TempFile(char const *name) : path(TempPath(name)) {}
    ~TempFile() { std::remove(path.c_str()); }
};

// ------------------------------------------------------------------ hand-made bytes

void Le(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An uncompressed stream of `frames` 8x4 24-bit records, each with an audio block of 4 bytes,
// laid out by the format's tables: header, table, records.
std::vector<std::uint8_t> HandMade(int frames, std::uint16_t version = 2, std::uint16_t flags = 0)
{
    std::size_t const header = version == 0 ? 32 : 64;
    std::size_t const data = 8 * 4 * 3, audio = version == 0 ? 0 : 4, record = 40 + data + audio;
    std::vector<std::uint8_t> b(header + 4 * frames + record * frames, 0);
    Le(b, 0, 0x53565049, 4);
    Le(b, 4, std::uint32_t(b.size()), 4);
    Le(b, 16, std::uint32_t(frames), 2);
    Le(b, 18, 15, 2);
    Le(b, 20, version, 2);
    Le(b, 22, flags, 2);
    Le(b, 26, 8, 2);
    Le(b, 28, 4, 2);
    Le(b, 30, 24, 2);
    if (version != 0) {
        Le(b, 32, 1, 2);
        Le(b, 48, 2, 2);
        Le(b, 50, std::uint32_t(audio), 2);
        Le(b, 52, 8000, 2);
    }
    for (int f = 0; f < frames; ++f) {
        std::size_t const at = header + 4 * frames + record * f;
        Le(b, header + 4 * f, std::uint32_t(at), 4);
        Le(b, at, 40, 4);
        Le(b, at + 4, 8, 4);
        Le(b, at + 8, 4, 4);
        Le(b, at + 12, 1, 2);
        Le(b, at + 14, 24, 2);
        Le(b, at + 20, std::uint32_t(data), 4);
        for (std::size_t i = 0; i < data; ++i)
            b[at + 40 + i] = static_cast<std::uint8_t>(f * 50 + i);
        for (std::size_t i = 0; i < audio; ++i)
            b[at + 40 + data + i] = static_cast<std::uint8_t>(0xA0 + f * 4 + i);
    }
    return b;
}

void Save(std::string const &path, std::vector<std::uint8_t> const &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const *>(bytes.data()), std::streamsize(bytes.size()));
}

// ------------------------------------------------------------------ the counting driver

std::map<std::string, int> *g_records = nullptr;
std::vector<int> *g_fed = nullptr;

// Notes every decode (the record fed, or -1 for a call without data), then lets the driver do it.
LRESULT CountingProc(DWORD_PTR id, HDRVR driver, UINT message, LPARAM p1, LPARAM p2)
{
    if (message == ICM_DECOMPRESSEX && g_fed && g_records) {
        auto const *x = reinterpret_cast<ICDECOMPRESSEX const *>(p1);
        if (x && x->lpSrc && x->lpbiSrc && x->lpbiSrc->biSizeImage) {
            std::string const key(static_cast<char const *>(x->lpSrc), x->lpbiSrc->biSizeImage);
            auto it = g_records->find(key);
            g_fed->push_back(it == g_records->end() ? -2 : it->second);
        } else {
            g_fed->push_back(-1);
        }
    }
    return DriverProc(id, driver, message, p1, p2);
}

struct CountingDriver {
    std::map<std::string, int> records;
    std::vector<int> fed;
    CountingDriver()
    {
        ICRemove(ICTYPE_VIDEO, kQe10, 0);
        ICInstall(ICTYPE_VIDEO, kQe10, reinterpret_cast<LPARAM>(&CountingProc), nullptr, ICINSTALL_FUNCTION);
        g_records = &records;
        g_fed = &fed;
    }
    ~CountingDriver()
    {
        g_records = nullptr;
        g_fed = nullptr;
        ICRemove(ICTYPE_VIDEO, kQe10, 0);
    }
    // Every record's data, read straight from the file by the table.
    void Learn(std::string const &path, VideoStream &s)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (long r = 0; r < s.RecordCount(); ++r) {
            std::int64_t const at = s.GetFilePosition(r);
            BITMAPINFOHEADER h;
            std::memcpy(&h, file.data() + at, 40);
            records[std::string(file.data() + at + 40, h.biSizeImage)] = int(r);
        }
    }
};

// Writes a "Qe10" file of `frames` x `streams` records; stream k frame f shows Source(f * streams + k).
void WriteQe10(std::string const &path, int frames, int bFrames, int streams = 1, std::uint16_t flags = 0,
               std::uint16_t audioBlock = 0)
{
    std::unique_ptr<VideoStream> w(VideoStream::CreateStream(path.c_str(), std::uint16_t(frames * streams), 15,
                                                             kQe10, flags, 0));
    ASSERT_TRUE(w);
    auto *m = dynamic_cast<VideoStreamMPEG *>(w.get());
    ASSERT_NE(m, nullptr);
    m->SetBFrames(bFrames);
    VideoStream::_OXVSHEADER h;
    ASSERT_EQ(w->GetStreamInfo(h), 1);
    h.streams = std::uint16_t(streams);
    h.audioBlock = audioBlock;
    h.audioBytesPerSample = 2;
    h.audioRate = 8000;
    ASSERT_EQ(w->SetStreamInfo(h), 1);
    for (int f = 0; f < frames; ++f)
        for (int k = 0; k < streams; ++k) {
            BITMAPINFOHEADER header = Header24();
            std::vector<std::uint8_t> pixels = Source(f * streams + k);
            ASSERT_GT(w->AddFrame(&header, pixels.data(), 80), 0) << "frame " << f << " stream " << k;
            if (audioBlock) {
                std::vector<std::uint8_t> block(audioBlock);
                for (std::size_t i = 0; i < block.size(); ++i)
                    block[i] = std::uint8_t(f * 16 + k * 4 + i);
                ASSERT_EQ(w->AddAudioFrame(block.data()), 1) << "audio of frame " << f;
            }
        }
    std::uint8_t const *bytes = nullptr;
    std::uint32_t size = 0;
    w->GetVideoHeader(bytes, size);
    EXPECT_EQ(size, 22u * streams);  // the codec headers carry the user-data start code
}

}  // namespace

TEST(VideoStream, HandMadeUncompressedFramesAndAudioBlocksReadBack)
{
    for (std::uint16_t version : {std::uint16_t(0), std::uint16_t(2)}) {
        TempFile f("plain.oxvs");
        Save(f.path, HandMade(3, version));
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        ASSERT_TRUE(s) << "version " << version;
        EXPECT_FALSE(s->IsMPEG());
        for (int frame : {2, 0, 1}) {
            BITMAPINFOHEADER const *h = s->GetFrame(frame, false, nullptr);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->biWidth, 8);
            EXPECT_EQ(h->biBitCount, 24);
            auto const *p = reinterpret_cast<std::uint8_t const *>(h) + 64;
            EXPECT_EQ(p[0], std::uint8_t(frame * 50));
            EXPECT_EQ(p[95], std::uint8_t(frame * 50 + 95));
        }
        std::uint8_t audio[4] = {};
        if (version == 2) {
            EXPECT_EQ(s->GetAudioFrame(1, false, audio), 4);
            EXPECT_EQ(audio[0], 0xA4);
            EXPECT_EQ(audio[3], 0xA7);
        } else {
            EXPECT_EQ(s->GetAudioFrame(1, false, audio), 0);
        }
        // Without wrapping, frames outside the stream are refused.
        EXPECT_EQ(s->GetFrame(-1, false, nullptr), nullptr);
        EXPECT_EQ(s->GetFrame(3, false, nullptr), nullptr);
        EXPECT_NE(s->GetFrameInfo(2, false), nullptr);
        EXPECT_EQ(s->GetMaxFrameNumberRead(), 3);
    }
    // With flag bit 0, frame -1 is the last one; 32-bit output pads the pixels to four bytes.
    TempFile f("wrap.oxvs");
    Save(f.path, HandMade(3, 2, VideoStream::eFlagWrapFrames));
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 32, 0));
    ASSERT_TRUE(s);
    BITMAPINFOHEADER const *h = s->GetFrame(-1, false, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->biBitCount, 32);
    auto const *p = reinterpret_cast<std::uint8_t const *>(h) + 64;
    EXPECT_EQ(p[0], 100);
    EXPECT_EQ(p[4], 103);
}

TEST(VideoStream, ReaderRefusesDamagedFiles)
{
    struct {
        char const *what;
        std::size_t at;
        std::uint32_t value;
        int bytes;
        bool opens;
    } const table[] = {
        {"as made", 0, 0x53565049, 4, true},
        {"the magic as letters", 0, 0x5356584F, 4, true},
        {"another magic", 0, 0x12345678, 4, false},
        {"version 3", 20, 3, 2, false},
        {"a table longer than the stream", 4, 64 + 4 * 3, 4, false},
        {"a negative high length", 40, 0x80000000u, 4, false},
        {"a largest record past the file", 12, 0x7FFFFFFF, 4, false},
        {"a picture beyond any camera", 26, 60000, 2, false},
        {"a depth no frame has", 30, 10416, 2, false},
    };
    for (auto const &t : table) {
        std::vector<std::uint8_t> b = HandMade(3);
        Le(b, t.at, t.value, t.bytes);
        TempFile f("damaged.oxvs");
        Save(f.path, b);
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        EXPECT_EQ(bool(s), t.opens) << t.what;
    }
    // Records that do not fit what they claim give no frame and no audio, and read nothing else.
    std::vector<std::uint8_t> b = HandMade(3);
    std::size_t const second = 64 + 12 + (40 + 96 + 4);
    Le(b, second + 4, 4000, 4);         // a frame far wider than its record
    Le(b, 64 + 8, std::uint32_t(b.size() - 10), 4);  // record 2 runs to 10 bytes before the end
    TempFile f("short.oxvs");
    Save(f.path, b);
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetFrame(1, false, nullptr), nullptr);
    EXPECT_EQ(s->GetFrame(2, false, nullptr), nullptr);
    std::uint8_t audio[4];
    EXPECT_EQ(s->GetAudioFrame(2, false, audio), 0);
    EXPECT_NE(s->GetFrame(0, false, nullptr), nullptr);
}

TEST(VideoStream, WriterRefusesFramesNotMultiplesOfFour)
{
    TempFile f("sizes.oxvs");
    std::unique_ptr<VideoStream> w(VideoStream::CreateStream(f.path.c_str(), 2, 15, 0, 0, 0));
    ASSERT_TRUE(w);
    BITMAPINFOHEADER h = Header24();
    std::vector<std::uint8_t> pixels = Source(0);
    h.biWidth = kW - 2;
    EXPECT_EQ(w->AddFrame(&h, pixels.data(), -1), 0);
    h = Header24();
    EXPECT_EQ(w->AddFrame(&h, pixels.data(), -1), 1);
    pixels = Source(1);
    EXPECT_EQ(w->AddFrame(&h, pixels.data(), -1), 2);
    std::unique_ptr<VideoStream> r(VideoStream::CreateStream(f.path.c_str(), 24, 0));
    ASSERT_TRUE(r);
    EXPECT_EQ(Shows(r->GetFrame(1, false, nullptr)), 1);
    EXPECT_EQ(Shows(r->GetFrame(0, false, nullptr)), 0);
}

TEST(VideoStream, Qe10FeedsTheDecoderRecordByRecord)
{
    TempFile f("feed.oxvs");
    CountingDriver counting;
    WriteQe10(f.path, 7, 2);
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->IsMPEG());
    counting.Learn(f.path, *s);
    // Records in decoding order: frames 1, 2, 4, 5 are B-frames stored after their anchors.
    for (long r : {1L, 2L, 4L, 5L})
        EXPECT_TRUE(s->GetBFrameFlag(r)) << r;
    for (long r : {0L, 3L, 6L})
        EXPECT_FALSE(s->GetBFrameFlag(r)) << r;
    EXPECT_LT(s->GetFilePosition(3), s->GetFilePosition(1));

    struct {
        int frame;
        std::vector<int> fed;
    } const forward[] = {
        {0, {0, 0, 3}}, {1, {1}}, {2, {2}}, {3, {6}}, {4, {4}}, {5, {5}}, {6, {-1}},
        {5, {6, 3, 5}},  // backward after 6: the jump after the change of direction
    };
    for (auto const &t : forward) {
        counting.fed.clear();
        EXPECT_EQ(Shows(s->GetFrame(t.frame, false, nullptr)), t.frame) << "frame " << t.frame;
        EXPECT_EQ(counting.fed, t.fed) << "frame " << t.frame;
    }
    // On backwards to the start, each frame the same as forwards.
    for (int frame = 4; frame >= 0; --frame)
        EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), frame) << "backward frame " << frame;
    // By jumps, in both directions.
    for (int frame : {6, 2, 4, 0, 5, 3, 1, 6})
        EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), frame) << "jump to " << frame;
    // The same frame again for another view, and the raw record.
    VideoStream::Rect view{0, 0, 31, 31};
    EXPECT_EQ(Shows(s->GetFrame(6, false, &view)), 6);
    VideoStream::Rect raw{0, 0, 0, 0};
    BITMAPINFOHEADER const *stored = s->GetFrame(6, false, &raw);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->biCompression, kQe10);
}

TEST(VideoStream, Qe10FilesOfEveryShapeReadForwardsBackwardsAndByJumps)
{
    struct {
        char const *what;
        int frames, bFrames, streams;
        std::uint16_t flags, audio;
    } const table[] = {
        {"no B-frames", 6, 0, 1, 0, 0},
        {"2 B-frames, audio", 10, 2, 1, 0, 160},
        {"2 B-frames, aligned, audio", 8, 2, 1, VideoStream::eFlagAligned, 160},
        {"three streams", 4, 2, 3, 0, 0},
        {"three streams, audio", 4, 2, 3, 0, 32},
    };
    for (auto const &t : table) {
        TempFile f("shape.oxvs");
        WriteQe10(f.path, t.frames, t.bFrames, t.streams, t.flags, t.audio);
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        ASSERT_TRUE(s) << t.what;
        EXPECT_EQ(s->RecordCount(), t.frames * t.streams) << t.what;
        std::vector<int> order;
        for (int i = 0; i < t.frames; ++i)
            order.push_back(i);
        for (int i = t.frames - 1; i >= 0; --i)
            order.push_back(i);
        for (int i : {t.frames / 2, 0, t.frames - 1, 1})
            order.push_back(i);
        for (int k = 0; k < t.streams; ++k) {
            if (t.streams > 1) {
                EXPECT_EQ(s->SetStreamNumber(k, false), 1);
            }
            for (int frame : order) {
                int const want = std::min(11, frame * t.streams + k);
                EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), want)
                    << t.what << ": stream " << k << " frame " << frame;
            }
            if (t.audio) {
                std::vector<std::uint8_t> block(t.audio);
                for (int frame : {0, t.frames - 1, 1}) {
                    ASSERT_EQ(s->GetAudioFrame(frame, false, block.data()), t.audio) << t.what;
                    EXPECT_EQ(block[0], std::uint8_t(frame * 16 + k * 4)) << t.what << " audio of " << frame;
                    EXPECT_EQ(block[t.audio - 1], std::uint8_t(frame * 16 + k * 4 + t.audio - 1)) << t.what;
                }
            }
        }
    }
}

namespace {

std::vector<std::uint8_t> Block(int frame, std::size_t n)
{
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(frame * 16 + i);
    return b;
}

std::vector<std::uint8_t> ReadWhenLong(std::string const &path, std::size_t bytes)
{
    std::vector<std::uint8_t> file;
    for (int i = 0; i < 400 && file.size() < bytes; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return file;
}

}  // namespace

TEST(VideoStreamThreads, Qe10AudioPlaysForwardsAndReversedBackwards)
{
    std::size_t const block = 1000;  // 500 samples of 16 bits at 8000 Hz
    TempFile f("audio.oxvs");
    WriteQe10(f.path, 8, 2, 1, 0, std::uint16_t(block));
    struct {
        int direction;
        std::vector<int> frames;  // requested in turn; the first is a jump, which plays nothing
        std::vector<int> played;
    } const table[] = {
        {1, {0, 1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
        {-1, {7, 6, 5, 4, 3, 2, 1}, {5, 4, 3, 2, 1}},  // 7 forwards, then the turn is a jump too
    };
    for (auto const &t : table) {
        TempFile wav("audio.wav");
        setenv("QELTA_AUDIO_SINK", ("wav:" + wav.path).c_str(), 1);
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->PlayAudio(t.direction), 1);
        // The output holds five blocks ahead at 15 frames a second: the first five play at once,
        // and the video, behind them, is not decoded.
        for (int frame : t.frames)
            s->GetFrame(frame, false, nullptr);
        std::vector<std::uint8_t> const file = ReadWhenLong(wav.path, 44 + t.played.size() * block);
        ASSERT_EQ(file.size(), 44 + t.played.size() * block) << t.direction;
        for (std::size_t i = 0; i < t.played.size(); ++i) {
            std::vector<std::uint8_t> want = Block(t.played[i], block);
            if (t.direction < 0)
                for (std::size_t u = 0; u < block / 4; ++u) {
                    std::swap(want[2 * u], want[block - 2 - 2 * u]);
                    std::swap(want[2 * u + 1], want[block - 1 - 2 * u]);
                }
            EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + std::ptrdiff_t(44 + i * block),
                                                file.begin() + std::ptrdiff_t(44 + (i + 1) * block)),
                      want)
                << "direction " << t.direction << ", block " << i;
        }
        EXPECT_EQ(s->PlayAudio(0), 1);
        unsetenv("QELTA_AUDIO_SINK");
    }
}

namespace {

constexpr FOURCC kCopy = mmioFOURCC('C', 'O', 'P', 'Y');

// A compressor of the kind the uncompressed class reaches through the compression manager: it
// stores 24-bit pixels as they are, under its own FOURCC, and gives them back.
LRESULT CopyProc(DWORD_PTR id, HDRVR, UINT message, LPARAM p1, LPARAM p2)
{
    auto *in = reinterpret_cast<BITMAPINFOHEADER *>(p1);
    auto *out = reinterpret_cast<BITMAPINFOHEADER *>(p2);
    switch (message) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_CLOSE:
        return 1;
    case DRV_OPEN:
        return 7;
    case ICM_GETINFO: {
        auto *info = reinterpret_cast<ICINFO *>(p1);
        *info = ICINFO{};
        info->dwSize = sizeof(ICINFO);
        info->fccType = ICTYPE_VIDEO;
        info->fccHandler = kCopy;
        return sizeof(ICINFO);
    }
    case ICM_COMPRESS_QUERY:
        return in && in->biCompression == BI_RGB && in->biBitCount == 24 ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT:
        if (!out)
            return sizeof(BITMAPINFOHEADER);
        *out = *in;
        out->biCompression = kCopy;
        return ICERR_OK;
    case ICM_COMPRESS_GET_SIZE:
        return LRESULT(in->biWidth) * in->biHeight * 3;
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS_END:
    case ICM_DECOMPRESSEX_BEGIN:
    case ICM_DECOMPRESSEX_END:
        return ICERR_OK;
    case ICM_COMPRESS: {
        auto *c = reinterpret_cast<ICCOMPRESS *>(p1);
        std::size_t const n = std::size_t(c->lpbiInput->biWidth) * c->lpbiInput->biHeight * 3;
        std::memcpy(c->lpOutput, c->lpInput, n);
        c->lpbiOutput->biSizeImage = DWORD(n);
        return ICERR_OK;
    }
    case ICM_DECOMPRESS_QUERY:
        return in && in->biCompression == kCopy ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DECOMPRESSEX: {
        auto *x = reinterpret_cast<ICDECOMPRESSEX *>(p1);
        std::memcpy(x->lpDst, x->lpSrc, std::min<std::size_t>(x->lpbiSrc->biSizeImage, kRow * kH));
        return ICERR_OK;
    }
    default:
        return ICERR_UNSUPPORTED;
    }
    (void)id;
}

}  // namespace

TEST(VideoStream, CompressedRecordsGoThroughTheInstalledCodecAndDepthsConvert)
{
    ASSERT_TRUE(ICInstall(ICTYPE_VIDEO, kCopy, reinterpret_cast<LPARAM>(&CopyProc), nullptr, ICINSTALL_FUNCTION));
    TempFile f("copy.oxvs");
    {
        std::unique_ptr<VideoStream> w(VideoStream::CreateStream(f.path.c_str(), 3, 15, kCopy, 0, 0));
        ASSERT_TRUE(w);
        for (int frame = 0; frame < 3; ++frame) {
            BITMAPINFOHEADER h = Header24();
            std::vector<std::uint8_t> pixels = Source(frame);
            ASSERT_EQ(w->AddFrameErrorWorkAround(&h, pixels.data(), 75), frame + 1);
        }
    }
    std::unique_ptr<VideoStream> r(VideoStream::CreateStream(f.path.c_str(), 24, 0));
    ASSERT_TRUE(r);
    for (int frame : {2, 0, 1})
        EXPECT_EQ(Shows(r->GetFrame(frame, false, nullptr)), frame);
    EXPECT_EQ(r->GetFrameInfo(1, false)->biCompression, kCopy);
    ICRemove(ICTYPE_VIDEO, kCopy, 0);

    // A "Qe10" stream read at 32 and 16 bits gives the same pictures in those layouts.
    TempFile q("depths.oxvs");
    WriteQe10(q.path, 3, 0);
    for (int bits : {32, 16}) {
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(q.path.c_str(), bits, 0));
        ASSERT_TRUE(s);
        for (int frame : {0, 1, 2}) {
            BITMAPINFOHEADER const *h = s->GetFrame(frame, false, nullptr);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(h->biBitCount, bits);
            EXPECT_EQ(h->biCompression, bits == 16 ? DWORD(BI_BITFIELDS) : DWORD(BI_RGB));
            auto const *p = reinterpret_cast<std::uint8_t const *>(h) + 64;
            std::vector<std::uint8_t> rgb(kRow * kH), want = Source(frame);
            for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i) {
                if (bits == 32) {
                    std::memcpy(&rgb[3 * i], p + 4 * i, 3);
                } else {
                    unsigned const v = p[2 * i] | (p[2 * i + 1] << 8);
                    rgb[3 * i] = std::uint8_t((v & 0x1F) << 3);
                    rgb[3 * i + 1] = std::uint8_t(((v >> 5) & 0x3F) << 2);
                    rgb[3 * i + 2] = std::uint8_t(((v >> 11) & 0x1F) << 3);
                    for (int c = 0; c < 3; ++c)
                        want[3 * i + c] = std::uint8_t(want[3 * i + c] & (c == 1 ? 0xFC : 0xF8));
                }
            }
            EXPECT_GT(Psnr(rgb.data(), want.data(), rgb.size()), 30) << bits << " bits, frame " << frame;
        }
    }
}

TEST(VideoStream, StreamsAtAnOffsetAndFilesStillBeingWritten)
{
    // A stream written after 1000 bytes of another file, as a panorama file holds one.
    TempFile f("inside.pan");
    Save(f.path, std::vector<std::uint8_t>(1000, 0x77));
    {
        std::unique_ptr<VideoStream> w(VideoStream::CreateStream(f.path.c_str(), 2, 15, 0, 0, 1000));
        ASSERT_TRUE(w);
        for (int frame = 0; frame < 2; ++frame) {
            BITMAPINFOHEADER h = Header24();
            std::vector<std::uint8_t> pixels = Source(frame);
            ASSERT_EQ(w->AddFrame(&h, pixels.data(), -1), frame + 1);
        }
    }
    std::ifstream in(f.path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_EQ(bytes[999], 0x77);  // the bytes before the stream stay
    EXPECT_EQ(VideoStream::CreateStream(f.path.c_str(), 24, 0), nullptr);
    std::unique_ptr<VideoStream> r(VideoStream::CreateStream(f.path.c_str(), 24, 1000));
    ASSERT_TRUE(r);
    EXPECT_EQ(Shows(r->GetFrame(1, false, nullptr)), 1);
    EXPECT_EQ(r->GetFilePosition(0), 1000 + 64 + 8);

    // A file cut inside its last record: the frames before it are there, the cut one is not.
    std::vector<std::uint8_t> whole = HandMade(4);
    whole.resize(whole.size() - 50);
    TempFile cut("cut.oxvs");
    Save(cut.path, whole);
    std::unique_ptr<VideoStream> c(VideoStream::CreateStream(cut.path.c_str(), 24, 0));
    ASSERT_TRUE(c);
    EXPECT_LT(c->GetMaxFrameNumberRead(), 4);
    EXPECT_NE(c->GetFrame(2, false, nullptr), nullptr);
    EXPECT_EQ(c->GetFrame(3, false, nullptr), nullptr);
}

TEST(VideoStreamThreads, ReadAheadServesTheNextRecordInEitherOrder)
{
    // Version 0 files always read ahead; later ones when flag bit 3 asks for it.
    for (std::uint16_t version : {std::uint16_t(0), std::uint16_t(2)}) {
        TempFile f("ahead.oxvs");
        Save(f.path, HandMade(6, version, VideoStream::eFlagReadAhead));
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        ASSERT_TRUE(s);
        for (int frame : {0, 1, 2, 3, 4, 5, 5, 4, 2, 0, 1, 3}) {
            BITMAPINFOHEADER const *h = s->GetFrame(frame, false, nullptr);
            ASSERT_NE(h, nullptr) << "version " << version << ", frame " << frame;
            auto const *p = reinterpret_cast<std::uint8_t const *>(h) + 64;
            EXPECT_EQ(p[0], std::uint8_t(frame * 50)) << frame;
            EXPECT_EQ(p[95], std::uint8_t(frame * 50 + 95)) << frame;
        }
        VideoStream::Rect raw{0, 0, 0, 0};
        BITMAPINFOHEADER const *stored = s->GetFrame(4, false, &raw);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uint8_t const *>(stored)[40], std::uint8_t(4 * 50));
    }
}

// ------------------------------------------------------------------ streams past 2 and 4 GB

namespace {

constexpr std::uint64_t k2GB = 0x80000000ull, k4GB = 0x100000000ull;

// A file far larger than what it holds: only the bytes planted are written, the rest is a hole.
struct SparseFile {
    TempFile file;
    int fd;
    explicit SparseFile(char const *name) : file(name)
    {
        fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~SparseFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void Plant(std::uint64_t at, void const *bytes, std::size_t n)
    {
        ASSERT_EQ(::pwrite(fd, bytes, n, off_t(at)), ssize_t(n));
    }
    void Plant(std::uint64_t at, std::vector<std::uint8_t> const &bytes) { Plant(at, bytes.data(), bytes.size()); }
    void Size(std::uint64_t n) { ASSERT_EQ(::ftruncate(fd, off_t(n)), 0); }
};

// A 64-byte header and the table for records at the given positions relative to the stream's
// start, stored as the format does: 31 bits of the position, bit 31 the B-frame flag.
std::vector<std::uint8_t> HeaderAndTable(std::vector<std::uint64_t> const &at, std::vector<bool> const &b,
                                         std::uint64_t length, std::uint32_t fourcc, int streams,
                                         std::uint32_t largest = 0, std::uint16_t audio = 0)
{
    std::vector<std::uint8_t> h(64 + 4 * at.size(), 0);
    Le(h, 0, 0x53565049, 4);
    Le(h, 4, std::uint32_t(length), 4);
    Le(h, 8, fourcc, 4);
    Le(h, 12, largest, 4);
    Le(h, 16, std::uint32_t(at.size()), 2);
    Le(h, 18, 15, 2);
    Le(h, 20, 2, 2);
    Le(h, 26, fourcc ? kW : 8, 2);
    Le(h, 28, fourcc ? kH : 4, 2);
    Le(h, 30, 24, 2);
    Le(h, 32, std::uint32_t(streams), 2);
    Le(h, 40, std::uint32_t(length >> 32), 4);
    Le(h, 48, 2, 2);
    Le(h, 50, audio, 2);
    Le(h, 52, 8000, 2);
    for (std::size_t r = 0; r < at.size(); ++r)
        Le(h, 64 + 4 * r, std::uint32_t(at[r] & 0x7FFFFFFF) | (b[r] ? 0x80000000u : 0), 4);
    return h;
}

// Records 0..frames-1 in the order a "Qe10" writer with 2 B-frames stores them (0, 3, 1, 2, 6,
// 4, 5, ...), each group with all its streams; and their B-frame flags.
std::vector<long> StoredOrder(int frames, int streams, std::vector<bool> &b)
{
    std::vector<long> groups{0};
    long const last = frames - 1;
    for (long ref = 3;; ref += 3) {
        long const r = std::min(ref, last);
        groups.push_back(r);
        for (long g = ref - 2; g < r; ++g)
            groups.push_back(g);
        if (r == last)
            break;
    }
    b.assign(std::size_t(frames * streams), false);
    std::vector<long> order;
    for (long g : groups)
        for (int k = 0; k < streams; ++k) {
            order.push_back(g * streams + k);
            b[std::size_t(g * streams + k)] = g % 3 != 0 && g != last;
        }
    return order;
}

}  // namespace

TEST(VideoStream, TablesPastTwoAndFourGigabytesPlaceEveryRecord)
{
    // Records of 4096 bytes in stored order, in runs that start where the case says (a run
    // straddles 2 or 4 GB when it starts below); the holes between runs lie inside the record
    // before them. Records past the start of a run continue it.
    std::uint64_t const R = 4096;
    struct Case {
        std::string what;
        std::uint32_t fourcc;
        int frames, streams;
        std::uint64_t start;                                   // the stream's offset in the file
        std::vector<std::pair<std::size_t, std::uint64_t>> runs;  // stored index, position
    };
    std::vector<Case> cases;
    for (std::size_t k = 0; k + 1 < 13; ++k) {
        // The wrap falls between every pair of records stored one after the other, B-frames
        // (numbered before the reference stored ahead of them) included.
        cases.push_back({"Qe10, 2 GB after stored record " + std::to_string(k), kQe10, 13, 1, 0,
                         {{0, k2GB - k * R - 100}}});
        cases.push_back({"uncompressed, 2 GB after record " + std::to_string(k), 0, 13, 1, 0,
                         {{0, k2GB - k * R - 100}}});
    }
    for (std::size_t k = 0; k + 1 < 21; k += 2)
        cases.push_back({"Qe10, three streams, 2 GB after stored record " + std::to_string(k), kQe10, 7, 3, 0,
                         {{0, k2GB - k * R - 100}}});
    // Both wraps: 2 GB early on, then past two references a hole up to just below 4 GB, placed
    // before a reference that only later records follow (as a stream of real records has it).
    for (std::size_t k = 7; k + 1 < 16; ++k)
        cases.push_back({"Qe10, 4 GB after stored record " + std::to_string(k), kQe10, 16, 1, 0,
                         {{0, k2GB - 2 * R - 100}, {7, k4GB - (k - 7) * R - 100}}});
    cases.push_back({"uncompressed, 4 GB", 0, 8, 1, 0, {{0, k2GB - R}, {4, k4GB - R - 100}}});
    cases.push_back({"uncompressed inside another file", 0, 6, 1, 5000, {{0, k2GB - 2 * R - 100}}});
    cases.push_back({"Qe10 inside another file", kQe10, 7, 1, 5000, {{0, k2GB - 2 * R - 100}}});

    for (Case const &c : cases) {
        int const n = c.frames * c.streams;
        std::vector<bool> b;
        std::vector<long> order = StoredOrder(c.frames, c.streams, b);
        if (c.fourcc == 0) {
            for (int r = 0; r < n; ++r)
                order[std::size_t(r)] = r;
            b.assign(std::size_t(n), false);
        }
        std::vector<std::uint64_t> at(static_cast<std::size_t>(n), 0);
        std::uint64_t pos = 0;
        std::size_t run = 0;
        for (std::size_t j = 0; j < order.size(); ++j, pos += R) {
            if (run < c.runs.size() && c.runs[run].first == j)
                pos = c.runs[run++].second;
            at[std::size_t(order[j])] = pos;
        }
        SparseFile f("far.oxvs");
        f.Plant(c.start, HeaderAndTable(at, b, pos, c.fourcc, c.streams, std::uint32_t(R)));
        for (std::uint64_t a : at) {
            std::vector<std::uint8_t> record(40, 0);
            Le(record, 0, 40, 4);
            f.Plant(c.start + a, record);
        }
        f.Size(c.start + pos);
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.file.path.c_str(), 24, c.start));
        ASSERT_TRUE(s) << c.what;
        for (int r = 0; r < n; ++r) {
            // A "Qe10" stream's first record starts after the codec headers (16 bytes each here).
            std::uint64_t const want = c.start + at[std::size_t(r)] + (r == 0 && c.fourcc ? 16 * c.streams : 0);
            EXPECT_EQ(s->GetFilePosition(r), std::int64_t(want)) << c.what << ", record " << r;
        }
        EXPECT_EQ(s->GetFilePosition(n), std::int64_t(c.start + pos)) << c.what;
    }
}

TEST(VideoStream, TablesThatPlaceRecordsInconsistentlyAreRefused)
{
    std::uint64_t const R = 4096, T = 64 + 4 * 4;
    struct {
        char const *what;
        std::uint32_t fourcc;
        std::vector<std::uint64_t> at;
        std::vector<bool> b;
        bool opens;
        std::uint64_t length = 0;  // 0: past the last record
    } const table[] = {
        {"as made", 0, {T, T + R, T + 2 * R, T + 3 * R}, {false, false, false, false}, true},
        {"B-frames after their reference", kQe10, {T, T + 2 * R, T + 3 * R, T + R}, {false, true, true, false}, true},
        // Out of order without a wrap's 2 GB, the records land past the stream's end.
        {"records out of order", 0, {T, T + 2 * R, T + R, T + 3 * R}, {false, false, false, false}, false},
        {"B-frames before their reference", kQe10, {T, T + R, T + 2 * R, T + 3 * R}, {false, true, true, false}, false},
        {"a record inside the table", 0, {T, T - 8, T + 2 * R, T + 3 * R}, {false, false, false, false}, false},
        {"a record at the stream's end", 0, {T, T + R, T + 2 * R, T + 4 * R}, {false, false, false, false}, false, T + 4 * R},
        {"two records at one place", 0, {T, T + R, T + R, T + 3 * R}, {false, false, false, false}, false},
        // The 31 bits cannot tell where a record more than 1 GB past a wrap lies: refused, not misplaced.
        {"a record more than 1 GB past a wrap", 0, {k2GB - R, k2GB + 100, k2GB + 0x50000000, k2GB + 0x50000000 + R},
         {false, false, false, false}, false},
    };
    for (auto const &t : table) {
        SparseFile f("refused.oxvs");
        std::uint64_t const length = t.length ? t.length : *std::max_element(t.at.begin(), t.at.end()) + R;
        f.Plant(0, HeaderAndTable(t.at, t.b, length, t.fourcc, 1, std::uint32_t(R)));
        f.Size(length);
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.file.path.c_str(), 24, 0));
        EXPECT_EQ(bool(s), t.opens) << t.what;
    }
}

namespace {

// One 8x4 24-bit record of HandMade's kind: frame f's pixels and a 4-byte audio block.
std::vector<std::uint8_t> PlainRecord(int f)
{
    std::vector<std::uint8_t> r(40 + 96 + 4, 0);
    Le(r, 0, 40, 4);
    Le(r, 4, 8, 4);
    Le(r, 8, 4, 4);
    Le(r, 12, 1, 2);
    Le(r, 14, 24, 2);
    Le(r, 20, 96, 4);
    for (std::size_t i = 0; i < 96; ++i)
        r[40 + i] = static_cast<std::uint8_t>(f * 50 + i);
    for (std::size_t i = 0; i < 4; ++i)
        r[136 + i] = static_cast<std::uint8_t>(0xA0 + f * 4 + i);
    return r;
}

// Records 0-2 end below, straddle and start above 2 GB, records 4-6 likewise at 4 GB; record 3
// runs on to record 4, a hole of almost 2 GB no writer makes, and is refused.
void PlayPlainFar(std::uint16_t flags)
{
    std::uint64_t const rec = 140;
    std::vector<std::uint64_t> at{k2GB - 200, k2GB - 60, k2GB + 80, k2GB + 220, k4GB - 200, k4GB - 60, k4GB + 80};
    SparseFile f("plain-far.oxvs");
    std::vector<std::uint8_t> head = HeaderAndTable(at, std::vector<bool>(7, false), at.back() + rec, 0, 1, 0, 4);
    Le(head, 22, flags, 2);
    f.Plant(0, head);
    for (int r = 0; r < 7; ++r)
        f.Plant(at[std::size_t(r)], PlainRecord(r));
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.file.path.c_str(), 24, 0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->GetMaxFrameNumberRead(), 7);
    for (int frame : {0, 1, 2, 4, 5, 6, 6, 5, 4, 2, 1, 0, 4, 0, 6, 1, 5, 2}) {
        EXPECT_EQ(s->GetFilePosition(frame), std::int64_t(at[std::size_t(frame)]));
        BITMAPINFOHEADER const *h = s->GetFrame(frame, false, nullptr);
        ASSERT_NE(h, nullptr) << "frame " << frame;
        auto const *p = reinterpret_cast<std::uint8_t const *>(h) + 64;
        EXPECT_EQ(p[0], std::uint8_t(frame * 50)) << frame;
        EXPECT_EQ(p[95], std::uint8_t(frame * 50 + 95)) << frame;
        std::uint8_t audio[4] = {};
        ASSERT_EQ(s->GetAudioFrame(frame, false, audio), 4) << frame;
        EXPECT_EQ(audio[0], std::uint8_t(0xA0 + frame * 4)) << frame;
        EXPECT_EQ(audio[3], std::uint8_t(0xA3 + frame * 4)) << frame;
    }
    EXPECT_EQ(s->GetFrame(3, false, nullptr), nullptr);
    std::uint8_t audio[4];
    EXPECT_EQ(s->GetAudioFrame(3, false, audio), 0);
    ASSERT_NE(s->GetFrameInfo(3, false), nullptr);  // its header is there
    EXPECT_EQ(s->GetFrameInfo(3, false)->biWidth, 8);
}

}  // namespace

TEST(VideoStream, UncompressedRecordsPastTwoAndFourGigabytesReadInAnyOrder)
{
    PlayPlainFar(0);
}

TEST(VideoStreamThreads, ReadAheadPastTwoAndFourGigabytes)
{
    PlayPlainFar(VideoStream::eFlagReadAhead);
}

TEST(VideoStream, Qe10RecordsPastTwoAndFourGigabytesReadForwardsBackwardsAndByJumps)
{
    // Twelve frames with 2 B-frames and audio, written small, then planted far apart: record 0
    // straddles 2 GB, record 5 (a B-frame) runs on to just below 4 GB, where record 9 starts,
    // record 7 straddles 4 GB and the rest lie past it.
    TempFile small("qe10-small.oxvs");
    WriteQe10(small.path, 12, 2, 1, 0, 160);
    std::ifstream in(small.path, std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 64u + 48);
    std::uint32_t const length = std::uint32_t(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24);
    std::vector<std::uint64_t> from(12);
    std::vector<bool> b(12);
    for (std::size_t r = 0; r < 12; ++r) {
        std::size_t const e = 64 + 4 * r;
        std::uint32_t const v = std::uint32_t(file[e] | file[e + 1] << 8 | file[e + 2] << 16) | std::uint32_t(file[e + 3]) << 24;
        from[r] = v & 0x7FFFFFFF;
        b[r] = (v >> 31) != 0;
    }
    std::vector<bool> wantB;
    std::vector<long> const order = StoredOrder(12, 1, wantB);
    ASSERT_EQ(b, wantB);
    auto extent = [&](long r) {
        std::uint64_t next = length;
        for (std::uint64_t o : from)
            if (o > from[std::size_t(r)])
                next = std::min(next, o);
        return next - from[std::size_t(r)];
    };
    std::vector<std::uint64_t> at(12);
    std::uint64_t pos = k2GB - extent(0) / 2;
    for (std::size_t j = 0; j < order.size(); ++j) {
        long const r = order[j];
        if (r == 9)
            pos = k4GB - extent(9) - extent(7) / 2;
        at[std::size_t(r)] = pos;
        pos += extent(r);
    }
    SparseFile f("qe10-far.oxvs");
    std::vector<std::uint8_t> head = HeaderAndTable(at, b, pos, kQe10, 1);
    std::copy(file.begin() + 8, file.begin() + 64, head.begin() + 8);
    Le(head, 4, std::uint32_t(pos), 4);
    Le(head, 40, std::uint32_t(pos >> 32), 4);
    f.Plant(0, head);
    for (long r = 0; r < 12; ++r)
        f.Plant(at[std::size_t(r)], file.data() + from[std::size_t(r)], std::size_t(extent(r)));
    f.Size(pos);
    ASSERT_LT(at[0], k2GB);
    ASSERT_GT(at[3], k2GB);
    ASSERT_LT(at[7], k4GB);
    ASSERT_GT(at[8], k4GB);

    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.file.path.c_str(), 24, 0));
    ASSERT_TRUE(s);
    std::vector<int> order2;
    for (int i = 0; i < 12; ++i)
        order2.push_back(i);
    for (int i = 11; i >= 0; --i)
        order2.push_back(i);
    for (int i : {9, 0, 11, 3, 7, 1, 10, 6, 8, 2})
        order2.push_back(i);
    for (int frame : order2) {
        if (frame == 5) {
            EXPECT_EQ(s->GetFrame(frame, false, nullptr), nullptr);
            continue;
        }
        EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), frame) << "frame " << frame;
        std::vector<std::uint8_t> block(160);
        ASSERT_EQ(s->GetAudioFrame(frame, false, block.data()), 160) << frame;
        EXPECT_EQ(block[0], std::uint8_t(frame * 16)) << "audio of " << frame;
        EXPECT_EQ(block[159], std::uint8_t(frame * 16 + 159)) << "audio of " << frame;
    }
}

namespace {

// Writers that leave a hole where the test says, so that what they write lies past 2 or 4 GB
// without writing gigabytes: before the first record (its table entry follows), or between two
// records (the one before runs on over the hole).
class FarQe10Writer : public VideoStreamMPEG
{
public:
    FarQe10Writer(char const *path, std::uint16_t records, std::uint64_t first)
        : VideoStreamMPEG(path, records, 15, kQe10, 0, 0)
    {
        m_position = first;
        m_offsets[0] = first;
    }
};

class FarPlainWriter : public VideoStreamIndeo
{
public:
    FarPlainWriter(char const *path, std::uint16_t records) : VideoStreamIndeo(path, records, 15, 0, 0, 0) {}
    void SkipTo(std::uint64_t position) { m_position = position; }
};

}  // namespace

TEST(VideoStream, WritersPastTwoGigabytesWriteWhatTheReaderPlaces)
{
    // The first record starts further below 2 GB each time, so that the wrap falls between
    // other records stored one after the other.
    TempFile near("near-writer.oxvs");
    WriteQe10(near.path, 7, 2);
    std::uint64_t span;
    {
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(near.path.c_str(), 24, 0));
        ASSERT_TRUE(s);
        span = std::uint64_t(s->GetFilePosition(7) - s->GetFilePosition(0));
    }
    for (std::uint64_t k = 0; k < 8; ++k) {
        std::uint64_t const before = 23 + span * k / 8;  // the codec header ahead of record 0 is 22 bytes
        TempFile f("far-writer.oxvs");
        {
            FarQe10Writer w(f.path.c_str(), 7, k2GB - before);
            w.SetBFrames(2);
            for (int frame = 0; frame < 7; ++frame) {
                BITMAPINFOHEADER h = Header24();
                std::vector<std::uint8_t> pixels = Source(frame);
                ASSERT_GT(w.AddFrame(&h, pixels.data(), 80), 0) << before << ", frame " << frame;
            }
        }
        std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
        ASSERT_TRUE(s) << before;
        EXPECT_LT(s->GetFilePosition(0), std::int64_t(k2GB));
        EXPECT_GT(s->GetFilePosition(7), std::int64_t(k2GB));
        for (int frame : {0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0, 6, 2, 4, 0, 5, 3, 1})
            EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), frame) << before << ", frame " << frame;
    }

    // Uncompressed frames with audio across 2 GB, then a hole after frame 3 up to just below
    // 4 GB: every frame but the one that runs over the hole reads back, with its audio.
    TempFile f("far-plain.oxvs");
    std::uint64_t const rec = 40 + kRow * kH + 8;
    {
        FarPlainWriter w(f.path.c_str(), 7);
        VideoStream::_OXVSHEADER h;
        ASSERT_EQ(w.GetStreamInfo(h), 1);
        h.audioBlock = 8;
        h.audioBytesPerSample = 2;
        h.audioRate = 8000;
        ASSERT_EQ(w.SetStreamInfo(h), 1);
        w.SkipTo(k2GB - rec - rec / 2);
        for (int frame = 0; frame < 7; ++frame) {
            if (frame == 4)
                w.SkipTo(k4GB - rec - rec / 2);
            BITMAPINFOHEADER header = Header24();
            std::vector<std::uint8_t> pixels = Source(frame);
            ASSERT_EQ(w.AddFrame(&header, pixels.data(), -1), frame + 1);
            std::vector<std::uint8_t> block = Block(frame, 8);
            ASSERT_EQ(w.AddAudioFrame(block.data()), 1);
        }
    }
    std::unique_ptr<VideoStream> s(VideoStream::CreateStream(f.path.c_str(), 24, 0));
    ASSERT_TRUE(s);
    std::int64_t const at[] = {std::int64_t(k2GB - rec - rec / 2), std::int64_t(k4GB - rec - rec / 2)};
    EXPECT_EQ(s->GetFilePosition(1), at[0] + std::int64_t(rec));    // straddles 2 GB
    EXPECT_EQ(s->GetFilePosition(5), at[1] + std::int64_t(rec));    // straddles 4 GB
    EXPECT_EQ(s->GetFilePosition(7), at[1] + std::int64_t(3 * rec));
    for (int frame : {0, 1, 2, 4, 5, 6, 6, 5, 4, 2, 1, 0, 5, 1, 6, 0}) {
        EXPECT_EQ(Shows(s->GetFrame(frame, false, nullptr)), frame) << "frame " << frame;
        std::uint8_t audio[8] = {};
        ASSERT_EQ(s->GetAudioFrame(frame, false, audio), 8) << frame;
        EXPECT_EQ(std::vector<std::uint8_t>(audio, audio + 8), Block(frame, 8)) << frame;
    }
    EXPECT_EQ(s->GetFrame(3, false, nullptr), nullptr);
}
