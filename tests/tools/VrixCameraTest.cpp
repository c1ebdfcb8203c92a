/*
 * Runs the vrix program's camera commands through the shell, with environment variables that point
 * it at simulated hardware, and checks exit statuses, printed lines and written files. The grab
 * test closes a circle: it reads back the calibration that the program wrote, builds a sensor from
 * it, and uses the sensor's directions to work out what the decoded pixels should be. The other
 * tests cover failing commands and the camera list. QELTA_VRIX must be a string literal, as it is
 * joined to its neighbours in the commands; without it nothing here is compiled.
 */
#include "../camera/SimHead.h"
#include "../imaging/jpeg/PeerJpeg.h"
#include "camera/CameraHead/HX9Eeprom.h"
#include "geometry/CartesianVector.h"
#include "imaging/CameraJpegHeader.h"
#include "lens/CurvoSensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>
#include <vector>

#ifdef QELTA_VRIX

namespace {

// The words of a calibration.txt, as an EEPROM the readers take.
class TextEeprom : public local::HX9Eeprom::EEPromReader
{
public:
    // Each line is "lens.index: value", the lens in decimal, the other two in hexadecimal: "2.1f:
    // 3c" stores 60 under lens 2, index 31. Lines of another form are skipped, and a repeated key
    // keeps its last value. The lens count is the highest lens number plus one.
    explicit TextEeprom(std::string const &text)
    {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            unsigned lens = 0, index = 0, value = 0;
            if (std::sscanf(line.c_str(), "%u.%x: %x", &lens, &index, &value) == 3) {
                words[{int(lens), int(index)}] = value;
                count = std::max(count, int(lens) + 1);
            }
        }
    }
    std::uint32_t read(std::uint8_t lens, std::uint32_t index) override
    {
        auto f = words.find({lens, int(index)});
        // A word the text lacks reads as all ones, like an erased cell, so a reader can tell it
        // from a stored zero.
        return f == words.end() ? 0xFFFFFFFFu : f->second;
    }
    int lensCount() override { return count; }

private:
    std::map<std::pair<int, int>, std::uint32_t> words;
    int count = 0;
};

