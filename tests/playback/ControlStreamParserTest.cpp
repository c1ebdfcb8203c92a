/*
 * Feeds text documents to ControlStreamParser and checks the rule tree, the scripts and the error
 * lines that come back. Parse runs a new parser against a RuleTestHost, which resolves stream
 * names and records the calls made on it, and puts the root and the error lines into a Parsed.
 * Leaves then walks the tree with that host, so what it returns depends on the host's flags at
 * that moment. Small builder functions supply the document text. In each test the host is declared
 * before the Parsed, so the tree is released while its host still exists.
 */
#include "RuleTestHost.h"

#include "playback/ControlStreamParser.h"
#include "playback/InteractivityCommand.h"
#include "playback/InteractivityVisitor.h"
#include "playback/RCInteractivityScript.h"
#include "playback/RuleTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Owns one reference to the root and gives it back on destruction. It is filled through a
// reference; a copy would release the same root twice.
struct Parsed
{
    RuleRootNode *root = nullptr;
    std::vector<std::string> log;   // refusals only (progress lines left out)
    ~Parsed()
    {
        if (root)
            root->Release();
    }
    // Joins the lines, so a test can search the whole log at once, and an empty result means that
    // nothing was refused.
    std::string errors() const
    {
        std::string all;
        for (auto const &l : log)
            all += l;
        return all;
    }
};

// Runs one document through a parser of its own. The length passed includes the zero byte that
// c_str() guarantees. The sink keeps lines containing "Error", so a document can yield both a root
// and errors when a refused element was left out.
void Parse(Parsed &out, RuleTestHost &host, std::string const &document)
{
    ControlStreamParser parser(&host, nullptr);
    parser.SetLogSink([&out](std::string const &line) {
        if (line.find("Error") != std::string::npos)
            out.log.push_back(line);
    });
    out.root = parser.ParseDocument(document.c_str(), document.size() + 1);
}

// Collects the leaves in the order of traversal. Conditional nodes ask the host for their flag on
// the way, so a leaf below a FlagTest that does not match is not in the result. The pointers are
// borrowed: no reference is taken here, and they are good while the root is held.
std::vector<CompositeAndInteractivityRules *> Leaves(RuleRootNode *root, RuleTestHost &host)
{
    struct Collect : CompositeAndInteractivityTreeVisitor
    {
        std::vector<CompositeAndInteractivityRules *> leaves;
        void visit(CompositeAndInteractivityRules *node, InteractivityHost *) override { leaves.push_back(node); }
    } c;
    root->traverse(&c, nullptr, &host);
    return c.leaves;
}

// The default document of a lens-image source: lenses 0 and 1 on streams 1 and 2, horizon
// stream 3, attitude stream 7, audio stream 8, written as the sources write it.
std::string DefaultDocument()
{
    std::string const dq = "\"";
    std::string d = "<RuleRootNode Width=500 Height=400>";
    d += "<ViewPortControl StreamName=" + dq + "Stream: 3" + dq + " >" + "</ViewPortControl>";
    // Lens n is fed by stream n + 1, so the two overlays name streams 1 and 2.
    for (int lens = 0; lens < 2; ++lens)
        d += "<SphericalOverlay SiteID=" + std::to_string(lens) + " StreamName=" + dq + "Stream: " +
             std::to_string(lens + 1) + dq + " Lens=" + std::to_string(lens) + " Dewarping=" + dq + "DeFisheye90" +
             dq + ">" + "</SphericalOverlay>";
    d += "<ViewPortDecorator StreamName=" + dq + "Stream: 7" + dq + " xPos=850 yPos=100>" + "</ViewPortDecorator>";
    d += "<AudioOverlay StreamName=" + dq + "Stream: 8" + dq + " >" + "</AudioOverlay>";
    d += "</RuleRootNode>";
    return d;
}

// The eight rectangle numbers all differ, so two fields exchanged by the parser would show up. The
// inner text is where a script goes, and the interaction name can be replaced by the caller.
std::string VideoElement(std::string const &inner = "", std::string const &interaction = "ActivateHotspot")
{
    return "<VideoOverlay StreamName=\"video\" SrcLeft=1 SrcTop=2 SrcWidth=3 SrcHeight=4 DestLeft=10 DestTop=20 "
           "DestWidth=30 DestHeight=40 InteractionType=\"" +
           interaction + "\">" + inner + "</VideoOverlay>";
}

// The root carries no Width or Height, so parsing such a document reports no size to the host.
std::string Root(std::string const &inner) { return "<RuleRootNode>" + inner + "</RuleRootNode>"; }

std::string Script(std::string const &inner) { return "<RCInteractivityScript>" + inner + "</RCInteractivityScript>"; }

}  // namespace

