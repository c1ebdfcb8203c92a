// Where the benchmark programs put their scratch files, read the same way by all of them.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace bench {

// QELTA_BENCH_DIR when set and not empty; else /dev/shm when writable; else $TMPDIR when set and
// not empty; else /tmp. An empty setting means the default, never the root folder.
inline std::string ScratchFolder()
{
    if (char const *d = std::getenv("QELTA_BENCH_DIR"))
        if (*d)
            return d;
    if (::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    if (char const *t = std::getenv("TMPDIR"))
        if (*t)
            return t;
    return "/tmp";
}

} // namespace bench
