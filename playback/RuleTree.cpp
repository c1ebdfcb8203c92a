/*
 * Implements the nodes of the rule tree and the way a walk passes through them. A container passes
 * the call to its children, a flag test first decides whether its subtree takes part, and a leaf
 * hands itself to the visitor. What a visitor then reads are values stored at construction, except
 * that an interpolated overlay works out its rectangles from the time passed in. Children and
 * scripts are held by reference count, while the decoder and sample processors are plain pointers
 * that must outlive their use through the tree.
 */
#include "playback/RuleTree.h"

#include "playback/InteractivityHost.h"
#include "playback/RCInteractivityScript.h"

#include <cstring>
#include <new>

InteractionVector const *InteractionVectorByName(char const *name)
{
    // Static, so the returned pointers stay valid after the call and callers must not free them.
    // The masks are bit sets: 0x03 sets bits 0 and 1, 0x02 only bit 1, 0x20 bit 5 and 0x40 bit 6.
    static InteractionVector const none;
    static InteractionVector const thumbnail(0x03);
    static InteractionVector const hotspot(0x02);
    static InteractionVector const primaryDrag(0x20);
    static InteractionVector const secondaryDrag(0x40);
    // The strings are lookup keys, so their exact spelling matters, "NoInterations" included:
    // markup using a key that was changed here would get null.
    static struct
    {
        char const *name;
        InteractionVector const *vector;
    } const table[] = {
        {"NoInterations", &none},          {"ActivateThumbnail", &thumbnail}, {"ActivateHotspot", &hotspot},
        {"PrimaryDrag", &primaryDrag},     {"SecondaryDrag", &secondaryDrag},
    };
    // strcmp must not be given a null pointer, so a missing name is answered like an unknown one.
    if (!name)
        return nullptr;
    for (auto const &entry : table)
        if (std::strcmp(entry.name, name) == 0)
            return entry.vector;
    // Null differs from the address of the empty vector: it lets the caller tell an unknown name
    // from a known one that answers no action.
    return nullptr;
}

void RuleContainer::traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                             InteractivityHost *controller)
{
    // Children run in the order they were appended. The loop takes no references and holds
    // iterators into the vector, so nothing may be appended during a walk.
    for (CompositeAndInteractivityRules *child : m_children)
        child->traverse(visitor, compositor, controller);
}

void RuleContainer::appendChild(CompositeAndInteractivityRules *child)
{
    if (!child)
        return;
    // push_back may have to allocate. The caller's reference already belongs to this container, so
    // on failure it is dropped before rethrowing; otherwise the child would leak. The caller must
    // not release it again.
    try {
        m_children.push_back(child);
    } catch (std::bad_alloc const &) {
        child->Release();
        throw;
    }
}

RuleContainer::~RuleContainer()
{
    // Each entry stands for one reference. Releasing the last one to a nested container destroys
    // it and so releases its own children in turn.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->Release();
}

FlagTest::FlagTest(std::string const &flagName, int testMode) : m_flagName(flagName), m_testMode(testMode) {}

bool FlagTest::passes(InteractivityHost *controller) const
{
    // Without a controller the flag counts as false, so mode 0 fails and mode 1 passes.
    bool const value = controller && controller->getGlobalVariableBool(m_flagName);
    // Any mode other than 0 inverts the test, not just 1.
    return m_testMode == 0 ? value : !value;
}

void FlagTest::traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                        InteractivityHost *controller)
{
    // The flag is read once, before the children are walked, so a change during the walk does not
    // cut it short. Nested tests combine as a logical AND.
    if (passes(controller))
        RuleContainer::traverse(visitor, compositor, controller);
}

void RuleLeaf::accept(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *, InteractivityHost *controller)
{
    visitor->visit(this, controller);
}

void RuleLeaf::traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                        InteractivityHost *controller)
{
    // Goes through the virtual accept, so a leaf that overrides accept also changes what a walk
    // does with it.
    accept(visitor, compositor, controller);
}

InteractivityRegion::InteractivityRegion(std::uint32_t left, std::uint32_t top, std::uint32_t width,
                                         std::uint32_t height, InteractionVector const &interactions,
                                         RCInteractivityScript *script)
    : m_left(left), m_top(top), m_width(width), m_height(height), m_interactions(interactions),
      m_script(ZEB::IPtr<RCInteractivityScript>::share(script))
{
}

InteractivityRegion::~InteractivityRegion() = default;

RCInteractivityScript *InteractivityRegion::getScript() const
{
    // The temporary copy takes its own reference and release() hands that one out, leaving the
    // node's reference in m_script untouched.
    return ZEB::IPtr<RCInteractivityScript>(m_script).release();
}

