// Logger records per second from 8 threads, each record formatted on its thread and
// written to a log file by the writer thread, against the plain way: the same record
// texts formatted and written with fprintf to one FILE under one mutex.
#include "core/Logger.h"

#include "platform/win32/Process.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int THREADS = 8;
constexpr int RECORDS = 2000; // per thread and iteration

std::string LogPath(const char *what)
{
    return bench::ScratchFolder() + "/qelta-bench-" + what + "-" + std::to_string(getpid()) + ".log";
}

template <class Body> void OnThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&body, t]() {
            for (int r = 0; r < RECORDS; ++r)
                body(t, r);
        });
    for (std::thread &thread : threads)
        thread.join();
}

void BM_Logger(benchmark::State &state)
{
    std::string path = LogPath("logger");
    local::CLogger::SetStderr(false);
    local::CLogger::SetLogfile(path.c_str());
    for (auto _ : state) {
        OnThreads([](int t, int r) { LogDebug(nullptr, "bench", "thread %d wrote record %d of the run", t, r); });
        local::CLogger::Flush(); // counted: the records are in the file when the iteration ends
    }
    state.SetItemsProcessed(state.iterations() * THREADS * RECORDS);
    local::CLogger::SetLogfile("");
    std::remove(path.c_str());
}

// The peer builds the same text (process and thread, local time stamp, decoration).
std::mutex g_peerMutex;

void PeerRecord(std::FILE *file, const char *format, ...) __attribute__((format(printf, 2, 3)));
void PeerRecord(std::FILE *file, const char *format, ...)
{
    local::CLogInfo info;
    char message[local::CLogger::MAX_MESSAGE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(g_peerMutex);
    std::fprintf(file, "[%u,%lu] %s DBG>> %s\n", info.m_ProcessId, static_cast<unsigned long>(info.m_ThreadId),
                 info.m_TimeStamp.c_str(), message);
}

void BM_FprintfUnderMutex(benchmark::State &state)
{
    std::string path = LogPath("fprintf");
    std::FILE *file = std::fopen(path.c_str(), "w");
    for (auto _ : state) {
        OnThreads([file](int t, int r) { PeerRecord(file, "thread %d wrote record %d of the run", t, r); });
        std::fflush(file);
    }
    state.SetItemsProcessed(state.iterations() * THREADS * RECORDS);
    std::fclose(file);
    std::remove(path.c_str());
}

BENCHMARK(BM_Logger)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfUnderMutex)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio(std::to_string(THREADS) + " threads, logger vs fprintf under one mutex", "BM_Logger/real_time",
                        "BM_FprintfUnderMutex/real_time", bench::Figure::ItemsPerSecond, {"records/s", 1});
    local::CLogger::ShutDown();
    benchmark::Shutdown();
    return 0;
}
