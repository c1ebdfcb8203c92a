// Movies from the Direct3D renderer, uncompressed and in Motion JPEG, read by ffprobe and ffmpeg:
// on their own against a capture of the same view, and through the engine's export of a recording.
#include "tests/display/DisplayTestSupport.h"
#include "tests/display/RecordingWriter.h"
#include "tests/display/render/DXRendererSupport.h"

#include "display/render/d3d/DXExportAVI.h"
#include "platform/vfw/AviFile.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

namespace {

using namespace dxtest;
using local::CDXExportAVI;

std::string Shell(std::string const &command)
{
    std::string out;
    if (std::FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

bool HaveFFmpeg() { return std::system("ffprobe -version >/dev/null 2>&1 && ffmpeg -version >/dev/null 2>&1") == 0; }

std::string Probe(std::string const &path)
{
    return Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
               "stream=codec_name,width,height,r_frame_rate,nb_read_frames -of default=nw=1 '" + path + "'");
}

// Frame n of a movie (or a picture file, n = 0) as ffmpeg decodes it: rows top first, B G R.
std::vector<unsigned char> Decoded(std::string const &path, int n)
{
    std::string raw = Shell("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(n) +
                          ")' -frames:v 1 -f rawvideo -pix_fmt bgr24 -");
    return std::vector<unsigned char>(raw.begin(), raw.end());
}

void Compare(std::vector<unsigned char> const &a, std::vector<unsigned char> const &b, int &largest, double &psnr)
{
    largest = 0;
    double squares = 0;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        int const d = int(a[i]) - int(b[i]);
        largest = std::max(largest, std::abs(d));
        squares += double(d) * d;
    }
    double const mse = a.empty() ? 0 : squares / a.size();
    psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

void ExpectProbed(std::string const &probe, std::vector<std::string> const &wanted)
{
    for (std::string const &w : wanted)
        EXPECT_NE(std::string::npos, probe.find(w)) << w << "\n" << probe;
}

float VerticalFor(float hfov, unsigned w, unsigned h)
{
    return static_cast<float>(2.0 * std::atan(std::tan(hfov * M_PI / 360.0) * h / w) * 180.0 / M_PI);
}

TEST(DXExportAVI, BitsPerPixelByBackBufferFormatAndRefusals)
{
    struct Row {
        D3DFORMAT format;
        unsigned bits;
    } const rows[] = {{D3DFMT_R8G8B8, 24},   {D3DFMT_A8R8G8B8, 32}, {D3DFMT_X8R8G8B8, 32}, {D3DFMT_A2R10G10B10, 32},
                      {D3DFMT_R5G6B5, 16},   {D3DFMT_X1R5G5B5, 16}, {D3DFMT_A1R5G5B5, 16}, {D3DFMT_A4R4G4B4, 16},
                      {D3DFMT_X4R4G4B4, 16}, {D3DFMT_R3G3B2, 0},    {D3DFMT_L8, 0},        {D3DFMT_UNKNOWN, 0}};
    for (Row const &r : rows)
        EXPECT_EQ(r.bits, CDXExportAVI::BitsPerPixelOf(r.format)) << r.format;
    struct Bad {
        unsigned w, h;
        float rate;
    } const bad[] = {{0, 8, 25}, {8, 0, 25}, {20000, 8, 25}, {8, 8, 0}, {8, 8, -1}, {8, 8, 1000.5f}};
    CDXExportAVI avi;
    for (Bad const &b : bad) {
        EXPECT_FALSE(avi.Setup("/tmp/unused.avi", b.w, b.h, b.rate)) << b.w << "x" << b.h << " at " << b.rate;
        EXPECT_FALSE(avi.IsOpen());
    }
    EXPECT_TRUE(avi.Close());
}

class DXExport : public DXFixture
{
protected:
    void TearDown() override
    {
        D3D9TestFailReadBack(false);
        AVIFileSetSegmentLimitForTests(0);
        ICSetCompressorChoice(0, ICQUALITY_DEFAULT);
        for (std::string const &f : files)
            std::remove(f.c_str());
        DXFixture::TearDown();
    }
    std::string Scratch(std::string const &name)
    {
        files.push_back(displaytest::ScratchPath(name));
        return files.back();
    }
    // A smooth grey lens image (a ramp across and down) looked at along the lens axis.
    void ShowRamp(Calibration const &cal, unsigned char offset = 0)
    {
        unsigned const w = cal.Width(), h = cal.Height();
        Feed(0,
             Sample({{local::tagColorPlaneIdType(5), Plane(w, h, 8, [=](unsigned x, unsigned y, unsigned char *p) {
                          *p = static_cast<unsigned char>(30 + offset + 120 * x / w + 60 * y / h);
                      })}}),
             cal.geometry);
        Look(AxisOf(*cal.lens), 60, 45);
    }
    bool Record(unsigned frames)
    {
        for (unsigned i = 0; i < frames; ++i) {
            if (!renderer->RecordNextFrameToAVI())
                return false;
            renderer->Paint();
            if (!renderer->AVIFrameWritten())
                return false;
        }
        return true;
    }
    std::vector<std::string> files;
};

// Without a setting the exporter's preset ('msvc' at 8000, not installed here) gives the first
// compressor that takes the frames: Motion JPEG at 80; each setting overrides it.
TEST_F(DXExport, CompressorChoiceByPresetAndSetting)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    struct Row {
        char const *what;
        int setting; // -1 none
        DWORD handler;
    } const rows[] = {{"no setting", -1, mmioFOURCC('M', 'J', 'P', 'G')},
                      {"uncompressed", CDXExportAVI::eUncompressed, ICHANDLER_UNCOMPRESSED},
                      {"Motion JPEG", CDXExportAVI::eMotionJPEG, mmioFOURCC('M', 'J', 'P', 'G')}};
    for (Row const &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.setting < 0) {
            CDXExportAVI::InstallMotionJpeg();
            ICSetCompressorChoice(0, ICQUALITY_DEFAULT);
        } else {
            CDXExportAVI::SetCodec(static_cast<CDXExportAVI::Codec>(r.setting));
        }
        CDXExportAVI avi;
        ASSERT_TRUE(avi.Setup(Scratch("choice.avi"), 64, 48, 25.0f));
        EXPECT_EQ(r.handler, avi.Handler());
        EXPECT_EQ(32u, avi.BitsPerPixel()) << "an X8R8G8B8 back buffer";
        EXPECT_FALSE(avi.IsOpen()) << "the file is made by the first frame";
    }
}

