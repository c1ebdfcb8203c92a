// The controller's stream set-up, its processors and the mouse actions on the rule tree.
#include "playback/Compositors.h"
#include "playback/Controller.h"
#include "playback/InteractivityVisitor.h"
#include "playback/QeltaException.h"
#include "playback/RCInteractivityScript.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/StreamHeader.h"

#include "core/DebugOutput.h"

#include <new>
#include <set>

// Packs the arguments into a header object on the stack and hands it to onHeader, as the three
// methods after it do for their own kinds. The header lives only until onHeader returns. Frame
// rate, height and width travel beside it because onHeader reads them without casting to the
// concrete header type.
void Controller::onVideostreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                                     std::string const &type, std::string const &rendezvous, unsigned long height,
                                     unsigned long width, float frameRate, unsigned long value,
                                     BITMAPINFOHEADER *format, unsigned char const *const codecHeader,
                                     int codecHeaderLength, unsigned long endTime, unsigned long secondTime)
{
    VideoStreamHeader header(stream, control, name, type, rendezvous, height, width, frameRate, value, format,
                             codecHeader, codecHeaderLength, endTime, secondTime);
    onHeader(eVideoHeader, header, frameRate, static_cast<std::uint32_t>(height), static_cast<std::uint32_t>(width));
}

// This kind carries no picture size, so zeros go along; onHeader stores a size only for
// eVideoHeader, and these zeros never replace one already known.
void Controller::onVideoStreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                                     std::string const &type, float frameRate, unsigned long endTime,
                                     unsigned long secondTime)
{
    SimpleVideoStreamHeader header(stream, control, name, type, frameRate, endTime, secondTime);
    onHeader(eSimpleVideoHeader, header, frameRate, 0, 0);
}

void Controller::onAudiostreamHeader(unsigned short stream, ZEB::IStreamControl *const control, std::string const &name,
                                     std::string const &type, std::string const &rendezvous,
                                     unsigned long samplesPerSecond, unsigned short channels,
                                     unsigned short bitsPerSample, unsigned long blockValue, unsigned long endTime,
                                     unsigned long secondTime, unsigned short rendererStream)
{
    applyLeadTime(m_leadTime, samplesPerSecond, blockValue);
    AudioStreamHeader header(stream, control, name, type, rendezvous, samplesPerSecond, channels, bitsPerSample,
                             blockValue, rendererStream, endTime, secondTime);
    onHeader(eAudioHeader, header, 0.0f, 0, 0);
}

// flags may be null; onHeader checks it before walking the map.
void Controller::onControlstreamHeader(unsigned short stream, ZEB::IStreamControl *const control,
                                       std::string const &name, std::string const &type,
                                       std::string const &rendezvous, std::map<std::string, bool> *flags,
                                       unsigned long endTime, unsigned long secondTime)
{
    ControlStreamHeader header(stream, control, name, type, rendezvous, flags, endTime, secondTime);
    onHeader(eControlHeader, header, 0.0f, 0, 0);
}

