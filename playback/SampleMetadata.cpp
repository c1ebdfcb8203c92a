/*
 * Implements the metadata records attached to samples and the map that owns them, with one record
 * per type name. Each record can clone itself through Replicate and print itself as an XML-like
 * element. The map holds raw pointers and deletes them itself, so its copying goes through
 * Replicate, while AddInstances moves the pointers from one map to another. Every insertion ends
 * in AddMetadataObjectInstance, whose result tells who owns the object afterwards.
 */
#include "playback/SampleMetadata.h"

#include <cstring>
#include <ctime>
#include <new>

SampleMetadata::~SampleMetadata() = default;

const char SliceMetadata::m_Typename[] = "SliceMetadata";
const char MirrorMetadata::m_Typename[] = "MirrorMetadata";
const char ColorBalanceMetadata::m_Typename[] = "ColorBalanceMetadata";
const char SampleAttributesMetadata::m_Typename[] = "SampleAttributesMetadata";
const char IFrameMetadata::m_Typename[] = "IFrameMetadata";

namespace {
// A pointer cannot be cast straight to a narrower integer, hence the step through uintptr_t. The
// dumps print the result with %08lx, which pads to at least eight digits.
unsigned long addressOf(void const *p) { return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p)); }
}  // namespace

// The caller owns the clone. When memory runs out the result is null rather than an exception,
// which AddMetadataObjectCopy turns into false.
SampleMetadata *SliceMetadata::Replicate() const { return new (std::nothrow) SliceMetadata(*this); }

void SliceMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file,
                 "<SliceMetadata this=\"0x%08lx\" m_Typename=\"%s\" m_XPosition=\"%lu\" m_YPosition=\"%lu\" "
                 "m_Width=\"%lu\" m_Height=\"%lu\" />\n",
                 addressOf(this), m_Typename, static_cast<unsigned long>(m_XPosition),
                 static_cast<unsigned long>(m_YPosition), static_cast<unsigned long>(m_Width),
                 static_cast<unsigned long>(m_Height));
}

SampleMetadata *MirrorMetadata::Replicate() const { return new (std::nothrow) MirrorMetadata(*this); }

void MirrorMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file,
                 "<MirrorMetadata this=\"0x%08lx\" m_Typename=\"%s\" m_MirrorAzimuth=\"%f\" m_MirrorElevation=\"%f\" "
                 "m_MirrorAFoV=\"%f\" />\n",
                 addressOf(this), m_Typename, m_MirrorAzimuth, m_MirrorElevation, m_MirrorAFoV);
}

SampleMetadata *ColorBalanceMetadata::Replicate() const { return new (std::nothrow) ColorBalanceMetadata(*this); }

void ColorBalanceMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file, "<ColorBalanceMetadata this=\"0x%08lx\" m_Typename=\"%s\" m_base=\"%lu\" m_range=\"%lu\" />\n",
                 addressOf(this), m_Typename, static_cast<unsigned long>(m_base), static_cast<unsigned long>(m_range));
}

SampleAttributesMetadata::SampleAttributesMetadata() : m_tv{0, 0}, m_seqNumber(0) { BuildTimeString(); }

SampleAttributesMetadata::SampleAttributesMetadata(TimeVal const &time, unsigned int sequenceNumber)
    : m_tv(time), m_seqNumber(sequenceNumber)
{
    BuildTimeString();
}

// Formats the time in the local zone in two steps, as strftime knows no fractions: it turns %%02lu
// into %02lu, and snprintf then fills in the hundredths. A tv_usec of 345678 gives 34, and 50000
// gives 05. If localtime_r or strftime fails, m_string stays empty.
void SampleAttributesMetadata::BuildTimeString()
{
    std::memset(m_string, 0, sizeof m_string);
    std::time_t const seconds = static_cast<std::time_t>(static_cast<std::int64_t>(m_tv.tv_sec));
    std::tm local;
    if (!localtime_r(&seconds, &local))
        return;
    char pattern[64] = {};
    if (std::strftime(pattern, sizeof pattern, "%Y/%m/%d %H:%M:%S.%%02lu %Z", &local) == 0)
        pattern[0] = '\0';
    // The doubled percent survived strftime as the conversion for the hundredths.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(m_string, sizeof m_string, pattern, static_cast<unsigned long>(m_tv.tv_usec / 10000));
#pragma GCC diagnostic pop
}

