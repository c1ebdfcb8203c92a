/*
 * Checks the rule tree from building it, through walks and hit tests, to the commands a hit runs.
 * A test builds nodes under a root and sends a visitor through them with traverse; an
 * InteractivityVisitor then yields the hit rectangle and a script, whose commands write the host's
 * global variables or leave texts in its calls. Nodes and scripts are reference counted: appending
 * a child gives the tree its creation reference, while a script's creator must still release its
 * own. Releasing the root therefore ends a test's tree.
 */
#include "RuleTestHost.h"

#include "playback/InteractivityCommand.h"
#include "playback/InteractivityVisitor.h"
#include "playback/OSIndependent.h"
#include "playback/RCInteractivityScript.h"
#include "playback/RuleTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the whole program and appended to by each TestLeaf destroyed, so a test that checks it
// must clear it just before the release it watches.
std::vector<int> g_destroyed;

// A leaf that names itself and logs its destruction.
class TestLeaf : public RuleLeaf
{
public:
    explicit TestLeaf(int id) : m_id(id) {}
    int id() const { return m_id; }

protected:
    // Protected, so a leaf cannot be deleted directly or put on the stack; it has to go through
    // Release, the path under test.
    ~TestLeaf() override { g_destroyed.push_back(m_id); }

private:
    int m_id;
};

// Records what a walk hands over, in visiting order. A node that is not a TestLeaf is noted as -1
// instead of being skipped, so a container passed to visit would spoil the expected list.
class Collector : public CompositeAndInteractivityTreeVisitor
{
public:
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *) override
    {
        auto *leaf = dynamic_cast<TestLeaf *>(node);
        seen.push_back(leaf ? leaf->id() : -1);
    }
    std::vector<int> seen;
};

// Reads the count by adding a reference and dropping it again, relying on Release returning what
// remains. The caller must hold a reference, or the Release here would destroy the object. The
// number is exact only while no other thread changes the count.
std::int32_t CountOf(RefCountedObject *object)
{
    object->AddRef();
    return static_cast<std::int32_t>(object->Release());
}

// Dereferences the lookup result at once, so the name must be a known one: an unknown name yields
// null.
InteractionVector const &Vector(char const *name) { return *InteractionVectorByName(name); }

}  // namespace

TEST(RuleTree, WalkIsDocumentOrderAndFlagTestsHideTheirSubtree)
{
    RuleTestHost host;
    auto *root = new RuleRootNode(nullptr);
    root->appendChild(new TestLeaf(1));
    // The second argument inverts the test: 0 walks the children while the flag is true, 1 while
    // it is false. With "on" unset, leaf 4 is seen and leaves 2 and 3 are not; setting it swaps
    // them.
    auto *whenOn = new FlagTest("on", 0);
    whenOn->appendChild(new TestLeaf(2));
    // A container inside the flag test shows that a failed test hides the whole subtree and not
    // only the direct children.
    auto *nested = new RuleContainer;
    nested->appendChild(new TestLeaf(3));
    whenOn->appendChild(nested);
    root->appendChild(whenOn);
    auto *whenOff = new FlagTest("on", 1);
    whenOff->appendChild(new TestLeaf(4));
    root->appendChild(whenOff);
    root->appendChild(new TestLeaf(5));

    Collector absent;
    root->traverse(&absent, nullptr, &host);
    EXPECT_EQ(absent.seen, (std::vector<int>{1, 4, 5}));   // an absent flag is false
    host.globalVariables().setBool("on", true);
    Collector set;
    root->traverse(&set, nullptr, &host);
    EXPECT_EQ(set.seen, (std::vector<int>{1, 2, 3, 5}));
    Collector byAccept;
    root->accept(&byAccept, nullptr, &host);   // containers are never handed over
    EXPECT_TRUE(byAccept.seen.empty());

    // The leaves were handed to the tree without a reference kept here, so this one Release must
    // destroy all five. Order: 5, then 4 under whenOff, then whenOn from its end (3 inside nested,
    // then 2), and last 1.
    g_destroyed.clear();
    root->Release();
    EXPECT_EQ(g_destroyed, (std::vector<int>{5, 4, 3, 2, 1}));   // last child first, depth first
}

