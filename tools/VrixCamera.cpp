#include "tools/VrixCamera.h"
#include "camera/CameraHead/HX9Eeprom.h"
#include "camera/CameraModelAdapter.h"
#include "camera/TrellisCommands.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/win32/Clock.h"
#include "tools/Cancel.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/stat.h>

namespace {

constexpr std::uint32_t kRoom = 1u << 21;  // bytes of every image buffer
constexpr int kFrameWaitMs = 15000;

struct Filled
{
    std::mutex lock;
    std::condition_variable signal;
    int count = 0;
    static void Callback(std::int32_t code, void *user)
    {
        if (code != 44)
            return;
        auto *f = static_cast<Filled *>(user);
        std::lock_guard<std::mutex> hold(f->lock);
        ++f->count;
        f->signal.notify_all();
    }
};

bool WriteFile(std::string const &path, std::uint8_t const *data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const *>(data), static_cast<std::streamsize>(size));
    return bool(out);
}

// What the camera library found: a line per instance of its tables.
int ListCameras()
{
    CTrellis::NewTrellis(HOTLINK, -32767);  // HOTLink discovery, and Pro discovery with it
    CTrellis::NewTrellis(FIREWIRELITE, -32767);
    struct Kind
    {
        CAMERATYPE type;
        char const *name;
    } const kinds[] = {{HOTLINK, "HOTLINK"}, {FIREWIRELITE, "FIREWIRELITE"}, {FIREWIREPRO, "FIREWIREPRO"}};
    for (Kind const &k : kinds)
        for (int i = 0; i < 4; ++i) {
            CTrellis *camera = CTrellis::NewTrellis(k.type, i);
            if (!camera)
                continue;
            std::uint32_t serial = 0;
            CTrellisULRequestCommand request(eGetSerialNumber, &serial);
            bool const present = camera->IsCameraPresent();
            if (present && camera->ExecuteCameraCommand(request) == 0)
                std::printf("%s %d present %u\n", k.name, i, unsigned(serial));
            else
                std::printf("%s %d %s\n", k.name, i, present ? "present" : "absent");
        }
    std::fflush(stdout);
    return 0;
}

std::string LastErrorOf(CTrellis *camera)
{
    auto *adapter = dynamic_cast<CCameraModelAdapter *>(camera);
    return adapter ? adapter->LastError() : std::string("no camera");
}

}  // namespace

int CameraCommand(vrixtool::ParsedArgs const &a)
{
    if (a.operands[0] == "list") {
        if (a.operands.size() != 1)
            return vrixtool::Refuse(a, "camera list takes no operand");
        return ListCameras();
    }
    if (a.operands[0] != "grab")
        return vrixtool::Refuse(a, "unknown camera action \"%s\" (list, grab)", a.operands[0].c_str());
    if (a.operands.size() != 2)
        return vrixtool::Refuse(a, "camera grab needs the folder DIR");
    std::string const dir = a.operands[1];
    long frames = 1;
    if (a.Has("frames") && !vrixtool::ParseNumber(a.Value("frames"), 1, INT_MAX, frames))
        return vrixtool::Refuse(a, "--frames: a count from 1, not \"%s\"", a.Value("frames").c_str());
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : mkdir(dir.c_str(), 0777) != 0) {
        std::fprintf(stderr, "vrix camera: %s: not a folder that can be written\n", dir.c_str());
        return 1;
    }

    // The newer camera, as the capture engine takes it: discovered, then the first instance.
    CTrellis *const found = CTrellis::NewTrellis(FIREWIREPRO, -32767);
    if (!found || !found->IsCameraPresent()) {
        std::fprintf(stderr, "vrix camera: no camera: %s\n", LastErrorOf(found).c_str());
        return 1;
    }
    CTrellis &camera = *found;
    Filled filled;
    TrellisRcvConfig config{};
    config.deliveryKind = 8;
    config.callback = Filled::Callback;
    config.user = &filled;
    if (camera.RcvConfig(0, &config) != 0 || camera.DeviceOpen(0) != 0) {
        std::fprintf(stderr, "vrix camera: the camera did not start: %s\n", LastErrorOf(&camera).c_str());
        return 1;
    }
    local::RCPtr<local::Sensor> sensor;
    CTrellisULRequestCommand calibration(eGetCurvoCalibration, &sensor);
    if (camera.ExecuteCameraCommand(calibration) != 0 || !sensor) {
        std::fprintf(stderr, "vrix camera: no calibration from the head: %s\n", LastErrorOf(&camera).c_str());
        return 1;
    }
    {
        std::ofstream cal(dir + "/calibration.txt", std::ios::trunc);
        local::HX9Eeprom::WriteCalEEPROMFile(cal, sensor);
        if (!cal) {
            std::fprintf(stderr, "vrix camera: %s/calibration.txt: cannot be written\n", dir.c_str());
            return 1;
        }
    }

    std::vector<std::unique_ptr<std::uint8_t[]>> buffers;
    TrellisFrameRecord record{};
    record.capacity = kRoom;
    for (auto &lens : record.lens)
        for (auto &data : lens.data) {
            buffers.emplace_back(new std::uint8_t[kRoom]);
            data = buffers.back().get();
        }
    ULONGLONG const start = GetTickCount64();
    int status = 0;
    for (long n = 0; n < frames && status == 0; ++n) {
        int const before = filled.count;
        camera.StartFrame(&record, 1);
        {
            std::unique_lock<std::mutex> hold(filled.lock);
            if (!filled.signal.wait_for(hold, std::chrono::milliseconds(kFrameWaitMs), [&] { return filled.count > before; })) {
                std::fprintf(stderr, "vrix camera: no frame within %d ms: %s\n", kFrameWaitMs, LastErrorOf(&camera).c_str());
                status = 1;
                break;
            }
        }
        TrellisFrameRecord out{};
        if (camera.GetFrame(&out) != 0) {
            status = 1;
            break;
        }
        std::uint32_t const sequence = GetJpegSeqNumber(out.lens[0].data[0]);
        for (int l = 0; l < 6 && status == 0; ++l)
            for (int p = 0; p < 4; ++p) {
                if (!out.lens[l].length[p])
                    continue;
                char name[64];
                std::snprintf(name, sizeof name, "/frame%05u_lens%d_plane%d.jpg", unsigned(sequence % 100000), l, p);
                if (!WriteFile(dir + name, out.lens[l].data[p], out.lens[l].length[p])) {
                    std::fprintf(stderr, "vrix camera: %s%s: cannot be written\n", dir.c_str(), name);
                    status = 1;
                    break;
                }
            }
        if (status == 0)
            std::printf("frame %u %llu\n", unsigned(sequence), static_cast<unsigned long long>(GetTickCount64() - start));
        std::fflush(stdout);
        if (vrixtool::Cancelled())
            status = vrixtool::CancelExitStatus();
    }
    camera.StopDma();
    camera.DeviceClose();
    return status;
}
