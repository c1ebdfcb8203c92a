// "vrix capture" on the simulated head: into container files and older capture files, checked
// against the head's scene at the directions of the calibration each image carries, and killed
// with SIGKILL while it records.
#include "capture/oxc/OXCFile.h"
#include "container/file/VRIX.h"
#include "display/engine/DisplayControl.h"
#include "geometry/CartesianVector.h"
#include "imaging/CameraJpegHeader.h"
#include "lens/CurvoLens.h"
#include "tests/capture/OxcBytes.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifdef QELTA_VRIX

namespace {

using oxcbytes::Bytes;
using oxcbytes::Get;

// The head's scene: R = 128 + 110x, G = 128 + 110y, B = 128 + 110z of the unit direction.
int SceneValue(int channel, local::CartesianVector const &d)
{
    double const c = channel == 0 ? d.xComponent() : channel == 1 ? d.yComponent() : d.zComponent();
    return std::max(0, std::min(255, int(std::floor(128 + 110 * c + 0.5))));
}

// The direction of a sensor pixel by the calibration an image's header carries.
struct HeaderLens
{
    explicit HeaderLens(std::uint8_t const *image, int lens)
    {
        std::uint8_t known = 0;
        CurvoLensCalibrationUint32Type_v1 record;
        GetJpegCurvoCalibration(image, &known, &record);
        valid = known != 0;
        if (valid)
            model.reset(new local::CurvoLens(unsigned(lens), record, false));
    }
    local::CartesianVector Direction(double x, double y) const
    {
        return local::CartesianVector(model->getSphericalVector(local::CCDPoint(float(x), float(y))));
    }
    bool valid = false;
    std::unique_ptr<local::CurvoLens> model;
};

// A plane's sensor offsets and channel, by the plane id of its header: red at (2i, 2j), green at
// (2i + 1, 2j), the second green at (2i, 2j + 1), blue at (2i + 1, 2j + 1).
struct PlaneOf
{
    int dx, dy, channel;
};
PlaneOf const kPlanes[4] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}};

// libjpeg-turbo's grey pixels of a JPEG image (rows top-down); empty when it cannot be read.
std::vector<std::uint8_t> Djpeg(Bytes const &jpeg, std::string const &folder, int &width, int &height)
{
    std::string const in = folder + "/plane.jpg", out = folder + "/plane.pgm";
    if (!oxcbytes::WriteFile(in, jpeg))
        return {};
    if (std::system(("djpeg -grayscale -pnm '" + in + "' > '" + out + "' 2>/dev/null").c_str()) != 0)
        return {};
    Bytes const b = oxcbytes::ReadFile(out);
    std::string magic;
    int maxValue = 0;
    std::string const text(b.begin(), b.begin() + std::min<std::size_t>(b.size(), 64));
    std::istringstream head(text);
    head >> magic >> width >> height >> maxValue;
    std::size_t const start = std::size_t(head.tellg()) + 1;
    if (magic != "P5" || maxValue != 255 || b.size() < start + std::size_t(width) * std::size_t(height))
        return {};
    return std::vector<std::uint8_t>(b.begin() + std::ptrdiff_t(start), b.end());
}

// The largest difference between a plane and the scene over a grid of its pixels, away from the
// top-left 16 x 16 block that carries the frame's mark.
int PlaneError(std::vector<std::uint8_t> const &pixels, int width, int height, HeaderLens const &lens, int plane)
{
    int worst = 0;
    PlaneOf const &p = kPlanes[plane];
    for (int j = 24; j < height - 4; j += height / 9)
        for (int i = 24; i < width - 4; i += width / 11) {
            int const want = SceneValue(p.channel, lens.Direction(2 * i + p.dx, 2 * j + p.dy));
            worst = std::max(worst, std::abs(int(pixels[std::size_t(j) * width + i]) - want));
        }
    return worst;
}

// An independent reading of an older capture file's binary header and TOC (16-byte entries of
// position, size and 0 for four planes).
struct OxcTables
{
    std::uint64_t toc = 0, count = 0, layout = 0;
    std::vector<std::uint64_t> positions, sizes;
};

