#pragma once
// The rule tree: what a presentation shows, where, and how it answers the mouse. Built once by
// the control-stream parser from one control sample, then only read; the compositors and the
// mouse-action thread walk the same tree at once, changing nothing but reference counts.
// A walk is traverse() on the root: every leaf under a passing path is handed to the visitor
// once, depth first, in document order; containers are never handed over.
#include "playback/ProjectionGeometry.h"
#include "playback/RefCountedObject.h"

#include <boost/intrusive_ptr.hpp>

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

class CompositeAndInteractivityRules;
class ControlStreamDecoder;
class InteractivityHost;
class RCInteractivityScript;
class SampleCompositor;
class SampleProcessor;

// Bit n set: the node answers mouse action n (Interaction_* codes below 7).
using InteractionVector = std::bitset<7>;

// The vector the markup names ("NoInterations", "ActivateThumbnail", "ActivateHotspot",
// "PrimaryDrag", "SecondaryDrag"; exact comparison); null for any other name.
InteractionVector const *InteractionVectorByName(char const *name);

// Visitors are plain objects on the stack of one walk; they tell leaves apart by dynamic_cast.
class CompositeAndInteractivityTreeVisitor
{
public:
    virtual ~CompositeAndInteractivityTreeVisitor() = default;
    virtual void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) = 0;
};

class CompositeAndInteractivityRules : public RefCountedObject
{
public:
    virtual void accept(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                        InteractivityHost *controller) = 0;
    virtual void traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                          InteractivityHost *controller) = 0;

protected:
    ~CompositeAndInteractivityRules() override = default;
};

class RuleContainer : public CompositeAndInteractivityRules
{
public:
    RuleContainer() = default;

    void accept(CompositeAndInteractivityTreeVisitor *, SampleCompositor *, InteractivityHost *) override {}
    void traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                  InteractivityHost *controller) override;

    // Takes over the caller's reference; null is ignored. Only the parser appends.
    void appendChild(CompositeAndInteractivityRules *child);
    std::vector<CompositeAndInteractivityRules *> const &getChildren() const { return m_children; }

protected:
    // Releases the children from the last to the first.
    ~RuleContainer() override;

private:
    std::vector<CompositeAndInteractivityRules *> m_children;
};

class RuleRootNode : public RuleContainer
{
public:
    explicit RuleRootNode(ControlStreamDecoder *decoder) : m_decoder(decoder) {}
    // The decoder that built the tree (not owned): the compositors ask it for the newest tree.
    ControlStreamDecoder *getDecoder() const { return m_decoder; }

protected:
    ~RuleRootNode() override = default;

private:
    ControlStreamDecoder *m_decoder;
};

// Walks its children only while the boolean global variable holds the tested value.
class FlagTest : public RuleContainer
{
public:
    // testMode 0: show when the flag is true; 1: when it is false (an absent flag is false).
    FlagTest(std::string const &flagName, int testMode);
    void traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                  InteractivityHost *controller) override;
    bool passes(InteractivityHost *controller) const;
    std::string const &getFlagName() const { return m_flagName; }
    int getTestMode() const { return m_testMode; }

protected:
    ~FlagTest() override = default;

private:
    std::string m_flagName;
    int m_testMode;
};

// Leaves: accept and traverse both hand the node to the visitor.
class RuleLeaf : public CompositeAndInteractivityRules
{
public:
    void accept(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                InteractivityHost *controller) override;
    void traverse(CompositeAndInteractivityTreeVisitor *visitor, SampleCompositor *compositor,
                  InteractivityHost *controller) override;

protected:
    ~RuleLeaf() override = default;
};

// A hit region: seen only by the hit-test visitor.
class InteractivityRegion : public RuleLeaf
{
public:
    // Adds a reference to the script when there is one.
    InteractivityRegion(std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height,
                        InteractionVector const &interactions, RCInteractivityScript *script);
    std::uint32_t getLeft() const { return m_left; }
    std::uint32_t getTop() const { return m_top; }
    std::uint32_t getWidth() const { return m_width; }
    std::uint32_t getHeight() const { return m_height; }
    InteractionVector const &getInteractionVector() const { return m_interactions; }
    // With a reference for the caller; null when none.
    RCInteractivityScript *getScript() const;

protected:
    ~InteractivityRegion() override;

private:
    std::uint32_t m_left, m_top, m_width, m_height;
    InteractionVector m_interactions;
    ZEB::IPtr<RCInteractivityScript> m_script;
};

