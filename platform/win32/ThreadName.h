#pragma once
// Names the calling thread for debuggers and tools (top, gdb, /proc): the name is cut
// to the 15 characters that Linux keeps.
void SetThreadName(const char *name);
