#pragma once
// The camera enumerations that calibrations, frame headers and sensors share.

namespace local {

// Camera types come from files as any number too.
enum tagCamTypeId : int
{
    eSprigCam,
    eBrambleCam,
    eHX9Cam,
    eTrellisMaxBayer,
    eCurvoCam,
    eCurvoIICam
};

// Lens numbers come from markup and frame headers as any number (-1 among them): the fixed type
// makes every value a valid one.
enum LensIdType : unsigned int
{
    eTopLens,
    eFrontLens,
    eBottomLens,
    eBackLens,
    eLeftLens,
    eRightLens
};

// Plane ids come from recordings as any byte: the fixed type makes every value a valid one.
enum tagColorPlaneIdType : int
{
    eRed,
    eGreen1,
    eGreen2,
    eBlue,
    eRGB,
    eGray
};

enum tagGeometryIdType
{
    eSimpleCubicGeom,
    eTrellisCubicGeom,
    eDodecGeom
};

enum tagEnclosureTypeIdType
{
    eNoEnc,
    ePellitEnc,
    eWendorEnc,
    eTobbinEnc,
    eCurvoEnc
};

// Names for logs and dumps; a value outside the enumeration gets a fixed "<unknown ...>" text.
char const *EnumToName(tagCamTypeId value);
char const *EnumToName(LensIdType value);
char const *EnumToName(tagColorPlaneIdType value);
char const *EnumToName(tagGeometryIdType value);
char const *EnumToName(tagEnclosureTypeIdType value);

}  // namespace local
