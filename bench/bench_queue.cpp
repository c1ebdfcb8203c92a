// Protected-queue throughput against a bare mutex, condition variable and deque queue,
// with 1 and 4 producers handing integers to one consumer through a bounded queue.
#include "core/ProtectedQueue.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Measures how fast integers pass through two bounded queues of equal capacity, using the same
// transfer routine for both. The producers run on threads of their own while the calling thread
// consumes. Each transfer takes out exactly as many items as were put in, so the queue is empty
// again and can serve the next iteration.
constexpr std::uint32_t CAPACITY = 1024;
// Should divide evenly by each producer count: 4 producers send 50000 each, but 3 would send
// 199998 in total while 200000 were reported.
constexpr int ITEMS = 200000;

// The peer: what one would write by hand.
class BareQueue
{
public:
    // Blocks while the queue is full. The predicate is checked again after each wake-up, so a
    // spurious one cannot push past CAPACITY. One item can serve one consumer, so notify_one is
    // enough.
    void Put(int v)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notFull.wait(lock, [this] { return m_items.size() < CAPACITY; });
        m_items.push_back(v);
        m_notEmpty.notify_one();
    }
    void Get(int &v)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_notEmpty.wait(lock, [this] { return !m_items.empty(); });
        v = m_items.front();
        m_items.pop_front();
        m_notFull.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_notEmpty, m_notFull;
    std::deque<int> m_items;
};

// Starting and joining the threads falls inside the timed iteration, for both queues alike. The
// joins must come before the return, because the producers hold q by reference.
template <class Q>
void transfer(Q &q, int producers)
{
    std::vector<std::thread> threads;
    int const each = ITEMS / producers;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&q, each] {
            for (int i = 0; i < each; ++i)
                q.Put(i);
        });
    int v = 0;
    long sum = 0;
    for (int i = 0; i < each * producers; ++i) {
        q.Get(v);
        sum += v;
    }
    benchmark::DoNotOptimize(sum);
    for (auto &t : threads)
        t.join();
}

void BM_ProtectedQueue(benchmark::State &state)
{
    local::CProtectedQueue<int> q(CAPACITY);
    for (auto _ : state)
        transfer(q, static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * ITEMS);
}

void BM_BareQueue(benchmark::State &state)
{
    BareQueue q;
    for (auto _ : state)
        transfer(q, static_cast<int>(state.range(0)));
    state.SetItemsProcessed(state.iterations() * ITEMS);
}

BENCHMARK(BM_ProtectedQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareQueue)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Arg adds the producer count to the registered name, giving for example
    // BM_BareQueue/4/real_time; this list must follow the Arg values.
    for (char const *producers : {"1", "4"})
        reporter.PrintRatio(std::string(producers) + " producer(s), protected queue vs bare queue",
                            std::string("BM_ProtectedQueue/") + producers + "/real_time",
                            std::string("BM_BareQueue/") + producers + "/real_time", bench::Figure::ItemsPerSecond);
    benchmark::Shutdown();
    return 0;
}
