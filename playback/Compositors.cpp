#include "playback/Compositors.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/DecodePool.h"
#include "playback/InteractivityHost.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/RCSample.h"
#include "playback/SampleProcessor.h"

#include <algorithm>
#include <chrono>
#include <new>

// Visitors.

VideoCompositionVisitor::VideoCompositionVisitor(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                                 std::uint16_t frameDepth, bool partialDecode,
                                                 CompositionHost *presentation)
    : m_time(time),
      m_height(height),
      m_width(width),
      m_frameDepth(frameDepth),
      m_site(0),
      m_partialDecode(partialDecode),
      m_presentation(presentation)
{
}

VideoCompositionVisitor::~VideoCompositionVisitor()
{
    for (SampleProcessor *processor : m_prepared)
        processor->discardPrepared();
}

RCBitmap *VideoCompositionVisitor::takeOutput()
{
    return m_output.release();
}

void VideoCompositionVisitor::ensureOutput()
{
    if (m_output)
        return;
    m_output = ZEB::IPtr<RCBitmap>::adopt(RCBitmap::CreateRCBitmap(m_height, m_width, m_frameDepth, m_time));
    m_output->ResetEndTime(local::kNoTime);
}

// The processor lends the sample; RenderData takes over a reference of its own.
void VideoCompositionVisitor::render(void *arg, RCSample *sample, long time)
{
    auto *self = static_cast<VideoCompositionVisitor *>(arg);
    if (!sample) {
        if (self->m_siteSurface)
            self->m_siteSurface->ClearDisplay(self->m_site);
        return;
    }
    if (self->m_siteSurface && self->m_geometry) {
        std::uint32_t const key = self->m_processor ? self->m_processor->getOutputKey() : local::kNoTime;
        if (self->m_handedKeys && self->m_processor) {
            auto handed = self->m_handedKeys->find(self->m_processor);
            if (handed == self->m_handedKeys->end() || handed->second != key) {
                self->m_handedNew = true;
                (*self->m_handedKeys)[self->m_processor] = key;
            }
        }
        sample->AddRef();
        self->m_siteSurface->RenderFrameData(self->m_site, static_cast<unsigned long>(time), key, sample,
                                             self->m_geometry);
    }
}

namespace {

ZEB::IPtr<ZEB::IVideoSurface> SiteSurface(CompositionHost *presentation, std::uint16_t site)
{
    if (!presentation)
        return ZEB::IPtr<ZEB::IVideoSurface>();
    ZEB::IPtr<ZEB::IVideoSurface> surface = presentation->getVideoSurface();
    if (!surface)
        return surface;
    return surface->getVideoSite(site);
}

// A processor's sample, with the reference it comes with.
ZEB::IPtr<RCSample> SampleAt(SampleProcessor *processor, std::uint32_t time)
{
    return ZEB::IPtr<RCSample>::adopt(processor->getSample(time, nullptr, nullptr, nullptr));
}

// The site surface serves the render callback for one overlay only.
struct SiteSurfaceScope {
    ZEB::IPtr<ZEB::IVideoSurface> &surface;
    ~SiteSurfaceScope() { surface.reset(); }
};

// The lens overlays of a walk with a processor, in document order.
class LensOverlays : public CompositeAndInteractivityTreeVisitor
{
public:
    void visit(CompositeAndInteractivityRules *node, InteractivityHost *) override
    {
        auto *spherical = dynamic_cast<SphericalOverlay *>(node);
        if (spherical && spherical->getProcessor())
            overlays.push_back(spherical);
    }
    std::vector<SphericalOverlay *> overlays;
};

void UpdateEndTime(RCBitmap *output, RCSample *sample)
{
    std::uint32_t const end = output->GetEndTime();
    if (end == local::kNoTime || sample->GetEndTime() < end)
        output->ResetEndTime(sample->GetEndTime());
}

}  // namespace

