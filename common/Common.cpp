// The shared library Common is made of the subsystem libraries it links whole;
// this file only gives it a translation unit of its own.
extern "C" const char *QeltaCommonVersion() { return "0.1"; }
