// Movie export, view capture, rendered pixels and the stream view on a played recording with
// the headless renderer.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "geometry/CartesianVector.h"
#include "lens/Lens.h"
#include "platform/vfw/AviFile.h"

#include "DisplayTestSupport.h"
#include "RecordingWriter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using local::CDisplay;
using local::HeadlessDisplayRenderer;
using local::HeadlessUpload;
using namespace displaytest;

namespace {

// A file that can't be opened gives an empty vector, the same as an empty file, so AviFrames
// reports a missing movie through its size check and needs no separate test.
std::vector<unsigned char> ReadAll(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Reads four bytes with the lowest first: 00 24 00 00 gives 0x2400, which is 9,216. There is no
// bounds check, so the caller must make sure that at + 3 lies inside the buffer. The top byte is
// widened to unsigned before its shift because a value of 128 or more would run into the sign bit
// of an int.
std::uint32_t Le32(std::vector<unsigned char> const &b, std::size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Frames in a written AVI file, from its main header; -1 when it is not one.
long AviFrames(std::string const &path)
{
    std::vector<unsigned char> b = ReadAll(path);
    // The size field at offset 4 counts everything after the first eight bytes. A movie that was
    // cut short, or whose header was not brought up to date on closing, fails this comparison and
    // gives -1, so a frame count from here also vouches for the file's length.
    if (b.size() < 64 || std::string(b.begin(), b.begin() + 4) != "RIFF" || Le32(b, 4) != b.size() - 8)
        return -1;
    // The scan starts after the 12 bytes of RIFF id, size and form type. From a match, 8 skips the
    // chunk's id and size, and 16 skips four 32-bit fields to reach the total frame count. The
    // loop bound keeps that read inside the buffer.
    for (std::size_t i = 12; i + 32 < b.size(); ++i)
        if (b[i] == 'a' && b[i + 1] == 'v' && b[i + 2] == 'i' && b[i + 3] == 'h')
            return static_cast<long>(Le32(b, i + 8 + 16));
    return -1;
}

// Returns what the command writes to standard output, or an empty string when it can't be started.
// The exit status is dropped, so callers judge the text or its length. Appending by byte count
// keeps zero bytes, which raw pixel output may contain.
std::string Capture(std::string const &command)
{
    std::string out;
    if (std::FILE *p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// Each test calls Open with the recording length it needs, then drives the display and checks the
// outcome in two places: the counters of the headless renderer, which the fixture shares with the
// display, and the movie file read back from disk.
struct ExportFixture : ::testing::Test {
    std::string path = ScratchPath("export.vrix");
    std::string movie = ScratchPath("export.avi");
    RecordingSpec shape;
    std::unique_ptr<PlayDisplay> display;
    boost::shared_ptr<HeadlessDisplayRenderer> renderer = boost::make_shared<HeadlessDisplayRenderer>();

    void Open(int frames)
    {
        shape.frames = frames;
        ASSERT_TRUE(WriteRecording(path, shape));
        display.reset(new PlayDisplay);
        display->SetRenderer(renderer);
        display->ResizeScene(80, 60);
        ASSERT_FALSE(OpenRecording(*display, path));
        if (auto clock = display->GetClock())
            clock->SetTickPeriod(5);
        display->SeekByFrame(1);
        // Waits until site 0 shows frame 1, which starts at 40 ms with 25 frames per second, so a
        // test begins from a view that has really been painted. The paint is requested inside the
        // predicate, so each poll asks for a new one.
        ASSERT_TRUE(WaitUntil([&] {
            display->RequestPaint();
            HeadlessUpload u;
            return renderer->LastUpload(0, u) && u.time >= 40;
        }));
    }
    // The display goes first, so its files are deleted only after the object that was using them
    // is gone.
    void TearDown() override
    {
        display.reset();
        std::remove(path.c_str());
        std::remove(movie.c_str());
    }

    // Runs the export on its own thread; a hung export fails the test and is ended by Shutdown.
    CDisplay::ExportResult Export(unsigned long start, unsigned long end, CDisplay::ExportStopFunction const &stop,
                                  CDisplay::ExportProgressFunction const &progress, int boundMs = 60000)
    {
        // The explicit async policy matters: a deferred task would never report ready and wait_for
        // would count it as hung. Capturing by reference works because get() below doesn't return
        // before the export has ended, so the arguments outlive it.
        auto done = std::async(std::launch::async,
                               [&] { return display->ExportMovie(movie, start, end, 64, 48, stop, progress); });
        if (done.wait_for(std::chrono::milliseconds(boundMs)) != std::future_status::ready) {
            ADD_FAILURE() << "export did not end within " << boundMs << " ms";
            display->Shutdown();
        }
        // After a timeout this still blocks, relying on Shutdown to make ExportMovie return.
        return done.get();
    }
};

TEST_F(ExportFixture, ExportThreadsTenSecondsAtTwentyFiveFramesPerSecond)
{
    // 262 frames last 10,480 ms, so the exported range of 10,000 ms, or 250 frames of 40 ms, ends
    // before the recording does.
    Open(262);
    std::mutex lock;
    std::vector<float> progress;
    std::vector<std::uint32_t> frameTimes;
    // The observer and the progress callback can run on threads other than the test's, hence the
    // shared lock. Site 0 alone is recorded, since the other lenses would only repeat the same
    // frame times.
    renderer->SetUploadObserver([&](HeadlessUpload const &u) {
        if (u.site == 0) {
            std::lock_guard<std::mutex> g(lock);
            frameTimes.push_back(u.time);
        }
    });
    CDisplay::ExportResult const result = Export(
        0, 10000, [] { return false; },
        [&](float p) {
            std::lock_guard<std::mutex> g(lock);
            progress.push_back(p);
        });
    // Clears the observer before the vectors and the mutex it refers to go out of scope, as the
    // renderer outlives this test body.
    renderer->SetUploadObserver(HeadlessDisplayRenderer::UploadObserver());
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(250u, result.frames);
    EXPECT_EQ(250u, result.framesWritten);
    EXPECT_FALSE(renderer->IsAVIFileOpen());
    EXPECT_EQ(250u, renderer->AVIFramesWritten());
    EXPECT_EQ(250, AviFrames(movie));
    std::lock_guard<std::mutex> g(lock);
    ASSERT_EQ(250u, progress.size());
    // Progress is a percentage with one report per frame: the first is 100 / 250 = 0.4 and the
    // last exactly 100, and the loop below demands a strict rise between them.
    EXPECT_NEAR(100.0f / 250, progress.front(), 1e-3);
    EXPECT_FLOAT_EQ(100.0f, progress.back());
    for (std::size_t i = 1; i < progress.size(); ++i)
        ASSERT_LT(progress[i - 1], progress[i]);
    // The clock stepped 40 ms at a time: the frames shown rise by one frame each.
    // Forward only: the seek to the start goes back once (and shows its frame at +1 ms).
    std::vector<std::uint32_t> steps;
    // Dividing by 40 turns a time into a frame number and absorbs the extra millisecond of a seek.
    // Times 41, 1, 40, 80 become frames 1, 0, 1, 2: the step back is dropped and two steps of one
    // remain. Repeated uploads of the same frame drop out too.
    for (std::size_t i = 1; i < frameTimes.size(); ++i)
        if (frameTimes[i] / 40 > frameTimes[i - 1] / 40)
            steps.push_back(frameTimes[i] / 40 - frameTimes[i - 1] / 40);
    // Without a minimum, an empty list would pass the loop below. Asking for 240 leaves a little
    // room under the 250 frames exported.
    ASSERT_GE(steps.size(), 240u);
    for (std::uint32_t s : steps)
        ASSERT_EQ(1u, s);
    EXPECT_FALSE(display->GetViewportPathEnable()) << "the viewport-path flag comes back";
    // The checks with outside tools run only where ffprobe can be started; elsewhere the test
    // rests on the checks above.
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        // With -count_frames ffprobe decodes the stream and counts, so nb_read_frames is
        // independent of the header field that AviFrames reads.
        std::string probe = Capture("ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,"
                                    "nb_read_frames,r_frame_rate -of default=nw=1 '" + movie + "'");
        EXPECT_NE(std::string::npos, probe.find("codec_name=rawvideo")) << probe;
        EXPECT_NE(std::string::npos, probe.find("width=64")) << probe;
        EXPECT_NE(std::string::npos, probe.find("height=48")) << probe;
        EXPECT_NE(std::string::npos, probe.find("r_frame_rate=25/1")) << probe;
        EXPECT_NE(std::string::npos, probe.find("nb_read_frames=250")) << probe;
        // The last frame shows lens 0's plane of frame 250, or 249 when the start frame's own
        // paint came after the export began and was written first (a flat plane: grey).
        std::string raw = Capture("ffmpeg -v error -i '" + movie +
                                  "' -vf 'select=eq(n\\,249)' -frames:v 1 -f rawvideo -pix_fmt gray -");
        // One grey byte per pixel makes a frame of 3,072 bytes. The filter counts from zero, so n
        // = 249 selects the 250th and last frame.
        ASSERT_EQ(64u * 48u, raw.size());
        // Row 24, column 32 is the middle of the 64 x 48 picture, at index 1,568. The cast keeps
        // values above 127 positive where char is signed.
        int const pixel = static_cast<unsigned char>(raw[64 * 24 + 32]);
        EXPECT_TRUE(std::abs(PlaneValue(0, 250) - pixel) <= 2 || std::abs(PlaneValue(0, 249) - pixel) <= 2) << pixel;
    }
}

// The stop function says yes the first time it is asked, yet one frame and one progress report are
// expected: stopping keeps what has been written and still closes a readable file.
TEST_F(ExportFixture, ExportThreadsStopAfterTheFirstFrameClosesTheFile)
{
    Open(60);
    std::atomic<int> asked{0};
    std::atomic<int> reports{0};
    Export(
        0, 2000, [&] { return ++asked >= 1; }, [&](float) { ++reports; });
    EXPECT_EQ(1u, renderer->AVIFramesWritten());
    EXPECT_EQ(1, AviFrames(movie));
    EXPECT_EQ(1, reports.load());
    EXPECT_FALSE(renderer->IsAVIFileOpen());
}

// Past the end of the recording no step shows a new frame: the export used to wait for ever.
TEST_F(ExportFixture, ExportThreadsNothingPaintedEndsByTheIdleTimeOut)
{
    // 30 frames end at 1,200 ms, so a range that starts at 2,000 ms has nothing new to paint. The
    // short idle timeout is what should end the export, well inside the bounds on waiting below.
    Open(30);
    display->SetExportIdleTimeout(400);
    auto started = std::chrono::steady_clock::now();
    CDisplay::ExportResult const result =
        Export(2000, 4000, [] { return false; }, CDisplay::ExportProgressFunction(), 20000);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(result.failed) << "the range was not written";
    EXPECT_EQ(renderer->AVIFramesWritten(), result.framesWritten);
    EXPECT_LT(took, std::chrono::seconds(15));
    EXPECT_FALSE(renderer->IsAVIFileOpen());
    EXPECT_EQ(static_cast<long>(renderer->AVIFramesWritten()), AviFrames(movie)) << "a whole file all the same";
    // The full range of 2,000 ms would be 50 frames, so a smaller count shows that the export gave
    // up early.
    EXPECT_LT(renderer->AVIFramesWritten(), 50u);
    // The next export starts cleanly.
    Export(
        0, 200, [] { return false; }, CDisplay::ExportProgressFunction());
    EXPECT_EQ(5, AviFrames(movie));
}

TEST_F(ExportFixture, ExportThreadsStopFunctionAskedWhileNothingIsPainted)
{
    Open(30);
    // An idle timeout this long can't end the export within the test, which leaves the stop
    // function as the only intended way out.
    display->SetExportIdleTimeout(600000);
    auto started = std::chrono::steady_clock::now();
    std::atomic<int> asked{0};
    // The count rises only once 300 ms have passed, because && skips the increment before that. A
    // count of at least one therefore proves that the function was asked again while no frame
    // arrived, not just at the start.
    Export(
        2000, 4000, [&] { return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300) && ++asked; },
        CDisplay::ExportProgressFunction(), 20000);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_GE(asked.load(), 1);
    EXPECT_FALSE(renderer->IsAVIFileOpen());
}

// A file that meets its size limit (the 1 GiB of an AVI file, here a few frames) ends the export
// there: a failure with the frames written, progress short of 100 and a whole file of those
// frames. A frame left out would have shifted the rest of the movie by one.
TEST_F(ExportFixture, ExportThreadsFullFileEndsAsAFailureWithTheFramesWritten)
{
    Open(60);
    // Six frames take 55,296 bytes and leave room for the headers; a seventh would bring the
    // pixels alone to 64,512.
    std::uint64_t const limit = 60000; // 64 x 48 frames of 9,216 bytes: six fit
    AVIFileSetSizeLimitForTests(limit);
    std::mutex lock;
    std::vector<float> progress;
    CDisplay::ExportResult const result = Export(
        0, 1000, [] { return false; },
        [&](float p) {
            std::lock_guard<std::mutex> g(lock);
            progress.push_back(p);
        });
    // The limit is set through a free function and not on this display, so it is lifted right
    // after the export, before an ASSERT can leave the test early and carry it into later ones.
    AVIFileSetSizeLimitForTests(0);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(25u, result.frames);
    EXPECT_EQ(6u, result.framesWritten);
    EXPECT_EQ(6u, renderer->AVIFramesWritten());
    EXPECT_EQ(6, AviFrames(movie));
    EXPECT_LE(ReadAll(movie).size(), limit);
    EXPECT_FALSE(renderer->IsAVIFileOpen());
    {
        std::lock_guard<std::mutex> g(lock);
        ASSERT_EQ(6u, progress.size()) << "one report per written frame";
        // Progress is measured against the frames asked for, not those written: 6 of 25 is 24
        // percent.
        EXPECT_NEAR(100.0f * 6 / 25, progress.back(), 1e-3);
    }
    EXPECT_FALSE(display->GetViewportPathEnable()) << "the viewport-path flag comes back";

    // The next export, without the limit, writes its whole range.
    CDisplay::ExportResult const next = Export(
        0, 200, [] { return false; }, CDisplay::ExportProgressFunction());
    EXPECT_FALSE(next.failed);
    EXPECT_EQ(5u, next.framesWritten);
    EXPECT_EQ(5, AviFrames(movie));
}

// Exports that write nothing: a file that cannot be made, an empty range, a bad size.
TEST_F(ExportFixture, ExportThreadsRefusedAndEmptyRanges)
{
    Open(30);
    // The value -1 does double duty: it marks a case that must be refused, and it is what
    // AviFrames returns for a missing file. An empty or reversed range is no failure: it succeeds
    // and leaves a valid movie with zero frames.
    struct Case {
        char const *name;
        std::string file;
        unsigned long start, end;
        unsigned width;
        long framesInFile; // -1: no file
    } const cases[] = {
        {"unwritable path", "/nonexistent-dir/x.avi", 0, 400, 64, -1},
        {"zero width", movie + ".w", 0, 400, 0, -1},
        {"end before start", movie + ".e", 400, 0, 64, 0},
        {"empty range", movie + ".z", 400, 400, 64, 0},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        // Calls ExportMovie directly because the fixture's Export fixes the file name and the
        // size. Both callbacks are passed empty, so this also covers an export without them.
        auto done = std::async(std::launch::async, [&] {
            return display->ExportMovie(c.file, c.start, c.end, c.width, 48, CDisplay::ExportStopFunction(),
                                        CDisplay::ExportProgressFunction());
        });
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
        CDisplay::ExportResult const result = done.get();
        EXPECT_EQ(c.framesInFile < 0, result.failed) << "refused";
        EXPECT_EQ(0u, result.framesWritten);
        EXPECT_FALSE(renderer->IsAVIFileOpen());
        EXPECT_FALSE(display->GetViewportPathEnable());
        EXPECT_EQ(c.framesInFile, AviFrames(c.file));
        std::remove(c.file.c_str());
    }
}

TEST_F(ExportFixture, CaptureThreadsViewAndPixel)
{
    Open(30);
    HeadlessUpload shown;
    ASSERT_TRUE(renderer->LastUpload(0, shown));
    std::string bmp = movie + ".bmp";
    ASSERT_TRUE(display->CaptureCurrentViewport(bmp));
    std::vector<unsigned char> b = ReadAll(bmp);
    // The 54 bytes are the two bitmap headers, 14 and 40. A row of 80 pixels takes 240 bytes,
    // already a multiple of four, so no padding is added and the file has 14,454 bytes.
    ASSERT_EQ(54u + 80u * 3u * 60u, b.size());
    EXPECT_EQ('B', b[0]);
    // Width and height are stored at offsets 18 and 22 of a bitmap file.
    EXPECT_EQ(80u, Le32(b, 18));
    EXPECT_EQ(60u, Le32(b, 22));
    // Reads the first colour byte of the pixel at stored row 30, column 40. The picture is grey,
    // so one channel is enough to compare.
    EXPECT_EQ(shown.centrePixel, b[54 + (30 * 80 + 40) * 3]);
    EXPECT_FALSE(display->CaptureCurrentViewport(movie + ".png")) << "only .bmp is written";
    std::remove(bmp.c_str());

    int lens = -1;
    unsigned long value = 0;
    ASSERT_TRUE(display->GetRenderedPixel(40, 30, lens, value));
    EXPECT_GE(lens, 0);
    unsigned grey = static_cast<unsigned>(shown.centrePixel);
    // The grey level is repeated in all three colour bytes: 60, or 0x3C, is expected as 0x3C3C3C.
    EXPECT_EQ((grey << 16) | (grey << 8) | grey, value);
    EXPECT_FALSE(display->GetRenderedPixel(100000, 30, lens, value)) << "outside the window";

    CDisplay::ColorBalanceMap balance{{0, {10, 20}}, {3, {1, 2}}};
    EXPECT_TRUE(display->SetTempColorBalance(balance));
    EXPECT_TRUE(display->GetRenderedPixel(40, 30, lens, value)) << "the raw pixel, balance applied after";
    EXPECT_TRUE(display->ClearTempColorBalance());
}

TEST_F(ExportFixture, StreamViewThreadsModesAndVisibility)
{
    Open(30);
    unsigned long const lenses = display->getNumOfStreams();
    ASSERT_GT(lenses, 1u);
    unsigned long before = display->GetStreamInView();
    // Streams are numbered from zero, so the count itself is the first number out of range. The
    // request must be ignored and not clamped to the last stream.
    display->setStreamToView(lenses, true);
    EXPECT_EQ(before, display->GetStreamInView()) << "no such stream";

    // Ribbon mode hides the interactivity while it is on and must then bring back the earlier
    // setting. Trying both settings tells a real restore from simply switching visibility on at
    // the end.
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible);
        display->SetAllInteractivityVisibility(visible);
        display->ribbonMode(true, 1);
        EXPECT_TRUE(display->RibbonModeEnabled());
        EXPECT_EQ(1u, display->GetStreamInView());
        EXPECT_FALSE(display->GetAllInteractivityVisibility());
        EXPECT_FLOAT_EQ(90.0f, display->GetFOV());
        display->ribbonMode(false, 1);
        EXPECT_FALSE(display->RibbonModeEnabled());
        EXPECT_EQ(visible, display->GetAllInteractivityVisibility());
    }
}

TEST_F(ExportFixture, CalibrationThreadsHitsAndMoves)
{
    Open(30);
    boost::shared_ptr<local::Lens> lens = display->LensHit(display->ViewingAxis());
    ASSERT_TRUE(lens);
    local::SphericalPolygon extent = lens->getImageExtent();
    ASSERT_GT(extent.GetNumberOfVertices(), 0u);
    EXPECT_EQ(0, display->VertexHit(lens, extent.getVertex(0u)));
    local::SphericalVector const v0 = extent.getVertex(0u);
    // Negating the latitude and turning the longitude by half a circle gives the opposite point:
    // 10, 20 becomes -10, 200. That is as far from the vertex as a direction can be.
    local::SphericalVector far(local::RadianAngle(local::DegreeAngle(-v0.latitude().degrees())),
                               local::RadianAngle(local::DegreeAngle(v0.longitude().degrees() + 180.0))); // antipode
    EXPECT_EQ(-1, display->VertexHit(lens, far));
    // 1.5 degrees from every vertex: none is hit.
    local::SphericalVector near(local::RadianAngle(local::DegreeAngle(v0.latitude().degrees() + 1.5)), v0.longitude());
    bool closeToOther = false;
    // A cosine above 0.999 means an angle under about 2.6 degrees. The test direction lies 1.5
    // degrees from vertex 0 but may fall near another one, where a hit could be right, so the
    // check is then skipped.
    for (unsigned i = 1; i < extent.GetNumberOfVertices(); ++i)
        closeToOther |= local::CartesianVector(near).cosineAngle(local::CartesianVector(extent.getVertex(i))) > 0.999;
    if (!closeToOther) {
        EXPECT_EQ(-1, display->VertexHit(lens, near));
    }
    EXPECT_EQ(-1, display->VertexHit(boost::shared_ptr<local::Lens>(), far));
    int id = -1;
    EXPECT_TRUE(display->GetLensAtPoint(40, 30, id));
    EXPECT_GE(id, 0);
}

}  // namespace

