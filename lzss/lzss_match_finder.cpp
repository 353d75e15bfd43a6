#include "lzss/lzss_match_finder.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ogt::lzss {

namespace {

constexpr unsigned HASH_BITS = 16;  // the trees' roots
constexpr unsigned HASH3_BITS = 14; // the three-byte chains' heads, four for a window position
constexpr std::uint32_t SLOTS = 2 * RING_SIZE; // more than the 4097 nodes alive at a time
constexpr std::uint32_t SLOT_MASK = SLOTS - 1;
// The fewest positions a piece of the work holds, but for the last.
constexpr std::size_t MIN_PIECE = 64 * 1024;

#if !defined(__SSE2__)
std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
#endif

// A comparison reads up to 24 bytes from a position before the end.
static_assert(MATCH_PADDING >= 24 - 1);

// How many of the first `limit` (at most 18) bytes at `a` and `b` agree. With SSE2 no branch
// decides it: which byte differs first is the least predictable thing in the search.
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
#if defined(__SSE2__)
    // Bytes 0..15 and 2..17, a bit each for equal; the overlap agrees.
    const auto at = [](const std::uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const auto equal =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(a), at(b))) |
                                   (_mm_movemask_epi8(_mm_cmpeq_epi8(at(a + 2), at(b + 2))) << 2));
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countr_one(equal)), limit);
#else
    for (std::uint32_t n = 0; n < limit; n += 8) {
        const std::uint64_t x = load8(a + n) ^ load8(b + n);
        if (x != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(x)
                                                                       : std::countl_zero(x);
            return std::min(limit, n + static_cast<std::uint32_t>(bit / 8));
        }
    }
    return limit;
#endif
}

// Matches of four bytes and more come from one binary search tree per four-byte hash over the
// window's positions, ordered by the bytes that follow each position (up to 18) and with every
// node newer than the nodes below it. Entering a position searches for it and makes it the root,
// splitting the tree along its search path. That path passes, for every length, through the
// newest position that matches at least that long, so the search finds the longest match at its
// nearest distance. Positions older than the window sit below newer ones and are cut off whole;
// a position equal over the full compared length to the one entered is replaced by it, as the
// newer one serves every later match as well. Matches of three bytes only come from a chain of
// the positions with the same three-byte hash, newest first.
// The finder's tables, kept by each thread from one piece to the next: a piece's own are
// large enough that making them afresh (the pages faulted in, then zeroed) costs more than
// setting the heads again.
struct TreeTables {
    std::vector<std::uint32_t> head;  // the root of each four-byte hash's tree
    std::vector<std::uint32_t> child; // by position mod SLOTS: smaller and larger child
    std::vector<std::uint32_t> last3; // the newest position of each three-byte hash
    std::vector<std::uint32_t> prev3; // by position mod SLOTS: the one before of equal hash
};

// A position's longest match: its length (0 below three bytes) and nearest distance.
struct Match {
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
};

class TreeFinder {
public:
    // Positions are entered one after another from `start` on. The children and chain links
    // of a slot are written when its position is entered, before anything reads them; only the
    // heads need setting.
    TreeFinder(const std::uint8_t* bytes, std::size_t end, std::uint32_t start, TreeTables& t)
        : bytes_(bytes), end_(end), none_(start - RING_SIZE - 1) {
        t.head.assign(std::size_t{1} << HASH_BITS, none_);
        t.last3.assign(std::size_t{1} << HASH3_BITS, none_);
        t.child.resize(2 * SLOTS);
        t.prev3.resize(SLOTS);
        head_ = t.head.data();
        child_ = t.child.data();
        last3_ = t.last3.data();
        prev3_ = t.prev3.data();
        for (std::uint32_t p = start; p < start + AHEAD; ++p) {
            look_ahead(p);
        }
    }