TEST(ControlStreamParser, DefaultDocumentOfTheLensSourcesGivesItsLeavesInOrder)
{
    RuleTestHost host;
    Parsed p;
    Parse(p, host, DefaultDocument());
    ASSERT_NE(p.root, nullptr) << p.errors();
    EXPECT_EQ(p.errors(), "");
    // The whole call list is compared, which also proves that parsing made no other recorded call
    // on the host.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"size 500x400"}));
    auto const leaves = Leaves(p.root, host);
    ASSERT_EQ(leaves.size(), 5u);
    auto *control = dynamic_cast<ViewPortControl *>(leaves[0]);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->getName(), "Stream: 3");
    // Fake(n) is the processor the host gives for "Stream: n", so equality shows that the name in
    // the document was resolved to the right stream.
    EXPECT_EQ(control->getProcessor(), RuleTestHost::Fake(3));
    for (int lens = 0; lens < 2; ++lens) {
        // The overlays follow the ViewPortControl at index 0, so lens 0 is leaf 1 and lens 1 is
        // leaf 2.
        auto *s = dynamic_cast<SphericalOverlay *>(leaves[1 + lens]);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->getSite(), lens);
        EXPECT_EQ(s->getLens(), lens);
        EXPECT_EQ(s->getProcessor(), RuleTestHost::Fake(lens + 1));
        ASSERT_TRUE(s->getGeometry());
        EXPECT_GT(s->getGeometry()->getNumberOfPolygons(), 0u);   // default cubic calibration, defisheye tiles
    }
    auto *decorator = dynamic_cast<ViewPortDecorator *>(leaves[3]);
    ASSERT_NE(decorator, nullptr);
    EXPECT_EQ(decorator->getName(), "Stream: 7");
    EXPECT_EQ(decorator->getXPos(), 850u);
    EXPECT_EQ(decorator->getYPos(), 100u);
    auto *audio = dynamic_cast<AudioOverlay *>(leaves[4]);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->getProcessor(), RuleTestHost::Fake(8));
    // An audio leaf reports its sound format through the rectangle getters. The numbers agree with
    // each other: 2 channels of 16 bits make 2 * 16 / 8 = 4 bytes per block.
    EXPECT_EQ(audio->getDestLeft(0), 4u);    // block value
    EXPECT_EQ(audio->getDestTop(0), 16u);    // bits per sample
    EXPECT_EQ(audio->getDestWidth(0), 2u);   // channels
}

TEST(ControlStreamParser, LinesCommentsAndARootWithoutSize)
{
    RuleTestHost host;
    Parsed p;
    // Mixes the three line endings, indents the start, and places comments both before the root
    // and inside it; none of this may produce a leaf or an error. The interaction name
    // "NoInterations" is spelled as the parser expects it.
    Parse(p, host,
          "  <# a comment>\r\n<RuleRootNode>\n\n<#another\r" + VideoElement() +
              "\r\n<InteractivityRegion Left=1 Top=2 Width=3 Height=4 InteractionType=\"NoInterations\"> "
              "</InteractivityRegion>\n</RuleRootNode>\n");
    ASSERT_NE(p.root, nullptr) << p.errors();
    EXPECT_TRUE(host.calls.empty());   // no size given: the presentation size stays
    auto const leaves = Leaves(p.root, host);
    ASSERT_EQ(leaves.size(), 2u);
    auto *v = dynamic_cast<VideoOverlay *>(leaves[0]);
    ASSERT_NE(v, nullptr);
    // Gives each field its own decimal digit: 1 + 2 * 10 + 3 * 100 + 4 * 1000 = 4321. One
    // comparison thus checks the four values and that none has changed places.
    EXPECT_EQ(v->getSrcLeft(0) + v->getSrcTop(0) * 10 + v->getSrcWidth(0) * 100 + v->getSrcHeight(0) * 1000, 4321u);
    EXPECT_EQ(v->getDestLeft(0), 10u);
    EXPECT_EQ(v->getDestHeight(0), 40u);
    EXPECT_EQ(v->getScript(), nullptr);
    auto *r = dynamic_cast<InteractivityRegion *>(leaves[1]);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getWidth(), 3u);
    // The "no interaction" name is accepted and leaves the set of interactions empty, unlike an
    // unknown name, which refuses the element.
    EXPECT_TRUE(r->getInteractionVector().none());
}

