#include "playback/Compositors.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "playback/Controller.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCPCMAudio.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/RCSample.h"
#include "playback/RendererPlugin.h"
#include "playback/SampleProcessor.h"

#include <new>

// Visitors.

VideoCompositionVisitor::VideoCompositionVisitor(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                                 std::uint16_t frameDepth, bool partialDecode,
                                                 RendererPlugin *presentation)
    : m_time(time),
      m_output(nullptr),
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
    if (m_output)
        m_output->Release();
}

RCBitmap *VideoCompositionVisitor::takeOutput()
{
    RCBitmap *out = m_output;
    m_output = nullptr;
    return out;
}

void VideoCompositionVisitor::ensureOutput()
{
    if (m_output)
        return;
    m_output = RCBitmap::CreateRCBitmap(m_height, m_width, m_frameDepth, m_time);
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
        sample->AddRef();
        self->m_siteSurface->RenderData(self->m_site, static_cast<unsigned long>(time), sample, self->m_geometry);
    }
}

namespace {

ZEB::IPtr<ZEB::IVideoSurface> SiteSurface(RendererPlugin *presentation, std::uint16_t site)
{
    if (!presentation)
        return ZEB::IPtr<ZEB::IVideoSurface>();
    ZEB::IPtr<ZEB::IVideoSurface> surface = presentation->getVideoSurface();
    if (!surface)
        return surface;
    return surface->getVideoSite(site);
}

void UpdateEndTime(RCBitmap *output, RCSample *sample)
{
    std::uint32_t const end = output->GetEndTime();
    if (end == local::kNoTime || sample->GetEndTime() < end)
        output->ResetEndTime(sample->GetEndTime());
}

}  // namespace

void VideoCompositionVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *controller)
{
    if (auto *transparent = dynamic_cast<TransparencyVideoOverlay *>(node)) {
        ensureOutput();
        SampleProcessor *processor = transparent->getProcessor();
        if (!processor)
            return;
        RCSample *sample = processor->getSample(m_time, nullptr, nullptr, nullptr);
        if (!sample)
            return;
        long opacity = controller ? controller->getGlobalVariableInteger(transparent->getTransparencyVariableName()) : 0;
        opacity = opacity < 0 ? 0 : opacity > 255 ? 255 : opacity;
        try {
            if (auto *bitmap = dynamic_cast<RCBitmap *>(sample))
                m_output->Composite(bitmap, transparent->getSrcLeft(m_time), transparent->getSrcTop(m_time),
                                    transparent->getSrcWidth(m_time), transparent->getSrcHeight(m_time),
                                    transparent->getDestLeft(m_time), transparent->getDestTop(m_time),
                                    transparent->getDestWidth(m_time), transparent->getDestHeight(m_time),
                                    static_cast<unsigned char>(opacity));
            UpdateEndTime(m_output, sample);
        } catch (...) {
            sample->Release();
            throw;
        }
        sample->Release();
        return;
    }
    if (auto *video = dynamic_cast<VideoOverlay *>(node)) {
        ensureOutput();
        SampleProcessor *processor = video->getProcessor();
        if (!processor)
            return;
        RCSample *sample = processor->getSample(m_time, nullptr, nullptr, nullptr);
        if (!sample)
            return;
        try {
            if (auto *bitmap = dynamic_cast<RCBitmap *>(sample))
                m_output->Composite(bitmap, video->getSrcLeft(m_time), video->getSrcTop(m_time),
                                    video->getSrcWidth(m_time), video->getSrcHeight(m_time),
                                    video->getDestLeft(m_time), video->getDestTop(m_time),
                                    video->getDestWidth(m_time), video->getDestHeight(m_time));
            UpdateEndTime(m_output, sample);
        } catch (...) {
            sample->Release();
            throw;
        }
        sample->Release();
        return;
    }
    if (auto *spherical = dynamic_cast<SphericalOverlay *>(node)) {
        SampleProcessor *processor = spherical->getProcessor();
        if (!processor)
            return;
        m_site = spherical->getSite();
        m_geometry = spherical->getGeometry();
        m_siteSurface = SiteSurface(m_presentation, m_site);
        RCPartialDecodeHint *hint = nullptr;
        if (m_siteSurface && m_partialDecode)
            hint = m_siteSurface->getPartialDecodeHint(m_site);
        RCSample *direct = nullptr;
        try {
            direct = processor->getSample(m_time, hint, this, &VideoCompositionVisitor::render);
            if (direct) {
                render(this, direct, m_time);
                direct->Release();
            }
        } catch (...) {
            if (hint)
                hint->Release();
            m_siteSurface.reset();
            throw;
        }
        if (hint)
            hint->Release();
        m_siteSurface.reset();
        return;
    }
    if (auto *decorator = dynamic_cast<ViewPortDecorator *>(node)) {
        SampleProcessor *processor = decorator->getProcessor();
        if (!processor)
            return;
        RCSample *sample = processor->getSample(m_time, nullptr, nullptr, nullptr);
        ZEB::IPtr<ZEB::IVideoSurface> surface = SiteSurface(m_presentation, m_site);
        if (surface) {
            if (sample)
                surface->RenderViewPortOverlay(decorator->getName(), sample, decorator->getXPos(),
                                               decorator->getYPos(), m_time);
            else
                surface->ClearViewPortOverlay(decorator->getName());
        }
        if (sample)
            sample->Release();
        return;
    }
    if (auto *control = dynamic_cast<ViewPortControl *>(node)) {
        SampleProcessor *processor = control->getProcessor();
        if (!processor)
            return;
        RCSample *sample = processor->getSample(m_time, nullptr, nullptr, nullptr);
        if (!sample)
            return;
        ZEB::IPtr<ZEB::IVideoSurface> surface = SiteSurface(m_presentation, m_site);
        if (surface)
            surface->UpdateViewPortControl(control->getName(), sample, m_time);
        sample->Release();
    }
}