TEST(RuleTree, EmptyRootVisitsNothing)
{
    RuleTestHost host;
    auto *root = new RuleRootNode(nullptr);
    Collector c;
    root->traverse(&c, nullptr, &host);
    EXPECT_TRUE(c.seen.empty());
    root->Release();
}

TEST(RuleTree, NodesHoldTheirScriptAndGeometry)
{
    auto *script = new RCInteractivityScript;
    auto *geometry = new ProjectionGeometry(0, local::eDefisheyeProjection, local::Sensor::defaultCubic(), 4);
    auto *overlay = new VideoOverlay(nullptr, 0, 0, 1, 1, 0, 0, 1, 1, Vector("ActivateHotspot"), script);
    auto *region = new InteractivityRegion(0, 0, 1, 1, Vector("ActivateHotspot"), script);
    auto *lens = new SphericalOverlay(nullptr, 0, geometry, 7);
    // One reference from creation plus one each from overlay and region makes 3; the geometry has
    // its creation reference and the one held by lens.
    EXPECT_EQ(CountOf(script), 3);
    EXPECT_EQ(CountOf(geometry), 2);
    // getScript returns an added reference, hence the count of 4, and the caller has to release
    // it.
    RCInteractivityScript *given = overlay->getScript();
    EXPECT_EQ(given, script);
    EXPECT_EQ(CountOf(script), 4);
    given->Release();
    overlay->Release();
    region->Release();
    lens->Release();
    // With the nodes gone just the creation references remain, which the two releases below give
    // back.
    EXPECT_EQ(CountOf(script), 1);
    EXPECT_EQ(CountOf(geometry), 1);
    script->Release();
    geometry->Release();
}

TEST(RuleTree, InteractionVectorsByName)
{
    // A vector is a set of bits indexed by action number. ActivateThumbnail has bits 0 and 1,
    // ActivateHotspot bit 1 alone, which is why the hit test below finds a thumbnail region on a
    // single click but not a hotspot overlay.
    EXPECT_EQ(Vector("NoInterations").to_ulong(), 0u);
    EXPECT_EQ(Vector("ActivateThumbnail").to_ulong(), 0x03u);
    EXPECT_EQ(Vector("ActivateHotspot").to_ulong(), 0x02u);
    EXPECT_EQ(Vector("PrimaryDrag").to_ulong(), 1u << Interaction_PrimaryDrag);
    EXPECT_EQ(Vector("SecondaryDrag").to_ulong(), 1u << Interaction_SecondaryDrag);
    // Names must match exactly, including case; "NoInterations" is the spelling the lookup knows.
    // Anything else, and a null name, gives null rather than an empty vector.
    EXPECT_EQ(InteractionVectorByName("NoInteractions"), nullptr);
    EXPECT_EQ(InteractionVectorByName("activatehotspot"), nullptr);
    EXPECT_EQ(InteractionVectorByName(nullptr), nullptr);
}

