// The control's type library: what late binding through the library sees.
#include "controls/spherical/OrbscopeIds.h"

extern "C" {
// A COM client finds the control and its interfaces by these values alone, so changing one cuts
// off every client already registered or built against it. The braces of the linkage block fix the
// C name but do not count as extern: a namespace-scope const can be linked from other source files
// only if a declaration seen earlier says extern.
const CLSID CLSID_Orbscope = {0xFA059B9E, 0xB779, 0x467D, {0x92, 0x7F, 0xB3, 0xF7, 0xAC, 0xE3, 0xEC, 0x4B}};
const IID DIID__DOrbscope = {0xD578E861, 0x7827, 0x438A, {0xAF, 0x0F, 0x2F, 0xDF, 0x96, 0x0B, 0x3C, 0x9E}};
const IID DIID__DOrbscopeEvents = {0x0599A363, 0x69B2, 0x4C1A, {0x98, 0x17, 0xEE, 0x75, 0x96, 0x3A, 0xFD, 0x41}};
const GUID LIBID_OrbscopeLib = {0xB483F297, 0xF99F, 0x409E, {0xB6, 0x31, 0x33, 0x4C, 0x2D, 0xA0, 0xB6, 0xF0}};
// Make does not use this one: the library describes a single class, under CLSID_Orbscope.
const CLSID CLSID_SkyglassHosted = {0x4E7829CE, 0x4EAF, 0x4CB0, {0xAD, 0x30, 0x4F, 0x14, 0xFC, 0x43, 0x98, 0x69}};
}

