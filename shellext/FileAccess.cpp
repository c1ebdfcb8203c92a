// The summary's texts and the metadata fields of one recording.
#include "shellext/FileAccess.h"

#include "container/file/CodecFourCC.h"
#include "container/file/VRIX.h"
#include "container/format/VrixError.h"
#include "container/format/VrixLayout.h"
#include "sources/NMEA.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

namespace {

// Getters that may lack a value put this text in place first and overwrite it once they have one.
// Their true result therefore means that a file was open, not that a value was found.
const char kNotAvailable[] = "Not available";

// The container file object, with the one step a setter needs beyond it: a recording without a
// file-metadata stream gets one.
class AccessVrix : public Vrix::CVRIX
{
public:
    AccessVrix(const char *path, bool modify) : Vrix::CVRIX(path, modify, true, nullptr) {}
    // Passes on the stream number, or kNoStream when no stream could be made, which SetField tests
    // for.
    unsigned short MakeFileMetadataStream() { return InitFileMetaDataStream(); }
};


// Whole degrees, minutes and hemisphere of signed decimal degrees.
void Split(double value, int *degrees, double *minutes, int *positive)
{
    *positive = !std::signbit(value);
    // The sign was read before it is dropped here. signbit also counts -0.0 as negative, whereas
    // plain zero counts as positive and ends up as N or E.
    double a = std::fabs(value);
    // For -33.75 the whole part is 33, the remainder 0.75 gives 45 minutes, and positive is 0.
    double whole = std::floor(a);
    double m = (a - whole) * 60.0;
    if (m >= 59.9999995) {
        whole += 1;
        m = 0;
    }
    *degrees = static_cast<int>(whole);
    *minutes = m;
}

}  // namespace

char *FormatLatitude(int degrees, double minutes, int north)
{
    char *text = new char[30];
    // Degrees 7, minutes 5.25 and north 1 give 07° 05.250' N; the width of 6 includes the point
    // and the decimals. Only exactly 1 selects N, which suits Split, as it stores 0 or 1. The
    // space after the degree sign also ends the hex escape.
    std::snprintf(text, 30, "%.2d\xC2\xB0 %06.3f' %c", degrees, minutes, north == 1 ? 'N' : 'S');
    return text;
}

char *FormatLongitude(int degrees, double minutes, int east)
{
    char *text = new char[30];
    // Three digits here, as longitudes reach 180: 122, 30.5 and 0 give 122° 30.500' W.
    std::snprintf(text, 30, "%.3d\xC2\xB0 %06.3f' %c", degrees, minutes, east ? 'E' : 'W');
    return text;
}

// Constructor and destructor are defined here because the unique_ptr member needs the complete
// CVRIX type, which the header only declares.
CFileAccess::CFileAccess() = default;
CFileAccess::~CFileAccess() = default;

bool CFileAccess::Open(std::string const &path, bool modify)
{
    // The previous file is let go before the new one is tried, so a failed Open leaves no file
    // open and later calls stop at SanityCheck.
    m_file.reset();
    std::unique_ptr<AccessVrix> file;
    try {
        file.reset(new AccessVrix(path.c_str(), modify));
    } catch (std::exception const &) {
        m_lastMessage = "CFileAccess::Open(...): Can't open file name, " + path;
        return false;
    }
    // The constructor can return without throwing and still leave an unusable file, hence this
    // second test.
    if (!file->IsValid()) {
        m_lastMessage = "CFileAccess::Open(...): File is invalid, " + path;
        return false;
    }
    // The only place that fills m_file, and always with an AccessVrix; the downcast in SetField
    // depends on that.
    m_file = std::move(file);
    m_lastMessage.clear();
    return true;
}

bool CFileAccess::Close()
{
    m_file.reset();
    return true;
}

// Each getter and setter calls this before touching m_file, which is null until Open succeeds.
// Success leaves the last message as it was.
bool CFileAccess::SanityCheck()
{
    if (m_file)
        return true;
    m_lastMessage = "CFileAccess::SanityCheck(), there is no Vrix file open.";
    return false;
}

bool CFileAccess::GetDurationText(std::string &text)
{
    if (!SanityCheck())
        return false;
    // Keeps the low 32 bits, so the hours below stay at 1193 or less and fit both an int and the
    // buffer.
    unsigned long d = m_file->GetDuration() & 0xFFFFFFFFul;
    char buffer[100];
    // The duration is in milliseconds: 3725000 gives 1 hour, and the remaining 125 seconds split
    // into 2 minutes and 5 seconds, shown as 01h:02m:05s.
    int n = std::snprintf(buffer, sizeof buffer, "%02dh:%02dm:%02ds", static_cast<int>(d / 3600000),
                          static_cast<int>((d / 1000 % 3600) / 60), static_cast<int>((d / 1000 % 3600) % 60));
    text = n > 0 && n < static_cast<int>(sizeof buffer) ? buffer : kNotAvailable;
    m_lastMessage.clear();
    return true;
}

bool CFileAccess::GetFrameRateText(std::string &text)
{
    if (!SanityCheck())
        return false;
    char buffer[64];
    // Rounded to one decimal, so 29.97 reads 30.0fps.
    std::snprintf(buffer, sizeof buffer, "%.1ffps", static_cast<double>(m_file->GetFrameRate()));
    text = buffer;
    m_lastMessage.clear();
    return true;
}

