#pragma once
// The container file object: opens a recording, sorts its streams by kind into a directory
// (lenses by CCD, metadata by type, audio by name) and delivers what it reads as typed holders.
#include "container/file/DataHolders.h"
#include "container/file/LensFrameHolder.h"
#include "container/format/ManagedBuffer.h"
#include "container/format/MetadataMap.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VrixPacket.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <string>
#include <vector>

namespace Vrix {

class CVRIXFile;
class CVRIXImple;

// Receives every packet of a read, one call per packet, with a holder that lives for the call.
class VrixReadCallback
{
public:
    virtual void SetLens_Frame(LensFrameHolder const &holder) = 0;
    virtual void SetHorizonData(HorizonDataHolder const &holder) = 0;
    virtual void SetGPSData(GPSDataHolder const &holder) = 0;
    virtual void SetAttitudeData(AttitudeDataHolder const &holder) = 0;
    virtual void SetCaptureTimeData(CaptureTimeDataHolder const &holder) = 0;
    virtual void SetCalibrationData(CalibrationDataHolder const &holder) = 0;
    virtual void SetViewportPathData(ViewportPathDataHolder const &holder) = 0;
    virtual void SetColorBalanceData(ColorBalanceDataHolder const &holder) = 0;
    virtual void SetInteractivityData(InteractivityDataHolder const &holder) = 0;
    virtual void SetCompassDeclinationData(CompassDeclinationDataHolder const &holder) = 0;
    virtual void SetAudioData(AudioDataHolder const &holder) = 0;
    virtual void SetUserDefinedData(UserDefinedDataHolder const &holder) = 0;
    virtual void UnrecogonizedMetadata(UnrecogonizedMetadataDataHolder const &holder) = 0;
    virtual void SetFileMetaData(FileMetaDataHolder const &holder) = 0;
};

class CVRIX : private boost::noncopyable
{
public:
    struct LensStreamEntry
    {
        unsigned short streamID;
        int ccd;
        unsigned short packaging;
        unsigned long codec;
        int components;
        int colorPlanes;
        ManagedBufferPtrType codecHeader;
    };

    // For modifying when the path as given may be read and written, else for reading; locked.
    CVRIX(const char *path, COpenFileEventsCallback *const callback);
    CVRIX(const char *path, bool modify, bool useMutex, COpenFileEventsCallback *const callback);
    // Shares a file the caller opened and reads its directory.
    CVRIX(boost::shared_ptr<CVRIXFile> const &file, bool useMutex);
    virtual ~CVRIX();

    bool IsInitialized() const;
    virtual bool IsValid() const;
    std::string GetFileName() const;
    int GetCameraID() const;
    float GetFrameRate() const;
    // Why the last opening step failed; empty when nothing did.
    std::string GetErrorMessage() const { return m_errMsg; }

    // Stream directory; 255 stands for "no stream".
    std::vector<unsigned short> GetActiveStreams();
    unsigned short GetNumberOfLenses() const;
    unsigned short GetCCDStreamID(int ccd) const;
    int GetCCDColorPlanes(int ccd) const;
    int GetCCDComponents(int ccd) const;
    unsigned short GetStreamID(std::string const &metadataType) const;
    unsigned short GetFileMetadataStreamID() const;
    unsigned short GetHorizonStreamID() const;
    unsigned short GetGPSStreamID() const;
    unsigned short GetAttitudeStreamID() const;
    unsigned short GetCaptureTimeStreamID() const;
    unsigned short GetCalibrationStreamID() const;
    unsigned short GetCompassDeclinationStreamID() const;
    unsigned short GetViewportPathStreamID() const;
    unsigned short GetColorBalanceStreamID(int ccd) const;
    bool HasHorizonStream() const;
    bool HasGPSStream() const;
    bool HasAttitudeStream() const;
    bool HasCaptureTimeStream() const;
    bool HasCalibrationStream() const;
    bool HasCompassDeclinationStream() const;
    bool HasViewportPathStream() const;
    bool HasColorBalanceStream(int ccd) const;
    bool HasAudioStream(std::string const &name) const;
    std::vector<unsigned short> GetInteractivityStreams() const;
    unsigned short GetAudioStreamID(std::string const &name) const;
    std::string GetStreamType(unsigned short id) const;

    // The directory itself, for tools that list it.
    std::vector<LensStreamEntry> GetLensStreams() const;
    std::vector<std::pair<unsigned short, MetadataMap> > GetMetadataStreams() const;
    std::vector<std::pair<unsigned short, MetadataMap> > GetUserDataStreams() const;
    std::vector<std::pair<unsigned short, MetadataMap> > GetAudioStreams() const;

