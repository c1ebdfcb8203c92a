/*
 * Reads a GPRMC sentence into fields that each have their own "set" flag, and writes a sentence
 * from them. The constructor and Parse both reset the fields first; ParseFields then collects the
 * text into local temporaries and passes them to the setters only after the checksum and the
 * status hold. The setters check ranges and raise or lower the flags, and the getters and format
 * methods go by those flags. Build joins the formatted fields behind an id text taken from the
 * shared SentenceIdTable.
 */
#include "sources/NMEA.h"

#include <cstdio>
#include <cstring>

// The slots are nulled before the Set calls because Set counts a slot only when it was empty.
SentenceIdTable::SentenceIdTable() : m_texts{nullptr, nullptr, nullptr}, m_count(0)
{
    Set(0, "ID-unknown");
    Set(1, "$GPRMC");
    Set(2, "$GPRMC-Mod");
}

// Keeps the pointer, not a copy, so the text must outlive its use in the table. Replacing an entry
// leaves the count alone, and an index outside the table is ignored.
void SentenceIdTable::Set(unsigned index, char const *text)
{
    if (index >= eCount)
        return;
    if (!m_texts[index])
        ++m_count;
    m_texts[index] = text;
}

// An empty slot or an index out of range gives the fallback text instead of null, so Build can
// print the result unchecked.
char const *SentenceIdTable::Get(unsigned index) const
{
    if (index < eCount && m_texts[index])
        return m_texts[index];
    return "ID-unknown";
}

// Drops the pointers without deleting the texts, which the table does not own. Until Set is called
// again, Get answers with the fallback.
void SentenceIdTable::Free()
{
    for (char const *&t : m_texts)
        t = nullptr;
    m_count = 0;
}

// Built on the first call and shared by all callers, so a Set or Free here changes the id that
// later Build calls write.
SentenceIdTable &SentenceIdTable::Instance()
{
    static SentenceIdTable table;
    return table;
}

// Leaves the text alone: the derived constructor parses it, since the derived fields do not exist
// yet at this point.
SM_NMEA0183_Sentence::SM_NMEA0183_Sentence(const char *) { ClearFlags(); }

SM_NMEA0183_Sentence::~SM_NMEA0183_Sentence() = default;

void SM_NMEA0183_Sentence::ClearFlags()
{
    m_valid = false;
    m_idIndex = 0;
}

// XORs the characters between the first one and the '*', or the end if there is none: "$AB*" gives
// 0x41 ^ 0x42 = 0x03. Null or a text shorter than three characters gives 0.
std::uint8_t SM_NMEA0183_Sentence::Checksum(const char *text)
{
    if (!text || std::strlen(text) < 3)
        return 0;
    std::uint8_t sum = 0;
    for (const char *p = text + 1; *p && *p != '*'; ++p)
        sum = static_cast<std::uint8_t>(sum ^ static_cast<unsigned char>(*p));
    return sum;
}

SM_GPRMC_Sentence::SM_GPRMC_Sentence(const char *text) : SM_NMEA0183_Sentence(text)
{
    Reset();
    ParseFields(text);
}

SM_GPRMC_Sentence::~SM_GPRMC_Sentence() = default;

// Resetting first keeps fields of the previous sentence from showing through. True means that the
// checksum matched and the status was A or V, not that every field was there.
bool SM_GPRMC_Sentence::Parse(const char *text)
{
    Reset();
    ParseFields(text);
    return m_valid;
}

// The start values lie outside what the setters accept: 255 for the small integers, -1 for the
// reals and 2 for a hemisphere, where 1 is north or east and 0 south or west. Index 1 selects
// "$GPRMC" for Build.
void SM_GPRMC_Sentence::Reset()
{
    m_valid = false;
    m_allPresent = false;
    m_timePresent = m_latPresent = m_lonPresent = false;
    m_idIndex = 1;
    m_timeSet = m_statusSet = m_latSet = m_lonSet = m_speedSet = m_courseSet = m_dateSet = m_varSet = false;
    m_hours = m_minutes = 255;
    m_seconds = -1.0;
    m_status = false;
    m_latDegrees = 255;
    m_latMinutes = -1.0;
    m_latHemisphere = 2;
    m_lonDegrees = 255;
    m_lonMinutes = -1.0;
    m_lonHemisphere = 2;
    m_speed = -1.0;
    m_course = -1.0;
    m_day = m_month = m_year = 255;
    m_variation = -1.0;
    m_varHemisphere = 2;
}

