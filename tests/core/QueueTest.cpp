/*
 * Puts a bounded queue of strings through its operations, first on one thread and then with
 * producers and consumers running at once. The single-threaded cases fill a queue, try an
 * operation and compare what it returned and what is left, in part by emptying the queue through
 * drain. Operations that take a callback get collect, with a vector passed through ctx as its
 * context. The threaded cases start threads that block or sleep, let the main thread do the other
 * half of the exchange, and join before reading results, so those results need no lock of their
 * own.
 */
#include "core/ProtectedQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

using Queue = local::CProtectedQueue<std::string>;
using Clock = std::chrono::steady_clock;

namespace {

// Takes from the front until TryGet refuses, so the result shows the order as well as the content,
// and the queue is left empty. While a producer is still running it would only show what had
// arrived so far, so the threaded tests join first.
std::vector<std::string> drain(Queue &q)
{
    std::vector<std::string> out;
    std::string s;
    while (q.TryGet(s))
        out.push_back(s);
    return out;
}

// The context must be a value made by ctx, because it is cast back to a vector without any check.
// The element is copied, so the vector does not depend on what the queue does with its own.
void collect(Queue::ContextType context, std::string *element)
{
    reinterpret_cast<std::vector<std::string> *>(context)->push_back(*element);
}

// The result is only an address: the vector must outlive the call that receives it.
Queue::ContextType ctx(std::vector<std::string> &v)
{
    return reinterpret_cast<Queue::ContextType>(&v);
}

// The cast truncates to whole milliseconds, so 24.9 ms reads as 24 and a lower bound has to leave
// room for that.
long msSince(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TEST(ProtectedQueue, CapacityZeroHoldsOne)
{
    // A capacity of 0 acts as 1 and does not mean unlimited: the first element gets in, and the
    // second is refused at either end.
    Queue q(0);
    EXPECT_TRUE(q.TryPut("a"));
    EXPECT_FALSE(q.TryPut("b"));
    EXPECT_FALSE(q.TryPutFront("b"));
    EXPECT_EQ(q.Size(), 1u);
}

TEST(ProtectedQueue, FullBoundedQueueRefusesAndKeepsItsElements)
{
    Queue q(2);
    EXPECT_TRUE(q.TryPut("a"));
    // "b" goes in ahead of "a", which is why the drain below gives b before a.
    EXPECT_TRUE(q.TryPutFront("b"));
    EXPECT_FALSE(q.TryPut("c"));
    // With a time-out of zero or less, a full queue makes TimedPut fail instead of waiting for
    // room that nobody here would make.
    EXPECT_FALSE(q.TimedPut("c", 0));
    EXPECT_FALSE(q.TimedPut("c", -5));
    EXPECT_EQ(drain(q), (std::vector<std::string>{"b", "a"}));

    // A queue made without a capacity has no limit, so it is not full even with 1000 elements.
    Queue unbounded;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(unbounded.TryPut(std::to_string(i)));
    EXPECT_FALSE(unbounded.IsFull());
    EXPECT_EQ(unbounded.Size(), 1000u);
}

TEST(ProtectedQueue, UncheckedPushBeyondCapacityStillCountsAsFull)
{
    Queue q(2);
    // PushBack does not look at the capacity, so three elements enter a queue of two. Fullness
    // therefore has to mean "at least the capacity": 3 of 2 is full, 2 of 2 after one pop is still
    // full, and 1 of 2 is not.
    q.PushBack("a");
    q.PushBack("b");
    q.PushBack("c");
    EXPECT_EQ(q.Count(), 3u);
    EXPECT_TRUE(q.IsFull());
    EXPECT_FALSE(q.TryPut("d"));
    q.PopFront();
    EXPECT_TRUE(q.IsFull());
    q.PopFront();
    EXPECT_FALSE(q.IsFull());
}

TEST(ProtectedQueue, PutDropOldest)
{
    Queue q(2);
    // Both outputs start with values the first call should not leave or produce: wasFull must be
    // overwritten with false, while dropped must stay as it is because nothing was dropped.
    bool wasFull = true;
    std::string dropped = "untouched";
    q.PutDropOldest("a", &wasFull, &dropped);
    EXPECT_FALSE(wasFull);
    EXPECT_EQ(dropped, "untouched");
    q.PutDropOldest("b", &wasFull, &dropped);
    EXPECT_FALSE(wasFull);

    // The queue holds a and b, so "c" pushes out "a" and "d" then pushes out "b", leaving c and d.
    q.PutDropOldest("c", &wasFull, &dropped);
    EXPECT_TRUE(wasFull);
    EXPECT_EQ(dropped, "a");
    q.PutDropOldest("d");  // without the optional outputs
    EXPECT_EQ(drain(q), (std::vector<std::string>{"c", "d"}));

    Queue unbounded;
    for (int i = 0; i < 5; ++i) {
        unbounded.PutDropOldest(std::to_string(i), &wasFull);
        EXPECT_FALSE(wasFull);
    }
    EXPECT_EQ(unbounded.Size(), 5u);
}

TEST(ProtectedQueue, TimedOperationsWithoutWaiting)
{
    Queue q(1);
    std::string s = "untouched";
    // A get that fails must not touch the caller's string, which the marker text checks after both
    // attempts.
    EXPECT_FALSE(q.TimedGet(s, 0));
    EXPECT_FALSE(q.TimedGet(s, -1));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(q.TimedPut("x", 0));
    // An element already there is taken whatever the time-out.
    EXPECT_TRUE(q.TimedGet(s, -100));
    EXPECT_EQ(s, "x");
}

TEST(ProtectedQueue, FlushAndForEach)
{
    Queue q;
    for (char const *s : {"a", "b", "c"})
        q.TryPut(s);
    std::vector<std::string> seen;
    // ForEach only visits, so the size stays 3; Flush below hands over the same elements in the
    // same order but removes them.
    q.ForEach(collect, ctx(seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(q.Size(), 3u);

    seen.clear();
    q.Flush(collect, ctx(seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(q.Size(), 0u);

    q.TryPut("d");
    q.Flush();
    EXPECT_TRUE(q.IsEmpty());
    seen.clear();
    q.Flush(collect, ctx(seen));  // empty: never called
    EXPECT_TRUE(seen.empty());
}

TEST(ProtectedQueue, WaitsNeedTheLockHeld)
{
    Queue q;
    local::LPFullLock lock(q.GetMutex());
    // The lock object still exists but no longer holds the mutex. Waiting through it has to throw
    // at once, since a condition wait needs a held mutex to release.
    lock.unlock();
    EXPECT_THROW(q.WaitNotEmpty(lock), boost::lock_error);
    EXPECT_THROW(q.WaitNotFull(lock), boost::lock_error);
    EXPECT_THROW(lock.unlock(), boost::lock_error);
    // The failed calls leave the lock object usable: it can be locked again.
    lock.lock();
    EXPECT_TRUE(lock.owns_lock());
}

TEST(ProtectedQueueThreads, TimedGetTimesOutOrTakesTheElement)
{
    Queue q;
    std::string s = "untouched";
    auto start = Clock::now();
    EXPECT_FALSE(q.TimedGet(s, 25));
    EXPECT_GE(msSince(start), 24);
    EXPECT_EQ(s, "untouched");

    std::thread producer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        q.TryPut("late");
    });
    start = Clock::now();
    EXPECT_TRUE(q.TimedGet(s, 5000));
    // The element comes after about 10 ms. Staying below 4000 ms shows that the put ended the wait
    // and not the 5000 ms time-out.
    EXPECT_LT(msSince(start), 4000);
    EXPECT_EQ(s, "late");
    producer.join();
}

TEST(ProtectedQueueThreads, GetReturnsWhatTryPutFrontInserts)
{
    Queue q;
    std::string got;
    std::thread consumer([&] { q.Get(got); });
    // Gives the consumer time to block in Get. The test also passes if it has not, because Get
    // then finds the element already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(q.TryPutFront("front"));
    consumer.join();
    EXPECT_EQ(got, "front");
}

TEST(ProtectedQueueThreads, FlushWakesBlockedProducer)
{
    Queue q(1);
    q.Put("first");
    std::thread producer([&] { q.Put("second"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<std::string> seen;
    // Emptying the queue must wake the producer waiting for room. Nothing else takes an element
    // before the join, so a missing signal would hang the test there.
    q.Flush(collect, ctx(seen));
    producer.join();
    // The producer may have been blocked or not yet started; either way "second" ends alone in the queue.
    std::vector<std::string> rest = drain(q);
    seen.insert(seen.end(), rest.begin(), rest.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
}

TEST(ProtectedQueueThreads, TimedPutSucceedsWhenSpaceAppears)
{
    Queue q(1);
    q.Put("a");
    // The consumer frees the only slot while TimedPut waits. Until then only "a" is in the queue,
    // so that is what it takes, and "b" remains.
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string s;
        q.Get(s);
    });
    EXPECT_TRUE(q.TimedPut("b", 5000));
    consumer.join();
    EXPECT_EQ(drain(q), std::vector<std::string>{"b"});
}

TEST(ProtectedQueueThreads, ManyProducersAndConsumersLoseNothing)
{
    constexpr int producers = 4, perProducer = 2000, consumers = 2;
    // Eight slots for 8000 elements make both sides run into a full or empty queue. Each value is
    // unique and names its producer: producer 2 with i = 5 puts 4005, and 4005 / 2000 gives 2
    // again.
    local::CProtectedQueue<int> q(8);
    std::vector<std::thread> threads;
    std::vector<std::vector<int>> received(consumers);
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Every third element uses the blocking Put and the others repeat a TimedPut until
                // it succeeds. Repeating is right only if a failed TimedPut has put nothing;
                // otherwise a value would be counted twice below.
                if (i % 3 == 0)
                    q.Put(p * perProducer + i);
                else
                    while (!q.TimedPut(p * perProducer + i, 50)) {
                    }
            }
        });
    for (int c = 0; c < consumers; ++c)
        threads.emplace_back([&, c] {
            int v;
            for (;;) {
                // A time-out does not mean the end, as producers may just be slow; only a negative
                // value ends the consumer.
                if (!q.TimedGet(v, 200))
                    continue;
                if (v < 0)
                    return;
                received[c].push_back(v);
            }
        });
    // The end markers may go in only after all producers are done, so that they stand behind every
    // real element. Each consumer takes one marker and stops, hence one per consumer.
    for (int p = 0; p < producers; ++p)
        threads[p].join();
    for (int c = 0; c < consumers; ++c)
        q.Put(-1);
    for (int c = 0; c < consumers; ++c)
        threads[producers + c].join();

    std::vector<int> count(producers * perProducer, 0);
    for (auto const &r : received) {
        std::vector<int> last(producers, -1);
        for (int v : r) {
            ++count[v];
            // Each consumer sees every producer's elements in the order they were put.
            EXPECT_GT(v, last[v / perProducer]);
            last[v / perProducer] = v;
        }
    }
    for (int v = 0; v < producers * perProducer; ++v)
        ASSERT_EQ(count[v], 1) << v;
}

TEST(ProtectedQueueThreads, EveryBlockedConsumerIsWoken)
{
    // Consumers blocked without a time-out: a lost signal would hang the test.
    Queue q(2);
    std::vector<std::string> got(3);
    std::vector<std::thread> consumers;
    // Each consumer writes to its own string, so the vector must not be resized while they run.
    for (auto &g : got)
        consumers.emplace_back([&q, &g] { q.Get(g); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (char const *s : {"x", "y", "z"})
        q.Put(s);
    for (auto &t : consumers)
        t.join();
    // Which consumer gets which element is left to chance, so only the sorted result can be
    // compared.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"x", "y", "z"}));
}

TEST(ProtectedQueue, TakeAllMovesEverythingInOrder)
{
    Queue q;
    for (char const *s : {"a", "b", "c"})
        q.Put(s);
    std::deque<std::string> out;
    EXPECT_EQ(q.TakeAll(out), 3u);
    EXPECT_EQ(out, (std::deque<std::string>{"a", "b", "c"}));
    EXPECT_EQ(q.Size(), 0u);
    // The return value counts the elements moved by this call, not those in out: 0 here, and 1
    // below although out then holds four.
    EXPECT_EQ(q.TakeAll(out), 0u);
    q.Put("d");
    EXPECT_EQ(q.TakeAll(out), 1u);   // appended behind what the caller holds
    EXPECT_EQ(out, (std::deque<std::string>{"a", "b", "c", "d"}));
}

TEST(ProtectedQueueThreads, TakeAllWakesBlockedProducers)
{
    Queue q(2);
    q.Put("1");
    q.Put("2");
    std::vector<std::thread> producers;
    for (char const *s : {"3", "4"})
        producers.emplace_back([&q, s] { q.Put(s); });
    std::deque<std::string> out;
    auto const deadline = Clock::now() + std::chrono::seconds(10);
    // The two blocked producers may get their elements in at different moments, so one TakeAll may
    // not see both; out gathers them over several rounds.
    while (out.size() < 4 && Clock::now() < deadline) {
        q.TakeAll(out);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread &t : producers)
        t.join();
    ASSERT_EQ(out.size(), 4u);
    // Only the first two places are certain, since "3" and "4" race each other.
    EXPECT_EQ(out[0], "1");
    EXPECT_EQ(out[1], "2");
}
