#pragma once
// NMEA 0183 "$GPRMC" sentences: parsed with their checksum into validated fields, and built
// back into sentence text with a checksum.
#include <cstdint>

class SentenceIdTable
{
public:
    enum { eCount = 3 };
    SentenceIdTable();
    void Set(unsigned index, char const *text);
    // "ID-unknown" for an index outside the table.
    char const *Get(unsigned index) const;
    void Free();

    static SentenceIdTable &Instance();

private:
    char const *m_texts[eCount];
    unsigned m_count;
};

class SM_NMEA0183_Sentence
{
public:
    explicit SM_NMEA0183_Sentence(const char *text);
    virtual ~SM_NMEA0183_Sentence();
    // A new text (new[]); the caller frees it with delete[].
    virtual char *Build() = 0;

    bool IsValid() const { return m_valid; }

    // The exclusive or of the characters after the first up to the first '*'; 0 for a text
    // shorter than 3 characters.
    static std::uint8_t Checksum(const char *text);

protected:
    void ClearFlags();

    bool m_valid;
    std::int32_t m_idIndex;
};

class SM_GPRMC_Sentence : public SM_NMEA0183_Sentence
{
public:
    explicit SM_GPRMC_Sentence(const char *text = nullptr);
    ~SM_GPRMC_Sentence() override;
    char *Build() override;
    virtual bool Parse(const char *text);

    bool AllFieldsPresent() const { return m_allPresent; }
    bool TimePresent() const { return m_timePresent; }
    bool LatitudePresent() const { return m_latPresent; }
    bool LongitudePresent() const { return m_lonPresent; }

    // Each answers its set flag and writes the value only when set.
    bool GetTime(int &hours, int &minutes, double &seconds) const;
    bool GetStatus(bool &active) const;
    bool GetLatitude(double &degrees) const;
    bool GetLongitude(double &degrees) const;
    bool GetSpeed(double &speed) const;
    bool GetCourse(double &course) const;
    bool GetDate(int &day, int &month, int &year) const;
    bool GetMagneticVariation(double &degrees) const;

    // Each answers whether the value was accepted, and sets its set flag to that.
    bool SetTime(unsigned hours, unsigned minutes, double seconds);
    bool SetStatus(char status);
    bool SetLatitude(unsigned degrees, double minutes, char hemisphere);
    bool SetLongitude(unsigned degrees, double minutes, char hemisphere);
    bool SetSpeed(double speed);
    bool SetCourse(double course);
    bool SetDate(unsigned day, unsigned month, unsigned year);
    bool SetMagneticVariation(double degrees, char hemisphere);

    char *FormatTimeField(char *buffer, int length) const;
    char *FormatLatitudeField(char *buffer, int length) const;
    char *FormatLongitudeField(char *buffer, int length) const;
    char *FormatDateField(char *buffer, int length) const;
    char *FormatMagneticVariationField(char *buffer, int length) const;

    static double ToDecimalDegrees(int degrees, double minutes, int hemisphere);
    void Reset();

protected:
    void ParseFields(const char *text);

private:
    bool m_allPresent;
    bool m_timePresent, m_latPresent, m_lonPresent;
    bool m_timeSet, m_statusSet, m_latSet, m_lonSet, m_speedSet, m_courseSet, m_dateSet, m_varSet;
    std::uint8_t m_hours, m_minutes;
    double m_seconds;
    bool m_status;
    std::uint8_t m_latDegrees;
    double m_latMinutes;
    std::int32_t m_latHemisphere;
    std::uint8_t m_lonDegrees;
    double m_lonMinutes;
    std::int32_t m_lonHemisphere;
    double m_speed;
    double m_course;
    std::uint8_t m_day, m_month, m_year;
    double m_variation;
    std::int32_t m_varHemisphere;
};
