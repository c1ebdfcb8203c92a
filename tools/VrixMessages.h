#pragma once
// What the vrix tool tells its user: the libraries' own texts go to the debug log, the user reads
// in words what failed.
#include "tools/ToolOptions.h"

#include <string>

namespace Vrix {
class VrixError;
}

// "FILE: what failed (error N)"; the file named when the command has one operand.
std::string DescribeVrixError(Vrix::VrixError const &e, vrixtool::ParsedArgs const &args);
// The container's words for an error code, without the file.
std::string VrixErrorWords(int code);
// -v: the libraries' debug output on standard error besides the log.
void SetVerbose(bool verbose);
