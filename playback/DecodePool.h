#pragma once
// The threads that decode the lens images of one composition side by side. One pool serves every
// presentation of the process: it is made with the first holder (a video compositor) and its
// threads ("LensDecode", one fewer than the cores the process may run on, so that with the
// caller every core decodes) start with it, so that no composition waits for a thread to start;
// they are joined when the last holder lets go. On one core there are none, and the caller runs
// every job itself.
//
// Locking: one mutex guards the queue of batches and each batch's counters; a job runs outside
// it. The caller of Run is a worker too and returns only when every job of its batch has ended,
// so a batch lives on the caller's stack.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DecodePool
{
public:
    // The process's pool, made when nobody holds one.
    static std::shared_ptr<DecodePool> Shared();
    // The cores the process may run on (its affinity, so that taskset limits it), at least 1.
    static unsigned UsableCores();

    // Starts the threads (fewer when the system refuses more).
    explicit DecodePool(unsigned threads);
    DecodePool(DecodePool const &) = delete;
    DecodePool &operator=(DecodePool const &) = delete;
    // Stops and joins the threads; no batch may be running.
    ~DecodePool();

    // Runs job(0) ... job(count - 1), each once, on the pool's threads and the calling thread,
    // and returns when all have ended. Jobs must not throw. Several callers may run at once.
    void Run(std::size_t count, std::function<void(std::size_t)> const &job);
    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

private:
    struct Batch
    {
        std::function<void(std::size_t)> const *job;
        std::size_t count;
        std::size_t next;
        std::size_t done;
        std::condition_variable finished;
    };

    void Work();
    // With m_lock held: the batch's next job; the batch leaves the queue once all are out.
    void Claim(Batch &batch, std::size_t &index);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Batch *> m_pending;
    std::vector<std::thread> m_threads;
    bool m_stopping;
};
