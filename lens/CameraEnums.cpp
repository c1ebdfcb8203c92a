/*
 * Gives enumeration values their names for logs and dumps. Each overload keeps a static table in
 * the order of its enumerators, which count from 0, and passes the value as an int to one shared
 * lookup. That lookup returns the table entry or the overload's own unknown text. A new enumerator
 * needs its name at the same position in the table. The strings are literals, so the pointers stay
 * valid and must not be freed.
 */
#include "lens/CameraEnums.h"

namespace local {

namespace {

// Values arrive from files and headers, so the range is checked on the integer, not trusted.
template <unsigned N>
char const *nameOf(int value, char const *const (&names)[N], char const *unknown)
{
    // N is deduced from the table: six names accept 0 to 5. The sign is tested before the cast, so
    // a lens number of -1 gets the unknown text.
    return value >= 0 && static_cast<unsigned>(value) < N ? names[value] : unknown;
}

}  // namespace

char const *EnumToName(tagCamTypeId value)
{
    static char const *const names[] = {"eSprigCam", "eBrambleCam", "eHX9Cam", "eTrellisMaxBayer", "eCurvoCam",
                                        "eCurvoIICam"};
    return nameOf(static_cast<int>(value), names, "<unknown CamTypeIdType>");
}

char const *EnumToName(LensIdType value)
{
    static char const *const names[] = {"eTopLens", "eFrontLens", "eBottomLens", "eBackLens", "eLeftLens",
                                        "eRightLens"};
    return nameOf(static_cast<int>(value), names, "<unknown LensIdType>");
}

char const *EnumToName(tagColorPlaneIdType value)
{
    static char const *const names[] = {"eRed", "eGreen1", "eGreen2", "eBlue", "eRGB", "eGray"};
    return nameOf(static_cast<int>(value), names, "<unknown ColorPlaneIdType>");
}

char const *EnumToName(tagGeometryIdType value)
{
    static char const *const names[] = {"eSimpleCubicGeom", "eTrellisCubicGeom", "eDodecGeom"};
    return nameOf(static_cast<int>(value), names, "<unknown GeometryIdType>");
}

char const *EnumToName(tagEnclosureTypeIdType value)
{
    static char const *const names[] = {"eNoEnc", "ePellitEnc", "eWendorEnc", "eTobbinEnc", "eCurvoEnc"};
    return nameOf(static_cast<int>(value), names, "<unknown EncosureIdType>");
}

}  // namespace local
