#pragma once
// GUID functions and the GUID value class over the system's UUID calls.
#include "platform/win32/Rpc.h"

#include <string>

namespace local {
namespace GUID {

bool GUID_generate(_GUID *guid);
void GUID_clear(_GUID *guid);
int GUID_compare(_GUID const *a, _GUID const *b);
void GUID_copy(_GUID *destination, _GUID const *source);
bool GUID_is_null(_GUID const *guid);
// 36 characters, 8-4-4-4-12 hexadecimal digits, no braces. On failure the GUID is unspecified.
bool GUID_parse(_GUID *guid, unsigned char const *text);
// A new lower-case text that the caller releases with delete[]; null and false on failure.
bool GUID_unparse(unsigned char **text, _GUID const *guid);

class CGUID
{
public:
    constexpr CGUID() : m_guid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}} {}
    explicit CGUID(unsigned char const *text);
    explicit CGUID(std::string const &text);
    constexpr CGUID(_GUID const &guid) : m_guid(guid) {}
    constexpr CGUID(CGUID const &) = default;
    CGUID &operator=(CGUID const &) = default;

    bool operator==(CGUID const &other) const { return GUID_compare(&m_guid, &other.m_guid) == 0; }
    bool operator!=(CGUID const &other) const { return !(*this == other); }
    bool operator<(CGUID const &other) const { return GUID_compare(&m_guid, &other.m_guid) < 0; }
    bool operator!() const { return GUID_is_null(&m_guid); }
    explicit operator bool() const { return !GUID_is_null(&m_guid); }

    // The text form; empty when the conversion fails.
    std::string string() const;

    static CGUID generate();

    _GUID const &get() const { return m_guid; }
    _GUID *ptr() { return &m_guid; }

private:
    _GUID m_guid;
};

// Well-known figure kinds and hit results, 00000000-0000-0000-0000-0000000000NN.
extern const CGUID MARK1_IMAGE_GUID;
extern const CGUID MARK2_IMAGE_GUID;
extern const CGUID MARK3_IMAGE_GUID;
extern const CGUID TEXT_IMAGE_GUID;
extern const CGUID AUDIO_IMAGE_GUID;
extern const CGUID BALLOON_IMAGE_GUID;
extern const CGUID MARK4_IMAGE_GUID;
extern const CGUID MARK5_IMAGE_GUID;
extern const CGUID MARK6_IMAGE_GUID;
extern const CGUID MARK7_IMAGE_GUID;
extern const CGUID MARK8_IMAGE_GUID;
extern const CGUID MARK9_IMAGE_GUID;
extern const CGUID HOTSPOT_IMAGE_GUID;
extern const CGUID IMAGE_NOT_FOUND_GUID;
extern const CGUID CONTROL_POINT_TOP_GUID;
extern const CGUID CONTROL_POINT_BOTTOM_GUID;
extern const CGUID CONTROL_POINT_LEFT_GUID;
extern const CGUID CONTROL_POINT_RIGHT_GUID;
extern const CGUID CONTROL_POINT_ROTATE_GUID;
extern const CGUID INTERACTIVITY_EDIT_GUID;

}  // namespace GUID
}  // namespace local
