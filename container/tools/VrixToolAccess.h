#pragma once
// What the container tools use of a container object beyond its public operations.
#include "container/file/VRIX.h"

namespace Vrix {

struct VrixToolAccess
{
    static boost::shared_ptr<CVRIXFile> const &File(CVRIX const &v) { return v.GetVrixFilePtr(); }
    // Taken whether or not the object locks itself.
    static boost::recursive_mutex &Mutex(CVRIX const &v) { return v.m_mutex; }
    static bool IsVideoStreamHeader(ManagedBufferPtrType const &header, unsigned long *codec, int *ccd,
                                    int *colourPlanes, int *components, unsigned short *packaging)
    {
        return CVRIX::IsVideoStreamHeader(header, codec, ccd, colourPlanes, components, packaging);
    }
    static bool IsMMFRStreamHeader(ManagedBufferPtrType const &header) { return CVRIX::IsMMFRStreamHeader(header); }
    static ManagedBufferPtrType MakeVideoStreamHeader(unsigned long codec, int ccd, int colourPlanes,
                                                      int components, unsigned short packaging,
                                                      unsigned char *codecHeader, unsigned int length)
    {
        return CVRIX::MakeVideoStreamHeader(codec, ccd, colourPlanes, components, packaging, codecHeader, length);
    }
};

} // namespace Vrix
