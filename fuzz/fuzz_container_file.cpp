// The container file object over recordings made from arbitrary bytes. An input that starts with a
// chunk header's magic ("xirV") is a recording as it lies on disk (the seeds are real ones, so that
// mutations start from files of the size recordings have); any other input chooses stream
// headers (every kind of the stream-header table, with values and raw bytes from the input) and
// packets, which are written through the container core. The recording is then opened by
// Vrix::CVRIX and read frame by frame into a callback that calls every getter and reads every
// byte of every plane. Properties: a read-only open leaves the file byte for byte unchanged, no
// frame is delivered twice in a row, every plane lies inside its packet, and an opened file
// sorts each stream into at most one directory. File-data streams carry table-of-contents
// records of any bytes; every listed file is read and extracted, and extraction writes only below
// $TMPDIR (a fresh folder of the run) and leaves nothing there once the object is gone.
#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

std::string g_path;
std::string g_tmp;
void RemoveFile()
{
    unlink(g_path.c_str());
    rmdir(g_tmp.c_str());
}

std::string const &Path()
{
    if (g_path.empty()) {
        char const *tmp = std::getenv("TMPDIR");
        std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
        std::string pattern = dir + "/fuzz-cfile-XXXXXX.vrix";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        int fd = mkstemps(buf.data(), 5);
        if (fd < 0)
            std::abort();
        close(fd);
        g_path = buf.data();
        std::atexit(RemoveFile);
        local::CLogger::DebugOn(false);
        // Extracted files may go only here.
        std::string tmpPattern = dir + "/fuzz-cfile-tmp-XXXXXX";
        std::vector<char> tmpBuf(tmpPattern.begin(), tmpPattern.end());
        tmpBuf.push_back('\0');
        if (!mkdtemp(tmpBuf.data()))
            std::abort();
        g_tmp = tmpBuf.data();
        setenv("TMPDIR", g_tmp.c_str(), 1);
    }
    return g_path;
}

