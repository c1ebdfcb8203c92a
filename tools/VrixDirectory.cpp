/*
 * Turns a recording into a text listing or one JSON document. Both entry points open a CVRIX
 * through QuietDirectory and walk its lens, metadata, audio and user data streams; the JSON one
 * also opens a CVRIXFile on the same path for packet times, sizes and flags. Small converters
 * swallow VrixError, so a damaged entry costs its own value and not the whole output. Texts from
 * the recording pass through Utf8 or FourCC before they enter the JSON, because the library's dump
 * throws on invalid UTF-8.
 */
#include "tools/VrixDirectory.h"

#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/DebugOutput.h"
#include "core/Logger.h"
#include "core/NoTime.h"
#include "tools/VrixMessages.h"

#include <boost/shared_ptr.hpp>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Keys in the order they are written, as a reader of the document expects them.
using Json = nlohmann::ordered_json;

using local::kNoTime;

std::string FourCC(unsigned long codec)
{
    std::string s;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((codec >> shift) & 0xFF);
        s += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return s;
}

// JSON text is UTF-8: text that is not valid UTF-8 is taken as Latin-1, byte by byte.
std::string Utf8(std::string const &text)
{
    auto valid = [&text]() {
        for (std::size_t i = 0; i < text.size();) {
            unsigned char const c = static_cast<unsigned char>(text[i]);
            // n is the number of continuation bytes the lead byte announces: 0xC3 gives 1, 0xE2
            // gives 2, 0xF0 gives 3. The value 4 marks a byte that cannot lead, such as a stray
            // 0x80.
            std::size_t const n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
            // The last byte read below is text[i + n], so a sequence cut off by the end of the
            // text fails here. For n of 0 the added 1 keeps the final character from failing.
            if (n == 4 || i + n >= text.size() + (n == 0))
                return false;
            // The mask keeps the lead byte's payload: five, four or three bits for n of 1, 2 or 3.
            // C3 A9 starts with 3 and becomes 3 << 6 | 0x29 = 0xE9.
            std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
            for (std::size_t k = 1; k <= n; ++k) {
                unsigned char const d = static_cast<unsigned char>(text[i + k]);
                if ((d >> 6) != 2)
                    return false;
                cp = (cp << 6) | (d & 0x3F);
            }
            // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
            static std::uint32_t const least[] = {0, 0x80, 0x800, 0x10000};
            // C0 AF decodes to 0x2F, which is under the least value 0x80 for two bytes, and is
            // refused.
            if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
                return false;
            i += n + 1;
        }
        return true;
    };
    // One bad sequence sends the whole text down the Latin-1 path, so valid multi-byte characters
    // beside it are then converted byte by byte as well.
    if (valid())
        return text;
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // Latin-1 bytes equal their code points, and those from 0x80 to 0xFF need two bytes:
            // 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The no-time marker becomes null, so a reader does not take it for a real, very late time.
Json Time(std::uint32_t ms) { return ms == kNoTime ? Json() : Json(ms); }

// One value of a header map as JSON: numbers and texts as such, anything else by its size.
Json Value(Vrix::KLVValue const &v)
{
    try {
        switch (v.GetValueType()) {
        case Vrix::KLVValue::eString: {
            std::string s;
            v.ExtractValue(s);
            return Utf8(s);
        }
        case Vrix::KLVValue::eInt: {
            int i = 0;
            v.ExtractValue(i);
            return i;
        }
        case Vrix::KLVValue::eUnsignedShort: {
            unsigned short u = 0;
            v.ExtractValue(u);
            return u;
        }
        case Vrix::KLVValue::eUnsignedLong:
        case Vrix::KLVValue::eUnsignedLong2: {
            unsigned long u = 0;
            v.ExtractValue(u);
            return u;
        }
        case Vrix::KLVValue::eFloat: {
            float f = 0;
            v.ExtractValue(f);
            return static_cast<double>(f);  // NaN and infinities become null
        }
        case Vrix::KLVValue::eDouble: {
            double d = 0;
            v.ExtractValue(d);
            return d;
        }
        case Vrix::KLVValue::eBool: {
            bool b = false;
            v.ExtractValue(b);
            return b;
        }
        default:
            break;
        }
    } catch (Vrix::VrixError const &) {
    }
    // Reached for types without a case above and for values whose extraction threw. A braced list
    // of pairs that start with a string becomes a JSON object.
    return Json{{"type", static_cast<unsigned>(v.GetValueType())}, {"bytes", v.GetLength()}};
}

// Gives null for a stream without a header, an object for one that parses, and only the byte count
// for one that does not, so the three cases stay distinct in the document.
Json HeaderObject(ManagedBufferPtrType const &bytes)
{
    if (bytes.empty())
        return Json();
    try {
        Vrix::MetadataMap map(bytes);
        // Starting from an object makes a header without entries print as {} and not as null.
        Json out = Json::object();
        for (auto const &e : map)
            out[Utf8(e.first)] = Value(e.second);
        return out;
    } catch (Vrix::VrixError const &) {
        return Json{{"unreadable bytes", bytes.size()}};
    }
}

// A VrixError from the lookup or the extraction is swallowed and s is returned as it stands, so
// one bad entry does not end the listing.
std::string Text(Vrix::MetadataMap const &map, char const *key)
{
    std::string s;
    try {
        map.FindEntry(key).ExtractValue(s);
    } catch (Vrix::VrixError const &) {
    }
    return s;
}

// Works like Text, with 0 as the starting value; callers cannot tell a stored 0 from an entry that
// could not be read.
int Int(Vrix::MetadataMap const &map, char const *key)
{
    int v = 0;
    try {
        map.FindEntry(key).ExtractValue(v);
    } catch (Vrix::VrixError const &) {
    }
    return v;
}

// The directory is read without logging: "vrix info" reports what went wrong itself.
struct QuietDirectory
{
    explicit QuietDirectory(char const *path)
    {
        // The switch is static and not tied to this object, so it is held off only while the
        // constructor reads the directory.
        local::CLogger::DebugOn(false);
        vrix.reset(new Vrix::CVRIX(path, false, true, nullptr));
        local::CLogger::DebugOn(true);
    }
    boost::shared_ptr<Vrix::CVRIX> vrix;
};

} // namespace