namespace {

TEST_F(ExportFixture, CalibrationThreadsMovesChangeOnlyTheLensUnderTheAxis)
{
    Open(30);
    boost::shared_ptr<local::Lens> hit = display->LensHit(display->ViewingAxis());
    ASSERT_TRUE(hit);
    unsigned const number = hit->getLensNumber();
    // The old sensor is held across the move, both to compare its address with the new one and to
    // read the lens axes from before.
    local::RCPtr<local::Sensor> before = display->getCalibrationCache()->Get();
    display->MoveImageRight(0);
    local::RCPtr<local::Sensor> after = display->getCalibrationCache()->Get();
    ASSERT_NE(before.get(), after.get()) << "a new sensor of the same model";
    ASSERT_EQ(before->getNumberOfLenses(), after->getNumberOfLenses());
    for (int i = 0; i < after->getNumberOfLenses(); ++i) {
        local::Lens const *was = before->getLensByIndex(static_cast<unsigned>(i));
        local::Lens const *now = after->getLensByIndex(static_cast<unsigned>(i));
        ASSERT_EQ(was->getLensNumber(), now->getLensNumber());
        double moved = now->getLensAxis().longitude().degrees() - was->getLensAxis().longitude().degrees();
        // Brings the difference into -180 to 180 degrees, so a lens that crosses the wrap is
        // judged correctly: from 359.95 to 0.05 is -359.9, which becomes 0.1.
        moved = std::remainder(moved, 360.0);
        // One call turns the lens under the viewing axis by 0.1 degrees in longitude. The other
        // lenses and all latitudes must stay put.
        EXPECT_NEAR(now->getLensNumber() == number ? 0.1 : 0.0, moved, 1e-3) << i;
        EXPECT_NEAR(was->getLensAxis().latitude().degrees(), now->getLensAxis().latitude().degrees(), 1e-3);
    }

    // Directions no lens of the stream view covers leave the calibration as it is.
    display->ribbonMode(true, 0);
    // Counts the directions that really had no lens, so the test can't pass by skipping all of
    // them.
    int uncovered = 0;
    for (double lat : {85.0, -85.0, 0.0}) {
        for (double lon : {180.0, 90.0, -90.0}) {
            display->PanView(local::SphericalVector(local::RadianAngle(local::DegreeAngle(lat)),
                                                    local::RadianAngle(local::DegreeAngle(lon))),
                             90.0f, 0);
            if (display->LensHit(display->ViewingAxis()))
                continue;
            ++uncovered;
            local::RCPtr<local::Sensor> held = display->getCalibrationCache()->Get();
            display->MoveLensLeft(0);
            display->MoveImageUp(0);
            // The same address means that no new sensor was put in the cache, a stricter check
            // than comparing angles.
            EXPECT_EQ(held.get(), display->getCalibrationCache()->Get().get()) << lat << " " << lon;
        }
    }
    EXPECT_GT(uncovered, 0);
    display->ribbonMode(false, 0);
}

}  // namespace

