/*
 * Builds test recordings and moves whole files to and from byte vectors. Maps and lens payloads
 * are packed here by hand, so the expected bytes do not depend on the packer under test. Klv
 * gathers entries through chained calls, the header helpers return such maps, and Writer hands
 * their bytes to the container core. WriteStandard joins these parts in a fixed order: it adds the
 * streams, appends the packets, then commits. TempDir owns the directory the files live in and
 * removes it at the end of its scope.
 */
#pragma once
// Recordings written through the container core with stream headers packed by hand, byte by
// byte, from the stream-header table; payloads likewise.
#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace cfiletest {

typedef std::vector<std::uint8_t> Bytes;

// One packed map in the current encoding: 00 01, then per entry key length, key, type code,
// value length (u32 LE) and value.
class Klv
{
public:
    Klv() : m_bytes{0x00, 0x01} {}
    // The typed helpers all end here. Entries stay in call order and repeated keys are not merged,
    // so a caller that compares with the core's bytes must add the keys in the core's order. The
    // key length takes one byte, so a key may have at most 255 characters. Example:
    // u16("packaging", 0) appends 09, the nine letters, 04, 02 00 00 00 and 00 00.
    Klv &raw(std::string const &key, std::uint8_t type, Bytes const &value)
    {
        m_bytes.push_back(static_cast<std::uint8_t>(key.size()));
        m_bytes.insert(m_bytes.end(), key.begin(), key.end());
        m_bytes.push_back(type);
        for (int i = 0; i < 4; ++i)
            m_bytes.push_back(static_cast<std::uint8_t>(value.size() >> (8 * i)));
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
        return *this;
    }
    Klv &str(std::string const &key, std::string const &v) { return raw(key, 13, Bytes(v.begin(), v.end())); }
    Klv &u16(std::string const &key, std::uint16_t v) { return raw(key, 4, le(v, 2)); }
    Klv &i32(std::string const &key, std::int32_t v) { return raw(key, 5, le(static_cast<std::uint32_t>(v), 4)); }
    Klv &u32(std::string const &key, std::uint32_t v, std::uint8_t type = 8) { return raw(key, type, le(v, 4)); }
    Klv &f32(std::string const &key, float v)
    {
        // The bits are copied instead of read through a cast pointer, which the aliasing rules
        // forbid; le() then fixes the byte order whatever the host uses.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return raw(key, 11, le(bits, 4));
    }
    Klv &f64(std::string const &key, double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return raw(key, 12, le(bits, 8));
    }
    Klv &b(std::string const &key, bool v) { return raw(key, 16, Bytes{static_cast<std::uint8_t>(v ? 1 : 0)}); }

    Bytes const &bytes() const { return m_bytes; }
    ManagedBufferPtrType buffer() const
    {
        // Never empty, because the constructor has already put 00 01 in, so the copy needs no
        // check for zero bytes.
        ManagedBufferPtrType out(static_cast<std::uint32_t>(m_bytes.size()));
        std::memcpy(out.get(), m_bytes.data(), m_bytes.size());
        return out;
    }
    // Lowest byte first: le(0x0102, 2) gives 02 01. Bytes above n are dropped, and n must not
    // exceed 8, since shifting a 64-bit value by 64 or more is undefined.
    static Bytes le(std::uint64_t v, int n)
    {
        Bytes b;
        for (int i = 0; i < n; ++i)
            b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return b;
    }

private:
    Bytes m_bytes;
};

