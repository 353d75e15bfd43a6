// The worker pool: every index run once, the threads within the pool's count (nested runs
// included), the first failure thrown once every thread has ended, the slots all given back,
// and the threads kept from one run to the next (run under ThreadSanitizer by the checks).
#include "common/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using ogt::Crew;
using ogt::for_each_index;
using ogt::WorkerPool;

// The threads other than this one that ran a task.
class ThreadSet {
public:
    void note() {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (std::this_thread::get_id() != main_) {
            ids_.insert(std::this_thread::get_id());
        }
    }
    std::set<std::thread::id> ids() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return ids_;
    }

private:
    std::thread::id main_ = std::this_thread::get_id();
    std::mutex mutex_;
    std::set<std::thread::id> ids_;
};

TEST(WorkerPool, EveryIndexOnceWithinThePool) {
    struct Case {
        unsigned pool; // 0: none
        std::size_t count;
        std::size_t most;
    };
    for (const Case c : {Case{0, 50, 8}, Case{1, 50, 8}, Case{3, 2000, 8}, Case{4, 2000, 2},
                         Case{8, 3, 8}, Case{4, 0, 8}, Case{4, 1, 8}}) {
        WorkerPool pool(c.pool == 0 ? 1 : c.pool);
        std::vector<std::atomic<int>> runs(c.count);
        ThreadSet threads;
        for_each_index(c.pool == 0 ? nullptr : &pool, c.count, c.most, [&](std::size_t i) {
            threads.note();
            ++runs[i];
            std::this_thread::yield();
        });
        for (std::size_t i = 0; i < c.count; ++i) {
            ASSERT_EQ(runs[i].load(), 1) << i << " of " << c.count;
        }
        const std::size_t helpers = threads.ids().size();
        EXPECT_LE(helpers, c.pool == 0 ? 0 : std::min<std::size_t>(c.pool, c.most - 1)) << c.pool;
        EXPECT_EQ(pool.take(pool.threads()), pool.threads()) << "slots given back";
    }
}

// A task that runs indices of its own on the same pool: the inner runs take what the outer
// leaves, none waits for a thread that cannot come, and no more threads than slots start.
TEST(WorkerPool, NestedRunsWithinTheSlots) {
    WorkerPool pool(4);
    ASSERT_EQ(pool.take(1), 1U); // this thread's own, as the job runner takes it
    ThreadSet threads;
    std::atomic<int> inner{0};
    for_each_index(&pool, 16, 4, [&](std::size_t) {
        threads.note();
        for_each_index(&pool, 50, 8, [&](std::size_t) {
            threads.note();
            ++inner;
        });
    });
    EXPECT_EQ(inner.load(), 16 * 50);
    EXPECT_LE(threads.ids().size(), 3U);
    pool.give_back(1);
    EXPECT_EQ(pool.take(4), 4U);
}

TEST(WorkerPool, FirstFailureThrownOnceAllHaveEnded) {
    for (const unsigned size : {1U, 4U}) {
        WorkerPool pool(size);
        std::atomic<int> running{0};
        try {
            for_each_index(&pool, 1000, 8, [&](std::size_t i) {
                ++running;
                std::this_thread::yield();
                if (i == 10) {
                    --running;
                    throw std::runtime_error("index 10");
                }
                --running;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "index 10");
            EXPECT_EQ(running.load(), 0) << "a task still running";
        }
        EXPECT_EQ(pool.take(size), size);
    }
}

// A command of many short phases starts its threads once: over many runs, no more threads ever
// run a task than the pool has slots (each counted once, by a flag of its own).
std::atomic<int> threads_seen{0};

void count_this_thread() {
    thread_local bool counted = false;
    if (!counted) {
        counted = true;
        ++threads_seen;
    }
}

TEST(WorkerPool, ThreadsKeptFromOneRunToTheNext) {
    WorkerPool pool(3);
    count_this_thread(); // this one
    const int before = threads_seen.load();
    for (int run = 0; run < 20; ++run) {
        for_each_index(&pool, 200, 8, [&](std::size_t) {
            count_this_thread();
            std::this_thread::yield();
        });
    }
    EXPECT_LE(threads_seen.load() - before, 3);
}

TEST(WorkerPool, CrewStartsWhatIsFree) {
    Crew none(nullptr);
    EXPECT_EQ(none.start(3, [] {}), 0U);
    WorkerPool pool(3);
    ASSERT_EQ(pool.take(1), 1U);
    std::atomic<int> ran{0};
    // The first two hold their threads until told, so that the pool is full while they run.
    std::promise<void> go;
    const std::shared_future<void> released = go.get_future().share();
    {
        Crew crew(&pool);
        EXPECT_EQ(crew.start(5,
                             [&] {
                                 released.wait();
                                 ++ran;
                             }),
                  2U);
        EXPECT_EQ(crew.start(1, [&] { ++ran; }), 0U) << "the pool is full until they end";
        go.set_value();
        crew.wait();
        EXPECT_EQ(ran.load(), 2);
        EXPECT_EQ(crew.start(1, [&] { ++ran; }), 1U);
    }
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(pool.take(3), 2U);
}

} // namespace
