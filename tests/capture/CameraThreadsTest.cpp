// The camera capture object with the camera's callbacks, its worker, ReadFrame, Process and
// SetCameraSettings all at once, on a small simulated head at the scaled clock.
#include "../camera/SimHead.h"

#include "capture/Camera.h"
#include "camera/TrellisLibrary.h"
#include "platform/parport/ParallelPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct Quiet : CAVUserObject
{
    std::atomic<int> images{0}, previews{0};
    void PreviewReady(void *, int) override { ++previews; }
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) override
    {
        if (size > 4 && data[0] == 0xFF && data[1] == 0xD8)
            ++images;
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
};

}  // namespace

TEST(CameraThreads, DeliveryPreviewAndSettingsTogether)
{
    ProcessClock::InstallScaled(10.0);
    auto box = std::make_shared<parport::SimulatedBox>();
    parport::UseInstead(box);
    LadybugSim::HeadSettings settings;
    settings.calibration = camtest::SmallCalibration();
    LadybugSim::ConfigureHead(settings);
    {
        std::unique_ptr<CCamera> camera(CCamera::Create(100, 0.5f, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f,
                                                        AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                        AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                        AVOBJECT_FULLAUTO, 0, CAMERA_FIREWIRE_PRO, nullptr));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->IsStarted());
        Quiet user;
        camera->SetUserPointer(&user);
        camera->SetViewMode(24);
        camera->SetOutputFormat(32, 24, 0, 23, 31, 0);
        camera->SetView(0, 0, 0, 90);
        std::atomic<bool> stop{false}, processDone{false};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            // Delivery goes on until the preview's last wait is over: an output queue nobody
            // drains takes every entry, and no frame finishes any more.
            bool abort = false;
            while (!stop || !processDone)
                camera->ReadFrame(1, &abort);
            camera->ReadFrame(0, nullptr);
        });
        threads.emplace_back([&] {
            std::vector<std::uint8_t> image(32 * 24 * 3 + 64);
            double h = 0;
            while (!stop) {
                camera->SetView(h, 0, 0, 90);
                h += 17;
                camera->Process(0, image.data());
            }
            processDone = true;
        });
        threads.emplace_back([&] {
            AVOBJECTINFO info{};
            camera->GetInfo(&info);
            for (int i = 0; !stop; ++i) {
                info.gain = float(i % 5) / 5.0f;
                info.shutter = 100u + unsigned(i % 3);
                camera->SetCameraSettings(&info);
                std::ostringstream stats;
                camera->GetStatistics(stats);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((user.images < 200 || user.previews < 5) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        auto const info = camera->GetCounters();
        std::printf("images %d, previews %d, frames finished %u, decoder errors %u\n", user.images.load(),
                    user.previews.load(), info.framesFinished, info.decoderErrors);
        camera->Stop();  // a wait for a frame ends with the camera
        for (auto &t : threads)
            t.join();
        EXPECT_GE(user.images.load(), 200);
        EXPECT_GE(user.previews.load(), 5);
    }
    TrellisLibraryDetach();
    parport::UseInstead(nullptr);
    LadybugSim::RemoveHead();
    ProcessClock::InstallReal();
}

// The head unpaced at 5000 times its clock, the program taking every image as fast as it can,
// then slowly: delivery never stalls, and the ring's blocks all come back, none released twice.
TEST(CameraThreads, VeryFastFramesKeepTheRingFlowing)
{
    ProcessClock::InstallScaled(5000.0);
    auto box = std::make_shared<parport::SimulatedBox>();
    parport::UseInstead(box);
    LadybugSim::HeadSettings settings;
    settings.calibration = camtest::SmallCalibration();
    LadybugSim::ConfigureHead(settings);
    {
        std::unique_ptr<CCamera> camera(CCamera::Create(100, 0.5f, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f,
                                                        AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                        AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                                        AVOBJECT_FULLAUTO, 0, CAMERA_FIREWIRE_PRO, nullptr));
        ASSERT_TRUE(camera);
        ASSERT_TRUE(camera->IsStarted());
        Quiet user;
        camera->SetUserPointer(&user);
        bool const abort = false;
        for (int round = 0; round < 6; ++round) {
            int const before = user.images.load();
            auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
            while (std::chrono::steady_clock::now() < end) {
                camera->ReadFrame(1, &abort);
                if (round % 2)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow program
            }
            EXPECT_GT(user.images.load() - before, 24) << "round " << round << ": delivery stalled";
        }
        camera->Stop();
        // The worker may still have images queued (a slow machine, a sanitizer): they come back as
        // it takes them, and the output queue is drained meanwhile.
        int negative = 0, held = 0;
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            camera->ReadFrame(0, nullptr);
            negative = held = 0;
            for (int b = 0; b < CCamera::kBlocks; ++b) {
                negative += camera->BlockUsers(b) < 0;
                held += camera->BlockUsers(b) > 0;
            }
        } while (held > 3 * 24 + 2 && std::chrono::steady_clock::now() < end);
        auto const c = camera->GetCounters();
        std::printf("images %d, frames dropped %u, free list empty %u, held blocks %d\n", user.images.load(),
                    c.framesDropped, c.freeEmpty, held);
        EXPECT_EQ(negative, 0);
        // The camera keeps its three frame records; every image's block has come back.
        EXPECT_LE(held, 3 * 24 + 2);
    }
    TrellisLibraryDetach();
    parport::UseInstead(nullptr);
    LadybugSim::RemoveHead();
    ProcessClock::InstallReal();
}