AudioCompositionVisitor::~AudioCompositionVisitor()
{
    if (m_sample)
        m_sample->Release();
}

void AudioCompositionVisitor::visit(CompositeAndInteractivityRules *node, InteractivityHost *)
{
    auto *audio = dynamic_cast<AudioOverlay *>(node);
    if (!audio || !audio->getProcessor())
        return;
    RCSample *sample = audio->getProcessor()->getSample(m_time, nullptr, nullptr, nullptr);
    if (!sample)
        return;
    if (m_sample)
        m_sample->Release();
    m_sample = sample;
}

RCSample *AudioCompositionVisitor::takeSample()
{
    RCSample *out = m_sample;
    m_sample = nullptr;
    return out;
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

VideoSampleCompositor::VideoSampleCompositor(Controller *controller, int startThread)
    : SampleCompositor(controller, 0)
{
    displayDebugString("VideoSampleCompositor::VideoSampleCompositor()\n");
    if (startThread == 1)
        StartCompositionThread();
}

VideoSampleCompositor::~VideoSampleCompositor()
{
    displayDebugString("VideoSampleCompositor::~VideoSampleCompositor()\n");
    ShutdownCompositionThread();
}

RuleRootNode *VideoSampleCompositor::ruleTree()
{
    return static_cast<RuleRootNode *>(GetRuleTreeRef());
}

namespace {

template <class Compositor>
void RefreshRuleTree(Compositor &compositor)
{
    RuleRootNode *current = compositor.ruleTree();
    if (!current)
        return;
    RuleRootNode *newest = TakeNewestRuleTree(current->getDecoder());
    current->Release();
    if (newest) {
        compositor.SetRuleTree(newest);
        newest->Release();
    }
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
    Controller *controller = getController();
    switch (controller->getPlayState()) {
    case eForwardByTime:
    case eReverse: refreshRuleTree(); return now;
    case eForwardByCount: {
        refreshRuleTree();
        RuleRootNode *tree = ruleTree();
        if (!tree)
            return -1;
        VideoNextSampleTimeVisitor visitor(2);
        try {
            tree->traverse(&visitor, this, controller);
        } catch (...) {
            tree->Release();
            throw;
        }
        tree->Release();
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
    Controller *controller = getController();
    RuleRootNode *tree = ruleTree();
    if (!tree)
        return nullptr;
    VideoCompositionVisitor visitor(static_cast<std::uint32_t>(time), controller->getPresentationHeight(),
                                    controller->getPresentationWidth(),
                                    controller->getPresentation()->GetFrameDepth(), true,
                                    controller->getPresentation());
    try {
        tree->traverse(&visitor, this, controller);
    } catch (QeltaException const &e) {
        // A damaged overlay or a failed decode costs this frame, not the thread.
        char text[256];
        e.GetAsciiString(text, sizeof text);
        displayDebugString("VideoSampleCompositor::compose( %ld ): frame skipped: %s\n", time, text);
        tree->Release();
        return nullptr;
    } catch (std::exception const &e) {
        displayDebugString("VideoSampleCompositor::compose( %ld ): frame skipped: %s\n", time, e.what());
        tree->Release();
        return nullptr;
    }
    tree->Release();
    return visitor.takeOutput();
}

bool VideoSampleCompositor::PutSampleOnRenderQueue(long time, RCSample *sample, long, OSIndependentEvent *unblock)
{
    RuleRootNode *tree = ruleTree();
    try {
        bool const ok = getController()->putVideoSampleOnBack(time, static_cast<RCBitmap *>(sample), tree, unblock);
        if (tree)
            tree->Release();
        return ok;
    } catch (std::bad_alloc const &) {
        if (tree)
            tree->Release();
        displayDebugString("VideoSampleCompositor::PutSampleOnRenderQueue(): bad alloc putting bitmap on video render "
                           "queue\n");
        return false;
    }
}

void VideoSampleCompositor::afterComposition()
{
    getController()->realtimeRenderComplete();
}

// The audio compositor.

AudioSampleCompositor::AudioSampleCompositor(Controller *controller, int startThread)
    : SampleCompositor(controller, 0), m_cursor(-1), m_running(false), m_lastSeenState(eStopped)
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

RuleRootNode *AudioSampleCompositor::ruleTree()
{
    return static_cast<RuleRootNode *>(GetRuleTreeRef());
}

void AudioSampleCompositor::refreshRuleTree()
{
    RefreshRuleTree(*this);
}

long AudioSampleCompositor::nextCompositionTime(long now, unsigned long *prepTime, bool *late)
{
    Controller *controller = getController();
    PlayState const state = controller->getPlayState();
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
    RuleRootNode *tree = ruleTree();
    if (tree) {
        AudioNextSampleTimeVisitor visitor(from, direction);
        try {
            tree->traverse(&visitor, this, controller);
        } catch (...) {
            tree->Release();
            throw;
        }
        tree->Release();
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
    RuleRootNode *tree = ruleTree();
    if (!tree)
        return nullptr;
    AudioCompositionVisitor visitor(static_cast<std::uint32_t>(time));
    try {
        tree->traverse(&visitor, this, getController());
    } catch (QeltaException const &e) {
        char text[256];
        e.GetAsciiString(text, sizeof text);
        displayDebugString("AudioSampleCompositor::compose( %ld ): sample skipped: %s\n", time, text);
        tree->Release();
        return nullptr;
    } catch (std::exception const &e) {
        displayDebugString("AudioSampleCompositor::compose( %ld ): sample skipped: %s\n", time, e.what());
        tree->Release();
        return nullptr;
    }
    tree->Release();
    return visitor.takeSample();
}

bool AudioSampleCompositor::PutSampleOnRenderQueue(long, RCSample *sample, long lateness, OSIndependentEvent *unblock)
{
    auto *audio = dynamic_cast<RCPCMAudio *>(sample);
    if (!audio)
        return false;
    try {
        return getController()->putAudioSampleOnBack(audio->GetStartTime(), audio,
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