void PrintVrixDirectory(char const *path, std::FILE *out)
{
    QuietDirectory d(path);
    Vrix::CVRIX &v = *d.vrix;
    // Why a stream was left out is a diagnostic: it goes to standard error with the others.
    if (!v.IsInitialized()) {
        std::fprintf(out, "  directory: not readable\n");
        displayDebugString("vrix info: %s\n", v.GetErrorMessage().c_str());
        std::fprintf(stderr, "vrix info: %s: the stream directory cannot be read (the debug log tells why)\n", path);
        return;
    }
    std::fprintf(out, "  directory: camera %d, %.3f frames/s, %u lenses, duration %lu ms\n", v.GetCameraID(),
                 static_cast<double>(v.GetFrameRate()), v.GetNumberOfLenses(), v.GetDuration());
    // The codec header suffix is a temporary string; its c_str() stays valid until the fprintf
    // call has returned.
    for (Vrix::CVRIX::LensStreamEntry const &e : v.GetLensStreams())
        std::fprintf(out, "    lens CCD %d: stream %u, codec %s, %d colour planes, %d components, packaging %u%s\n",
                     e.ccd, e.streamID, FourCC(e.codec).c_str(), e.colorPlanes, e.components, e.packaging,
                     e.codecHeader.empty() ? "" : (", codec header " + std::to_string(e.codecHeader.size()) +
                                                   " bytes").c_str());
    for (auto const &e : v.GetMetadataStreams())
        std::fprintf(out, "    metadata stream %u: %s\n", e.first, Text(e.second, "metadata type").c_str());
    for (auto const &e : v.GetAudioStreams())
        std::fprintf(out, "    audio stream %u: %s (%s, %d Hz, %d bits, %d channels)\n", e.first,
                     Text(e.second, "audiostream name").c_str(), Text(e.second, "audio format").c_str(),
                     Int(e.second, "sample rate"), Int(e.second, "sample size"), Int(e.second, "audio channels"));
    for (auto const &e : v.GetUserDataStreams())
        std::fprintf(out, "    user data stream %u: %s\n", e.first, Text(e.second, "userdata type").c_str());
    // A directory that opened can still carry a message; the JSON document has the same text as
    // "note".
    if (!v.GetErrorMessage().empty())
        std::fprintf(stderr, "vrix: directory: %s\n", v.GetErrorMessage().c_str());
}

