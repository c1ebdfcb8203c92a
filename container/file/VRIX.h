#pragma once
// The container file object: opens a recording, sorts its streams by kind into a directory
// (lenses by CCD, metadata by type, audio by name) and delivers what it reads as typed holders.
#include "container/file/ColorPlaneId.h"
#include "container/file/DataHolders.h"
#include "container/file/LensFrameHolder.h"
#include "core/GUID.h"
#include "container/format/ManagedBuffer.h"
#include "container/format/MetadataMap.h"
#include "container/format/OpenFileEvents.h"
#include "container/format/VrixPacket.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include <cstdint>
#include <map>
#include <memory>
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

    // How AddFileFromPath stores a file: linked by a path relative to the recording's folder,
    // linked by absolute path, embedded, or linked by a URL kept as given (3 and above).
    enum tagFileDestination : unsigned int { eRelativePath = 0, eAbsolutePath = 1, eEmbedFile = 2, eURL = 3 };
    enum tagFilePathType : unsigned int { ePathRelative = 0, ePathAbsolute = 1, ePathURL = 2 };

    // One embedded or linked file of the recording.
    struct FileTOCEntry
    {
        FileTOCEntry() : location(1), pathtype(ePathRelative), time(0) {}
        // Embedded.
        FileTOCEntry(local::GUID::CGUID const &guid, std::string const &name, unsigned long t)
            : filehandle(guid), basename(name), location(1), pathtype(ePathRelative),
              time(static_cast<std::uint32_t>(t))
        {
        }
        // Linked.
        FileTOCEntry(local::GUID::CGUID const &guid, std::string const &name, std::string const &stored,
                     tagFilePathType type, unsigned long t)
            : filehandle(guid), basename(name), location(0), path(stored), pathtype(type),
              time(static_cast<std::uint32_t>(t))
        {
        }

        local::GUID::CGUID filehandle;
        std::string basename;
        std::uint32_t location; // 0 linked, 1 embedded
        std::string path;
        tagFilePathType pathtype;
        std::uint32_t time;
    };

    // For modifying when the path as given may be read and written, else for reading; locked.
    CVRIX(const char *path, COpenFileEventsCallback *const callback);
    CVRIX(const char *path, bool modify, bool useMutex, COpenFileEventsCallback *const callback);
    // Shares a file the caller opened and reads its directory.
    CVRIX(boost::shared_ptr<CVRIXFile> const &file, bool useMutex);
    // Creates a recording: replaces an existing file when truncate is set, else fails on one.
    CVRIX(const char *path, int cameraId, double frameRate, bool truncate, bool useMutex);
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

    // ---- writing: streams --------------------------------------------------------------------
    unsigned short CreateVideoStream(unsigned long codec, unsigned short ccd, int colourPlanes, int components);
    unsigned short CreateGPSStream();
    unsigned short CreateHorizonStream();
    unsigned short CreateAttitudeStream();
    unsigned short CreateCaptureTimeStream();
    // 255 for the names of the five singular typed streams.
    unsigned short CreateMetaDataStream(std::string metadataType);
    unsigned short CreateUserDataStream(std::string userdataType);

    // ---- writing: samples --------------------------------------------------------------------
    // A frame is written when its last plane arrives, or incomplete when a later time arrives.
    bool WriteJPEG(unsigned long time, int ccd, int ignored, local::tagColorPlaneIdType plane,
                   ManagedBufferPtrType &jpeg);
    bool WriteJPEG(unsigned long time, int ccd, int ignored, local::tagColorPlaneIdType plane, int pieceCount,
                   unsigned char **pieces, unsigned long *pieceSizes);
    bool WriteGPS(unsigned long time, const char *sentence);
    bool WriteAttitude(unsigned long time, double heading, double pitch, double bank);
    bool WriteCaptureTime(unsigned long time, unsigned long seconds, unsigned long microseconds);
    bool WriteHorizon(unsigned long time, double heading, double pitch, double bank);
    bool WriteCalibration(unsigned long time, const char *csv);
    bool WriteColorBalance(unsigned long time, int ccd, unsigned long base, unsigned long range);
    bool WriteCompassDeclination(unsigned long time, double declination);
    bool WriteViewportPath(unsigned long time, double azimuth, double elevation, double roll, double fov);
    // Merges the entries into the object's file metadata and writes all of it at the time.
    bool WriteFileMetaData(unsigned long time, MetadataMap const &entries);
    bool WriteAudioSample(unsigned long time, unsigned long duration, ManagedBufferPtrType const &pcm);
    bool WriteAudioSample(unsigned long time, unsigned long duration, std::vector<const unsigned char *> &pieces,
                          std::vector<unsigned long> &pieceSizes);
    // A figure written again (same GUID) moves: its earlier packet is deleted.
    bool WriteInteractivity(unsigned long time, unsigned long duration, local::CInteractivity const &figure);
    bool WriteMultilevelMark(unsigned long time, int level, unsigned long duration);
    bool WriteTextAnnotation(unsigned long time, std::string const &text);
    virtual void DeleteSample(unsigned short stream, unsigned long time);

    // ---- undo and commit ---------------------------------------------------------------------
    bool SetUndoPoint();
    bool PopUndoPoint();
    bool CommitChanges();
    bool CommitRequired() const;
    // Every stream with a packet spanning the time gets one starting exactly at it.
    void SegmentAt(unsigned long time);

    // ---- embedded and linked files -----------------------------------------------------------
    bool AddFileFromBuffer(local::GUID::CGUID &guid, std::string const &basename, ManagedBufferPtrType const &bytes);
    bool AddFileFromPath(local::GUID::CGUID &guid, std::string const &basename, std::string const &path,
                         tagFileDestination destination);
    bool ReplaceFileFromBuffer(local::GUID::CGUID const &guid, std::string const &basename,
                               ManagedBufferPtrType const &bytes);
    bool ReplaceFileFromPath(local::GUID::CGUID const &guid, std::string const &basename, std::string const &path,
                             tagFileDestination destination);
    bool RemoveFile(local::GUID::CGUID const &guid);
    bool GetEmbeddedFileInfo(local::GUID::CGUID const &guid, FileTOCEntry &entry);
    void ListEmbeddedFiles(std::vector<FileTOCEntry> &entries);
    bool GetFileToBuffer(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &bytes);
    // An embedded file is extracted once into a folder private to this object.
    bool GetFilePath(local::GUID::CGUID const &guid, std::string &path);
    // The extracted copy outlives the object.
    bool LeaveFile(local::GUID::CGUID const &guid);