// Common path of the four header kinds. It first updates the presentation-wide values (audio
// format, highest frame rate, end time), then finds or creates the processor for the stream. A
// stream that joins an existing processor leaves at the early return, so the steps after it, the
// presentation size and the rule tree, run only for a stream that went through a factory.
void Controller::onHeader(HeaderKind kind, StreamHeader const &header, float frameRate, std::uint32_t height,
                          std::uint32_t width)
{
    std::string const type = header.getStreamType();
    std::string const rendezvous = header.getRendezvousName();
    std::string const name = header.getStreamName();
    switch (kind) {
    case eVideoHeader:
        // The sizes logged are those stored by an earlier header, since this one's are stored near
        // the end of the method.
        displayDebugString("Controller::onHeader(): stream name = '%s', rendezvous name = '%s', stream type = '%s', "
                           "presentation height = %lu, presentation width = %lu\n",
                           name.c_str(), rendezvous.c_str(), type.c_str(),
                           static_cast<unsigned long>(m_presentationHeight.load()),
                           static_cast<unsigned long>(m_presentationWidth.load()));
        break;
    case eControlHeader:
        displayDebugString("Controller::onHeader(): stream name = '%s', rendezvous name = '%s', stream type = '%s'\n",
                           name.c_str(), rendezvous.c_str(), type.c_str());
        break;
    case eSimpleVideoHeader:
        displayDebugString("%s:%i: stream name = '%s', rendezvous name = '%s', stream type = '%s'\n",
                           "Controller::onHeader", 466, name.c_str(), rendezvous.c_str(), type.c_str());
        break;
    case eAudioHeader: break;
    }
    if (kind == eAudioHeader) {
        m_audioCompositor->StartCompositionThread();
        // The cast is unchecked: kind must match the concrete class of header, which the callers
        // ensure by passing the two together.
        auto const &audio = static_cast<AudioStreamHeader const &>(header);
        m_samplesPerSecond = audio.getValue1();
        m_channels = audio.getValue2();
        m_bitsPerSample = audio.getValue3();
        m_blockValue = audio.getValue4();
        m_rendererStream = audio.getValue5();
    }
    // Keeps the maximum over the video streams: rates of 24, 30 and 25 leave 30.
    if ((kind == eVideoHeader || kind == eSimpleVideoHeader) && frameRate > m_highestFrameRate)
        m_highestFrameRate = frameRate;
    std::uint32_t const end = header.getEndTime();
    // The first header sets the end time as it is, later ones can only raise it, and an end of 0
    // from any stream wins for good. Ends of 5000 and 8000 give 8000; a following 0 gives 0, and a
    // 9000 after that changes nothing because of the test for 0. The separate flag is needed
    // because 0 is itself a meaningful value.
    if (!m_endTimeKnown) {
        m_endTime = end;
        m_endTimeKnown = true;
    } else if (m_endTime != 0) {
        m_endTime = end == 0 ? 0 : std::max<std::uint32_t>(m_endTime, end);
    }
    // A rendezvous name may be the stream name of a processor or a rendezvous name that an earlier
    // stream registered; the stream name is tried first. With either match the stream is added
    // there and no processor is made. Without a match the stream gets its own processor below.
    if (!rendezvous.empty()) {
        SampleProcessor *joined = getProcessorByStreamName(rendezvous);
        if (!joined)
            joined = getProcessorByRendezvousName(rendezvous);
        if (joined) {
            joined->addStream(type, header.getStreamId(), &header);
            return;
        }
    }
    SampleProcessor *processor = nullptr;
    switch (kind) {
    case eVideoHeader: processor = CreateVideoProcessor(this, m_cache, type, &header); break;
    case eAudioHeader: processor = CreateAudioProcessor(this, m_cache, type, &header); break;
    case eControlHeader: processor = CreateControlProcessor(this, m_cache, type, &header); break;
    case eSimpleVideoHeader: processor = CreatePassThroughProcessor(this, m_cache, type, &header); break;
    }
    // A null processor means the factory did not accept the stream type. The exception leaves
    // before either map is touched, but the values updated above keep this header's contribution.
    if (!processor)
        throw QeltaException(IS_unrecogonizedstreamtype, ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE,
                             ZEBParam(type.c_str()));
    // The factories hand back the processor already kept under this name, so nothing is lost here.
    {
        OSIndependentScopedLock lock(m_processorsLock);
        m_processorsByName[name] = processor;
    }
    processor->addStream(type, header.getStreamId(), &header);
    // Registered so that a later stream giving the same rendezvous name finds this processor in
    // the lookup above. Streams with an empty name are left out, otherwise unrelated ones would
    // meet under the empty key.
    if (!rendezvous.empty()) {
        OSIndependentScopedLock lock(m_processorsLock);
        m_processorsByRendezvous[rendezvous] = processor;
    }
    if (kind == eVideoHeader) {
        m_presentationHeight = height;
        m_presentationWidth = width;
    }
    if (kind == eControlHeader) {
        // Both compositors get the same root, so video and audio follow one rule tree.
        auto root = ZEB::IPtr<RuleRootNode>::adopt(new RuleRootNode(AsControlStreamDecoder(processor)));
        m_videoCompositor->SetRuleTree(root.get());
        m_audioCompositor->SetRuleTree(root.get());
        if (std::map<std::string, bool> *flags = header.getControlFlags())
            for (auto const &flag : *flags)
                setGlobalVariableBool(flag.first, flag.second);
    }
}

