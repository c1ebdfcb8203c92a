/*
 * Passes the name unchanged to the platform layer's SetThreadName.
 */
#include "core/ThreadName.h"

#include "platform/win32/ThreadName.h"

void SetCurrentThreadDebugName(const char *name) { SetThreadName(name); }
