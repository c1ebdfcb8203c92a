#pragma once
// "vrix capture OUT.vrix|OUT.oxc": records a camera, or replays an older capture file, through the
// capture engine's objects.
#include "tools/ToolOptions.h"

int CaptureCommand(vrixtool::ParsedArgs const &args);