// Empties both maps under the lock and deletes afterwards, so that no lookup can hand out a
// processor that is being deleted. The set makes sure that a processor kept under several names is
// deleted once. The rendezvous map needs no collecting, as onHeader enters a processor by stream
// name first. Pointers obtained earlier are invalid after this call.
void Controller::destroyProcessors()
{
    std::set<SampleProcessor *> all;
    {
        OSIndependentScopedLock lock(m_processorsLock);
        for (auto &entry : m_processorsByName)
            all.insert(entry.second);
        m_processorsByName.clear();
        m_processorsByRendezvous.clear();
    }
    for (SampleProcessor *p : all)
        delete p;
}

// Null when the name is unknown. The lock covers the search only, so the caller must not use the
// pointer beyond destroyProcessors.
SampleProcessor *Controller::getProcessorByStreamName(std::string const &name)
{
    OSIndependentScopedLock lock(m_processorsLock);
    auto found = m_processorsByName.find(name);
    return found == m_processorsByName.end() ? nullptr : found->second;
}

SampleProcessor *Controller::getProcessorByRendezvousName(std::string const &name)
{
    OSIndependentScopedLock lock(m_processorsLock);
    auto found = m_processorsByRendezvous.find(name);
    return found == m_processorsByRendezvous.end() ? nullptr : found->second;
}

// Uses the same precedence as onHeader: a stream name wins over an equal rendezvous name.
SampleProcessor *Controller::findProcessor(std::string const &streamName)
{
    SampleProcessor *p = getProcessorByStreamName(streamName);
    return p ? p : getProcessorByRendezvousName(streamName);
}

void Controller::disableStream(unsigned short streamId)
{
    m_presentation->disableStream(streamId);
}

void Controller::enableStream(unsigned short streamId, unsigned long time)
{
    m_presentation->enableStream(streamId, static_cast<long>(time));
}

// A null processor is ignored, so the result of findProcessor can be passed in directly.
void Controller::enableProcessorStreams(SampleProcessor *p, bool enable)
{
    if (!p)
        return;
    if (enable)
        p->enableStreams();
    else
        p->disableStreams();
}

void Controller::navigateProcessor(SampleProcessor *p, long x, long y)
{
    if (p)
        p->navigate(x, y);
}

// Walks the current rule tree with a visitor that carries the mouse position, the interaction and
// the time, then runs the script the visitor came back with. The result is true on each path,
// including those without a tree or a script, so it does not tell whether anything ran.
bool Controller::handleMouseAction(unsigned short interaction, unsigned long x, unsigned long y)
{
    displayDebugString("Controller::handleMouseEvent()\n");
    // Held for the whole method, so the tree stays alive while it is traversed even if another one
    // is installed meanwhile.
    ZEB::IPtr<RefCountedObject> const held = getCurrentRuleTree();
    auto *tree = static_cast<RuleRootNode *>(held.get());
    if (!tree) {
        displayDebugString("NO INTERACTIVITY SCRIPT: Controller::handleMouseEvent()\n");
        return true;
    }
    // In frames mode the rules are evaluated at the held time, otherwise at the current
    // presentation time after conversion.
    long const time = m_framesMode ? static_cast<long>(m_heldTime)
                                   : presentationTimeForState(static_cast<std::int32_t>(
                                         m_presentation->getCurrentPresentationTime()));
    InteractivityVisitor visitor(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), interaction,
                                 static_cast<std::uint32_t>(time));
    tree->traverse(&visitor, m_videoCompositor.get(), this);
    auto script = ZEB::IPtr<RCInteractivityScript>::adopt(visitor.takeScript());
    if (!script) {
        displayDebugString("NO INTERACTIVITY SCRIPT: Controller::handleMouseEvent()\n");
    } else {
        displayDebugString("EXECUTE INTERACTIVITY SCRIPT HERE: Controller::handleMouseEvent()\n");
        // The script receives the size and relative position the visitor recorded during the
        // traversal, not the raw x and y, so this must come after traverse.
        script->Run(this, m_videoCompositor.get(), visitor.getWidth(), visitor.getHeight(), visitor.getRelativeX(),
                    visitor.getRelativeY());
    }
    return true;
}