void VideoCompositionVisitor::decodeLensesAhead(RuleRootNode *tree, SampleCompositor *compositor,
                                                InteractivityHost *host, DecodePool &pool)
{
    LensOverlays lenses;
    tree->traverse(&lenses, compositor, host);
    DecodeJobs jobs;
    for (SphericalOverlay *overlay : lenses.overlays) {
        SampleProcessor *processor = overlay->getProcessor();
        // A processor under two overlays decodes for the second in the walk, as it would have.
        if (m_ahead.count(overlay) ||
            std::find(m_prepared.begin(), m_prepared.end(), processor) != m_prepared.end())
            continue;
        try {
            AheadSite site;
            site.surface = SiteSurface(m_presentation, overlay->getSite());
            site.hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(
                site.surface && m_partialDecode ? site.surface->getPartialDecodeHint(overlay->getSite()) : nullptr);
            m_prepared.push_back(processor);
            processor->prepareSample(m_time, site.hint.get(), jobs);
            m_ahead.emplace(overlay, std::move(site));
        } catch (...) {
            // Left to the walk, which meets the same failure at this overlay's turn.
        }
    }
    pool.Run(jobs.size(), [&jobs](std::size_t i) { jobs[i](); });
}

void VideoCompositionVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *controller)
{
    if (auto *transparent = dynamic_cast<TransparencyVideoOverlay *>(node)) {
        ensureOutput();
        SampleProcessor *processor = transparent->getProcessor();
        if (!processor)
            return;
        ZEB::IPtr<RCSample> sample = SampleAt(processor, m_time);
        if (!sample)
            return;
        long opacity = controller ? controller->getGlobalVariableInteger(transparent->getTransparencyVariableName()) : 0;
        opacity = opacity < 0 ? 0 : opacity > 255 ? 255 : opacity;
        if (auto *bitmap = dynamic_cast<RCBitmap *>(sample.get()))
            m_output->Composite(bitmap, transparent->getSrcLeft(m_time), transparent->getSrcTop(m_time),
                                transparent->getSrcWidth(m_time), transparent->getSrcHeight(m_time),
                                transparent->getDestLeft(m_time), transparent->getDestTop(m_time),
                                transparent->getDestWidth(m_time), transparent->getDestHeight(m_time),
                                static_cast<unsigned char>(opacity));
        UpdateEndTime(m_output.get(), sample.get());
        return;
    }
    if (auto *video = dynamic_cast<VideoOverlay *>(node)) {
        ensureOutput();
        SampleProcessor *processor = video->getProcessor();
        if (!processor)
            return;
        ZEB::IPtr<RCSample> sample = SampleAt(processor, m_time);
        if (!sample)
            return;
        if (auto *bitmap = dynamic_cast<RCBitmap *>(sample.get()))
            m_output->Composite(bitmap, video->getSrcLeft(m_time), video->getSrcTop(m_time),
                                video->getSrcWidth(m_time), video->getSrcHeight(m_time), video->getDestLeft(m_time),
                                video->getDestTop(m_time), video->getDestWidth(m_time), video->getDestHeight(m_time));
        UpdateEndTime(m_output.get(), sample.get());
        return;
    }
    if (auto *spherical = dynamic_cast<SphericalOverlay *>(node)) {
        SampleProcessor *processor = spherical->getProcessor();
        if (!processor)
            return;
        m_site = spherical->getSite();
        m_geometry = spherical->getGeometry();
        ZEB::IPtr<RCPartialDecodeHint> hint;
        auto ahead = m_ahead.find(spherical);
        if (ahead != m_ahead.end()) {
            m_siteSurface = std::move(ahead->second.surface);
            hint = std::move(ahead->second.hint);
            m_ahead.erase(ahead);
        } else {
            m_siteSurface = SiteSurface(m_presentation, m_site);
            hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(
                m_siteSurface && m_partialDecode ? m_siteSurface->getPartialDecodeHint(m_site) : nullptr);
        }
        SiteSurfaceScope scope{m_siteSurface};
        m_processor = processor;
        auto direct = ZEB::IPtr<RCSample>::adopt(
            processor->getSample(m_time, hint.get(), this, &VideoCompositionVisitor::render));
        if (direct)
            render(this, direct.get(), m_time);
        m_processor = nullptr;
        return;
    }
    if (auto *decorator = dynamic_cast<ViewPortDecorator *>(node)) {
        SampleProcessor *processor = decorator->getProcessor();
        if (!processor)
            return;
        ZEB::IPtr<RCSample> sample = SampleAt(processor, m_time);
        ZEB::IPtr<ZEB::IVideoSurface> surface = SiteSurface(m_presentation, m_site);
        if (surface) {
            if (sample)
                surface->RenderViewPortOverlay(decorator->getName(), sample.get(), decorator->getXPos(),
                                               decorator->getYPos(), m_time);
            else
                surface->ClearViewPortOverlay(decorator->getName());
        }
        return;
    }
    if (auto *control = dynamic_cast<ViewPortControl *>(node)) {
        SampleProcessor *processor = control->getProcessor();
        if (!processor)
            return;
        ZEB::IPtr<RCSample> sample = SampleAt(processor, m_time);
        if (!sample)
            return;
        ZEB::IPtr<ZEB::IVideoSurface> surface = SiteSurface(m_presentation, m_site);
        if (surface)
            surface->UpdateViewPortControl(control->getName(), sample.get(), m_time);
    }
}

