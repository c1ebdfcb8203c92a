// The older cameras as discovery finds them: the simulated drivers' device files.
#include "camera/Lite/FireWire.h"
#include "camera/Lite/Hotlink.h"
#include "camera/TrellisLibrary.h"

#include "platform/camdrv/CamDrv.h"
#include "platform/win32/File.h"

namespace trellis_detail {

bool ProbeDevice(char const *name, bool shared)
{
    HANDLE const h = CamDrvOpen(name, GENERIC_READ | GENERIC_WRITE, shared ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CamDrvClose(h);
    return true;
}

CTrellis *NewHotlink(int card) { return new CHotlink(card); }
CTrellis *NewFireWire(int card) { return new CFireWire(card); }

}  // namespace trellis_detail
