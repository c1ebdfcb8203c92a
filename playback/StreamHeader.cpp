/*
 * Defines the stream type names and builds, copies and destroys the headers that describe streams.
 * A header is filled completely by its constructor and has no setters; the type names are what the
 * processor factories compare a stream's type with. The work lies in ownership: the video and
 * control headers take over heap objects from their creator, duplicate them when copied and delete
 * them at the end, so that no two headers delete the same object.
 */
#include "playback/StreamHeader.h"

#include "core/DebugOutput.h"

#include <cstring>
#include <memory>

namespace ZEB {
// These strings are set up during static initialisation, so another file's static initialiser
// cannot count on them being ready.
const std::string sTypenamePartSeparator("::");
// The type names are matched character by character, so changing the spelling, case or spacing of
// one makes the factories reject streams that still carry the old text.
const std::string sTestBitmap("stream type: TestBitmap");
const std::string sUncompressedBitmap("stream type: uncompressed bitmap");
const std::string sPANAudioVideo("stream type: PAN format audiovideo");
const std::string sPANPanoramicAudioVideo("stream type: PAN format panoramic audiovideo");
const std::string sAudio("stream type: Compressed audio");
const std::string sControl("stream type: control stream");
const std::string sSliderControl("stream type: slider control");
const std::string sJpegVideo("stream type: JPEG video");
const std::string sLensSampleStream("stream type: JPEG Compresses Lens Sample");
const std::string sPassThroughSampleProcessor("stream type: Pass Through Sample");
}  // namespace ZEB

StreamHeader::StreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                           std::string const &streamType, std::string const &rendezvousName, unsigned long endTime,
                           unsigned long secondTime)
    : m_streamId(id), m_streamControl(ZEB::IPtr<ZEB::IStreamControl>::share(control)), m_streamName(streamName),
      m_rendezvousName(rendezvousName),
      m_streamType(streamType), m_endTime(static_cast<std::uint32_t>(endTime)),
      m_secondTime(static_cast<std::uint32_t>(secondTime))
{
    displayDebugString("StreamHeader::StreamHeader()\n");
}

// The control is copied as an IPtr, which leaves the reference counting to that type; the strings
// are duplicated.
StreamHeader::StreamHeader(StreamHeader const &other)
    : m_streamId(other.m_streamId), m_streamControl(other.m_streamControl), m_streamName(other.m_streamName),
      m_rendezvousName(other.m_rendezvousName), m_streamType(other.m_streamType), m_endTime(other.m_endTime),
      m_secondTime(other.m_secondTime)
{
}

// Virtual in the class, so deleting a header through a StreamHeader pointer also runs the derived
// destructors that free the bitmap header, codec header and flags.
StreamHeader::~StreamHeader() = default;

namespace {
// The caller owns the result and must free it with delete[]. Null means that there was nothing to
// copy, not that memory ran out, since new throws in that case.
unsigned char *copyBytes(unsigned char const *bytes, int size)
{
    // Also keeps a negative size from turning into a huge std::size_t in the allocation below.
    if (!bytes || size <= 0)
        return nullptr;
    auto *copy = new unsigned char[static_cast<std::size_t>(size)];
    std::memcpy(copy, bytes, static_cast<std::size_t>(size));
    return copy;
}
}  // namespace

// The codec header is copied, so the caller's buffer may go away afterwards; the bitmap header is
// kept by pointer and must come from plain new.
VideoStreamHeader::VideoStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                                     std::string const &streamType, std::string const &rendezvousName,
                                     unsigned long height, unsigned long width, float frameRate, unsigned long value,
                                     BITMAPINFOHEADER *bitmapHeader, unsigned char const *codecHeader,
                                     int codecHeaderSize, unsigned long endTime, unsigned long secondTime)
    : StreamHeader(id, control, streamName, streamType, rendezvousName, endTime, secondTime),
      m_height(static_cast<std::uint32_t>(height)), m_width(static_cast<std::uint32_t>(width)),
      m_frameRate(frameRate), m_value(static_cast<std::uint32_t>(value)), m_bitmapHeader(bitmapHeader),
      m_codecHeader(nullptr), m_codecHeaderSize(codecHeader ? codecHeaderSize : 0)
{
    // A constructor that throws does not get its destructor run, so m_bitmapHeader alone would not
    // free the object.
    std::unique_ptr<BITMAPINFOHEADER> guard(bitmapHeader);  // deleted if the copy below throws
    m_codecHeader = copyBytes(codecHeader, codecHeaderSize);
    // Keeps pointer and size in step: a non-null codecHeader with size -4 starts with
    // m_codecHeaderSize at -4, copyBytes gives null, and the size becomes 0.
    if (!m_codecHeader)
        m_codecHeaderSize = 0;
    // From here the destructor is responsible; without the release the guard would delete the
    // object while m_bitmapHeader still points to it.
    guard.release();
    displayDebugString("VideoStreamHeader::VideoStreamHeader()\n");
}