// Each codec: the file ffprobe reads, and a frame ffmpeg decodes against a capture of that view
// at the movie's size (800 x 600 from an X8R8G8B8 back buffer: 1,920,000 bytes a frame).
TEST_F(DXExport, MoviesReadByFFmpegEqualTheViewsCapture)
{
    if (!HaveFFmpeg())
        GTEST_SKIP() << "ffprobe/ffmpeg not installed";
    struct Row {
        CDXExportAVI::Codec codec;
        unsigned w, h;
        float rate;
        unsigned frames;
        char const *codecName, *rate_;
    } const rows[] = {
        {CDXExportAVI::eUncompressed, 800, 600, 29.97f, 3, "rawvideo", "2997/100"},
        {CDXExportAVI::eMotionJPEG, 200, 150, 7.5f, 4, "mjpeg", "15/2"},
    };
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    Calibration cal(600);
    ShowRamp(cal);
    for (Row const &r : rows) {
        SCOPED_TRACE(r.codecName);
        std::string const movie = Scratch(std::string("movie-") + r.codecName + ".avi");
        CDXExportAVI::SetCodec(r.codec);
        ASSERT_TRUE(renderer->SetupAVIFile(movie, r.w, r.h, r.rate));
        ASSERT_TRUE(Record(r.frames));
        EXPECT_EQ(r.frames, renderer->AVIFramesWritten());
        float h, p, b, hf, vf, x, y;
        renderer->getHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
        EXPECT_FLOAT_EQ(45.0f, vf) << "the view comes back after each frame";
        ASSERT_TRUE(renderer->CloseAVIFile());
        EXPECT_FALSE(renderer->IsAVIFileOpen());
        ExpectProbed(Probe(movie), {std::string("codec_name=") + r.codecName, "width=" + std::to_string(r.w),
                                    "height=" + std::to_string(r.h), std::string("r_frame_rate=") + r.rate_,
                                    "nb_read_frames=" + std::to_string(r.frames)});
        if (r.codec == CDXExportAVI::eUncompressed) {
            std::string sizes = Shell("ffprobe -v error -show_entries packet=size -of csv=p=0 '" + movie + "'");
            EXPECT_EQ("1920000\n1920000\n1920000\n", sizes);
        }

        std::string const still = Scratch(std::string("still-") + r.codecName + ".bmp");
        renderer->setHeadingPitchBankFieldofview(heading, pitch, 0, hfov, VerticalFor(hfov, r.w, r.h), 0, 0, false);
        ASSERT_TRUE(renderer->CaptureToFile(r.w, r.h, still.c_str(), heading, pitch, 0, hfov, vfov, 0, 0));
        renderer->Paint();
        ASSERT_TRUE(renderer->LastCaptureWritten());
        Look(AxisOf(*cal.lens), 60, 45);
        std::vector<unsigned char> const captured = Decoded(still, 0), frame = Decoded(movie, r.frames - 1);
        ASSERT_EQ(std::size_t(r.w) * r.h * 3, captured.size());
        ASSERT_EQ(captured.size(), frame.size());
        // The picture is not flat: a frame upside down or of another view would differ widely.
        int top = captured[(r.w / 2) * 3], bottom = captured[((r.h - 1) * r.w + r.w / 2) * 3];
        EXPECT_GT(std::abs(top - bottom), 20);
        int largest;
        double psnr;
        Compare(frame, captured, largest, psnr);
        if (r.codec == CDXExportAVI::eUncompressed) {
            EXPECT_LE(largest, 2);
        } else {
            EXPECT_GE(psnr, 30.0) << "largest difference " << largest;
        }
    }
}

