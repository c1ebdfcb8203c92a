#pragma once
// What the broadcast source's tests share: a recording client that also keeps the no-video calls
// and sorts the deliveries by lens site.
#include "SourceFixtures.h"

#include <map>
#include <vector>

namespace srctest {

class LiveClient : public RecordingClient
{
public:
    void NoVideoReceived(unsigned long ms) override
    {
        std::lock_guard<std::mutex> lock(m);
        noVideo.push_back(ms);
        cv.notify_all();
    }
    // Per lens site, the times delivered.
    std::map<int, std::vector<std::uint64_t>> BySite()
    {
        std::lock_guard<std::mutex> lock(m);
        std::map<int, std::vector<std::uint64_t>> out;
        for (Delivery const &d : deliveries)
            if (StreamInfo const *s = Stream(d.id))
                out[s->site].push_back(d.time);
        return out;
    }
    std::vector<unsigned long> noVideo;
};

}  // namespace srctest