// 48 degrees and 7.038 minutes give 7.038 / 60 + 48 = 48.1173, negated unless the hemisphere is 1.
// An unset hemisphere would count as south or west, so callers test the flag first.
double SM_GPRMC_Sentence::ToDecimalDegrees(int degrees, double minutes, int hemisphere)
{
    double v = minutes / 60.0 + degrees;
    return hemisphere == 1 ? v : -v;
}

// Like the getters below, returns false and leaves the arguments untouched when the field is not
// set.
bool SM_GPRMC_Sentence::GetTime(int &hours, int &minutes, double &seconds) const
{
    if (m_timeSet) {
        hours = m_hours;
        minutes = m_minutes;
        seconds = m_seconds;
    }
    return m_timeSet;
}

bool SM_GPRMC_Sentence::GetStatus(bool &active) const
{
    if (m_statusSet)
        active = m_status;
    return m_statusSet;
}

bool SM_GPRMC_Sentence::GetLatitude(double &degrees) const
{
    if (m_latSet)
        degrees = ToDecimalDegrees(m_latDegrees, m_latMinutes, m_latHemisphere);
    return m_latSet;
}

bool SM_GPRMC_Sentence::GetLongitude(double &degrees) const
{
    if (m_lonSet)
        degrees = ToDecimalDegrees(m_lonDegrees, m_lonMinutes, m_lonHemisphere);
    return m_lonSet;
}

bool SM_GPRMC_Sentence::GetSpeed(double &speed) const
{
    if (m_speedSet)
        speed = m_speed;
    return m_speedSet;
}

bool SM_GPRMC_Sentence::GetCourse(double &course) const
{
    if (m_courseSet)
        course = m_course;
    return m_courseSet;
}

bool SM_GPRMC_Sentence::GetDate(int &day, int &month, int &year) const
{
    if (m_dateSet) {
        day = m_day;
        month = m_month;
        year = m_year;
    }
    return m_dateSet;
}

bool SM_GPRMC_Sentence::GetMagneticVariation(double &degrees) const
{
    // The stored variation has no sign; 3.1 west comes out as -3.1.
    if (m_varSet)
        degrees = m_varHemisphere == 1 ? m_variation : -m_variation;
    return m_varSet;
}

// Range tests are written so that a NaN fails them.
bool SM_GPRMC_Sentence::SetTime(unsigned hours, unsigned minutes, double seconds)
{
    // The upper bounds are inclusive, so 24 hours, 60 minutes and 60.0 seconds pass. A refused
    // time lowers the flag but leaves the old numbers in place.
    m_timeSet = hours <= 24 && minutes <= 60 && seconds >= 0.0 && seconds <= 60.0;
    if (m_timeSet) {
        m_hours = static_cast<std::uint8_t>(hours);
        m_minutes = static_cast<std::uint8_t>(minutes);
        m_seconds = seconds;
    }
    return m_timeSet;
}

bool SM_GPRMC_Sentence::SetStatus(char status)
{
    // V is a proper value too: it sets the field with m_status false. Any other character leaves
    // the field unset, which makes ParseFields refuse the sentence.
    m_statusSet = status == 'A' || status == 'V';
    m_status = status == 'A';
    return m_statusSet;
}

// Degrees and hemisphere are stored independently, so a refused call may still change one of them.
// The flag needs both, and readers must go by it.
bool SM_GPRMC_Sentence::SetLatitude(unsigned degrees, double minutes, char hemisphere)
{
    if (degrees <= 90) {
        m_latDegrees = static_cast<std::uint8_t>(degrees);
        m_latMinutes = minutes;
    }
    if (hemisphere == 'N')
        m_latHemisphere = 1;
    else if (hemisphere == 'S')
        m_latHemisphere = 0;
    m_latSet = degrees <= 90 && (hemisphere == 'N' || hemisphere == 'S');
    return m_latSet;
}