AudioCompositionVisitor::AudioCompositionVisitor(std::uint32_t time) : m_time(time) {}

AudioCompositionVisitor::~AudioCompositionVisitor() = default;

void AudioCompositionVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *)
{
    auto *audio = dynamic_cast<AudioOverlay *>(node);
    if (!audio || !audio->getProcessor())
        return;
    ZEB::IPtr<RCSample> sample = SampleAt(audio->getProcessor(), m_time);
    if (sample)
        m_sample = std::move(sample);
}

RCSample *AudioCompositionVisitor::takeSample()
{
    return m_sample.release();
}

void VideoNextSampleTimeVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *)
{
    SampleProcessor *processor = nullptr;
    if (auto *video = dynamic_cast<VideoOverlay *>(node))
        processor = video->getProcessor();
    else if (auto *spherical = dynamic_cast<SphericalOverlay *>(node))
        processor = spherical->getProcessor();
    if (!processor)
        return;
    bool found = false;
    long const t = processor->getSampleTime(2, 0x7FFFFFFFL, &found);
    if (found && (!m_found || t > m_bestTime)) {
        m_bestTime = t;
        m_found = true;
    }
}

void AudioNextSampleTimeVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *)
{
    auto *audio = dynamic_cast<AudioOverlay *>(node);
    if (!audio || !audio->getProcessor())
        return;
    bool found = false;
    long const t = audio->getProcessor()->getSampleTime(m_direction, m_queryTime, &found);
    if (found && (!m_found || t < m_bestTime)) {
        m_bestTime = t;
        m_found = true;
    }
}

// The video compositor.

VideoSampleCompositor::VideoSampleCompositor(Controller *controller, CompositionHost *composition,
                                             int startThread)
    : SampleCompositor(controller, 0), m_composition(composition), m_decodePool(DecodePool::Shared())
{
    displayDebugString("VideoSampleCompositor::VideoSampleCompositor()\n");
    if (startThread == 1)
        StartCompositionThread();
}

VideoSampleCompositor::~VideoSampleCompositor()
{
    displayDebugString("VideoSampleCompositor::~VideoSampleCompositor()\n");
    ShutdownCompositionThread();
    // The processors outlive their compositors; their decodes ahead end here.
    discardAheads();
}

void VideoSampleCompositor::discardAheads()
{
    for (SampleProcessor *processor : m_aheadHolders)
        processor->discardAhead();
    m_aheadHolders.clear();
}

bool VideoSampleCompositor::helpWhileResting()
{
    if (m_aheadHolders.empty())
        return false;
    // For about as long as the rest would have been, so that a frame shown is not handed over
    // again more often than before.
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    bool helped = false;
    while (std::chrono::steady_clock::now() < until && m_decodePool->RunOnePending())
        helped = true;
    return helped;
}