    // Enters position p, and returns its longest match (length, or 0) and its distance. FULL:
    // p lies MAX_MATCH bytes or more before the end, as all but the last few do, and the
    // limit is known to the compiler.
    template <bool FULL> Match enter(std::uint32_t p) {
        const auto limit =
            FULL ? std::uint32_t{MAX_MATCH}
                 : static_cast<std::uint32_t>(std::min<std::size_t>(MAX_MATCH, end_ - p));
        if (limit < MIN_MATCH) {
            return {}; // and no later position can match either
        }
        const std::uint8_t* here = bytes_ + p;
        const Buckets buckets = ahead_[p % AHEAD_SLOTS];
        look_ahead(p + AHEAD);
        std::uint32_t& last3 = last3_[buckets.three];
        const std::uint32_t three = last3;
        prev3_[p & SLOT_MASK] = three;
        last3 = p;
        if (limit > MIN_MATCH) {
            const Match m = tree_match(p, here, limit, buckets.four);
            if (m.length > MIN_MATCH) {
                return m;
            }
        }
        const std::uint32_t first3 = first_three(here);
        for (std::uint32_t cand = three; in_window(p, cand); cand = prev3_[cand & SLOT_MASK]) {
            if (first_three(bytes_ + cand) == first3) {
                return {MIN_MATCH, p - cand};
            }
        }
        return {};
    }

private:
    // Whether `cand` lies in the window of p. Empty links hold none_, which never does.
    static bool in_window(std::uint32_t p, std::uint32_t cand) { return p - cand <= RING_SIZE; }

    // The longest match of four bytes or more (or MIN_MATCH for none) from the tree of p's
    // four-byte hash, which p then roots.
    Match tree_match(std::uint32_t p, const std::uint8_t* here, std::uint32_t limit,
                     std::uint32_t bucket) {
        std::uint32_t& root = head_[bucket];
        std::uint32_t cur = root;
        root = p;
        std::uint32_t* smaller = &child_[2 * (p & SLOT_MASK)]; // where the next smaller node goes
        std::uint32_t* larger = smaller + 1;
        // Locals, not the caller's: the stores to the children could otherwise be its.
        std::uint32_t best = MIN_MATCH;
        std::uint32_t distance = 0;
        while (in_window(p, cur)) {
            const std::uint8_t* there = bytes_ + cur;
            const std::uint32_t len = common_length(there, here, limit);
            std::uint32_t* node = &child_[2 * (cur & SLOT_MASK)];
            // Not a branch: which visit finds the longest match is hard to foretell.
            const bool longer = len > best;
            distance = longer ? p - cur : distance;
            best = longer ? len : best;
            if (len == limit) {
                *smaller = node[0];
                *larger = node[1];
                return {best, distance};
            }
            if (there[len] < here[len]) {
                *smaller = cur;
                smaller = node + 1;
                cur = node[1];
            } else {
                *larger = cur;
                larger = node;
                cur = node[0];
            }
        }
        *smaller = none_;
        *larger = none_;
        return {best, distance};
    }

    // The first three bytes at p, the fourth shifted out (it may be padding).
    static std::uint32_t first_three(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return std::endian::native == std::endian::little ? v << 8 : v >> 8;
    }

    // The hash buckets a position reads and writes: worked out, and asked of the memory,
    // AHEAD positions before they are used, so that they have arrived by then.
    struct Buckets {
        std::uint32_t three;
        std::uint32_t four;
    };
    static constexpr std::uint32_t AHEAD = 2;
    static constexpr std::uint32_t AHEAD_SLOTS = 4;

    void look_ahead(std::uint32_t p) {
        std::uint32_t v; // four bytes; those past the end are padding, and p is not entered
        std::memcpy(&v, bytes_ + p, sizeof v);
        const Buckets b{(first_three(bytes_ + p) * 0x9E3779B1U) >> (32 - HASH3_BITS),
                        (v * 0x9E3779B1U) >> (32 - HASH_BITS)};
        ahead_[p % AHEAD_SLOTS] = b;
#if defined(__GNUC__)
        __builtin_prefetch(&last3_[b.three], 1);
        __builtin_prefetch(&head_[b.four], 1);
#endif
    }

    const std::uint8_t* bytes_;
    std::size_t end_;
    std::uint32_t none_; // a position just out of the window of every one entered
    std::uint32_t* head_;
    std::uint32_t* child_;
    std::uint32_t* last3_;
    std::uint32_t* prev3_;
    Buckets ahead_[AHEAD_SLOTS]{};
};