// A file that can't be opened gives an empty string, so callers that need the file must check for
// that.
std::string Read(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(VrixCamera, GrabWritesDecodableImagesOfTheSceneAndTheCalibration)
{
    char folder[] = "/tmp/qelta-vrix-camera-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const dir = folder;
    std::ofstream(dir + "/head.cal") << camtest::SmallCalibration();
    std::ofstream(dir + "/head.ini") << "Calibration=head.cal\n";
    std::string const out = dir + "/grab";
    std::string const command = "QELTA_LADYBUG_SIM=" + dir + "/head.ini " QELTA_VRIX " camera grab " + out +
                                " --frames 2 > " + dir + "/stdout.txt";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string const printed = Read(dir + "/stdout.txt");
    unsigned s1 = 0, s2 = 0, t1 = 0, t2 = 0;
    // One line per frame, its sequence number and then its time. All four numbers must parse,
    // because the sequence numbers are needed for the file names below.
    ASSERT_EQ(std::sscanf(printed.c_str(), "frame %u %u\nframe %u %u\n", &s1, &t1, &s2, &t2), 4) << printed;
    // Sequence numbers must grow but may skip, while two frames may share a time.
    EXPECT_GT(s2, s1);
    EXPECT_GE(t2, t1);

    // The calibration comes from the grab's own output, so a wrongly written one fails here or in
    // the pixel comparison.
    TextEeprom words(Read(out + "/calibration.txt"));
    local::RCPtr<local::Sensor> sensor = local::HX9Eeprom::ReadCal(words);
    ASSERT_TRUE(sensor);
    ASSERT_EQ(sensor->getNumberOfLenses(), 6);
    // A plane holds one pixel out of each 2 by 2 cell of the sensor, at offset dx, dy. Planes 1
    // and 2 sit at different places but share channel 1.
    int const dx[4] = {0, 1, 0, 1}, dy[4] = {0, 0, 1, 1}, channel[4] = {0, 1, 1, 2};
    for (unsigned seq : {s1, s2})
        for (int l = 0; l < 6; ++l)
            for (int p = 0; p < 4; ++p) {
                char name[80];
                std::snprintf(name, sizeof name, "/frame%05u_lens%d_plane%d.jpg", seq, l, p);
                std::string const file = Read(out + name);
                ASSERT_FALSE(file.empty()) << name;
                std::vector<std::uint8_t> stream(file.begin(), file.end()), pixels;
                EXPECT_EQ(GetJpegSeqNumber(stream.data()), seq);
                EXPECT_EQ(GetJpegColorPlaneId(stream.data(), local::eHX9Cam), p);
                int w = 0, h = 0;
                ASSERT_TRUE(peer::Decode(stream, 1, pixels, w, h)) << name;
                // The decoded plane is taken as the middle of a row of 32 pixels: a width of 24
                // would give 4 columns cut on each side.
                int const crop = (32 - w) / 2;
                local::Lens const *lens = sensor->getLensByIndex(unsigned(l));
                int samples = 0, close = 0;
                for (int y = 1; y < h - 1; y += 2)
                    for (int x = 1; x < w - 1; x += 2) {
                        if (x < 17 && y < 17)
                            continue;  // the sequence marker's block
                        // Back from plane to sensor coordinates: with crop 4, pixel (3, 5) of
                        // plane 1 lies at (2 * 7 + 1, 2 * 5 + 0), that is (15, 10). The lens turns
                        // this point into a viewing direction.
                        local::CartesianVector const d(lens->getSphericalVector(
                            local::CCDPoint(float(2 * (x + crop) + dx[p]), float(2 * y + dy[p]))));
                        // The scene is coloured by direction: channels 0, 1 and 2 show its x, y
                        // and z components.
                        double const c = channel[p] == 0 ? d.xComponent() : channel[p] == 1 ? d.yComponent() : d.zComponent();
                        ++samples;
                        // A component from -1 to 1 maps to a brightness from 18 to 238; 0.5 gives
                        // 183, so values from 173 to 193 count as close.
                        close += std::abs(int(pixels[std::size_t(y) * w + x]) - int(std::floor(128 + 110 * c + 0.5))) <= 10;
                    }
                // JPEG is lossy, so a few samples may miss: of 200, at least 190 must be close.
                EXPECT_GE(close, samples * 95 / 100) << name;
            }
    // A failed ASSERT returns before this line, which leaves the folder with its files in place.
    ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

TEST(VrixCamera, WithoutACameraItFailsWithAMessage)
{
    // The assignment in front of the command holds for that command alone and replaces a value
    // inherited from the caller's environment.
    std::string const command = "QELTA_LADYBUG_SIM= " QELTA_VRIX " camera grab /tmp/qelta-no-camera-grab 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(std::system(QELTA_VRIX " camera shoot /tmp/x 2>/dev/null"), 0);
    std::system("rm -rf /tmp/qelta-no-camera-grab");
}

// Two HOTLink cards, one FireWire camera and the newer head: a line each, in the tables' order.
TEST(VrixCamera, ListShowsEveryCameraTheLibraryFound)
{
    char folder[] = "/tmp/qelta-vrix-camera-list-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const dir = folder;
    std::ofstream(dir + "/head.cal") << camtest::SmallCalibration();
    std::ofstream(dir + "/head.ini") << "Calibration=head.cal\n";
    std::ofstream(dir + "/drivers.ini") << "Hotlink=2\nFireWire=1\n";
    // The process number in the session name keeps test programs that run at the same time from
    // sharing a session.
    std::string const env = "QELTA_IPC_SESSION=l" + std::to_string(getpid()) + " QELTA_LADYBUG_SIM=" + dir +
                            "/head.ini QELTA_CAMDRV_SIM=" + dir + "/drivers.ini ";
    ASSERT_EQ(std::system((env + QELTA_VRIX " camera list > " + dir + "/list.txt").c_str()), 0);
    std::string const list = Read(dir + "/list.txt");
    std::istringstream lines(list);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    // Must stop the test on a mismatch, as the lines are indexed next.
    ASSERT_EQ(got.size(), 4u) << list;
    EXPECT_EQ(got[0], "HOTLINK 0 present 0");
    EXPECT_EQ(got[1], "HOTLINK 1 present 1");
    EXPECT_EQ(got[2], "FIREWIRELITE 0 present 0");
    // Only the start of this line is fixed; the number after "present" is left open.
    EXPECT_EQ(got[3].rfind("FIREWIREPRO 0 present ", 0), 0u) << got[3];
    // nothing configured: the newer camera's instance only, without its camera
    ASSERT_EQ(std::system("QELTA_LADYBUG_SIM= QELTA_CAMDRV_SIM= " QELTA_VRIX " camera list > /dev/null"), 0);
    // A pipeline returns the status of its last command, here grep's, so the line above runs the
    // list alone to check its own status. With -x the whole line has to match.
    EXPECT_EQ(std::system("QELTA_LADYBUG_SIM= QELTA_CAMDRV_SIM= " QELTA_VRIX " camera list | grep -qx 'FIREWIREPRO 0 absent'"), 0);
    // The list command takes no operand, so an extra word must make it fail.
    EXPECT_NE(std::system(QELTA_VRIX " camera list extra 2>/dev/null"), 0);
    ASSERT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace

#endif
