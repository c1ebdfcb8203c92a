/*
 * Holds the names and numbers that registration, the class factory and the summary page must agree
 * on. The control ids tie the dialog template to the code that fills and reads its controls, so
 * both sides take them from here.
 */
#pragma once
// The shell extension's identity: its class, type library, names and resource ids.
#include "platform/com/Com.h"

// {A6A8057D-D39E-4d69-9A49-3E59E1524256}
inline const CLSID CLSID_FileTimeShlExt = {0xA6A8057D, 0xD39E, 0x4D69, {0x9A, 0x49, 0x3E, 0x59, 0xE1, 0x52, 0x42, 0x56}};
// {3FCEF003-09A4-11D4-8D3B-D12F9D3D8B02}
inline const GUID LIBID_FileTimeShlExt = {0x3FCEF003, 0x09A4, 0x11D4, {0x8D, 0x3B, 0xD1, 0x2F, 0x9D, 0x3D, 0x8B, 0x02}};

constexpr const char *kClassName = "FileTimeShlExt Class";
// The versioned name; registration writes it as the CurVer of the version-independent name below.
constexpr const char *kProgId = "FileTimeShlExt.IFileTimeShlExt.1";
constexpr const char *kVersionIndependentProgId = "FileTimeShlExt.IFileTimeShlExt";
constexpr const char *kThreadingModel = "Apartment";
constexpr const char *kFileType = "QeltaSphericalVideo";
constexpr const char *kFileTypeName = "Qelta Spherical Video";
constexpr const char *kApprovalText = "Qelta/Vrix Shell Extension";
// Registration saves the previous default icon under this value name and unregistration looks for
// it there, so a renamed value would leave icons saved earlier unrestored.
constexpr const char *kSavedIconValue = "OldDefIcon";
constexpr const char *kApprovedKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

constexpr unsigned IDD_SUMMARY = 107;
constexpr unsigned IDI_CONTAINER = 201;   // icon index 0
constexpr unsigned IDB_PAGE = 202;
constexpr unsigned IDI_CONTAINER_FLAGGED = 203;   // icon index 1

constexpr int IDC_PATH = 209;
constexpr int IDC_PICTURE = 210;
constexpr int IDC_VALID = 211;
constexpr int IDC_CAPTURE_START = 212;
constexpr int IDC_CAPTURE_END = 213;
constexpr int IDC_DURATION = 214;
constexpr int IDC_GPS_START = 215;
constexpr int IDC_CODEC = 216;
constexpr int IDC_FRAME_RATE = 217;
constexpr int IDC_COMMENTS = 219;
constexpr int IDC_CITY = 221;
constexpr int IDC_COUNTRY = 222;
constexpr int IDC_COLLECTOR = 223;
constexpr int IDC_MISSION = 224;

constexpr unsigned kMaxSelection = 100;
