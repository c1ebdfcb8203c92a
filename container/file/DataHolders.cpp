/*
 * Gives typed access to the contents of one stream packet. Outside the raw and audio kinds, a
 * holder packs its values into the payload as a map of named entries, and its getters unpack that
 * map again on the call. Constructors end in StorePayload, which makes a packet that has no stream
 * and no time yet, so the creator sets those afterwards. Setters call MakeUnique first, so a
 * packet shared with others is copied before it changes. The split methods cut a sample in two at
 * a given time: the base one copies the packet, while viewport paths, interactive figures and
 * audio work out new contents for the cut.
 */
#include "container/file/DataHolders.h"

#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/NoTime.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstring>

namespace Vrix {

namespace {

// Answered by GetDuration when there is no packet, and by GetSampleEndTime also when the packet's
// duration is 0, so a duration of 0 counts as "end not known".
const std::uint32_t kNoDuration = 0xFFFFFFFEu;

// Failures come out as VrixError, which the callers catch to choose a fallback. The template
// argument selects the type to extract, so it has to suit the type the entry was stored with.
template <class T> T Read(MetadataMap const &map, char const *key)
{
    T value{};
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// (t - start) / span held in [0, 1], with the arithmetic widths the format has always used.
float Fraction(unsigned long t, unsigned long start, std::int32_t span)
{
    // The subtraction is modulo 2^32, so it survives a clock that wraps: start 0xFFFFFFF0 and t
    // 0x10 give 32, and with a span of 64 the result is 0.5. For the same reason a t just before
    // start becomes a huge value and, with a positive span, ends up as 1. A negative span gives 0.
    float f = static_cast<float>(static_cast<std::uint32_t>(t) - static_cast<std::uint32_t>(start)) /
              static_cast<float>(span);
    // Written as a negation so that NaN is caught too: t equal to start with a span of 0 is 0/0,
    // and every ordered comparison with NaN is false.
    if (!(f >= 0))
        f = 0;
    if (f > 1)
        f = 1;
    return f;
}

} // namespace

// ---- base -------------------------------------------------------------------------------------

VrixDataHolder::VrixDataHolder() = default;

// The packet is shared with the caller, not copied here; the first setter call separates the two
// if someone else still holds it.
VrixDataHolder::VrixDataHolder(VrixPacketPtr const &packet, boost::shared_ptr<CVRIXFile> const &file)
    : m_packet(packet), m_file(file)
{
}

VrixDataHolder::~VrixDataHolder() = default;

unsigned long VrixDataHolder::GetPresentationTime() const
{
    return m_packet ? m_packet->GetPresentationTime() : kNoTime;
}

// Without a packet the call does nothing; no packet is created just to carry a time. The other
// header setters below follow the same rule.
void VrixDataHolder::SetPresentationTime(unsigned long time)
{
    if (!m_packet)
        return;
    // Has to come before the write, or the other owners of the packet would see their time change
    // as well.
    MakeUnique();
    m_packet->SetPresentationTime(static_cast<std::uint32_t>(time));
}

unsigned long VrixDataHolder::GetDuration() const { return m_packet ? m_packet->GetDuration() : kNoDuration; }

void VrixDataHolder::SetDuration(unsigned long duration)
{
    if (!m_packet)
        return;
    MakeUnique();
    m_packet->SetDuration(static_cast<std::uint32_t>(duration));
}

// The sum is cut to 32 bits, like the times in the packet, so an end past the top of the range
// wraps round to a small value.
unsigned long VrixDataHolder::GetSampleEndTime() const
{
    if (!m_packet || m_packet->GetDuration() == 0)
        return kNoDuration;
    return static_cast<std::uint32_t>(m_packet->GetPresentationTime() + m_packet->GetDuration());
}

unsigned char VrixDataHolder::GetPacketFlags() const { return m_packet ? m_packet->GetPacketFlags() : 0; }

void VrixDataHolder::SetPacketFlags(unsigned char flags)
{
    if (!m_packet)
        return;
    MakeUnique();
    m_packet->SetPacketFlags(flags);
}

unsigned short VrixDataHolder::GetStreamID() const { return m_packet ? m_packet->GetStreamID() : kNoStream; }

void VrixDataHolder::SetStreamID(unsigned short stream)
{
    if (!m_packet)
        return;
    MakeUnique();
    m_packet->SetStreamID(stream);
}

// Both halves keep the whole payload; only the times differ. With start 1000, duration 500 and a
// cut at 1200 the first lasts 200 and the second 1000 + 500 - 1200 = 300. The time is expected to
// lie within the sample, as the differences are unsigned.
VrixPacketPair VrixDataHolder::split(unsigned long time) const
{
    if (!m_packet)
        return VrixPacketPair();
    const std::uint32_t t = static_cast<std::uint32_t>(time);
    const std::uint32_t start = m_packet->GetPresentationTime();
    const std::uint32_t duration = m_packet->GetDuration();
    VrixPacketPtr first = m_packet->Copy();
    VrixPacketPtr second = m_packet->Copy();
    second->SetPresentationTime(t);
    // A duration of 0 stands for an open end and stays 0 in both halves, since there is no length
    // to divide.
    if (duration != 0) {
        first->SetDuration(t - start);
        second->SetDuration(start + duration - t);
    }
    return VrixPacketPair(first, second);
}

// Copy on write: a packet with a single owner is changed in place, a shared one is replaced by a
// copy that belongs to this holder alone. Code that writes to m_packet must call this first, and
// must not keep a pointer to the old packet across the call.
void VrixDataHolder::MakeUnique()
{
    if (!m_packet || m_packet.use_count() == 1)
        return;
    m_packet = m_packet->Copy();
}

boost::shared_ptr<CVRIXFile> VrixDataHolder::LockFile() const { return boost::shared_ptr<CVRIXFile>(m_file); }

// Looks up the time of the following packet in the same stream, then fetches the packet at that
// time. An empty pointer means that there is no packet to start from or that the stream has no
// later one.
VrixPacketPtr VrixDataHolder::GetNextPacket() const
{
    // The strong reference is held until the return, so the file cannot go away between the two
    // calls on it.
    boost::shared_ptr<CVRIXFile> file = LockFile();
    if (!m_packet)
        return VrixPacketPtr();
    const std::uint32_t next = file->PeekNextPacketTimeStream(m_packet->GetStreamID(), m_packet->GetPresentationTime());
    if (next == kNoTime)
        return VrixPacketPtr();
    return file->GetPacketForStream(m_packet->GetStreamID(), next);
}

// Unpacks the payload anew on each call, so changes to the returned map do not reach the packet;
// they have to be packed and stored again, as StoreValue does.
MetadataMap VrixDataHolder::ParsePayload() const { return MetadataMap(GetBuffer()); }

ManagedBufferPtrType VrixDataHolder::GetBuffer() const
{
    return m_packet ? m_packet->GetPayload() : ManagedBufferPtrType();
}

// The new packet belongs to no stream and has no time. Code that builds a holder from values has
// to set both, as the split methods below do.
VrixPacketPtr VrixDataHolder::NewPacket(ManagedBufferPtrType const &payload)
{
    return MakePacket(kNoStream, kNoTime, 0, 0, payload);
}

// Replaces the payload as a whole. An existing packet keeps its time, duration, flags and stream;
// a holder without one gets a new packet.
void VrixDataHolder::StorePayload(ManagedBufferPtrType const &payload)
{
    if (!m_packet) {
        m_packet = NewPacket(payload);
        return;
    }
    MakeUnique();
    m_packet->SetPayload(payload);
}

// Changes one entry and keeps the others by unpacking, editing and packing the whole map. A holder
// without a packet ignores the call, and a VrixError is swallowed, so the caller gets no sign that
// the value was not stored.
void VrixDataHolder::StoreValue(std::string const &key, KLVValue const &value)
{
    if (!m_packet)
        return;
    try {
        MetadataMap map = ParsePayload();
        map[key] = value;
        ManagedBufferPtrType packed = map.PackIntoBuffer();
        // Comes after the packing on purpose: if unpacking or packing throws, the packet is
        // neither copied nor changed.
        MakeUnique();
        m_packet->SetPayload(packed);
    } catch (VrixError const &) {
    }
}

// ---- GPS, attitude, horizon ---------------------------------------------------------------------

GPSDataHolder::GPSDataHolder(std::string const &sentence)
{
    MetadataMap map;
    map["gps sentence"] = KLVValue(sentence);
    StorePayload(map.PackIntoBuffer());
}

std::string GPSDataHolder::GetGPSString() const
{
    MetadataMap map = ParsePayload();
    try {
        return Read<std::string>(map, "gps sentence");
    } catch (VrixError const &) {
        return std::string();
    }
}

namespace {

// The payload layout shared by attitude and horizon. The three names must stay the same as in the
// key arrays of both GetHPB methods and in the single horizon getters and setters.
ManagedBufferPtrType HPB(double h, double p, double b)
{
    MetadataMap map;
    map["H"] = KLVValue(h);
    map["P"] = KLVValue(p);
    map["B"] = KLVValue(b);
    return map.PackIntoBuffer();
}

// Reads the keys in order into the outputs; a failure leaves the outputs not yet reached.
void ReadDoubles(MetadataMap const &map, char const *const *keys, double *const *outs, int n)
{
    // Since the outputs are written one at a time, a map with H but no P sets the first output and
    // leaves the other two as the caller had them.
    for (int i = 0; i < n; ++i) {
        double v = Read<double>(map, keys[i]);
        // A null output is allowed, but its entry is still read first, so a missing entry stops
        // the loop even when nobody asked for the value.
        if (outs[i])
            *outs[i] = v;
    }
}

} // namespace

AttitudeDataHolder::AttitudeDataHolder(double heading, double pitch, double bank)
{
    StorePayload(HPB(heading, pitch, bank));
}

// A failure is not reported: outputs that were not reached keep the values they came in with. The
// three getters below depend on this, as they fill in -1000 beforehand.
void AttitudeDataHolder::GetHPB(double *heading, double *pitch, double *bank) const
{
    static char const *const keys[3] = {"H", "P", "B"};
    double *const outs[3] = {heading, pitch, bank};
    try {
        ReadDoubles(ParsePayload(), keys, outs, 3);
    } catch (VrixError const &) {
    }
}

// An answer of -1000 means that the value could not be read. As the entries are read in the order
// H, P, B, a payload without P still gives the heading, while pitch and bank both come back as
// -1000.
double AttitudeDataHolder::GetHeading() const
{
    double h = -1000.0, p = -1000.0, b = -1000.0;
    GetHPB(&h, &p, &b);
    return h;
}

double AttitudeDataHolder::GetPitch() const
{
    double h = -1000.0, p = -1000.0, b = -1000.0;
    GetHPB(&h, &p, &b);
    return p;
}

double AttitudeDataHolder::GetBank() const
{
    double h = -1000.0, p = -1000.0, b = -1000.0;
    GetHPB(&h, &p, &b);
    return b;
}

HorizonDataHolder::HorizonDataHolder(double heading, double pitch, double bank)
{
    StorePayload(HPB(heading, pitch, bank));
}

// Same partial filling as in the attitude holder, but with references, so all three outputs must
// exist. Set them before the call if a failure has to be noticed.
void HorizonDataHolder::GetHPB(double &heading, double &pitch, double &bank) const
{
    static char const *const keys[3] = {"H", "P", "B"};
    double *const outs[3] = {&heading, &pitch, &bank};
    try {
        ReadDoubles(ParsePayload(), keys, outs, 3);
    } catch (VrixError const &) {
    }
}

// Makes a getter that reads its own entry alone, so other missing entries do not matter to it. A
// failure gives 0.0, which cannot be told from a stored zero; callers who need the difference
// should prefill the outputs of GetHPB or GetData instead.
#define QELTA_SINGLE_DOUBLE(Class, Getter, Key)                                                              \
    double Class::Getter() const                                                                             \
    {                                                                                                        \
        try {                                                                                                \
            return Read<double>(ParsePayload(), Key);                                                        \
        } catch (VrixError const &) {                                                                        \
            return 0.0;                                                                                      \
        }                                                                                                    \
    }

QELTA_SINGLE_DOUBLE(HorizonDataHolder, GetHeading, "H")
QELTA_SINGLE_DOUBLE(HorizonDataHolder, GetPitch, "P")
QELTA_SINGLE_DOUBLE(HorizonDataHolder, GetBank, "B")
QELTA_SINGLE_DOUBLE(CompassDeclinationDataHolder, GetDeclination, "Compass Declination")
QELTA_SINGLE_DOUBLE(ViewportPathDataHolder, GetAz, "ViewportPath Az")
QELTA_SINGLE_DOUBLE(ViewportPathDataHolder, GetEl, "ViewportPath El")
QELTA_SINGLE_DOUBLE(ViewportPathDataHolder, GetRoll, "ViewportPath Roll")
QELTA_SINGLE_DOUBLE(ViewportPathDataHolder, GetFov, "ViewportPath Fov")

#undef QELTA_SINGLE_DOUBLE

void HorizonDataHolder::SetHeading(double v) { StoreValue("H", KLVValue(v)); }
// The three horizon setters rewrite one entry each and leave the other two angles as they are.
void HorizonDataHolder::SetPitch(double v) { StoreValue("P", KLVValue(v)); }
void HorizonDataHolder::SetBank(double v) { StoreValue("B", KLVValue(v)); }

// ---- capture time, calibration, colour balance, declination ----------------------------------

CaptureTimeDataHolder::CaptureTimeDataHolder(unsigned long seconds, unsigned long microseconds)
{
    MetadataMap map;
    map["S"] = KLVValue(seconds, false);
    map["uS"] = KLVValue(microseconds, false);
    StorePayload(map.PackIntoBuffer());
}

// Seconds are handed out before the microseconds are read, so a payload without "uS" still
// delivers the seconds. Either pointer may be null.
void CaptureTimeDataHolder::GetUTCTime(unsigned long *seconds, unsigned long *microseconds) const
{
    try {
        MetadataMap map = ParsePayload();
        unsigned long s = Read<unsigned long>(map, "S");
        if (seconds)
            *seconds = s;
        unsigned long us = Read<unsigned long>(map, "uS");
        if (microseconds)
            *microseconds = us;
    } catch (VrixError const &) {
    }
}

// The zeros are the answer when nothing can be read, so a result of 0 may also mean a missing
// entry.
unsigned long CaptureTimeDataHolder::GetSeconds() const
{
    unsigned long s = 0, us = 0;
    GetUTCTime(&s, &us);
    return s;
}

unsigned long CaptureTimeDataHolder::GetuSeconds() const
{
    unsigned long s = 0, us = 0;
    GetUTCTime(&s, &us);
    return us;
}

CalibrationDataHolder::CalibrationDataHolder(std::string const &calibration)
{
    MetadataMap map;
    map["Calibration"] = KLVValue(calibration);
    StorePayload(map.PackIntoBuffer());
}

std::string CalibrationDataHolder::GetCalibationString() const
{
    try {
        return Read<std::string>(ParsePayload(), "Calibration");
    } catch (VrixError const &) {
        return std::string();
    }
}

// Only base and range go into the payload, under "B" and "R"; the CCD number lives in the holder.
// It is therefore lost when just the packet is passed on.
ColorBalanceDataHolder::ColorBalanceDataHolder(int ccd, unsigned long base, unsigned long range) : m_ccd(ccd)
{
    MetadataMap map;
    map["B"] = KLVValue(base, false);
    map["R"] = KLVValue(range, false);
    StorePayload(map.PackIntoBuffer());
}

void ColorBalanceDataHolder::GetBR(int *ccd, unsigned long *base, unsigned long *range) const
{
    try {
        MetadataMap map = ParsePayload();
        unsigned long b = Read<unsigned long>(map, "B");
        if (base)
            *base = b;
        unsigned long r = Read<unsigned long>(map, "R");
        if (range)
            *range = r;
        // Set last, so the number is delivered only if both base and range could be read.
        if (ccd)
            *ccd = m_ccd;
    } catch (VrixError const &) {
    }
}

// -1 is the answer whenever GetBR fails, even though the number itself is a member and not part of
// the payload.
int ColorBalanceDataHolder::GetCCDNo() const
{
    int ccd = -1;
    unsigned long b = 0, r = 0;
    GetBR(&ccd, &b, &r);
    return ccd;
}

unsigned long ColorBalanceDataHolder::GetBase() const
{
    int ccd = -1;
    unsigned long b = 0, r = 0;
    GetBR(&ccd, &b, &r);
    return b;
}

unsigned long ColorBalanceDataHolder::GetRange() const
{
    int ccd = -1;
    unsigned long b = 0, r = 0;
    GetBR(&ccd, &b, &r);
    return r;
}

void ColorBalanceDataHolder::SetBase(unsigned long v) { StoreValue("B", KLVValue(v, false)); }
void ColorBalanceDataHolder::SetRange(unsigned long v) { StoreValue("R", KLVValue(v, false)); }

CompassDeclinationDataHolder::CompassDeclinationDataHolder(double declination)
{
    MetadataMap map;
    map["Compass Declination"] = KLVValue(declination);
    StorePayload(map.PackIntoBuffer());
}

// ---- viewport path ---------------------------------------------------------------------------

namespace {

// The order is a contract: GetData, GetNextDataTime and the constructor pair these names by
// position with azimuth, elevation, roll and field of view, and the setters index them directly.
// The single getters above spell the same names out, so a change has to be made in both places.
char const *const kViewportKeys[4] = {"ViewportPath Az", "ViewportPath El", "ViewportPath Roll", "ViewportPath Fov"};

} // namespace

ViewportPathDataHolder::ViewportPathDataHolder(double az, double el, double roll, double fov)
{
    MetadataMap map;
    map[kViewportKeys[0]] = KLVValue(az);
    map[kViewportKeys[1]] = KLVValue(el);
    map[kViewportKeys[2]] = KLVValue(roll);
    map[kViewportKeys[3]] = KLVValue(fov);
    StorePayload(map.PackIntoBuffer());
}

void ViewportPathDataHolder::GetData(double &az, double &el, double &roll, double &fov) const
{
    double *const outs[4] = {&az, &el, &roll, &fov};
    try {
        ReadDoubles(ParsePayload(), kViewportKeys, outs, 4);
    } catch (VrixError const &) {
    }
}

void ViewportPathDataHolder::SetAz(double v) { StoreValue(kViewportKeys[0], KLVValue(v)); }
void ViewportPathDataHolder::SetEl(double v) { StoreValue(kViewportKeys[1], KLVValue(v)); }
void ViewportPathDataHolder::SetRoll(double v) { StoreValue(kViewportKeys[2], KLVValue(v)); }
void ViewportPathDataHolder::SetFov(double v) { StoreValue(kViewportKeys[3], KLVValue(v)); }

// Reads the values of the following packet in the stream. False means there is none, and the
// outputs are then untouched. A VrixError from reading that packet is not caught here, so it
// passes through to the caller, split included.
bool ViewportPathDataHolder::GetNextDataTime(double &az, double &el, double &roll, double &fov,
                                             unsigned long &time) const
{
    VrixPacketPtr next = GetNextPacket();
    if (!next)
        return false;
    MetadataMap map(next->GetPayload());
    double *const outs[4] = {&az, &el, &roll, &fov};
    ReadDoubles(map, kViewportKeys, outs, 4);
    time = next->GetPresentationTime();
    return true;
}

// A path sample is a point, so the first half is the holder's own packet, unchanged and shared,
// and the second is a new point at the cut time. Its values lie between this point and the next
// one: with this at 1000, the next at 2000 and a cut at 1250, the fraction is 0.25.
VrixPacketPair ViewportPathDataHolder::split(unsigned long time) const
{
    double az = 0, el = 0, roll = 0, fov = 0;
    GetData(az, el, roll, fov);
    double naz = 0, nel = 0, nroll = 0, nfov = 0;
    unsigned long nextTime = 0;
    // Without a following packet there is nothing to move towards, and the new point repeats the
    // current values.
    double iaz = az, iel = el, iroll = roll, ifov = fov;
    if (GetNextDataTime(naz, nel, nroll, nfov, nextTime)) {
        typedef local::CInteractivity::CCoord CCoord;
        // The coordinate type has no field of view, so the value travels as both width and height;
        // only the width is read back below.
        const CCoord self(static_cast<float>(az), static_cast<float>(el), static_cast<float>(fov), static_cast<float>(fov),
                          static_cast<float>(roll));
        const CCoord next(static_cast<float>(naz), static_cast<float>(nel), static_cast<float>(nfov),
                          static_cast<float>(nfov), static_cast<float>(nroll));
        const unsigned long start = GetPresentationTime();
        const std::int32_t span =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(nextTime) - static_cast<std::uint32_t>(start));
        const CCoord c = self.AngleOffset(next.AngleDiff(self), Fraction(time, start, span));
        iaz = c.GetCenterX();
        iel = c.GetCenterY();
        iroll = c.GetRotation();
        ifov = c.GetWidth();
    }
    // The new holder's packet starts without stream or time, so all header fields are filled in
    // here, stream and flags from this sample.
    ViewportPathDataHolder cut(iaz, iel, iroll, ifov);
    cut.SetPresentationTime(time);
    cut.SetDuration(0);
    cut.SetPacketFlags(GetPacketFlags());
    cut.SetStreamID(GetStreamID());
    return VrixPacketPair(m_packet, cut.GetPacket());
}

// ---- file metadata ---------------------------------------------------------------------------

FileMetaDataHolder::FileMetaDataHolder(MetadataMap const &map) { StorePayload(map.PackIntoBuffer()); }

MetadataMap FileMetaDataHolder::GetData() const { return ParsePayload(); }

// Unlike the other string getters, this one lets the error of a missing key reach the caller
// instead of answering with an empty string.
std::string FileMetaDataHolder::GetValue(std::string const &key) const
{
    return Read<std::string>(ParsePayload(), key.c_str());
}

// ---- interactivity ---------------------------------------------------------------------------

namespace {

// Text that is not a GUID gives a default-constructed one, not an error. The length is tested
// first because the parser gets only a pointer: 36 characters are 32 hex digits and 4 hyphens.
local::GUID::CGUID ParseGUID(std::string const &text)
{
    local::GUID::CGUID guid;
    if (text.size() != 36 || !local::GUID::GUID_parse(guid.ptr(), reinterpret_cast<unsigned char const *>(text.c_str())))
        return local::GUID::CGUID();
    return guid;
}

} // namespace

// Stores the figure field by field. The names and value types have to match what GetInteractivity
// reads, and the coordinate names are put together there from a "Start Coord " or "End Coord "
// prefix, so renaming one here breaks the reading without a compile error.
InteractivityDataHolder::InteractivityDataHolder(local::CInteractivity const &f)
{
    MetadataMap map;
    map["GUID"] = KLVValue(f.GetID().string());
    map["Type"] = KLVValue(static_cast<int>(f.GetType()));
    map["Figure Type"] = KLVValue(static_cast<int>(f.GetFigureType()));
    map["Coordinate Space"] = KLVValue(static_cast<int>(f.GetCoordinateSpace()));
    map["Color"] = KLVValue(f.GetColor().GetARGB(), false);
    const local::CInteractivity::CCoord s = f.GetStartCoord(), e = f.GetEndCoord();
    map["Start Coord Center X"] = KLVValue(s.GetCenterX());
    map["Start Coord Center Y"] = KLVValue(s.GetCenterY());
    map["Start Coord Width"] = KLVValue(s.GetWidth());
    map["Start Coord Height"] = KLVValue(s.GetHeight());
    map["Start Coord Rotation"] = KLVValue(s.GetRotation());
    map["End Coord Center X"] = KLVValue(e.GetCenterX());
    map["End Coord Center Y"] = KLVValue(e.GetCenterY());
    map["End Coord Width"] = KLVValue(e.GetWidth());
    map["End Coord Height"] = KLVValue(e.GetHeight());
    map["End Coord Rotation"] = KLVValue(e.GetRotation());
    map["Line Width"] = KLVValue(static_cast<int>(f.GetLineWidth()));
    map["Action Link GUID"] = KLVValue(f.GetActionLinkID().string());
    map["Picture GUID"] = KLVValue(f.GetPictureID().string());
    map["Auto Activate"] = KLVValue(f.GetAutoActivate());
    map["Border Visibility"] = KLVValue(f.GetBorderVisibility());
    map["Line Arrowhead"] = KLVValue(f.GetLineArrowhead());
    map["Text Size"] = KLVValue(static_cast<int>(f.GetTextSize()));
    map["Text Label"] = KLVValue(f.GetTextLabel());
    map["Stop on Activate"] = KLVValue(f.GetStopOnActivate());
    map["Draw Order"] = KLVValue(f.GetDrawOrder(), false);
    StorePayload(map.PackIntoBuffer());
}

// Fills the figure as it reads, so after a false result it may hold a mixture of new and old
// fields and should be thrown away. A null pointer also gives false.
bool InteractivityDataHolder::GetInteractivity(local::CInteractivity *f) const
{
    typedef local::CInteractivity CI;
    if (!f)
        return false;
    try {
        MetadataMap map = ParsePayload();
        f->SetID(ParseGUID(Read<std::string>(map, "GUID")));
        f->SetType(static_cast<CI::tagInteractivityType>(Read<int>(map, "Type")));
        f->SetFigureType(static_cast<CI::tagFigureType>(Read<int>(map, "Figure Type")));
        f->SetCoordinateSpace(static_cast<CI::tagCoordinateSpace>(Read<int>(map, "Coordinate Space")));
        f->SetColor(local::CColor(Read<unsigned long>(map, "Color")));
        f->SetLineWidth(static_cast<CI::tagLineWidth>(Read<int>(map, "Line Width")));
        f->SetActionLinkID(ParseGUID(Read<std::string>(map, "Action Link GUID")));
        f->SetPictureID(ParseGUID(Read<std::string>(map, "Picture GUID")));
        f->SetAutoActivate(Read<bool>(map, "Auto Activate"));
        f->SetBorderVisibility(Read<bool>(map, "Border Visibility"));
        f->SetLineArrowhead(Read<bool>(map, "Line Arrowhead"));
        f->SetTextLabel(Read<std::string>(map, "Text Label"));
        f->SetTextSize(static_cast<CI::tagTextSize>(Read<int>(map, "Text Size")));
        // The two passes read the same five entries under different prefixes, and a coordinate is
        // set only once all five of its values are there.
        for (int which = 0; which < 2; ++which) {
            const std::string p = which == 0 ? "Start Coord " : "End Coord ";
            const float x = Read<float>(map, (p + "Center X").c_str());
            const float y = Read<float>(map, (p + "Center Y").c_str());
            const float w = Read<float>(map, (p + "Width").c_str());
            const float h = Read<float>(map, (p + "Height").c_str());
            const float r = Read<float>(map, (p + "Rotation").c_str());
            if (which == 0)
                f->SetStartCoord(CI::CCoord(x, y, w, h, r));
            else
                f->SetEndCoord(CI::CCoord(x, y, w, h, r));
        }
        // These last two entries are optional: each has its own try block, so a payload without
        // them still counts as complete and gets false and 0.
        try {
            f->SetStopOnActivate(Read<bool>(map, "Stop on Activate"));
        } catch (VrixError const &) {
            f->SetStopOnActivate(false);
        }
        try {
            f->SetDrawOrder(Read<unsigned long>(map, "Draw Order"));
        } catch (VrixError const &) {
            f->SetDrawOrder(0);
        }
    } catch (VrixError const &) {
        return false;
    }
    return true;
}

// Hides the partial filling of the other overload: the caller gets a complete figure or an empty
// pointer.
boost::shared_ptr<local::CInteractivity> InteractivityDataHolder::GetInteractivity() const
{
    boost::shared_ptr<local::CInteractivity> f = boost::make_shared<local::CInteractivity>();
    if (!GetInteractivity(f.get()))
        return boost::shared_ptr<local::CInteractivity>();
    return f;
}

// A stored GUID that cannot be parsed compares as the default one. Only a holder without a packet
// is answered with false outright; a missing "GUID" entry raises the error from Read.
bool InteractivityDataHolder::operator==(local::GUID::CGUID const &guid) const
{
    if (!m_packet)
        return false;
    return ParseGUID(Read<std::string>(ParsePayload(), "GUID")) == guid;
}

// Cuts the movement of the figure: the first half runs from the old start to the point at the cut,
// the second from there to the old end. With start 1000, duration 400 and a cut at 1100 the
// fraction is 0.25, and the halves last 100 and 300.
VrixPacketPair InteractivityDataHolder::split(unsigned long time) const
{
    local::CInteractivity figure;
    GetInteractivity(&figure);
    const unsigned long start = GetPresentationTime();
    const unsigned long end = GetSampleEndTime();
    // With a duration of 0 the end is kNoDuration. For a start of 1000 the span then becomes -1002
    // as a signed number, and Fraction holds the negative quotient at 0.
    const std::int32_t span = static_cast<std::int32_t>(static_cast<std::uint32_t>(end) - static_cast<std::uint32_t>(start));
    const float f = Fraction(time, start, span);
    const local::CInteractivity::CCoord s = figure.GetStartCoord(), e = figure.GetEndCoord();
    const local::CInteractivity::CCoord c = s.AngleOffset(e.AngleDiff(s), f);

    local::CInteractivity first(figure), second(figure);
    first.SetEndCoord(c);
    // Both halves get a new id, since a copy would otherwise carry the id of the original figure
    // and the two could not be told apart.
    first.SetID(local::GUID::CGUID::generate());
    second.SetStartCoord(c);
    second.SetID(local::GUID::CGUID::generate());

    const unsigned long duration = m_packet ? m_packet->GetDuration() : 0;
    InteractivityDataHolder a(first), b(second);
    a.SetPresentationTime(start);
    // The durations stay 0 for an open-ended figure. The cast brings the difference back to 32
    // bits where unsigned long is wider.
    a.SetDuration(duration == 0 ? 0 : static_cast<std::uint32_t>(time - start));
    b.SetPresentationTime(time);
    b.SetDuration(duration == 0 ? 0 : static_cast<std::uint32_t>(end - time));
    a.SetPacketFlags(GetPacketFlags());
    b.SetPacketFlags(GetPacketFlags());
    a.SetStreamID(GetStreamID());
    b.SetStreamID(GetStreamID());
    return VrixPacketPair(a.GetPacket(), b.GetPacket());
}

// ---- raw payloads ----------------------------------------------------------------------------

UserDefinedDataHolder::UserDefinedDataHolder(std::string const &type, ManagedBufferPtrType const &data) : m_type(type)
{
    StorePayload(data);
}

ManagedBufferPtrType UserDefinedDataHolder::GetData() const
{
    return m_packet ? m_packet->GetPayload() : ManagedBufferPtrType();
}

UnrecogonizedMetadataDataHolder::UnrecogonizedMetadataDataHolder(std::string const &type,
                                                                 ManagedBufferPtrType const &data)
    : m_type(type)
{
    StorePayload(data);
}

ManagedBufferPtrType UnrecogonizedMetadataDataHolder::GetData() const
{
    return m_packet ? m_packet->GetPayload() : ManagedBufferPtrType();
}

// ---- audio -----------------------------------------------------------------------------------

AudioDataHolder::AudioDataHolder(std::string const &name, ManagedBufferPtrType const &data, std::string const &format,
                                 int sampleRate, int sampleSize, int channels)
    : m_name(name), m_format(format), m_sampleRate(sampleRate), m_sampleSize(sampleSize), m_channels(channels)
{
    // The order matters: the duration is computed from the payload size, and SetDuration does
    // nothing until a packet exists.
    StorePayload(data);
    SetDuration(GetAudioDuration());
}

// Changes only the description in the holder; the duration already in the packet is left as it is.
void AudioDataHolder::SetHeader(std::string const &format, int sampleRate, int sampleSize, int channels)
{
    m_format = format;
    m_sampleRate = sampleRate;
    m_sampleSize = sampleSize;
    m_channels = channels;
}

ManagedBufferPtrType AudioDataHolder::GetData() const
{
    return m_packet ? m_packet->GetPayload() : ManagedBufferPtrType();
}

// The answer is the payload size in bytes, whatever the sample size and the number of channels.
int AudioDataHolder::GetNumberOfSamples() const
{
    return m_packet ? static_cast<int>(m_packet->GetPayloadSize()) : 0;
}

unsigned long AudioDataHolder::GetAudioDuration() const
{
    // Without a rate, channel count or sample size the duration is not defined.
    if (m_sampleRate <= 0 || m_channels <= 0 || m_sampleSize <= 0)
        return 0;
    const std::uint32_t bytes = m_packet ? m_packet->GetPayloadSize() : 0;
    const std::uint32_t perChannel = bytes / static_cast<std::uint32_t>(m_channels);
    // The 8000 is 8 bits per byte times 1000 ms per second. Example: 32000 bytes of 16-bit stereo
    // at 8000 Hz are 16000 bytes per channel, times 8000 / (16 * 8000) = 0.0625, which is 1000 ms.
    const double ms = perChannel * (8000.0 / (static_cast<double>(m_sampleSize) * m_sampleRate));
    // Values too large for 32 bits are held at the maximum, because converting a double that does
    // not fit the integer type is undefined.
    if (!(ms < 4294967295.0))
        return 0xFFFFFFFFul;
    return static_cast<unsigned long>(ms);
}

VrixPacketPair AudioDataHolder::split(unsigned long time) const
{
    if (!m_packet)
        return VrixPacketPair();
    const std::uint32_t t = static_cast<std::uint32_t>(time);
    const std::uint32_t start = m_packet->GetPresentationTime();
    const std::uint32_t bytes = m_packet->GetPayloadSize();
    std::uint64_t duration = m_packet->GetDuration();
    // Without rate, channels or sample size (or with less than a byte per value when the duration
    // must come from the bytes) no cut can be placed: two whole copies.
    const bool defined = m_sampleRate > 0 && m_channels > 0 && m_sampleSize > 0;
    // Sizes below 8 bits would make the divisor 0 through m_sampleSize / 8. The product is taken
    // in 64 bits because bytes * 1000 overflows 32 bits from about 4.3 million bytes on.
    if (defined && duration == 0 && m_sampleSize >= 8)
        duration = static_cast<std::uint64_t>(bytes) * 1000 /
                   (static_cast<std::uint64_t>(m_sampleSize / 8) * static_cast<std::uint64_t>(m_sampleRate) *
                    static_cast<std::uint64_t>(m_channels));
    // Also reached when the computed duration rounds down to 0, as for a payload shorter than a
    // millisecond.
    if (!defined || duration == 0) {
        VrixPacketPtr second = m_packet->Copy();
        second->SetPresentationTime(t);
        return VrixPacketPair(m_packet->Copy(), second);
    }
    float f = static_cast<float>(t - start) / static_cast<float>(duration);
    if (!(f >= 0))
        f = 0;
    if (f > 1)
        f = 1;
    // Example: 1000 bytes of 16-bit stereo cut at a quarter give 250. A frame is 2 * 2 = 4 bytes,
    // so the remainder of 2 is dropped and the halves hold 248 and 752 bytes. Sample sizes that
    // are not whole bytes are rounded up, 12 bits to 2 bytes.
    std::uint64_t cut = static_cast<std::uint64_t>(static_cast<double>(bytes) * f);
    // Never inside a sample: a cut between the bytes of one value corrupts every value after it.
    const std::uint64_t frame =
        static_cast<std::uint64_t>((m_sampleSize + 7) / 8) * static_cast<std::uint64_t>(m_channels);
    cut -= cut % frame;
    if (cut > bytes)
        cut = bytes;

    unsigned char const *data = m_packet->GetPayloadData();
    ManagedBufferPtrType a(static_cast<std::uint32_t>(cut)), b(static_cast<std::uint32_t>(bytes - cut));
    // An empty half skips the copy, as memcpy requires valid pointers even for a length of 0.
    if (cut)
        std::memcpy(a.get(), data, cut);
    if (bytes - cut)
        std::memcpy(b.get(), data + cut, bytes - cut);
    // The constructor gives each half a duration worked out from its own bytes, so the original
    // packet's duration is not divided between them. Time, flags and stream are not known to it
    // and follow below.
    AudioDataHolder first("default", a, m_format, m_sampleRate, m_sampleSize, m_channels);
    AudioDataHolder second("default", b, m_format, m_sampleRate, m_sampleSize, m_channels);
    first.SetPresentationTime(start);
    second.SetPresentationTime(t);
    first.SetPacketFlags(GetPacketFlags());
    second.SetPacketFlags(GetPacketFlags());
    first.SetStreamID(GetStreamID());
    second.SetStreamID(GetStreamID());
    return VrixPacketPair(first.GetPacket(), second.GetPacket());
}

} // namespace Vrix
