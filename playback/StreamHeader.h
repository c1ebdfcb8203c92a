/*
 * Declares the description of a stream that travels from the host to the processor factories: a
 * base header with what every stream has, and derived headers that add video, audio or control
 * data. Headers are set once in the constructor and then read through getters, many of which
 * return pointers or references into the header, so the header has to outlive their use. The
 * factories read the stream name to find an existing processor and the stream id for uncompressed
 * bitmaps.
 */
#pragma once
// What the host tells the presentation about a stream: its id, the host's control of it, its
// names and type, its end time and, for video, the picture format. Copies own everything
// they point to.
#include "platform/win32/Bitmap.h"
#include "playback/ZEBInterfaces.h"

#include <cstdint>
#include <map>
#include <string>

namespace ZEB {
// The extern gives these constants external linkage; a namespace-scope const is otherwise private
// to its file, and the definitions would not be found by the others.
extern const std::string sTypenamePartSeparator;
extern const std::string sTestBitmap;
extern const std::string sUncompressedBitmap;
extern const std::string sPANAudioVideo;
extern const std::string sPANPanoramicAudioVideo;
extern const std::string sAudio;
extern const std::string sControl;
extern const std::string sSliderControl;
extern const std::string sJpegVideo;
extern const std::string sLensSampleStream;
extern const std::string sPassThroughSampleProcessor;
}  // namespace ZEB

// Base of all headers, usable by itself. It can be copied but not assigned, and code holding only
// a StreamHeader can still reach the control flags through the virtual getter.
class StreamHeader
{
public:
    // Holds a reference to control (which may be null).
    StreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                 std::string const &streamType, std::string const &rendezvousName, unsigned long endTime,
                 unsigned long secondTime);
    StreamHeader(StreamHeader const &other);
    // Deleting this also deletes the implicit assignment of every derived header. Without that,
    // assigning a video or control header would copy raw owning pointers, and both objects would
    // delete the same memory.
    StreamHeader &operator=(StreamHeader const &) = delete;
    virtual ~StreamHeader();

    // The flags map of a control-stream header; null for every other header.
    virtual std::map<std::string, bool> *getControlFlags() const { return nullptr; }

    unsigned short getStreamId() const { return m_streamId; }
    // Lent, without a reference for the caller; null when the header was made without a control.
    ZEB::IStreamControl *getStreamControl() const { return m_streamControl.get(); }
    // The string getters return references into the header, so a caller that keeps a name beyond
    // the header's life must copy it.
    std::string const &getStreamName() const { return m_streamName; }
    std::string const &getRendezvousName() const { return m_rendezvousName; }
    std::string const &getStreamType() const { return m_streamType; }
    std::uint32_t getEndTime() const { return m_endTime; }
    std::uint32_t getSecondTime() const { return m_secondTime; }

    // These return copies by value, so the result does not depend on the lifetime of the constant.
    static std::string getsTypenamePartSeparator() { return ZEB::sTypenamePartSeparator; }
    static std::string getsTestBitmap() { return ZEB::sTestBitmap; }
    static std::string getsUncompressedBitmap() { return ZEB::sUncompressedBitmap; }
    static std::string getsPANAudioVideo() { return ZEB::sPANAudioVideo; }
    static std::string getsPANPanoramicAudioVideo() { return ZEB::sPANPanoramicAudioVideo; }
    static std::string getsAudio() { return ZEB::sAudio; }
    static std::string getsControl() { return ZEB::sControl; }
    static std::string getsSliderControl() { return ZEB::sSliderControl; }
    static std::string getsLensSampleStream() { return ZEB::sLensSampleStream; }

private:
    std::uint16_t m_streamId;
    ZEB::IPtr<ZEB::IStreamControl> m_streamControl;
    std::string m_streamName;
    std::string m_rendezvousName;
    std::string m_streamType;
    // Both times are kept in 32 bits although the constructor takes unsigned long. Where that type
    // has 64 bits the upper half is dropped: 0x100000005 is stored as 5.
    std::uint32_t m_endTime;
    std::uint32_t m_secondTime;
};

