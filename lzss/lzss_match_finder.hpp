#pragma once
// The exact longest match of every position: over the whole 4096-byte window, up to 18 bytes.
//
// Positions index one byte sequence that the decoder's ring sees in order: the ring's initial
// zeros, then the data. A reference at position p with distance d (1 to 4096) copies byte p - d
// to p, then p - d + 1 to p + 1, and so on, so a distance below the length repeats bytes the
// reference itself writes, and distance 4096 reads the ring index being written before the store.
// In this sequence a match is therefore a plain comparison of the bytes at p and at p - d.
#include "common/worker_pool.hpp"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace ogt::lzss {

// Padding the finder may read past the last byte (compared 16 bytes at a time, never used).
inline constexpr std::size_t MATCH_PADDING = 32;

// For every position p of [from, to) of `bytes`: `length[p - from]` is the longest match
// (0 when below three bytes) against the positions max(0, p - 4096) .. p - 1, comparing no
// further than byte `end` - 1, and `distance[p - from]` the nearest distance that gives it.
// The result does not depend on `threads` (how many threads share the work, at least 1).
// `bytes` holds `end` bytes plus MATCH_PADDING readable ones; end < 2^32.
void find_longest_matches(const std::uint8_t* bytes, std::size_t end, std::size_t from,
                          std::size_t to, std::uint8_t* length, std::uint16_t* distance,
                          unsigned threads);

// The same matches found piece by piece, by whichever threads take the pieces: a thread busy
// with something else joins in when it is done, and no thread waits while pieces are left. The
// job only reads `bytes` and writes the two arrays. A MatchQueue hands out its pieces.
class MatchJob {
public:
    // `threads`: how many threads are meant to share it, which sets the size of the pieces.
    MatchJob(const std::uint8_t* bytes, std::size_t end, std::size_t from, std::size_t to,
             std::uint8_t* length, std::uint16_t* distance, unsigned threads);
    MatchJob(const MatchJob&) = delete;
    MatchJob& operator=(const MatchJob&) = delete;

    // Whether every piece has been found, by whichever thread took it.
    bool done() const { return found_.load(std::memory_order_acquire) == pieces_; }

    // Once done(): throws the first failure a piece met.
    void rethrow_failure() const;

private:
    friend class MatchQueue;

    bool has_pieces_left() const { return next_ < pieces_; }
    std::size_t take_piece() { return next_++; }

    // Finds the piece and tells whether it was the last one to be found. The job may be gone
    // as soon as that one is found, so this is the last the thread does with it. A failure
    // (out of memory) is kept for rethrow_failure().
    bool find(std::size_t piece) noexcept;

    const std::uint8_t* bytes_;
    std::size_t end_;
    std::size_t from_;
    std::size_t to_;
    std::uint8_t* length_;
    std::uint16_t* distance_;
    std::size_t piece_;
    std::size_t pieces_;
    std::size_t next_ = 0; // the next piece to hand out; under the queue's lock
    std::atomic<std::size_t> found_{0};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

// Threads that find the pieces of the jobs pushed to them, the oldest job first, for as long as
// the queue lives; they start once more than one piece was pushed, on the threads the pool has
// free, and at each later push the queue asks it again for the rest. A job may go once it
// is done; one not done must outlive the queue. With no threads at all (none asked for, one piece
// only, no pool, or none to be had), finish() finds every piece itself. One thread pushes.
class MatchQueue {
public:
    explicit MatchQueue(unsigned threads, WorkerPool* pool = nullptr);
    MatchQueue(const MatchQueue&) = delete;
    MatchQueue& operator=(const MatchQueue&) = delete;
    // Lets the threads end their pieces, then joins them.
    ~MatchQueue();

    void push(MatchJob& job);

    // Returns once `job` is done, finding pieces meanwhile: its own, or those of the jobs before
    // it.
    void finish(MatchJob& job);

private:
    // Finds one piece of the oldest job that has any left; false when none has.
    bool work_one();
    void serve();
    void start_threads();

    unsigned wanted_;               // threads not yet started
    Crew crew_;                     // those started; ends first
    std::size_t pushed_pieces_ = 0; // by the thread that pushes

    std::mutex mutex_;
    std::condition_variable work_;     // a job was pushed, or the queue is ending
    std::condition_variable finished_; // a job became done
    std::deque<MatchJob*> jobs_;       // those with pieces not yet handed out, oldest first
    bool ending_ = false;
};

} // namespace ogt::lzss