bool VideoSampleCompositor::keptUp(RuleRootNode *tree, long now)
{
    LensOverlays lenses;
    tree->traverse(&lenses, this, m_composition->getInteractivityHost());
    std::uint64_t dropped = 0;
    std::uint32_t key = local::kNoTime;
    for (SphericalOverlay *overlay : lenses.overlays)
        if (SampleProcessor const *processor = overlay->getProcessor()) {
            dropped += processor->aheadsDropped();
            key = std::min(key, processor->getOutputKey());
        }
    bool const noneDropped = dropped == m_aheadsDroppedSeen;
    m_aheadsDroppedSeen = dropped;
    if (key == local::kNoTime || now < 0)
        return false;
    // The frames' period is the least step seen between the frames composed; a longer step
    // skipped some.
    bool skipped = false;
    if (m_lastKey != local::kNoTime && key > m_lastKey) {
        std::uint32_t const step = key - m_lastKey;
        skipped = m_framePeriod != 0 && step > m_framePeriod + m_framePeriod / 2;
        if (m_framePeriod == 0 || step < m_framePeriod)
            m_framePeriod = step;
    }
    m_lastKey = key;
    // Done before the next frames are due.
    bool const inTime = m_framePeriod != 0 && static_cast<unsigned long>(now) < std::uint64_t(key) + m_framePeriod;
    return noneDropped && !skipped && inTime;
}

void VideoSampleCompositor::decodeNextAhead(RuleRootNode *tree, long time, bool further)
{
    LensOverlays lenses;
    tree->traverse(&lenses, this, m_composition->getInteractivityHost());
    for (SphericalOverlay *overlay : lenses.overlays) {
        SampleProcessor *processor = overlay->getProcessor();
        try {
            ZEB::IPtr<ZEB::IVideoSurface> surface = SiteSurface(m_composition, overlay->getSite());
            auto hint = ZEB::IPtr<RCPartialDecodeHint>::adopt(
                surface ? surface->getPartialDecodeHint(overlay->getSite()) : nullptr);
            m_aheadHolders.insert(processor);
            if (further)
                processor->prepareFurtherAhead(time, hint.get(), *m_decodePool);
            else
                processor->prepareAhead(time, hint.get(), *m_decodePool);
        } catch (...) {
            // Then the frame decodes in its own composition, as it always could.
        }
    }
}

ZEB::IPtr<RuleRootNode> VideoSampleCompositor::ruleTree()
{
    return ZEB::IPtr<RuleRootNode>::adopt(static_cast<RuleRootNode *>(GetRuleTreeRef()));
}

namespace {

template <class Compositor>
void RefreshRuleTree(Compositor &compositor)
{
    ZEB::IPtr<RuleRootNode> current = compositor.ruleTree();
    if (!current)
        return;
    auto newest = ZEB::IPtr<RuleRootNode>::adopt(TakeNewestRuleTree(current->getDecoder()));
    current.reset();
    if (newest)
        compositor.SetRuleTree(newest.get());
}

}  // namespace

void VideoSampleCompositor::refreshRuleTree()
{
    RefreshRuleTree(*this);
}

long VideoSampleCompositor::nextCompositionTime(long now, unsigned long *prepTime, bool *late)
{
    if (late)
        *late = false;
    if (prepTime)
        *prepTime = 0;
    switch (host()->getPlayState()) {
    case eForwardByTime:
    case eReverse: refreshRuleTree(); return now;
    case eForwardByCount: {
        refreshRuleTree();
        ZEB::IPtr<RuleRootNode> tree = ruleTree();
        if (!tree)
            return -1;
        VideoNextSampleTimeVisitor visitor(2);
        tree->traverse(&visitor, this, m_composition->getInteractivityHost());
        tree.reset();
        return visitor.found() ? visitor.bestTime() : -1;
    }
    default: {
        std::int32_t const last = GetLastComposedTime();
        long const result = (last > 0 && last > now) ? last : now;
        refreshRuleTree();
        return result;
    }
    }
}

