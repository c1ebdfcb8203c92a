#include "SimHead.h"

#include "camera/CameraModelAdapter.h"
#include "camera/Trellis.h"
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

}  // namespace
