#pragma once
// Typed views of one container packet: each holder shares the packet it was read from or built
// into, reads its payload on demand and copies the packet before changing it.
#include "container/format/ManagedBuffer.h"
#include "container/format/MetadataMap.h"
#include "container/format/VrixPacket.h"
#include "container/file/Interactivity.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>
#include <utility>

namespace Vrix {

class CVRIX;
class CVRIXFile;

typedef std::pair<VrixPacketPtr, VrixPacketPtr> VrixPacketPair;

class VrixDataHolder
{
public:
    VrixDataHolder();
    VrixDataHolder(VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file);
    VrixDataHolder(VrixDataHolder const &) = default;
    VrixDataHolder &operator=(VrixDataHolder const &) = default;
    virtual ~VrixDataHolder();

    // 0xFFFFFFFF without a packet.
    virtual unsigned long GetPresentationTime() const;
    virtual void SetPresentationTime(unsigned long time);
    // 0xFFFFFFFE without a packet.
    virtual unsigned long GetDuration() const;
    virtual void SetDuration(unsigned long duration);
    // Time plus duration; 0xFFFFFFFE without a packet or with duration 0.
    virtual unsigned long GetSampleEndTime() const;
    // 0 without a packet.
    virtual unsigned char GetPacketFlags() const;
    virtual void SetPacketFlags(unsigned char flags);
    // 255 without a packet.
    virtual unsigned short GetStreamID() const;
    virtual void SetStreamID(unsigned short stream);
    // The part before time and the part from time on, both carrying the whole payload.
    virtual VrixPacketPair split(unsigned long time) const;

    bool operator!() const { return !m_packet; }
    explicit operator bool() const { return static_cast<bool>(m_packet); }

    // The packet itself (shared), for readers that pass it on.
    VrixPacketPtr const &GetPacket() const { return m_packet; }

protected:
    // A packet of its own before a change, when others share the current one.
    void MakeUnique();
    // The file's packet of the same stream after this one; empty at the stream's end. Throws
    // boost::bad_weak_ptr when the file is not known or gone.
    VrixPacketPtr GetNextPacket() const;
    boost::shared_ptr<CVRIXFile> LockFile() const;
    boost::weak_ptr<CVRIXFile> const &GetFileRef() const { return m_file; }
    // Parses the payload (an empty payload gives an empty map); throws VrixError.
    MetadataMap ParsePayload() const;
    // Replaces the payload by the packed map, creating a fresh unnamed packet when there is none.
    void StorePayload(ManagedBufferPtrType const &payload);
    // Sets one key of the payload map; errors leave the packet unchanged.
    void StoreValue(std::string const &key, KLVValue const &value);
    static VrixPacketPtr NewPacket(ManagedBufferPtrType const &payload);

    VrixPacketPtr m_packet;

private:
    friend class CVRIX;
    ManagedBufferPtrType GetBuffer() const;

    boost::weak_ptr<CVRIXFile> m_file;
};

// Orders holders by presentation time.
struct DataHolderTime_Less
{
    bool operator()(VrixDataHolder const &a, VrixDataHolder const &b) const
    {
        return a.GetPresentationTime() < b.GetPresentationTime();
    }
};

#define QELTA_VRIX_HOLDER_BASICS(Name)                                                                       \
    Name() = default;                                                                                        \
    Name(VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file) : VrixDataHolder(packet, file) \
    {                                                                                                        \
    }                                                                                                        \
    Name(Name const &) = default;                                                                            \
    Name &operator=(Name const &) = default;                                                                 \
    ~Name() override = default;

class GPSDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(GPSDataHolder)
    explicit GPSDataHolder(std::string const &sentence);
    // "" when the key is missing or mistyped; a payload that is no map throws.
    std::string GetGPSString() const;
};

class AttitudeDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(AttitudeDataHolder)
    AttitudeDataHolder(double heading, double pitch, double bank);
    void GetHPB(double *heading, double *pitch, double *bank) const;
    // -1000.0 when not readable.
    double GetHeading() const;
    double GetPitch() const;
    double GetBank() const;
};

class HorizonDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(HorizonDataHolder)
    HorizonDataHolder(double heading, double pitch, double bank);
    void GetHPB(double &heading, double &pitch, double &bank) const;
    // 0.0 when not readable.
    double GetHeading() const;
    double GetPitch() const;
    double GetBank() const;
    void SetHeading(double v);
    void SetPitch(double v);
    void SetBank(double v);
};

class CaptureTimeDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(CaptureTimeDataHolder)
    CaptureTimeDataHolder(unsigned long seconds, unsigned long microseconds);
    void GetUTCTime(unsigned long *seconds, unsigned long *microseconds) const;
    // 0 when not readable.
    unsigned long GetSeconds() const;
    unsigned long GetuSeconds() const;
};

class CalibrationDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(CalibrationDataHolder)
    explicit CalibrationDataHolder(std::string const &calibration);
    std::string GetCalibationString() const;
};

// Base ("B") and range ("R") pack three signed bytes, red, green, blue.
class ColorBalanceDataHolder : public VrixDataHolder
{
public:
    ColorBalanceDataHolder() : m_ccd(0) {}
    ColorBalanceDataHolder(int ccd, VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file)
        : VrixDataHolder(packet, file), m_ccd(ccd)
    {
    }
    ColorBalanceDataHolder(int ccd, unsigned long base, unsigned long range);
    ColorBalanceDataHolder(ColorBalanceDataHolder const &) = default;
    ColorBalanceDataHolder &operator=(ColorBalanceDataHolder const &) = default;
    ~ColorBalanceDataHolder() override = default;

