#include "SimDrivers.h"

#include "camera/CameraModelAdapter.h"
#include "camera/Lite/FireWire.h"
#include "camera/Lite/Hotlink.h"
#include "camera/Trellis.h"
#include "camera/TrellisCommands.h"
#include "camera/TrellisLibrary.h"

#include <gtest/gtest.h>

namespace {

// Every case starts from a freshly loaded library: nothing discovered, empty tables.
class Factory : public camtest::SimHeadTest
{
protected:
    void SetUp() override
    {
        SimHeadTest::SetUp();
        TrellisLibraryDetach();
    }
    void TearDown() override
    {
        TrellisLibraryDetach();
        CamDrvSim::Remove();
        SimHeadTest::TearDown();
    }
};

TEST_F(Factory, WithoutAnyCameraTheProAdapterIsStillHandedOut)
{
    LadybugSim::RemoveHead();
    EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, -32767), nullptr);
    unsigned short first = 0;
    EXPECT_EQ(CTrellis::GetNumHotlinkDevices(&first), 0);
    EXPECT_EQ(first, 4);
    CTrellis *pro = CTrellis::NewTrellis(FIREWIREPRO, -32767);
    ASSERT_NE(pro, nullptr);
    EXPECT_NE(dynamic_cast<CCameraModelAdapter *>(pro), nullptr);
    EXPECT_FALSE(pro->IsCameraPresent());
    // the table holds that one instance: the other entries stay empty
    for (int i : {1, 2, 3})
        EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, i), nullptr) << i;
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, 0), pro);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, 32767), pro);
    EXPECT_EQ(CTrellis::NewTrellis(static_cast<CAMERATYPE>(3), 0), nullptr);
}

TEST_F(Factory, ProDiscoveryKeepsTheAdapterThatStillHasItsCamera)
{
    LadybugSim::ConfigureHead(Small());
    CTrellis *pro = CTrellis::NewTrellis(FIREWIREPRO, -32767);
    ASSERT_NE(pro, nullptr);
    EXPECT_TRUE(pro->IsCameraPresent());
    // only the first adapter of the process reaches the camera system: one instance
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, 1), nullptr);
    // the start-up's retry discovers again: the capture object's adapter must survive it
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, 32766), pro);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, -32767), pro);
    EXPECT_TRUE(pro->IsCameraPresent());
}

TEST_F(Factory, AnAdapterWithoutCameraIsReplacedByDiscovery)
{
    LadybugSim::RemoveHead();
    CTrellis *none = CTrellis::NewTrellis(FIREWIREPRO, -32767);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->IsCameraPresent());
    LadybugSim::ConfigureHead(Small());
    CTrellis *found = CTrellis::NewTrellis(FIREWIREPRO, -32767);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->IsCameraPresent());
}

TEST_F(Factory, IndexesOutsideTheTablesGiveNull)
{
    LadybugSim::RemoveHead();
    for (int i : {4, 5, 32765, -5, -32766, 32768, -2147483647 - 1})
        EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, i), nullptr) << i;
    for (int i : {4, -4, -2147483647 - 1})
        EXPECT_EQ(CTrellis::NewTrellis(FIREWIREPRO, i), nullptr) << i;
}

TEST_F(Factory, HotlinkCardsAreNumberedFromZeroAndChecked)
{
    LadybugSim::RemoveHead();
    CamDrvSim::Configure(camtest::Drivers(2, 0));
    CTrellis *first = CTrellis::NewTrellis(HOTLINK, -32767);
    ASSERT_NE(dynamic_cast<CHotlink *>(first), nullptr);
    EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, 0), first);
    EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, 32767), first);
    EXPECT_NE(dynamic_cast<CHotlink *>(CTrellis::NewTrellis(HOTLINK, 1)), nullptr);
    EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, 2), nullptr);
    unsigned short index = 9;
    EXPECT_EQ(CTrellis::GetNumHotlinkDevices(&index), 0);
    EXPECT_EQ(index, 0);
    // each card passed its check and was left closed
    std::uint32_t serial = 7;
    CTrellisULRequestCommand request(eGetSerialNumber, &serial);
    EXPECT_EQ(CTrellis::NewTrellis(HOTLINK, 1)->ExecuteCameraCommand(request), 0);
    EXPECT_EQ(serial, 1u);
    EXPECT_EQ(first->SetShutter(1), eTrellisNotOpen);
    std::string const log = camtest::Log();
    EXPECT_EQ(camtest::Count(log, "DllMain()--DLL_PROCESS_ATTACH: Hotlink 1 sucessfully wrapped in CHotlink instance"), 1);
    EXPECT_EQ(camtest::Count(log, "DllMain()--DLL_PROCESS_ATTACH: failed opening hotlink driver file '\\\\.\\Hotlink2'"), 1);
}

