// The shared-memory queue against damaged or hostile memory: the input is laid over a
// freshly made queue (header first, then blocks), and a client opens it, writes into it
// and the server reads it out. Every outcome must be a result code, never a crash or a hang.
#include "core/SharedMemQueue.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{
const DWORD kBlocks = 64, kBlockSize = 128;
const std::size_t kMapped = (kBlocks + 1) * kBlockSize;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    setenv("QELTA_IPC_SESSION", ("f" + std::to_string(getpid())).c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    CXQueue server;
    if (server.Create("fuzz", kBlocks, kBlockSize) != XQUEUE_ERROR_SUCCESS)
        return 0;
    std::memcpy(server.GetVariableBlock(), data, size < kMapped ? size : kMapped);

    CXQueue client;
    if (client.Open("fuzz") == XQUEUE_ERROR_SUCCESS) {
        static const char text[] = "a text for the viewer";
        std::string longer(300, 'z');
        client.Write(text, 0);
        client.Write(longer.c_str(), 0);
        client.Write(data, static_cast<DWORD>(size < 2000 ? size : 2000), 0);
    }
    // Reading is bounded by the blocks there are: every read frees at least one or fails.
    char buffer[kMapped];
    for (DWORD n = 0; n <= kBlocks; ++n) {
        DWORD length = 0, id = 0, thread = 0;
        if (server.Read(nullptr, &length, &id, &thread, 0) != XQUEUE_ERROR_SUCCESS)
            break;
        length = sizeof buffer;
        if (server.Read(buffer, &length, &id, nullptr, 0) != XQUEUE_ERROR_SUCCESS)
            break;
    }
    return 0;
}