    // The CCD is written only after base and range were read.
    void GetBR(int *ccd, unsigned long *base, unsigned long *range) const;
    int GetCCDNo() const;
    // The lens of the stream the packet came from, whatever the payload holds.
    int GetStreamCCD() const { return m_ccd; }
    unsigned long GetBase() const;
    unsigned long GetRange() const;
    void SetBase(unsigned long v);
    void SetRange(unsigned long v);

private:
    int m_ccd;
};

class CompassDeclinationDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(CompassDeclinationDataHolder)
    explicit CompassDeclinationDataHolder(double declination);
    double GetDeclination() const;
};

class ViewportPathDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(ViewportPathDataHolder)
    ViewportPathDataHolder(double az, double el, double roll, double fov);
    void GetData(double &az, double &el, double &roll, double &fov) const;
    double GetAz() const;
    double GetEl() const;
    double GetRoll() const;
    double GetFov() const;
    void SetAz(double v);
    void SetEl(double v);
    void SetRoll(double v);
    void SetFov(double v);
    // The values and time of the stream's next packet; false at the stream's end.
    bool GetNextDataTime(double &az, double &el, double &roll, double &fov, unsigned long &time) const;
    // (this packet, a new packet at time interpolated towards the next one).
    VrixPacketPair split(unsigned long time) const override;
};

class FileMetaDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(FileMetaDataHolder)
    explicit FileMetaDataHolder(MetadataMap const &map);
    MetadataMap GetData() const;
    std::string GetValue(std::string const &key) const;
};

class InteractivityDataHolder : public VrixDataHolder
{
public:
    QELTA_VRIX_HOLDER_BASICS(InteractivityDataHolder)
    explicit InteractivityDataHolder(local::CInteractivity const &figure);
    bool GetInteractivity(local::CInteractivity *figure) const;
    boost::shared_ptr<local::CInteractivity> GetInteractivity() const;
    // Whether the figure has the GUID; false without a packet.
    bool operator==(local::GUID::CGUID const &guid) const;
    // Two new figures (new GUIDs) cut at the interpolated coordinate.
    VrixPacketPair split(unsigned long time) const override;
};

class UserDefinedDataHolder : public VrixDataHolder
{
public:
    UserDefinedDataHolder() = default;
    UserDefinedDataHolder(std::string const &type, VrixPacketPtr const &packet,
                          boost::shared_ptr<CVRIXFile> const &file)
        : VrixDataHolder(packet, file), m_type(type)
    {
    }
    UserDefinedDataHolder(std::string const &type, ManagedBufferPtrType const &data);
    UserDefinedDataHolder(UserDefinedDataHolder const &) = default;
    UserDefinedDataHolder &operator=(UserDefinedDataHolder const &) = default;
    ~UserDefinedDataHolder() override = default;

    std::string GetDataType() const { return m_type; }
    ManagedBufferPtrType GetData() const;

private:
    std::string m_type;
};

class UnrecogonizedMetadataDataHolder : public VrixDataHolder
{
public:
    UnrecogonizedMetadataDataHolder() = default;
    UnrecogonizedMetadataDataHolder(std::string const &type, VrixPacketPtr const &packet,
                                    boost::shared_ptr<CVRIXFile> const &file)
        : VrixDataHolder(packet, file), m_type(type)
    {
    }
    UnrecogonizedMetadataDataHolder(std::string const &type, ManagedBufferPtrType const &data);
    UnrecogonizedMetadataDataHolder(UnrecogonizedMetadataDataHolder const &) = default;
    UnrecogonizedMetadataDataHolder &operator=(UnrecogonizedMetadataDataHolder const &) = default;
    ~UnrecogonizedMetadataDataHolder() override = default;

    std::string GetMetadataType() const { return m_type; }
    ManagedBufferPtrType GetData() const;

private:
    std::string m_type;
};

// Raw PCM bytes; the format comes from the stream header through SetHeader.
class AudioDataHolder : public VrixDataHolder
{
public:
    AudioDataHolder() : m_sampleRate(0), m_sampleSize(0), m_channels(0) {}
    AudioDataHolder(std::string const &name, VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file)
        : VrixDataHolder(packet, file), m_name(name), m_sampleRate(0), m_sampleSize(0), m_channels(0)
    {
    }
    AudioDataHolder(std::string const &name, ManagedBufferPtrType const &data, std::string const &format,
                    int sampleRate, int sampleSize, int channels);
    AudioDataHolder(AudioDataHolder const &) = default;
    AudioDataHolder &operator=(AudioDataHolder const &) = default;
    ~AudioDataHolder() override = default;

    std::string GetName() const { return m_name; }
    std::string GetFormat() const { return m_format; }
    int GetSampleRate() const { return m_sampleRate; }
    int GetSampleSize() const { return m_sampleSize; }
    int GetNumChannels() const { return m_channels; }
    void SetHeader(std::string const &format, int sampleRate, int sampleSize, int channels);
    ManagedBufferPtrType GetData() const;
    // The payload's length in bytes.
    int GetNumberOfSamples() const;
    // Milliseconds; 0 when the header leaves it undefined (no rate, channels or sample size).
    unsigned long GetAudioDuration() const;
    // Cut on a whole sample of all channels; two whole copies when no duration can be known.
    VrixPacketPair split(unsigned long time) const override;

private:
    std::string m_name;
    std::string m_format;
    int m_sampleRate;
    int m_sampleSize;
    int m_channels;
};

#undef QELTA_VRIX_HOLDER_BASICS

} // namespace Vrix