TEST_F(Factory, AHotlinkCardWhoseResetFailsStopsDiscoveryUntilTheNextCall)
{
    LadybugSim::RemoveHead();
    CamDrvSim::Settings s = camtest::Drivers(1, 0);
    s.faults.resetFailures = 1;
    CamDrvSim::Configure(s);
    CTrellis::NewTrellis(HOTLINK, -32767);
    EXPECT_EQ(camtest::Count(camtest::Log(), "DllMain()--DLL_PROCESS_ATTACH: DeviceReset() failed for hotlink 0"), 1);
    EXPECT_EQ(camtest::Count(camtest::Log(), "sucessfully wrapped"), 0);
    EXPECT_NE(CTrellis::NewTrellis(HOTLINK, 0), nullptr);  // tried again, and passed
    EXPECT_EQ(camtest::Count(camtest::Log(), "sucessfully wrapped"), 1);
    CTrellis::NewTrellis(HOTLINK, 0);
    EXPECT_EQ(camtest::Count(camtest::Log(), "sucessfully wrapped"), 1);  // done: not again
    EXPECT_NE(CTrellis::NewTrellis(FIREWIREPRO, 0), nullptr);           // Pro discovery ran with it
}

TEST_F(Factory, LiteDiscoveryKeepsTheCamerasItFindsAgainAndFreesTheOthers)
{
    LadybugSim::RemoveHead();
    CamDrvSim::Configure(camtest::Drivers(0, 2));
    int const before = camtest::Count(camtest::Log(), "calling FindAllLiteFirewireDevices");
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, 4), nullptr);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, 0), nullptr);  // not discovered yet
    EXPECT_EQ(camtest::Count(camtest::Log(), "calling FindAllLiteFirewireDevices"), before);
    CTrellis *second = CTrellis::NewTrellis(FIREWIRELITE, -1);
    ASSERT_NE(dynamic_cast<CFireWire *>(second), nullptr);
    CTrellis *first = CTrellis::NewTrellis(FIREWIRELITE, -32767);
    ASSERT_NE(dynamic_cast<CFireWire *>(first), nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, 32766), first);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, -2), nullptr);
    // one camera left, then a reset that fails: the instances go, the tables empty
    CamDrvSim::Configure(camtest::Drivers(0, 1));
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, -32767), first);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, 1), nullptr);
    CamDrvSim::FaultPlan f;
    f.resetFailures = 1;
    CamDrvSim::SetFaults(f);
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, -32767), nullptr);
}

// The unload with a FireWire camera's receive thread blocked in a wait without limit: the thread
// is stopped and joined before its instance goes, promptly.
TEST(FactoryThreads, UnloadStopsAndJoinsTheReceiveThreadsFirst)
{
    TrellisLibraryDetach();
    LadybugSim::RemoveHead();
    CamDrvSim::Settings s = camtest::Drivers(0, 1);
    s.faults.waitTimeouts = 1000;
    CamDrvSim::Configure(s);
    std::vector<std::uint8_t> buffers(3 * 1024);
    camtest::Reports r;
    CTrellis *camera = CTrellis::NewTrellis(FIREWIRELITE, -32767);
    ASSERT_NE(camera, nullptr);
    TrellisRcvConfig c = camtest::StreamConfig(r, 1024, 0xFFFFFFFEu);
    ASSERT_EQ(camera->RcvConfig(0, &c), 0);
    ASSERT_EQ(camera->DeviceOpen(3), 0);
    for (int i = 0; i < 3; ++i) {
        void *b = &buffers[1024 * std::size_t(i)];
        ASSERT_EQ(camera->StartDma(&b, 1024, i == 2), 0);
    }
    ASSERT_TRUE(dynamic_cast<CFireWire *>(camera)->ReceiveThreadRunning());
    auto const start = std::chrono::steady_clock::now();
    TrellisLibraryDetach();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(CTrellis::NewTrellis(FIREWIRELITE, 0), nullptr);
    EXPECT_TRUE(r.Codes().empty());
    TrellisLibraryDetach();
    CamDrvSim::Remove();
}

}  // namespace