// Works as SetLatitude does, with 180 as the limit and E or W as the hemisphere.
bool SM_GPRMC_Sentence::SetLongitude(unsigned degrees, double minutes, char hemisphere)
{
    if (degrees <= 180) {
        m_lonDegrees = static_cast<std::uint8_t>(degrees);
        m_lonMinutes = minutes;
    }
    if (hemisphere == 'E')
        m_lonHemisphere = 1;
    else if (hemisphere == 'W')
        m_lonHemisphere = 0;
    m_lonSet = degrees <= 180 && (hemisphere == 'E' || hemisphere == 'W');
    return m_lonSet;
}

bool SM_GPRMC_Sentence::SetSpeed(double speed)
{
    m_speedSet = speed >= 0.0 && speed <= 999.99;
    if (m_speedSet)
        m_speed = speed;
    return m_speedSet;
}

bool SM_GPRMC_Sentence::SetCourse(double course)
{
    // 0 is accepted and 360 is not, so each direction has one value.
    m_courseSet = course >= 0.0 && course < 360.0;
    if (m_courseSet)
        m_course = course;
    return m_courseSet;
}

bool SM_GPRMC_Sentence::SetDate(unsigned day, unsigned month, unsigned year)
{
    // The year is the two-digit one, 0 to 99, and the day is checked against 31 whatever the
    // month.
    m_dateSet = day >= 1 && day <= 31 && month >= 1 && month <= 12 && year <= 99;
    if (m_dateSet) {
        m_day = static_cast<std::uint8_t>(day);
        m_month = static_cast<std::uint8_t>(month);
        m_year = static_cast<std::uint8_t>(year);
    }
    return m_dateSet;
}

bool SM_GPRMC_Sentence::SetMagneticVariation(double degrees, char hemisphere)
{
    bool inRange = degrees >= 0.0 && degrees <= 180.0;
    if (inRange)
        m_variation = degrees;
    if (hemisphere == 'E')
        m_varHemisphere = 1;
    else if (hemisphere == 'W')
        m_varHemisphere = 0;
    m_varSet = inRange && (hemisphere == 'E' || hemisphere == 'W');
    return m_varSet;
}

// 9:05 and 3.5 seconds become "090503.50,". An unset time still writes its comma, so that the
// fields after it keep their places.
char *SM_GPRMC_Sentence::FormatTimeField(char *buffer, int length) const
{
    if (m_timeSet)
        std::snprintf(buffer, length, "%02d%02d%05.2lf,", m_hours, m_minutes, m_seconds);
    else
        std::snprintf(buffer, length, ",");
    return buffer;
}

// 48 degrees and 7.038 minutes north become "4807.0380,N,". Two commas stand for an unset latitude
// because number and hemisphere are separate fields.
char *SM_GPRMC_Sentence::FormatLatitudeField(char *buffer, int length) const
{
    if (m_latSet)
        std::snprintf(buffer, length, "%02d%07.4lf,%c,", m_latDegrees, m_latMinutes, m_latHemisphere == 1 ? 'N' : 'S');
    else
        std::snprintf(buffer, length, ",,");
    return buffer;
}

// Degrees take three digits here: 11 degrees and 31 minutes east become "01131.0000,E,".
char *SM_GPRMC_Sentence::FormatLongitudeField(char *buffer, int length) const
{
    if (m_lonSet)
        std::snprintf(buffer, length, "%03d%07.4lf,%c,", m_lonDegrees, m_lonMinutes, m_lonHemisphere == 1 ? 'E' : 'W');
    else
        std::snprintf(buffer, length, ",,");
    return buffer;
}

