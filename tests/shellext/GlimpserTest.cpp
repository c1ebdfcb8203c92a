// The file-manager extension: summaries against values computed here from the file's bytes,
// metadata edits read back through the container object and by a reader of our own, the
// selection and icon rules, registration in temporary XDG folders, the thumbnailer's PNG as
// ImageMagick reads it, and the page as a Qt dialog on the off-screen platform.
#include "container/file/CodecFourCC.h"
#include "container/file/VRIX.h"
#include "platform/mfc/PropSheet.h"
#include "platform/shell/Registry.h"
#include "platform/win32/MessageBox.h"
#include "shellext/FileAccess.h"
#include "shellext/FileTimeShlExt.h"
#include "shellext/GlimpserIds.h"
#include "shellext/Registration.h"
#include "shellext/SummaryPage.h"
#include "tests/support/QtLeakSuppressions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Keyed by a control's label, or by its identifier as a decimal string where the label is empty.
// That is how Summary() stores the path box, under std::to_string(IDC_PATH).
typedef std::map<std::string, std::string> Texts;

std::string ReadAll(std::string const &path)
{
    // A file that cannot be opened reads as the empty string, so a comparison with "" holds for a
    // missing file as well as for an empty one.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(std::string const &path, std::string const &bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Makes one shell word of any text. Inside single quotes the shell gives no character but the
// quote a meaning, so a quote closes the string, adds an escaped one and opens it again: it's
// becomes 'it'\''s'.
std::string Quote(std::string const &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command line; its status, standard output and standard error.
int Shell(std::string const &command, std::string *out = nullptr, std::string *err = nullptr)
{
    // mkstemp writes the chosen names into these arrays, so they have to be writable arrays and
    // not pointers to literals.
    char o[] = "/tmp/glimpser-out-XXXXXX", e[] = "/tmp/glimpser-err-XXXXXX";
    int fo = ::mkstemp(o), fe = ::mkstemp(e);
    ::close(fo);
    ::close(fe);
    // The redirections are appended to the end of the text, so in a command made of several parts
    // they would apply to the last part alone.
    int status = std::system((command + " >" + o + " 2>" + e).c_str());
    if (out)
        *out = ReadAll(o);
    if (err)
        *err = ReadAll(e);
    ::unlink(o);
    ::unlink(e);
    // The program's own exit status, or -1 when the shell could not be started or did not end
    // normally, a value that no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// --- An independent reader of the container: packets in file order, metadata maps -----------------
std::uint32_t LE(std::string const &b, std::size_t at, unsigned width)
{
    // Little-endian, at most four bytes wide: the bytes 10 27 (hex) give 0x2710, which is 10000.
    // Nothing here checks the length, so the caller must know that at + width lies within the
    // string. The cast to unsigned char keeps bytes from 0x80 up from spreading their sign over
    // the higher bits.
    std::uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i)
        v |= std::uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return v;
}

// One packet as it lies in the file, with its header decoded and its payload left as raw bytes.
struct Packet
{
    unsigned stream;
    // Milliseconds from the start of the recording. 0xFFFFFFFF is no time but marks the packet
    // that carries a stream's header.
    std::uint32_t time;
    std::string payload;
};

// Walks the packets one after another without using the index. It stops at the first place that
// does not look like a packet or at a packet that runs past the end, and returns those read so
// far. Bytes that do not start with a container header give an empty list.
std::vector<Packet> Packets(std::string const &bytes)
{
    std::vector<Packet> packets;
    if (bytes.size() < 25 || bytes.compare(0, 4, "xirV") != 0)
        return packets;
    // The 32-bit number at offset 5 of the file header says where the first packet starts, so the
    // file header's length is not assumed.
    std::size_t at = LE(bytes, 5, 4);
    // The shortest packet header is 16 bytes, so that many must remain before any field is read.
    // The three marker bytes at offset 12 tell a packet from whatever follows the last one.
    while (at + 16 <= bytes.size() && bytes.compare(at + 12, 3, "\x62\xFF\xBB") == 0) {
        // The first byte chooses the header's length: 1 means 16 bytes, any other value 20. The
        // fields read below lie within the first 11 bytes, at the same offsets in both forms.
        std::size_t header = bytes[at] == 1 ? 16 : 20;
        std::size_t length = LE(bytes, at + 3, 4);
        // A packet whose payload is cut off by the end of the file is dropped, and the ones before
        // it are kept.
        if (at + header + length > bytes.size())
            break;
        packets.push_back({LE(bytes, at + 1, 2), LE(bytes, at + 7, 4), bytes.substr(at + header, length)});
        at += header + length;
    }
    return packets;
}

// A packed metadata map: 0, its version, then key length, key, type, 32-bit length, value.
bool Map(std::string const &p, std::map<std::string, std::string> *map)
{
    // Cleared first, so nothing of an earlier call remains. On a false return the map may still
    // hold the entries read before the bad one, so callers use it only after true.
    map->clear();
    if (p.size() < 2 || p[0] != 0)
        return false;
    // Skips the leading 0 and the version byte; the version's value is not checked.
    std::size_t at = 2;
    while (at < p.size()) {
        std::size_t k = static_cast<unsigned char>(p[at]);
        // After the key length at p[at] come k bytes of key, one of type and four of value length.
        // All of these must be present before the length is read.
        if (at + 1 + k + 5 > p.size())
            return false;
        std::string key = p.substr(at + 1, k);
        // For the key City, k is 4: the type is at at + 5, the length at at + 6 and the value at
        // at + 10. A four-byte value then puts the next entry at at + 14, which is the step 6 + k
        // + n.
        std::size_t n = LE(p, at + 2 + k, 4);
        // The value must lie wholly within the payload, because substr would otherwise shorten it
        // silently. If a key occurs twice, the later value replaces the earlier one.
        if (at + 6 + k + n > p.size())
            return false;
        (*map)[key] = p.substr(at + 6 + k, n);
        at += 6 + k + n;
    }
    return true;
}

// A file as our own reader sees it: all packets in file order, and the header map of each stream
// whose header could be parsed.
struct Recording
{
    std::map<unsigned, std::map<std::string, std::string>> headers;   // by stream
    std::vector<Packet> packets;
    // Finds a stream by one entry of its header, compared byte for byte, and returns the lowest
    // number that matches.
    unsigned Stream(const char *key, const char *value) const
    {
        for (auto const &h : headers) {
            auto it = h.second.find(key);
            if (it != h.second.end() && it->second == value)
                return h.first;
        }
        // Read() keeps headers for numbers below 254 only, so 999 cannot be mistaken for a stream
        // that was found.
        return 999;
    }
    // The file-metadata maps ever written, live and deleted, in file order.
    std::vector<std::map<std::string, std::string>> FileMetadataWrites() const
    {
        std::vector<std::map<std::string, std::string>> writes;
        // If the file has no such stream this is 999, and only packets numbered 255 can then match
        // below.
        unsigned fm = Stream("metadata type", "File metadata");
        for (Packet const &p : packets) {
            std::map<std::string, std::string> m;
            // The time test leaves out the stream's own header. Stream 255 stands for deleted
            // packets, and that number no longer says where a packet came from, so the nCameraID
            // key picks the file metadata out from the others.
            if (p.time != 0xFFFFFFFFu && (p.stream == fm || p.stream == 255) && Map(p.payload, &m) &&
                m.count("nCameraID"))
                writes.push_back(m);
        }
        return writes;
    }
};

Recording Read(std::string const &path)
{
    Recording r;
    // The packets are stored before the headers are looked for, so a stream's header may stand
    // anywhere in the file. When a stream has two headers, the later one counts.
    r.packets = Packets(ReadAll(path));
    for (Packet const &p : r.packets) {
        std::map<std::string, std::string> m;
        if (p.time == 0xFFFFFFFFu && p.stream < 254 && Map(p.payload, &m))
            r.headers[p.stream] = m;
    }
    return r;
}

// The placeholder keeps a missing key apart from a key whose value is empty. It is also longer
// than four bytes, so passing the result of a missing key to LE with width 4 stays within the
// string.
std::string Field(std::map<std::string, std::string> const &m, const char *key)
{
    auto it = m.find(key);
    return it == m.end() ? "<absent>" : it->second;
}

// --- Recordings written for the cases ----------------------------------------------------------
struct Spec
{
    float frameRate = 25;
    std::uint32_t codec = Vrix::kCodecJPEG;
    // Time of the last frame in milliseconds. The duration shown on the page follows from it:
    // 3725000 gives 01h:02m:05s.
    unsigned long last = 1000;
    // Seconds since 1970 in UTC. Entry i is written at i * 40 ms, so the clock values may lie much
    // further apart than the packets that carry them.
    std::vector<unsigned long> captureSeconds;
    std::vector<std::string> gps;
    std::map<std::string, std::string> metadata;
};

void Write(std::string const &path, Spec const &spec)
{
    Vrix::CVRIX w(path.c_str(), 7, spec.frameRate, true, false);
    // An ASSERT in a helper leaves the helper alone, not the test that called it, and it needs a
    // function returning void. After a failure here the calling test goes on and reports further
    // errors.
    ASSERT_TRUE(w.IsValid()) << path;
    w.CreateVideoStream(spec.codec, 0, 1, 1);
    // These four bytes are no JPEG image. The cases look at streams, times and metadata, so any
    // payload will do for a frame.
    unsigned char bytes[4] = {1, 2, 3, 4};
    unsigned char *pieces[1] = {bytes};
    unsigned long sizes[1] = {4};
    ASSERT_TRUE(w.WriteJPEG(0, 0, 0, local::eGray, 1, pieces, sizes));
    // An empty list means that the stream is not created at all, which differs from a stream
    // without samples. The "Not available" cases rest on this.
    if (!spec.captureSeconds.empty()) {
        w.CreateCaptureTimeStream();
        for (std::size_t i = 0; i < spec.captureSeconds.size(); ++i)
            ASSERT_TRUE(w.WriteCaptureTime(i * 40, spec.captureSeconds[i], 0));
    }
    if (!spec.gps.empty()) {
        w.CreateGPSStream();
        for (std::size_t i = 0; i < spec.gps.size(); ++i)
            ASSERT_TRUE(w.WriteGPS(i * 40, spec.gps[i].c_str()));
    }
    if (!spec.metadata.empty()) {
        Vrix::MetadataMap m;
        for (auto const &e : spec.metadata)
            m[e.first] = Vrix::KLVValue(e.second);
        ASSERT_TRUE(w.WriteFileMetaData(0, m));
    }
    // The second frame fixes the length of the recording. It comes after the side streams, whose
    // times stay small: three entries end at 80 ms.
    ASSERT_TRUE(w.WriteJPEG(spec.last, 0, 0, local::eGray, 1, pieces, sizes));
    ASSERT_TRUE(w.CommitChanges());
}

// An NMEA sentence with its checksum.
std::string Sentence(std::string const &body)
{
    // The NMEA checksum is the exclusive or of the characters between the dollar sign and the
    // asterisk, written as two hexadecimal digits. The body is therefore passed without either
    // sign.
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

std::string Utc(unsigned long seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm;
    // gmtime_r and not localtime_r, so the expected text does not depend on the time zone of the
    // machine that runs the tests.
    gmtime_r(&t, &tm);
    char b[64];
    std::snprintf(b, sizeof b, "%02dm/%02dd/%04d   %02dh:%02dm:%02ds", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

// --- Temporary homes and pages -----------------------------------------------------------------
class Glimpser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets a folder of its own, and its name is filled in by mkdtemp in this array.
        char folder[] = "/tmp/qelta-glimpser-XXXXXX";
        ASSERT_TRUE(::mkdtemp(folder));
        m_root = folder;
        for (const char *v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char *old = std::getenv(v);
            // The flag records whether the variable was set at all, so that TearDown can tell a
            // variable to unset from one to restore to an empty text.
            m_saved.emplace_back(v, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
        }
        ::mkdir((m_root + "/config").c_str(), 0700);
        ::mkdir((m_root + "/data").c_str(), 0700);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        m_boxes.clear();
        // Takes the place of the real message box, so no test waits for a user. The answer is IDOK
        // and the box is kept as "caption|text|type" for the test to examine.
        SetMessageBoxHandler([this](HWND, LPCSTR text, LPCSTR caption, UINT type) {
            m_boxes.push_back(std::string(caption) + "|" + text + "|" + std::to_string(type));
            return IDOK;
        });
    }
    void TearDown() override
    {
        // The handler set in SetUp holds a pointer to this fixture, so it has to be replaced
        // before the fixture goes away.
        SetMessageBoxHandler(MessageBoxHandler());
        for (auto const &s : m_saved) {
            if (s.second.first)
                ::setenv(s.first.c_str(), s.second.second.c_str(), 1);
            else
                ::unsetenv(s.first.c_str());
        }
        // Removed after the environment has been restored. The folder's name goes through Quote
        // like every other path handed to the shell.
        std::system(("rm -rf " + Quote(m_root)).c_str());
    }
    std::string Path(std::string const &name) const { return m_root + "/" + name; }

    // Drives the extension in the shell's order: Initialize with the selection, then AddPages,
    // then a sheet built from the pages received. If Initialize fails, its result goes to *init
    // and the sheet comes back with no pages.
    std::unique_ptr<AfxPropertySheet> Pages(std::vector<std::string> const &files, HRESULT *init = nullptr)
    {
        CFileTimeShlExt *object = new CFileTimeShlExt;
        object->AddRef();
        ShellSelection selection{files};
        HRESULT hr = object->Initialize(nullptr, &selection, nullptr);
        if (init)
            *init = hr;
        std::vector<HPROPSHEETPAGE> pages;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(object->AddPages(
                          [](HPROPSHEETPAGE page, LPARAM lParam) {
                              // The callback is a plain function pointer and so cannot capture.
                              // The vector travels through the LPARAM instead, and both casts must
                              // name the same type.
                              reinterpret_cast<std::vector<HPROPSHEETPAGE> *>(lParam)->push_back(page);
                              return TRUE;
                          },
                          reinterpret_cast<LPARAM>(&pages)),
                      S_OK);
        }
        // This gives back our reference before the sheet is used, so the pages have to hold on to
        // whatever they need from the object.
        object->Release();
        return std::unique_ptr<AfxPropertySheet>(new AfxPropertySheet(pages));
    }

    // Opens the page as the user would see it and returns its texts. When the file yields no page
    // the map is empty, and looking up any label then gives an empty text.
    Texts Summary(std::string const &file)
    {
        std::unique_ptr<AfxPropertySheet> sheet = Pages({file});
        Texts texts;
        if (sheet->PageCount() != 1)
            return texts;
        // The controls get their texts in this call, so it has to come before PageItems is read.
        sheet->InitPage(0);
        for (AfxDialogItem const &item : sheet->PageItems(0))
            texts[item.label.empty() ? std::to_string(item.id) : item.label] = item.text;
        return texts;
    }

    std::string m_root;
    // Name, whether it was set, and the old value.
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> m_saved;
    // The boxes raised in this process. Programs started through Shell() report on their standard
    // error instead.
    std::vector<std::string> m_boxes;
};

// --- Summaries ------------------------------------------------------------------------------------
TEST_F(Glimpser, SummaryOfTheExampleMatchesItsBytes)
{
    Recording r = Read(QELTA_EXAMPLE);
    ASSERT_FALSE(r.packets.empty());
    std::uint32_t last = 0;
    // The longest time among the live packets. Header packets have to be left out, since
    // 0xFFFFFFFF would otherwise always be the maximum.
    for (Packet const &p : r.packets)
        if (p.stream < 254 && p.time != 0xFFFFFFFFu && p.time > last)
            last = p.time;
    unsigned ct = r.Stream("metadata type", "Capture time metadata");
    std::vector<unsigned long> seconds;
    std::string firstGps;
    unsigned gps = r.Stream("metadata type", "GPS metadata");
    for (Packet const &p : r.packets) {
        std::map<std::string, std::string> m;
        // Packets whose payload is not a metadata map, such as video frames, are passed over here.
        if (p.time == 0xFFFFFFFFu || !Map(p.payload, &m))
            continue;
        if (p.stream == ct)
            seconds.push_back(LE(m["S"], 0, static_cast<unsigned>(std::min<std::size_t>(4, m["S"].size()))));
        if (p.stream == gps && firstGps.empty())
            firstGps = m["gps sentence"];
    }
    ASSERT_FALSE(seconds.empty());
    // at() throws when the file has no such write, which fails the test here and avoids reading an
    // element that does not exist.
    std::map<std::string, std::string> fm = r.FileMetadataWrites().at(0);
    float rate = 0;
    // The value holds the raw bytes of a float, so they are copied and not converted as a number.
    std::memcpy(&rate, fm["framerate"].data(), 4);
    char expectRate[32], expectDuration[32];
    std::snprintf(expectRate, sizeof expectRate, "%.1ffps", rate);
    // The operators work from left to right. For 3725000 ms the hours are 1, the minutes 3725 %
    // 3600 / 60 = 2 and the seconds 3725 % 60 = 5.
    std::snprintf(expectDuration, sizeof expectDuration, "%02uh:%02um:%02us", last / 3600000, last / 1000 % 3600 / 60,
                  last / 1000 % 60);
    // Lens 0's stream header names the codec by its four characters, first in the top byte.
    std::string codec = "?";
    for (auto const &h : r.headers)
        if (Field(h.second, "stream type") == "video" && LE(Field(h.second, "CCD"), 0, 4) == 0)
            codec = LE(Field(h.second, "codec"), 0, 4) == Vrix::kCodecJPEG ? "JPEG" : "other";

    std::string out;
    ASSERT_EQ(Shell(std::string(QELTA_GLIMPSER) + " --summary " + QELTA_EXAMPLE, &out), 0);
    std::string expected = std::string("Valid file: Yes\n") + "Capture start: " + Utc(seconds.front()) +
                           "\nCapture end: " + Utc(seconds.back()) + "\nCapture duration: " + expectDuration +
                           // The example's GPS sentences are GGA, not RMC: no start position.
                           "\nStart location: " + (firstGps.compare(0, 6, "$GPRMC") == 0 ? "?" : "Not available") +
                           "\nCodec: " + codec + "\nFrame rate: " + expectRate +
                           "\nCollector: Not available\nMission: Not available\nCity: Not available\n"
                           "Country: Not available\nComments: Not available\n";
    // The whole output is compared, so the order of the lines and the absence of any other line
    // are tested too.
    EXPECT_EQ(out, expected);
}

TEST_F(Glimpser, SummaryFieldsTable)
{
    // NMEA packs degrees and minutes together: 4807.038 is 48 degrees and 07.038 minutes, and
    // 01131.000 is 11 degrees and 31 minutes, with three digits for the degrees of longitude.
    std::string rmc = Sentence("GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W");
    // Near the limits of the format: zero degrees must keep both digits, and the southern and
    // western letters must come through.
    std::string south = Sentence("GPRMC,000000,A,0003.500,S,17959.999,W,0.0,0.0,010100,003.1,W");
    // The checksum is correct and the latitude is there, so the empty longitude alone is what
    // leaves the start location "Not available".
    std::string noLongitude = Sentence("GPRMC,123519,A,4807.038,N,,,022.4,084.4,230394,003.1,W");
    struct Case
    {
        const char *name;
        Spec spec;
        // Only the fields named here are compared; a row says nothing about the others.
        Texts expected;
    };
    Spec camera;
    camera.frameRate = 7.5f;
    // The last value is 3600 seconds after the first, while the packets lie within one second.
    // Capture end must therefore show the next day at 00h:31m:30s, and the duration, taken from
    // packet times, must still be one second.
    camera.captureSeconds = {1234567890, 1234567891, 1234571490};
    // Two positions, of which the page has to show the first.
    camera.gps = {rmc, south};
    camera.metadata = {{"Collector", "Ann"}, {"Comments", "a\r\nb"}};
    Spec hour, hundred, thirty, unknown, qe10, fmp4, mjpg, south1, noLon;
    hour.last = 3725000;
    // The hours are not wrapped into days or cut to two digits: 360000000 ms must read
    // 100h:00m:00s.
    hundred.last = 100ul * 3600000;
    thirty.frameRate = 30;
    unknown.codec = Vrix::FourCC("ABCD");
    qe10.codec = Vrix::kCodecQe10;
    fmp4.codec = Vrix::kCodecFMP4;
    mjpg.codec = Vrix::kCodecMJPG;
    south1.gps = {south};
    noLon.gps = {noLongitude};
    // The bytes C2 B0 are the degree sign in UTF-8. The space after them also ends the hexadecimal
    // escape, which would otherwise take in the digits of the minutes.
    const Case cases[] = {
        {"camera", camera,
         {{"Valid file:", "Yes"},
          {"Capture start:", "02m/13d/2009   23h:31m:30s"},
          {"Capture end:", "02m/14d/2009   00h:31m:30s"},
          {"Capture duration:", "00h:00m:01s"},
          {"Start location:", "48\xC2\xB0 07.038' N   011\xC2\xB0 31.000' E"},
          {"Codec:", "JPEG"},
          {"Frame rate:", "7.5fps"},
          {"Collector:", "Ann"},
          {"Comments:", "a\r\nb"},
          {"Mission:", "Not available"}}},
        {"hour", hour, {{"Capture duration:", "01h:02m:05s"}, {"Capture start:", "Not available"}}},
        {"hundred", hundred, {{"Capture duration:", "100h:00m:00s"}}},
        {"thirty", thirty, {{"Frame rate:", "30.0fps"}}},
        {"unknown", unknown, {{"Codec:", "Not available"}}},
        {"qe10", qe10, {{"Codec:", "QELTA10_MPEG4"}}},
        {"fmp4", fmp4, {{"Codec:", "FFMPEG_MPEG4"}}},
        {"mjpg", mjpg, {{"Codec:", "FFMPEG_MJPEG"}}},
        {"south", south1, {{"Start location:", "00\xC2\xB0 03.500' S   179\xC2\xB0 59.999' W"}}},
        {"nolon", noLon, {{"Start location:", "Not available"}}},
    };
    for (Case const &c : cases) {
        std::string path = Path(std::string(c.name) + ".vrix");
        Write(path, c.spec);
        Texts texts = Summary(path);
        for (auto const &e : c.expected)
            EXPECT_EQ(texts[e.first], e.second) << c.name << " " << e.first;
        // The path box has no label, so it is found under its identifier.
        EXPECT_EQ(texts[std::to_string(IDC_PATH)], path) << c.name;
    }
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_boxes.empty()) << m_boxes.front();
}

TEST_F(Glimpser, PageTitlesAndAFileThatIsNotARecording)
{
    // The limit is 24 characters without the extension. This name has 30 and is cut to 21 plus
    // three dots; the one on the next line has exactly 24 and stays whole.
    EXPECT_EQ(SummaryPageTitle("/a/b/abcdefghijklmnopqrstuvwxyz0123.vrix"), "abcdefghijklmnopqrstu...");
    EXPECT_EQ(SummaryPageTitle("/a/b/abcdefghijklmnopqrstuvwx.vrix"), "abcdefghijklmnopqrstuvwx");
    // The dot belongs to the folder, so it must not be taken for the start of an extension.
    EXPECT_EQ(SummaryPageTitle("/a.b/name"), "name");
    std::string thirty = Path("abcdefghijklmnopqrstuvwxyz0123.vrix");
    Write(thirty, Spec());
    EXPECT_EQ(Pages({thirty})->PageTitle(0), "abcdefghijklmnopqrstu...");

    // Not a container: the open's message in the box, the path still shown, the template's texts.
    std::string bad = Path("bad.vrix");
    WriteAll(bad, "not a recording");
    Texts texts = Summary(bad);
    // An ASSERT, because the next line reads the first element.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], "Qelta|CFileAccess::Open(...): File is invalid, " + bad + "|" + std::to_string(MB_ICONERROR));
    EXPECT_EQ(texts[std::to_string(IDC_PATH)], bad);
    EXPECT_EQ(texts["Valid file:"], "No");
    // Empty, where a valid recording without the entry would show "Not available".
    EXPECT_EQ(texts["Collector:"], "");
}

// --- Edits -------------------------------------------------------------------------------------------
TEST_F(Glimpser, ApplyWritesAllFiveFieldsEachInItsOwnWriteInOrder)
{
    std::string path = Path("edit.vrix");
    Spec spec;
    spec.metadata = {{"Collector", "c0"}, {"Mission", "m0"}, {"City", "t0"}, {"Country", "n0"}, {"Comments", "x0"}};
    Write(path, spec);
    // Counted and not assumed, because the writer may have put in metadata of its own besides the
    // entries given above.
    std::size_t before = Read(path).FileMetadataWrites().size();
    {
        std::unique_ptr<AfxPropertySheet> sheet = Pages({path});
        sheet->InitPage(0);
        // Filling the controls must not count as an edit, or the sheet would offer to apply
        // changes that nobody made.
        EXPECT_FALSE(sheet->IsChanged());
        // Typed in the reverse of the page's order, so the order of the writes checked below
        // cannot come from the order of typing.
        const std::pair<int, const char *> edits[] = {{IDC_COMMENTS, "x1"},
                                                      {IDC_COUNTRY, "n1"}, {IDC_CITY, "t1"}, {IDC_MISSION, "m1"},
                                                      {IDC_COLLECTOR, "c1"}};
        for (auto const &e : edits)
            EXPECT_TRUE(sheet->TypeText(0, e.first, e.second));
        // 304 characters with a line break, well beyond 259. It replaces the comment typed in the
        // loop, so the text present at Apply is the one that counts.
        std::string longComment = "x1\r\n" + std::string(300, 'z');
        EXPECT_TRUE(sheet->TypeText(0, IDC_COMMENTS, longComment));
        EXPECT_TRUE(sheet->IsChanged());
        EXPECT_TRUE(sheet->Apply());
    }
    EXPECT_TRUE(m_boxes.empty());
    // Through the container object.
    {
        Vrix::CVRIX file(path.c_str(), false, true, nullptr);
        std::vector<Vrix::FileMetaDataHolder> entries = file.GetFileMetaDataEntries();
        // One live entry, although our reader counts five more writes: each new one replaces its
        // predecessor, which stays in the file as a deleted packet.
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].GetValue("Collector"), "c1");
        EXPECT_EQ(entries[0].GetValue("Mission"), "m1");
        EXPECT_EQ(entries[0].GetValue("City"), "t1");
        EXPECT_EQ(entries[0].GetValue("Country"), "n1");
        EXPECT_EQ(entries[0].GetValue("Comments"), "x1\r\n" + std::string(300, 'z'));   // not cut at 259
    }
    // By our reader: five new writes, the k-th carrying the first k fields in the page's order.
    std::vector<std::map<std::string, std::string>> writes = Read(path).FileMetadataWrites();
    // An ASSERT again, since the loop below indexes up to before + 4.
    ASSERT_EQ(writes.size(), before + 5);
    const char *order[] = {"Collector", "Mission", "City", "Country", "Comments"};
    const char *old[] = {"c0", "m0", "t0", "n0", "x0"};
    const std::string now[] = {"c1", "m1", "t1", "n1", "x1\r\n" + std::string(300, 'z')};
    // For k = 1 the write must hold c1 and m1 beside the old t0, n0 and x0, which shows that each
    // write starts from the one before it.
    for (int k = 0; k < 5; ++k)
        for (int f = 0; f < 5; ++f)
            EXPECT_EQ(Field(writes[before + k], order[f]), f <= k ? now[f] : std::string(old[f])) << k << " " << f;

    // Only the comments edited: still five writes.
    {
        std::unique_ptr<AfxPropertySheet> sheet = Pages({path});
        sheet->InitPage(0);
        sheet->TypeText(0, IDC_COMMENTS, "only");
        sheet->Apply();
    }
    // Five writes from the first Apply and five from this one, the four unchanged fields included.
    EXPECT_EQ(Read(path).FileMetadataWrites().size(), before + 10);
    EXPECT_EQ(Summary(path)["Comments:"], "only");
    EXPECT_EQ(Summary(path)["Collector:"], "c1");
}