TEST(ControlStreamParser, ScriptsHoldTheirCommandsInOrder)
{
    RuleTestHost host;
    Parsed p;
    // The commands have no closing elements; each is complete at its own '>', and the script ends
    // at its closing tag. The list includes unknown command names and optional arguments on
    // purpose, as the checks below go through them by index.
    Parse(p, host,
          Root(VideoElement(Script("<SetBoolControlFlagCommand FlagName=\"f\" Value=\"true\">"
                              "<StreamEnableDisableCommand StreamName=\"Stream: 2\" Value=\"disable\">"
                              "<PlayerControlCommand Command=\"SeekPlaybackAbsolute\" Value=1234>"
                              "<PlayerControlCommand Command=\"Jump\" Value=1>"
                              "<SetGlobalVariableCommand Command=\"SetVariableValueInteger\" VariableName=\"i\" "
                              "BoolValue=\"false\" StringValue=\"s\" IntegerValue=-3 Min=5 Max=9>"
                              "<SetGlobalVariableCommand Command=\"SetVariableClickrelativeHorizScaled\" "
                              "VariableName=\"j\" BoolValue=\"true\" StringValue=\"s\" IntegerValue=-3 Min=5 Max=9>"
                              "<SetGlobalVariableCommand Command=\"Other\" VariableName=\"k\" BoolValue=\"true\" "
                              "StringValue=\"s\" IntegerValue=1 Min=2 Max=3>"
                              "<OpenURLCommand URL=\"http://a/\">"
                              "<OpenURLCommand URL=\"http://b/\" BrowserFrame=\"\">"
                              "<OpenURLCommand URL=\"http://c/\" BrowserFrame=\"main\">"
                              "<StepFramesCommand Value=2>"
                              "<NavigationCommand StreamName=\"Stream: 4\">"))));
    ASSERT_NE(p.root, nullptr) << p.errors();
    // at(0) throws if the tree has no leaf, so an empty result fails the test instead of reading
    // past the vector.
    auto *v = dynamic_cast<VideoOverlay *>(Leaves(p.root, host).at(0));
    ASSERT_NE(v, nullptr);
    // The script comes with a reference for the caller, which the Release at the end of the test
    // gives back. The commands are borrowed from it, so that Release has to come last.
    RCInteractivityScript *script = v->getScript();
    ASSERT_NE(script, nullptr);
    auto const &c = script->GetCommands();
    ASSERT_EQ(c.size(), 12u);
    auto *flag = dynamic_cast<SetBoolControlFlagCommand *>(c[0]);
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->getVariableName(), "f");
    EXPECT_TRUE(flag->getBoolValue());
    auto *stream = dynamic_cast<StreamEnableDisableCommand *>(c[1]);
    ASSERT_NE(stream, nullptr);
    EXPECT_FALSE(stream->getEnable());
    // The command holds the processor itself and not the stream name, so the lookup has already
    // happened during parsing.
    EXPECT_EQ(stream->getProcessor(), RuleTestHost::Fake(2));
    auto *seek = dynamic_cast<PlayerControlCommand *>(c[2]);
    ASSERT_NE(seek, nullptr);
    EXPECT_EQ(seek->getCode(), SeekPlaybackAbsolute);
    EXPECT_EQ(seek->getValue(), 1234u);
    // "Jump" is no known player command. It is not refused but becomes StopPlayback, and the
    // script goes on with the next command.
    EXPECT_EQ(dynamic_cast<PlayerControlCommand *>(c[3])->getCode(), StopPlayback);
    // The element gives IntegerValue=-3, Min=5 and Max=9, but the command keeps just two numbers.
    // The code decides the first one: -3 for the integer code here, 5 for the scaled code below.
    // The second is Max here, 9.
    auto *integer = dynamic_cast<SetGlobalVariableCommand *>(c[4]);
    EXPECT_EQ(integer->getCode(), SetVariableValueInteger);
    EXPECT_EQ(integer->getFirstNumber(), -3);   // IntegerValue for the integer code
    EXPECT_EQ(integer->getSecondNumber(), 9);
    EXPECT_FALSE(integer->getBoolValue());
    EXPECT_EQ(integer->getStringValue(), "s");
    auto *scaled = dynamic_cast<SetGlobalVariableCommand *>(c[5]);
    EXPECT_EQ(scaled->getFirstNumber(), 5);   // Min otherwise
    // An unknown variable command is also kept, with a code that stands for doing nothing, so the
    // number of commands stays 12.
    EXPECT_EQ(dynamic_cast<SetGlobalVariableCommand *>(c[6])->getCode(), SetVariableNothing);
    // Leaving BrowserFrame out and giving it as an empty string come to the same result, while an
    // empty URL is refused, as the table of refusals shows.
    EXPECT_EQ(dynamic_cast<OpenURLCommand *>(c[7])->getBrowserFrame(), "");
    EXPECT_EQ(dynamic_cast<OpenURLCommand *>(c[8])->getBrowserFrame(), "");
    EXPECT_EQ(dynamic_cast<OpenURLCommand *>(c[9])->getBrowserFrame(), "main");
    EXPECT_EQ(dynamic_cast<OpenURLCommand *>(c[9])->getURL(), "http://c/");
    EXPECT_EQ(dynamic_cast<StepFramesCommand *>(c[10])->getFrames(), 2u);
    EXPECT_EQ(dynamic_cast<NavigationCommand *>(c[11])->getProcessor(), RuleTestHost::Fake(4));
    script->Release();
}