class Overlay : public RuleLeaf
{
public:
    // The processor of the stream that feeds the overlay: not owned, may be null.
    SampleProcessor *getProcessor() const { return m_processor; }

protected:
    explicit Overlay(SampleProcessor *processor) : m_processor(processor) {}
    ~Overlay() override = default;

private:
    SampleProcessor *m_processor;
};

// Blends the source rectangle of its stream's bitmap into the destination rectangle of the frame.
// The getters take the presentation time in ms; a plain overlay ignores it.
class VideoOverlay : public Overlay
{
public:
    // Adds a reference to the script when there is one.
    VideoOverlay(SampleProcessor *processor, std::uint32_t srcLeft, std::uint32_t srcTop, std::uint32_t srcWidth,
                 std::uint32_t srcHeight, std::uint32_t destLeft, std::uint32_t destTop, std::uint32_t destWidth,
                 std::uint32_t destHeight, InteractionVector const &interactions, RCInteractivityScript *script);

    virtual std::uint32_t getDestLeft(std::uint32_t time);
    virtual std::uint32_t getDestTop(std::uint32_t time);
    virtual std::uint32_t getDestWidth(std::uint32_t time);
    virtual std::uint32_t getDestHeight(std::uint32_t time);
    virtual std::uint32_t getSrcLeft(std::uint32_t time);
    virtual std::uint32_t getSrcTop(std::uint32_t time);
    virtual std::uint32_t getSrcWidth(std::uint32_t time);
    virtual std::uint32_t getSrcHeight(std::uint32_t time);

    InteractionVector const &getInteractionVector() const { return m_interactions; }
    // With a reference for the caller; null when none.
    RCInteractivityScript *getScript() const;

protected:
    ~VideoOverlay() override;

    std::uint32_t m_destLeft, m_destTop, m_destWidth, m_destHeight;
    std::uint32_t m_srcLeft, m_srcTop, m_srcWidth, m_srcHeight;

private:
    InteractionVector m_interactions;
    ZEB::IPtr<RCInteractivityScript> m_script;
};

// Opacity from an integer global variable (the compositor limits it to 0..255).
class TransparencyVideoOverlay : public VideoOverlay
{
public:
    TransparencyVideoOverlay(SampleProcessor *processor, std::string const &transparencyVariableName,
                             std::uint32_t srcLeft, std::uint32_t srcTop, std::uint32_t srcWidth,
                             std::uint32_t srcHeight, std::uint32_t destLeft, std::uint32_t destTop,
                             std::uint32_t destWidth, std::uint32_t destHeight, InteractionVector const &interactions,
                             RCInteractivityScript *script);
    virtual std::string const &getTransparencyVariableName() const { return m_variableName; }

protected:
    ~TransparencyVideoOverlay() override = default;

private:
    std::string m_variableName;
};

// Moves from its start rectangles at the start time to its end rectangles at the end time
// (times compared as signed 32-bit numbers). Equal times give the start rectangles.
class InterpolatedVideoOverlay : public VideoOverlay
{
public:
    InterpolatedVideoOverlay(SampleProcessor *processor, std::uint32_t startTime, std::uint32_t startSrcLeft,
                             std::uint32_t startSrcTop, std::uint32_t startSrcWidth, std::uint32_t startSrcHeight,
                             std::uint32_t startDestLeft, std::uint32_t startDestTop, std::uint32_t startDestWidth,
                             std::uint32_t startDestHeight, std::uint32_t endTime, std::uint32_t endSrcLeft,
                             std::uint32_t endSrcTop, std::uint32_t endSrcWidth, std::uint32_t endSrcHeight,
                             std::uint32_t endDestLeft, std::uint32_t endDestTop, std::uint32_t endDestWidth,
                             std::uint32_t endDestHeight, InteractionVector const &interactions,
                             RCInteractivityScript *script);

    std::uint32_t getDestLeft(std::uint32_t time) override;
    std::uint32_t getDestTop(std::uint32_t time) override;
    std::uint32_t getDestWidth(std::uint32_t time) override;
    std::uint32_t getDestHeight(std::uint32_t time) override;
    std::uint32_t getSrcLeft(std::uint32_t time) override;
    std::uint32_t getSrcTop(std::uint32_t time) override;
    std::uint32_t getSrcWidth(std::uint32_t time) override;
    std::uint32_t getSrcHeight(std::uint32_t time) override;

    std::uint32_t getStartTime() const { return m_startTime; }
    std::uint32_t getEndTime() const { return m_endTime; }

protected:
    ~InterpolatedVideoOverlay() override = default;

private:
    std::uint32_t interpolate(std::uint32_t start, std::uint32_t end, std::uint32_t time) const;

