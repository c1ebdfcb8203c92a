/*
 * Wraps the system's UUID calls as functions on raw _GUID values and builds the CGUID value class
 * on top of them. Text goes through GUID_parse and GUID_unparse. A CGUID whose parsing or
 * generation fails holds the nil GUID, so a caller tests the object and not a status. The fixed
 * GUIDs at the end differ from each other only in their last byte.
 */
#include "core/GUID.h"

#include <cstring>

namespace local {
namespace GUID {

bool GUID_generate(_GUID *guid)
{
    RPC_STATUS const status = UuidCreate(guid);
    // A local-only UUID is valid but guaranteed unique on this computer alone; it counts as
    // success here.
    return status == RPC_S_OK || status == RPC_S_UUID_LOCAL_ONLY;
}

void GUID_clear(_GUID *guid)
{
    UuidCreateNil(guid);
}

int GUID_compare(_GUID const *a, _GUID const *b)
{
    RPC_STATUS status;
    // The sign of the result gives the order that CGUID's operator< relies on; the status is
    // dropped.
    return UuidCompare(a, b, &status);
}

void GUID_copy(_GUID *destination, _GUID const *source)
{
    std::memcpy(destination, source, sizeof *destination);
}

bool GUID_is_null(_GUID const *guid)
{
    _GUID nil;
    UuidCreateNil(&nil);
    return GUID_compare(guid, &nil) == 0;
}

bool GUID_parse(_GUID *guid, unsigned char const *text)
{
    // As the system call, a null text gives the nil GUID.
    return UuidFromStringA(const_cast<RPC_CSTR>(text), guid) == RPC_S_OK;
}

bool GUID_unparse(unsigned char **text, _GUID const *guid)
{
    *text = nullptr;
    RPC_CSTR s = nullptr;
    if (UuidToStringA(guid, &s) != RPC_S_OK || !s)
        return false;
    // Counts the terminator: 36 characters give 37 bytes. The text is copied because the system's
    // string must go back through RpcStringFreeA, while callers release theirs with delete[].
    std::size_t const n = std::strlen(reinterpret_cast<char const *>(s)) + 1;
    *text = new unsigned char[n];
    std::memcpy(*text, s, n);
    RpcStringFreeA(&s);
    return true;
}

CGUID::CGUID(unsigned char const *text) : CGUID()
{
    // A failed parse leaves the GUID unspecified, so the zeros set by the delegated constructor
    // can't be relied on.
    if (!GUID_parse(&m_guid, text))
        GUID_clear(&m_guid);
}

CGUID::CGUID(std::string const &text)
    : CGUID(reinterpret_cast<unsigned char const *>(text.c_str()))
{
}

std::string CGUID::string() const
{
    unsigned char *text = nullptr;
    if (!GUID_unparse(&text, &m_guid))
        return std::string();
    std::string s(reinterpret_cast<char const *>(text));
    delete[] text;
    return s;
}

CGUID CGUID::generate()
{
    CGUID g;
    if (!GUID_generate(&g.m_guid))
        GUID_clear(&g.m_guid);
    return g;
}

namespace {
constexpr _GUID wellKnown(std::uint8_t last)
{
    // For example, 0x14 gives 00000000-0000-0000-0000-000000000014.
    return _GUID{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, last}};
}
}  // namespace

// Constant-initialised, so that other libraries' start-up code may read them.
constexpr CGUID MARK1_IMAGE_GUID(wellKnown(0x01));
// The extern declarations in the header give these constants external linkage, which constexpr
// alone would not.
constexpr CGUID MARK2_IMAGE_GUID(wellKnown(0x02));
constexpr CGUID MARK3_IMAGE_GUID(wellKnown(0x03));
constexpr CGUID TEXT_IMAGE_GUID(wellKnown(0x04));
constexpr CGUID AUDIO_IMAGE_GUID(wellKnown(0x05));
constexpr CGUID BALLOON_IMAGE_GUID(wellKnown(0x06));
constexpr CGUID MARK4_IMAGE_GUID(wellKnown(0x07));
constexpr CGUID MARK5_IMAGE_GUID(wellKnown(0x08));
constexpr CGUID MARK6_IMAGE_GUID(wellKnown(0x09));
// The values step from 0x09 to 0x10, so that the texts read as consecutive decimal numbers.
constexpr CGUID MARK7_IMAGE_GUID(wellKnown(0x10));
constexpr CGUID MARK8_IMAGE_GUID(wellKnown(0x11));
constexpr CGUID MARK9_IMAGE_GUID(wellKnown(0x12));
constexpr CGUID HOTSPOT_IMAGE_GUID(wellKnown(0x13));
constexpr CGUID IMAGE_NOT_FOUND_GUID(wellKnown(0x14));
constexpr CGUID CONTROL_POINT_TOP_GUID(wellKnown(0x15));
constexpr CGUID CONTROL_POINT_BOTTOM_GUID(wellKnown(0x16));
constexpr CGUID CONTROL_POINT_LEFT_GUID(wellKnown(0x17));
constexpr CGUID CONTROL_POINT_RIGHT_GUID(wellKnown(0x18));
constexpr CGUID CONTROL_POINT_ROTATE_GUID(wellKnown(0x19));
constexpr CGUID INTERACTIVITY_EDIT_GUID(wellKnown(0x20));

}  // namespace GUID
}  // namespace local