TEST(RuleTree, InterpolationOverTime)
{
    // Destination left 100 -> 50 and source width 50 -> 100 between 1000 and 2000.
    auto *o = new InterpolatedVideoOverlay(nullptr, 1000, 0, 0, 50, 0, 100, 0, 0, 0, 2000, 0, 0, 100, 0, 50, 0, 0, 0,
                                           Vector("NoInterations"), nullptr);
    // At 1250 a quarter of the time has passed and each value has moved by 12.5, which counts as
    // 12 in both directions: 100 - 12 = 88 and 50 + 12 = 62. Outside the interval the values stay
    // at the nearer end.
    struct Case
    {
        std::uint32_t t, left, width;
    } const cases[] = {
        {0, 100, 50},      {999, 100, 50},  {1000, 100, 50}, {1250, 88, 62}, {1500, 75, 75},
        {2000, 50, 100},   {2001, 50, 100}, {0xFFFFFFFFu, 100, 50},   // -1 as a signed time: before the start
    };
    for (Case const &c : cases) {
        EXPECT_EQ(o->getDestLeft(c.t), c.left) << c.t;
        EXPECT_EQ(o->getSrcWidth(c.t), c.width) << c.t;
    }
    o->Release();

    // Equal times: the start rectangle at that time, the end one after it.
    auto *same = new InterpolatedVideoOverlay(nullptr, 500, 1, 2, 3, 4, 5, 6, 7, 8, 500, 11, 12, 13, 14, 15, 16, 17,
                                              18, Vector("NoInterations"), nullptr);
    // At 500 both ends match and the start wins. There is no span to interpolate over, so 499 and
    // 500 give the first rectangle and 501 the second.
    EXPECT_EQ(same->getSrcLeft(500), 1u);
    EXPECT_EQ(same->getDestHeight(500), 8u);
    EXPECT_EQ(same->getDestHeight(501), 18u);
    EXPECT_EQ(same->getDestHeight(499), 8u);
    same->Release();
}

TEST(RuleTree, ThumbnailSourceRectangles)
{
    // The strip holds count pictures of h / count rows each, and 3 pixels are cut from each side.
    // Image 0 has the largest top: for 100x300 with 3 pictures it is (3 - 1 - 0) * 100 + 3 = 203,
    // and the size is 100 - 6 = 94. A picture side of 6 or less leaves nothing after the cut and
    // is refused.
    struct Case
    {
        std::uint32_t w, h, image, count;
        bool ok;
        std::uint32_t left, top, width, height;
    } const cases[] = {
        {100, 300, 0, 3, true, 3, 203, 94, 94},   // the strip's first picture is its top rows
        {100, 300, 2, 3, true, 3, 3, 94, 94},
        {100, 301, 1, 3, true, 3, 103, 94, 94},   // rows left over by the division stay unused
        {7, 21, 0, 3, true, 3, 17, 1, 1},         // the smallest picture
        {100, 300, 0, 0, false, 0, 0, 0, 0},      // no pictures
        {100, 300, 3, 3, false, 0, 0, 0, 0},      // image not below the count
        {100, 300, 0xFFFFFFFF, 3, false, 0, 0, 0, 0},
        {6, 300, 0, 3, false, 0, 0, 0, 0},        // width of 6
        {100, 18, 0, 3, false, 0, 0, 0, 0},       // picture height 6
        {100, 2, 0, 3, false, 0, 0, 0, 0},        // picture height 0
    };
    for (Case const &c : cases) {
        // Preset to 9 so that a refused call can be shown to leave its outputs alone: four times 9
        // is the 36 checked below.
        std::uint32_t l = 9, t = 9, w = 9, h = 9;
        EXPECT_EQ(ThumbnailVideoOverlay::SourceRectangle(c.w, c.h, c.image, c.count, l, t, w, h), c.ok)
            << c.w << "x" << c.h << " " << c.image << "/" << c.count;
        if (c.ok) {
            EXPECT_EQ(l, c.left);
            EXPECT_EQ(t, c.top);
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        } else {
            EXPECT_EQ(l + t + w + h, 36u);   // untouched
        }
    }
}

