#include "tools/VrixCapture.h"

#include "capture/AVCommon.h"
#include "capture/AVObject.h"
#include "capture/AudioThread.h"
#include "capture/Network.h"
#include "capture/QeltaOS.h"
#include "container/file/VRIX.h"
#include "capture/LogFile.h"
#include "container/format/VrixIO.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/win32/Clock.h"
#include "tools/Cancel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

int const kPreviewWidth = 640, kPreviewHeight = 480;

bool ParseReals(std::string const &text, int count, double *out)
{
    char const *p = text.c_str();
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        out[i] = std::strtod(p, &end);
        if (end == p || !(out[i] == out[i]))
            return false;
        p = end;
        if (i + 1 < count) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == 0;
}

// A 24-bit bitmap file of a preview (its rows top first in memory).
bool WriteBmp(std::string const &path, std::uint8_t const *image, int w, int h)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    int const stride = (3 * w + 3) / 4 * 4;
    std::uint32_t const size = 54u + std::uint32_t(stride) * std::uint32_t(h);
    std::uint8_t header[54] = {'B', 'M'};
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(w));
    put32(22, std::uint32_t(-h));  // top-down rows
    header[26] = 1;
    header[28] = 24;
    put32(34, std::uint32_t(stride) * std::uint32_t(h));
    bool ok = std::fwrite(header, 1, 54, f) == 54 &&
              std::fwrite(image, 1, std::size_t(stride) * std::size_t(h), f) == std::size_t(stride) * std::size_t(h);
    return std::fclose(f) == 0 && ok;
}

struct Capture : CAVUserObject
{
    CAVObject *recording = nullptr;
    int imagesPerFrame = 24;
    bool gps = false, attitude = false;
    double lat = 0, lon = 0, att[3] = {0, 0, 0};
    ULONGLONG start = 0;
    std::map<std::uint32_t, int> pending;  // images written per frame not yet reported
    std::vector<std::uint32_t> reported;
    std::vector<std::uint8_t> copy;
    bool failed = false;

    void PreviewReady(void *, int) override {}
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t, std::uint32_t plane) override
    {
        if (!data || !size)
            return;
        copy.assign(data, data + size);
        if (size >= GetSizeofJpegHeader(9) && IsValidTrellisJpeg(copy.data(), size)) {
            if (gps)
                SetJpegGPSInfo(copy.data(), lat, lon, 0.0, 0.0, 0.0, 0.0);
            if (attitude)
                SetJpegAttitudeCommentSection(copy.data(), att[0], att[1], att[2]);
        }
        if (!recording->WriteCompressed(frame, int(lens), 0, static_cast<local::tagColorPlaneIdType>(plane),
                                        copy.data(), size)) {
            if (!failed)
                std::fprintf(stderr, "vrix capture: frame %u lens %u plane %u could not be written\n", unsigned(frame),
                             unsigned(lens), unsigned(plane));
            failed = true;
            return;
        }
        // Every write reaches the file at once: a frame whose images are all written is in it.
        if (++pending[frame] >= imagesPerFrame) {
            pending.erase(frame);
            reported.push_back(frame);
            std::printf("frame %u %llu\n", unsigned(frame), static_cast<unsigned long long>(GetTickCount64() - start));
            std::fflush(stdout);
        }
        // Frames that will not complete any more (images dropped) are forgotten.
        while (!pending.empty() && pending.begin()->first + 4 < frame)
            pending.erase(pending.begin());
    }
};

// "qeltakv://ADAPTER:GROUP:PORT": the "ADAPTER:GROUP" text and the port; false when it is not one.
bool ParseBroadcast(std::string const &text, std::string &adapterAndGroup, short &port)
{
    static char const prefix[] = "qeltakv://";
    if (text.compare(0, sizeof prefix - 1, prefix) != 0)
        return false;
    std::string const rest = text.substr(sizeof prefix - 1);
    std::size_t const colon = rest.rfind(':');
    long p = 0;
    if (colon == std::string::npos || colon == 0 || !vrixtool::ParseNumber(rest.substr(colon + 1), 1, 65535, p))
        return false;
    adapterAndGroup = rest.substr(0, colon);
    port = static_cast<short>(static_cast<std::uint16_t>(p));
    return true;
}

bool IsBroadcast(std::string const &text) { return text.compare(0, 10, "qeltakv://") == 0; }

std::int64_t AlwaysDue()
{
    static std::atomic<std::int64_t> t{0};
    return t += 1000000;
}

}  // namespace

