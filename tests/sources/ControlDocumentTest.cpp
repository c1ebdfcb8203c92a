// The default control document: byte for byte for lenses, attitude and audio, read back by the
// control-stream parser into its leaves, and sent again only after a stream or calibration change.
#include "../playback/RuleTestHost.h"
#include "SourceFixtures.h"

#include "container/file/ViewportPath.h"
#include "playback/ControlStreamParser.h"
#include "playback/RuleTree.h"
#include "sources/MultipleLensFeedwell.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace srctest;

namespace {

// Leaves the streaming calls empty, so that only the document building of the base class is at
// work. Run just stores the client and returns, which keeps the tests on one thread; it has to
// come first, because the streams and documents go to that client.
class DocSource : public MultipleLensFeedwell
{
public:
    void Run(AbsFeedwellClient *client, unsigned long) override { m_client = client; }
    void Run(AbsFeedwellClient *client, local::CKvPChannel const &, unsigned long ms) override { Run(client, ms); }
    void SwitchChannel(local::CKvPChannel const &) override {}
    void Flush() override {}
    void StartDeliveringSamples() override {}
    void PauseDeliveringSamples() override {}
    void ResumeDeliveringSamples() override {}
    void Stop() override {}
};

// The document ends with a zero byte that counts towards its length. It is appended separately
// because a std::string made from a literal stops at the literal's terminator.
std::string const kExample = std::string("<RuleRootNode Width=500 Height=400>"
                                         "<SphericalOverlay SiteID=0 StreamName=\"Stream: 1\" Lens=0 "
                                         "Dewarping=\"DeFisheye90\"></SphericalOverlay>"
                                         "<SphericalOverlay SiteID=1 StreamName=\"Stream: 2\" Lens=1 "
                                         "Dewarping=\"DeFisheye90\"></SphericalOverlay>"
                                         "<ViewPortDecorator StreamName=\"Stream: 7\" xPos=850 yPos=100>"
                                         "</ViewPortDecorator>"
                                         "<AudioOverlay StreamName=\"Stream: 8\" ></AudioOverlay>"
                                         "</RuleRootNode>") +
                             std::string(1, '\0');

}  // namespace

TEST(ControlDocument, TheExampleByteForByte)
{
    DocSource source;
    RecordingClient client;
    source.Run(&client, 0);
    source.ConstructLensStream(0, false, AbsFeedwellClient::eLensSample);  // stream 1
    source.ConstructLensStream(1, false, AbsFeedwellClient::eLensSample);  // stream 2
    // Stream numbers come from the client, so this jump makes attitude stream 7 and audio stream
    // 8, as in the example. The lenses before it took 1 and 2.
    client.nextId = 7;
    source.SendAttitudeSample(0, 0, 1, 2, 3);
    RCSample *s = new RCSample(1, 0);
    source.SendAudioSample(0, s->GetISample());
    // The test gives up its own reference once the sample has been handed over.
    s->Release();
    source.PutControlPacket();
    ASSERT_EQ(client.documents.size(), 1u);
    EXPECT_EQ(client.documents[0], kExample);
    // A second call with no new stream and no calibration change must send nothing.
    source.PutControlPacket();
    EXPECT_EQ(client.documents.size(), 1u);  // nothing changed
}

