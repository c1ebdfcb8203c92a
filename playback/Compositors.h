#pragma once
// The video and audio compositors and the visitors they walk the rule tree with. Lens images go
// straight to the host's video surface, one RenderData per lens; only flat overlays are blended
// into a frame bitmap for the video render queue, so a presentation of lenses allocates no
// bitmap per frame.
#include "playback/CompositionHost.h"
#include "playback/RuleTree.h"
#include "playback/SampleCompositor.h"
#include "playback/ZEBInterfaces.h"

#include <boost/intrusive_ptr.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <vector>

class Controller;
class DecodePool;
class ControlStreamDecoder;
class RCBitmap;
class RCSample;
class RCPartialDecodeHint;
class SampleProcessor;

// The decoder's newest tree with one reference for the caller, or null when it has none.
RuleRootNode *TakeNewestRuleTree(ControlStreamDecoder *decoder);
// The processor as the control-stream decoder it is, or null.
ControlStreamDecoder *AsControlStreamDecoder(SampleProcessor *processor);

class VideoCompositionVisitor : public CompositeAndInteractivityTreeVisitor
{
public:
    VideoCompositionVisitor(std::uint32_t time, std::uint32_t height, std::uint32_t width, std::uint16_t frameDepth,
                            bool partialDecode, CompositionHost *presentation);
    ~VideoCompositionVisitor() override;
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) override;
    // The frame bitmap with one reference for the caller, or null when no flat overlay was met.
    RCBitmap *takeOutput();
    // Before the walk of tree: the lens decodes it will need, made side by side on the pool.
    // Each lens overlay's site surface and hint are asked for here, and its visit uses them;
    // what is decoded stays with the processors, whose getSample in the walk delivers it and
    // writes its lines, so the walk renders and logs in document order as before.
    void decodeLensesAhead(RuleRootNode *tree, SampleCompositor *compositor, InteractivityHost *host,
                           DecodePool &pool);
    // The sample key each lens processor last handed out, kept by the compositor across
    // compositions; the walk notes whether any of them changed.
    void trackHandedKeys(std::map<SampleProcessor const *, std::uint32_t> *keys) { m_handedKeys = keys; }
    bool handedNew() const { return m_handedNew; }

private:
    struct AheadSite
    {
        ZEB::IPtr<ZEB::IVideoSurface> surface;
        ZEB::IPtr<RCPartialDecodeHint> hint;
    };

    static void render(void *self, RCSample *sample, long time);
    void ensureOutput();

    std::uint32_t m_time;
    ZEB::IPtr<RCBitmap> m_output;
    std::uint32_t m_height;
    std::uint32_t m_width;
    std::uint16_t m_frameDepth;
    std::uint16_t m_site;
    ZEB::IPtr<ZEB::IVideoSurface> m_siteSurface;
    boost::intrusive_ptr<ProjectionGeometry> m_geometry;
    bool m_partialDecode;
    CompositionHost *m_presentation;
    std::map<SphericalOverlay const *, AheadSite> m_ahead;
    // Processors holding a decode made ahead; what the walk did not take is dropped at the end.
    std::vector<SampleProcessor *> m_prepared;
    SampleProcessor *m_processor = nullptr;  // the lens overlay's being visited
    std::map<SampleProcessor const *, std::uint32_t> *m_handedKeys = nullptr;
    bool m_handedNew = false;
};

class AudioCompositionVisitor : public CompositeAndInteractivityTreeVisitor
{
public:
    explicit AudioCompositionVisitor(std::uint32_t time);
    ~AudioCompositionVisitor() override;
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) override;
    RCSample *takeSample();

private:
    std::uint32_t m_time;
    ZEB::IPtr<RCSample> m_sample;
};

class NextSampleTimeVisitor : public CompositeAndInteractivityTreeVisitor
{
public:
    NextSampleTimeVisitor(long queryTime, int direction, int mode)
        : m_bestTime(-1), m_queryTime(queryTime), m_found(false), m_direction(direction), m_mode(mode)
    {
    }
    bool found() const { return m_found; }
    long bestTime() const { return m_bestTime; }

protected:
    long m_bestTime;
    long m_queryTime;
    bool m_found;
    int m_direction;
    int m_mode;
};

