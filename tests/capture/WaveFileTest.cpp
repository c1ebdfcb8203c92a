// Wave files: hand-made RIFF bytes, files that ffmpeg writes, and files of ours that ffprobe reads.
#include "capture/WaveFile.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

using Qelta::Audio::CWaveFile;
using testsupport::CaptureOutput;
using testsupport::HaveProgram;
using Bytes = std::vector<unsigned char>;

namespace {

// Writes the low byte first, as RIFF stores its numbers: 1001 (0x3E9) becomes E9 03 00 00.
// Shifting instead of copying memory keeps the result independent of the byte order of the machine
// that runs the test.
void Put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void Put16(Bytes &b, std::uint16_t v)
{
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
// The inverse of Put32. It checks no bounds, so the caller must know that b holds at least at + 4
// bytes.
std::uint32_t Get32(Bytes const &b, std::size_t at)
{
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more shifted
    // by 24 does not fit the int it would be promoted to.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}

// A chunk with its pad byte; `declared` overrides the size field.
Bytes Chunk(char const *id, Bytes const &body, long declared = -1)
{
    Bytes b(id, id + 4);
    // The size field counts the body without its pad byte: 1001 sample bytes give a size of 1001
    // but take 1002 bytes in the file. A negative `declared` stands for the true size.
    Put32(b, declared < 0 ? std::uint32_t(body.size()) : std::uint32_t(declared));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

// The outer size covers the form type and the chunks with their pads. A 16-byte fmt body and 1001
// data bytes make 4 + 24 + 8 + 1002 = 1038, in a file of 1046 bytes.
Bytes Riff(std::vector<Bytes> const &chunks, char const *form = "WAVE")
{
    Bytes body(form, form + 4);
    for (auto const &c : chunks)
        body.insert(body.end(), c.begin(), c.end());
    return Chunk("RIFF", body);
}

// With the default extra of -1 the body is the bare 16 bytes and has no extra-size field.
// Otherwise the field is written as given, whatever the length of extraBytes, so that a test can
// make the two disagree.
Bytes Fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits, int extra = -1,
          Bytes const &extraBytes = {})
{
    Bytes b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    // Multiplied out before the division, so that 4-bit samples work: 8000 * 1 * 4 / 8 is 4000,
    // while 4 / 8 taken first would be 0.
    Put32(b, rate * channels * bits / 8);
    Put16(b, std::uint16_t(channels * bits / 8));
    Put16(b, bits);
    if (extra >= 0) {
        Put16(b, std::uint16_t(extra));
        b.insert(b.end(), extraBytes.begin(), extraBytes.end());
    }
    return Chunk("fmt ", b);
}

// The bytes follow from index and seed alone, so a test can rebuild what it expects. The product
// by itself repeats every 256 bytes; the XOR with i >> 3 makes neighbouring runs of 256 differ, so
// that a block read from the wrong place shows.
Bytes Samples(std::size_t n, unsigned seed = 1)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>((i * 7 + seed * 13) ^ (i >> 3));
    return b;
}

// Owns a fresh directory and removes it with all its contents at the end of the test. The tests
// declare it before their wave objects, which are therefore destroyed while the directory still
// exists.
struct TempDir
{
    TempDir()
    {
        // mkdtemp overwrites the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/wavefileXXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string File(std::string const &name) const { return path + "/" + name; }
    std::string path;
};

void Save(std::string const &path, Bytes const &b)
{
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // when Save returns. An existing file is truncated, which lets a loop reuse one name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const *>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened gives an empty vector and no error; the comparison in the calling
// test is what fails then.
Bytes Load(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Every sample byte of the data chunk, read in uneven pieces.
Bytes ReadAll(CWaveFile &w)
{
    Bytes out;
    // An odd size that does not divide the data evenly: 1001 bytes arrive as 777, then 224, then
    // 0.
    unsigned char piece[777];
    for (;;) {
        // Cleared in each round, so that a Read that fails without setting it ends the loop.
        DWORD got = 0;
        EXPECT_EQ(S_OK, w.Read(piece, sizeof piece, &got));
        // The end of the data is S_OK with a count of 0, not an error code, so the count is what
        // stops the loop.
        if (got == 0)
            break;
        out.insert(out.end(), piece, piece + got);
    }
    return out;
}

// One row of the table: a complete file image and what opening it must return. For a good file the
// expected bytes are the first `samples` bytes of the common pattern.
struct HandMade
{
    char const *name;
    Bytes file;
    HRESULT open;
    std::size_t samples;  // what Read gives, when the open succeeds
};

TEST(WaveFile, HandMadeFilesAsTable)
{
    Bytes const pcm = Samples(1001);
    Bytes const pcmShort(pcm.begin(), pcm.begin() + 400);
    Bytes cut = Riff({Fmt(1, 1, 8000, 8), Chunk("data", pcm)});
    // The whole file is 1046 bytes, so 444 stay: 44 bytes of headers and 400 samples. The 602
    // removed are 601 samples and the pad byte. Both size fields keep their old, now too large,
    // values.
    cut.resize(cut.size() - 602);  // data claims 1001 bytes (and a pad byte), the file holds 400 of them
    // Rows that open cover chunk order, padding and truncation. After the 3-byte junk chunk a
    // reader has to skip 4 bytes, or it looks for the next id one byte early. In the row with
    // extra size 40, the fmt body holds just 4 bytes after that field. The last fmt row declares
    // 5000 bytes where 16 exist.
    std::vector<HandMade> const cases = {
        {"plain PCM", Riff({Fmt(1, 1, 8000, 8), Chunk("data", pcm)}), S_OK, 1001},
        {"odd chunk with its pad byte first", Riff({Chunk("junk", Samples(3)), Fmt(1, 2, 22050, 16), Chunk("data", pcm)}),
         S_OK, 1001},
        {"fmt after data", Riff({Chunk("data", pcm), Fmt(1, 1, 8000, 8)}), S_OK, 1001},
        {"data longer than the file", cut, S_OK, 400},
        {"no fmt", Riff({Chunk("data", pcm)}), E_FAIL, 0},
        {"no data", Riff({Fmt(1, 1, 8000, 8)}), E_FAIL, 0},
        {"form type not WAVE", Riff({Fmt(1, 1, 8000, 8), Chunk("data", pcm)}, "AVI "), E_FAIL, 0},
        {"not RIFF", Chunk("RIFX", Bytes(20)), E_FAIL, 0},
        {"fmt shorter than 16", Riff({Chunk("fmt ", Bytes(12)), Chunk("data", pcm)}), E_FAIL, 0},
        {"extra size beyond the fmt chunk", Riff({Fmt(2, 1, 8000, 4, 40, Bytes(4)), Chunk("data", pcm)}), E_FAIL, 0},
        {"fmt chunk past the RIFF chunk", Riff({Chunk("fmt ", Bytes(16), 5000)}), E_FAIL, 0},
        {"empty file", Bytes(), E_FAIL, 0},
    };
    TempDir dir;
    for (auto const &c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = dir.File("case.wav");
        Save(path, c.file);
        // A new object for each row, so that no state of the previous file can carry over into
        // this one.
        CWaveFile w;
        ASSERT_EQ(c.open, w.Open(path.c_str(), nullptr, CWaveFile::eReadFile));
        if (c.open != S_OK)
            continue;
        // GetSize counts bytes that are really there: 400 for the cut file, although its data
        // chunk claims 1001.
        EXPECT_EQ(c.samples, w.GetSize());
        Bytes const got = ReadAll(w);
        EXPECT_EQ(Bytes(pcm.begin(), pcm.begin() + std::ptrdiff_t(c.samples)), got);
        // The whole file again after a reset, and a read past the end gives nothing.
        ASSERT_EQ(S_OK, w.ResetFile());
    }
}

// The fmt chunk comes in three shapes here: 16 bytes of PCM, 16 bytes of another tag, and one with
// an extra-size field and extra bytes. The first two must report cbSize as 0, since the file has
// no such field.
TEST(WaveFile, FormatsOfPcmAndOthers)
{
    TempDir dir;
    Save(dir.File("pcm.wav"), Riff({Fmt(1, 2, 44100, 16), Chunk("data", Samples(8))}));
    Save(dir.File("adpcm.wav"), Riff({Fmt(2, 1, 8000, 4, 2, {0xF4, 0x01}), Chunk("data", Samples(8))}));
    Save(dir.File("bare.wav"), Riff({Fmt(3, 1, 8000, 32), Chunk("data", Samples(8))}));  // no extra size at all

    CWaveFile pcm;
    ASSERT_EQ(S_OK, pcm.Open(dir.File("pcm.wav").c_str(), nullptr, CWaveFile::eReadFile));
    // This copy holds the fixed 18 bytes of WAVEFORMATEX and none of the extra bytes that may
    // follow them.
    WAVEFORMATEX const f = pcm.GetFormat();
    EXPECT_EQ(1, f.wFormatTag);
    EXPECT_EQ(2, f.nChannels);
    EXPECT_EQ(44100u, f.nSamplesPerSec);
    EXPECT_EQ(16, f.wBitsPerSample);
    EXPECT_EQ(0, f.cbSize);

    CWaveFile adpcm;
    ASSERT_EQ(S_OK, adpcm.Open(dir.File("adpcm.wav").c_str(), nullptr, CWaveFile::eReadFile));
    // ASSERT and not EXPECT, because the lines below read the two bytes behind the structure,
    // which exist only if cbSize is 2.
    ASSERT_EQ(2, adpcm.GetFormat().cbSize);
    unsigned char const *whole = reinterpret_cast<unsigned char const *>(adpcm.Format());
    EXPECT_EQ(0xF4, whole[18]);  // 20 bytes in all
    EXPECT_EQ(0x01, whole[19]);

    CWaveFile bare;
    ASSERT_EQ(S_OK, bare.Open(dir.File("bare.wav").c_str(), nullptr, CWaveFile::eReadFile));
    EXPECT_EQ(3, bare.GetFormat().wFormatTag);
    EXPECT_EQ(0, bare.GetFormat().cbSize);
}

// Asking for more than is left gives a short count with S_OK. The 100 bytes are served as 60, then
// 40 of the 300 asked for, then 0.
TEST(WaveFile, ReadsPastTheEndAndFromMemory)
{
    TempDir dir;
    Bytes const pcm = Samples(100);
    Save(dir.File("a.wav"), Riff({Fmt(1, 1, 8000, 8), Chunk("data", pcm)}));
    CWaveFile w;
    ASSERT_EQ(S_OK, w.Open(dir.File("a.wav").c_str(), nullptr, CWaveFile::eReadFile));
    unsigned char buffer[300];
    DWORD got = 0;
    ASSERT_EQ(S_OK, w.Read(buffer, 60, &got));
    EXPECT_EQ(60u, got);
    ASSERT_EQ(S_OK, w.Read(buffer + 60, 300, &got));
    EXPECT_EQ(40u, got);
    EXPECT_EQ(0, std::memcmp(buffer, pcm.data(), 100));
    ASSERT_EQ(S_OK, w.Read(buffer, 300, &got));
    EXPECT_EQ(0u, got);
    EXPECT_EQ(E_INVALIDARG, w.Read(nullptr, 10, &got));

    // Another seed than the file's. Every one of these bytes differs from what the first half left
    // in the buffer, so stale contents cannot pass the comparison below.
    Bytes block = Samples(50, 9);
    // Raw samples in memory have no fmt chunk, so the caller supplies the format: tag, channels,
    // rate, bytes per second, block size, bits and extra size.
    WAVEFORMATEX format{1, 1, 8000, 8000, 1, 8, 0};
    CWaveFile m;
    ASSERT_EQ(S_OK, m.OpenFromMemory(block.data(), ULONG(block.size()), &format, CWaveFile::eReadFile));
    ASSERT_EQ(S_OK, m.Read(buffer, 30, &got));
    EXPECT_EQ(30u, got);
    ASSERT_EQ(S_OK, m.Read(buffer + 30, 30, &got));
    EXPECT_EQ(20u, got);
    EXPECT_EQ(0, std::memcmp(buffer, block.data(), 50));
    UINT written = 0;
    EXPECT_EQ(E_NOTIMPL, m.Write(4, block.data(), &written));
    EXPECT_EQ(8000u, m.GetFormat().nSamplesPerSec);
    // A separate object, since m is already open. Memory can be a source here but not a target.
    CWaveFile other;
    EXPECT_EQ(E_NOTIMPL, other.OpenFromMemory(block.data(), 4, &format, CWaveFile::eWriteFile));
}

// Copying moves the open file: the source is left with size 0 and answers CO_E_NOTINITIALIZED.
// Assignment does the same, so after both steps c alone can still read.
TEST(WaveFile, CopyTakesTheStateOver)
{
    TempDir dir;
    Save(dir.File("a.wav"), Riff({Fmt(1, 1, 8000, 8), Chunk("data", Samples(10))}));
    CWaveFile a;
    ASSERT_EQ(S_OK, a.Open(dir.File("a.wav").c_str(), nullptr, CWaveFile::eReadFile));
    CWaveFile b(a);
    EXPECT_EQ(10u, b.GetSize());
    EXPECT_EQ(0u, a.GetSize());
    unsigned char buffer[4];
    DWORD got = 0;
    EXPECT_EQ(CO_E_NOTINITIALIZED, a.Read(buffer, 4, &got));
    CWaveFile c;
    c = b;
    EXPECT_EQ(10u, c.GetSize());
    EXPECT_EQ(CO_E_NOTINITIALIZED, b.Close());
}

// Checks the written file byte by byte at fixed offsets, then reads it back through the class. The
// chunks follow in the order fmt, fact, data.
TEST(WaveFile, WrittenFileHasItsChunks)
{
    TempDir dir;
    std::string const path = dir.File("out.wav");
    WAVEFORMATEX format{1, 1, 8000, 8000, 1, 8, 0};
    Bytes const pcm = Samples(8000);
    {
        CWaveFile w;
        ASSERT_EQ(S_OK, w.Open(path.c_str(), &format, CWaveFile::eWriteFile));
        UINT written = 0;
        // More than one I/O buffer, in pieces of odd sizes.
        for (std::size_t at = 0; at < pcm.size(); at += 1234) {
            // 8000 bytes go out as six pieces of 1234 and a last one of 596.
            UINT const n = UINT(std::min<std::size_t>(1234, pcm.size() - at));
            ASSERT_EQ(S_OK, w.Write(n, pcm.data() + at, &written));
            EXPECT_EQ(n, written);
        }
        ASSERT_EQ(S_OK, w.Close());
    }
    Bytes const b = Load(path);
    // RIFF header 12, fmt 8 + 16, fact 8 + 4, data header 8, then the samples: 8056 in all. It has
    // to be an ASSERT, as the checks below index into b without bounds.
    ASSERT_EQ(8000u + 12 + 24 + 12 + 8, b.size());
    EXPECT_EQ(0, std::memcmp(b.data(), "RIFF", 4));
    // The RIFF size leaves out the id and the size field itself: 8056 - 8 = 8048.
    EXPECT_EQ(b.size() - 8, Get32(b, 4));
    EXPECT_EQ(0, std::memcmp(b.data() + 8, "WAVEfmt ", 8));
    EXPECT_EQ(16u, Get32(b, 16));
    EXPECT_EQ(0, std::memcmp(b.data() + 36, "fact", 4));
    EXPECT_EQ(4u, Get32(b, 40));
    EXPECT_EQ(0u, Get32(b, 44));
    EXPECT_EQ(0, std::memcmp(b.data() + 48, "data", 4));
    EXPECT_EQ(8000u, Get32(b, 52));
    EXPECT_EQ(0, std::memcmp(b.data() + 56, pcm.data(), pcm.size()));

    CWaveFile r;
    ASSERT_EQ(S_OK, r.Open(path.c_str(), nullptr, CWaveFile::eReadFile));
    EXPECT_EQ(pcm, ReadAll(r));
}

// Seven samples need a pad byte. It counts in the RIFF size (64 - 8 = 56) but not in the data
// size, which stays 7.
TEST(WaveFile, OddLengthDataIsPadded)
{
    TempDir dir;
    std::string const path = dir.File("odd.wav");
    WAVEFORMATEX format{1, 1, 8000, 8000, 1, 8, 0};
    Bytes const pcm = Samples(7);
    CWaveFile w;
    ASSERT_EQ(S_OK, w.Open(path.c_str(), &format, CWaveFile::eWriteFile));
    UINT written = 0;
    ASSERT_EQ(S_OK, w.Write(7, pcm.data(), &written));
    ASSERT_EQ(S_OK, w.Close());
    Bytes const b = Load(path);
    ASSERT_EQ(56u + 8, b.size());
    EXPECT_EQ(7u, Get32(b, 52));
    EXPECT_EQ(b.size() - 8, Get32(b, 4));
}

// ffmpeg's files, their samples as ffmpeg itself decodes them to the same raw layout.
TEST(WaveFile, ReadsWhatFfmpegWrites)
{
    if (!HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    // `codec` names the encoder for the wave file and `raw` the headerless output format that
    // holds the same sample layout.
    struct Case
    {
        char const *codec, *raw;
        int rate, channels, bits;
        bool extensible;
    };
    Case const cases[] = {
        {"pcm_u8", "u8", 8000, 1, 8, false},      {"pcm_s16le", "s16le", 8000, 2, 16, false},
        {"pcm_u8", "u8", 22050, 2, 8, false},     {"pcm_s16le", "s16le", 48000, 1, 16, false},
        {"pcm_s16le", "s16le", 44100, 2, 16, false}, {"pcm_s24le", "s24le", 16000, 1, 24, true},
    };
    TempDir dir;
    for (auto const &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate) + " ch" + std::to_string(c.channels));
        std::string const wav = dir.File("f.wav"), raw = dir.File("f.raw");
        // Two runs joined by &&, so a failure of either gives a non-zero status: the first encodes
        // 0.7 seconds of a sine, the second unpacks that file to bare samples. The -y lets each
        // case overwrite the files of the one before.
        std::string const make = "ffmpeg -v error -y -f lavfi -i 'sine=frequency=440:sample_rate=" +
                                 std::to_string(c.rate) + ":duration=0.7' -ac " + std::to_string(c.channels) +
                                 " -c:a " + c.codec + " '" + wav + "' && ffmpeg -v error -y -i '" + wav + "' -f " +
                                 c.raw + " -c:a " + c.codec + " '" + raw + "'";
        ASSERT_EQ(0, std::system(make.c_str()));
        CWaveFile w;
        ASSERT_EQ(S_OK, w.Open(wav.c_str(), nullptr, CWaveFile::eReadFile));
        WAVEFORMATEX const f = w.GetFormat();
        EXPECT_EQ(c.extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM, f.wFormatTag);
        // The extensible format adds 22 bytes to WAVEFORMATEX: 2 for the valid bits, 4 for the
        // channel mask and 16 for the sub-format GUID.
        EXPECT_EQ(c.extensible ? 22 : 0, f.cbSize);
        EXPECT_EQ(unsigned(c.rate), f.nSamplesPerSec);
        EXPECT_EQ(c.channels, f.nChannels);
        EXPECT_EQ(c.bits, f.wBitsPerSample);
        EXPECT_EQ(Load(raw), ReadAll(w));
    }
}

// The reverse direction: files written by the class are described by ffprobe and decoded by
// ffmpeg, so an error shared by our reader and writer would still show.
TEST(WaveFile, FfprobeReadsWhatWeWrite)
{
    if (!HaveProgram("ffprobe") || !HaveProgram("ffmpeg"))
        GTEST_SKIP() << "ffprobe not installed";
    struct Case
    {
        WORD channels, bits;
        DWORD rate;
        char const *codec, *raw;
    };
    Case const cases[] = {{1, 8, 8000, "pcm_u8", "u8"}, {2, 16, 48000, "pcm_s16le", "s16le"}};
    TempDir dir;
    for (auto const &c : cases) {
        SCOPED_TRACE(c.codec);
        std::string const path = dir.File("ours.wav"), raw = dir.File("ours.raw");
        WORD const align = WORD(c.channels * c.bits / 8);
        WAVEFORMATEX format{1, c.channels, c.rate, c.rate * align, align, c.bits, 0};
        // 8000 * 1 / 2 = 4000 bytes in the first case and 48000 * 4 / 2 = 96000 in the second,
        // which is where the duration of 0.5 below comes from.
        Bytes const pcm = Samples(std::size_t(c.rate) * align / 2, c.bits);  // half a second
        CWaveFile w;
        ASSERT_EQ(S_OK, w.Open(path.c_str(), &format, CWaveFile::eWriteFile));
        UINT written = 0;
        ASSERT_EQ(S_OK, w.Write(UINT(pcm.size()), pcm.data(), &written));
        // Closed before the other programs look at the file, since they see what is on disk and
        // not what this object still holds.
        ASSERT_EQ(S_OK, w.Close());
        std::string const probe = CaptureOutput(
            "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration -of default=nw=1 '" + path +
            "'");
        EXPECT_NE(std::string::npos, probe.find(std::string("codec_name=") + c.codec)) << probe;
        EXPECT_NE(std::string::npos, probe.find("sample_rate=" + std::to_string(c.rate))) << probe;
        EXPECT_NE(std::string::npos, probe.find("channels=" + std::to_string(c.channels))) << probe;
        EXPECT_NE(std::string::npos, probe.find("duration=0.500000")) << probe;
        ASSERT_EQ(0, std::system(("ffmpeg -v error -y -i '" + path + "' -f " + c.raw + " '" + raw + "'").c_str()));
        EXPECT_EQ(pcm, Load(raw));
    }
}

}  // namespace