TEST_F(Glimpser, AFileWithoutFileMetadata)
{
    std::string path = Path("bare.vrix");
    Write(path, Spec());
    {
        Vrix::CVRIX file(path.c_str(), true, true, nullptr);
        ASSERT_TRUE(file.IsValid());
        // A new recording already has a file metadata sample at time 0, even when the Spec names
        // no entries. It is deleted here to get a file with none.
        file.DeleteSample(file.GetFileMetadataStreamID(), 0);
        file.CommitChanges();
    }
    CFileAccess access;
    ASSERT_TRUE(access.Open(path, false));
    std::string text;
    // A missing entry is not an error: the getter succeeds and gives the placeholder text.
    EXPECT_TRUE(access.GetCollector(text));
    EXPECT_EQ(text, "Not available");
    EXPECT_TRUE(access.GetComments(text));
    EXPECT_EQ(text, "Not available");
    access.Close();
    // The second argument asks for write access, which the setter needs.
    ASSERT_TRUE(access.Open(path, true));
    // There is no entry to change, so the setter has to create the file metadata itself.
    EXPECT_TRUE(access.SetCity(std::string("Bergen"))) << access.GetLastMessage();
    access.Close();
    // Opened again for reading, so that the city comes back from the file and not from the object
    // that wrote it.
    ASSERT_TRUE(access.Open(path, false));
    EXPECT_TRUE(access.GetCity(text));
    EXPECT_EQ(text, "Bergen");
    // Without a file open every answer is the sanity check's.
    access.Close();
    EXPECT_FALSE(access.GetCity(text));
    EXPECT_EQ(access.GetLastMessage(), "CFileAccess::SanityCheck(), there is no Vrix file open.");
    EXPECT_FALSE(access.SetCity(std::string("x")));
}