Bytes ReadAll(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Input
{
public:
    Input(std::uint8_t const *d, std::size_t n) : m_d(d), m_n(n), m_pos(0) {}
    bool more() const { return m_pos < m_n; }
    std::uint8_t u8() { return m_pos < m_n ? m_d[m_pos++] : 0; }
    std::uint32_t u16() { return u8() | static_cast<std::uint32_t>(u8()) << 8; }
    std::uint32_t u32() { return u16() | u16() << 16; }
    Bytes bytes(std::size_t n)
    {
        n = std::min(n, m_n - m_pos);
        Bytes b(m_d + m_pos, m_d + m_pos + n);
        m_pos += n;
        return b;
    }

private:
    std::uint8_t const *m_d;
    std::size_t m_n, m_pos;
};

// A packed map in the current encoding, built from typed entries.
struct Klv
{
    Bytes b{0x00, 0x01};
    Klv &raw(std::string const &key, std::uint8_t type, Bytes const &v)
    {
        b.push_back(static_cast<std::uint8_t>(key.size()));
        b.insert(b.end(), key.begin(), key.end());
        b.push_back(type);
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<std::uint8_t>(v.size() >> (8 * i)));
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    Klv &str(std::string const &key, std::string const &v) { return raw(key, 13, Bytes(v.begin(), v.end())); }
    Klv &num(std::string const &key, std::uint8_t type, std::uint32_t v, int width = 4)
    {
        Bytes x;
        for (int i = 0; i < width; ++i)
            x.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return raw(key, type, x);
    }
};

char const *const kMetaTypes[] = {"File metadata", "GPS metadata", "Horizon metadata", "Attitude metadata",
                                  "Capture time metadata", "Calibration metadata", "Color Balance metadata",
                                  "Compass Declination metdata", "ViewportPath metadata", "Interactivity metadata",
                                  "Weather"};
char const *const kKeys[] = {"gps sentence", "H", "P", "B", "R", "S", "uS", "Calibration", "Compass Declination",
                             "ViewportPath Az", "ViewportPath El", "ViewportPath Roll", "ViewportPath Fov", "GUID",
                             "Type", "Color", "Start Coord Center X", "End Coord Width", "Line Width",
                             "Stop on Activate", "Draw Order", "nCameraID", "framerate", "Text Label"};

Bytes Header(Input &in)
{
    const std::uint8_t kind = in.u8();
    switch (kind % 7) {
    case 0: {
        Klv h;
        h.str("stream type", "video");
        const std::uint8_t omit = in.u8();
        if (!(omit & 1))
            h.num("codec", (omit & 0x10) ? 8 : 15, in.u32());
        if (!(omit & 2))
            h.num("packaging", 4, in.u8() % 3 == 0 ? 1 : 0, 2);
        if (!(omit & 4))
            h.num("CCD", 5, in.u8() % 8);
        h.num("nColorPlanes", 5, in.u8() % 5).num("nComponents", 5, 1);
        if (omit & 8)
            h.raw("codec header", 14, in.bytes(in.u8() % 16));
        return h.b;
    }
    case 1: {
        Klv h;
        h.str("stream type", "metadata").str("metadata type", kMetaTypes[in.u8() % 11]);
        if (in.u8() & 1)
            h.num("CCD", 5, in.u8() % 8);
        return h.b;
    }
    case 2: {
        Klv h;
        h.str("stream type", "audiodata").str("audiostream name", in.u8() & 1 ? "default" : "other");
        const std::uint8_t omit = in.u8();
        if (!(omit & 1))
            h.str("audio format", "PCM");
        if (!(omit & 2))
            h.num("sample rate", 5, in.u16());
        if (!(omit & 4))
            h.num("sample size", 5, in.u8() % 33);
        if (!(omit & 8))
            h.num("audio channels", 5, in.u8() % 4);
        return h.b;
    }
    case 3: return Klv().str("stream type", "userdata").str("userdata type", "notes").b;
    case 4:
    {
        static char const *const kinds[] = {"file_toc", "embedded_files", "thumbs"};
        return Klv().str("stream type", "filedata").str("filedata type", kinds[in.u8() % 3]).b;
    }
    case 5: return Klv().str("stream type", "thumbnail").b;
    default: return in.bytes(in.u8() % 64);
    }
}

// A metadata payload: a map of keys from the payload tables with values of the input's types,
// or raw bytes.
// A record of the file table of contents, well formed or not, with base names and paths that
// try to leave the extraction folder.
Bytes TocRecord(Input &in)
{
    static char const *const names[] = {"photo.jpg", "../../x", "/etc/passwd", "", ".", "..", "a/b/", "dir/f"};
    static char const *const paths[] = {"", "pics/p.jpg", "../../../../tmp/x", "/dev/zero", "/proc/self/fd/0",
                                        "http://example.com/a", "."};
    const std::uint8_t omit = in.u8();
    Klv r;
    if (!(omit & 1))
    {
        if (in.u8() & 1)
            r.str("basename", names[in.u8() % 8]);
        else
            r.raw("basename", 13, in.bytes(in.u8() % 12));
    }
    if (!(omit & 2)) {
        char text[40];
        std::snprintf(text, sizeof text, "00000000-0000-0000-0000-0000000000%02x", in.u8());
        r.str("filehandle", in.u8() & 1 ? std::string(text) : std::string("not a guid"));
    }
    if (!(omit & 4))
        r.num("location", in.u8() & 1 ? 2 : in.u8() % 17, in.u8() % 3, 1);
    if (!(omit & 8))
        r.str("path", paths[in.u8() % 7]);
    if (!(omit & 16))
        r.num("pathtype", 2, in.u8() % 4, 1);
    if (!(omit & 32))
        r.num("version", 2, in.u8() % 2 ? 0 : in.u8(), 1);
    return r.b;
}

Bytes Payload(Input &in)
{
    const std::uint8_t how = in.u8();
    if (how % 16 == 15)
        return TocRecord(in);
    if (how % 4 == 0)
        return in.bytes(in.u16() % 512);
    Klv p;
    const int n = how % 8;
    for (int i = 0; i < n; ++i) {
        const std::string key = kKeys[in.u8() % (sizeof kKeys / sizeof kKeys[0])];
        const std::uint8_t type = in.u8() % 17;
        p.raw(key, type, in.bytes(in.u8() % 12));
    }
    return p.b;
}

Bytes Frame(Input &in)
{
    const std::uint8_t planes = in.u8() % 6;
    Bytes b{planes};
    std::vector<std::uint32_t> sizes;
    for (std::uint8_t i = 0; i < planes; ++i) {
        b.push_back(in.u8() % 8);
        const std::uint32_t size = in.u8() & 0x80 ? in.u32() : in.u8() % 64;
        sizes.push_back(size);
        for (int k = 0; k < 4; ++k)
            b.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
    }
    Bytes rest = in.bytes(in.u16() % 256);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

volatile unsigned g_sink;

void Touch(unsigned char const *p, unsigned long n)
{
    unsigned s = 0;
    for (unsigned long i = 0; i < n; ++i)
        s += p[i];
    g_sink += s;
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

class Reader : public Vrix::VrixReadCallback
{
public:
    void Base(Vrix::VrixDataHolder const &h)
    {
        g_sink += static_cast<unsigned>(h.GetPresentationTime() + h.GetDuration() + h.GetSampleEndTime() +
                                        h.GetPacketFlags() + h.GetStreamID());
        Vrix::VrixPacketPair parts = h.split(h.GetPresentationTime() + 7);
        Check(parts.first && parts.second);
        ++delivered;
    }
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        Base(h);
        unsigned char const *begin = h.GetPacket()->GetPayloadData();
        unsigned char const *end = begin + h.GetPacket()->GetPayloadSize();
        for (auto it = h.begin(); it != h.end(); ++it) {
            Vrix::LensFrameHolder::ColorPlane p = *it;
            if (p.data) {
                Check(p.data >= begin && p.data + p.size <= end);
                Touch(p.data, p.size);
            }
        }
        for (int id = 0; id < 8; ++id) {
            unsigned char const *d = h.GetColorPlaneData(static_cast<local::tagColorPlaneIdType>(id));
            const unsigned long n = h.GetColorPlaneSize(static_cast<local::tagColorPlaneIdType>(id));
            Check((d == nullptr) == (n == 0));
            if (d)
                Touch(d, n);
        }
        Touch(h.GetCodecHeader().get(), h.GetCodecHeader().size());
        Vrix::LensFrameHolder next = h.GetNextFrame();
        auto pair = h.GetIndependentFrames();
        g_sink += next.GetNumColorPlanes() + pair.first.GetNumColorPlanes() + pair.second.GetNumColorPlanes();
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &h) override
    {
        Base(h);
        double a, b, c;
        h.GetHPB(a, b, c);
        Vrix::HorizonDataHolder copy(h);
        copy.SetPitch(h.GetHeading() + h.GetBank());
    }
    void SetGPSData(Vrix::GPSDataHolder const &h) override
    {
        Base(h);
        try {
            g_sink += static_cast<unsigned>(h.GetGPSString().size());
        } catch (Vrix::VrixError const &) {
        }
    }
    void SetAttitudeData(Vrix::AttitudeDataHolder const &h) override
    {
        Base(h);
        g_sink += static_cast<unsigned>(h.GetHeading() + h.GetPitch() + h.GetBank() > 0);
    }
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &h) override
    {
        Base(h);
        g_sink += static_cast<unsigned>(h.GetSeconds() + h.GetuSeconds());
    }
    void SetCalibrationData(Vrix::CalibrationDataHolder const &h) override
    {
        Base(h);
        g_sink += static_cast<unsigned>(h.GetCalibationString().size());
    }
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &h) override
    {
        Base(h);
        double a = 0, e = 0, r = 0, f = 0;
        unsigned long t = 0;
        h.GetData(a, e, r, f);
        try {
            h.GetNextDataTime(a, e, r, f, t);
            h.split(h.GetPresentationTime() + 3);
        } catch (Vrix::VrixError const &) {
        }
        Vrix::ViewportPathDataHolder copy(h);
        copy.SetAz(h.GetAz() + h.GetEl() + h.GetRoll() + h.GetFov());
    }
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &h) override
    {
        Base(h);
        g_sink += static_cast<unsigned>(h.GetCCDNo() + h.GetBase() + h.GetRange());
    }
    void SetInteractivityData(Vrix::InteractivityDataHolder const &h) override
    {
        Base(h);
        boost::shared_ptr<local::CInteractivity> f = h.GetInteractivity();
        if (f) {
            g_sink += static_cast<unsigned>(f->GetTextLabel().size());
            g_sink += f->GetStartCoord().AngleDiffNorm(f->GetEndCoord()).GetCenterX() > 0;
        }
        try {
            g_sink += h == local::GUID::CGUID();
        } catch (Vrix::VrixError const &) {
        }
    }
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &h) override
    {
        Base(h);
        g_sink += h.GetDeclination() > 0;
    }
    void SetAudioData(Vrix::AudioDataHolder const &h) override
    {
        Base(h);
        g_sink += static_cast<unsigned>(h.GetAudioDuration() + h.GetNumberOfSamples() + h.GetNumChannels());
        Vrix::VrixPacketPair parts = h.split(h.GetPresentationTime() + h.GetAudioDuration() / 2);
        Check(parts.first->GetPayloadSize() + parts.second->GetPayloadSize() >= h.GetData().size());
    }
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &h) override
    {
        Base(h);
        Touch(h.GetData().get(), h.GetData().size());
    }
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &h) override
    {
        Base(h);
        Touch(h.GetData().get(), h.GetData().size());
    }
    void SetFileMetaData(Vrix::FileMetaDataHolder const &h) override
    {
        Base(h);
        try {
            g_sink += static_cast<unsigned>(h.GetData().size());
            h.GetValue("Title");
        } catch (Vrix::VrixError const &) {
        }
    }
    unsigned delivered = 0;
};

