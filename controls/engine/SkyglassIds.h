/*
 * Gives one place for the names and numbers by which COM clients reach the engine control. The
 * GUIDs are declared extern with C linkage, so including the header creates no copies of them and
 * one source file has to define them.
 */
#pragma once
// The identities of the display engine control: class, interfaces, type library, ProgID, and
// the type library itself as data.
#include "platform/com/Com.h"

extern "C" {
extern const CLSID CLSID_Skyglass;
extern const IID DIID__DSkyglass;
extern const IID DIID__DSkyglassEvents;
extern const GUID LIBID_SkyglassLib;
}

constexpr const char *kSkyglassProgId = "Qelta.SkyglassCtrl.1";
constexpr const char *kSkyglassUserTypeName = "Qelta Spherical Display Engine Control";
constexpr const char *kSkyglassVersion = "9.1.5.426";

TypeLibrary const &SkyglassTypeLibrary();

// DISPIDs of the members and events.
enum SkyglassDispId : DISPID {
    // Zero is DISPID_VALUE in OLE Automation, the default member, so RenderType holds the number a
    // client uses when it names no member.
    dispidRenderType = 0, dispidVersion = 1, dispidIsCompassDataValid = 2, dispidCompassHeading = 3,
    dispidShowCompass = 4, dispidIsGPSDataValid = 5, dispidGPSMagVariation = 6, dispidGPSTravelCourse = 7,
    dispidGPSTavelSpeed = 8, dispidGPSElevation = 9, dispidGPSLongitude = 10, dispidGPSLatitude = 11,
    dispidGPSLatitudeOffset = 12, dispidGPSLongitudeOffset = 13, dispidMaxFrameNumber = 14, dispidSingleStep = 15,
    dispidPlayForward = 16, dispidFrameRate = 17, dispidFrameNumber = 18, dispidRun = 19, dispidDateTime = 20,
    dispidViewFOVGoal = 21, dispidViewBankGoal = 22, dispidViewElevationGoal = 23, dispidViewAzimuthGoal = 24,
    dispidViewDirectionGoalRate = 25, dispidViewFOV = 26, dispidViewBank = 27, dispidViewElevation = 28,
    dispidViewAzimuth = 29, dispidBroadcastChannel = 30, dispidCurrentDirectory = 31, dispidFile = 32,
    dispidHPtoXY = 33, dispidXYtoHP = 34, dispidViewUp = 35, dispidViewDown = 36, dispidViewLeft = 37,
    dispidViewRight = 38, dispidZoomOut = 39, dispidZoomIn = 40, dispidSetPanning = 41,
    // Numbers 44 and 45 belong to no member here. Methods and events share one numbering, so a new
    // entry needs a number neither uses; existing values must stay, because early-bound clients
    // keep them compiled in.
    dispidToggleDebugOverlay = 42, dispidSaveCurrentView = 43, dispidOnNewFrame = 46, dispidOnViewChanged = 47,
    dispidViewRollLeft = 48, dispidViewRollRight = 49, dispidInteractivityHit = 50, dispidOnNewFile = 51,
    dispidSeekMark = 52, dispidAutoActivateEnable = 53, dispidInteractivityVisibility = 54, dispidSeekAudio = 55,
    dispidGuidedTour = 56, dispidIsGuidedTourAvailable = 57,
};