TEST_F(Glimpser, ViewingAFileWithADamagedIndexLeavesItsBytes)
{
    std::string path = Path("damaged.vrix");
    Spec spec;
    spec.metadata = {{"City", "Oslo"}};
    Write(path, spec);
    std::string bytes = ReadAll(path);
    // The index offset points past the end: the reader rebuilds the index in memory.
    for (int i = 9; i < 17; ++i)
        bytes[i] = '\x7F';
    WriteAll(path, bytes);
    // Opens the file for viewing, where the rebuilt index must not be written back. The comparison
    // of all bytes below tests just that.
    Texts texts = Summary(path);
    EXPECT_EQ(texts["Valid file:"], "Yes");
    EXPECT_EQ(texts["City:"], "Oslo");
    EXPECT_EQ(ReadAll(path), bytes);
    // Applying is a modification: the file then carries its index again and the edit.
    {
        std::unique_ptr<AfxPropertySheet> sheet = Pages({path});
        sheet->InitPage(0);
        sheet->TypeText(0, IDC_CITY, "Bergen");
        sheet->Apply();
    }
    EXPECT_NE(ReadAll(path), bytes);
    EXPECT_EQ(Summary(path)["City:"], "Bergen");
}

TEST_F(Glimpser, AReadOnlyFileShowsItsSummaryAndReportsTheFailedApply)
{
    // mkdtemp creates its folder for the owner alone. Both folders are opened to others here,
    // because a program running as nobody could not reach the file otherwise.
    std::string folder = Path("ro");
    ::mkdir(folder.c_str(), 0755);
    ::chmod(m_root.c_str(), 0755);
    std::string path = folder + "/ro.vrix";
    Spec spec;
    spec.metadata = {{"City", "Oslo"}};
    Write(path, spec);
    ::chmod(path.c_str(), 0444);
    // Taken after the mode is changed, to show below that the refused edit left the contents
    // alone.
    std::string bytes = ReadAll(path);
    // Root may write any file: the program runs as nobody then.
    std::string as = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The assignment stands before the command, so the shell puts it into the environment of
    // setpriv, which hands it on to the program.
    std::string logs = "QELTA_STILLROOM_LOGS=" + folder + " ";
    std::string out, err;
    ASSERT_EQ(Shell(logs + as + QELTA_GLIMPSER + " --summary " + Quote(path), &out, &err), 0) << err;
    EXPECT_NE(out.find("City: Oslo\n"), std::string::npos) << out;
    // Status 1 stands for a file that could not be opened as asked, here for writing; a wrong
    // argument gives 2, as the next test shows.
    EXPECT_EQ(Shell(logs + as + QELTA_GLIMPSER + " --set City=Bergen " + Quote(path), &out, &err), 1);
    EXPECT_NE(err.find("Qelta: CFileAccess::Open(...): File is invalid, " + path), std::string::npos) << err;
    EXPECT_EQ(ReadAll(path), bytes);
}

