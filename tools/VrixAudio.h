#pragma once
// "vrix audio list": the capture devices by name; "vrix audio record OUT.wav --device NAME
// [--format RATE,BITS,CHANNELS] [--seconds S] [--voice SQUELCH]": what a device captures, or with
// --voice only its stretches of voice, into a wave file.
#include "tools/ToolOptions.h"

int AudioCommand(vrixtool::ParsedArgs const &args);
