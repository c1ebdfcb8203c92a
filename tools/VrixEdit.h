#pragma once
// The vrix commands that write files: copy (with re-compression), append, split, make-example.
// Each takes its parsed command line and answers the tool's exit status.
#include "tools/ToolOptions.h"

int CopyCommand(vrixtool::ParsedArgs const &args);
int AppendCommand(vrixtool::ParsedArgs const &args);
int SplitCommand(vrixtool::ParsedArgs const &args);
int MakeExampleCommand(vrixtool::ParsedArgs const &args);
