#include "imaging/mpeg4/DecodeQELTA_MPEG4.h"

#include "core/Logger.h"

#include <boost/thread/once.hpp>

namespace {
boost::once_flag g_qeltaOnce = BOOST_ONCE_INIT;
void sayQeltaMissing()
{
    LogDebug(nullptr, "Qe10", "Qe10 frames need the system's MPEG-4 codec, which this build lacks: not decoded\n");
}
}  // namespace

DecodeQELTA_MPEG4::DecodeQELTA_MPEG4(unsigned char const *, unsigned int) {}
DecodeQELTA_MPEG4::~DecodeQELTA_MPEG4() {}
void DecodeQELTA_MPEG4::SetDecodeRect(int, int, int, int) {}
void DecodeQELTA_MPEG4::DecodeHeader(unsigned char const *, unsigned int) {}

BitmapHolder DecodeQELTA_MPEG4::operator()(unsigned char *, unsigned int)
{
    boost::call_once(g_qeltaOnce, sayQeltaMissing);
    return BitmapHolder();
}
