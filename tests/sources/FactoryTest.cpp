// Source names: the table of names and what each builds, and the three failure texts.
#include "FileSourceFixture.h"

#include "sources/FeedwellFactory.h"
#include "sources/LogoFeedwell.h"
#include "sources/OXCFeedwell.h"
#include "sources/PANFeedwell.h"

#include <gtest/gtest.h>

using local::FeedwellFactory;
using namespace srctest;

TEST(SourceFactory, NamesAndWhatTheyBuild)
{
    TempFolder dir;
    RecordingSpec shape;
    shape.lenses = 1;
    shape.last = 200;
    // A real recording with an upper-case extension: it can be opened, and it shows that the
    // extension is matched without regard to case.
    std::string const upper = dir.File("Trip.VRIX");
    WriteRecording(upper, shape);

    enum Built { eNone, eLogo, eFile, ePan, eOxc };
    struct Case {
        std::string name;
        Built built;
        char const *message;  // after an empty result
    } const cases[] = {
        {"logo://", eLogo, nullptr},
        {"logo://anything at all", eLogo, nullptr},
        {"file://" + upper, eFile, nullptr},
        {"file://C:/Movies/Trip", eNone, "Unrecogonized file extension"},
        {"file://C:/Movies.old/Trip", eNone, "Unrecogonized file extension"},
        {"file://.vrix", eNone, "Unrecogonized file extension"},
        {"file://" + dir.File("missing.vrix"), eNone, "Error creating sample source from file"},
        // The older files' sources are made even for a file that is not there: they have no frames.
        {"file://C:/Movies/Trip.pan", ePan, nullptr},
        {"file://C:/Movies/Trip.OXC", eOxc, nullptr},
        {"qeltakv://192.168.1.20:239.253.1.0:50100", eNone,
         "broadcast adapter '192.168.1.20' is not an address of this host"},
        {"C:/Movies/Trip.vrix", eNone, "Unknown sample source type"},
        {"://logo", eNone, "Unknown sample source type"},
        {"FILE://C:/Movies/Trip.vrix", eNone, "Unknown sample source type"},
        {"http://example.com/a.vrix", eNone, "Unknown sample source type"},
    };
    for (Case const &c : cases) {
        // The message is static and outlives each call, so it is reset to a known text. Any other
        // text afterwards was written by this Create.
        FeedwellFactory::m_errMsg = "untouched";
        boost::shared_ptr<AbsFeedwell> source = FeedwellFactory::Create(c.name, nullptr);
        switch (c.built) {
        case eLogo:
            EXPECT_TRUE(boost::dynamic_pointer_cast<local::LogoFeedwell>(source)) << c.name;
            EXPECT_EQ(FeedwellFactory::m_errMsg, "untouched") << c.name;
            break;
        case eFile:
            EXPECT_TRUE(boost::dynamic_pointer_cast<local::VRIXFeedwell>(source)) << c.name;
            // The failure text is set even though a source was returned. Callers must therefore
            // judge success by the pointer and read the message only when it is empty.
            EXPECT_EQ(FeedwellFactory::m_errMsg, "Error creating sample source from file") << c.name;
            break;
        case ePan:
        case eOxc:
            // The two casts give unrelated pointer types, which the conditional operator cannot
            // combine, so each is turned into a bool first.
            EXPECT_TRUE(c.built == ePan ? bool(boost::dynamic_pointer_cast<local::PANFeedwell>(source))
                                        : bool(boost::dynamic_pointer_cast<local::OXCFeedwell>(source)))
                << c.name;
            EXPECT_EQ(source->GetNumberFrames(), 0u) << c.name;
            EXPECT_EQ(FeedwellFactory::m_errMsg, "Error creating sample source from file") << c.name;
            break;
        case eNone:
            EXPECT_FALSE(source) << c.name;
            // Only the rows that build nothing carry a message; in the others it is null and must
            // not be compared with a string.
            EXPECT_EQ(FeedwellFactory::m_errMsg, c.message) << c.name;
            break;
        }
    }
}

TEST(SourceFactory, NamesParseIntoDefinitions)
{
    using namespace local;
    // The adapter is the text before the first colon, the port the text after the last one, and
    // the group lies between them.
    auto b = boost::dynamic_pointer_cast<BroadcastFeedwellDefinition>(
        ParseFeedwellName("qeltakv://192.168.1.20:239.253.1.0:50100"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetAdapter(), "192.168.1.20");
    EXPECT_EQ(b->GetGroupAddress(), "239.253.1.0");
    EXPECT_EQ(b->GetPort(), "50100");
    EXPECT_EQ(b->GetName(), "192.168.1.20:239.253.1.0:50100");
    EXPECT_EQ(b->GetType(), FeedwellDefinition::eBroadcast);
    // Without a colon there is nothing to split, and all three parts return the whole text.
    auto none = boost::dynamic_pointer_cast<BroadcastFeedwellDefinition>(ParseFeedwellName("qeltakv://eth0"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetAdapter(), "eth0");
    EXPECT_EQ(none->GetGroupAddress(), "eth0");
    EXPECT_EQ(none->GetPort(), "eth0");
    auto one = boost::dynamic_pointer_cast<BroadcastFeedwellDefinition>(ParseFeedwellName("qeltakv://eth0:239.1.1.1"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetAdapter(), "eth0");
    EXPECT_EQ(one->GetGroupAddress(), "239.1.1.1");
    EXPECT_EQ(one->GetPort(), "eth0:239.1.1.1");

    auto f = boost::dynamic_pointer_cast<FileFeedwellDefinition>(ParseFeedwellName("file://C:/Movies/Trip.VRIX"));
    ASSERT_TRUE(f);
    // The name keeps the case in which it was written, since it is used as a path; only the
    // comparison of the extension ignores case.
    EXPECT_EQ(f->GetName(), "C:/Movies/Trip.VRIX");
    EXPECT_EQ(f->GetKind(), FileFeedwellDefinition::eVrix);
    EXPECT_EQ(FileFeedwellDefinition::KindOf("a.pan"), FileFeedwellDefinition::ePan);
    EXPECT_EQ(FileFeedwellDefinition::KindOf("a.Oxc"), FileFeedwellDefinition::eOxc);
    // The whole extension has to match, so one that merely begins with a known extension is
    // unknown.
    EXPECT_EQ(FileFeedwellDefinition::KindOf("a.vrixx"), FileFeedwellDefinition::eUnknownKind);
    EXPECT_EQ(ParseFeedwellName("logo://x")->GetName(), " ");
    EXPECT_EQ(ParseFeedwellName("logo://x")->GetType(), FeedwellDefinition::eLogo);
    // Text without a known scheme still gives a definition object, with its own type and an empty
    // name, so the result can be asked for its type without a null check.
    EXPECT_EQ(ParseFeedwellName("nothing")->GetType(), FeedwellDefinition::eNoSource);
    EXPECT_EQ(ParseFeedwellName("nothing")->GetName(), "");
}