namespace {

// The headless renderer's movie file on its own: rates kept in thousandths, refusals, and a
// frame showing the newest image of the lowest site.
TEST(HeadlessMovie, RatesRefusalsAndFrames)
{
    std::string movie = ScratchPath("headless.avi");
    HeadlessDisplayRenderer renderer;
    EXPECT_FALSE(renderer.RecordNextFrameToAVI()) << "no file";
    EXPECT_FALSE(renderer.CloseAVIFile());
    struct Case {
        unsigned width, height;
        float rate;
        bool accepted;
    } const cases[] = {{16, 8, 7.5f, true}, {16, 8, 0.0f, false}, {0, 8, 25.0f, false},
                       {16, 100000, 25.0f, false}, {16, 8, -1.0f, false}};
    for (Case const &c : cases)
        EXPECT_EQ(c.accepted, renderer.SetupAVIFile(movie, c.width, c.height, c.rate)) << c.width << "x" << c.height
                                                                                        << " at " << c.rate;
    // The last refusal left the accepted file open.
    ASSERT_TRUE(renderer.IsAVIFileOpen());
    // Sites 3 and 1 get different greys, 200 and 60, so the pixels of the movie tell which site
    // was drawn.
    Geometry g3(3), g1(1);
    {
        Counted<RCLensSample> far(MakeGreyLensSample(0, 40, 32, 16, 200));
        Counted<RCLensSample> near(MakeGreyLensSample(0, 40, 32, 16, 60));
        renderer.GetStreamRenderer(3, far.get(), g3.get())->UpdateSample(far.get(), g3.get(), 0);
        renderer.GetStreamRenderer(1, near.get(), g1.get())->UpdateSample(near.get(), g1.get(), 0);
    }
    renderer.Paint();
    EXPECT_EQ(0u, renderer.AVIFramesWritten()) << "only after RecordNextFrameToAVI";
    // A request covers one paint only: of the two paints that follow, just the first adds a frame.
    ASSERT_TRUE(renderer.RecordNextFrameToAVI());
    renderer.Paint();
    renderer.Paint();
    EXPECT_EQ(1u, renderer.AVIFramesWritten());
    ASSERT_TRUE(renderer.CloseAVIFile());
    EXPECT_EQ(1, AviFrames(movie));
    if (std::system("ffprobe -version >/dev/null 2>&1") == 0) {
        std::string probe = Capture("ffprobe -v error -show_entries stream=r_frame_rate,width,height -of "
                                    "default=nw=1 '" + movie + "'");
        // 7.5 frames per second is 7,500 thousandths, which reduces to 15/2; a rate rounded to a
        // whole number would show up here.
        EXPECT_NE(std::string::npos, probe.find("r_frame_rate=15/2")) << probe;
        std::string raw = Capture("ffmpeg -v error -i '" + movie + "' -frames:v 1 -f rawvideo -pix_fmt gray -");
        ASSERT_EQ(16u * 8u, raw.size());
        for (char p : raw)
            ASSERT_EQ(60, static_cast<unsigned char>(p)) << "site 1 is shown, not site 3";
    }
    std::remove(movie.c_str());
}

}  // namespace