char *SM_GPRMC_Sentence::FormatDateField(char *buffer, int length) const
{
    if (m_dateSet)
        std::snprintf(buffer, length, "%02d%02d%02d,", m_day, m_month, m_year);
    else
        std::snprintf(buffer, length, ",");
    return buffer;
}

// The last field, so no comma follows it: 3.1 west becomes "3.1,W", and the lone comma of an unset
// one separates two empty fields.
char *SM_GPRMC_Sentence::FormatMagneticVariationField(char *buffer, int length) const
{
    if (m_varSet)
        std::snprintf(buffer, length, "%3.1lf,%c", m_variation, m_varHemisphere == 1 ? 'E' : 'W');
    else
        std::snprintf(buffer, length, ",");
    return buffer;
}

// Returns an array made with new[], which the caller must release with delete[]. Each part is cut
// at 49 characters, and a status that was never set is written as V.
char *SM_GPRMC_Sentence::Build()
{
    enum { kPart = 50 };
    char parts[9][kPart];
    std::snprintf(parts[0], kPart, "%s,", SentenceIdTable::Instance().Get(static_cast<unsigned>(m_idIndex)));
    FormatTimeField(parts[1], kPart);
    std::snprintf(parts[2], kPart, "%s", m_status ? "A," : "V,");
    FormatLatitudeField(parts[3], kPart);
    FormatLongitudeField(parts[4], kPart);
    if (m_speedSet)
        std::snprintf(parts[5], kPart, "%3.2lf,", m_speed);
    else
        std::snprintf(parts[5], kPart, ",");
    if (m_courseSet)
        std::snprintf(parts[6], kPart, "%3.2lf,", m_course);
    else
        std::snprintf(parts[6], kPart, ",");
    FormatDateField(parts[7], kPart);
    FormatMagneticVariationField(parts[8], kPart);

    std::size_t length = 1;  // the '*'
    for (auto const &p : parts)
        length += std::strlen(p);
    char *text = new char[length + 5];  // two digits, CR, LF, NUL
    char *w = text;
    for (auto const &p : parts) {
        std::size_t n = std::strlen(p);
        std::memcpy(w, p, n);
        w += n;
    }
    *w++ = '*';
    *w = '\0';
    // The text already ends in '*' and NUL, so Checksum can run over it. The digits then overwrite
    // that NUL, and the 5 bytes left hold two digits, CR, LF and a new NUL.
    std::snprintf(w, 5, "%02X\r\n", Checksum(text));
    return text;
}

// One sscanf at the position; the position advances by what "%n" recorded (not at all when the
// template stopped before it). The read holds when the expected items were assigned and text
// remains.
#define QELTA_READ(format, expected, ...)                                   \
    do {                                                                    \
        int consumed_ = 0;                                                  \
        int got_ = std::sscanf(pos, format "%n", __VA_ARGS__, &consumed_); \
        pos += consumed_;                                                   \
        ok = got_ >= (expected) && *pos != '\0';                            \
    } while (0)