// The matches of [from, to), the window before `from` entered first.
void find_piece(const std::uint8_t* bytes, std::size_t end, std::size_t from, std::size_t to,
                std::uint8_t* length, std::uint16_t* distance) {
    const auto start = static_cast<std::uint32_t>(from - std::min(from, RING_SIZE));
    thread_local TreeTables tables;
    TreeFinder finder(bytes, end, start, tables);
    // Positions below `full` have all MAX_MATCH bytes before the end.
    const std::size_t full = end >= MAX_MATCH ? end - (MAX_MATCH - 1) : 0;
    // The window before the piece: entered, not reported.
    for (std::size_t p = start; p < from; ++p) {
        const auto q = static_cast<std::uint32_t>(p);
        p < full ? finder.enter<true>(q) : finder.enter<false>(q);
    }
    for (std::size_t p = from; p < to; ++p) {
        const auto q = static_cast<std::uint32_t>(p);
        const Match m = p < full ? finder.enter<true>(q) : finder.enter<false>(q);
        length[p - from] = static_cast<std::uint8_t>(m.length);
        distance[p - from] = static_cast<std::uint16_t>(m.distance);
    }
}

} // namespace

MatchJob::MatchJob(const std::uint8_t* bytes, std::size_t end, std::size_t from, std::size_t to,
                   std::uint8_t* length, std::uint16_t* distance, unsigned threads)
    : bytes_(bytes), end_(end), from_(from), to_(to), length_(length), distance_(distance) {
    const std::size_t n = to - from;
    // Two pieces a thread, for the threads to end a lone job together; each piece first enters
    // the 4096 positions before it, which is why pieces stay large.
    piece_ = threads <= 1 ? n : std::max(MIN_PIECE, n / (2 * std::size_t{threads}) + 1);
    piece_ = std::max<std::size_t>(piece_, 1);
    pieces_ = (n + piece_ - 1) / piece_;
}

bool MatchJob::find(std::size_t piece) noexcept {
    const std::size_t pieces = pieces_; // read now: the job may be gone once its count is up
    const std::size_t a = from_ + piece * piece_;
    const std::size_t b = std::min(to_, a + piece_);
    try {
        find_piece(bytes_, end_, a, b, length_ + (a - from_), distance_ + (a - from_));
    } catch (...) { // handed on by rethrow_failure(), as if no thread had been involved
        const std::lock_guard<std::mutex> lock(failure_mutex_);
        if (!failure_) {
            failure_ = std::current_exception();
        }
    }
    return found_.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces;
}

void MatchJob::rethrow_failure() const {
    if (failure_) {
        std::rethrow_exception(failure_);
    }
}

MatchQueue::MatchQueue(unsigned threads, WorkerPool* pool) : wanted_(threads), crew_(pool) {}

void MatchQueue::start_threads() {
    const unsigned started = crew_.start(wanted_, [this] { serve(); });
    wanted_ -= started; // the rest asked for again at the next push
}

MatchQueue::~MatchQueue() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    work_.notify_all();
    crew_.wait();
}

void MatchQueue::push(MatchJob& job) {
    if (!job.has_pieces_left()) {
        return; // done from the start
    }
    // Threads only once there is work for more than one: a short input is found at once by the
    // thread that waits for it.
    pushed_pieces_ += job.pieces_;
    if (wanted_ != 0 && pushed_pieces_ > 1) {
        start_threads();
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(&job);
    }
    work_.notify_all();
}

bool MatchQueue::work_one() {
    MatchJob* job = nullptr;
    std::size_t piece = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) {
            return false;
        }
        job = jobs_.front();
        piece = job->take_piece();
        if (!job->has_pieces_left()) {
            jobs_.pop_front(); // no pointer to a job stays here once it may be gone
        }
    }
    if (job->find(piece)) {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_all();
    }
    return true;
}

void MatchQueue::serve() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            if (ending_) {
                return;
            }
        }
        work_one();
    }
}

void MatchQueue::finish(MatchJob& job) {
    while (!job.done()) {
        if (work_one()) {
            continue;
        }
        // Its last pieces are with other threads.
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&job] { return job.done(); });
    }
}

void find_longest_matches(const std::uint8_t* bytes, std::size_t end, std::size_t from,
                          std::size_t to, std::uint8_t* length, std::uint16_t* distance,
                          unsigned threads) {
    MatchJob job(bytes, end, from, to, length, distance, threads);
    MatchQueue queue(threads > 1 ? threads - 1 : 0);
    queue.push(job);
    queue.finish(job);
    job.rethrow_failure();
}

} // namespace ogt::lzss