// Each document is refused with the text given (a part of it), with nothing left over.
TEST(ControlStreamParser, RefusalsAndTheirTexts)
{
    // One character more than the 99 that a quoted name or string value may have.
    std::string const longValue(100, 'x');
    // Stops just before InteractionType, so a case can add a wrong name or leave the argument out
    // and so get 9 of 10 arguments.
    std::string const v = "<VideoOverlay StreamName=\"video\" SrcLeft=1 SrcTop=2 SrcWidth=3 SrcHeight=4 DestLeft=10 "
                          "DestTop=20 DestWidth=30 DestHeight=40 ";
    // The "only got" counts show where reading stopped. 4294967296 is 2^32 and does not fit 32
    // bits, so SrcLeft fails after StreamName: 1 argument. SiteID=70000 is above 65535 and comes
    // first: 0. An element with no arguments at all gives -1.
    struct Case
    {
        std::string document;
        std::string text;
        // A refused child ends its parent's content, so the next element must be the parent's
        // closing tag. With <VideoOverlay SrcLeft=-1> followed by </RuleRootNode> the root stands,
        // without the child. If </VideoOverlay> follows instead, the root meets the wrong tag and
        // is refused too. An overlong value refuses the whole document wherever it is.
        bool standing = false;   // the refused element was read whole and is left out
    } const cases[] = {
        {"", "Error: Unrecogonized tag.  Line was ''.\n"},
        {"<Bogus>", "Error: Unrecogonized tag.  Line was 'Bogus'.\n"},
        {"<RuleRootNode>", "Error: </RuleRootNode> tag missing.  Line was ''.\n"},
        {Root(v + "InteractionType=\"Hover\"></VideoOverlay>"),
         "Error: Bad formatting for <VideoOverlay> interaction vector name -- name of 'Hover' isn't valid "
         "interaction vector name.  Line was '"},
        {Root(v + "></VideoOverlay>"),
         "Error: Bad formatting for <VideoOverlay> tag -- didn't parse 10 arguments (only got 9).  Line was '"},
        {Root("<VideoOverlay StreamName=\"video\" SrcLeft=-1 SrcTop=2>"),
         "Error: Bad formatting for <VideoOverlay> tag -- didn't parse 10 arguments (only got 1).", true},
        {Root("<VideoOverlay StreamName=\"video\" SrcLeft=4294967296 SrcTop=2>"),
         "didn't parse 10 arguments (only got 1).", true},
        {Root("<VideoOverlay StreamName=\"nothere\" SrcLeft=1 SrcTop=2 SrcWidth=3 SrcHeight=4 DestLeft=10 "
              "DestTop=20 DestWidth=30 DestHeight=40 InteractionType=\"ActivateHotspot\"></VideoOverlay>"),
         "Error: Bad formatting for <VideoOverlay> couldn't find sample processor for stream named 'nothere'.  "
         "Line was '"},
        {Root("<TransparencyVideoOverlay StreamName=\"nothere\" TransparencyVariableName=\"t\" SrcLeft=1 SrcTop=2 "
              "SrcWidth=3 SrcHeight=4 DestLeft=10 DestTop=20 DestWidth=30 DestHeight=40 "
              "InteractionType=\"ActivateHotspot\"></TransparencyVideoOverlay>"),
         "Error: Bad formatting for <VideoOverlay> couldn't find sample processor for stream named 'nothere'."},
        {Root("<SphericalOverlay SiteID=0 StreamName=\"Stream: 1\" Lens=0 Dewarping=\"Cylinder\"></SphericalOverlay>"),
         "ControlStreamDecoder::ParseControlStreamSample() Error: Bad formatting for <SphericalOverlay> dewarping "
         "style -- style of 'Cylinder' isn't a valid dewarping style.  Line was 'SphericalOverlay SiteID=0 "},
        {Root("<SphericalOverlay SiteID=70000 StreamName=\"Stream: 1\" Lens=0 Dewarping=\"DeFisheye90\">"),
         "ControlStreamDecoder::ParseControlStreamSample()Error: Bad formatting for <SphericalOverlay> tag -- didn't "
         "parse 4 arguments (only got 0).", true},
        {Root("<SphericalOverlay SiteID=0 StreamName=\"Stream: 99\" Lens=0 Dewarping=\"Rectilinear\">"),
         "ControlStreamDecoder::ParseControlStreamSample() Error: Bad formatting for <SphericalOverlay> couldn't find "
         "sample processor for stream named 'Stream: 99'.", true},
        {Root("<SphericalOverlay SiteID=0 StreamName=\"Stream: 1\" Lens=0 Dewarping=\"Rectilinear\"><Bogus>"),
         "ControlStreamDecoder::ParseControlStreamSample() Error: </SphericalOverlay> tag missing.  Line was "
         "'Bogus'.\n", true},
        {Root("<ViewPortControl>"),
         "ControlStreamDecoder::ParseControlStreamSample()Error: Bad formatting for <ViewPortControl> tag -- didn't "
         "parse 1 arguments (only got -1).", true},
        {Root("<ViewPortControl StreamName=\"Stream: 1\">"),
         "ControlStreamDecoder::ParseControlStreamSample() Error: </ViewPortControl> tag missing.  Line was '/RuleRootNode'.\n"},
        {Root("<ViewPortDecorator StreamName=\"Stream: 1\" xPos=1 yPos=2></AudioOverlay>"),
         "ControlStreamDecoder::ParseControlStreamSample() Error: </ViewPortDecorator> tag missing.  Line was "
         "'/AudioOverlay'.\n", true},
        {Root("<AudioOverlay StreamName=\"x\"></AudioOverlay>"),
         "Error: Bad formatting for <AudioOverlay> couldn't find sample processor for stream named 'x'."},
        {Root(VideoElement(Script("<SetBoolControlFlagCommand FlagName=\"f\" Value=\"True\">"))),
         "Error: Bad formatting for <SetBoolControlFlagCommand> tag -- bad flag value of 'True' (must be 'true' or "
         "'false').  Line was: 'SetBoolControlFlagCommand FlagName=\"f\" Value=\"True\"'.\n", true},
        {Root("<FlagTest FlagName=\"f\" Value=\"yes\"></FlagTest>"),
         "Error: Bad formatting for <FlagTest> tag -- bad flag value of 'yes' (must be 'true' or 'false')."},
        {Root(VideoElement(Script("<SetGlobalVariableCommand Command=\"SetVariableValueString\" VariableName=\"v\" "
                             "BoolValue=\"maybe\" StringValue=\"s\" IntegerValue=1 Min=2 Max=3>"))),
         "Error: Bad formatting for <SetGlobalVariableCommand> tag -- bad boolean value of 'maybe' (must be 'true' "
         "or 'false').  Line was: '", true},
        {Root(VideoElement(Script("<SetGlobalVariableCommand Command=\"SetVariableValueString\" VariableName=\"v\" "
                             "BoolValue=\"true\" StringValue=\"\" IntegerValue=1 Min=2 Max=3>"))),
         "Error: Bad formatting for <SetGlobalVariableCommand> tag -- didn't parse 7 arguments (only got 3).", true},
        {Root(VideoElement(Script("<OpenURLCommand URL=\"\">"))),
         "Error: Bad formatting for <OpenURLCommand> tag -- didn't parse 2 arguments (only got 0).", true},
        {Root(VideoElement(Script("<StreamEnableDisableCommand StreamName=\"Stream: 1\" Value=\"on\">"))),
         "bad value of 'on' (must be 'enable' or 'disable')", true},
        {Root("<ThumbnailVideoOverlay StreamName=\"Stream: 1\" Image=0 NumImages=3 DestLeft=1 DestTop=2 DestWidth=3 "
              "DestHeight=4 InteractionType=\"ActivateThumbnail\"></ThumbnailVideoOverlay>"),
         "Error: Bad formatting for <ThumbnailVideoOverlay> couldn't find sample processor for stream named "
         "'Stream: 1'."},
        {Root("<RuleRootNode></RuleRootNode>"),
         "Error: TypeInfo of 'CompositeAndInteractivityRules' expected, is wrong for encountered <RuleRootNode> "
         "tag.  Line was '/RuleRootNode'.\n", true},
        {Root("<PlayerControlCommand Command=\"PausePlayback\" Value=0>"),
         "Error: TypeInfo of 'CompositeAndInteractivityRules' expected, is wrong for encountered "
         "<PlayerControlCommand> tag.  Line was 'PlayerControlCommand Command=\"PausePlayback\" Value=0'.\n", true},
        {Root(VideoElement(Script(VideoElement()))),
         "Error: TypeInfo of 'InteractivityCommand' expected, is wrong for encountered <VideoOverlay> tag.", true},
        {VideoElement(), "Error: TypeInfo of 'RuleRootNode' expected, is wrong for encountered <VideoOverlay> tag."},
        {"<RuleRootNode>" + VideoElement() + "</FlagTest>",
         "Error: </RuleRootNode> tag missing.  Line was '/FlagTest'.\n"},
        // Words alone on a line join the next line's element, which no longer starts at its '<'.
        {"<RuleRootNode>\nsome words\n" + VideoElement() + "\n</RuleRootNode>",
         "Error: Unrecogonized tag.  Line was '<VideoOverlay StreamName="},
        // A refused child ends the content: whatever follows it refuses the container, also its
        // own closing element when the refusal came before it.
        {Root("<StepFramesCommand Value=1>" + VideoElement()),
         "Error: </RuleRootNode> tag missing.  Line was 'VideoOverlay StreamName="},
        {Root(VideoElement() + "<AudioOverlay StreamName=\"x\"></AudioOverlay>"),
         "Error: </RuleRootNode> tag missing.  Line was '/AudioOverlay'.\n"},
        // Values longer than their buffers refuse the whole document, even deep inside it.
        {Root(VideoElement(Script("<SetGlobalVariableCommand Command=\"SetVariableValueString\" VariableName=\"v\" "
                             "BoolValue=\"true\" StringValue=\"" +
                             longValue + "\" IntegerValue=1 Min=2 Max=3>"))),
         "Error: Bad formatting for <SetGlobalVariableCommand> tag -- a quoted value is longer than 99 characters."},
        {Root(VideoElement(Script("<OpenURLCommand URL=\"" + std::string(300, 'u') + "\">"))),
         "Error: Bad formatting for <OpenURLCommand> tag -- a quoted value is longer than 299 characters."},
        {Root("<AudioOverlay StreamName=\"" + longValue + "\"></AudioOverlay>"),
         "a quoted value is longer than 99 characters."},
        {Root("<AudioOverlay StreamName=\"Stream: 8\"></AudioOverlay><FlagTest FlagName=\"" + longValue +
              "\" Value=\"true\"></FlagTest>"),
         "a quoted value is longer than 99 characters."},
    };
    // Each case has a host, parser and log of its own, so neither flags nor messages carry over
    // from the one before.
    for (Case const &c : cases) {
        RuleTestHost host;
        Parsed p;
        Parse(p, host, c.document);
        // Checked apart from the text, because a logged error does not by itself mean that there
        // is no tree.
        EXPECT_EQ(p.root != nullptr, c.standing) << c.document;
        // Looks for the text anywhere in the joined log: one bad element can cause further lines
        // from the containers around it.
        EXPECT_NE(p.errors().find(c.text), std::string::npos) << c.document << "\n got: " << p.errors();
    }
}

