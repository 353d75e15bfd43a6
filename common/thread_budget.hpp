#pragma once
// The threads one command may run at once, shared by all the work it runs side by side: a job
// runner takes one for each job it runs, and a job that could use more (the optimal packer's
// match finders) takes as many as are free, giving them back when it is done. The whole then
// stays within the processors the process may use, however the work is divided among jobs.
// The count is the caller's (ogt takes it from platform::usable_cores). Safe from any thread.
#include <mutex>

namespace ogt {

class ThreadBudget {
public:
    explicit ThreadBudget(unsigned threads) : threads_(threads == 0 ? 1 : threads) {}
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;

    unsigned threads() const { return threads_; }

    // Takes up to `wanted` threads: as many as are free now, perhaps none.
    unsigned take(unsigned wanted) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const unsigned got = wanted < threads_ - taken_ ? wanted : threads_ - taken_;
        taken_ += got;
        return got;
    }

    // Gives back threads taken before.
    void give_back(unsigned count) {
        const std::lock_guard<std::mutex> lock(mutex_);
        taken_ -= count < taken_ ? count : taken_;
    }

private:
    const unsigned threads_;
    std::mutex mutex_;
    unsigned taken_ = 0;
};

} // namespace ogt