// The parameters give the source rectangle first, the members the destination first. All eight are
// plain 32-bit numbers, so a swapped pair would compile unnoticed.
VideoOverlay::VideoOverlay(SampleProcessor *processor, std::uint32_t srcLeft, std::uint32_t srcTop,
                           std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t destLeft,
                           std::uint32_t destTop, std::uint32_t destWidth, std::uint32_t destHeight,
                           InteractionVector const &interactions, RCInteractivityScript *script)
    : Overlay(processor), m_destLeft(destLeft), m_destTop(destTop), m_destWidth(destWidth), m_destHeight(destHeight),
      m_srcLeft(srcLeft), m_srcTop(srcTop), m_srcWidth(srcWidth), m_srcHeight(srcHeight),
      m_interactions(interactions), m_script(ZEB::IPtr<RCInteractivityScript>::share(script))
{
}

VideoOverlay::~VideoOverlay() = default;

RCInteractivityScript *VideoOverlay::getScript() const
{
    // Same hand-over of an extra reference as in InteractivityRegion::getScript.
    return ZEB::IPtr<RCInteractivityScript>(m_script).release();
}

std::uint32_t VideoOverlay::getDestLeft(std::uint32_t) { return m_destLeft; }
std::uint32_t VideoOverlay::getDestTop(std::uint32_t) { return m_destTop; }
std::uint32_t VideoOverlay::getDestWidth(std::uint32_t) { return m_destWidth; }
std::uint32_t VideoOverlay::getDestHeight(std::uint32_t) { return m_destHeight; }
std::uint32_t VideoOverlay::getSrcLeft(std::uint32_t) { return m_srcLeft; }
std::uint32_t VideoOverlay::getSrcTop(std::uint32_t) { return m_srcTop; }
std::uint32_t VideoOverlay::getSrcWidth(std::uint32_t) { return m_srcWidth; }
std::uint32_t VideoOverlay::getSrcHeight(std::uint32_t) { return m_srcHeight; }

TransparencyVideoOverlay::TransparencyVideoOverlay(SampleProcessor *processor,
                                                   std::string const &transparencyVariableName,
                                                   std::uint32_t srcLeft, std::uint32_t srcTop,
                                                   std::uint32_t srcWidth, std::uint32_t srcHeight,
                                                   std::uint32_t destLeft, std::uint32_t destTop,
                                                   std::uint32_t destWidth, std::uint32_t destHeight,
                                                   InteractionVector const &interactions,
                                                   RCInteractivityScript *script)
    : VideoOverlay(processor, srcLeft, srcTop, srcWidth, srcHeight, destLeft, destTop, destWidth, destHeight,
                   interactions, script),
      m_variableName(transparencyVariableName)
{
}

// The start rectangles live in the base class members and only the end rectangles are added here.
// The duration is the wrapped 32-bit difference read as signed: 1000 to 3000 gives 2000.
InterpolatedVideoOverlay::InterpolatedVideoOverlay(
    SampleProcessor *processor, std::uint32_t startTime, std::uint32_t startSrcLeft, std::uint32_t startSrcTop,
    std::uint32_t startSrcWidth, std::uint32_t startSrcHeight, std::uint32_t startDestLeft,
    std::uint32_t startDestTop, std::uint32_t startDestWidth, std::uint32_t startDestHeight, std::uint32_t endTime,
    std::uint32_t endSrcLeft, std::uint32_t endSrcTop, std::uint32_t endSrcWidth, std::uint32_t endSrcHeight,
    std::uint32_t endDestLeft, std::uint32_t endDestTop, std::uint32_t endDestWidth, std::uint32_t endDestHeight,
    InteractionVector const &interactions, RCInteractivityScript *script)
    : VideoOverlay(processor, startSrcLeft, startSrcTop, startSrcWidth, startSrcHeight, startDestLeft, startDestTop,
                   startDestWidth, startDestHeight, interactions, script),
      m_startTime(startTime), m_endTime(endTime), m_endDestLeft(endDestLeft), m_endDestTop(endDestTop),
      m_endDestWidth(endDestWidth), m_endDestHeight(endDestHeight), m_endSrcLeft(endSrcLeft),
      m_endSrcTop(endSrcTop), m_endSrcWidth(endSrcWidth), m_endSrcHeight(endSrcHeight),
      m_duration(static_cast<std::int32_t>(endTime - startTime))
{
}