    // Delivery to a callback.
    bool ReadNextFrame(VrixReadCallback *callback) const;
    bool ReadNextFrameStream(unsigned short stream, VrixReadCallback *callback) const;
    bool ReadSegment(unsigned long start, unsigned long end, VrixReadCallback *callback) const;
    bool ReadFrames(unsigned long start, unsigned int count, VrixReadCallback *callback) const;
    bool ReadPreviousFrame(VrixReadCallback *callback) const;
    boost::shared_ptr<VrixDataHolder> DataFactory(unsigned short stream, VrixPacketPtr const &packet) const;

    // Position and time; the peeks answer 0xFFFFFFFF ("none") on an object that is not valid.
    void SeekToPresentationTime(unsigned long time) const;
    unsigned long PeekNextPacketTime() const;
    unsigned long PeekNextPacketTimeStream(unsigned short stream) const;
    unsigned long PeekPreviousPacketTimeStream(unsigned short stream) const;
    unsigned long PeekPreviousPacketTimeStream(unsigned short stream, unsigned long time) const;
    bool EndOfPresentation() const;
    unsigned long GetDuration() const;
    bool IsPacketAt(unsigned short stream, unsigned long time) const;
    bool PacketExistsAt(unsigned short stream, unsigned long time) const;
    bool GetIndependentFrameTimeRange(unsigned long *start, unsigned long *end) const;
    unsigned long GetIndependentPrevious(unsigned short stream, unsigned long time) const;
    unsigned long GetIndependentNext(unsigned short stream, unsigned long time) const;
    unsigned long GetVideoFrameStartTimeAt(unsigned long time) const;
    std::vector<unsigned long> GetStreamPresentationTimes(unsigned short stream) const;
    std::vector<unsigned long> GetStreamDurations(unsigned short stream) const;

    // Whole streams.
    std::vector<boost::shared_ptr<VrixDataHolder> > GetStreamData(unsigned short stream) const;
    std::vector<AttitudeDataHolder> GetAttitudeEntries() const;
    std::vector<GPSDataHolder> GetGPSEntries() const;
    std::vector<HorizonDataHolder> GetHorizonEntries() const;
    std::vector<CaptureTimeDataHolder> GetCaptureTimeEntries() const;
    std::vector<CalibrationDataHolder> GetCalibrationEntries() const;
    std::vector<ColorBalanceDataHolder> GetColorBalanceEntries(int ccd) const;
    std::vector<CompassDeclinationDataHolder> GetDeclinationEntries() const;
    std::vector<FileMetaDataHolder> GetFileMetaDataEntries() const;
    std::vector<ViewportPathDataHolder> GetViewportPathEntries() const;
    std::vector<InteractivityDataHolder> GetInteractivityEntries() const;
    std::vector<AudioDataHolder> GetAudioDataEntries(std::string name) const;
    boost::shared_ptr<LensFrameHolder> GetFirstLensEntry(int ccd) const;

protected:
    boost::shared_ptr<CVRIXFile> const &GetVrixFilePtr() const;

    void ConstructForReading(const char *path, bool modify, COpenFileEventsCallback *const callback);
    void ConstructForReading();
    void ProcessVideoStreamHeader(unsigned short id, MetadataMap const &header);
    void ProcessMetadataStream(unsigned short id, MetadataMap const &header);
    void ProcessUserDataStreamHeader(unsigned short id, MetadataMap const &header);
    void ProcessAudioStreamHeader(unsigned short id, MetadataMap const &header);
    void ProcessFileMetaData(unsigned short id);
    void ProcessFileTOC(unsigned short id);
    void ProcessEmbeddedFileStream(unsigned short id);

    // Whether a header is that of a video stream (each non-null output filled), or of a
    // file-data stream. They touch no object.
    static bool IsVideoStreamHeader(ManagedBufferPtrType const &header, unsigned long *codec, int *ccd,
                                    int *colourPlanes, int *components, unsigned short *packaging);
    static bool IsMMFRStreamHeader(ManagedBufferPtrType const &header);

    bool DecodePacket(VrixPacketPtr const &packet, VrixReadCallback *callback) const;
    bool LookupInteractivityObject(local::GUID::CGUID const &guid, unsigned long &time, unsigned short &stream) const;

    template <class T> void GetEntries(unsigned short stream, std::vector<T> &out) const;
    template <class T> void GetEntry(unsigned short stream, boost::shared_ptr<T> &out, unsigned long time) const;
    template <class T> void GetFirstEntry(unsigned short stream, boost::shared_ptr<T> &out) const;

    // Takes the recursive mutex when locking is on; nothing otherwise.
    class Lock
    {
    public:
        explicit Lock(CVRIX const &owner);
        ~Lock();
        Lock(Lock const &) = delete;
        Lock &operator=(Lock const &) = delete;

    private:
        CVRIX const &m_owner;
    };
    void SetError(std::string const &text);

    std::string m_errMsg;
    CVRIXImple *m_pImple;
    mutable boost::recursive_mutex m_mutex;
    bool m_useMutex;
};

} // namespace Vrix
