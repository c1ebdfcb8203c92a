#include "camera/TrellisLibrary.h"

// No older camera back-end yet: discovery finds none.
namespace trellis_detail {
bool ProbeDevice(char const *, bool) { return false; }
CTrellis *NewHotlink(int) { return nullptr; }
CTrellis *NewFireWire(int) { return nullptr; }
}  // namespace trellis_detail