protected:
    void ConstructForWriting(const char *path, int cameraId, double frameRate, bool truncate);
    unsigned short GetNextStreamID();
    unsigned short InitVideoStream(unsigned long codec, unsigned short ccd, int colourPlanes, int components);
    static ManagedBufferPtrType MakeVideoStreamHeader(unsigned long codec, int ccd, int colourPlanes, int components,
                                                      unsigned short packaging, unsigned char *codecHeader,
                                                      unsigned int codecHeaderLength);
    unsigned short AddMetadataStream(MetadataMap header);
    unsigned short InitFileMetaDataStream();
    unsigned short InitGPSMetaDataStream();
    unsigned short InitHorizonMetaDataStream();
    unsigned short InitAttitudeMetaDataStream();
    unsigned short InitCaptureTimeMetaDataStream();
    unsigned short InitCalibrationMetaDataStream();
    unsigned short InitCompassDeclinationMetaDataStream();
    unsigned short InitViewportPathMetaDataStream();
    unsigned short InitColorBalanceMetaDataStream(int ccd);
    unsigned short InitInteractivityMetaDataStream();
    unsigned short InitAudioStream(std::string name);
    bool CreateFileStreams();

    bool WriteNewInteractivity(unsigned long time, unsigned long duration, local::CInteractivity const &figure);
    void AppendUserdataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                  unsigned char flags, const unsigned char *bytes, unsigned long length);
    void AppendBufferToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                unsigned char flags, ManagedBufferPtrType const &bytes);
    void AppendMetadataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                  unsigned char flags, MetadataMap &map);
    void WriteDataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration, unsigned char flags,
                             VrixDataHolder const &holder, bool replace);
    void AppendSampleToVRIXFile(unsigned short ccd, LensSampleHolder const &frame, unsigned char flags);

    bool AddFileFromBufferInternal(local::GUID::CGUID const &guid, std::string const &basename,
                                   ManagedBufferPtrType const &bytes);
    bool AddFileFromPathInternal(local::GUID::CGUID const &guid, std::string const &basename,
                                 std::string const &path, tagFileDestination destination);
    bool ReadFileToBuffer(std::string const &path, ManagedBufferPtrType &bytes);
    bool GetBuiltinIconFile(local::GUID::CGUID const &guid, std::string &name, ManagedBufferPtrType &bytes);
    std::string getCanonicalPath(std::string const &path, tagFilePathType type);
    static bool PackFileTOCEntry(boost::shared_ptr<FileTOCEntry> const &entry, ManagedBufferPtrType &record);
    // Deletes the extracted copies (all, or those not left) and the private folder when empty.
    void RemoveTemporaryFiles();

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
    // The container tools work on the file and header helpers beneath the object.
    friend struct VrixToolAccess;

    std::string m_errMsg;
    std::unique_ptr<CVRIXImple> m_pImple;
    mutable boost::recursive_mutex m_mutex;
    bool m_useMutex;
};

// Lens-frame payloads for writers outside the object.
ManagedBufferPtrType PackageMPEGVideoData(local::tagColorPlaneIdType plane, ManagedBufferPtrType &data);
ManagedBufferPtrType PackageVideoData(std::vector<local::tagColorPlaneIdType> &planes,
                                      std::vector<ManagedBufferPtrType> &data);
ManagedBufferPtrType PackageVideoData(std::map<local::tagColorPlaneIdType, ManagedBufferPtrType> &planes);

} // namespace Vrix
