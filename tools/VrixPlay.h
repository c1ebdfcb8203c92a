#pragma once
// vrix play: a recording through the display engine and its headless renderer, one line
// "frame <number> <ms>" per frame shown at every lens site.
#include "tools/ToolOptions.h"

int PlayCommand(vrixtool::ParsedArgs const &args);