TEST(ControlStreamParser, LimitsAndLastChildRules)
{
    RuleTestHost host;
    {
        // 99 and 299 characters fit.
        Parsed p;
        Parse(p, host,
              Root("<FlagTest FlagName=\"" + std::string(99, 'f') + "\" Value=\"true\"></FlagTest>" +
                   VideoElement(Script("<OpenURLCommand URL=\"" + std::string(299, 'u') + "\">"))));
        ASSERT_NE(p.root, nullptr) << p.errors();
        // The name arrives whole, so the limit of 99 counts characters without the terminating
        // zero.
        EXPECT_EQ(dynamic_cast<FlagTest *>(p.root->getChildren().at(0))->getFlagName().size(), 99u);
    }
    {
        // A refused last child read whole is left out: a command outside a script, a nested root.
        for (char const *last : {"<StepFramesCommand Value=1>", "<RuleRootNode Width=1 Height=1></RuleRootNode>"}) {
            // Declared inside the loop, so the tree of one round is released before the next is
            // parsed.
            Parsed p;
            Parse(p, host, Root(VideoElement() + last));
            ASSERT_NE(p.root, nullptr) << last;
            // The video overlay read before the refused element remains; the refusal removes just
            // the last child.
            EXPECT_EQ(p.root->getChildren().size(), 1u);
            EXPECT_NE(p.errors().find("TypeInfo"), std::string::npos);
        }
    }
    {
        // The text ends at its zero byte, and the length bounds an unterminated one.
        std::string const doc = Root(VideoElement());
        ControlStreamParser parser(&host, nullptr);
        parser.SetLogSink([](std::string const &) {});
        // Here the length leaves out the terminating zero, so the parser has to stop at the length
        // it was given.
        RuleRootNode *root = parser.ParseDocument(doc.data(), doc.size());
        ASSERT_NE(root, nullptr);
        root->Release();
        root = parser.ParseDocument(doc.data(), doc.size() - 1);   // the end closes the last element
        ASSERT_NE(root, nullptr);
        root->Release();
        // One character less also cuts the 'e' from the name. The last element is then
        // "/RuleRootNod", which does not close the root, so there is no tree.
        EXPECT_EQ(parser.ParseDocument(doc.data(), doc.size() - 2), nullptr);
        std::string withZero = doc;
        // "<RuleRootNode>" is 14 characters long, so the zero lands right behind it. The text ends
        // there although the length goes on, and the root is left without its closing tag.
        withZero.insert(14, 1, '\0');
        EXPECT_EQ(parser.ParseDocument(withZero.data(), withZero.size()), nullptr);
        // A null text gives no tree, even with a length that claims there is something to read.
        EXPECT_EQ(parser.ParseDocument(nullptr, 10), nullptr);
    }
    {
        // Lens overlays that repeat a lens and projection share its geometry; others get their own.
        std::string lens;
        // Each piece starts with the stream number and ends within the Dewarping value; the loop
        // body adds the text before it and the closing quote. The four overlays name different
        // streams, so sharing cannot come from the stream.
        for (auto const &l : {"0\" Lens=0 Dewarping=\"DeFisheye90", "1\" Lens=0 Dewarping=\"DeFisheye90",
                              "2\" Lens=0 Dewarping=\"Rectilinear", "3\" Lens=1 Dewarping=\"DeFisheye90"})
            lens += std::string("<SphericalOverlay SiteID=1 StreamName=\"Stream: ") + l + "\"></SphericalOverlay>";
        Parsed p;
        Parse(p, host, Root(lens));
        ASSERT_NE(p.root, nullptr) << p.errors();
        auto const leaves = Leaves(p.root, host);
        ASSERT_EQ(leaves.size(), 4u);
        // Compares addresses, since the question is whether two overlays hold the same geometry
        // object and not whether their contents are alike.
        auto geometry = [&](std::size_t i) { return dynamic_cast<SphericalOverlay *>(leaves[i])->getGeometry().get(); };
        // Overlays 0 and 1 agree in lens and projection. Overlay 2 differs from them in projection
        // and overlay 3 in lens, and either difference is enough for a separate geometry.
        EXPECT_EQ(geometry(0), geometry(1));
        EXPECT_NE(geometry(0), geometry(2));
        EXPECT_NE(geometry(0), geometry(3));
        EXPECT_EQ(geometry(3)->getNumberOfPolygons() > 0, true);
    }
    {
        // Deep nesting is refused, not followed to the end of the stack.
        std::string doc = "<RuleRootNode>";
        // The 5000 elements are never closed, so the parser would have to go down through each of
        // them before meeting the end of the text. The depth limit has to stop it earlier.
        for (int i = 0; i < 5000; ++i)
            doc += "<FlagTest FlagName=\"f\" Value=\"false\">";
        Parsed p;
        auto const start = std::chrono::steady_clock::now();
        Parse(p, host, doc);
        EXPECT_EQ(p.root, nullptr);
        EXPECT_NE(p.errors().find("nested deeper than"), std::string::npos);
        // A wide bound: it is there to catch work that explodes with the depth or a parser that
        // does not return, not to measure speed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    {
        // Nesting within the limit works.
        std::string doc = "<RuleRootNode>";
        // The flag "f" is never set in this host and reads as false, which matches Value="false"
        // on each level. The overlay at the bottom is therefore visible through 100 nested
        // conditions.
        for (int i = 0; i < 100; ++i)
            doc += "<FlagTest FlagName=\"f\" Value=\"false\">";
        doc += VideoElement();
        for (int i = 0; i < 100; ++i)
            doc += "</FlagTest>";
        doc += "</RuleRootNode>";
        Parsed p;
        Parse(p, host, doc);
        ASSERT_NE(p.root, nullptr) << p.errors();
        EXPECT_EQ(Leaves(p.root, host).size(), 1u);
    }
    {
        // An element past 1023 characters is cut; its rest (less one character) is the next element.
        std::string const head = "ViewPortControl StreamName=\"Stream: 1\"";
        // The head has 38 characters, so with 1023 as the limit the filler is 985 spaces. Head and
        // filler then fill an element exactly.
        std::string const filler(ControlStreamParser::kElementSize - 1 - head.size(), ' ');
        Parsed p;
        // There is no '>' after the X, so the element ends because it is full. The X is the one
        // character lost at the cut, and reading continues with </ViewPortControl>, which closes
        // the overlay properly.
        Parse(p, host, Root("<" + head + filler + "X</ViewPortControl>"));
        ASSERT_NE(p.root, nullptr) << p.errors();
        EXPECT_EQ(Leaves(p.root, host).size(), 1u);
    }
}