// Adds the picture format to the base header, and owns two heap blocks: the bitmap header it is
// given and its copy of the codec bytes.
class VideoStreamHeader : public StreamHeader
{
public:
    // Takes over bitmapHeader (deleted with the header); copies codecHeaderSize bytes of
    // codecHeader when one is given (std::bad_alloc without memory).
    VideoStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                      std::string const &streamType, std::string const &rendezvousName, unsigned long height,
                      unsigned long width, float frameRate, unsigned long value, BITMAPINFOHEADER *bitmapHeader,
                      unsigned char const *codecHeader, int codecHeaderSize, unsigned long endTime,
                      unsigned long secondTime);
    // With its own copies of the bitmap header and the codec header.
    VideoStreamHeader(VideoStreamHeader const &other);
    ~VideoStreamHeader() override;

    std::uint32_t getHeight() const { return m_height; }
    std::uint32_t getWidth() const { return m_width; }
    float getFrameRate() const { return m_frameRate; }
    std::uint32_t getValue() const { return m_value; }
    // Still owned by the header; null when none was given.
    BITMAPINFOHEADER const *getBitmapHeader() const { return m_bitmapHeader; }
    // Null exactly when getCodecHeaderSize() is 0, so either one can be tested before the bytes
    // are read.
    unsigned char const *getCodecHeader() const { return m_codecHeader; }
    std::int32_t getCodecHeaderSize() const { return m_codecHeaderSize; }

private:
    std::uint32_t m_height;
    std::uint32_t m_width;
    float m_frameRate;
    std::uint32_t m_value;
    // Owned, and freed with delete; the pointer does not change after construction.
    BITMAPINFOHEADER *m_bitmapHeader;
    // Owned, and freed with delete[]; m_codecHeaderSize is its length in bytes.
    unsigned char *m_codecHeader;
    std::int32_t m_codecHeaderSize;
};

// Adds five numbers that are stored and returned without being interpreted. It owns no heap memory
// of its own, so copying the members is enough.
class AudioStreamHeader : public StreamHeader
{
public:
    AudioStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                      std::string const &streamType, std::string const &rendezvousName, unsigned long value1,
                      unsigned short value2, unsigned short value3, unsigned long value4, unsigned short value5,
                      unsigned long endTime, unsigned long secondTime);
    AudioStreamHeader(AudioStreamHeader const &other);
    ~AudioStreamHeader() override;

    std::uint32_t getValue1() const { return m_value1; }
    std::uint16_t getValue2() const { return m_value2; }
    std::uint16_t getValue3() const { return m_value3; }
    std::uint32_t getValue4() const { return m_value4; }
    std::uint16_t getValue5() const { return m_value5; }

private:
    std::uint32_t m_value1;
    std::uint16_t m_value2;
    std::uint16_t m_value3;
    std::uint32_t m_value4;
    std::uint16_t m_value5;
};

// The only header whose getControlFlags can return something other than null, and the owner of the
// map it returns.
class ControlStreamHeader : public StreamHeader
{
public:
    // Takes over flags (may be null).
    ControlStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                        std::string const &streamType, std::string const &rendezvousName,
                        std::map<std::string, bool> *flags, unsigned long endTime, unsigned long secondTime);
    // With its own copy of the flags.
    ControlStreamHeader(ControlStreamHeader const &other);
    ~ControlStreamHeader() override;

    // The method is const but the map is not: a caller can change the flags in place through the
    // pointer. The caller must not delete it.
    std::map<std::string, bool> *getControlFlags() const override { return m_flags; }

private:
    // Owned; null is allowed, and both the copy constructor and the destructor cope with it.
    std::map<std::string, bool> *m_flags;
};

// A lighter video description with only a frame rate beside the base data. It is not a
// VideoStreamHeader, so a cast to that type to read a height or codec header would be wrong.
class SimpleVideoStreamHeader : public StreamHeader
{
public:
    SimpleVideoStreamHeader(unsigned short id, ZEB::IStreamControl *control, std::string const &streamName,
                            std::string const &streamType, float frameRate, unsigned long endTime,
                            unsigned long secondTime);
    // The default suffices because the class adds only a float; the base copy constructor handles
    // the rest.
    SimpleVideoStreamHeader(SimpleVideoStreamHeader const &other) = default;

    float getFrameRate() const { return m_frameRate; }

private:
    float m_frameRate;
};