// Linear between start and end. With times 1000 to 3000, a value going from 100 to 50 is 88 at
// time 1500: -50 * 500 / 2000 is -12 after truncation toward zero.
std::uint32_t InterpolatedVideoOverlay::interpolate(std::uint32_t start, std::uint32_t end, std::uint32_t time) const
{
    auto const t = static_cast<std::int32_t>(time);
    auto const t0 = static_cast<std::int32_t>(m_startTime);
    auto const t1 = static_cast<std::int32_t>(m_endTime);
    // Tested before the start, so with both times at 1000, time 1001 gives the end value and time
    // 1000 the start value.
    if (t > t1)
        return end;
    // The zero check also keeps the division below from dividing by zero.
    if (t < t0 || m_duration == 0)
        return start;
    // Signed and 64 bits wide, so a shrinking value gives a negative difference and the product
    // with the elapsed time cannot overflow.
    std::int64_t const difference = static_cast<std::int64_t>(end) - static_cast<std::int64_t>(start);
    // Formed in 32 bits as the times are, then widened.
    auto const elapsed = static_cast<std::int64_t>(static_cast<std::int32_t>(time - m_startTime));
    // Multiplies before dividing: 500 / 2000 on its own would truncate to 0 and the overlay would
    // not move until the end.
    std::int64_t const step = difference * elapsed / m_duration;
    // A negative step wraps when cast, and the unsigned addition wraps it back: 100 plus the cast
    // of -12 is 88.
    return start + static_cast<std::uint32_t>(step);
}

// Each getter pairs the base class's start value with the matching end value, and each is
// interpolated and rounded on its own.
std::uint32_t InterpolatedVideoOverlay::getDestLeft(std::uint32_t t) { return interpolate(m_destLeft, m_endDestLeft, t); }
std::uint32_t InterpolatedVideoOverlay::getDestTop(std::uint32_t t) { return interpolate(m_destTop, m_endDestTop, t); }
std::uint32_t InterpolatedVideoOverlay::getDestWidth(std::uint32_t t)
{
    return interpolate(m_destWidth, m_endDestWidth, t);
}
std::uint32_t InterpolatedVideoOverlay::getDestHeight(std::uint32_t t)
{
    return interpolate(m_destHeight, m_endDestHeight, t);
}
std::uint32_t InterpolatedVideoOverlay::getSrcLeft(std::uint32_t t) { return interpolate(m_srcLeft, m_endSrcLeft, t); }
std::uint32_t InterpolatedVideoOverlay::getSrcTop(std::uint32_t t) { return interpolate(m_srcTop, m_endSrcTop, t); }
std::uint32_t InterpolatedVideoOverlay::getSrcWidth(std::uint32_t t) { return interpolate(m_srcWidth, m_endSrcWidth, t); }
std::uint32_t InterpolatedVideoOverlay::getSrcHeight(std::uint32_t t)
{
    return interpolate(m_srcHeight, m_endSrcHeight, t);
}

bool ThumbnailVideoOverlay::SourceRectangle(std::uint32_t width, std::uint32_t height, std::uint32_t image,
                                            std::uint32_t numImages, std::uint32_t &srcLeft, std::uint32_t &srcTop,
                                            std::uint32_t &srcWidth, std::uint32_t &srcHeight)
{
    if (numImages == 0 || image >= numImages)
        return false;
    // Whole rows only: 100 rows for 3 pictures give 33 each, and the one left over belongs to no
    // picture.
    std::uint32_t const pictureHeight = height / numImages;
    // Checked before 6 is subtracted below, since the unsigned result would wrap to a huge size. A
    // size of 7 still leaves 1 pixel.
    if (width <= 6 || pictureHeight <= 6)
        return false;
    // A strip of 106 x 300 with 3 pictures gives picture 0 left 3, top 203, width 100 and height
    // 94; picture 2 gets top 3.
    srcLeft = 3;
    // Bitmap rows run from the bottom, so picture 0 (the strip's top) is the last block of rows.
    srcTop = (numImages - image - 1) * pictureHeight + 3;
    srcWidth = width - 6;
    srcHeight = pictureHeight - 6;
    return true;
}

// The geometry reference is an additional one: unlike with appendChild, the caller keeps its own
// and still has to release it.
SphericalOverlay::SphericalOverlay(SampleProcessor *processor, std::int32_t lens, ProjectionGeometry *geometry,
                                   std::uint16_t site)
    : Overlay(processor), m_lens(lens), m_geometry(geometry), m_site(site)
{
}

// The interaction vector is left at its default, with no bit set, so an audio overlay answers no
// mouse action.
AudioOverlay::AudioOverlay(SampleProcessor *processor, std::uint32_t blockValue, std::uint16_t channels,
                           std::uint16_t bitsPerSample)
    : Overlay(processor), m_blockValue(blockValue), m_channels(channels), m_bitsPerSample(bitsPerSample)
{
}

// The name is copied, so the caller's string need not outlive the node; the position is stored
// unchanged.
ViewPortDecorator::ViewPortDecorator(SampleProcessor *processor, std::string const &name, std::uint32_t x,
                                     std::uint32_t y)
    : Overlay(processor), m_x(x), m_y(y), m_name(name)
{
}

ViewPortControl::ViewPortControl(SampleProcessor *processor, std::string const &name)
    : Overlay(processor), m_name(name)
{
}
