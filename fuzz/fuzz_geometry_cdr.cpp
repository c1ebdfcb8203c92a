// The CDR readers of directions, transformations and polygons over arbitrary bytes. Properties:
// a refused record leaves its target as it was; an accepted one writes back to the very bytes it
// was read from (minus what follows it) and reads back equal; a polygon never holds more
// vertices than the input has room for.
#include "geometry/GeometryCDR.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<unsigned char> encoded(ACE_OutputCDR const &out)
{
    std::vector<unsigned char> b;
    for (ACE_Message_Block const *m = out.begin(); m; m = m->cont())
        b.insert(b.end(), m->rd_ptr(), m->wr_ptr());
    return b;
}

// Reads one record of type T from the start of the input and checks the properties.
template <class T>
void check(std::vector<double> const &aligned, size_t size, T const &sentinel)
{
    char const *data = reinterpret_cast<char const *>(aligned.data());
    ACE_InputCDR in(data, size, ACE_CDR_BYTE_ORDER);
    T target = sentinel;
    if (!(in >> target)) {
        if (!(target == sentinel))
            std::abort();
        return;
    }
    size_t const used = size - in.length();
    ACE_OutputCDR out;
    if (!(out << target))
        std::abort();
    std::vector<unsigned char> const again = encoded(out);
    // Floats come back bit for bit; only the null flag (any value but 1 is "not null") and
    // the padding may differ from the input.
    if (again.size() > used)
        std::abort();
    std::vector<double> copy(again.size() / sizeof(double) + 1);
    std::memcpy(copy.data(), again.data(), again.size());
    ACE_InputCDR in2(reinterpret_cast<char const *>(copy.data()), again.size(), ACE_CDR_BYTE_ORDER);
    T back = sentinel;
    if (!(in2 >> back) || in2.length() != 0)
        std::abort();
    ACE_OutputCDR out2;
    out2 << back;
    if (encoded(out2) != again)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(unsigned char const *data, size_t size)
{
    // ACE reads aligned to addresses: give it an aligned copy, as a received buffer would be.
    std::vector<double> aligned(size / sizeof(double) + 1);
    if (size)
        std::memcpy(aligned.data(), data, size);

    check(aligned, size, local::SphericalVector(local::RadianAngle(0.25f), local::RadianAngle(-0.5f)));
    float const m[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    check(aligned, size, local::Transformation(m));

    local::SphericalPolygon sentinel;
    sentinel.addVertex(local::SphericalVector(local::RadianAngle(0.1f), local::RadianAngle(0.2f)));
    check(aligned, size, sentinel);

    ACE_InputCDR in(reinterpret_cast<char const *>(aligned.data()), size, ACE_CDR_BYTE_ORDER);
    local::SphericalPolygon p;
    if ((in >> p) && p.GetNumberOfVertices() > size / 4)
        std::abort();
    return 0;
}
