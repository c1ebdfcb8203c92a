/*
 * Checks the holder that hands a shared Sensor to its users: the default it supplies when nothing
 * is held, replacement through Set, and a fixed holder that refuses replacement. Sensors are
 * compared by raw pointer, so a test sees whether the very same object comes back. The threaded
 * tests let four threads work on one holder, or ask one sensor for tiles, and judge the outcome
 * after joining.
 */
#include "lens/CurvoSensor.h"
#include "lens/CurvoSensorII.h"
#include "lens/SensorLockedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace local;

TEST(SensorHolder, DefaultsToTheCubicCharacterization)
{
    Sensor::CLockedPtr holder;
    RCPtr<Sensor> s = holder.Get();
    ASSERT_TRUE(s);
    EXPECT_NE(nullptr, dynamic_cast<CurvoSensorII *>(s.get()));
    EXPECT_EQ(6, s->getNumberOfLenses());

    // The temporary from idealCubic lives until the end of the statement, so share takes its own
    // reference before the temporary gives up its one.
    RCPtr<Sensor> cube = RCPtr<Sensor>::share(CurvoSensor::idealCubic(256, 2.5f).get());
    EXPECT_EQ(cube.get(), holder.Set(cube).get());
    EXPECT_EQ(cube.get(), holder.Get().get());

    RCPtr<Sensor> none;
    EXPECT_FALSE(holder.Set(none));
    RCPtr<Sensor> fallback = holder.Get();  // nothing held: the default, never null
    ASSERT_TRUE(fallback);
    EXPECT_EQ(6, fallback->getNumberOfLenses());
}

TEST(SensorHolder, FixedHolderKeepsItsSensor)
{
    RCPtr<Sensor> mine = RCPtr<Sensor>::share(CurvoSensor::idealCubic(128, 2.0f).get());
    Sensor::CLockedPtr holder(mine, true);
    RCPtr<Sensor> other = RCPtr<Sensor>::share(CurvoSensor::idealCubic(64, 2.0f).get());
    // Set returns what the holder holds afterwards, so a refused sensor shows as the old pointer
    // coming back.
    EXPECT_EQ(mine.get(), holder.Set(other).get());
    EXPECT_EQ(mine.get(), holder.Get().get());
    holder.SetFixed(false);
    EXPECT_EQ(other.get(), holder.Set(other).get());
}

TEST(SensorHolderThreads, GetAndSetAtOnce)
{
    Sensor::CLockedPtr holder;
    std::vector<RCPtr<Sensor>> sensors;
    for (unsigned i = 1; i <= 4; ++i)
        sensors.push_back(RCPtr<Sensor>::share(CurvoSensor::idealCubic(64 * i, 2.0f).get()));
    std::atomic<bool> bad(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2 == 0) {
                    // Threads 0 and 2 write, starting at indexes 0 and 2; threads 1 and 3 read.
                    holder.Set(sensors[static_cast<std::size_t>((i + t) % 4)]);
                } else {
                    RCPtr<Sensor> s = holder.Get();
                    // A read before the first Set passes as well, because the default sensor also
                    // has six lenses.
                    if (!s || s->getNumberOfLenses() != 6)
                        bad = true;
                }
            }
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_FALSE(bad);
    RCPtr<Sensor> last = holder.Get();
    bool known = false;
    // Both writers have finished, so the held sensor must be one of the four and no longer the
    // default.
    for (auto const &s : sensors)
        known = known || s.get() == last.get();
    EXPECT_TRUE(known);
}

TEST(SensorHolderThreads, FixedHolderKeepsItsOwnUnderContention)
{
    RCPtr<Sensor> mine = RCPtr<Sensor>::share(CurvoSensor::idealCubic(128, 2.0f).get());
    Sensor::CLockedPtr holder(mine, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                holder.Set(RCPtr<Sensor>::share(CurvoSensor::idealCubic(32, 1.0f).get()));
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(mine.get(), holder.Get().get());
}

// A sensor is shared by every thread that needs the calibration; first tile requests may meet.
TEST(CurvoSensorTilesThreads, FirstRequestsFromSeveralThreads)
{
    RCPtr<CurvoSensor> cube = CurvoSensor::idealCubic(256, 2.5f);
    std::vector<std::size_t> counts(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            std::vector<DisplayPolygon> tiles;
            for (int lens = 0; lens < 6; ++lens) {
                tiles.clear();
                cube->GenerateTiles(static_cast<LensIdType>((lens + t) % 6), eDefisheyeProjection, 0, tiles);
            }
            // The list is cleared before each lens, so this counts the last one only: lens 5 for
            // thread 0, lens 0 for thread 1. Each thread writes its own element, so no lock is
            // needed.
            counts[static_cast<std::size_t>(t)] = tiles.size();
        });
    for (auto &th : threads)
        th.join();
    for (std::size_t c : counts)
        EXPECT_GT(c, 0u);
}
