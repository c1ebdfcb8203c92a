#pragma once
// A recording's summary and its five metadata fields as display text, through the container
// file object; every answer that fails keeps its reason as the last message.
#include <memory>
#include <string>

namespace Vrix {
class CVRIX;
}

// The start position's two halves: "%02.2d° %06.3f' N" and "%03.3d° %06.3f' E" (the degree sign
// in the process's code page, UTF-8); new 30-byte texts the caller frees with delete[].
char *FormatLatitude(int degrees, double minutes, int north);
char *FormatLongitude(int degrees, double minutes, int east);

class CFileAccess
{
public:
    CFileAccess();
    ~CFileAccess();
    CFileAccess(CFileAccess const &) = delete;
    CFileAccess &operator=(CFileAccess const &) = delete;

    // Opens for reading, or for modification (only to write the metadata: a modifying open of a
    // file whose index is damaged writes the repaired index back).
    bool Open(std::string const &path, bool modify);
    bool Close();
    bool SanityCheck();
    std::string GetLastMessage() const { return m_lastMessage; }

    bool GetDurationText(std::string &text);
    bool GetFrameRateText(std::string &text);
    bool GetCodecText(std::string &text);
    bool GetCaptureStartText(std::string &text);
    bool GetCaptureEndText(std::string &text);
    bool GetGPSStartText(std::string &text);

    bool GetCollector(std::string &text) { return GetField("Collector", text); }
    bool GetMission(std::string &text) { return GetField("Mission", text); }
    bool GetCity(std::string &text) { return GetField("City", text); }
    bool GetCountry(std::string &text) { return GetField("Country", text); }
    bool GetComments(std::string &text) { return GetField("Comments", text); }
    bool SetCollector(std::string const &text) { return SetField("Collector", text); }
    bool SetMission(std::string const &text) { return SetField("Mission", text); }
    bool SetCity(std::string const &text) { return SetField("City", text); }
    bool SetCountry(std::string const &text) { return SetField("Country", text); }
    bool SetComments(std::string const &text) { return SetField("Comments", text); }

private:
    bool GetCaptureTimeText(bool last, std::string &text);
    bool GetField(const char *key, std::string &text);
    bool SetField(const char *key, std::string const &text);

    std::string m_lastMessage;
    std::unique_ptr<Vrix::CVRIX> m_file;
};
