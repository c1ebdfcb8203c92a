/*
 * Checks reference counting where the count lives inside the object and the last pointer to let go
 * deletes it. Counted makes each deletion visible by raising an int that belongs to the test, so
 * that int must outlive every pointer. Further cases cover the interlocked arithmetic and a lock
 * that holds a mutex for its scope.
 */
#include "core/RefCount.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

struct Counted : local::RCObject<> {
    explicit Counted(int *deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int *deaths;
};

using Ptr = local::RCPtr<Counted>;

}  // namespace

TEST(RefCount, LastHolderDeletes)
{
    int deaths = 0;
    Counted *raw = new Counted(&deaths);
    // A new object starts at 0, and the first share makes it 1.
    EXPECT_EQ(raw->ReferenceCount(), 0);
    {
        Ptr a = Ptr::share(raw);
        {
            Ptr b(a);
            EXPECT_EQ(raw->ReferenceCount(), 2);
        }
        EXPECT_EQ(deaths, 0);
        EXPECT_EQ(raw->ReferenceCount(), 1);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(RefCount, Assignment)
{
    int deaths = 0;
    Ptr a = Ptr::share(new Counted(&deaths));
    Counted *target = a.get();
    Ptr &alias = a;
    a = alias;  // its own target
    // Sharing the raw pointer again joins the existing count, because the object carries it. The
    // count returns to 1 without passing through 0, so the target survives.
    a = Ptr::share(target);
    EXPECT_EQ(target->ReferenceCount(), 1);
    EXPECT_EQ(deaths, 0);

    Ptr b = Ptr::share(new Counted(&deaths));
    b = a;  // releases b's old target
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(target->ReferenceCount(), 2);
    a = nullptr;
    EXPECT_FALSE(a);
    EXPECT_TRUE(!a);
    EXPECT_EQ(deaths, 1);
    b = Ptr();
    EXPECT_EQ(deaths, 2);
}

TEST(RefCount, CopyStartsWithNoReferences)
{
    int deaths = 0;
    Ptr a = Ptr::share(new Counted(&deaths));
    // Copying the object copies the deaths pointer but not the count, so each has one holder.
    Ptr b = Ptr::share(new Counted(*a));
    EXPECT_EQ(a->ReferenceCount(), 1);
    EXPECT_EQ(b->ReferenceCount(), 1);
    b = nullptr;
    EXPECT_EQ(deaths, 1);
}

TEST(RefCount, InterlockedArith)
{
    LONG v = 0;
    EXPECT_EQ(local::APInterlockedArith::Inc(v), 1);
    EXPECT_EQ(local::APInterlockedArith::Dec(v), 0);
    EXPECT_EQ(local::APInterlockedArith::Dec(v), -1);
    v = 5;
    // The exchange calls return the value from before: 5, then 9, leaving 12. Comparing with 0
    // changes nothing; comparing with 12 stores 1.
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
    EXPECT_EQ(v, 1);
}

TEST(RefCountThreads, CopiesOnManyThreads)
{
    int deaths = 0;
    {
        Ptr shared = Ptr::share(new Counted(&deaths));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([p = shared] {  // each thread owns its copy
                for (int i = 0; i < 10000; ++i) {
                    Ptr local(p);
                    Ptr other;
                    other = local;
                }
            });
        for (auto &t : threads)
            t.join();
        // The threads' copies are gone after the joins, so a lost update would show here.
        EXPECT_EQ(shared->ReferenceCount(), 1);
    }
    EXPECT_EQ(deaths, 1);
}

TEST(LPFullLock, LocksForItsScope)
{
    boost::mutex m;
    {
        local::LPFullLock lock(m);
        EXPECT_FALSE(m.try_lock());
    }
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}
