#pragma once
// Older panorama and capture files for the tests of their sources: panorama files laid out byte by
// byte from the format's tables (header, chunk table, chunks), BMP images, JPEG images written by
// libjpeg-turbo's cjpeg and read back by its djpeg, and a harness that runs a source on its own
// thread with a recording client.
#include "FileSourceFixture.h"
#include "lens/SensorLockedPtr.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace srctest {

inline void PutLe(Bytes &b, std::size_t at, std::uint64_t v, int n)
{
    if (b.size() < at + std::size_t(n))
        b.resize(at + std::size_t(n), 0);
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void Append(Bytes &to, Bytes const &b) { to.insert(to.end(), b.begin(), b.end()); }

inline Bytes Tag(char const (&t)[5]) { return Bytes(t, t + 4); }

inline Bytes F32(float v)
{
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    return Le(w, 4);
}

// A " GPS" chunk: tag, count, an unused word, {frame, text offset, text length} entries, texts.
inline Bytes GPSChunk(std::vector<std::pair<std::uint32_t, std::string>> const &entries)
{
    Bytes b = Tag(" GPS");
    Append(b, Le(entries.size(), 4));
    Append(b, Le(0xABCD, 4));
    std::string text;
    for (auto const &e : entries) {
        Append(b, Le(e.first, 4));
        Append(b, Le(text.size(), 4));
        Append(b, Le(e.second.size(), 4));
        text += e.second;
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// A 16-byte attitude record {frame, three angles}.
inline Bytes AttitudeRecord(std::uint32_t frame, float a, float b, float c)
{
    Bytes r = Le(frame, 4);
    Append(r, F32(a));
    Append(r, F32(b));
    Append(r, F32(c));
    return r;
}

// An "ATTD" chunk: tag, an unused word, the f64 value, count, records.
inline Bytes AttdChunk(double value, std::vector<Bytes> const &records)
{
    Bytes b = Tag("ATTD");
    Append(b, Le(0, 4));
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Append(b, Le(bits, 8));
    Append(b, Le(records.size(), 4));
    for (Bytes const &r : records)
        Append(b, r);
    return b;
}

// One chunk: its tag as the four bytes stand in the file, its bytes.
struct Chunk
{
    std::string tag;
    Bytes bytes;
    // Table entry values to put in place of the true ones (a hostile table).
    std::uint64_t offsetOverride = ~std::uint64_t(0), sizeOverride = ~std::uint64_t(0);
};

// Header {magic, length low, N, length high}, N entries {tag, offset low, size low, offset high16,
// size high16}, then the chunks one after the other.
inline Bytes PanFile(std::vector<Chunk> const &chunks, std::uint32_t magic = 0x4D535049, std::uint32_t entries = 0)
{
    std::uint32_t const n = entries ? entries : std::uint32_t(chunks.size());
    Bytes b(16 + 16 * std::size_t(n), 0);
    std::size_t at = b.size();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        Chunk const &c = chunks[i];
        std::uint64_t const off = c.offsetOverride != ~std::uint64_t(0) ? c.offsetOverride : at;
        std::uint64_t const size = c.sizeOverride != ~std::uint64_t(0) ? c.sizeOverride : c.bytes.size();
        std::size_t const e = 16 + 16 * i;
        std::memcpy(&b[e], c.tag.data(), 4);
        PutLe(b, e + 4, off & 0xFFFFFFFF, 4);
        PutLe(b, e + 8, size & 0xFFFFFFFF, 4);
        PutLe(b, e + 12, (off >> 32) & 0xFFFF, 2);
        PutLe(b, e + 14, (size >> 32) & 0xFFFF, 2);
        Append(b, c.bytes);
        at = b.size();
    }
    PutLe(b, 0, magic, 4);
    PutLe(b, 4, b.size() & 0xFFFFFFFF, 4);
    PutLe(b, 8, n, 4);
    PutLe(b, 12, b.size() >> 32, 4);
    return b;
}

// A BMP of the given depth: pixel (x, y) of row y counted from the top has the bytes
// Pixel(x, y, k); rows bottom-up unless topDown, padded to four bytes with 0xEE.
inline std::uint8_t Pixel(int x, int y, int k) { return static_cast<std::uint8_t>(x * 29 + y * 71 + k * 13 + 5); }

inline Bytes Bmp(int width, int height, int bits, bool topDown = false, std::int32_t heightField = 0)
{
    std::size_t const row = (std::size_t(width) * bits + 31) / 32 * 4;
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    std::uint32_t const palette = bits == 8 ? 256 * 4 : 0;
    PutLe(b, 10, 54 + palette, 4);
    PutLe(b, 14, 40, 4);
    PutLe(b, 18, std::uint32_t(width), 4);
    std::int32_t const h = heightField ? heightField : (topDown ? -height : height);
    PutLe(b, 22, std::uint32_t(h), 4);
    PutLe(b, 26, 1, 2);
    PutLe(b, 28, std::uint32_t(bits), 2);
    PutLe(b, 46, bits == 8 ? 256 : 0, 4);
    b.resize(54 + palette, 0x11);
    for (int r = 0; r < height; ++r) {
        int const y = topDown ? r : height - 1 - r;
        std::size_t const start = b.size();
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bits / 8; ++k)
                b.push_back(Pixel(x, y, k));
        b.resize(start + row, 0xEE);
    }
    PutLe(b, 2, b.size(), 4);
    return b;
}

// What a bottom-up bitmap of the image holds: rows from the bottom, padding as in the file.
inline Bytes BottomUpPixels(int width, int height, int bits)
{
    std::size_t const row = (std::size_t(width) * bits + 31) / 32 * 4;
    Bytes out;
    for (int r = 0; r < height; ++r) {
        int const y = height - 1 - r;
        std::size_t const start = out.size();
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < bits / 8; ++k)
                out.push_back(Pixel(x, y, k));
        out.resize(start + row, 0xEE);
    }
    return out;
}

