// The object's log lines, exactly as they are written.
#include "RecordingFixture.h"

#include "core/Logger.h"
#include "tests/support/EmptyReadCallback.h"

#include <fstream>
#include <sstream>

using namespace cfiletest;

namespace {

// The logger is set through static calls, so its settings are shared by the whole process. Each
// test sends it to a file of its own and must put it back afterwards.
class LogText : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = m_dir.file("cvrix.log");
        local::CLogger::SetStderr(false);
        local::CLogger::SetLogfile(m_log.c_str());
    }
    void TearDown() override
    {
        // TearDown runs before the members are destroyed, so the logger is pointed elsewhere while
        // the directory still exists.
        local::CLogger::SetLogfile("");
        local::CLogger::SetStderr(true);
    }
    std::string Logged()
    {
        // Without the flush, lines still held by the logger could be missing from the text read
        // back.
        local::CLogger::Flush();
        std::ifstream in(m_log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir m_dir;
    std::string m_log;
};

TEST_F(LogText, UnknownKindsAndSkippedFrames)
{
    const std::string path = m_dir.file("kinds.vrix");
    {
        Writer w(path);
        w.stream(1, Klv().str("stream type", "thumbnail"));
        w.stream(2, Klv().str("stream type", "filedata").str("filedata type", "thumbs"));
        w.stream(3, Klv().str("stream type", "metadata").str("metadata type", "Weather"));
        w.stream(4, VideoHeader(0).u16("packaging", 2));
        w.packet(3, 0, Bytes{1});
        w.packet(4, 0, FourPlanes(0, 0));
        w.packet(1, 40, Bytes{1});
    }
    testsupport::EmptyReadCallback nothing;
    {
        Vrix::CVRIX v(path.c_str(), nullptr);
        // At time 0 stream 3 reaches the callback for unknown metadata, so the read returns true.
        // At 40 there is only the thumbnail packet, which is delivered to nobody, so it returns
        // false.
        EXPECT_TRUE(v.ReadNextFrame(&nothing));
        EXPECT_FALSE(v.ReadNextFrame(&nothing));
    }
    const std::string log = Logged();
    // The texts are searched for as substrings: a prefix added by the logger does no harm, but the
    // spelling must match letter for letter.
    for (char const *text : {
             "Warning: Unrecogonized stream type: Stream ID 1, stream type = 'thumbnail'",
             "Warning: Unrecogonized file data stream type: Stream ID 2, stream type = 'thumbs'",
             "Unknown meta data stream type 'Weather' for stream 3, delivering to UnrecogonizedMetadata() callback.",
             "Unknown video stream packaging, ignoring stream 4.",
             "Unknown stream type found in Vrix file, ignoring stream 1.",
         })
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
}

TEST_F(LogText, OpenFailureIsLoggedAsTheErrorMessage)
{
    // Opening a missing file does not throw out of the constructor; the error shows up in the log.
    Vrix::CVRIX v(m_dir.file("none.vrix").c_str(), nullptr);
    const std::string log = Logged();
    EXPECT_NE(log.find("Error opening file for reading: VrixError occured: ErrorCode=1l, Message='"), std::string::npos)
        << log;
}

} // namespace