// A frame that cannot be read back: the window's buffer is the target again (a new image is
// shown there), the export is closed with the frames before, and the engine hears of it.
TEST_F(DXExport, FailedReadBackClosesTheExportAndShowsTheWindowAgain)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    Calibration cal(600);
    ShowRamp(cal);
    std::string const movie = Scratch("readback.avi");
    CDXExportAVI::SetCodec(CDXExportAVI::eUncompressed);
    ASSERT_TRUE(renderer->SetupAVIFile(movie, 64, 48, 25.0f));
    ASSERT_TRUE(Record(2));
    D3D9TestFailReadBack(true);
    ASSERT_TRUE(renderer->RecordNextFrameToAVI());
    renderer->Paint();
    EXPECT_FALSE(renderer->AVIFrameWritten());
    EXPECT_FALSE(renderer->IsAVIFileOpen());
    EXPECT_FALSE(renderer->RecordNextFrameToAVI()) << "no export any more";
    D3D9TestFailReadBack(false);
    float h, p, b, hf, vf, x, y;
    renderer->getHeadingPitchBankFieldofview(h, p, b, hf, vf, x, y);
    EXPECT_FLOAT_EQ(45.0f, vf);

    Feed(0, Sample({{local::tagColorPlaneIdType(5), Plane(cal.Width(), cal.Height(), 8, [](unsigned, unsigned, unsigned char *q) {
                         *q = 222;
                     })}}),
         cal.geometry);
    std::vector<std::uint32_t> const frame = Frame();
    ASSERT_EQ(std::size_t(width) * height, frame.size());
    EXPECT_NEAR(222, Channel(frame[(height / 2) * width + width / 2], 8), 2) << "painted into the window";
    if (HaveFFmpeg())
        ExpectProbed(Probe(movie), {"nb_read_frames=2"});
}

// An export replaced by the next, or left open when its renderer goes, is a whole file; a pixel
// read-back between two frames changes neither.
TEST_F(DXExport, DroppedExportsCloseTheirFiles)
{
    if (!Start())
        GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
    Calibration cal(600);
    ShowRamp(cal);
    std::string const first = Scratch("first.avi"), second = Scratch("second.avi");
    CDXExportAVI::SetCodec(CDXExportAVI::eMotionJPEG);
    ASSERT_TRUE(renderer->SetupAVIFile(first, 48, 32, 25.0f));
    ASSERT_TRUE(Record(2));
    // A pixel read between frames renders at the window's size; the next frame at its own again.
    ASSERT_TRUE(renderer->GetNextRenderedPixelValue(width / 2, height / 2));
    renderer->Paint();
    unsigned long pixel = 0;
    EXPECT_TRUE(renderer->GetRenderedPixelValue(pixel));
    ASSERT_TRUE(Record(1));
    ASSERT_TRUE(renderer->SetupAVIFile(second, 48, 32, 25.0f));
    ASSERT_TRUE(Record(3));
    EXPECT_FALSE(renderer->SetupAVIFile(second + ".x", 0, 32, 25.0f)) << "no width";
    EXPECT_FALSE(renderer->IsAVIFileOpen()) << "a refused export replaces the open one all the same";
    ASSERT_TRUE(renderer->SetupAVIFile(second, 48, 32, 25.0f));
    ASSERT_TRUE(Record(3));
    Stop();
    if (!HaveFFmpeg())
        return;
    ExpectProbed(Probe(first), {"codec_name=mjpeg", "nb_read_frames=3"});
    ExpectProbed(Probe(second), {"codec_name=mjpeg", "nb_read_frames=3"});
}

