#include "tools/VrixDirectory.h"

#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"
#include "core/NoTime.h"

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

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

// Every byte outside printable ASCII is escaped, so the document is valid whatever the file holds.
std::string Quote(std::string const &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Number(double v)
{
    if (!std::isfinite(v))
        return "null";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string Time(std::uint32_t ms) { return ms == kNoTime ? "null" : std::to_string(ms); }

// One value of a header map as JSON: numbers and texts as such, anything else by its size.
std::string Value(Vrix::KLVValue const &v)
{
    try {
        switch (v.GetValueType()) {
        case Vrix::KLVValue::eString: {
            std::string s;
            v.ExtractValue(s);
            return Quote(s);
        }
        case Vrix::KLVValue::eInt: {
            int i = 0;
            v.ExtractValue(i);
            return std::to_string(i);
        }
        case Vrix::KLVValue::eUnsignedShort: {
            unsigned short u = 0;
            v.ExtractValue(u);
            return std::to_string(u);
        }
        case Vrix::KLVValue::eUnsignedLong:
        case Vrix::KLVValue::eUnsignedLong2: {
            unsigned long u = 0;
            v.ExtractValue(u);
            return std::to_string(u);
        }
        case Vrix::KLVValue::eFloat: {
            float f = 0;
            v.ExtractValue(f);
            return Number(f);
        }
        case Vrix::KLVValue::eDouble: {
            double d = 0;
            v.ExtractValue(d);
            return Number(d);
        }
        case Vrix::KLVValue::eBool: {
            bool b = false;
            v.ExtractValue(b);
            return b ? "true" : "false";
        }
        default:
            break;
        }
    } catch (Vrix::VrixError const &) {
    }
    return "{\"type\": " + std::to_string(static_cast<unsigned>(v.GetValueType())) +
           ", \"bytes\": " + std::to_string(v.GetLength()) + "}";
}

std::string HeaderObject(ManagedBufferPtrType const &bytes)
{
    if (bytes.empty())
        return "null";
    try {
        Vrix::MetadataMap map(bytes);
        std::string out = "{";
        for (auto const &e : map) {
            if (out.size() > 1)
                out += ", ";
            out += Quote(e.first) + ": " + Value(e.second);
        }
        return out + "}";
    } catch (Vrix::VrixError const &) {
        return "{\"unreadable bytes\": " + std::to_string(bytes.size()) + "}";
    }
}

std::string Text(Vrix::MetadataMap const &map, char const *key)
{
    std::string s;
    try {
        map.FindEntry(key).ExtractValue(s);
    } catch (Vrix::VrixError const &) {
    }
    return s;
}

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
        std::fprintf(stderr, "vrix: %s\n", v.GetErrorMessage().c_str());
        return;
    }
    std::fprintf(out, "  directory: camera %d, %.3f frames/s, %u lenses, duration %lu ms\n", v.GetCameraID(),
                 static_cast<double>(v.GetFrameRate()), v.GetNumberOfLenses(), v.GetDuration());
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
    if (!v.GetErrorMessage().empty())
        std::fprintf(stderr, "vrix: directory: %s\n", v.GetErrorMessage().c_str());
}