inline ManagedBufferPtrType Buffer(Bytes const &b)
{
    ManagedBufferPtrType out(static_cast<std::uint32_t>(b.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!b.empty())
        std::memcpy(out.get(), b.data(), b.size());
    return out;
}

// The ASCII codes of the four letters with J in the top byte; packed as u32 LE the header holds 47
// 45 50 4A.
const std::uint32_t kJPEG = 0x4A504547u;

inline Klv VideoHeader(int ccd, std::uint32_t codec = kJPEG, int planes = 4)
{
    // The codec goes out with type code 15, not the 8 that u32() uses by default.
    return Klv()
        .str("stream type", "video")
        .u32("codec", codec, 15)
        .u16("packaging", 0)
        .i32("CCD", ccd)
        .i32("nColorPlanes", planes)
        .i32("nComponents", 1);
}

inline Klv MetaHeader(std::string const &type)
{
    return Klv().str("stream type", "metadata").str("metadata type", type).str("version", "0");
}

// The defaults amount to 8000 bytes per second, so 125 ms of sound takes 1000 bytes.
inline Klv AudioHeader(std::string const &name, int rate = 8000, int size = 8, int channels = 1)
{
    return Klv()
        .str("stream type", "audiodata")
        .str("audiostream name", name)
        .str("version", "0")
        .str("audio format", "PCM")
        .i32("sample rate", rate)
        .i32("sample size", size)
        .i32("audio channels", channels);
}

// Lens-frame payload: count, (id, u32 size) per plane, then the planes.
inline Bytes LensPayload(std::vector<std::pair<std::uint8_t, Bytes> > const &planes)
{
    // The count is one byte, so at most 255 planes fit. Planes keep the order given: {3: 01} and
    // {0: 02 03} give 2, 3 1 0 0 0, 0 2 0 0 0, 1 2 3.
    Bytes b{static_cast<std::uint8_t>(planes.size())};
    for (auto const &p : planes) {
        b.push_back(p.first);
        Bytes s = Klv::le(p.second.size(), 4);
        b.insert(b.end(), s.begin(), s.end());
    }
    for (auto const &p : planes)
        b.insert(b.end(), p.second.begin(), p.second.end());
    return b;
}

// Plane sizes run from 8 to 11 bytes, so the size alone tells the planes of a frame apart. The
// fill value is cut to one byte: CCD 5, plane 3 at 360 is 80 + 3 + 360 = 443, stored as 187.
inline Bytes FourPlanes(int ccd, std::uint32_t time)
{
    std::vector<std::pair<std::uint8_t, Bytes> > planes;
    for (std::uint8_t id = 0; id < 4; ++id)
        planes.push_back({id, Bytes(8 + id, static_cast<std::uint8_t>(ccd * 16 + id + time))});
    return LensPayload(planes);
}

class TempDir
{
public:
    TempDir()
    {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/cfiletestXXXXXX";
        char *d = mkdtemp(tmpl);
        if (d)
            m_path = d;
    }
    ~TempDir()
    {
        // An empty path means that no directory was made. The error_code form reports a failed
        // removal in ec instead of throwing from a destructor.
        if (!m_path.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(m_path, ec);
        }
    }
    std::string file(std::string const &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Opening replaces whatever is at the path. Committing is left to the caller, through file().
class Writer
{
public:
    explicit Writer(std::string const &path) : m_file(path.c_str(), Vrix::eCreateOrTruncate, nullptr) {}
    void stream(std::uint16_t id, Bytes const &header)
    {
        m_file.AddStream(id, header.data(), static_cast<std::uint32_t>(header.size()));
    }
    void stream(std::uint16_t id, Klv const &header) { stream(id, header.bytes()); }
    void packet(std::uint16_t id, std::uint32_t time, Bytes const &payload, std::uint8_t flags = 0,
                std::uint32_t duration = 0)
    {
        m_file.AppendPacket(id, time, duration, flags, payload.data(), static_cast<std::uint32_t>(payload.size()));
    }
    void packet(std::uint16_t id, std::uint32_t time, Klv const &payload, std::uint8_t flags = 0,
                std::uint32_t duration = 0)
    {
        packet(id, time, payload.bytes(), flags, duration);
    }
    Vrix::CVRIXFile &file() { return m_file; }

private:
    Vrix::CVRIXFile m_file;
};

// Streams of the standard recording.
enum : std::uint16_t {
    kFileMeta = 0, // lenses 1..6 are CCD 0..5
    kGPS = 7,
    kAttitude = 8,
    kCaptureTime = 9,
    kColorBalance = 10,
    kInteractivity = 11,
    kCalibration = 12,
    kAudio = 13,
    kUserData = 14
};
const int kFrames = 10;
// Ten frames run from 0 to 360 ms.
const std::uint32_t kFramePeriod = 40;

// Six lenses, one frame every 40 ms, GPS every 200 ms, the rest at 0; camera 12 at 15.0 frames/s.
inline void WriteStandard(std::string const &path)
{
    Writer w(path);
    w.stream(kFileMeta, MetaHeader("File metadata"));
    // CCD n sits on stream n + 1 because stream 0 holds the file metadata; kGPS = 7 relies on
    // there being exactly six lenses.
    for (int ccd = 0; ccd < 6; ++ccd)
        w.stream(static_cast<std::uint16_t>(1 + ccd), VideoHeader(ccd));
    w.stream(kGPS, MetaHeader("GPS metadata"));
    w.stream(kAttitude, MetaHeader("Attitude metadata"));
    w.stream(kCaptureTime, MetaHeader("Capture time metadata"));
    w.stream(kColorBalance, MetaHeader("Color Balance metadata").i32("CCD", 0));
    w.stream(kInteractivity, MetaHeader("Interactivity metadata"));
    w.stream(kCalibration, MetaHeader("Calibration metadata"));
    w.stream(kAudio, AudioHeader("default"));
    w.stream(kUserData, Klv().str("stream type", "userdata").str("userdata type", "notes"));

    w.packet(kFileMeta, 0, Klv().str("version", "2").i32("nCameraID", 12).f32("framerate", 15.0f));
    w.packet(kCalibration, 0, Klv().str("Calibration", "sensor id,camera,date,time"));
    w.packet(kColorBalance, 0, Klv().u32("B", 0x00FF0A).u32("R", 0x000102));
    w.packet(kCaptureTime, 0, Klv().u32("S", 1700000000).u32("uS", 250000));
    w.packet(kAttitude, 0, Klv().f64("H", 10.5).f64("P", -2.0).f64("B", 0.25));
    w.packet(kUserData, 0, Bytes{1, 2, 3});
    // 4000 one-byte samples at 8000 per second last 500 ms, the duration passed here.
    w.packet(kAudio, 0, Bytes(4000, 0x80), 0, 500);
    for (int f = 0; f < kFrames; ++f) {
        const std::uint32_t t = f * kFramePeriod;
        for (int ccd = 0; ccd < 6; ++ccd)
            w.packet(static_cast<std::uint16_t>(1 + ccd), t, FourPlanes(ccd, t));
        // True for frames 0 and 5 only, so there are two GPS packets, at 0 and 200.
        if (t % 200 == 0)
            w.packet(kGPS, t, Klv().str("gps sentence", "$GPGGA," + std::to_string(t)));
    }
    w.file().CommitChanges();
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline Bytes ReadAll(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(std::string const &path, Bytes const &b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Exposes the protected parts that tests look at.
class OpenVRIX : public Vrix::CVRIX
{
public:
    using Vrix::CVRIX::CVRIX;
    using Vrix::CVRIX::GetVrixFilePtr;
    using Vrix::CVRIX::IsMMFRStreamHeader;
    using Vrix::CVRIX::IsVideoStreamHeader;
    using Vrix::CVRIX::LookupInteractivityObject;
};

} // namespace cfiletest