namespace {

// A script whose only command stores `tag` in the integer variable "hit".
RCInteractivityScript *TaggingScript(int tag)
{
    // Returned with its creation reference, which the caller must release; nodes given the script
    // take references of their own.
    auto *script = new RCInteractivityScript;
    script->AddCommand(new SetGlobalVariableCommand(SetVariableValueInteger, "hit", false, "", tag, 0));
    return script;
}

// What one hit test yielded: w and h are the size of the rectangle hit, x and y the point relative
// to its top left corner. A miss leaves all four 0.
struct HitResult
{
    bool hit;
    std::int32_t tag;   // 0: no script
    std::uint32_t w, h, x, y;
};

// Walks the tree with a visitor for one point, action and time, then runs the script it found and
// reads back the tag. Since the tag travels through a global variable, the result tells which
// script ran and not merely that there was one.
HitResult HitTest(RuleRootNode *root, RuleTestHost &host, std::uint32_t x, std::uint32_t y,
                  std::uint16_t action = Interaction_DoublePrimaryClick, std::uint32_t time = 0)
{
    InteractivityVisitor visitor(x, y, action, time);
    root->traverse(&visitor, nullptr, &host);
    // The host outlives a single call, so without this reset a hit that has no script would report
    // the tag of the previous one.
    host.globalVariables().setInteger("hit", 0);
    // The script comes with a reference for the caller, null when no node hit had one; it is
    // released after the run.
    RCInteractivityScript *script = visitor.takeScript();
    if (script) {
        script->Run(&host, nullptr, visitor.getWidth(), visitor.getHeight(), visitor.getRelativeX(),
                    visitor.getRelativeY());
        script->Release();
    }
    return {visitor.hit(), host.getGlobalVariableInteger("hit"), visitor.getWidth(), visitor.getHeight(),
            visitor.getRelativeX(), visitor.getRelativeY()};
}

}  // namespace

TEST(RuleTree, HitTestEdgesPriorityAndActions)
{
    RuleTestHost host;
    auto *root = new RuleRootNode(nullptr);
    RCInteractivityScript *first = TaggingScript(1);
    RCInteractivityScript *second = TaggingScript(2);
    // Region 1: 100..350 x 100..200 with a script; overlay 2 over its right part, no script;
    // region 3: elsewhere, a drag only; region 4: overlapping region 1's left edge with a script.
    root->appendChild(new InteractivityRegion(100, 100, 250, 100, Vector("ActivateThumbnail"), first));
    root->appendChild(new VideoOverlay(nullptr, 0, 0, 10, 10, 300, 100, 50, 50, Vector("ActivateHotspot"), nullptr));
    root->appendChild(new InteractivityRegion(500, 0, 10, 10, Vector("PrimaryDrag"), nullptr));
    root->appendChild(new InteractivityRegion(90, 150, 20, 10, Vector("ActivateHotspot"), second));
    // The regions hold their own references by now, so the scripts live exactly as long as the
    // tree.
    first->Release();
    second->Release();

    // Both edges of a rectangle count: region 1 spans 100 to 100 + 250 = 350, so x = 350 hits and
    // 351 misses. The last matching node supplies the rectangle, the last matching node with a
    // script supplies the script, and the two may differ. At (320, 110) a double click takes the
    // overlay's 50x50 and position 320 - 300 = 20, yet runs script 1.
    struct Case
    {
        std::uint32_t x, y;
        std::uint16_t action;
        HitResult want;
    } const cases[] = {
        {150, 120, Interaction_DoublePrimaryClick, {true, 1, 250, 100, 50, 20}},
        {350, 200, Interaction_SinglePrimaryClick, {true, 1, 250, 100, 250, 100}},   // bottom-right edge is in
        {351, 120, Interaction_DoublePrimaryClick, {false, 0, 0, 0, 0, 0}},
        {100, 201, Interaction_DoublePrimaryClick, {false, 0, 0, 0, 0, 0}},
        // Under the overlay: region 1's script with the overlay's rectangle and position.
        {320, 110, Interaction_DoublePrimaryClick, {true, 1, 50, 50, 20, 10}},
        // The overlay lacks the single click: only region 1 counts.
        {320, 110, Interaction_SinglePrimaryClick, {true, 1, 250, 100, 220, 10}},
        // Region 4 stands later: its script wins.
        {105, 155, Interaction_DoublePrimaryClick, {true, 2, 20, 10, 15, 5}},
        {505, 5, Interaction_PrimaryDrag, {true, 0, 10, 10, 5, 5}},
        {505, 5, Interaction_SecondaryDrag, {false, 0, 0, 0, 0, 0}},
    };
    for (Case const &c : cases) {
        HitResult const r = HitTest(root, host, c.x, c.y, c.action);
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " action " + std::to_string(c.action));
        EXPECT_EQ(r.hit, c.want.hit);
        EXPECT_EQ(r.tag, c.want.tag);
        EXPECT_EQ(r.w, c.want.w);
        EXPECT_EQ(r.h, c.want.h);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
    }

    // An unknown action fails at the first node hit, and only there.
    InteractivityVisitor nowhere(1000, 1000, Interaction_UnknownInteraction, 0);
    // The point is outside all four rectangles, so the action is not looked up and the bad value
    // goes unnoticed.
    EXPECT_NO_THROW(root->traverse(&nowhere, nullptr, &host));
    InteractivityVisitor unknown(150, 120, Interaction_UnknownInteraction, 0);
    EXPECT_THROW(root->traverse(&unknown, nullptr, &host), std::out_of_range);
    // 7 lies past the last bit of a vector, so the bounds-checked lookup throws just as it does
    // for the unknown action.
    InteractivityVisitor seven(150, 120, 7, 0);
    EXPECT_THROW(root->traverse(&seven, nullptr, &host), std::out_of_range);
    root->Release();
}

