#pragma once
// The library's unload: every instance of the factory's tables is destroyed (each stops and joins
// its own threads first) and the next NewTrellis discovers again. It runs when the library
// unloads; hosts and tests may call it earlier.
void TrellisLibraryDetach();

class CTrellis;

namespace trellis_detail {

// Private to the library: the older cameras' devices as discovery sees them. Whether the named
// device opens (HOTLink cards are probed shared, FireWire cameras exclusively); a new camera
// object of each kind, or null.
bool ProbeDevice(char const *name, bool shared);
CTrellis *NewHotlink(int card);
CTrellis *NewFireWire(int card);

}  // namespace trellis_detail