TEST_F(Glimpser, SetFromTheCommandLine)
{
    std::string path = Path("set.vrix");
    Write(path, Spec());
    std::string out, err;
    // The second field is written in lower case and holds a space: names are matched without
    // regard to case, and the inner quotes keep name and value in one argument.
    ASSERT_EQ(Shell(std::string(QELTA_GLIMPSER) + " --set Mission=Survey 'comments=a b' " + Quote(path), &out, &err), 0)
        << err;
    ASSERT_EQ(Shell(std::string(QELTA_GLIMPSER) + " --summary " + Quote(path), &out, &err), 0);
    EXPECT_NE(out.find("Mission: Survey\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Comments: a b\n"), std::string::npos) << out;
    // An unknown field name is an error of usage, told apart by status 2 from the failure with the
    // file on the next line.
    EXPECT_EQ(Shell(std::string(QELTA_GLIMPSER) + " --set Owner=x " + Quote(path), &out, &err), 2);
    EXPECT_EQ(Shell(std::string(QELTA_GLIMPSER) + " --summary " + Quote(Path("none.txt")), &out, &err), 1);
}

// --- Selection and icons -----------------------------------------------------------------------------
TEST_F(Glimpser, SelectionRules)
{
    std::vector<std::string> many;
    for (int i = 0; i < 150; ++i) {
        many.push_back(Path("f" + std::to_string(i) + ".vrix"));
        // The contents are no recording. Pages are offered by name and kind of file alone, and the
        // file is not opened as a container until its page is filled.
        WriteAll(many.back(), "x");
    }
    // The selection is cut at 100 pages; the 50 files beyond that are left out without an error.
    EXPECT_EQ(Pages(many)->PageCount(), 100u);
    EXPECT_EQ(*GlimpserPageLockCounter(), 0u);   // every page released with its sheet

    WriteAll(Path("UP.VRIX"), "x");
    WriteAll(Path("a.vrix.bak"), "x");
    WriteAll(Path("noext"), "x");
    ::mkdir(Path("x.vrix").c_str(), 0700);
    ::mkdir(Path("d.e").c_str(), 0700);
    struct Case
    {
        std::string path;
        bool kept;
    };
    // The extension is compared without regard to case and must be the last one in the name, a
    // folder does not count, and a dot in a parent folder is not an extension.
    const Case cases[] = {{Path("UP.VRIX"), true}, {Path("a.vrix.bak"), false}, {Path("x.vrix"), false},
                          {Path("noext"), false},  {Path("d.e/name"), false}};
    for (Case const &c : cases) {
        HRESULT hr = S_OK;
        EXPECT_EQ(Pages({c.path}, &hr)->PageCount(), c.kept ? 1u : 0u) << c.path;
        // Initialize fails when nothing in the selection is kept, so the shell asks for no pages
        // at all.
        EXPECT_EQ(hr, c.kept ? S_OK : E_FAIL) << c.path;
    }
    CFileTimeShlExt *object = new CFileTimeShlExt;
    object->AddRef();
    EXPECT_EQ(object->Initialize(nullptr, nullptr, nullptr), E_INVALIDARG);
    void *p = nullptr;
    EXPECT_EQ(object->QueryInterface(IID_IExtractIconA, &p), S_OK);
    // QueryInterface returned a reference of its own, which has to be given back apart from the
    // one taken by AddRef.
    static_cast<IUnknown *>(p)->Release();
    UINT count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(object->ReplacePage(0, nullptr, 0), E_NOTIMPL);
    // S_FALSE tells the shell to load the icon itself from the location that GetIconLocation
    // names.
    EXPECT_EQ(object->Extract(nullptr, 0, nullptr, nullptr, 0), S_FALSE);
    object->Release();
}