TEST(RuleTree, HitTestFollowsAMovingOverlayAndHiddenOnesAreNotHit)
{
    RuleTestHost host;
    auto *root = new RuleRootNode(nullptr);
    RCInteractivityScript *script = TaggingScript(5);
    // The destination moves from left 0 at time 0 to left 100 at time 1000, 10 wide throughout.
    // The point x = 5 is therefore inside at first and outside at the end, where 105 is inside.
    root->appendChild(new InterpolatedVideoOverlay(nullptr, 0, 0, 0, 1, 1, 0, 0, 10, 10, 1000, 0, 0, 1, 1, 100, 0, 10,
                                                   10, Vector("ActivateHotspot"), script));
    // Covers every point tested here, so any hit on it while "shown" is unset would turn the
    // expected miss at time 1000 into a hit.
    auto *hidden = new FlagTest("shown", 0);
    hidden->appendChild(new InteractivityRegion(0, 0, 1000, 1000, Vector("ActivateHotspot"), nullptr));
    root->appendChild(hidden);
    script->Release();

    EXPECT_EQ(HitTest(root, host, 5, 5, Interaction_DoublePrimaryClick, 0).tag, 5);
    EXPECT_FALSE(HitTest(root, host, 5, 5, Interaction_DoublePrimaryClick, 1000).hit);
    EXPECT_EQ(HitTest(root, host, 105, 5, Interaction_DoublePrimaryClick, 1000).tag, 5);
    host.globalVariables().setBool("shown", true);
    HitResult const r = HitTest(root, host, 105, 5, Interaction_DoublePrimaryClick, 1000);
    EXPECT_EQ(r.tag, 5);   // the later region is hit but has no script
    // 1000 is the width of the region now shown, while the script still comes from the overlay
    // beneath it.
    EXPECT_EQ(r.w, 1000u);
    root->Release();
}