TEST(ControlDocument, TheParserReadsItsLeaves)
{
    RuleTestHost host;
    ControlStreamParser parser(&host, nullptr);
    // The length passed includes the closing zero byte, so the parser has to accept it as part of
    // the document. The caller holds a reference to the returned root and releases it at the end.
    RuleRootNode *root = parser.ParseDocument(kExample.data(), kExample.size());
    ASSERT_TRUE(root);
    std::vector<CompositeAndInteractivityRules *> const &leaves = root->getChildren();
    ASSERT_EQ(leaves.size(), 4u);
    // Leaves keep the order of the document, so each index has one expected type. A cast to the
    // wrong type gives null, and the ASSERT below catches that before any leaf is used.
    auto *lens0 = dynamic_cast<SphericalOverlay *>(leaves[0]);
    auto *lens1 = dynamic_cast<SphericalOverlay *>(leaves[1]);
    auto *decorator = dynamic_cast<ViewPortDecorator *>(leaves[2]);
    auto *audio = dynamic_cast<AudioOverlay *>(leaves[3]);
    ASSERT_TRUE(lens0 && lens1 && decorator && audio);
    EXPECT_EQ(lens0->getLens(), 0);
    EXPECT_EQ(lens0->getSite(), 0);
    EXPECT_EQ(lens1->getLens(), 1);
    EXPECT_EQ(lens1->getSite(), 1);
    EXPECT_EQ(decorator->getXPos(), 850u);
    EXPECT_EQ(decorator->getYPos(), 100u);
    // Width and Height of the root node reach the host as a single call during parsing.
    EXPECT_EQ(std::find(host.calls.begin(), host.calls.end(), "size 500x400") != host.calls.end(), true);
    root->Release();
}

TEST(ControlDocument, LensesOnlyAndLaterChanges)
{
    DocSource source;
    RecordingClient client;
    source.Run(&client, 0);
    // Lens 3 on stream 4 keeps the two numbers apart: SiteID and Lens follow the lens, while
    // StreamName follows the client's id.
    client.nextId = 4;
    source.ConstructLensStream(3, false, AbsFeedwellClient::eLensSample);
    source.PutControlPacket();
    ASSERT_EQ(client.documents.size(), 1u);
    EXPECT_EQ(client.documents[0], std::string("<RuleRootNode Width=500 Height=400><SphericalOverlay SiteID=3 "
                                               "StreamName=\"Stream: 4\" Lens=3 Dewarping=\"DeFisheye90\">"
                                               "</SphericalOverlay></RuleRootNode>") +
                                       std::string(1, '\0'));
    // A lens appearing later gives a document listing both, in lens order.
    source.ConstructLensStream(1, false, AbsFeedwellClient::eLensSample);
    source.PutControlPacket();
    ASSERT_EQ(client.documents.size(), 2u);
    std::string const d = client.documents[1];
    // Lens 1 was added last yet is listed first. The space after the digit keeps the search from
    // matching a longer lens number.
    EXPECT_LT(d.find("Lens=1 "), d.find("Lens=3 "));
    // A calibration change alone sends it again.
    source.NewCalibrationEvent();
    source.PutControlPacket();
    EXPECT_EQ(client.documents.size(), 3u);
    // The text is the same as before: a calibration change causes a new sending but alters nothing
    // in the document. The client is also told of the event itself, once.
    EXPECT_EQ(client.documents[2], d);
    EXPECT_EQ(client.calibrationEvents, 1);
}

TEST(ControlDocument, HorizonViewportGPSAndInteractivityElements)
{
    DocSource source;
    RecordingClient client;
    source.Run(&client, 0);
    // Each first sample of a kind opens a stream, numbered in the order of these calls. Horizon
    // and viewport path both become ViewPortControl elements; GPS and interactivity become
    // decorators that differ in xPos, 900 and 850.
    source.SendHorizonSample(0, 0, 0, 0, 0);                         // 1
    source.SendViewportPathSample(0, 0, local::CViewportPath());     // 2
    source.SendGPSData(0, 0, 0, 0, 0, 0, 0, 0);                       // 3
    RCSample *s = new RCSample(1, 0);
    source.SendInteractivitySample(0, 9, s->GetISample());            // 4
    s->Release();
    source.PutControlPacket();
    ASSERT_EQ(client.documents.size(), 1u);
    EXPECT_EQ(client.documents[0],
              std::string("<RuleRootNode Width=500 Height=400>"
                          "<ViewPortControl StreamName=\"Stream: 1\" ></ViewPortControl>"
                          "<ViewPortControl StreamName=\"Stream: 2\" ></ViewPortControl>"
                          "<ViewPortDecorator StreamName=\"Stream: 3\" xPos=900 yPos=100></ViewPortDecorator>"
                          "<ViewPortDecorator StreamName=\"Stream: 4\" xPos=850 yPos=100></ViewPortDecorator>"
                          "</RuleRootNode>") +
                  std::string(1, '\0'));
}