RCSample *VideoSampleCompositor::compose(long time)
{
    m_handedNew = false;
    ZEB::IPtr<RuleRootNode> tree = ruleTree();
    if (!tree)
        return nullptr;
    ZEB::IPtr<RCBitmap> output;
    // Only while the time goes on from the last composition, not at the first one after a flush
    // or a jump: seeks and flushes go as they did.
    std::int32_t const last = GetLastComposedTime();
    bool const forward = host() && host()->getPlayState() == eForwardByTime && last != kNoComposedTime &&
                         time >= last && time - last <= 1000;
    // Decodes begun ahead only help while the frame due gets done in time; behind, they take
    // cores from it and are dropped with the frames skipped.
    bool const ahead = forward && m_compositionsInTime >= kInTimeBeforeAhead;
    if (!forward)
        m_compositionsInTime = 0;
    // The frames due now may still be decoding: the pool's threads they leave idle begin the
    // next ones meanwhile.
    if (ahead && !m_aheadHolders.empty())
        decodeNextAhead(tree.get(), time, true);
    {
        // What the walk prepared and did not take goes with the visitor, before any decode ahead.
        VideoCompositionVisitor visitor(static_cast<std::uint32_t>(time), m_composition->getPresentationHeight(),
                                        m_composition->getPresentationWidth(), m_composition->getFrameDepth(), true,
                                        m_composition);
        visitor.trackHandedKeys(&m_handedKeys);
        try {
            visitor.decodeLensesAhead(tree.get(), this, m_composition->getInteractivityHost(), *m_decodePool);
            tree->traverse(&visitor, this, m_composition->getInteractivityHost());
            m_handedNew = visitor.handedNew();
        } catch (QeltaException const &e) {
            // A damaged overlay or a failed decode costs this frame, not the thread.
            char text[256];
            e.GetAsciiString(text, sizeof text);
            displayDebugString("VideoSampleCompositor::compose( %ld ): frame skipped: %s\n", time, text);
            return nullptr;
        } catch (std::exception const &e) {
            displayDebugString("VideoSampleCompositor::compose( %ld ): frame skipped: %s\n", time, e.what());
            return nullptr;
        }
        output = ZEB::IPtr<RCBitmap>::adopt(visitor.takeOutput());
    }
    if (forward) {
        long const now = host()->getPresentationTime();
        if (keptUp(tree.get(), now)) {
            if (m_compositionsInTime < kInTimeBeforeAhead)
                ++m_compositionsInTime;
        } else {
            m_compositionsInTime = 0;
        }
        // The frame after the one due now: one after the composed time may be due already.
        if (m_compositionsInTime >= kInTimeBeforeAhead)
            decodeNextAhead(tree.get(), now > time ? now : time, false);
    } else if (!m_aheadHolders.empty()) {
        discardAheads();
    }
    tree.reset();
    return output.release();
}

void VideoSampleCompositor::CompositorThreadProc()
{
    SampleCompositor::CompositorThreadProc();
    // Nothing decodes ahead for a presentation whose compositor has ended.
    discardAheads();
}

bool VideoSampleCompositor::PutSampleOnRenderQueue(long time, RCSample *sample, long, OSIndependentEvent *unblock)
{
    ZEB::IPtr<RuleRootNode> tree = ruleTree();
    try {
        return m_composition->putVideoSampleOnBack(time, static_cast<RCBitmap *>(sample), tree.get(), unblock);
    } catch (std::bad_alloc const &) {
        tree.reset();
        displayDebugString("VideoSampleCompositor::PutSampleOnRenderQueue(): bad alloc putting bitmap on video render "
                           "queue\n");
        return false;
    }
}

void VideoSampleCompositor::afterComposition()
{
    m_composition->realtimeRenderComplete();
}

// The audio compositor.

AudioSampleCompositor::AudioSampleCompositor(Controller *controller, CompositionHost *composition,
                                             int startThread)
    : SampleCompositor(controller, 0), m_composition(composition), m_cursor(-1), m_running(false),
      m_lastSeenState(eStopped)
{
    displayDebugString("AudioSampleCompositor::AudioSampleCompositor()\n");
    if (startThread == 1)
        StartCompositionThread();
}