// Builds a container header of zeros with the magic, the version at byte 4 and the flag at byte
// 17, then cuts it to the length asked for. The magic must have exactly four characters, or the
// bytes after it would shift.
std::string Header(unsigned char version, unsigned char byte17, const char *magic = "xirV", std::size_t length = 25)
{
    std::string h(25, '\0');
    h.replace(0, 4, magic);
    h[4] = static_cast<char>(version);
    h[17] = static_cast<char>(byte17);
    return h.substr(0, length);
}

TEST_F(Glimpser, IconIndexFromTheHeaderFlag)
{
    struct Case
    {
        const char *name;
        std::string bytes;
        int index;
        int check;
    };
    // Only the lowest bit of byte 17 counts, and only in version 1: 0xFE gives icon 0, as does
    // version 0 with the bit set. The check returns -1 for a wrong magic and -2 for version 2. The
    // short file ends just before byte 17.
    const Case cases[] = {
        {"flagged", Header(1, 1), 1, 0},       {"plain", Header(1, 0), 0, 0},
        {"other bits", Header(1, 0xFE), 0, 0}, {"version 0, odd byte 17", Header(0, 1), 0, 0},
        {"version 2", Header(2, 1), 0, -2},    {"no magic", Header(1, 1, "RIFF"), 0, -1},
        {"short", Header(1, 1, "xirV", 17), 0, 0},
    };
    for (Case const &c : cases) {
        std::string path = Path(std::string(c.name) + ".vrix");
        WriteAll(path, c.bytes);
        // Zeros fill what a short file leaves out, so its 17 bytes still pass the check with the
        // flag read as 0.
        unsigned char header[25] = {0};
        std::memcpy(header, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(CheckContainerHeader(header), c.check) << c.name;
        // This object lives on the stack and ends with its scope, unlike those made with new,
        // which their last Release ends. That is why the AddRef has no matching Release here.
        CFileTimeShlExt object;
        object.AddRef();
        object.Load(path.c_str(), 0);
        char file[512];
        int index = -1;
        // A value other than the expected 0, like the -1 above, so the checks show that the call
        // really sets both.
        UINT flags = 7;
        EXPECT_EQ(object.GetIconLocation(0, file, sizeof file, &index, &flags), S_OK);
        EXPECT_EQ(index, c.index) << c.name;
        EXPECT_EQ(flags, 0u);
    }
    // A file that is not there keeps icon 0; the module's path is cut to the room and terminated.
    CFileTimeShlExt object;
    object.AddRef();
    object.Load(Path("missing.vrix").c_str(), 0);
    // Room for five characters and the terminator. The filling with x makes a missing terminator
    // visible.
    char file[6];
    std::memset(file, 'x', sizeof file);
    int index = -1;
    UINT flags = 0;
    EXPECT_EQ(object.GetIconLocation(0, file, sizeof file, &index, &flags), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(file[5], '\0');
    // The address of a function of the extension finds the module it was linked into, which in
    // this test is the test program itself.
    EXPECT_EQ(std::string(file), ModulePathOf(reinterpret_cast<const void *>(&CheckContainerHeader)).substr(0, 5));
}

// --- Registration ------------------------------------------------------------------------------------
std::string QueryText(const char *key, const char *name, HKEY root = HKEY_CLASSES_ROOT)
{
    HKEY k = nullptr;
    // A missing key and a missing value give different texts, and both differ from the empty text
    // of a value that is there.
    if (RegOpenKeyExA(root, key, 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return "<no key>";
    char buffer[1024];
    DWORD size = sizeof buffer;
    LSTATUS s = RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE *>(buffer), &size);
    RegCloseKey(k);
    // The stored size counts the terminating zero, so the text is cut there; strnlen keeps to the
    // size when there is none.
    return s == ERROR_SUCCESS ? std::string(buffer, strnlen(buffer, size)) : "<no value>";
}

// Creates the key if needed and sets one text value under the classes root; a null name means the
// key's default value.
void SetText(const char *key, const char *name, const char *value)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The length includes the terminating zero, as REG_SZ data requires.
    ASSERT_EQ(RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value),
                             static_cast<DWORD>(std::strlen(value) + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(Glimpser, RegistrationChecksFirstAndRollsBack)
{
    const std::string module = QELTA_GLIMPSER_MODULE;
    const std::string clsid = GuidToString(CLSID_FileTimeShlExt);
    // No file type for .vrix: the error of reading it, and nothing written at all.
    EXPECT_EQ(RegisterGlimpser(module), static_cast<HRESULT>(0x80070002u));
    EXPECT_EQ(ReadAll(RegistryFilePath()), "");
    ClassEntry entry;
    // An entry for the class may exist elsewhere on the machine, so only one that names this
    // module would count as written by the call.
    EXPECT_FALSE(FindClassEntry(CLSID_FileTimeShlExt, &entry) && entry.module == module);

    // Links the extension to a file type and gives that type an icon, the state that registration
    // needs to find and later has to restore.
    SetText(".vrix", nullptr, "QeltaSphericalVideo");
    SetText("QeltaSphericalVideo\\DefaultIcon", nullptr, "/opt/quillon,1");
    // A failure part-way (the class file cannot be written: its folder is a file) leaves the
    // registry as it was.
    std::string before = ReadAll(RegistryFilePath());
    // A plain file in the place of a folder makes the write fail even for root, which a change of
    // permissions would not.
    WriteAll(m_root + "/data/qelta", "in the way");
    EXPECT_EQ(RegisterGlimpser(module), SELFREG_E_CLASS);
    EXPECT_EQ(ReadAll(RegistryFilePath()), before);
    ::unlink((m_root + "/data/qelta").c_str());

    ASSERT_EQ(RegisterGlimpser(module), S_OK);
    ASSERT_TRUE(FindClassEntry(CLSID_FileTimeShlExt, &entry));
    EXPECT_EQ(entry.progId, kProgId);
    EXPECT_EQ(entry.module, module);
    EXPECT_TRUE(IsTypeLibRegistered(LIBID_FileTimeShlExt, 1, 0));
    std::string ck = "CLSID\\" + clsid;
    EXPECT_EQ(QueryText(ck.c_str(), nullptr), kClassName);
    EXPECT_EQ(QueryText((ck + "\\InprocServer32").c_str(), nullptr), module);
    EXPECT_EQ(QueryText((ck + "\\InprocServer32").c_str(), "ThreadingModel"), "Apartment");
    EXPECT_EQ(QueryText((ck + "\\ProgID").c_str(), nullptr), kProgId);
    EXPECT_EQ(QueryText((ck + "\\VersionIndependentProgID").c_str(), nullptr), kVersionIndependentProgId);
    EXPECT_EQ(QueryText((ck + "\\TypeLib").c_str(), nullptr), GuidToString(LIBID_FileTimeShlExt));
    EXPECT_EQ(QueryText("FileTimeShlExt.IFileTimeShlExt\\CurVer", nullptr), kProgId);
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\ShellEx\\IconHandler", nullptr), clsid);
    // Empty but present: the class identifier is the name of the key itself, so the value has
    // nothing to add.
    EXPECT_EQ(QueryText(("QeltaSphericalVideo\\ShellEx\\PropertySheetHandlers\\" + clsid).c_str(), nullptr), "");
    EXPECT_EQ(QueryText("*", nullptr), "<no key>");   // not a handler of every file
    EXPECT_EQ(QueryText(kApprovedKey, clsid.c_str(), HKEY_LOCAL_MACHINE), kApprovalText);
    // %1 stands for the file itself, which leaves the choice of icon to the handler. The icon that
    // was there before is kept under a second value for unregistering.
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\DefaultIcon", nullptr), "%1");
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\DefaultIcon", kSavedIconValue), "/opt/quillon,1");
    // Twice: the first saved icon stays.
    ASSERT_EQ(RegisterGlimpser(module), S_OK);
    // By now the default icon is already %1. Saving it again would overwrite the original, and
    // unregistering could not bring that back.
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\DefaultIcon", kSavedIconValue), "/opt/quillon,1");

    ASSERT_EQ(UnregisterGlimpser(), S_OK);
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\DefaultIcon", nullptr), "/opt/quillon,1");
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\DefaultIcon", kSavedIconValue), "<no value>");
    EXPECT_EQ(QueryText(ck.c_str(), nullptr), "<no key>");
    // The whole ShellEx key has to go, not just the values that registration put below it.
    EXPECT_EQ(QueryText("QeltaSphericalVideo\\ShellEx", nullptr), "<no key>");
    EXPECT_EQ(QueryText(kApprovedKey, clsid.c_str(), HKEY_LOCAL_MACHINE), "<no value>");
    EXPECT_FALSE(FindClassEntry(CLSID_FileTimeShlExt, &entry) && entry.module == module);
    EXPECT_FALSE(IsTypeLibRegistered(LIBID_FileTimeShlExt, 1, 0));
}

TEST_F(Glimpser, RegisterInstallsTheThumbnailerWhosePngImageMagickReads)
{
    std::string env = "XDG_CONFIG_HOME=" + Quote(m_root + "/config") + " XDG_DATA_HOME=" + Quote(m_root + "/data") +
                      " ";
    std::string glimpser = env + QELTA_GLIMPSER;
    std::string out, err;
    ASSERT_EQ(Shell(glimpser + " --register", &out, &err), 0) << err;
    std::string data = m_root + "/data";
    std::string thumbnailer = ReadAll(data + "/thumbnailers/glimpser.thumbnailer");
    // The program's path is in quotes so that a folder with a space works; %i, %o and %s are
    // replaced by the input, the output and the size.
    EXPECT_NE(thumbnailer.find("Exec=\"" + std::string(QELTA_GLIMPSER) + "\" --thumbnail %i %o %s\n"), std::string::npos)
        << thumbnailer;
    EXPECT_NE(thumbnailer.find("MimeType=application/x-vrix;"), std::string::npos);
    std::string desktop = data + "/applications/glimpser.desktop";
    // The validator is not installed everywhere, so its check is skipped where the shell cannot
    // find it.
    if (Shell("command -v desktop-file-validate") == 0) {
        EXPECT_EQ(Shell("desktop-file-validate " + Quote(desktop), &out, &err), 0) << out << err;
    }
    EXPECT_EQ(QueryText(".vrix", nullptr), "QeltaSphericalVideo");
    ClassEntry entry;
    EXPECT_TRUE(FindClassEntry(CLSID_FileTimeShlExt, &entry));

    // The recording's MIME type by name and by magic, where the desktop's tools are there.
    std::string flagged = Path("flagged.vrix");
    Write(flagged, Spec());
    {
        std::string bytes = ReadAll(flagged);
        // Sets by hand the flag at byte 17 that selects the other icon, since Write() leaves it
        // clear.
        bytes[17] = 1;
        WriteAll(flagged, bytes);
    }
    std::string plain = Path("plain.vrix");
    Write(plain, Spec());
    struct Case
    {
        std::string file;
        unsigned size;
        const char *colour;
    };
    // The colour expected at one point tells the two pictures apart; the third row shows that the
    // flagged one is also drawn at another size.
    const Case cases[] = {{flagged, 96, "240,128,32"}, {plain, 96, "48,112,208"}, {flagged, 256, "240,128,32"}};
    for (Case const &c : cases) {
        std::string png = Path("thumb.png");
        ::unlink(png.c_str());
        ASSERT_EQ(Shell(glimpser + " --thumbnail " + Quote(c.file) + " " + Quote(png) + " " + std::to_string(c.size),
                      &out, &err),
                  0)
            << err;
        // The probe point grows with the picture: (30, 40) at size 96 becomes (80, 106) at 256,
        // where integer division drops the fraction of 106.67.
        unsigned x = c.size * 30 / 96, y = c.size * 40 / 96;
        ASSERT_EQ(Shell("identify -format '%m %w %h %[pixel:p{" + std::to_string(x) + "," + std::to_string(y) + "}]' " +
                          Quote(png),
                      &out, &err),
                  0)
            << err;
        // Cuts the output at its third space. The first is at position 3, so the search from 4
        // finds the one after the width and the next search the one after the height, leaving for
        // example "PNG 96 96".
        EXPECT_EQ(out.substr(0, out.find(' ', out.find(' ', 4) + 1)), "PNG " + std::to_string(c.size) + " " +
                                                                         std::to_string(c.size))
            << out;
        // Looks for the three numbers alone, so it does not matter how ImageMagick names the
        // colour space around them.
        EXPECT_NE(out.find(c.colour), std::string::npos) << out;
    }
    EXPECT_EQ(Shell(glimpser + " --thumbnail " + Quote(plain) + " " + Quote(Path("t.png")) + " 0", &out, &err), 2);

    ASSERT_EQ(Shell(glimpser + " --unregister", &out, &err), 0) << err;
    struct stat st;
    // A result other than 0 from stat means that the file is gone.
    EXPECT_NE(::stat((data + "/thumbnailers/glimpser.thumbnailer").c_str(), &st), 0);
    EXPECT_NE(::stat(desktop.c_str(), &st), 0);
    EXPECT_NE(::stat((data + "/mime/packages/glimpser-vrix.xml").c_str(), &st), 0);
}

// --- The dialog ----------------------------------------------------------------------------------------
TEST_F(Glimpser, ThePageAsAQtDialog)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string path = Path("dialog.vrix");
    Spec spec;
    spec.last = 3725000;
    spec.metadata = {{"City", "Oslo"}};
    Write(path, spec);
    std::unique_ptr<AfxPropertySheet> sheet = Pages({path});
    // Shows that the hook was called; without it the checks inside could be skipped and the test
    // would still pass.
    bool ran = false;
    // Runs while DoModal is showing the dialog, so it has to press a button itself or the dialog
    // would stay open. It refers to local variables, and is taken away again after the dialog for
    // that reason.
    AfxPropertySheet::SetShownHook([&](AfxPropertySheet &s) {
        ran = true;
        EXPECT_EQ(s.WidgetText(0, IDC_DURATION), "01h:02m:05s");
        EXPECT_EQ(s.WidgetText(0, IDC_VALID), "Yes");
        EXPECT_EQ(s.WidgetText(0, IDC_CITY), "Oslo");
        EXPECT_EQ(s.WidgetText(0, IDC_PATH), path);
        // Nothing has been typed yet, so Apply must be disabled; the typing below is what enables
        // it.
        EXPECT_FALSE(s.IsApplyEnabled());
        EXPECT_TRUE(s.WidgetTypeText(0, IDC_CITY, "Bergen"));
        EXPECT_TRUE(s.IsApplyEnabled());
        // OK applies the edit as well as closing the dialog, which the last reading of the city
        // confirms.
        EXPECT_TRUE(s.PressButton(IDOK));
    });
    EXPECT_EQ(sheet->DoModal("dialog Properties"), IDOK);
    AfxPropertySheet::SetShownHook(nullptr);
    EXPECT_TRUE(ran);
    // The sheet and its pages are gone before the file is opened again, so the city shown next is
    // read from the file.
    sheet.reset();
    EXPECT_EQ(Summary(path)["City:"], "Bergen");
    EXPECT_TRUE(m_boxes.empty());
}

}  // namespace