bool ReadTables(Bytes const &b, OxcTables &t)
{
    if (b.size() < 2048 || std::string(b.begin(), b.begin() + 4) != "Ombr")
        return false;
    t.toc = Get(b, 8, 8);
    t.count = Get(b, 16, 4);
    t.layout = Get(b, 20, 4);
    if ((t.layout >> 8 & 0xFF) != 4 || t.toc < 2048 || t.toc + t.count * 16 > b.size())
        return false;
    for (std::uint64_t i = 0; i < t.count; ++i) {
        std::uint64_t const at = t.toc + 16 * i;
        t.positions.push_back(Get(b, std::size_t(at), 8));
        t.sizes.push_back(Get(b, std::size_t(at + 8), 4));
        if (Get(b, std::size_t(at + 12), 4) != 0 || t.positions.back() < 2048 ||
            t.positions.back() + t.sizes.back() > t.toc)
            return false;
    }
    return true;
}

// (lens, plane) of TOC entry k of a four-plane frame: planes 0 to 3 of lenses 0, 1, 2, then of 3, 4, 5.
void EntryOf(int k, int &lens, int &plane)
{
    lens = 3 * (k / 12) + (k % 12) % 3;
    plane = (k % 12) / 3;
}

std::string Folder(char const *stem)
{
    std::string t = std::string("/tmp/") + stem + "-XXXXXX";
    return mkdtemp(&t[0]) ? t : std::string();
}

struct Planes : Vrix::VrixReadCallback
{
    std::vector<int> lenses;  // lenses of one time with all four planes
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        bool whole = true;
        for (int p = 0; p < 4; ++p)
            whole = whole && h.GetColorPlaneSize(static_cast<local::tagColorPlaneIdType>(p)) > 0;
        if (whole)
            lenses.push_back(h.GetCCD());
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}
};

}  // namespace