// The size can be taken over as it is, because the other header already holds 0 when it has no
// codec bytes.
VideoStreamHeader::VideoStreamHeader(VideoStreamHeader const &other)
    : StreamHeader(other), m_height(other.m_height), m_width(other.m_width), m_frameRate(other.m_frameRate),
      m_value(other.m_value), m_bitmapHeader(nullptr), m_codecHeader(nullptr),
      m_codecHeaderSize(other.m_codecHeaderSize)
{
    // Held by a unique_ptr until the codec bytes are copied, since a throw there would otherwise
    // leak it. Only the BITMAPINFOHEADER structure itself is duplicated, not anything stored
    // behind it.
    std::unique_ptr<BITMAPINFOHEADER> header(other.m_bitmapHeader ? new BITMAPINFOHEADER(*other.m_bitmapHeader)
                                                                   : nullptr);
    m_codecHeader = copyBytes(other.m_codecHeader, other.m_codecHeaderSize);
    m_bitmapHeader = header.release();
    displayDebugString("VideoStreamHeader::VideoStreamHeader()\n");
}

VideoStreamHeader::~VideoStreamHeader()
{
    displayDebugString("VideoStreamHeader::~VideoStreamHeader()\n");
    // The forms of delete differ because the bitmap header is a single object and the codec header
    // an array from copyBytes.
    delete m_bitmapHeader;
    delete[] m_codecHeader;
}

AudioStreamHeader::AudioStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                                     std::string const &streamType, std::string const &rendezvousName,
                                     unsigned long value1, unsigned short value2, unsigned short value3,
                                     unsigned long value4, unsigned short value5, unsigned long endTime,
                                     unsigned long secondTime)
    : StreamHeader(id, control, streamName, streamType, rendezvousName, endTime, secondTime),
      m_value1(static_cast<std::uint32_t>(value1)), m_value2(value2), m_value3(value3),
      m_value4(static_cast<std::uint32_t>(value4)), m_value5(value5)
{
    displayDebugString("AudioStreamHeader::AudioStreamHeader()\n");
}

AudioStreamHeader::AudioStreamHeader(AudioStreamHeader const &other)
    : StreamHeader(other), m_value1(other.m_value1), m_value2(other.m_value2), m_value3(other.m_value3),
      m_value4(other.m_value4), m_value5(other.m_value5)
{
    displayDebugString("AudioStreamHeader::AudioStreamHeader()\n");
}

AudioStreamHeader::~AudioStreamHeader() { displayDebugString("AudioStreamHeader::~AudioStreamHeader()\n"); }

// The flags map is not copied but kept by pointer, so it must come from new and the creator must
// not delete it after construction.
ControlStreamHeader::ControlStreamHeader(unsigned short id, ZEB::IStreamControl *control,
                                         std::string const &streamName, std::string const &streamType,
                                         std::string const &rendezvousName, std::map<std::string, bool> *flags,
                                         unsigned long endTime, unsigned long secondTime)
    : StreamHeader(id, control, streamName, streamType, rendezvousName, endTime, secondTime), m_flags(flags)
{
    displayDebugString("ControlStreamHeader::ControlStreamHeader()\n");
}

// A second map is needed because both destructors delete theirs; later changes to the flags of one
// header do not show in the other.
ControlStreamHeader::ControlStreamHeader(ControlStreamHeader const &other)
    : StreamHeader(other), m_flags(other.m_flags ? new std::map<std::string, bool>(*other.m_flags) : nullptr)
{
    displayDebugString("ControlStreamHeader::ControlStreamHeader()\n");
}

ControlStreamHeader::~ControlStreamHeader()
{
    displayDebugString("ControlStreamHeader::~ControlStreamHeader()\n");
    delete m_flags;
}

// Has no rendezvous name to pass on, so the base is given an empty string.
SimpleVideoStreamHeader::SimpleVideoStreamHeader(unsigned short id, ZEB::IStreamControl *control,
                                                 std::string const &streamName, std::string const &streamType,
                                                 float frameRate, unsigned long endTime, unsigned long secondTime)
    : StreamHeader(id, control, streamName, streamType, std::string(), endTime, secondTime),
      m_frameRate(frameRate)
{
}