TEST(ControlStreamParser, ThumbnailsOfAVideoDecoder)
{
    RuleTestHost host;
    // Makes the host's processor a video decoder with a picture size. A thumbnail needs one:
    // without this switch the refusal table gets "couldn't find sample processor" for an existing
    // stream.
    host.videoDecoder = true;
    host.videoWidth = 160;
    host.videoHeight = 480;
    // Image and count are passed as text and go into the document as they are, so the same builder
    // serves the valid and the refused pairs.
    auto thumb = [](char const *image, char const *count) {
        return Root(std::string("<ThumbnailVideoOverlay StreamName=\"video\" Image=") + image + " NumImages=" + count +
                    " DestLeft=5 DestTop=6 DestWidth=70 DestHeight=80 InteractionType=\"ActivateThumbnail\">"
                    "</ThumbnailVideoOverlay>");
    };
    {
        Parsed p;
        Parse(p, host, thumb("1", "4"));
        ASSERT_NE(p.root, nullptr) << p.errors();
        auto *v = dynamic_cast<VideoOverlay *>(p.root->getChildren().at(0));
        ASSERT_NE(v, nullptr);
        EXPECT_NE(dynamic_cast<ThumbnailVideoOverlay *>(v), nullptr);
        EXPECT_EQ(v->getSrcLeft(0), 3u);
        EXPECT_EQ(v->getSrcTop(0), 2u * 120 + 3);
        EXPECT_EQ(v->getSrcWidth(0), 154u);
        EXPECT_EQ(v->getSrcHeight(0), 114u);
        EXPECT_EQ(v->getDestWidth(0), 70u);
    }
    // Three ways not to fit: a strip of 0 images has no image height, image 4 of 4 is past the
    // last one because counting starts at 0, and 80 images leave 480 / 80 = 6 lines each, which
    // the margins of 3 + 3 use up.
    for (auto const &bad : {std::make_pair("0", "0"), std::make_pair("4", "4"), std::make_pair("0", "80")}) {
        Parsed p;
        Parse(p, host, thumb(bad.first, bad.second));
        EXPECT_EQ(p.root, nullptr);
        EXPECT_NE(p.errors().find("does not fit a strip of 160 x 480 pixels"), std::string::npos) << p.errors();
    }
    // An empty picture is refused with a text of its own, before the question whether the image
    // fits the strip.
    host.videoHeight = 0;
    Parsed p;
    Parse(p, host, thumb("0", "1"));
    EXPECT_EQ(p.root, nullptr);
    EXPECT_NE(p.errors().find("Error: while parsing <ThumbnailVideoOverlay> -- thumbnail sample width of 160 or "
                              "height of 0 is 0.  Line was 'ThumbnailVideoOverlay StreamName="),
              std::string::npos);
}

