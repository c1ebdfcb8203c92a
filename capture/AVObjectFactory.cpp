/*
 * Chooses and builds the capture object for a source: an .oxc file to read, an .oxc or VRIX file
 * to record, a network stream, or a camera. The caller picks the kind through the overload's
 * argument types and gets null when the object cannot be made. A request for a simulated camera
 * becomes looped reading of a file whose path comes from the program or, failing that, from the
 * environment.
 */
#include "capture/AVObject.h"

#include "capture/AVVRIX.h"
#include "capture/Camera.h"
#include "capture/Network.h"
#include "capture/Oxc.h"
#include "core/DebugOutput.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>

namespace {

// From the last '.' to the end (the whole path when there is none), compared exactly.
bool HasExtension(char const *path, char const *extension)
{
    if (!path)
        return false;
    char const *dot = std::strrchr(path, '.');
    // A dot in a folder name counts too: "run.1/clip" yields ".1/clip", which matches no
    // extension.
    return std::strcmp(dot ? dot : path, extension) == 0;
}

std::mutex g_simulatedLock;
std::string g_simulatedPath;

}  // namespace

void CAVObject::SetSimulatedCameraPath(char const *path)
{
    std::lock_guard<std::mutex> hold(g_simulatedLock);
    // Null clears the path, so the environment variable decides again.
    g_simulatedPath = path ? path : "";
}

std::string CAVObject::SimulatedCameraPath()
{
    {
        // The copy is made under the lock, so a later SetSimulatedCameraPath cannot change the
        // string a caller holds.
        std::lock_guard<std::mutex> hold(g_simulatedLock);
        if (!g_simulatedPath.empty())
            return g_simulatedPath;
    }
    char const *env = std::getenv("QELTA_SIMULATED_CAMERA");
    return env && *env ? std::string(env) : std::string();
}

CAVObject *CAVObject::CreateAVObject(char *path, bool loop)
{
    if (!HasExtension(path, ".oxc"))
        return nullptr;
    try {
        return new COxc(path, loop);
    } catch (std::exception const &e) {
        displayDebugString("CAVObject::CreateAVObject(): no reader of '%s': %s\n", path, e.what());
        return nullptr;
    }
}

CAVObject *CAVObject::CreateAVObject(char *path, int cameraId, int colourPlanes, int components, double frameRate,
                                     char *gpsText, CLogFile *log)
{
    CAVObject *object = nullptr;
    try {
        if (HasExtension(path, ".oxc"))
            object = new COxc(path, cameraId, colourPlanes, components, frameRate, gpsText, log);
        else if (HasExtension(path, ".Vrix") || HasExtension(path, ".vrix"))
            object = new CAVVRIX(path, cameraId, colourPlanes, components, frameRate, gpsText, log, true);
        else
            return nullptr;
    } catch (std::exception const &e) {
        displayDebugString("CAVObject::CreateAVObject(): no recording '%s': %s\n", path ? path : "", e.what());
        // When a constructor throws, object is still null and this delete does nothing; the
        // language has already released the half-built object's memory.
        delete object;
        return nullptr;
    }
    AVOBJECTINFO scratch;
    // A constructor can finish without a usable file: CAVVRIX returns early when its container is
    // not valid. GetInfo exposes that, so the caller gets null instead of a recorder without
    // streams.
    if (!object->GetInfo(&scratch)) {
        displayDebugString("CAVObject::CreateAVObject(): the recording '%s' cannot be made\n", path);
        delete object;
        return nullptr;
    }
    return object;
}

CAVObject *CAVObject::CreateAVObject(char *address, short port)
{
    if (!address)
        return nullptr;
    // "ADAPTER:GROUP" names the interface to join on; a bare group joins on the default one.
    std::string const text(address);
    std::size_t const colon = text.rfind(':');
    // The last colon splits, so "A:B:C" joins group "C" on adapter "A:B".
    std::string const group = colon == std::string::npos ? text : text.substr(colon + 1);
    std::string const adapter = colon == std::string::npos ? std::string() : text.substr(0, colon);
    // The cast restores ports above 32767: 40000 arrives as the short -25536 and becomes 40000
    // again.
    return new (std::nothrow) CNetwork(group.c_str(), static_cast<std::uint16_t>(port), adapter.c_str());
}

CAVObject *CAVObject::CreateAVObject(char *address, short port, int cameraId, int lenses, int slices, int planes)
{
    if (!address)
        return nullptr;
    return new (std::nothrow) CNetwork(address, static_cast<std::uint16_t>(port), cameraId, lenses, slices, planes);
}

CAVObject *CAVObject::CreateAVObject(int shutter, float gain, int compression, double frameRate, float gamma,
                                     float exposureValue, float brightness, float redGain, float blueGain,
                                     tagAUTOSETTINGMODE whiteBalanceMode, tagAUTOSETTINGMODE gammaMode,
                                     tagAUTOSETTINGMODE gainMode, tagAUTOSETTINGMODE exposureMode,
                                     tagAUTOSETTINGMODE brightnessMode, tagAUTOSETTINGMODE shutterMode,
                                     tagAUTOSETTINGMODE lcdMode, int cameraId, CAMERATYPETOOPEN cameraType,
                                     CAMERAEVENTCALLBACK callback)
{
    if (cameraType == CAMERA_SIMULATED) {
        // Only a file the program or the setting names: there is no fixed drive here.
        std::string path = SimulatedCameraPath();
        if (path.empty()) {
            displayDebugString("CAVObject::CreateAVObject(): no simulated camera file named (QELTA_SIMULATED_CAMERA)\n");
            return nullptr;
        }
        // The literal true selects the file-reading overload; an int here would be ambiguous with
        // the port one. The path must end in .oxc, and the shutter, gain and other camera
        // arguments go unused.
        return CreateAVObject(&path[0], true);
    }
    return CCamera::Create(shutter, gain, compression, frameRate, gamma, exposureValue, brightness, redGain,
                           blueGain, whiteBalanceMode, gammaMode, gainMode, exposureMode, brightnessMode, shutterMode,
                           lcdMode, cameraId, cameraType, callback);
}