SampleMetadata *SampleAttributesMetadata::Replicate() const { return new (std::nothrow) SampleAttributesMetadata(*this); }

void SampleAttributesMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file,
                 "<SampleAttributesMetadata this=\"0x%08lx\" m_Typename=\"%s\" m_string=\"%s\" m_tv.tv_sec=\"%ld\" "
                 "m_tv.tv_usec=\"%ld\" />\n",
                 addressOf(this), m_Typename, m_string, static_cast<long>(m_tv.tv_sec),
                 static_cast<long>(m_tv.tv_usec));
}

SampleMetadata *IFrameMetadata::Replicate() const { return new (std::nothrow) IFrameMetadata(*this); }

void IFrameMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file,
                 "<IFrameMetadata this=\"0x%08lx\" m_Typename=\"%s\" m_previousIFrame=\"%lu\" m_nextIFrame=\"%lu\" />\n",
                 addressOf(this), m_Typename, static_cast<unsigned long>(m_previousIFrame),
                 static_cast<unsigned long>(m_nextIFrame));
}

// ---- the map

MapOfMetadata::MapOfMetadata(MapOfMetadata const &other) { AddCopy(other, true); }

// Without the self test, RemoveAllContents would delete the very entries about to be copied.
MapOfMetadata &MapOfMetadata::operator=(MapOfMetadata const &other)
{
    if (this != &other) {
        RemoveAllContents();
        AddCopy(other, true);
    }
    return *this;
}

MapOfMetadata::~MapOfMetadata() { RemoveAllContents(); }

// True means the map now owns the object; false leaves it with the caller, either because it is
// null or because its type is already present and replace is off.
bool MapOfMetadata::AddMetadataObjectInstance(SampleMetadata *object, bool replace)
{
    if (!object)
        return false;
    auto const inserted = m_map.emplace(object->GetTypeName(), object);
    if (inserted.second)
        return true;
    if (!replace)
        return false;
    // Adding the pointer already held counts as success, and deleting it first would leave the map
    // with a dangling entry.
    if (inserted.first->second != object) {
        delete inserted.first->second;
        inserted.first->second = object;
    }
    return true;
}

bool MapOfMetadata::AddMetadataObjectCopy(SampleMetadata &object, bool replace)
{
    SampleMetadata *copy = object.Replicate();
    if (!copy)
        return false;
    bool taken = false;
    try {
        taken = AddMetadataObjectInstance(copy, replace);
    } catch (...) {
        // The insertion can throw while allocating its node; the map has not taken the copy then,
        // so it is freed here.
        delete copy;
        throw;
    }
    if (!taken)
        delete copy;
    return taken;
}

// Moves entries instead of cloning them. An accepted one is erased from other without a delete,
// since this map owns it now; a refused one stays in other. With replace off and a SliceMetadata
// in both maps, each keeps its own.
void MapOfMetadata::AddInstances(MapOfMetadata &other, bool replace)
{
    if (&other == this)
        return;
    for (auto it = other.m_map.begin(); it != other.m_map.end();) {
        if (AddMetadataObjectInstance(it->second, replace))
            it = other.m_map.erase(it);
        else
            ++it;
    }
}

// An entry whose clone cannot be made is left out, and the rest are still copied.
void MapOfMetadata::AddCopy(MapOfMetadata const &other, bool replace)
{
    if (&other == this)
        return;
    for (auto const &entry : other.m_map)
        AddMetadataObjectCopy(*entry.second, replace);
}

// The object stays the map's and is valid until its entry is replaced or removed. A null out just
// tests for presence, and a miss leaves out untouched.
bool MapOfMetadata::GetMetadataObject(char const *const typeName, SampleMetadata const **out) const
{
    auto const it = m_map.find(typeName);
    if (it == m_map.end())
        return false;
    if (out)
        *out = it->second;
    return true;
}

void MapOfMetadata::DumpMetadata(FILE *file) const
{
    std::fprintf(file, "<MapOfMetadata this=\"0x%08lx\">\n", addressOf(this));
    for (auto const &entry : m_map)
        entry.second->DumpMetadata(file);
    std::fprintf(file, "</ MapOfMetadata>\n");
}

// The map does not free what its pointers refer to, so the objects go first; clearing then leaves
// it ready for operator= to refill.
void MapOfMetadata::RemoveAllContents()
{
    for (auto &entry : m_map)
        delete entry.second;
    m_map.clear();
}