template <class F> void Quietly(F f)
{
    try {
        f();
    } catch (Vrix::VrixError const &) {
    }
}

// Writes the recording the input describes; false when the container refused it.
bool Compose(Input &in, std::string const &path, std::uint32_t &written)
{
    try {
        Vrix::CVRIXFile file(path.c_str(), Vrix::eCreateOrTruncate, nullptr);
        const int streams = 1 + in.u8() % 8;
        for (int s = 0; s < streams; ++s) {
            Bytes h = Header(in);
            Quietly([&] { file.AddStream(static_cast<std::uint16_t>(s), h.data(), static_cast<std::uint32_t>(h.size())); });
        }
        for (int n = 0; in.more() && n < 200; ++n) {
            const std::uint16_t s = static_cast<std::uint16_t>(in.u8() % streams);
            const std::uint32_t time = in.u16() * 10;
            const std::uint8_t flags = in.u8() % 6;
            const std::uint32_t duration = in.u8() & 1 ? in.u8() * 10 : 0;
            Bytes p = in.u8() & 1 ? Frame(in) : Payload(in);
            Quietly([&] {
                file.AppendPacket(s, time, duration, flags, p.data(), static_cast<std::uint32_t>(p.size()));
                ++written;
            });
        }
    } catch (Vrix::VrixError const &) {
        return false;
    }
    return true;
}