TEST(InteractivityCommand, SetGlobalVariables)
{
    // Relative codes store position * 10000 / side: 50 * 10000 / 250 = 2000. Scaled codes map the
    // position onto the range first to second: 10 + (20 - 10) * 50 / 250 = 12. The plain integer
    // code takes first and ignores second.
    struct Case
    {
        std::int32_t code;
        std::int32_t first, second;
        std::uint32_t w, h, x, y;
        std::int32_t want;
    } const cases[] = {
        {SetVariableValueInteger, -7, 99, 0, 0, 0, 0, -7},
        {SetVariableClickrelativeHoriz, 0, 0, 250, 10, 50, 3, 2000},
        {SetVariableClickrelativeVert, 0, 0, 10, 400, 3, 100, 2500},
        {SetVariableClickrelativeHorizScaled, 10, 20, 250, 10, 50, 3, 12},
        {SetVariableClickrelativeVertScaled, 20, 10, 10, 100, 3, 50, 20 + static_cast<std::int32_t>(0xFFFFFFF6u * 50u / 100u)},
        // The product wraps at 2^32: 500000 * 10000 mod 2^32 = 705032704.
        {SetVariableClickrelativeHoriz, 0, 0, 1000000, 1, 500000, 0, 705032704 / 1000000},
        // A side of 0 gives 0.
        {SetVariableClickrelativeHoriz, 0, 0, 0, 10, 0, 0, 0},
        {SetVariableClickrelativeVert, 0, 0, 10, 0, 0, 0, 0},
        {SetVariableClickrelativeHorizScaled, 10, 20, 0, 10, 0, 0, 0},
        {SetVariableClickrelativeVertScaled, 10, 20, 10, 0, 0, 0, 0},
    };
    for (Case const &c : cases) {
        RuleTestHost host;
        // Preset so that a command which stores nothing is noticed; the cases with a side of 0
        // must really write 0.
        host.globalVariables().setInteger("v", 12345);
        SetGlobalVariableCommand command(c.code, "v", false, "", c.first, c.second);
        command.performAction(&host, nullptr, c.w, c.h, c.x, c.y);
        EXPECT_EQ(host.getGlobalVariableInteger("v"), c.want) << "code " << c.code << " w " << c.w;
    }

    RuleTestHost host;
    SetGlobalVariableCommand(SetVariableValueBool, "b", true, "", 0, 0).performAction(&host, nullptr, 1, 1, 0, 0);
    SetGlobalVariableCommand(SetVariableValueString, "s", true, "text", 0, 0).performAction(&host, nullptr, 1, 1, 0, 0);
    SetBoolControlFlagCommand("f", true).performAction(&host, nullptr, 1, 1, 0, 0);
    EXPECT_TRUE(host.getGlobalVariableBool("b"));
    EXPECT_EQ(host.getGlobalVariableString("s"), "text");
    EXPECT_TRUE(host.getGlobalVariableBool("f"));
    // "s" was stored as a string only, so reading it as an integer finds nothing and gives 0.
    EXPECT_EQ(host.getGlobalVariableInteger("s"), 0);   // the maps are separate
    SetBoolControlFlagCommand("f", false).performAction(&host, nullptr, 1, 1, 0, 0);
    EXPECT_FALSE(host.getGlobalVariableBool("f"));
    host.globalVariables().setInteger("n", 3);
    // This code must leave the variable alone although all the other arguments are filled in.
    SetGlobalVariableCommand(SetVariableNothing, "n", true, "x", 9, 9).performAction(&host, nullptr, 1, 1, 1, 1);
    EXPECT_EQ(host.getGlobalVariableInteger("n"), 3);
    // Setting variables stays within the host's variable store and makes no playback request.
    EXPECT_TRUE(host.calls.empty());
}

TEST(InteractivityCommand, CodesByName)
{
    EXPECT_EQ(SetGlobalVariableCodeByName("SetVariableValueBool"), SetVariableValueBool);
    EXPECT_EQ(SetGlobalVariableCodeByName("SetVariableClickrelativeVertScaled"), SetVariableClickrelativeVertScaled);
    EXPECT_EQ(SetGlobalVariableCodeByName("setvariablevaluebool"), SetVariableNothing);
    EXPECT_EQ(SetGlobalVariableCodeByName(nullptr), SetVariableNothing);
    EXPECT_EQ(PlayerControlCodeByName("BeginPlayback"), BeginPlayback);
    EXPECT_EQ(PlayerControlCodeByName("SeekPlaybackClickrelativeVert"), SeekPlaybackClickrelativeVert);
    // Unlike the variable codes, whose fallback does nothing, an unknown player control name falls
    // back to StopPlayback; the "Eject" case below shows it reaching the host as a stop.
    EXPECT_EQ(PlayerControlCodeByName("Rewind"), StopPlayback);
}

