#pragma once
// The threads one command may run at once, and the threads that run its tasks. Whatever runs
// side by side (a job runner's jobs, the optimal packer's match finders, a long MIDI file's
// tracks) takes its threads from one pool: a slot for each, as many as are free, perhaps none,
// given back when the task ends. The whole then stays within the processors the process may use
// however the work is divided. A thread whose task ended waits in the pool for the next one, so
// a command that runs many short phases starts its threads once. The count is the caller's (ogt
// takes it from platform::usable_cores). Safe from any thread, a task of the pool's included.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ogt {

class WorkerPool {
public:
    explicit WorkerPool(unsigned threads) : threads_(threads == 0 ? 1 : threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // Lets the waiting threads end and joins them; every task must have ended.
    ~WorkerPool();

    // Its slots: the threads it runs at most at once. A caller that runs work on its own
    // thread beside them takes a slot for it (as the job runner does for a job it runs itself)
    // or counts it apart (as a task's own thread, already in a slot, does).
    unsigned threads() const { return threads_; }

    // Takes up to `wanted` slots: as many as are free now, perhaps none.
    unsigned take(unsigned wanted);
    // Gives back slots taken before.
    void give_back(unsigned count);

    // Runs `task` on a thread of the pool for one slot taken before, which the pool gives back
    // once the task has returned and before `ended` is called. `ended` must not throw. Throws
    // (the slot given back, nothing run) when no thread could be started.
    void launch(std::function<void()> task, std::function<void()> ended);

private:
    struct Task {
        std::function<void()> run;
        std::function<void()> ended;
    };
    void serve();

    const unsigned threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    unsigned taken_ = 0;
    std::size_t idle_ = 0; // threads waiting for a task, or started and not yet running
    std::deque<Task> tasks_;
    bool ending_ = false;
    std::vector<std::thread> started_;
};

// Tasks started on a pool's free threads, each in a slot of its own; wait(), or the destructor,
// returns once all of them have returned. A task must not throw. Without a pool none starts.
class Crew {
public:
    explicit Crew(WorkerPool* pool) : pool_(pool) {}
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    ~Crew() { wait(); }

    // Starts up to `count` runs of `task`, as many as the pool has threads free; returns how
    // many started.
    unsigned start(unsigned count, const std::function<void()>& task);
    void wait();

private:
    WorkerPool* pool_;
    std::mutex mutex_;
    std::condition_variable ended_;
    unsigned running_ = 0;
};

// Calls task(i) for every i below `count`: on the calling thread, and beside it on up to
// most_threads - 1 of the pool's free threads. The first exception of a task stops the handing
// out, and is thrown again once every thread has ended. Without a pool, all on this thread.
void for_each_index(WorkerPool* pool, std::size_t count, std::size_t most_threads,
                    const std::function<void(std::size_t)>& task);

} // namespace ogt
