#pragma once
// The names and descriptions of Direct3D and D3DX results, for log lines.
#include "platform/d3d9/D3d9.h"

// The result's symbol ("D3DERR_DEVICELOST", "D3D_OK"); "Unknown" for any other value.
const char *DXGetErrorStringA(HRESULT result);
// One line saying what the result means; "n/a" for an unknown value.
const char *DXGetErrorDescriptionA(HRESULT result);
