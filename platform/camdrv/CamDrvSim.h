#pragma once
// The simulated older-camera devices behind CamDrv.h, for tests and hosts. Devices exist only
// when configured: through Configure, or when the environment variable QELTA_CAMDRV_SIM names a
// settings file (read at the first open of a device). Otherwise no device opens.
//
// Every device sends the same byte stream: frames of the older camera, each six colour JPEG
// images of our encoder (one a lens) behind a camera frame header (Bramble camera, lens number in
// byte 6, plane RGB in byte 7, the frame's sequence number), the scene R = 128 + 110x,
// G = 128 + 110y, B = 128 + 110z of each pixel's direction through the calibration, with 16 bytes
// of 0xFF after each frame. It is made once and cut into the buffers queued, in queue order, at
// ByteRate bytes a second on the process clock, starting over at its end.
//
// FireWire device N: a register file; queued buffers are filled in order; the wait answers a
// filled buffer (status 0), a time-out (258 after the time-out), no camera (128, request failed)
// or, woken by a stop, an abort or a close, cancelled (request failed).
// HOTLink card N: board N of the bus; window 0 the bridge (control register 0x3C), window 2 the
// UARTs (16550 registers a word each, UART 1 at words 8 to 11), window 3 the receiver (register k
// at word k). A started transfer fills the locked or driver buffer and then sets the driver's
// event "Event_Hotlink%d". UART 1 takes the camera's frames 0x02 0x01 'c' <text> <check> 0x03,
// answers 0x06 (0x15 for a wrong check byte) and answers "<c9,%d" with 0x02 0x01 'c' <value>
// <check> 0x03.
//
// Settings, one key a line ("#" starts a comment; paths relative to the file's folder):
//   Hotlink=<cards 0-4>   FireWire=<cameras 0-4>   ByteRate=<bytes a second>
//   Stream=<file sent instead of the made stream>   Calibration=<first-model calibration text>
//   Frames=<distinct frames in the made stream, 1-64>   Quality=<JPEG quality 1-100>
//   Replay=<the FireWire replay file, read only when set>
//   Faults, each with its count:
//   NoData=<n> (waits answering no camera; HOTLink transfers that never end)
//   WaitTimeouts=<n> (waits that time out)   BadCheck=<n> (gain replies with a wrong check byte)
//   NoTransferEvent=1 (the HOTLink driver creates no event)   ResetFailures=<n> (reset requests)
//   BoardFailures=<n> (board look-ups)   Overflows=<n> (HOTLink transfers whose receiver overflowed)
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace CamDrvSim {

struct FaultPlan
{
    unsigned noData = 0;
    unsigned waitTimeouts = 0;
    unsigned badCheck = 0;
    bool noTransferEvent = false;
    unsigned resetFailures = 0;
    unsigned boardFailures = 0;
    unsigned overflows = 0;
};

struct Settings
{
    int hotlinkCards = 0;
    int fireWireCameras = 0;
    double byteRate = 4.0e6;
    std::vector<std::uint8_t> stream;  // empty: made from the scene
    std::string calibration;           // the text; empty: a cube head of 128 x 128 lenses
    int frames = 4;
    int quality = 75;
    std::string replay;
    FaultPlan faults;
};

// Parses a settings text; a bad line throws std::invalid_argument naming it.
Settings ParseSettings(std::string const &text, std::string const &baseFolder = ".");

// Configures the devices (replacing any others, and the environment's). Handles opened before
// stop working.
void Configure(Settings const &settings);
// No device from now on (the environment is not read again).
void Remove();
void SetFaults(FaultPlan const &faults);

// The stream every device sends (made at the first use).
std::vector<std::uint8_t> const &Stream();
// The stream made from a calibration text (for tests of the stream itself).
std::vector<std::uint8_t> MakeStream(std::string const &calibration, int frames, int quality);

struct RegisterWrite
{
    std::uint32_t window, offset, value;  // FireWire: window 0
};
inline bool operator==(RegisterWrite const &a, RegisterWrite const &b)
{
    return a.window == b.window && a.offset == b.offset && a.value == b.value;
}
// Every register write of a device since it was configured (or cleared), in order.
std::vector<RegisterWrite> FireWireWrites(int camera);
std::vector<RegisterWrite> HotlinkWrites(int card);
void ClearWrites();
bool PeekFireWire(int camera, std::uint32_t offset, std::uint32_t &value);
void PokeFireWire(int camera, std::uint32_t offset, std::uint32_t value);
// The gain registers 1 to 12 of the HOTLink camera.
void SetHotlinkGain(int card, int reg, std::uint8_t value);
std::uint8_t HotlinkGain(int card, int reg);

// Every byte written to a card's UART 1 (and to UART 2) since it was configured.
std::vector<std::uint8_t> UartReceived(int card, int uart = 1);

// Scripted answers, taken before the simulation's own (for hand-made and fuzzed input): the next
// UART reads of a card return these bytes, then nothing; the next waits of a FireWire camera
// answer these (ok, status, length) without touching any buffer.
void ScriptUartReplies(int card, std::vector<std::uint8_t> const &bytes);
struct WaitAnswer
{
    bool ok;
    std::uint32_t status, length;
};
void ScriptWaitAnswers(int camera, std::vector<WaitAnswer> const &answers);

struct Counters
{
    unsigned queued = 0, filled = 0, timeouts = 0, cancelled = 0, transfers = 0;
    std::uint64_t bytesSent = 0;
};
Counters GetCounters();

}  // namespace CamDrvSim