TEST(VrixCapture, KilledMidRecordingKeepsEveryFrameItReported)
{
    char folder[] = "/tmp/qelta-vrix-capture-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const out = std::string(folder) + "/killed.vrix";
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        setenv("QELTA_LADYBUG_SIM", "default", 1);
        execl(QELTA_VRIX, QELTA_VRIX, "capture", out.c_str(), "--gps", "47.5,-122.25", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    std::FILE *lines = fdopen(pipeFd[0], "r");
    std::vector<unsigned> reported;
    unsigned frame = 0, ms = 0;
    while (reported.size() < 6 && std::fscanf(lines, "frame %u %u\n", &frame, &ms) == 2)
        reported.push_back(frame);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    ASSERT_EQ(reported.size(), 6u);
    ASSERT_TRUE(WIFSIGNALED(status));

    std::string const repair = std::string(QELTA_VRIX " repair ") + out + " > /dev/null 2>&1";
    std::system(repair.c_str());
    Vrix::CVRIX file(out.c_str(), nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    // Frame n lies at (n - first) x 1000 / 7.5 ms; each reported one is whole.
    std::set<unsigned long> whole;
    Planes read;
    while (true) {
        unsigned long const t = file.PeekNextPacketTime();
        if (!file.ReadNextFrame(&read))
            break;
        if (read.lenses.size() == 6)
            whole.insert(t);
        read.lenses.clear();
    }
    for (unsigned n : reported) {
        unsigned long const t = static_cast<unsigned long>((n - reported[0]) * 1000 / 7.5);
        EXPECT_TRUE(whole.count(t)) << "frame " << n << " at " << t << " ms is not whole in the file";
    }
    EXPECT_FALSE(file.GetGPSEntries().empty());
}

namespace {

// A BMP file's pixels as blue, green, red, rows top-down.
bool ReadBmp(std::string const &path, int &width, int &height, std::vector<std::uint8_t> &bgr)
{
    Bytes const b = oxcbytes::ReadFile(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || Get(b, 28, 2) != 24)
        return false;
    std::size_t const offset = Get(b, 10, 4);
    width = int(Get(b, 18, 4));
    std::int32_t const h = std::int32_t(Get(b, 22, 4));
    height = h < 0 ? -h : h;
    std::size_t const row = (std::size_t(width) * 3 + 3) / 4 * 4;
    if (width <= 0 || height <= 0 || offset + row * std::size_t(height) > b.size())
        return false;
    bgr.resize(std::size_t(width) * std::size_t(height) * 3);
    for (int y = 0; y < height; ++y) {
        std::size_t const fileRow = h < 0 ? std::size_t(y) : std::size_t(height - 1 - y);
        std::copy_n(b.begin() + std::ptrdiff_t(offset + fileRow * row), std::size_t(width) * 3,
                    bgr.begin() + std::ptrdiff_t(std::size_t(y) * std::size_t(width) * 3));
    }
    return true;
}

struct FirstPlanes : Planes
{
    std::map<int, Vrix::LensFrameHolder> lens;
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        if (!lens.count(h.GetCCD()))
            lens[h.GetCCD()] = h;
    }
};

// Runs vrix capture on the default head until it has reported `frames` frames, then kills it.
std::vector<unsigned> CaptureAndKill(std::string const &out, std::size_t frames)
{
    std::vector<unsigned> reported;
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return reported;
    pid_t const child = fork();
    if (child < 0)
        return reported;
    if (child == 0) {
        dup2(pipeFd[1], 1);
        close(pipeFd[0]);
        setenv("QELTA_LADYBUG_SIM", "default", 1);
        execl(QELTA_VRIX, QELTA_VRIX, "capture", out.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipeFd[1]);
    std::FILE *lines = fdopen(pipeFd[0], "r");
    unsigned frame = 0, ms = 0;
    while (reported.size() < frames && std::fscanf(lines, "frame %u %u\n", &frame, &ms) == 2)
        reported.push_back(frame);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    std::fclose(lines);
    if (!WIFSIGNALED(status))
        reported.clear();
    return reported;
}

}  // namespace

// The older capture file of a recording read by its tables alone: the TOC lists the frames' images
// in the format's order, one sequence number a frame, rising, and each image shows the head's scene
// at the directions of the calibration in its own header.
TEST(VrixCapture, OlderCaptureFileRecordsShowTheSceneAtTheirCalibration)
{
    std::string const folder = Folder("qelta-capture-oxc");
    ASSERT_FALSE(folder.empty());
    std::string const out = folder + "/head.oxc";
    std::string const command =
        "QELTA_LADYBUG_SIM=default " QELTA_VRIX " capture " + out + " --frames 3 > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));
    Bytes const b = oxcbytes::ReadFile(out);
    OxcTables t;
    ASSERT_TRUE(ReadTables(b, t));
    ASSERT_EQ(t.count % 24, 0u);
    ASSERT_GE(t.count / 24, 3u);
    std::uint32_t lastSequence = 0;
    for (std::uint64_t k = 0; k < t.count; ++k) {
        SCOPED_TRACE("entry " + std::to_string(k));
        int lens, plane;
        EntryOf(int(k % 24), lens, plane);
        if (k + 1 < t.count) {
            EXPECT_EQ(t.positions[k] + t.sizes[k], t.positions[k + 1]) << "the records follow each other";
        }
        Bytes const record(b.begin() + std::ptrdiff_t(t.positions[k]),
                           b.begin() + std::ptrdiff_t(t.positions[k] + t.sizes[k]));
        ASSERT_GE(record.size(), GetSizeofJpegHeader(9));
        ASSERT_TRUE(IsValidTrellisJpeg(record.data(), std::uint32_t(record.size())));
        EXPECT_EQ(int(GetJpegLensNo(record.data(), local::eHX9Cam)), lens);
        EXPECT_EQ(int(GetJpegColorPlaneId(record.data(), local::eHX9Cam)), plane);
        std::uint32_t const sequence = GetJpegSeqNumber(record.data());
        if (k % 24 == 0) {
            if (k) {
                EXPECT_GT(sequence, lastSequence);
            }
            lastSequence = sequence;
        }
        EXPECT_EQ(sequence, lastSequence) << "one frame's images";
        HeaderLens const model(record.data(), lens);
        ASSERT_TRUE(model.valid) << "the image carries its lens's calibration";
        int width = 0, height = 0;
        std::vector<std::uint8_t> const pixels = Djpeg(record, folder, width, height);
        ASSERT_EQ(width, 808);
        ASSERT_EQ(height, 608);
        EXPECT_LE(PlaneError(pixels, width, height, model, plane), 6);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// An older capture file killed mid-recording keeps its text header; re-indexing finds every whole
// frame on disk, among them every frame reported, and drops the one in progress.
TEST(VrixCapture, OlderCaptureFileKilledMidRecordingIsReindexed)
{
    std::string const folder = Folder("qelta-capture-oxc-killed");
    ASSERT_FALSE(folder.empty());
    std::string const out = folder + "/killed.oxc";
    std::vector<unsigned> const reported = CaptureAndKill(out, 4);
    ASSERT_EQ(reported.size(), 4u);
    Bytes const b = oxcbytes::ReadFile(out);
    ASSERT_GE(b.size(), 2048u);
    ASSERT_EQ(std::string(b.begin(), b.begin() + 28), "Ombrelux TrellisCapture File");
    // The images on disk, counted by their start-of-image markers and whole camera headers.
    std::size_t images = 0;
    for (std::size_t i = 2048; i + GetSizeofJpegHeader(9) <= b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF && b[i + 3] == 0xE0 &&
            IsValidTrellisJpeg(&b[i], std::uint32_t(b.size() - i)))
            ++images;

    COXCFile f(out.c_str());
    ASSERT_TRUE(f.IsOpen());
    EXPECT_FALSE(f.HasBinaryHeader());
    EXPECT_EQ(f.GetPlaneCount(), 4);
    EXPECT_GE(f.GetFrameCount(), int(reported.size()));
    EXPECT_EQ(std::size_t(f.GetFrameCount()), images / 24) << images << " images on disk";
    std::vector<std::uint8_t> buffer(524288);
    std::uint32_t lastSequence = 0;
    for (int frame = 0; frame < f.GetFrameCount(); ++frame)
        for (int k = 0; k < 24; ++k) {
            int lens, plane;
            EntryOf(k, lens, plane);
            std::uint32_t size = 0;
            ASSERT_TRUE(f.ReadCompressed(frame, lens, 0, plane, buffer.data(), std::uint32_t(buffer.size()), &size))
                << frame << " " << k;
            ASSERT_TRUE(IsValidTrellisJpeg(buffer.data(), size));
            EXPECT_EQ(buffer[size - 2], 0xFF) << "the image ends where it should";
            EXPECT_EQ(buffer[size - 1], 0xD9);
            EXPECT_EQ(int(GetJpegLensNo(buffer.data(), local::eHX9Cam)), lens);
            EXPECT_EQ(int(GetJpegColorPlaneId(buffer.data(), local::eHX9Cam)), plane);
            std::uint32_t const sequence = GetJpegSeqNumber(buffer.data());
            if (k == 0 && frame) {
                EXPECT_GT(sequence, lastSequence);
            }
            if (k == 0)
                lastSequence = sequence;
            EXPECT_EQ(sequence, lastSequence);
        }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// A recording played back: each lens image shown is the head's scene at the directions of the
// calibration its planes carry (the colour of every sensor pixel's direction, after de-Bayering).
TEST(VrixCapture, PlayedLensImagesShowTheSceneAtTheCalibrationsDirections)
{
    std::string const folder = Folder("qelta-capture-play");
    ASSERT_FALSE(folder.empty());
    std::string const out = folder + "/head.vrix", bmp = folder + "/bmp";
    ASSERT_EQ(0, mkdir(bmp.c_str(), 0700));
    std::string const command =
        "QELTA_LADYBUG_SIM=default " QELTA_VRIX " capture " + out + " --frames 3 > /dev/null 2>&1 && " QELTA_VRIX
        " play " + out + " --frames 1 --bmp " + bmp + " > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));
    FirstPlanes first;
    {
        Vrix::CVRIX file(out.c_str(), nullptr);
        ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
        ASSERT_TRUE(file.ReadNextFrame(&first));
    }
    ASSERT_EQ(first.lens.size(), 6u);
    for (int lens = 0; lens < 6; ++lens) {
        SCOPED_TRACE("lens " + std::to_string(lens));
        std::uint8_t const *header = first.lens[lens].GetColorPlaneData(local::eRed);
        ASSERT_TRUE(header);
        HeaderLens const model(header, lens);
        ASSERT_TRUE(model.valid);
        int width = 0, height = 0;
        std::vector<std::uint8_t> bgr;
        char name[64];
        std::snprintf(name, sizeof name, "/frame00000_lens%d.bmp", lens);
        ASSERT_TRUE(ReadBmp(bmp + name, width, height, bgr)) << name;
        ASSERT_GE(width, 1616);
        ASSERT_EQ(height, 1216);
        int worst = 0;
        for (int y = 48; y < 1216 - 8; y += 97)
            for (int x = 48; x < 1616 - 8; x += 113) {
                local::CartesianVector const d = model.Direction(x, y);
                std::uint8_t const *px = &bgr[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(int(px[2 - c]) - SceneValue(c, d)));
            }
        EXPECT_LE(worst, 6);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

namespace {

double const kPi = 3.14159265358979323846;

// The direction a pixel centre of a perspective view looking at heading 0, pitch 0 shows: fov
// degrees across the width, heading growing to the right and pitch upwards, rows top-down.
local::CartesianVector ViewDirection(double x, double y, int width, int height, double fov)
{
    double const f = 0.5 * width / std::tan(fov * kPi / 360);
    double const right = x + 0.5 - 0.5 * width, up = 0.5 * height - (y + 0.5);
    double const heading = std::atan2(right, f), pitch = std::atan2(up, std::hypot(right, f));
    return local::CartesianVector(
        local::SphericalVector(local::RadianAngle(float(pitch)), local::RadianAngle(float(heading))));
}

struct PixelAt
{
    int x, y;
};

double AngleDegrees(local::CartesianVector const &a, local::CartesianVector const &b)
{
    double const dot = double(a.xComponent()) * b.xComponent() + double(a.yComponent()) * b.yComponent() +
                       double(a.zComponent()) * b.zComponent();
    double const la = std::sqrt(double(a.xComponent()) * a.xComponent() + double(a.yComponent()) * a.yComponent() +
                                double(a.zComponent()) * a.zComponent());
    double const lb = std::sqrt(double(b.xComponent()) * b.xComponent() + double(b.yComponent()) * b.yComponent() +
                                double(b.zComponent()) * b.zComponent());
    return std::acos(std::max(-1.0, std::min(1.0, dot / (la * lb)))) * 180 / kPi;
}

// libpng's RGB pixels of a PNG file, rows top-down.
bool ReadPng(std::string const &path, int &width, int &height, std::vector<std::uint8_t> &rgb)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = int(image.width);
    height = int(image.height);
    return true;
}

// The largest difference between a view's pixels (red, green, blue at channel offsets r, g, b of
// `bpp` bytes) and the scene at each pixel's direction, over a grid from row `top` down that takes
// in the lens seams at the sides and corners. The scene changes by at most 110 x pi / 180 < 2 levels
// a degree: the views measure 2 (the JPEG planes, half a pixel of 0.28 degrees, the lenses' sampling
// and their blending at the seams); 4 keeps a margin and still fails a field of view 3 degrees off.
int ViewError(std::vector<std::uint8_t> const &pixels, int width, int height, int bpp, int r, int g, int b, int top,
              double fov)
{
    int worst = 0;
    int const offsets[3] = {r, g, b};
    for (int y = top; y < height; y += std::max(1, height / 23))
        for (int x = 0; x < width; x += std::max(1, width / 29)) {
            local::CartesianVector const d = ViewDirection(x, y, width, height, fov);
            std::uint8_t const *px = &pixels[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(bpp)];
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(px[offsets[c]]) - SceneValue(c, d)));
        }
    return worst;
}

// One recording of the simulated head with its previews, shared by the view tests.
class VrixCaptureViews : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = Folder("qelta-capture-views");
        if (folder.empty())
            return;
        std::string const command = "QELTA_LADYBUG_SIM=default " QELTA_VRIX " capture " + folder +
                                    "/head.vrix --frames 9 --preview " + folder + " > /dev/null 2>&1";
        recorded = mkdir((folder + "/views").c_str(), 0700) == 0 && std::system(command.c_str()) == 0;
    }
    static void TearDownTestSuite()
    {
        if (!folder.empty())
            std::system(("rm -rf '" + folder + "'").c_str());
    }
    static std::string folder;
    static bool recorded;
};
std::string VrixCaptureViews::folder;
bool VrixCaptureViews::recorded = false;

}  // namespace

// The views "vrix play --capture" draws are the head's scene through the engine's perspective
// projection: 90 degrees across 320 x 240, looking at heading 0, pitch 0.
TEST_F(VrixCaptureViews, PlayedViewsShowTheSceneAtThePerspectiveDirections)
{
    ASSERT_TRUE(recorded);
    std::string const views = folder + "/views", err = folder + "/play.err";
    std::string const command = "LP_NUM_THREADS=2 " QELTA_VRIX " play " + folder + "/head.vrix --frames 2 --capture " +
                                views + " > /dev/null 2> " + err;
    int const status = std::system(command.c_str());
    Bytes const message = oxcbytes::ReadFile(err);
    if (status != 0 && std::string(message.begin(), message.end()).find("no OpenGL device") != std::string::npos)
        GTEST_SKIP() << "no OpenGL here";
    ASSERT_EQ(status, 0) << std::string(message.begin(), message.end());

    // The engine's own pixel directions are the perspective ones this test checks against.
    local::CDisplayControl control;
    control.ResizeScene(320, 240);
    for (PixelAt const &p : {PixelAt{0, 0}, PixelAt{319, 0}, PixelAt{160, 120}, PixelAt{40, 200}}) {
        local::CartesianVector const engine(control.XYtoHP(local::FPoint(float(p.x + 0.5), float(p.y + 0.5))));
        EXPECT_LT(AngleDegrees(engine, ViewDirection(p.x, p.y, 320, 240, 90)), 0.05) << p.x << ", " << p.y;
    }

    for (char const *name : {"/frame00000.png", "/frame00001.png"}) {
        SCOPED_TRACE(name);
        int width = 0, height = 0;
        std::vector<std::uint8_t> rgb;
        ASSERT_TRUE(ReadPng(views + name, width, height, rgb));
        ASSERT_EQ(width, 320);
        ASSERT_EQ(height, 240);
        // The top rows carry the capture time's red text.
        EXPECT_LE(ViewError(rgb, width, height, 3, 0, 1, 2, 24, 90), 4);
    }
}

// The previews "vrix capture --preview" writes, every eighth frame: 640 x 480 bitmaps of the same
// perspective view.
TEST_F(VrixCaptureViews, PreviewsShowTheSceneAtThePerspectiveDirections)
{
    ASSERT_TRUE(recorded);
    std::vector<std::string> previews;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string const n = e->d_name;
            if (n.size() == 16 && n.compare(0, 7, "preview") == 0 && n.compare(12, 4, ".bmp") == 0)
                previews.push_back(n);
        }
        closedir(d);
    }
    std::sort(previews.begin(), previews.end());
    ASSERT_GE(previews.size(), 1u) << "nine frames have at least one eighth";
    for (std::string const &name : previews) {
        SCOPED_TRACE(name);
        int width = 0, height = 0;
        std::vector<std::uint8_t> bgr;
        ASSERT_TRUE(ReadBmp(folder + "/" + name, width, height, bgr));
        ASSERT_EQ(width, 640);
        ASSERT_EQ(height, 480);
        EXPECT_LE(ViewError(bgr, width, height, 3, 2, 1, 0, 0, 90), 4);
    }
}