bool WriteRecording(std::string const &path, std::uint8_t const *data, std::size_t size)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    bool const ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    const std::string &path = Path();
    bool const recording = size >= 4 && std::memcmp(data, "xirV", 4) == 0;
    if (!recording && size > 1 << 16)
        return 0;
    Input in(data, size);
    std::vector<std::uint8_t> kinds;
    // A recording's packets were not counted as written: any number may be delivered.
    std::uint32_t written = recording ? 0xFFFFFFFFu : 0;
    if (recording) {
        if (!WriteRecording(path, data, size))
            return 0;
    } else if (!Compose(in, path, written)) {
        return 0;
    }

    const Bytes before = ReadAll(path);
    {
        Vrix::CVRIX v(path.c_str(), false, true, nullptr);
        if (!v.IsInitialized())
            return 0;
        // Each stream is in at most one directory.
        for (unsigned short id : v.GetActiveStreams()) {
            int places = v.GetCCDStreamID(0) == id;
            for (auto const &e : v.GetLensStreams())
                places += e.streamID == id && e.ccd != 0;
            for (auto const &e : v.GetMetadataStreams())
                places += e.first == id;
            for (auto const &e : v.GetAudioStreams())
                places += e.first == id;
            for (auto const &e : v.GetUserDataStreams())
                places += e.first == id;
            Check(places <= 1);
            g_sink += static_cast<unsigned>(v.GetStreamType(id).size());
        }
        Reader r;
        unsigned long last = 0xFFFFFFFFu;
        bool whole = true;
        for (int frames = 0; frames < 400 && !v.EndOfPresentation(); ++frames) {
            // A frame is read whole, unless a packet of it failed: the rest of it is still ahead.
            const unsigned long t = v.PeekNextPacketTime();
            Check(last == 0xFFFFFFFFu || t > last || (!whole && t == last));
            last = t;
            whole = false;
            Quietly([&] {
                v.ReadNextFrame(&r);
                whole = true;
            });
        }
        Check(r.delivered <= written);
        Quietly([&] { v.ReadPreviousFrame(&r); });
        Quietly([&] { v.ReadFrames(v.GetDuration() / 2, 3, &r); });
        Quietly([&] {
            unsigned long s = 0, e = v.GetDuration();
            v.GetIndependentFrameTimeRange(&s, &e);
        });
        Quietly([&] { g_sink += static_cast<unsigned>(v.GetInteractivityEntries().size()); });
        Quietly([&] { g_sink += static_cast<unsigned>(v.GetAudioDataEntries("default").size()); });
        Quietly([&] { g_sink += static_cast<unsigned>(v.GetViewportPathEntries().size()); });
        Quietly([&] { g_sink += static_cast<unsigned>(v.GetColorBalanceEntries(0).size()); });
        for (unsigned short id : v.GetActiveStreams())
            Quietly([&] { g_sink += static_cast<unsigned>(v.GetStreamData(id).size()); });
        Quietly([&] { g_sink += v.GetVideoFrameStartTimeAt(10) != 0; });

        std::vector<Vrix::CVRIX::FileTOCEntry> files;
        v.ListEmbeddedFiles(files);
        // For checking what a seed reaches.
        if (std::getenv("QELTA_FUZZ_VERBOSE"))
            std::fprintf(stderr, "files listed: %zu\n", files.size());
        for (Vrix::CVRIX::FileTOCEntry const &e : files) {
            std::string name, extracted;
            ManagedBufferPtrType bytes;
            Quietly([&] { g_sink += v.GetFileToBuffer(e.filehandle, name, bytes); });
            Touch(bytes.get(), bytes.size());
            bool ok = false;
            Quietly([&] { ok = v.GetFilePath(e.filehandle, extracted); });
            if (ok && e.location == 1)
                Check(extracted.compare(0, g_tmp.size() + 1, g_tmp + "/") == 0 &&
                      extracted.find("/../") == std::string::npos);
        }
    }
    Check(ReadAll(path) == before);
    Check(rmdir(g_tmp.c_str()) == 0 && mkdir(g_tmp.c_str(), 0700) == 0);
    return 0;
}