// States 1 to 11 each read one field and state 12 reads the checksum. An empty field is stepped
// over, but one that cannot be read ends the loop. Null text returns at once, leaving the fields
// as Reset made them.
void SM_GPRMC_Sentence::ParseFields(const char *text)
{
    if (!text)
        return;
    int hours = -1, minutes = -1, latDeg = -1, lonDeg = -1, day = -1, month = -1, year = -1;
    double seconds = -1.0, latMin = -1.0, lonMin = -1.0, speed = -1.0, course = -1.0, variation = -1.0;
    char status = 'U', ns = 'U', ew = 'U', varEW = 'U', before = 0;
    // Two hex digits reach at most 255, so 256 marks a checksum that was never read.
    unsigned checksum = 256;
    bool goOn = true, all = true;
    bool timePresent = true, latPresent = true, lonPresent = true;

    // Parsing starts behind the first comma, so the id before it is not compared with anything; it
    // only counts towards the checksum.
    const char *pos = std::strchr(text, ',');
    if (!pos || pos[1] == '\0') {
        goOn = false;
        all = false;
    } else {
        ++pos;
    }
    for (int state = 1; goOn && state <= 12; ++state) {
        if (state == 12) {
            if (*pos == '\r' || *pos == '\0')
                break;
            if (*pos == ',')
                for (int k = 0; k < 2 && *pos; ++k)
                    ++pos;
            if (*pos != '\r' && *pos != '\0') {
                unsigned value = 0;
                int consumed = 0;
                // In "W*6A" the read of state 11 takes W but stops at the '*' before "%n", so the
                // position is still at W. The "%c" here takes that letter again, then come the '*'
                // and 0x6A. The "%n" does not count as an assigned item, hence 2.
                if (std::sscanf(pos, "%c*%2x%n", &before, &value, &consumed) == 2)
                    checksum = value;
            }
            break;
        }
        if (state == 11) {
            if (*pos == '*' || *pos == '\r' || *pos == '\0') {
                all = false;
                continue;
            }
            if (*pos == ',') {
                ++pos;
                all = false;
                continue;
            }
        } else if (*pos == ',') {
            // A comma at the start of a field means it is empty; only this comma is skipped, so
            // the next state begins at the next field.
            ++pos;
            all = false;
            if (state == 1)
                timePresent = false;
            else if (state == 3 || state == 4)
                latPresent = false;
            else if (state == 5 || state == 6)
                lonPresent = false;
            continue;
        }
        bool ok = true;
        switch (state) {
        // "123519," gives 12, 35 and 19.0 and moves the position by 7, past the comma.
        case 1: QELTA_READ("%2d%2d%lf,", 3, &hours, &minutes, &seconds); break;
        case 2: QELTA_READ("%c,", 1, &status); break;
        // The width splits degrees from minutes: "4807.038," gives 48 and 7.038. Longitude has
        // three digits of degrees, so "01131.000," gives 11 and 31.0.
        case 3: QELTA_READ("%2d%lf,", 2, &latDeg, &latMin); break;
        case 4: QELTA_READ("%c,", 1, &ns); break;
        case 5: QELTA_READ("%3d%lf,", 2, &lonDeg, &lonMin); break;
        case 6: QELTA_READ("%c,", 1, &ew); break;
        case 7: QELTA_READ("%lf,", 1, &speed); break;
        case 8: QELTA_READ("%lf,", 1, &course); break;
        case 9: QELTA_READ("%2d%2d%2d,", 3, &day, &month, &year); break;
        case 10: QELTA_READ("%lf,", 1, &variation); break;
        case 11: QELTA_READ("%c,", 1, &varEW); break;
        }
        if (!ok) {
            // Ending here means state 12 is never reached, so the checksum stays 256 and the
            // sentence is refused below.
            goOn = false;
            all = false;
            if (state == 1)
                timePresent = false;
            else if (state == 3 || state == 4)
                latPresent = false;
            else if (state == 5 || state == 6)
                lonPresent = false;
        }
    }

    m_valid = true;
    // Stored before the checks, so the presence flags also describe a sentence that is then
    // refused.
    m_timePresent = timePresent;
    m_latPresent = latPresent;
    m_lonPresent = lonPresent;
    m_allPresent = all;
    // The status is tried last, so it is stored only when the checksum matches. On refusal the
    // remaining fields keep their reset values.
    if (checksum == 256 || Checksum(text) != checksum || !SetStatus(status)) {
        m_valid = false;
        return;
    }
    // A temporary never read keeps -1, which no unsigned range accepts.
    SetTime(static_cast<unsigned>(hours), static_cast<unsigned>(minutes), seconds);
    // The results of these setters are ignored on purpose of validity: a value out of range leaves
    // only its own field unset, and the sentence stays valid.
    SetLatitude(static_cast<unsigned>(latDeg), latMin, ns);
    SetLongitude(static_cast<unsigned>(lonDeg), lonMin, ew);
    SetSpeed(speed);
    SetCourse(course);
    SetDate(static_cast<unsigned>(day), static_cast<unsigned>(month), static_cast<unsigned>(year));
    SetMagneticVariation(variation, varEW);
}
