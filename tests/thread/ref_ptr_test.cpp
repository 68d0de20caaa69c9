/*
 * Checks the reference counting of CRefPtr over CRefThreadSafeBase by watching the count in the
 * object and the number of destructor runs. The Counted destructor adds to one tally for the whole
 * process, which each test sets to zero before it creates objects, so these tests cannot share a
 * process in parallel. The single-threaded tests follow a pointer through copy, assignment, move
 * and reset, and the last test lets eight threads drop copies of one object together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "commonlib/thread/RefPtr.h"

namespace {

std::atomic<int> g_deleted{0};

class Counted : public CRefThreadSafeBase<Counted> {
public:
    // Virtual because CRefPtr<Counted> deletes through a Counted pointer, and ~Derived has to run
    // as well.
    virtual ~Counted() { g_deleted.fetch_add(1); }
    int value = 7;
};

class Derived : public Counted {
public:
    explicit Derived(std::atomic<int>* flag) : m_flag(flag) {}
    ~Derived() override { m_flag->fetch_add(1); }

private:
    std::atomic<int>* m_flag;
};

TEST(RefPtr, CountStartsAtZeroAndLastReleaseDeletes) {
    g_deleted = 0;
    auto* raw = new Counted;
    EXPECT_EQ(raw->RefCountForTesting(), 0);
    {
        CRefPtr<Counted> a(raw);
        EXPECT_EQ(raw->RefCountForTesting(), 1);
        CRefPtr<Counted> b = a;
        EXPECT_EQ(raw->RefCountForTesting(), 2);
        EXPECT_TRUE(a == b);
        EXPECT_EQ(b->value, 7);
        EXPECT_EQ((*b).value, 7);
    }
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST(RefPtr, SelfAssignmentKeepsTheObjectAlive) {
    g_deleted = 0;
    CRefPtr<Counted> a(new Counted);
    Counted* raw = a.get();
    // Releasing before adding would take the count from 1 to 0 and delete the object in the middle
    // of the assignment.
    a = a;
    EXPECT_EQ(g_deleted.load(), 0);
    a = raw;  // the same pointer again, as a raw pointer
    EXPECT_EQ(g_deleted.load(), 0);
    EXPECT_EQ(raw->RefCountForTesting(), 1);
    a.reset();
    EXPECT_EQ(g_deleted.load(), 1);
    EXPECT_TRUE(a == nullptr);
}

TEST(RefPtr, AssignmentReleasesTheOldObject) {
    g_deleted = 0;
    CRefPtr<Counted> a(new Counted);
    a = new Counted;
    EXPECT_EQ(g_deleted.load(), 1);
    CRefPtr<Counted> b(std::move(a));
    // The move hands the reference over without leaving one in a, so clearing b below is the last
    // release.
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    b = nullptr;
    EXPECT_EQ(g_deleted.load(), 2);
}

TEST(RefPtr, DeletesThroughTheVirtualDestructor) {
    std::atomic<int> derivedGone{0};
    g_deleted = 0;
    { CRefPtr<Counted> p(new Derived(&derivedGone)); }
    EXPECT_EQ(derivedGone.load(), 1);
    EXPECT_EQ(g_deleted.load(), 1);
}

// Copies of one object released on several threads at once delete it exactly once.
TEST(RefPtr, ConcurrentReleaseDeletesExactlyOnce) {
    constexpr int kThreads = 8;
    constexpr int kCopiesPerThread = 16;
    constexpr int kRounds = 150;
    g_deleted = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::vector<CRefPtr<Counted>>> copies(kThreads);
        {
            // original dies before the threads start, so the 8 * 16 = 128 copies hold the only
            // references.
            CRefPtr<Counted> original(new Counted);
            for (auto& perThread : copies) {
                for (int i = 0; i < kCopiesPerThread; ++i) {
                    perThread.push_back(original);
                }
            }
        }
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                // Make and drop more copies while the others release theirs.
                for (auto& copy : copies[t]) {
                    // The count goes up before copy lets go, so the last release may come from the
                    // destructor of extra.
                    CRefPtr<Counted> extra = copy;
                    EXPECT_EQ(extra->value, 7);
                    copy.reset();
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        // The tally runs on over the rounds: 1 after round 0, 150 after round 149.
        ASSERT_EQ(g_deleted.load(), round + 1) << "round " << round;
    }
}

}  // namespace
