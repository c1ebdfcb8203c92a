#pragma once
// The in-process Video-for-Windows driver for "Qe10" over the own MPEG-4 codec. Not registered
// anywhere: whoever needs it installs it into the process with
//   ICInstall(ICTYPE_VIDEO, kQe10, (LPARAM)DriverProc, nullptr, ICINSTALL_FUNCTION)
// and reaches it through the ordinary ICxxx calls. Settings travel by the private message
// kQeltaCodecMessage with a QeltaCodecCommand block. The settings and About dialogs are not
// shown (there is no window system here): ICM_CONFIGURE and ICM_ABOUT answer 0 and change nothing.
//
// Decoding gives one picture per call in display order: a B-frame when it is decoded, a
// reference frame when the next reference frame is decoded, or, after the last-frame command,
// on the next call without data. A call without data otherwise shows the current picture again
// (for a new view). Playing backward, references are fed from the last to the first, and the
// B-frames between two of them after both.
#include "platform/vfw/Vfw.h"

#include <cstdint>

constexpr FOURCC kQe10 = mmioFOURCC('Q', 'e', '1', '0');
constexpr UINT kQeltaCodecMessage = 0x5001;
constexpr DWORD kQeltaCodecCommandVersion = 10;

// The private message's block: its size in the second parameter as well. Values are pointer
// wide, as the commands that pass addresses need.
struct QeltaCodecCommand {
    DWORD size;
    DWORD fourcc;   // kQe10
    DWORD version;  // kQeltaCodecCommandVersion
    DWORD command;
    DWORD_PTR value[4];
};

enum QeltaCodecCommandId : DWORD {
    eSetFrameRange = 0,     // first, last
    eNewUserData = 1,       // size n -> buffer, payload, n + 4 (owned by the instance)
    eGetFirstFrame = 2,     // -> first
    eSetDecoderHeader = 3,  // address, size (copied)
    eGetEncoderHeader = 4,  // -> address, size (valid while compressing)
    eSetPlayForward = 5,    // 1 forward, 0 backward (low byte)
    eSetLastFrame = 6,
    eSetViewRect = 7,       // x, y, width, height
    eSetBFrames = 8,        // count (the process-wide default too)
    eSetSliceWidth = 9,     // pixels, down to a multiple of 16
    eSetQuality = 10,       // quality x 100 (0..10000)
    eSetQualityGrid = 11,   // address of an int per 16 x 16 macroblock (rounded up), quality 0..100
    eGetSettings = 12,      // -> quality x 100, B-frames, slices
};

// The driver procedure.
LRESULT DriverProc(DWORD_PTR driverId, HDRVR driver, UINT message, LPARAM parameter1, LPARAM parameter2);

// Sends one private command; the driver's result (ICERR_OK, or the refusal).
LRESULT SendQeltaCodecCommand(HIC hic, DWORD command, DWORD_PTR v1 = 0, DWORD_PTR v2 = 0, DWORD_PTR v3 = 0,
                              DWORD_PTR v4 = 0, QeltaCodecCommand *answer = nullptr);

// Installs the driver for "Qe10" unless one is; true when one is installed after.
bool InstallQeltaCodecDriver();