TEST(ControlStreamParser, ParsedRulesAnswerClicksFlagsAndTime)
{
    RuleTestHost host;
    Parsed p;
    // A button that hides itself and shows a moving overlay; the overlay seeks where it is clicked.
    Parse(p, host,
          "<RuleRootNode Width=640 Height=480>\n"
          "<FlagTest FlagName=\"started\" Value=\"false\">\n"
          " <InteractivityRegion Left=0 Top=0 Width=100 Height=50 InteractionType=\"ActivateThumbnail\">\n"
          "  <RCInteractivityScript>\n"
          "   <SetBoolControlFlagCommand FlagName=\"started\" Value=\"true\">\n"
          "   <PlayerControlCommand Command=\"BeginPlayback\" Value=0>\n"
          "  </RCInteractivityScript>\n"
          " </InteractivityRegion>\n"
          "</FlagTest>\n"
          "<FlagTest FlagName=\"started\" Value=\"true\">\n"
          " <InterpolatedVideoOverlay StreamName=\"video\" StartPresentationTime=0 StartSrcLeft=0 StartSrcTop=0 "
          "StartSrcWidth=10 StartSrcHeight=10 StartDestLeft=0 StartDestTop=100 StartDestWidth=200 StartDestHeight=20 "
          "EndPresentationTime=1000 EndSrcLeft=0 EndSrcTop=0 EndSrcWidth=10 EndSrcHeight=10 EndDestLeft=400 "
          "EndDestTop=100 EndDestWidth=200 EndDestHeight=20 InteractionType=\"ActivateHotspot\">\n"
          "  <RCInteractivityScript><PlayerControlCommand Command=\"SeekPlaybackClickrelativeHoriz\" Value=0>"
          "</RCInteractivityScript>\n"
          " </InterpolatedVideoOverlay>\n"
          "</FlagTest>\n"
          "</RuleRootNode>\n");
    ASSERT_NE(p.root, nullptr) << p.errors();
    // Plays one click: the visitor looks for the rule hit at this point and time, and the script
    // it found runs after the traversal is over. A script that changes a flag thus cannot alter
    // the tree in the middle of its own search. takeScript hands over a reference, or null when
    // nothing was hit, and the width, height and relative position are those of the rule that was
    // hit.
    auto click = [&](std::uint32_t x, std::uint32_t y, std::uint32_t time) {
        InteractivityVisitor visitor(x, y, Interaction_DoublePrimaryClick, time);
        p.root->traverse(&visitor, nullptr, &host);
        if (RCInteractivityScript *script = visitor.takeScript()) {
            script->Run(&host, nullptr, visitor.getWidth(), visitor.getHeight(), visitor.getRelativeX(),
                        visitor.getRelativeY());
            script->Release();
        }
    };
    // "started" has not been set and reads as false, so the button is visible and the overlay is
    // not.
    EXPECT_EQ(Leaves(p.root, host).size(), 1u);
    // At time 0 the overlay would cover x 0 to 200 and y 100 to 120, so this point lies inside it.
    // The flag alone keeps the click from reaching it.
    click(50, 110, 0);   // the overlay is hidden: nothing
    // Inside the 100 x 50 button. Its script sets the flag and begins playback, which the host
    // records as "resume".
    click(50, 25, 0);
    EXPECT_TRUE(host.getGlobalVariableBool("started"));
    // The same tree is walked again without parsing; the changed flag is enough to exchange the
    // button for the overlay.
    auto const leaves = Leaves(p.root, host);
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_NE(dynamic_cast<InterpolatedVideoOverlay *>(leaves[0]), nullptr);
    click(50, 25, 0);     // the button is gone
    // Halfway through the 1000 ms the left edge is halfway from 0 to 400, at 200. The click at 250
    // is 50 into a width of 200, a quarter, and the seek to 2500 recorded below is a quarter of
    // 10000.
    click(250, 110, 500);  // overlay at 200..400 at 500 ms: relative x 50 of 200
    click(250, 110, 1000); // at 400..600 by now: missed
    // The list is exact and in order, so it also proves that the first, third and last clicks did
    // nothing the host could record.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"size 640x480", "resume", "seek 2500"}));
}
