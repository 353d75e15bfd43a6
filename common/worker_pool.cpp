#include "common/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

namespace ogt {

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : started_) {
        t.join();
    }
}

unsigned WorkerPool::take(unsigned wanted) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const unsigned got = std::min(wanted, threads_ - taken_);
    taken_ += got;
    return got;
}

void WorkerPool::give_back(unsigned count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ -= std::min(count, taken_);
}

void WorkerPool::launch(std::function<void()> task, std::function<void()> ended) {
    std::unique_lock<std::mutex> lock(mutex_);
    try {
        // A waiting thread takes it, or a new one: a thread is started only for a slot that no
        // waiting thread can serve, so the threads never outnumber the slots. A thread counts
        // as waiting from its start, before it runs at all.
        if (idle_ <= tasks_.size()) {
            started_.reserve(started_.size() + 1);
            started_.emplace_back([this] { serve(); });
            ++idle_;
        }
        tasks_.push_back({std::move(task), std::move(ended)});
    } catch (...) {
        taken_ -= std::min(1U, taken_);
        throw;
    }
    lock.unlock();
    wake_.notify_one();
}

void WorkerPool::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) { // counted in idle_ here
        wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) {
            return; // ending
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task.run();
        task.run = nullptr;
        lock.lock();
        // The slot is free before the task's owner hears of its end, so that what it starts next
        // finds the slot and this thread waiting.
        taken_ -= std::min(1U, taken_);
        ++idle_;
        lock.unlock();
        task.ended();
        lock.lock();
    }
}

unsigned Crew::start(unsigned count, const std::function<void()>& task) {
    if (pool_ == nullptr || count == 0) {
        return 0;
    }
    const unsigned granted = pool_->take(count);
    unsigned started = 0;
    for (; started < granted; ++started) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++running_;
        }
        try {
            pool_->launch(task, [this] {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (--running_ == 0) {
                    ended_.notify_all();
                }
            });
        } catch (...) { // no thread to be had, or no memory for one: fewer do the same work
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                --running_;
            }
            pool_->give_back(granted - started - 1); // launch gave back the one it failed
            break;
        }
    }
    return started;
}

void Crew::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_.wait(lock, [this] { return running_ == 0; });
}

void for_each_index(WorkerPool* pool, std::size_t count, std::size_t most_threads,
                    const std::function<void(std::size_t)>& task) {
    if (pool == nullptr || count < 2 || most_threads < 2) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i);
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto work = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                task(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex);
                if (!failure) {
                    failure = std::current_exception();
                }
                next = count;
            }
        }
    };
    {
        Crew crew(pool);
        crew.start(static_cast<unsigned>(std::min(count, most_threads) - 1), work);
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace ogt
