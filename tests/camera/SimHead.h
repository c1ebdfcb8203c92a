#pragma once
// The simulated head for the camera tests: a small cube head (lenses of 64 x 48) on the virtual
// clock unless a test asks otherwise, the debug output's log of this process, and an event log.
#include "core/DebugOutput.h"
#include "core/DebugSink.h"
#include "lens/CurvoSensor.h"
#include "platform/ladybug/LadybugSim.h"
#include "platform/win32/Clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace camtest {

// A first-model cube head of w x h lenses.
inline std::string CubeCalibration(int w, int h)
{
    std::string text;
    local::CurvoSensor::idealCubic(static_cast<unsigned>(w), 2.5f)->outputCal(text, 0);
    // idealCubic's lenses are square: give them the asked height.
    std::string out, line;
    std::istringstream in(text);
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ >= 2) {
            // fields 4 and 5 are the lens image width and height
            std::vector<std::string> f;
            std::string field;
            std::istringstream l(line);
            while (std::getline(l, field, ','))
                f.push_back(field);
            f[5] = std::to_string(h);
            line.clear();
            for (std::size_t i = 0; i < f.size(); ++i)
                line += (i ? "," : "") + f[i];
        }
        out += line + "\n";
    }
    return out;
}

inline std::string SmallCalibration()
{
    static std::string const text = CubeCalibration(64, 48);
    return text;
}

// Everything this process has written to the debug output so far. A program starting beside
// this one prunes the shared log folder to its newest files and may unlink this process's log
// while it is still written: it is read through the descriptor the output writes it by.
inline std::string Log()
{
    displayDebugString("--");  // makes sure the output is set up
    std::string const name = local::TheDebugOutput().LogFileName();
    std::string path = name;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        std::string const target = std::filesystem::read_symlink(it->path(), linkError).string();
        if (!linkError && (target == name || target == name + " (deleted)")) {
            path = it->path().string();
            break;
        }
    }
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int Count(std::string const &text, std::string const &part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

struct Events
{
    std::mutex lock;
    std::vector<std::uint32_t> codes;
    static void Callback(std::uint32_t code, void *context)
    {
        auto *e = static_cast<Events *>(context);
        std::lock_guard<std::mutex> hold(e->lock);
        e->codes.push_back(code);
    }
    std::vector<std::uint32_t> Take()
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::uint32_t> c;
        c.swap(codes);
        return c;
    }
};

class SimHeadTest : public ::testing::Test
{
protected:
    void SetUp() override { ProcessClock::InstallVirtual(); }
    void TearDown() override
    {
        LadybugSim::RemoveHead();
        ProcessClock::InstallReal();
    }
    static LadybugSim::HeadSettings Small()
    {
        LadybugSim::HeadSettings s;
        s.calibration = SmallCalibration();
        return s;
    }
    Events events;
};

}  // namespace camtest