namespace {

// Builds a property entry, with type as the type of its value and an empty parameter list. The two
// flags are positional, so a hidden property has to spell out readOnly as well: RenderType passes
// false, true and is writable but hidden, while IsGuidedTourAvailable passes a lone true and is
// read-only but visible. An entry that leaves both out is listed as writable and visible.
TypeLibMember Prop(DISPID id, const char *name, VARTYPE type, const char *help, bool readOnly = false,
                   bool hidden = false)
{
    return TypeLibMember{id, name, TypeLibMember::eProperty, type, {}, help, readOnly, hidden};
}

// Builds a method entry, for the control's own methods and for its events alike. VT_EMPTY as the
// result means that nothing is returned. A parameter whose type carries VT_BYREF is passed by
// reference, which is how HPtoXY and XYtoHP hand back two numbers beside their BOOL result.
TypeLibMember Method(DISPID id, const char *name, VARTYPE result, std::vector<TypeLibParam> params, const char *help)
{
    // The list was taken by value, so it can be moved into the entry without a second copy. The
    // two flags, read-only and hidden, are off for each method.
    return TypeLibMember{id, name, TypeLibMember::eMethod, result, std::move(params), help, false, false};
}

// Fills in the whole description by hand: first the library's identity, then the class, then the
// interface that clients call, and last the one through which the control calls them.
// OrbscopeTypeLibrary runs it once and keeps the result.
TypeLibrary Make()
{
    TypeLibrary lib;
    lib.name = "OrbscopeLib";
    lib.libid = LIBID_OrbscopeLib;
    // Clients look a type library up by its libid together with this version, here 1.1, so the two
    // numbers belong to its identity and are no mere label.
    lib.major = 1;
    lib.minor = 1;
    // 1033 is 0x0409, the Windows locale id of US English, the language of the names and help
    // texts below.
    lib.lcid = 1033;
    lib.help = "Qelta Spherical Display Control";
    lib.className = "Orbscope";
    lib.clsid = CLSID_Orbscope;
    lib.classHelp = "Qelta Spherical Display Control";
    // Members are bound by dispatch id, not by their place in the list, so entries may be
    // reordered but an id must keep its meaning once clients are built. Id 0 is the standard
    // default member, here RenderType. Negative ids are the stock ones that OLE defines for all
    // controls, such as -504 for the border style and -552 for the about box. The positive ids
    // have gaps, 42 for one, but some members answer without being listed, so an id missing from
    // the list may still be taken.
    lib.dispatch.name = "_DOrbscope";
    lib.dispatch.iid = DIID__DOrbscope;
    lib.dispatch.help = "Dispatch interface for Qelta Spherical Display Control";
    // AutoActivateEnable, InteractivityVisibility and GuidedTour answer Invoke but are not in
    // the library.
    lib.dispatch.members = {
        Prop(0, "RenderType", VT_BSTR, "Get string describing which renderer is in use.", false, true),
        Prop(1, "Version", VT_BSTR, "release version number of the ActiveX control"),
        Prop(2, "IsCompassDataValid", VT_BOOL, "do we have valid Compass heading data"),
        Prop(3, "CompassHeading", VT_R8, "current heading of the compass in degrees"),
        Prop(4, "ShowCompass", VT_BOOL, "show the compass overlayed on the image"),
        Prop(5, "IsGPSDataValid", VT_BOOL, "do we have valid GPS meta data"),
        Prop(6, "GPSMagVariation", VT_R8, "magnetic variation as reported by the GPS device"),
        Prop(7, "GPSTravelCourse", VT_R8, "travel course as reported by the GPS device."),
        Prop(8, "GPSTavelSpeed", VT_R8, "travel speed as reported by the GPS device"),
        Prop(9, "GPSElevation", VT_R8, "elevation as repoted by the GPS device"),
        Prop(10, "GPSLongitude", VT_R8, "longitude of the GPS sample"),
        Prop(11, "GPSLatitude", VT_R8, "latitude of the GPS sample"),
        Prop(12, "GPSLatitudeOffset", VT_R8,
             "offset to apply to all GPS latititude values before presenting to the client, via the API or display."),
        Prop(13, "GPSLongitudeOffset", VT_R8,
             "offset to apply to all GPS longitude values before presenting to the client, via the API or display."),
        Prop(14, "MaxFrameNumber", VT_I4, "the total number of frames in the file"),
        Prop(15, "SingleStep", VT_BOOL, "single step the presentation 1 frame at a time"),
        Prop(16, "PlayForward", VT_BOOL, "direction of playback (true==forward, false==reverse)"),
        Prop(17, "FrameRate", VT_R8, "playback frame rate, in frames per second"),
        Prop(18, "FrameNumber", VT_I4, "current frame the playback is at"),
        Prop(19, "Run", VT_BOOL, "play or pause the video"),
        Prop(20, "DateTime", VT_R8, "the date/time of the current frame"),
        Prop(21, "ViewFOVGoal", VT_R8, "goal for the view field of view"),
        Prop(22, "ViewBankGoal", VT_R8, "goal for the view bank"),
        Prop(23, "ViewElevationGoal", VT_R8, "goal for the view pitch"),
        Prop(24, "ViewAzimuthGoal", VT_R8, "goal for the view heading"),
        Prop(25, "ViewDirectionGoalRate", VT_R8,
             "rate at which to achieve the end view azumuth, elevation, bank and FOV."),
        Prop(26, "ViewFOV", VT_R8, "Current field of view in degrees."),
        Prop(27, "ViewBank", VT_R8, "Current bank (roll) of the viewing direction in degrees."),
        Prop(28, "ViewElevation", VT_R8, "Current pitch of the viewing direction in degrees."),
        Prop(29, "ViewAzimuth", VT_R8, "Current heading of the viewing direction in degrees."),
        Prop(30, "BroadcastChannel", VT_BSTR, "IPV4 address of the broadcast channel to play."),
        Prop(31, "CurrentDirectory", VT_BSTR, "Current directory that relative file paths are based from."),
        Prop(32, "File", VT_BSTR, "URL for sample source."),
        Prop(-504, "BorderStyle", VT_I2, "the border around the control"),
        Prop(44, "ShowControlBar", VT_BOOL, "show or hide the toolbar"),
        Prop(45, "ShowStatusBar", VT_BOOL, "show or hide the statusbar"),
        Prop(52, "SeekMark", VT_BOOL, "single step the presentation 1 mark at a time"),
        Prop(55, "SeekAudio", VT_BOOL, "single step the presentation 1 audio element at a time"),
        Prop(57, "IsGuidedTourAvailable", VT_BOOL, "Indicates whether guided tour is availabe", true),
        Method(33, "HPtoXY", VT_BOOL,
               {{"H", VT_R8}, {"P", VT_R8}, {"x", VT_I2 | VT_BYREF}, {"y", VT_I2 | VT_BYREF}},
               "get the screen coordinates of the corresponding Heading and Pitch"),
        Method(34, "XYtoHP", VT_BOOL,
               {{"x", VT_I2}, {"y", VT_I2}, {"H", VT_R8 | VT_BYREF}, {"P", VT_R8 | VT_BYREF}},
               "get the Heading and Pitch for the pixel location x,y"),
        Method(35, "ViewUp", VT_EMPTY, {}, "moves the view up some increment scaled to the current zoom"),
        Method(36, "ViewDown", VT_EMPTY, {}, "moves the view down some increment scaled to the current zoom"),
        Method(37, "ViewLeft", VT_EMPTY, {}, "moves the view left some increment scaled to the current zoom"),
        Method(38, "ViewRight", VT_EMPTY, {}, "moves the view right some increment scaled to the current zoom"),
        Method(39, "ZoomOut", VT_EMPTY, {}, "zooms the view out some increment scaled to the current zoom"),
        Method(40, "ZoomIn", VT_EMPTY, {}, "zooms the view in some increment"),
        Method(41, "SetPanning", VT_EMPTY, {{"H", VT_R8}, {"P", VT_R8}},
               "sets a panning rate and direction for the view, will continue panning until told not to"),
        // The library declares I4; the member answers a BOOL through Invoke.
        Method(43, "SaveCurrentView", VT_I4, {{"File", VT_BSTR}},
               "saves a snap shot of the current view to the given file (file should be fully qualified path)."),
        Method(-552, "AboutBox", VT_EMPTY, {}, "display an About dialog for the Spherical Display control"),
    };
    // The event interface runs the other way: the client implements it and the control calls it.
    // Its ids 46, 47 and 51 are not used by any entry of the dispatch interface above.
    lib.events.name = "_DOrbscopeEvents";
    lib.events.iid = DIID__DOrbscopeEvents;
    lib.events.help = "Event interface for Qelta Spherical Display Control";
    lib.events.members = {
        Method(46, "OnNewFrame", VT_EMPTY, {{"FrameNumber", VT_I4}}, "notify that a new frame has been rendered."),
        Method(47, "OnViewChanged", VT_EMPTY, {{"nothing", VT_I4}},
               "notify the application that the view prospective has changed"),
        Method(51, "OnNewFile", VT_EMPTY, {{"path", VT_BSTR}}, "notify that a new file has been opened."),
    };
    return lib;
}

}  // namespace

// Gives out the one shared description. It is const, and the reference stays good until static
// objects are destroyed at program exit, so callers need not copy it.
TypeLibrary const &OrbscopeTypeLibrary()
{
    // Built on the first call. The language makes other threads that arrive meanwhile wait until
    // Make has returned, so none sees a half-filled library.
    static const TypeLibrary library = Make();
    return library;
}
