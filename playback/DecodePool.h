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
// so a batch lives on the caller's stack. A batch begun with Start runs on the threads while its
// caller goes on; its ticket keeps the batch and the pool alive. Join runs what no thread took
// yet and waits for the rest; Cancel (or the ticket's end) drops what no thread took yet. The
// threads take a batch run or joined (a frame due now) before those only started.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class DecodePool : public std::enable_shared_from_this<DecodePool>
{
    struct Batch;

public:
    // A batch under way; joined when it ends.
    class Ticket
    {
    public:
        // Cancels what has not begun.
        ~Ticket();
        Ticket(Ticket const &) = delete;
        Ticket &operator=(Ticket const &) = delete;
        // Returns once every job of the batch has ended, the calling thread running those that
        // no thread has begun.
        void Join();
        // Drops the jobs no thread has begun and returns once the others have ended.
        void Cancel();
        // Drops the jobs no thread has begun and returns at once; the ticket's end waits for
        // the others.
        void Abandon();
        // Whether jobs of it have not ended yet.
        bool Pending() const;

    private:
        friend class DecodePool;
        Ticket(std::shared_ptr<DecodePool> pool, std::unique_ptr<Batch> batch);
        std::shared_ptr<DecodePool> m_pool;
        std::unique_ptr<Batch> m_batch;
    };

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
    // Hands job(0) ... job(count - 1) to the pool's threads and returns at once. On a pool
    // without threads they wait for Join or RunOnePending; one not held by a shared_ptr runs them
    // here before it returns.
    std::unique_ptr<Ticket> Start(std::size_t count, std::function<void(std::size_t)> job);
    // Runs one job that no thread has begun, of any batch; false when there was none.
    bool RunOnePending();
    unsigned Threads() const { return static_cast<unsigned>(m_threads.size()); }

private:
    struct Batch
    {
        std::function<void(std::size_t)> owned;  // a started batch's own copy
        std::function<void(std::size_t)> const *job;
        std::size_t count;
        std::size_t next;
        std::size_t done;
        std::condition_variable finished;
    };

    void Work();
    // The caller's share of the batch, then the wait for the threads' (m_lock held on entry).
    void Finish(Batch &batch, std::unique_lock<std::mutex> &lock);
    // With m_lock held: the batch out of the queue.
    void Unqueue(Batch &batch);
    // With m_lock held (released while the job runs): one job of the first queued batch.
    bool RunFront(std::unique_lock<std::mutex> &lock);
    // With m_lock held: the batch's next job; the batch leaves the queue once all are out.
    void Claim(Batch &batch, std::size_t &index);

    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<Batch *> m_pending;
    std::vector<std::thread> m_threads;
    bool m_stopping;
};