TEST(InteractivityCommand, PlayerStepStreamNavigationAndLinks)
{
    struct Case
    {
        // Owned by the case: the loop deletes it at the end of its pass, so each command may
        // appear in one case only.
        InteractivityCommand *command;
        std::uint32_t w, h, x, y;
        std::vector<std::string> want;
    };
    // Needs no host: the fake addresses are static, so this is the pointer that any RuleTestHost
    // names "Stream: 1".
    SampleProcessor *const stream1 = RuleTestHost::Fake(1);
    // An empty list means that no request may reach the host: a relative seek that works out to 0,
    // as with x = 0 or a height of 0, is dropped, and so is a command without a stream. Navigation
    // does send 0 0. Its large case gives 500000 * 10000 / 1000000 = 5000, with a product of
    // 5000000000 that would not fit in 32 bits.
    std::vector<Case> const cases = {
        {new PlayerControlCommand(BeginPlayback, 0), 1, 1, 0, 0, {"resume"}},
        {new PlayerControlCommand(PausePlayback, 0), 1, 1, 0, 0, {"pause"}},
        {new PlayerControlCommand(StopPlayback, 0), 1, 1, 0, 0, {"stop"}},
        {new PlayerControlCommand(PlayerControlCodeByName("Eject"), 0), 1, 1, 0, 0, {"stop"}},
        {new PlayerControlCommand(SeekPlaybackAbsolute, 4321), 1, 1, 0, 0, {"seek 4321"}},
        {new PlayerControlCommand(SeekPlaybackClickrelativeHoriz, 0), 250, 10, 50, 3, {"seek 2000"}},
        {new PlayerControlCommand(SeekPlaybackClickrelativeHoriz, 0), 250, 10, 0, 3, {}},
        {new PlayerControlCommand(SeekPlaybackClickrelativeVert, 0), 10, 400, 3, 100, {"seek 2500"}},
        {new PlayerControlCommand(SeekPlaybackClickrelativeVert, 0), 10, 0, 3, 0, {}},
        {new StepFramesCommand(0), 1, 1, 0, 0, {"step 0"}},
        {new StepFramesCommand(3), 1, 1, 0, 0, {"step 3"}},
        {new StreamEnableDisableCommand(stream1, true), 1, 1, 0, 0, {"enable Stream: 1"}},
        {new StreamEnableDisableCommand(stream1, false), 1, 1, 0, 0, {"disable Stream: 1"}},
        {new StreamEnableDisableCommand(nullptr, true), 1, 1, 0, 0, {}},
        // 64-bit products: no wrap at large positions.
        {new NavigationCommand(stream1), 250, 1000000, 50, 500000, {"navigate Stream: 1 2000 5000"}},
        {new NavigationCommand(stream1), 0, 0, 0, 0, {"navigate Stream: 1 0 0"}},
        {new NavigationCommand(nullptr), 1, 1, 0, 0, {}},
        {new OpenURLCommand("http://example.org/", ""), 1, 1, 0, 0, {"url http://example.org/ []"}},
        {new OpenURLCommand("a", "_blank"), 1, 1, 0, 0, {"url a [_blank]"}},
    };
    for (Case const &c : cases) {
        // A fresh host for each case, so calls starts empty and holds only this command's
        // requests.
        RuleTestHost host;
        c.command->performAction(&host, nullptr, c.w, c.h, c.x, c.y);
        EXPECT_EQ(host.calls, c.want) << (c.want.empty() ? std::string("nothing") : c.want[0]);
        c.command->performAction(nullptr, nullptr, c.w, c.h, c.x, c.y);   // no controller: nothing
        delete c.command;
    }
}

