#pragma once
// The older camera's two drivers as the camera library sees them: device files opened by name
// ("\\.\QeltaFire%d" for the FireWire camera, "\\.\Hotlink%d" for the HOTLink card), control
// requests with word buffers, reads and writes of the file (the HOTLink card's UARTs), and the
// card's register windows read and written by (window, offset) instead of through mapped memory.
// No driver for these boards exists here: every device is simulated (CamDrvSim.h) and exists only
// when configured. Handles are this layer's own, not the win32 layer's.
//
// Addresses in word buffers are 64 bits, low word first.
#include "platform/win32/Types.h"

#include <cstdint>
#include <string>

// FireWire requests.                      in (words)                   out (words)
#define IOCTL_QELTAFIRE_RESET 0x80002C00u     // -                          -
#define IOCTL_QELTAFIRE_QUEUE 0x80002C06u     // address lo, hi, length      -
#define IOCTL_QELTAFIRE_READ 0x80002C08u      // register                    value
#define IOCTL_QELTAFIRE_WRITE 0x80002C0Cu     // register, value             -
#define IOCTL_QELTAFIRE_WAIT 0x80002C10u      // time-out ms (-1: none)      status, address lo, hi, length
#define IOCTL_QELTAFIRE_STOP 0x80002C14u      // -                          -
#define IOCTL_QELTAFIRE_ABORT 0x80002C20u     // -                          -
#define IOCTL_QELTAFIRE_RELEASE 0x80002C24u   // -                          -

// The wait's statuses besides 0 (a filled buffer): 258 timed out, 128 no camera on the bus,
// 0xC0000120 cancelled by a stop, an abort or the handle's close (the request then fails).
#define QELTAFIRE_STATUS_TIMEOUT 258u
#define QELTAFIRE_STATUS_NO_CAMERA 128u
#define QELTAFIRE_STATUS_CANCELLED 0xC0000120u

// HOTLink requests.
#define IOCTL_HOTLINK_FIND_BOARD 0x52008u     // 40 bytes: u16 device, vendor, index -> byte 8 bus, 12 slot,
                                              //   windows 0 to 3 at bytes 16, 20, 24, 32
#define IOCTL_HOTLINK_LOCK_BUFFER 0x5200Cu    // address lo, hi, length      2 words
#define IOCTL_HOTLINK_DRIVER_BUFFER 0x52010u  // 2 words of 0                address lo, hi
#define IOCTL_HOTLINK_START_DMA 0x52014u      // length, 0                   2 words
#define IOCTL_HOTLINK_RECEIVE_COUNT 0x52018u  // -                          count, overflow flag
#define IOCTL_HOTLINK_RESET 0x5201Cu          // -                          -
#define IOCTL_HOTLINK_SELECT_UART 0x52020u    // 0 UART 1, 1 UART 2          -

#define HOTLINK_DEVICE_ID 0x80E0u
#define HOTLINK_VENDOR_ID 0x10E8u
// The largest driver receive buffer.
#define HOTLINK_DRIVER_BUFFER_BYTES 0x10000u

// Opens a device; INVALID_HANDLE_VALUE with the last error set when it does not exist or is open
// without sharing (and no sharing is asked for or allowed).
HANDLE CamDrvOpen(LPCSTR name, DWORD access, DWORD shareMode);
BOOL CamDrvClose(HANDLE device);
// A control request; FALSE with the last error set when it fails (the output may still hold the
// driver's status).
BOOL CamDrvIoControl(HANDLE device, DWORD code, LPCVOID in, DWORD inBytes, LPVOID out, DWORD outBytes,
                     LPDWORD returned);
// The HOTLink card's selected UART.
BOOL CamDrvRead(HANDLE device, LPVOID data, DWORD length, LPDWORD read);
BOOL CamDrvWrite(HANDLE device, LPCVOID data, DWORD length, LPDWORD written);
// A 32-bit register of a window handed out by IOCTL_HOTLINK_FIND_BOARD; an unknown window or an
// offset outside it reads 0xFFFFFFFF and ignores writes.
std::uint32_t CamDrvRead32(std::uint32_t window, std::uint32_t offset);
void CamDrvWrite32(std::uint32_t window, std::uint32_t offset, std::uint32_t value);

// The FireWire camera's replay file, a setting of the simulated devices; empty when not set.
std::string CamDrvReplayFile();
