/*
 * A map from lens number to the client's stream id ties the methods together: ConstructLensStream
 * fills it, DeliverLensSample sends under the id found there, and ControlDocument writes an
 * overlay for each entry. m_streamsChanged carries news of a new stream or calibration to
 * PutControlPacket. A source should therefore construct a lens's stream before delivering to it,
 * and put the control packet once its streams exist.
 */
#include "sources/MultipleLensFeedwell.h"

#include <sstream>

MultipleLensFeedwell::MultipleLensFeedwell() = default;
MultipleLensFeedwell::~MultipleLensFeedwell() = default;

// The flag goes up before the base handler runs, so a control packet put from within it would not
// be held back.
void MultipleLensFeedwell::NewCalibrationEvent()
{
    m_streamsChanged = true;
    AbsFeedwell::NewCalibrationEvent();
}

bool MultipleLensFeedwell::GetAttitudeSample(unsigned long time, local::CJPEGWrapper &frame)
{
    return AbsFeedwell::GetAttitudeSample(time, frame);
}

bool MultipleLensFeedwell::GetGPSSample(unsigned long time, local::CJPEGWrapper &frame)
{
    return AbsFeedwell::GetGPSSample(time, frame);
}

unsigned long MultipleLensFeedwell::LensStreamId(int lens) const
{
    auto it = m_lensStreams.find(lens);
    return it == m_lensStreams.end() ? kNoLensStream : it->second;
}

// The type counts only when the stream is created; later calls return the stored id whatever type
// they pass. Without a client nothing is stored and the answer is kNoLensStream.
unsigned long MultipleLensFeedwell::ConstructLensStream(int lens, bool, AbsFeedwellClient::SampleType const &type)
{
    std::size_t before = m_lensStreams.size();
    unsigned long result = kNoLensStream;
    auto it = m_lensStreams.find(lens);
    if (it != m_lensStreams.end()) {
        result = it->second;
    } else if (m_client) {
        unsigned long id = 0;
        float rate = GetFrameRate();
        unsigned long duration = GetDuration();
        if (m_client->NewVideoStream(&id, type, lens, rate, duration)) {
            m_lensStreams[lens] = static_cast<std::uint32_t>(id);
            result = id;
        }
    }
    // Only a new entry changes the size, so a known lens or a refused stream does not cause
    // another document.
    if (m_lensStreams.size() != before)
        m_streamsChanged = true;
    return result;
}

// The first lens delivered with a stream supplies the request stream, for which 0 means none
// chosen yet. A lens without a stream is still passed to the client, under kNoLensStream.
void MultipleLensFeedwell::DeliverLensSample(int lens, std::uint64_t const &time, ZEB::ISample *sample)
{
    unsigned long id = LensStreamId(lens);
    // Only a stream the client holds may become the request stream: the no-stream id would have
    // every later request of the presentation cancelled.
    if (m_requestStreamId == 0 && id != kNoLensStream)
        m_requestStreamId = static_cast<std::uint32_t>(id);
    if (m_client)
        m_client->DeliverSample(id, time, sample);
}

// Names only streams that were created. The lens overlays come in ascending lens number, the order
// of the map, whatever order the streams were made in.
std::string MultipleLensFeedwell::ControlDocument() const
{
    std::ostringstream d;
    char const dq = '"';
    d << "<RuleRootNode Width=500 Height=400>";
    if (m_horizonCreated)
        d << "<ViewPortControl " << "StreamName=" << dq << "Stream: " << m_horizonStreamId << dq << ' ' << ">"
          << "</ViewPortControl>";
    if (m_viewportCreated)
        d << "<ViewPortControl " << "StreamName=" << dq << "Stream: " << m_viewportStreamId << dq << ' ' << ">"
          << "</ViewPortControl>";
    for (auto const &entry : m_lensStreams) {
        // Declared inside the loop so that each lens starts with empty texts; without a client
        // they stay empty.
        std::string site, name;
        if (m_client)
            m_client->GetStreamInfo(entry.second, &site, &name);
        d << "<SphericalOverlay SiteID=" << site << " StreamName=" << dq << name << dq << " Lens=" << entry.first
          << " Dewarping=" << dq << "DeFisheye90" << dq << ">" << "</SphericalOverlay>";
    }
    auto decorator = [&](std::uint32_t id, char const *position) {
        d << "<ViewPortDecorator " << "StreamName=" << dq << "Stream: " << id << dq << ' ' << position << ">"
          << "</ViewPortDecorator>";
    };
    if (m_attitudeCreated)
        decorator(m_attitudeStreamId, "xPos=850 yPos=100");
    if (m_gpsCreated)
        decorator(m_gpsStreamId, "xPos=900 yPos=100");
    for (auto const &entry : m_interactivityStreams)
        decorator(entry.second, "xPos=850 yPos=100");
    if (m_audioStreamCreated)
        d << "<AudioOverlay " << "StreamName=" << dq << "Stream: " << m_audioStreamId << dq << ' ' << ">"
          << "</AudioOverlay>";
    // std::ends writes a NUL character into the text, so the length of the returned string counts
    // it.
    d << "</RuleRootNode>" << std::ends;
    return d.str();
}

// Building the document asks the client about every lens stream, so calls without a change return
// before that work.
void MultipleLensFeedwell::PutControlPacket()
{
    if (!m_streamsChanged)
        return;
    std::string text = ControlDocument();
    if (m_client)
        m_client->PutControlPacket(text);
    m_streamsChanged = false;
}