namespace {

// The CVRIXFile comes first, and a VrixError from it goes up to PrintVrixInfoJson. A directory
// that did not initialize does not stop the document: "initialized" tells of it and the packet
// figures are still written.
Json Document(char const *path)
{
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, nullptr);
    QuietDirectory d(path);
    Vrix::CVRIX &v = *d.vrix;
    Json doc;
    doc["file"] = Utf8(file.GetFilename());
    doc["duration_ms"] = file.GetPresentationDuration();
    doc["header_flags"] = file.GetChunkHeaderFlags();
    Json streams = Json::array();
    for (std::uint16_t s : file.GetActiveStreams()) {
        const std::vector<std::uint32_t> times = file.GetStreamPresentationTimes(s);
        const std::vector<std::uint32_t> sizes = file.GetStreamPacketSizes(s);
        const std::vector<std::uint8_t> flags = file.GetStreamPacketFlags(s);
        // Packet sizes are 32-bit, so their sum needs 64 bits once a stream passes 4 GiB.
        std::uint64_t bytes = 0, packets = 0, independent = 0;
        std::uint32_t firstTime = kNoTime;
        for (std::size_t i = 0; i < times.size(); ++i) {
            // Slots without a time are not counted. They are skipped here and not removed
            // beforehand, because index i ties times, sizes and flags together.
            if (times[i] == kNoTime)
                continue;
            ++packets;
            if (i < sizes.size())
                bytes += sizes[i];
            if (i < flags.size() && flags[i] == 0)
                ++independent;
            // The earliest time is searched for, so packets need not lie in time order. Times 80,
            // none, 40 with sizes 10, 20, 30 give 2 packets, 40 bytes and a first time of 40.
            if (firstTime == kNoTime || times[i] < firstTime)
                firstTime = times[i];
        }
        streams.push_back(Json{{"id", s},
                               {"kind", Utf8(v.GetStreamType(s))},
                               {"packets", packets},
                               {"independent", independent},
                               {"bytes", bytes},
                               {"first_ms", Time(firstTime)},
                               {"last_ms", Time(file.GetStreamLastPacketTime(s))},
                               {"header", HeaderObject(file.GetStreamHeader(s))}});
    }
    doc["streams"] = streams;
    Json dir;
    dir["initialized"] = v.IsInitialized();
    dir["camera_id"] = v.GetCameraID();
    dir["frame_rate"] = static_cast<double>(v.GetFrameRate());
    dir["note"] = Utf8(v.GetErrorMessage());
    Json lenses = Json::array();
    for (Vrix::CVRIX::LensStreamEntry const &e : v.GetLensStreams())
        lenses.push_back(Json{{"stream", e.streamID},
                              {"ccd", e.ccd},
                              {"codec", FourCC(e.codec)},
                              {"color_planes", e.colorPlanes},
                              {"components", e.components},
                              {"packaging", e.packaging},
                              {"codec_header_bytes", e.codecHeader.size()}});
    dir["lenses"] = lenses;
    Json metadata = Json::array();
    for (auto const &e : v.GetMetadataStreams())
        metadata.push_back(Json{{"stream", e.first}, {"type", Utf8(Text(e.second, "metadata type"))}});
    dir["metadata"] = metadata;
    Json audio = Json::array();
    for (auto const &e : v.GetAudioStreams())
        audio.push_back(Json{{"stream", e.first},
                             {"name", Utf8(Text(e.second, "audiostream name"))},
                             {"format", Utf8(Text(e.second, "audio format"))},
                             {"sample_rate", Int(e.second, "sample rate")},
                             {"sample_size", Int(e.second, "sample size")},
                             {"channels", Int(e.second, "audio channels")}});
    dir["audio"] = audio;
    Json user = Json::array();
    for (auto const &e : v.GetUserDataStreams())
        user.push_back(Json{{"stream", e.first}, {"type", Utf8(Text(e.second, "userdata type"))}});
    dir["userdata"] = user;
    doc["directory"] = dir;
    return doc;
}

} // namespace

int PrintVrixInfoJson(char const *path)
{
    // Whatever the libraries print goes to standard error while the document is made.
    std::fflush(stdout);
    // Keeps the real standard output under a second descriptor while descriptor 1 points to
    // standard error. The flush before it sends out text buffered earlier, which would otherwise
    // end up on standard error.
    const int document = ::dup(1);
    if (document < 0 || ::dup2(2, 1) < 0)
        return 1;
    int status = 0;
    std::string text;
    try {
        // The document is held as a string until standard output is back, so a failure part way
        // leaves no half document there.
        text = Document(path).dump(2) + "\n";
    } catch (Vrix::VrixError const &e) {
        displayDebugString("vrix info: VrixError %d: %s\n", static_cast<int>(e.m_code), e.m_message.c_str());
        std::fprintf(stderr, "vrix info: %s %s (error %d)\n", path, VrixErrorWords(static_cast<int>(e.m_code)).c_str(),
                     static_cast<int>(e.m_code));
        status = 1;
    }
    // Library text still in the stdio buffer has to leave before descriptor 1 is restored, or it
    // would come out in front of the document.
    std::fflush(stdout);
    ::dup2(document, 1);
    ::close(document);
    if (status == 0) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return status;
}
