/*
 * Writes and reads geometry values as versioned binary records on ACE CDR streams. Writers go
 * through helpers that zero the alignment gaps, and report failure once at the end through the
 * stream's good bit. Readers check the version first and decode into a local, which is assigned to
 * the target after all fields have been read. A polygon nests complete vector records, each with
 * its own version.
 */
#include "geometry/GeometryCDR.h"

#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

#include <cstring>
#include <vector>

namespace local {

namespace {

ACE_CDR::UShort const VERSION = 1;

// Aligns as ACE would, but fills the gap with zeros rather than leaving the buffer's old bytes.
void alignWithZeros(ACE_OutputCDR &cdr, size_t alignment)
{
    ACE_Message_Block const *const block = cdr.current();
    char *const before = block->wr_ptr();
    if (cdr.align_write_ptr(alignment) != 0)
        return;
    if (cdr.current() == block && block->wr_ptr() > before)
        std::memset(before, 0, static_cast<size_t>(block->wr_ptr() - before));
}

bool writeFloat(ACE_OutputCDR &cdr, float f)
{
    // Aligning first leaves write_float no gap of its own to skip.
    alignWithZeros(cdr, ACE_CDR::LONG_SIZE);
    return cdr.write_float(f);
}

bool writeUShort(ACE_OutputCDR &cdr, ACE_CDR::UShort u)
{
    alignWithZeros(cdr, ACE_CDR::SHORT_SIZE);
    return cdr.write_ushort(u);
}

bool readVersion(ACE_InputCDR &cdr)
{
    ACE_CDR::UShort version = 0;
    return cdr.read_ushort(version) && version == VERSION;
}

bool readVector(ACE_InputCDR &cdr, SphericalVector &v)
{
    ACE_CDR::UShort null = 0;
    if (!readVersion(cdr) || !cdr.read_ushort(null))
        return false;
    // Only 1 means null and ends the record after the flag; with another value two floats must
    // follow.
    if (null == 1) {
        v = SphericalVector();
        return true;
    }
    ACE_CDR::Float phi = 0, lambda = 0;
    if (!cdr.read_float(phi) || !cdr.read_float(lambda))
        return false;
    v = SphericalVector(RadianAngle(phi), RadianAngle(lambda));
    return true;
}

}  // namespace

ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, SphericalVector const &v)
{
    writeUShort(cdr, VERSION);
    writeUShort(cdr, v.isNull() ? 1 : 0);
    if (!v.isNull()) {
        writeFloat(cdr, v.latitude().radians());
        writeFloat(cdr, v.longitude().radians());
    }
    return cdr.good_bit();
}

ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, Transformation const &t)
{
    writeUShort(cdr, VERSION);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            writeFloat(cdr, t.GetElement(r, c));
    return cdr.good_bit();
}

// From an aligned start the version, two padding bytes and the count take 8 bytes; a null vertex
// adds 4 and others 12, so one of each makes 24.
ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, SphericalPolygon const &p)
{
    std::vector<SphericalVector> const vertices = p.getVertices();
    writeUShort(cdr, VERSION);
    alignWithZeros(cdr, ACE_CDR::LONG_SIZE);
    cdr.write_ulong(static_cast<ACE_CDR::ULong>(vertices.size()));
    for (SphericalVector const &v : vertices)
        cdr << v;
    return cdr.good_bit();
}

ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, SphericalVector &v)
{
    SphericalVector read;
    if (!readVector(cdr, read))
        return false;
    v = read;
    return cdr.good_bit();
}

ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, Transformation &t)
{
    if (!readVersion(cdr))
        return false;
    float m[3][3];
    for (auto &row : m)
        for (float &e : row)
            if (!cdr.read_float(e))
                return false;
    t = Transformation(m);
    return cdr.good_bit();
}

ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, SphericalPolygon &p)
{
    ACE_CDR::ULong count = 0;
    if (!readVersion(cdr) || !cdr.read_ulong(count))
        return false;
    // Every vertex record takes at least 4 bytes: a count beyond what is left is damage,
    // refused before anything is reserved.
    if (count > cdr.length() / 4)
        return false;
    // The count test is only a lower bound: 4 vertices in 16 bytes pass, yet non-null ones need
    // 48, and readVector then fails. Filling a local keeps p whole in that case.
    SphericalPolygon read;
    for (ACE_CDR::ULong i = 0; i < count; ++i) {
        SphericalVector v;
        if (!readVector(cdr, v))
            return false;
        read.addVertex(v);
    }
    p = read;
    return cdr.good_bit();
}

}  // namespace local
