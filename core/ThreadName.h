#pragma once
// Gives the calling thread a name for debuggers and system tools (cut to 15 characters).
void SetCurrentThreadDebugName(const char *name);