    std::uint32_t m_startTime, m_endTime;
    std::uint32_t m_endDestLeft, m_endDestTop, m_endDestWidth, m_endDestHeight;
    std::uint32_t m_endSrcLeft, m_endSrcTop, m_endSrcWidth, m_endSrcHeight;
    std::int32_t m_duration;
};

// One picture of a strip of thumbnails stacked vertically in a video stream's frames, drawn as a
// plain video overlay.
class ThumbnailVideoOverlay : public VideoOverlay
{
public:
    // The source rectangle of picture `image` of `numImages` in a strip of width x height pixels
    // (the picture without a 3-pixel border; rows counted from the bottom as the bitmap counts
    // them). False, outputs untouched, when numImages is 0, image is not below numImages, or the
    // width or a picture's height is 6 pixels or less.
    static bool SourceRectangle(std::uint32_t width, std::uint32_t height, std::uint32_t image,
                                std::uint32_t numImages, std::uint32_t &srcLeft, std::uint32_t &srcTop,
                                std::uint32_t &srcWidth, std::uint32_t &srcHeight);

    ThumbnailVideoOverlay(SampleProcessor *processor, std::uint32_t srcLeft, std::uint32_t srcTop,
                          std::uint32_t srcWidth, std::uint32_t srcHeight, std::uint32_t destLeft,
                          std::uint32_t destTop, std::uint32_t destWidth, std::uint32_t destHeight,
                          InteractionVector const &interactions, RCInteractivityScript *script)
        : VideoOverlay(processor, srcLeft, srcTop, srcWidth, srcHeight, destLeft, destTop, destWidth, destHeight,
                       interactions, script)
    {
    }

protected:
    ~ThumbnailVideoOverlay() override = default;
};

// A lens image sent to the host under its site with its projection geometry.
class SphericalOverlay : public Overlay
{
public:
    // Adds a reference to the geometry.
    SphericalOverlay(SampleProcessor *processor, std::int32_t lens, ProjectionGeometry *geometry,
                     std::uint16_t site);
    std::int32_t getLens() const { return m_lens; }
    boost::intrusive_ptr<ProjectionGeometry> const &getGeometry() const { return m_geometry; }
    std::uint16_t getSite() const { return m_site; }

protected:
    ~SphericalOverlay() override = default;

private:
    std::int32_t m_lens;
    boost::intrusive_ptr<ProjectionGeometry> m_geometry;
    std::uint16_t m_site;
};

// Its stream's sample becomes the audio output. The getters give the audio format copied at
// creation (block value, bits per sample, channels); the others give 0.
class AudioOverlay : public Overlay
{
public:
    AudioOverlay(SampleProcessor *processor, std::uint32_t blockValue, std::uint16_t channels,
                 std::uint16_t bitsPerSample);

    virtual std::uint32_t getDestLeft(std::uint32_t) { return m_blockValue; }
    virtual std::uint32_t getDestTop(std::uint32_t) { return m_bitsPerSample; }
    virtual std::uint32_t getDestWidth(std::uint32_t) { return m_channels; }

    std::uint32_t getBlockValue() const { return m_blockValue; }
    std::uint16_t getChannels() const { return m_channels; }
    std::uint16_t getBitsPerSample() const { return m_bitsPerSample; }
    InteractionVector const &getInteractionVector() const { return m_interactions; }

protected:
    ~AudioOverlay() override = default;

private:
    std::uint32_t m_blockValue;
    std::uint16_t m_channels;
    std::uint16_t m_bitsPerSample;
    InteractionVector m_interactions;
};

// A named decoration the host draws at x, y.
class ViewPortDecorator : public Overlay
{
public:
    ViewPortDecorator(SampleProcessor *processor, std::string const &name, std::uint32_t x, std::uint32_t y);
    std::uint32_t getXPos() const { return m_x; }
    std::uint32_t getYPos() const { return m_y; }
    std::string const &getName() const { return m_name; }

protected:
    ~ViewPortDecorator() override = default;

private:
    std::uint32_t m_x;
    std::uint32_t m_y;
    std::string m_name;
};

// A sample for the host's viewport control of that name.
class ViewPortControl : public Overlay
{
public:
    ViewPortControl(SampleProcessor *processor, std::string const &name);
    std::string const &getName() const { return m_name; }

protected:
    ~ViewPortControl() override = default;

private:
    std::string m_name;
};

// For boost::intrusive_ptr over tree nodes.
inline void intrusive_ptr_add_ref(CompositeAndInteractivityRules *node) { node->AddRef(); }
inline void intrusive_ptr_release(CompositeAndInteractivityRules *node) { node->Release(); }