TEST(InteractivityCommand, ScriptRunsItsCommandsInOrderAndOwnsThem)
{
    RuleTestHost host;
    auto *script = new RCInteractivityScript;
    script->AddCommand(new PlayerControlCommand(PausePlayback, 0));
    // A null command is ignored, which is why three commands are counted after four calls.
    script->AddCommand(nullptr);
    script->AddCommand(new PlayerControlCommand(SeekPlaybackClickrelativeHoriz, 0));
    script->AddCommand(new StepFramesCommand(2));
    EXPECT_EQ(script->GetCommands().size(), 3u);
    // Each command gets the same click data, and only the seek uses it: 10 * 10000 / 100 = 1000.
    script->Run(&host, nullptr, 100, 100, 10, 20);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"pause", "seek 1000", "step 2"}));
    script->Release();   // the commands go with it (the leak checker of the sanitizer build sees the rest)
}

// Two threads walk the tree while a third switches the flag that decides whether the leaf is
// visited. A walk may find the flag either way, so zero or one leaf is right and the test fails
// only on more. The final values can be checked exactly because there is a single writer.
TEST(GlobalVariablesThreads, WritersAndFlagWalksShareOneLock)
{
    RuleTestHost host;
    auto *root = new RuleRootNode(nullptr);
    auto *test = new FlagTest("flag", 0);
    test->appendChild(new TestLeaf(1));
    root->appendChild(test);
    RCInteractivityScript *toggleOn = new RCInteractivityScript;
    toggleOn->AddCommand(new SetBoolControlFlagCommand("flag", true));
    // Writes an integer that the walkers read, so the integer map is used from several threads as
    // well as the flags.
    toggleOn->AddCommand(new SetGlobalVariableCommand(SetVariableClickrelativeHoriz, "x", false, "", 0, 0));
    RCInteractivityScript *toggleOff = new RCInteractivityScript;
    toggleOff->AddCommand(new SetBoolControlFlagCommand("flag", false));

    std::atomic<bool> stop{false};
    std::atomic<int> walks{0};
    std::vector<std::thread> walkers;
    for (int i = 0; i < 2; ++i)
        walkers.emplace_back([&] {
            while (!stop) {
                // One collector per walk, local to the thread; the tree and the host are what the
                // threads share.
                Collector c;
                root->traverse(&c, nullptr, &host);
                if (c.seen.size() > 1)
                    ADD_FAILURE() << "a leaf seen twice";
                (void)host.getGlobalVariableInteger("x");
                ++walks;
            }
        });
    std::thread writer([&] {
        for (std::uint32_t i = 0; i < 2000; ++i) {
            toggleOn->Run(&host, nullptr, 100, 100, i % 100, 0);
            host.globalVariables().setString("s", std::to_string(i));
            toggleOff->Run(&host, nullptr, 100, 100, 0, 0);
        }
    });
    writer.join();
    // Bounded: the walkers are asked to stop once the writer is done.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The writer may finish before a walker has completed a single walk. Waiting for the first one
    // keeps the check on walks from depending on scheduling, and the deadline keeps a stuck walker
    // from holding this loop forever.
    while (walks == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    // The walkers use root and host through references, so they must have ended before the tree is
    // released below.
    for (auto &t : walkers)
        t.join();
    EXPECT_GT(walks.load(), 0);
    // The writer's last pass has i = 1999 and ends with toggleOff, which fixes both the flag and
    // the string.
    EXPECT_FALSE(host.getGlobalVariableBool("flag"));
    EXPECT_EQ(host.getGlobalVariableString("s"), "1999");
    toggleOn->Release();
    toggleOff->Release();
    root->Release();
}