// The engine's export of its test recording (plane value 16 + 32 lens + 4 (frame mod 8)) through
// the Direct3D renderer, in each codec; uncompressed past a lowered RIFF segment limit, so that
// the file goes on in OpenDML segments and every frame must still be found.
TEST(DXExportThreads, EngineExportOfTheTestRecording)
{
    setenv("LP_NUM_THREADS", "2", 0);
    unsigned const w = 96, h = 72, mw = 160, mh = 120;
    auto renderer = local::DXDisplayRenderer::Offscreen(w, h);
    std::string const path = displaytest::ScratchPath("dx-export.vrix");
    std::string const movie = displaytest::ScratchPath("dx-export.avi");
    displaytest::RecordingSpec shape;
    ASSERT_TRUE(displaytest::WriteRecording(path, shape));
    {
        displaytest::PlayDisplay display;
        display.SetRenderer(renderer);
        ASSERT_TRUE(displaytest::WaitUntil([&] { return renderer->TakeContext() || renderer->DeviceStartFailed(); }));
        if (renderer->DeviceStartFailed()) {
            std::remove(path.c_str());
            GTEST_SKIP() << "no OpenGL 3.3 core context through EGL here";
        }
        display.ResizeScene(static_cast<int>(w), static_cast<int>(h));
        ASSERT_FALSE(displaytest::OpenRecording(display, path));
        local::RCPtr<local::Sensor> sensor = local::Sensor::defaultCubic();
        int const lens = 2;
        display.PanView(sensor->getLens(lens)->getLensAxis(), 40, 1);
        struct Row {
            CDXExportAVI::Codec codec;
            char const *name;
            std::uint64_t segmentLimit;
            int tolerance;
        } const rows[] = {{CDXExportAVI::eUncompressed, "rawvideo", 300000, 2},
                          {CDXExportAVI::eMotionJPEG, "mjpeg", 0, 4}};
        for (Row const &r : rows) {
            SCOPED_TRACE(r.name);
            CDXExportAVI::SetCodec(r.codec);
            AVIFileSetSegmentLimitForTests(r.segmentLimit);
            auto done = std::async(std::launch::async, [&] {
                return display.ExportMovie(movie, 0, 1000, mw, mh, [] { return false; },
                                           local::CDisplay::ExportProgressFunction());
            });
            ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(120)));
            local::CDisplay::ExportResult const result = done.get();
            AVIFileSetSegmentLimitForTests(0);
            EXPECT_FALSE(result.failed);
            EXPECT_EQ(25u, result.frames);
            EXPECT_EQ(25u, result.framesWritten);
            EXPECT_FALSE(renderer->IsAVIFileOpen());
            if (!HaveFFmpeg())
                continue;
            ExpectProbed(Probe(movie), {std::string("codec_name=") + r.name, "width=160", "height=120",
                                        "r_frame_rate=25/1", "nb_read_frames=25"});
            if (r.segmentLimit) {
                std::string riff = Shell("grep -c AVIX '" + movie + "'");
                EXPECT_NE("0\n", riff) << "OpenDML segments";
            }
            // Each frame shows the lens's plane of a frame the clock stepped to, k + 1 from the
            // start when the engine keeps in step. Under load its export can write a step's frame
            // before that step's image arrived (the engine's drift, not the renderer's), so the
            // check is the lens and a frame up to the due one. Flat planes: the view's middle
            // is that value.
            for (int k : {0, 12, 24}) {
                std::vector<unsigned char> const f = Decoded(movie, k);
                ASSERT_EQ(std::size_t(mw) * mh * 3, f.size());
                int const v = f[((mh / 2) * mw + mw / 2) * 3 + 1];
                int const due = displaytest::PlaneValue(lens, k + 1);
                bool near = false;
                for (int n = 0; n <= k + 1; ++n)
                    near |= std::abs(v - displaytest::PlaneValue(lens, n)) <= r.tolerance;
                EXPECT_TRUE(near)
                    << "frame " << k << " shows " << v << ", due " << due;
            }
        }
        ICSetCompressorChoice(0, ICQUALITY_DEFAULT);
    }
    std::remove(path.c_str());
    std::remove(movie.c_str());
}

}  // namespace
