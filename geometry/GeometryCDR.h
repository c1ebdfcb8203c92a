#pragma once
// The CDR records of directions, transformations and polygons. Each record starts with a
// 16-bit version (1); padding is written as zero bytes, so records are byte-exact.
//   SphericalVector:  u16 version, u16 null flag (1 null), then unless null f32 latitude, f32 longitude
//   Transformation:   u16 version, nine f32 row by row
//   SphericalPolygon: u16 version, u32 count, that many SphericalVector records
#include <ace/CDR_Stream.h>

namespace local {

class SphericalPolygon;
class SphericalVector;
class Transformation;

// Each returns the stream's good state after the last field.
ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, SphericalVector const &v);
ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, Transformation const &t);
ACE_CDR::Boolean operator<<(ACE_OutputCDR &cdr, SphericalPolygon const &p);

// False for a short or damaged stream or a version other than 1; the target is then unchanged.
ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, SphericalVector &v);
ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, Transformation &t);
ACE_CDR::Boolean operator>>(ACE_InputCDR &cdr, SphericalPolygon &p);

}  // namespace local
