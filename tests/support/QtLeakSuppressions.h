#pragma once
// For the test programs that make Qt widgets: fontconfig keeps its caches, and Qt's X11 platform
// its D-Bus connection, for the life of the process, which LeakSanitizer reports at exit. Include
// in exactly one file of such a program.
extern "C" const char *__lsan_default_suppressions();
extern "C" __attribute__((used)) const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