AudioSampleCompositor::~AudioSampleCompositor()
{
    displayDebugString("AudioSampleCompositor::~AudioSampleCompositor()\n");
    ShutdownCompositionThread();
}

void AudioSampleCompositor::CompositorThreadProc()
{
    // Best effort: without the right to raise it the thread runs at normal priority.
    OSIndependentSetThreadPriority(OSINDEPENDENT_INVALIDTHREADHANDLE, 1);
    SampleCompositor::CompositorThreadProc();
}

ZEB::IPtr<RuleRootNode> AudioSampleCompositor::ruleTree()
{
    return ZEB::IPtr<RuleRootNode>::adopt(static_cast<RuleRootNode *>(GetRuleTreeRef()));
}

void AudioSampleCompositor::refreshRuleTree()
{
    RefreshRuleTree(*this);
}

long AudioSampleCompositor::nextCompositionTime(long now, unsigned long *prepTime, bool *late)
{
    PlayState const state = host()->getPlayState();
    if (state != m_lastSeenState) {
        m_lastSeenState = state;
        m_running = m_running && state != eForwardByTime;
        ForceRecompose();
    }
    bool isLate = !m_running;
    int direction = 0;
    if (!m_running) {
        m_cursor = static_cast<std::int32_t>(now);
        direction = 1;
        m_running = true;
    }
    long const floor = now > 5000 ? now - 5000 : 0;
    long const from = m_cursor > floor ? static_cast<long>(m_cursor) : floor;
    refreshRuleTree();
    if (prepTime)
        *prepTime = 0xFFFFFFFFul;
    long result = -1;
    ZEB::IPtr<RuleRootNode> tree = ruleTree();
    if (tree) {
        AudioNextSampleTimeVisitor visitor(from, direction);
        tree->traverse(&visitor, this, m_composition->getInteractivityHost());
        tree.reset();
        if (visitor.found() && static_cast<std::uint32_t>(visitor.bestTime()) <=
                                   static_cast<std::uint32_t>(now) + GetSampleGenerationLeadTime()) {
            m_cursor = static_cast<std::int32_t>(visitor.bestTime());
            result = visitor.bestTime();
        }
    }
    if (result < 0)
        isLate = false;
    if (late)
        *late = isLate;
    return result;
}

RCSample *AudioSampleCompositor::compose(long time)
{
    ZEB::IPtr<RuleRootNode> tree = ruleTree();
    if (!tree)
        return nullptr;
    AudioCompositionVisitor visitor(static_cast<std::uint32_t>(time));
    try {
        tree->traverse(&visitor, this, m_composition->getInteractivityHost());
    } catch (QeltaException const &e) {
        char text[256];
        e.GetAsciiString(text, sizeof text);
        displayDebugString("AudioSampleCompositor::compose( %ld ): sample skipped: %s\n", time, text);
        return nullptr;
    } catch (std::exception const &e) {
        displayDebugString("AudioSampleCompositor::compose( %ld ): sample skipped: %s\n", time, e.what());
        return nullptr;
    }
    tree.reset();
    return visitor.takeSample();
}

bool AudioSampleCompositor::PutSampleOnRenderQueue(long, RCSample *sample, long lateness, OSIndependentEvent *unblock)
{
    auto *audio = dynamic_cast<RCPCMAudio *>(sample);
    if (!audio)
        return false;
    try {
        return m_composition->putAudioSampleOnBack(audio->GetStartTime(), audio,
                                                     static_cast<unsigned long>(lateness < 0 ? 0 : lateness),
                                                     unblock);
    } catch (std::bad_alloc const &) {
        return false;
    }
}

void AudioSampleCompositor::reset()
{
    SampleCompositor::reset();
    m_running = false;
}

void AudioSampleCompositor::compositeSamples()
{
    displayDebugString("AudioSampleCompositor::compositeSamples()\n");
}