namespace {

std::string Document(char const *path)
{
    Vrix::CVRIXFile file(path, Vrix::eReadOnly, nullptr);
    QuietDirectory d(path);
    Vrix::CVRIX &v = *d.vrix;
    std::string j = "{\n";
    j += "  \"file\": " + Quote(file.GetFilename()) + ",\n";
    j += "  \"duration_ms\": " + std::to_string(file.GetPresentationDuration()) + ",\n";
    j += "  \"header_flags\": " + std::to_string(file.GetChunkHeaderFlags()) + ",\n";
    j += "  \"streams\": [";
    bool first = true;
    for (std::uint16_t s : file.GetActiveStreams()) {
        const std::vector<std::uint32_t> times = file.GetStreamPresentationTimes(s);
        const std::vector<std::uint32_t> sizes = file.GetStreamPacketSizes(s);
        const std::vector<std::uint8_t> flags = file.GetStreamPacketFlags(s);
        std::uint64_t bytes = 0, packets = 0, independent = 0;
        std::uint32_t firstTime = kNoTime;
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (times[i] == kNoTime)
                continue;
            ++packets;
            if (i < sizes.size())
                bytes += sizes[i];
            if (i < flags.size() && flags[i] == 0)
                ++independent;
            if (firstTime == kNoTime || times[i] < firstTime)
                firstTime = times[i];
        }
        j += first ? "\n" : ",\n";
        first = false;
        j += "    {\"id\": " + std::to_string(s) + ", \"kind\": " + Quote(v.GetStreamType(s)) +
             ", \"packets\": " + std::to_string(packets) + ", \"independent\": " + std::to_string(independent) +
             ", \"bytes\": " + std::to_string(bytes) + ", \"first_ms\": " + Time(firstTime) +
             ", \"last_ms\": " + Time(file.GetStreamLastPacketTime(s)) +
             ", \"header\": " + HeaderObject(file.GetStreamHeader(s)) + "}";
    }
    j += "\n  ],\n";
    j += "  \"directory\": {\n";
    j += "    \"initialized\": " + std::string(v.IsInitialized() ? "true" : "false") + ",\n";
    j += "    \"camera_id\": " + std::to_string(v.GetCameraID()) + ",\n";
    j += "    \"frame_rate\": " + Number(v.GetFrameRate()) + ",\n";
    j += "    \"note\": " + Quote(v.GetErrorMessage()) + ",\n";
    j += "    \"lenses\": [";
    first = true;
    for (Vrix::CVRIX::LensStreamEntry const &e : v.GetLensStreams()) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "      {\"stream\": " + std::to_string(e.streamID) + ", \"ccd\": " + std::to_string(e.ccd) +
             ", \"codec\": " + Quote(FourCC(e.codec)) + ", \"color_planes\": " + std::to_string(e.colorPlanes) +
             ", \"components\": " + std::to_string(e.components) + ", \"packaging\": " +
             std::to_string(e.packaging) + ", \"codec_header_bytes\": " + std::to_string(e.codecHeader.size()) + "}";
    }
    j += "],\n    \"metadata\": [";
    first = true;
    for (auto const &e : v.GetMetadataStreams()) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "      {\"stream\": " + std::to_string(e.first) + ", \"type\": " +
             Quote(Text(e.second, "metadata type")) + "}";
    }
    j += "],\n    \"audio\": [";
    first = true;
    for (auto const &e : v.GetAudioStreams()) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "      {\"stream\": " + std::to_string(e.first) + ", \"name\": " +
             Quote(Text(e.second, "audiostream name")) + ", \"format\": " + Quote(Text(e.second, "audio format")) +
             ", \"sample_rate\": " + std::to_string(Int(e.second, "sample rate")) + ", \"sample_size\": " +
             std::to_string(Int(e.second, "sample size")) + ", \"channels\": " +
             std::to_string(Int(e.second, "audio channels")) + "}";
    }
    j += "],\n    \"userdata\": [";
    first = true;
    for (auto const &e : v.GetUserDataStreams()) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "      {\"stream\": " + std::to_string(e.first) + ", \"type\": " +
             Quote(Text(e.second, "userdata type")) + "}";
    }
    j += "]\n  }\n}\n";
    return j;
}

} // namespace

int PrintVrixInfoJson(char const *path)
{
    // Whatever the libraries print goes to standard error while the document is made.
    std::fflush(stdout);
    const int document = ::dup(1);
    if (document < 0 || ::dup2(2, 1) < 0)
        return 1;
    int status = 0;
    std::string text;
    try {
        text = Document(path);
    } catch (Vrix::VrixError const &e) {
        std::fprintf(stderr, "vrix: %s: error %d: %s\n", path, static_cast<int>(e.m_code), e.m_message.c_str());
        status = 1;
    }
    std::fflush(stdout);
    ::dup2(document, 1);
    ::close(document);
    if (status == 0) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
    return status;
}
