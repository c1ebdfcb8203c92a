#pragma once
// vrix broadcast: sends a recording's camera JPEG planes live on a broadcast channel, frame by
// frame at the recording's frame rate, as the capture engine would.
#include "tools/ToolOptions.h"

int BroadcastCommand(vrixtool::ParsedArgs const &args);