// Sound beside the frames: a test device's tone bursts (after three seconds of background, which
// the voice filter learns) become audio packets at the video time each burst began.
TEST(VrixCapture, AudioBesideTheFrames)
{
    char folder[] = "/tmp/qelta-vrixaudio-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const out = std::string(folder) + "/sound.vrix";
    std::string const command = "QELTA_LADYBUG_SIM=default QELTA_AUDIO_SIM=tone:440,300,3000 " QELTA_VRIX
                                " capture " + out + " --frames 70 --audio > /dev/null 2>&1";
    ASSERT_EQ(0, std::system(command.c_str()));
    Vrix::CVRIX file(out.c_str(), false, false, nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    std::vector<Vrix::AudioDataHolder> const packets = file.GetAudioDataEntries("default");
    ASSERT_GE(packets.size(), 1u);
    std::set<unsigned long> frameTimes;
    for (unsigned n = 0; n < 80; ++n)
        frameTimes.insert(static_cast<unsigned long>(n * 1000 / 7.5));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        Vrix::AudioDataHolder const &p = packets[i];
        EXPECT_EQ("PCM", p.GetFormat());
        EXPECT_EQ(8000, p.GetSampleRate());
        EXPECT_EQ(8, p.GetSampleSize());
        EXPECT_EQ(1, p.GetNumChannels());
        EXPECT_TRUE(frameTimes.count(p.GetPresentationTime())) << p.GetPresentationTime() << " is no frame's time";
        // A burst and the second of hold-off after it; the last may be cut short by the end.
        EXPECT_GE(p.GetDuration(), i + 1 < packets.size() ? 1000u + 128 : 128u);
        EXPECT_LE(p.GetDuration(), 1000u + 300 + 2 * 512);
        ManagedBufferPtrType const pcm = p.GetData();
        ASSERT_GT(pcm.size(), 0u);
        unsigned low = 255, high = 0;
        for (std::uint32_t i = 0; i < pcm.size(); ++i) {
            low = std::min<unsigned>(low, pcm.get()[i]);
            high = std::max<unsigned>(high, pcm.get()[i]);
        }
        EXPECT_GT(high - low, 150u) << "the burst's tone is in the packet";
    }
    std::system((std::string("rm -rf ") + folder).c_str());
}

#endif