inline bool WriteBytes(std::string const &path, Bytes const &b)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<char const *>(b.data()), std::streamsize(b.size()));
    return bool(out);
}

inline Bytes ReadBytes(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A plain JFIF JPEG of a colour test picture, written by cjpeg from a PPM; empty without cjpeg.
inline Bytes CjpegImage(TempFolder const &dir, int width, int height, std::string const &name = "in")
{
    std::string const ppm = dir.File(name + ".ppm"), jpg = dir.File(name + ".jpg");
    std::string text = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    Bytes b(text.begin(), text.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            b.push_back(std::uint8_t(x * 4));
            b.push_back(std::uint8_t(y * 4));
            b.push_back(std::uint8_t(128 + ((x / 8 + y / 8) % 2) * 64));
        }
    WriteBytes(ppm, b);
    if (std::system(("cjpeg -quality 90 '" + ppm + "' > '" + jpg + "' 2>/dev/null").c_str()) != 0)
        return Bytes();
    return ReadBytes(jpg);
}

// djpeg's RGB pixels of a JPEG file (rows top-down), empty when djpeg cannot read it.
inline Bytes DjpegPixels(TempFolder const &dir, Bytes const &jpeg, std::string const &name = "out")
{
    std::string const jpg = dir.File(name + ".jpg"), ppm = dir.File(name + ".ppm");
    WriteBytes(jpg, jpeg);
    if (std::system(("djpeg -pnm '" + jpg + "' > '" + ppm + "' 2>/dev/null").c_str()) != 0)
        return Bytes();
    Bytes p = ReadBytes(ppm);
    // "P6\nW H\n255\n": the pixels follow the third line end.
    std::size_t at = 0;
    for (int lines = 0; lines < 3 && at < p.size(); ++at)
        if (p[at] == '\n')
            ++lines;
    return Bytes(p.begin() + std::ptrdiff_t(at), p.end());
}

// Runs a source on its own thread with a recording client and a calibration holder.
template <class Source>
class SourceRun
{
public:
    explicit SourceRun(std::string const &path, bool start = true) : source(path.c_str())
    {
        holder = boost::make_shared<local::SensorCLockedPtr>();
        holder->Set(local::Sensor::defaultCubic());
        source.SetCalibrationObject(holder);
        source.SetIndexByTime();
        done = std::async(std::launch::async, [this] { source.Run(&client, 0); });
        if (start)
            source.StartDeliveringSamples();
    }
    ~SourceRun() { Finish(); }
    // Stops the source and waits (bounded) for Run to return.
    bool Finish()
    {
        source.Stop();
        if (!done.valid())
            return true;
        if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            std::abort();  // the watchdog: Run did not end
        done.get();
        return true;
    }
    bool Ended(int ms) { return done.valid() && done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready; }
    // Queues the request and waits until it is no longer open.
    bool Serve(AbsFeedwell::RequestPtr const &request)
    {
        source.RequestSample(request);
        for (int i = 0; i < 1000 && request->IsOpen(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !request->IsOpen();
    }

    RecordingClient client;
    Source source;
    boost::shared_ptr<local::SensorCLockedPtr> holder;
    std::future<void> done;
};

}  // namespace srctest
