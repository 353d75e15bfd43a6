#include "lzss/lzss_match_finder.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace ogt::lzss {

namespace {

constexpr unsigned HASH_BITS = 16;
constexpr std::uint32_t NIL = ~std::uint32_t{0};
constexpr std::uint32_t SLOTS = 2 * RING_SIZE; // more than the 4097 nodes alive at a time
constexpr std::uint32_t SLOT_MASK = SLOTS - 1;
// Below this many positions per thread, starting a thread costs more than it saves (each one
// first enters the 4096 positions before its share).
constexpr std::size_t MIN_SHARE = 64 * 1024;

std::uint64_t load8(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// How many of the first `limit` bytes at `a` and `b` agree, given that the first `from` do.
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t from,
                            std::uint32_t limit) {
    for (std::uint32_t n = from; n < limit; n += 8) {
        const std::uint64_t x = load8(a + n) ^ load8(b + n);
        if (x != 0) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(x)
                                                                       : std::countl_zero(x);
            return std::min(limit, n + static_cast<std::uint32_t>(bit / 8));
        }
    }
    return limit;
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
class TreeFinder {
public:
    TreeFinder(const std::uint8_t* bytes, std::size_t end)
        : bytes_(bytes), end_(end), head_(std::size_t{1} << HASH_BITS, NIL), child_(2 * SLOTS),
          last3_(std::size_t{1} << HASH_BITS, NIL), prev3_(SLOTS) {}

    // Enters position p, and returns its longest match (length, or 0) and its distance.
    std::uint32_t enter(std::uint32_t p, std::uint32_t& distance) {
        const auto limit = static_cast<std::uint32_t>(std::min<std::size_t>(MAX_MATCH, end_ - p));
        distance = 0;
        if (limit < MIN_MATCH) {
            return 0; // and no later position can match either
        }
        const std::uint8_t* here = bytes_ + p;
        std::uint32_t& last3 = last3_[hash3(here)];
        const std::uint32_t three = last3;
        prev3_[p & SLOT_MASK] = three;
        last3 = p;
        if (limit > MIN_MATCH) {
            const std::uint32_t best = tree_match(p, here, limit, distance);
            if (best > MIN_MATCH) {
                return best;
            }
        }
        for (std::uint32_t cand = three; cand != NIL && p - cand <= RING_SIZE;
             cand = prev3_[cand & SLOT_MASK]) {
            const std::uint8_t* there = bytes_ + cand;
            if (there[0] == here[0] && there[1] == here[1] && there[2] == here[2]) {
                distance = p - cand;
                return MIN_MATCH;
            }
        }
        return 0;
    }

private:
    // The longest match of four bytes or more (or MIN_MATCH for none) from the tree of p's
    // four-byte hash, which p then roots.
    std::uint32_t tree_match(std::uint32_t p, const std::uint8_t* here, std::uint32_t limit,
                             std::uint32_t& distance) {
        std::uint32_t& root = head_[hash4(here)];
        std::uint32_t cur = root;
        root = p;
        std::uint32_t* smaller = &child_[2 * (p & SLOT_MASK)]; // where the next smaller node goes
        std::uint32_t* larger = smaller + 1;
        std::uint32_t smaller_len = 0; // bytes the nodes hung on either side share with p
        std::uint32_t larger_len = 0;
        std::uint32_t best = MIN_MATCH;
        for (;;) {
            if (cur == NIL || p - cur > RING_SIZE) {
                *smaller = NIL;
                *larger = NIL;
                break;
            }
            const std::uint8_t* there = bytes_ + cur;
            const std::uint32_t len =
                common_length(there, here, std::min(smaller_len, larger_len), limit);
            std::uint32_t* node = &child_[2 * (cur & SLOT_MASK)];
            if (len > best) {
                best = len;
                distance = p - cur;
            }
            if (len == limit) {
                *smaller = node[0];
                *larger = node[1];
                break;
            }
            if (there[len] < here[len]) {
                *smaller = cur;
                smaller = node + 1;
                cur = node[1];
                smaller_len = len;
            } else {
                *larger = cur;
                larger = node;
                cur = node[0];
                larger_len = len;
            }
        }
        return best;
    }

    static std::size_t hash3(const std::uint8_t* p) {
        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        return (v * 0x9E3779B1U) >> (32 - HASH_BITS);
    }

    static std::size_t hash4(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return (v * 0x9E3779B1U) >> (32 - HASH_BITS);
    }

    const std::uint8_t* bytes_;
    std::size_t end_;
    std::vector<std::uint32_t> head_;  // the root of each four-byte hash's tree
    std::vector<std::uint32_t> child_; // by position mod SLOTS: smaller and larger child
    std::vector<std::uint32_t> last3_; // the newest position of each three-byte hash
    std::vector<std::uint32_t> prev3_; // by position mod SLOTS: the one before of equal hash
};

void find_share(const std::uint8_t* bytes, std::size_t end, std::size_t from, std::size_t to,
                std::uint8_t* length, std::uint16_t* distance) {
    TreeFinder finder(bytes, end);
    std::uint32_t d = 0;
    // The window before the share: entered, not reported.
    for (std::size_t p = from - std::min(from, RING_SIZE); p < from; ++p) {
        finder.enter(static_cast<std::uint32_t>(p), d);
    }
    for (std::size_t p = from; p < to; ++p) {
        length[p - from] =
            static_cast<std::uint8_t>(finder.enter(static_cast<std::uint32_t>(p), d));
        distance[p - from] = static_cast<std::uint16_t>(d);
    }
}

} // namespace

void find_longest_matches(const std::uint8_t* bytes, std::size_t end, std::size_t from,
                          std::size_t to, std::uint8_t* length, std::uint16_t* distance,
                          unsigned threads) {
    const std::size_t n = to - from;
    const std::size_t shares =
        std::max<std::size_t>(1, std::min<std::size_t>(threads, n / MIN_SHARE));
    std::vector<std::thread> workers;
    workers.reserve(shares - 1);
    std::vector<std::exception_ptr> failures(shares);
    for (std::size_t k = 0; k < shares; ++k) {
        const std::size_t a = from + n * k / shares;
        const std::size_t b = from + n * (k + 1) / shares;
        auto work = [=, &failures] {
            try {
                find_share(bytes, end, a, b, length + (a - from), distance + (a - from));
            } catch (...) { // handed on to the caller once every thread is done
                failures[k] = std::current_exception();
            }
        };
        if (k + 1 == shares) {
            work();
        } else {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) { // no thread to be had: the work is done here
                work();
            }
        }
    }
    for (std::thread& w : workers) {
        w.join();
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace ogt::lzss