bool CFileAccess::GetCodecText(std::string &text)
{
    if (!SanityCheck())
        return false;
    text = kNotAvailable;
    m_lastMessage.clear();
    try {
        boost::shared_ptr<Vrix::LensFrameHolder> frame = m_file->GetFirstLensEntry(0);
        if (!frame)
            return true;
        // Compared as an unsigned 32-bit value to match the FourCC constants; a code not listed
        // keeps the placeholder.
        switch (static_cast<std::uint32_t>(frame->GetCodec())) {
        case Vrix::FourCC("FMP4"):
            text = "FFMPEG_MPEG4";
            break;
        case Vrix::FourCC("JPEG"):
            text = "JPEG";
            break;
        case Vrix::FourCC("MJPG"):
            text = "FFMPEG_MJPEG";
            break;
        case Vrix::FourCC("Qe10"):
            text = "QELTA10_MPEG4";
            break;
        default:
            break;
        }
    } catch (Vrix::VrixError const &e) {
        // The call still returns true with the placeholder as text, so only the last message tells
        // a read error from a missing value.
        m_lastMessage = e.m_message;
    }
    return true;
}

bool CFileAccess::GetCaptureTimeText(bool last, std::string &text)
{
    if (!SanityCheck())
        return false;
    text = kNotAvailable;
    m_lastMessage.clear();
    try {
        if (!m_file->HasCaptureTimeStream())
            return true;
        std::vector<Vrix::CaptureTimeDataHolder> entries = m_file->GetCaptureTimeEntries();
        if (entries.empty())
            return true;
        // Takes the first or last entry in the order the container returns them; nothing is sorted
        // here.
        std::time_t seconds = static_cast<std::time_t>((last ? entries.back() : entries.front()).GetSeconds());
        std::tm utc;
        // gmtime_r returns null when the year cannot be represented, and the placeholder then
        // stays.
        if (!gmtime_r(&seconds, &utc))
            return true;
        char buffer[100];
        // tm_mon counts from 0 and tm_year from 1900, so 2 and 109 print as month 03 and year
        // 2009. The time is UTC, whatever the local zone.
        std::snprintf(buffer, sizeof buffer, "%02dm/%02dd/%04d   %02dh:%02dm:%02ds", utc.tm_mon + 1, utc.tm_mday,
                      utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
        text = buffer;
    } catch (Vrix::VrixError const &e) {
        m_lastMessage = e.m_message;
    }
    return true;
}

bool CFileAccess::GetCaptureStartText(std::string &text) { return GetCaptureTimeText(false, text); }
bool CFileAccess::GetCaptureEndText(std::string &text) { return GetCaptureTimeText(true, text); }

bool CFileAccess::GetGPSStartText(std::string &text)
{
    if (!SanityCheck())
        return false;
    text = kNotAvailable;
    m_lastMessage.clear();
    try {
        if (!m_file->HasGPSStream())
            return true;
        std::vector<Vrix::GPSDataHolder> entries = m_file->GetGPSEntries();
        if (entries.empty())
            return true;
        SM_GPRMC_Sentence sentence;
        double latitude = 0, longitude = 0;
        // The short circuit keeps the coordinates from being read out of a sentence that did not
        // parse. Only the first GPS entry is tried.
        if (!sentence.Parse(entries.front().GetGPSString().c_str()) || !sentence.GetLatitude(latitude) ||
            !sentence.GetLongitude(longitude))
            return true;
        int degrees = 0, positive = 0;
        double minutes = 0;
        Split(latitude, &degrees, &minutes, &positive);
        char *lat = FormatLatitude(degrees, minutes, positive);
        Split(longitude, &degrees, &minutes, &positive);
        char *lon = FormatLongitude(degrees, minutes, positive);
        // The first operand must be a std::string, since two char pointers cannot be added; the
        // result is a copy, so both buffers can be freed afterwards.
        text = std::string(lat) + "   " + lon;
        delete[] lat;
        delete[] lon;
    } catch (Vrix::VrixError const &e) {
        m_lastMessage = e.m_message;
    }
    return true;
}

bool CFileAccess::GetField(const char *key, std::string &text)
{
    if (!SanityCheck())
        return false;
    text = kNotAvailable;
    m_lastMessage.clear();
    try {
        std::vector<Vrix::FileMetaDataHolder> entries = m_file->GetFileMetaDataEntries();
        // Once an entry exists, whatever GetValue gives for the key replaces the placeholder.
        if (!entries.empty())
            text = entries.front().GetValue(key);
    } catch (Vrix::VrixError const &e) {
        m_lastMessage = e.m_message;
    }
    return true;
}

bool CFileAccess::SetField(const char *key, std::string const &text)
{
    if (!SanityCheck())
        return false;
    m_lastMessage.clear();
    try {
        // The first entry's whole map is copied, one key replaced and the map written back as
        // entry 0, so that the other fields survive the change.
        std::vector<Vrix::FileMetaDataHolder> entries = m_file->GetFileMetaDataEntries();
        Vrix::MetadataMap map;
        if (!entries.empty())
            map = entries.front().GetData();
        map[key] = Vrix::KLVValue(text);
        AccessVrix *file = static_cast<AccessVrix *>(m_file.get());
        // A stream is made only when the file has none, because the second test runs only if the
        // first finds kNoStream.
        if (file->GetFileMetadataStreamID() == Vrix::kNoStream && file->MakeFileMetadataStream() == Vrix::kNoStream) {
            m_lastMessage = "CFileAccess: the file has no room for a file-metadata stream";
            return false;
        }
        bool ok = m_file->WriteFileMetaData(0, map);
        if (!ok)
            m_lastMessage = "CFileAccess: the file metadata could not be written";
        return ok;
    } catch (Vrix::VrixError const &e) {
        m_lastMessage = e.m_message;
        return false;
    }
}