// Mode 2: the latest sample time among the video and lens overlays' streams.
class VideoNextSampleTimeVisitor : public NextSampleTimeVisitor
{
public:
    explicit VideoNextSampleTimeVisitor(int mode = 2) : NextSampleTimeVisitor(0x7FFFFFFF, 2, mode) {}
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) override;
};

// The earliest sample time among the audio overlays' streams, by direction from the query time.
class AudioNextSampleTimeVisitor : public NextSampleTimeVisitor
{
public:
    AudioNextSampleTimeVisitor(long queryTime, int direction) : NextSampleTimeVisitor(queryTime, direction, 0) {}
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *controller) override;
};

class VideoSampleCompositor : public SampleCompositor
{
public:
    // startThread 1: the thread starts once the object is complete. The controller is the host
    // of both the loop and the composition.
    VideoSampleCompositor(Controller *controller, CompositionHost *composition, int startThread);
    ~VideoSampleCompositor() override;

    long nextCompositionTime(long now, unsigned long *prepTime, bool *late) override;
    RCSample *compose(long time) override;
    bool PutSampleOnRenderQueue(long time, RCSample *sample, long lateness, OSIndependentEvent *unblock) override;
    void afterComposition() override;
    bool handedOutNew() override { return m_handedNew; }
    // The common loop; what still decodes ahead is given up when it ends.
    void CompositorThreadProc() override;

    // Takes the decoder's newest tree when it has one (a changed tree forces a recomposition).
    void refreshRuleTree() override;
    // The tree composed now, or null.
    ZEB::IPtr<RuleRootNode> ruleTree();

protected:
    // Jobs of the decodes ahead, when they wait, for about the length of a rest.
    bool helpWhileResting() override;

private:
    // Playing forward, the lens frames after the ones due at time decode on the pool while this
    // frame shows, so that each is ready when its time comes; further: the frames after those
    // that are due and still decoding.
    void decodeNextAhead(RuleRootNode *tree, long time, bool further);
    void discardAheads();
    // Whether the composition just made skipped no frame, was done before the next frames were
    // due, and no decode begun ahead was given up unused since the last one.
    bool keptUp(RuleRootNode *tree, long now);

    // Compositions in a row that kept up, before frames are decoded ahead again.
    static constexpr int kInTimeBeforeAhead = 2;
    int m_compositionsInTime = 0;              // compositor thread only
    std::uint64_t m_aheadsDroppedSeen = 0;     // compositor thread only
    std::uint32_t m_lastKey = 0xFFFFFFFFu;     // the lens frames composed last, compositor thread
    std::uint32_t m_framePeriod = 0;           // ms, 0 while unknown; compositor thread

    CompositionHost *m_composition;
    std::shared_ptr<DecodePool> m_decodePool;
    std::set<SampleProcessor *> m_aheadHolders;  // compositor thread, or after it ended
    std::map<SampleProcessor const *, std::uint32_t> m_handedKeys;  // compositor thread only
    bool m_handedNew = false;
};

class AudioSampleCompositor : public SampleCompositor
{
public:
    AudioSampleCompositor(Controller *controller, CompositionHost *composition, int startThread);
    ~AudioSampleCompositor() override;

    // Raises its own thread's priority (best effort), then runs the common loop.
    void CompositorThreadProc() override;
    long nextCompositionTime(long now, unsigned long *prepTime, bool *late) override;
    RCSample *compose(long time) override;
    bool PutSampleOnRenderQueue(long time, RCSample *sample, long lateness, OSIndependentEvent *unblock) override;
    void reset() override;
    virtual void compositeSamples();

    void refreshRuleTree() override;
    ZEB::IPtr<RuleRootNode> ruleTree();

private:
    CompositionHost *m_composition;
    std::int32_t m_cursor;
    bool m_running;
    PlayState m_lastSeenState;
};
