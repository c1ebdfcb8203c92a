#pragma once
// Which part of each lens image the current view needs, per site, recomputed only when the
// renderer's raw view changes, so that decoders can skip the rest of the image.
#include "core/RefCount.h"
#include "lens/Sensor.h"
#include "playback/ZEBInterfaces.h"

#include <boost/thread/mutex.hpp>

#include <map>

class RCPartialDecodeHint;

namespace local {

class CDecodeHintCache
{
public:
    CDecodeHintCache() = default;
    CDecodeHintCache(CDecodeHintCache const &) = delete;
    CDecodeHintCache &operator=(CDecodeHintCache const &) = delete;
    ~CDecodeHintCache();

    // raw: azimuth, elevation, bank, horizontal and vertical field of view and the two further
    // raw values. The same hint object while the view is unchanged; one reference for the
    // caller. Null (decode everything) without a sensor or without a lens for the site.
    RCPartialDecodeHint *Get(unsigned short site, float const raw[7], RCPtr<Sensor> const &sensor);
    void Clear();

    // A new hint for the site under the view: one region per polygon of the lens's part of the
    // slightly widened viewport, (0, 0, 0, 0) when the lens is not in view.
    static RCPartialDecodeHint *Compute(unsigned short site, float const raw[7], Sensor &sensor);

private:
    struct Entry
    {
        float raw[7];
        ZEB::IPtr<RCPartialDecodeHint> hint;
    };
    boost::mutex m_lock;
    std::map<unsigned short, Entry> m_entries;
};

}  // namespace local