int CaptureCommand(vrixtool::ParsedArgs const &a)
{
    std::string out = a.operands[0];
    long frames = 0;
    if (a.Has("frames") && !vrixtool::ParseNumber(a.Value("frames"), 1, 0x7FFFFFFF, frames))
        return vrixtool::Refuse(a, "--frames: a count from 1, not \"%s\"", a.Value("frames").c_str());
    Capture user;
    if (a.Has("gps")) {
        double v[2];
        if (!ParseReals(a.Value("gps"), 2, v) || v[0] < -90 || v[0] > 90 || v[1] < -180 || v[1] > 180)
            return vrixtool::Refuse(a, "--gps: LAT,LON in degrees, not \"%s\"", a.Value("gps").c_str());
        user.gps = true;
        user.lat = v[0];
        user.lon = v[1];
    }
    if (a.Has("attitude")) {
        if (!ParseReals(a.Value("attitude"), 3, user.att))
            return vrixtool::Refuse(a, "--attitude: H,P,B in degrees, not \"%s\"", a.Value("attitude").c_str());
        user.attitude = true;
    }
    std::string camera = a.Has("camera") ? a.Value("camera") : "pro";
    CAMERATYPETOOPEN type = CAMERA_FIREWIRE_PRO;
    std::string oxcSource;
    if (camera == "hotlink")
        type = CAMERA_HOTLINK;
    else if (camera == "firewire")
        type = CAMERA_FIREWIRE_LITE;
    else if (camera.compare(0, 4, "oxc:") == 0 && camera.size() > 4)
        oxcSource = camera.substr(4);
    std::string broadcastSource;
    short broadcastPort = 0;
    if (IsBroadcast(camera) && !ParseBroadcast(camera, broadcastSource, broadcastPort))
        return vrixtool::Refuse(a, "--camera: qeltakv://ADAPTER:GROUP:PORT, not \"%s\"", camera.c_str());
    if (broadcastSource.empty() && oxcSource.empty() && camera != "pro" && camera != "hotlink" &&
        camera != "firewire")
        return vrixtool::Refuse(a, "--camera: pro, hotlink, firewire, oxc:FILE or qeltakv://ADAPTER:GROUP:PORT, not \"%s\"",
                                camera.c_str());
    std::string broadcastTo;
    short broadcastToPort = 0;
    if (IsBroadcast(out) && !ParseBroadcast(out, broadcastTo, broadcastToPort))
        return vrixtool::Refuse(a, "qeltakv://ADAPTER:GROUP:PORT, not \"%s\"", out.c_str());
    std::string previewDir;
    if (a.Has("preview")) {
        previewDir = a.Value("preview");
        struct stat st;
        if (stat(previewDir.c_str(), &st) == 0 ? !S_ISDIR(st.st_mode) : mkdir(previewDir.c_str(), 0777) != 0) {
            std::fprintf(stderr, "vrix capture: %s: not a folder that can be written\n", previewDir.c_str());
            return 1;
        }
    }
    std::unique_ptr<CLogFile> log;
    if (a.Has("log")) {
        log.reset(new CLogFile(a.Value("log")));
        if (!log->Open(true)) {
            std::fprintf(stderr, "vrix capture: %s: the log cannot be written\n", a.Value("log").c_str());
            return 1;
        }
    }

    vrixtool::CancelGuard cancel;
    std::unique_ptr<CAVObject> source;
    if (!oxcSource.empty()) {
        source.reset(CAVObject::CreateAVObject(&oxcSource[0], false));
        if (!source) {
            std::fprintf(stderr, "vrix capture: %s: not an older capture file (.oxc)\n", oxcSource.c_str());
            return 1;
        }
    } else if (!broadcastSource.empty()) {
        source.reset(CAVObject::CreateAVObject(&broadcastSource[0], broadcastPort));
        auto *net = dynamic_cast<CNetwork *>(source.get());
        if (!net) {
            std::fprintf(stderr, "vrix capture: %s: cannot be received\n", camera.c_str());
            return 1;
        }
        // The receiver starts once output is asked for; the recording waits for its layout.
        net->SetOutputFormat(kPreviewWidth, kPreviewHeight, 0, kPreviewHeight - 1, kPreviewWidth - 1, 0);
        while (!net->Discovered() && !vrixtool::Cancelled())
            SleepAndPumpMessages(20);
        if (!net->Discovered())
            return vrixtool::CancelExitStatus();
    } else {
        source.reset(CAVObject::CreateAVObject(100, 0.5f, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, AVOBJECT_FULLAUTO,
                                               AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                               AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0, type,
                                               nullptr));
    }
    AVOBJECTINFO info{};
    if (!source || !source->GetInfo(&info)) {
        std::fprintf(stderr, "vrix capture: the camera did not start\n");
        return 1;
    }
    int planes = 4;
    if (auto *common = dynamic_cast<CAVCommon *>(source.get()))
        planes = common->Planes();
    double const rate = info.frameRate > 0 ? info.frameRate : 7.5;
    // Written through: a frame reported is on the disk even if the process is killed next.
    Vrix::VrixFileIO::SetDelayedWriteClock(AlwaysDue);
    std::unique_ptr<CAVObject> recording;
    if (!broadcastTo.empty()) {
        recording.reset(CAVObject::CreateAVObject(&broadcastTo[0], broadcastToPort, info.cameraId, 6, 1, planes));
        if (!recording) {
            std::fprintf(stderr, "vrix capture: %s: cannot broadcast\n", out.c_str());
            return 1;
        }
    } else {
        recording.reset(CAVObject::CreateAVObject(&out[0], info.cameraId, planes, 1, rate, nullptr, log.get()));
    }
    if (!recording) {
        std::fprintf(stderr, "vrix capture: %s: cannot be made (the name must end in .vrix or .oxc)\n", out.c_str());
        return 1;
    }
    // Sound beside the pictures: the first capture device's voice, at the video time it began.
    std::unique_ptr<Qelta::Audio::CAudioThread> audio;
    if (a.Has("audio")) {
        auto *container = dynamic_cast<Vrix::CVRIX *>(recording.get());
        if (!container) {
            std::fprintf(stderr, "vrix capture: --audio records into a .vrix file only\n");
            return 2;
        }
        try {
            audio = std::make_unique<Qelta::Audio::CAudioThread>();
        } catch (Qelta::Audio::EarshotError const &e) {
            std::fprintf(stderr, "vrix capture: --audio: %s\n", e.message().c_str());
            return 1;
        }
        audio->StartRecording(container);
    }
    user.recording = recording.get();
    user.imagesPerFrame = 6 * planes;
    user.start = GetTickCount64();
    source->SetUserPointer(&user);
    std::vector<std::uint8_t> preview;
    if (!previewDir.empty()) {
        source->SetViewMode(24);
        source->SetOutputFormat(kPreviewWidth, kPreviewHeight, 0, kPreviewHeight - 1, kPreviewWidth - 1, 0);
        source->SetView(0, 0, 0, 90);
        preview.assign(std::size_t(kPreviewWidth) * kPreviewHeight * 3, 0);
    }
    int status = 0;
    std::size_t previewed = 0;
    int nextFileFrame = 0;
    auto WritePreview = [&](unsigned frame) {
        char name[64];
        std::snprintf(name, sizeof name, "/preview%05u.bmp", frame % 100000u);
        if (WriteBmp(previewDir + name, preview.data(), kPreviewWidth, kPreviewHeight))
            return true;
        std::fprintf(stderr, "vrix capture: %s%s: cannot be written\n", previewDir.c_str(), name);
        status = 1;
        return false;
    };
    int idle = 0;
    while (!user.failed) {
        if (frames && user.reported.size() >= std::size_t(frames))
            break;
        bool const abort = vrixtool::Cancelled();
        if (abort)
            break;
        std::size_t const before = user.reported.size();
        if (!oxcSource.empty()) {
            // An older file plays at the program's pace: each frame is chosen, then delivered.
            if (nextFileFrame >= info.frameCount)
                break;
            bool const shown = !preview.empty() && nextFileFrame % 8 == 0;
            if (!source->Process(nextFileFrame, shown ? preview.data() : nullptr))
                break;
            if (shown && !WritePreview(unsigned(nextFileFrame)))
                break;
            ++nextFileFrame;
        }
        if (!source->ReadFrame(1, &abort)) {
            if (vrixtool::Cancelled())
                break;
            if (!oxcSource.empty())
                break;  // the end of the older file
            if (++idle > 50) {
                std::fprintf(stderr, "vrix capture: the camera stopped delivering\n");
                status = 1;
                break;
            }
            continue;
        }
        idle = 0;
        if (oxcSource.empty() && !preview.empty() && user.reported.size() > before &&
            user.reported.size() % 8 == 1 && previewed < user.reported.size()) {
            previewed = user.reported.size();
            if (source->Process(0, preview.data()) && !WritePreview(user.reported.back()))
                break;
        }
    }
    if (user.failed)
        status = 1;
    if (audio)
        audio->StopRecording();  // the voice under way is written before the file closes
    audio.reset();
    source.reset();  // the camera stops before the recording closes
    recording.reset();
    Vrix::VrixFileIO::SetDelayedWriteClock(nullptr);
    if (vrixtool::Cancelled() && status == 0)
        status = vrixtool::CancelExitStatus();
    return status;
}
