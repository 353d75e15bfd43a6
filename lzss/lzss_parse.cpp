#include "lzss/lzss_parse.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ogt::lzss {

OptimalParse::OptimalParse(std::size_t pending_limit)
    : pending_limit_(std::max<std::size_t>(pending_limit, MAX_MATCH)),
      cost_(1 + MAX_MATCH, UNREACHED) {
    cost_[0] = 0;
}

OptimalParse::MatchSlots OptimalParse::reserve(std::size_t n) {
    length_.resize(taken_ + n);
    distance_.resize(taken_ + n);
    cost_.resize(taken_ + n + 1 + MAX_MATCH, UNREACHED);
    return {length_.data() + taken_, distance_.data() + taken_};
}

void OptimalParse::advance(std::size_t n) {
    relax(taken_, taken_ + n);
    taken_ += n;
}

// Offers every step out of the positions [first, last): the fewest bits only. Which step gave
// them is worked out afterwards, for the few positions a way passes (step()), so the loop
// keeps no second array up to date.
//
// A reference reaches three positions or more ahead, so cost[i + 1] already holds every offer
// but the literal's when position i is taken; the literal is weighed in a register, and the
// next position's cost never waits for its own store to come back from memory.
void OptimalParse::relax(std::size_t first, std::size_t last) {
    if (first == last) {
        return;
    }
    std::uint32_t* cost = cost_.data();
    const std::uint8_t* length = length_.data();
    // Where a position without a match makes its offers. Chosen by a mask, not a branch: as a
    // branch, the positions without a match among those with one would be mispredicted.
    std::uint32_t scratch = 0;
    const auto scratch_at = reinterpret_cast<std::uintptr_t>(&scratch);
    std::uint32_t c = cost[first];
    for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t next = std::min(c + LITERAL_BITS, cost[i + 1]);
        cost[i + 1] = next;
        const std::size_t m = length[i];
        const std::uint32_t reference = c + REFERENCE_BITS;
        const std::uintptr_t has_match = 0 - static_cast<std::uintptr_t>(m >= MIN_MATCH);
        const auto target = [&](std::size_t len) {
            const auto at = reinterpret_cast<std::uintptr_t>(cost + i + len);
            return reinterpret_cast<std::uint32_t*>((at & has_match) | (scratch_at & ~has_match));
        };
        // The longest match and one byte shorter (a match of three bytes offers itself twice).
        std::uint32_t* longest = target(m);
        std::uint32_t* shorter = target(m - static_cast<std::size_t>(m > MIN_MATCH));
        *longest = std::min(*longest, reference);
        *shorter = std::min(*shorter, reference);
        c = next;
    }
}

// The last step of the cheapest way to position p, as relax() offered them: of the offers that
// give cost[p], the latest one wins, which keeps the ways to neighbouring positions together and
// so lets them meet early. The literal from p - 1 is offered last; before it, the references
// in the order of their start.
std::size_t OptimalParse::step(std::size_t p) const {
    const std::uint32_t here = cost_[p];
    if (cost_[p - 1] + LITERAL_BITS == here) {
        return 1;
    }
    // A start i offers a reference to p when its longest match, or that less one byte, reaches
    // p: length[i] is p - i or p - i + 1. Starts are tried from the latest on.
    if (p < MAX_MATCH) {
        for (std::size_t len = MIN_MATCH; len <= p; ++len) {
            const std::size_t m = length_[p - len];
            if ((m == len || m == len + 1) && cost_[p - len] + REFERENCE_BITS == here) {
                return len;
            }
        }
        return 0;
    }
#if defined(__SSE2__)
    // The sixteen starts p - 18 .. p - 3 at once, lane j for the start p - 18 + j: which of them
    // reach p, and which of them offer cost[p]. No branch but the one that ends the search.
    const std::size_t first = p - MAX_MATCH;
    const auto load = [](const void* at) {
        return _mm_loadu_si128(static_cast<const __m128i*>(at));
    };
    const __m128i lengths = load(length_.data() + first);
    const __m128i back = _mm_setr_epi8(18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3);
    const __m128i reach =
        _mm_or_si128(_mm_cmpeq_epi8(lengths, back),
                     _mm_cmpeq_epi8(lengths, _mm_add_epi8(back, _mm_set1_epi8(1))));
    const __m128i want = _mm_set1_epi32(static_cast<int>(here - REFERENCE_BITS));
    const std::uint32_t* costs = cost_.data() + first;
    const __m128i offer = _mm_packs_epi16(
        _mm_packs_epi32(_mm_cmpeq_epi32(load(costs), want), _mm_cmpeq_epi32(load(costs + 4), want)),
        _mm_packs_epi32(_mm_cmpeq_epi32(load(costs + 8), want),
                        _mm_cmpeq_epi32(load(costs + 12), want)));
    const auto starts = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(reach, offer)));
    if (starts != 0) {
        return MAX_MATCH - static_cast<std::size_t>(31 - std::countl_zero(starts));
    }
#else
    // Eight starts at a time: byte j of `lengths` is the match of the start first + j, which
    // lies `back` bytes before p.
    for (std::size_t len = MIN_MATCH; len <= MAX_MATCH; len += 8) {
        const std::size_t first = p - len - 7;
        const std::uint64_t lengths = load_le64(length_.data() + first);
        const std::uint64_t back = (len + 7) * EVERY_BYTE - 0x0706050403020100ULL;
        std::uint64_t reaches =
            zero_bytes(lengths ^ back) | zero_bytes(lengths ^ (back + EVERY_BYTE));
        while (reaches != 0) {
            const int top = 63 - std::countl_zero(reaches); // the latest start left
            const std::size_t start = first + static_cast<std::size_t>(top / 8);
            if (cost_[start] + REFERENCE_BITS == here) {
                return p - start;
            }
            reaches &= ~(std::uint64_t{1} << top);
        }
    }
#endif
    return 0; // only a way from a position already forgotten leads here
}

// The latest position that the cheapest ways to all of last - 17 .. last pass through.
std::size_t OptimalParse::meeting_point(std::size_t last) const {
    std::array<std::size_t, MAX_MATCH> ends{};
    std::size_t count = 0;
    for (std::size_t p = last - std::min(last, MAX_MATCH - 1); p <= last; ++p) {
        ends[count++] = p;
    }
    for (;;) {
        const auto [lo, hi] = std::minmax_element(ends.begin(), ends.begin() + count);
        const std::size_t latest = *hi;
        if (*lo == latest) {
            return latest;
        }
        const std::size_t back = latest - step(latest);
        for (std::size_t k = 0; k < count; ++k) {
            if (ends[k] == latest) {
                ends[k] = back;
            }
        }
    }
}

const std::vector<ParseItem>& OptimalParse::settle(bool final) {
    items_.clear();
    std::size_t upto = final ? taken_ : meeting_point(taken_);
    bool forced = false;
    if (!final && upto + pending_limit_ < taken_) {
        // The cheapest of the last 18 positions; of equals, the latest.
        upto = taken_;
        for (std::size_t p = taken_ - (MAX_MATCH - 1); p < taken_; ++p) {
            if (cost_[p] < cost_[upto]) {
                upto = p;
            }
        }
        forced = true;
    }
    for (std::size_t p = upto; p != 0;) {
        const std::size_t len = step(p);
        items_.push_back(
            {static_cast<std::uint8_t>(len), len == 1 ? std::uint16_t{0} : distance_[p - len]});
        p -= len;
    }
    std::reverse(items_.begin(), items_.end());
    drop(upto);
    if (forced) {
        // The settled position is now the only way in: the ways beyond it start afresh.
        std::fill(cost_.begin() + 1, cost_.end(), UNREACHED);
        relax(0, taken_);
    }
    return items_;
}

// Forgets the positions before `upto`, which becomes index 0.
void OptimalParse::drop(std::size_t upto) {
    if (upto == 0) {
        return;
    }
    const std::uint32_t at = cost_[upto];
    const auto cut = static_cast<std::ptrdiff_t>(upto);
    length_.erase(length_.begin(), length_.begin() + cut);
    distance_.erase(distance_.begin(), distance_.begin() + cut);
    cost_.erase(cost_.begin(), cost_.begin() + cut);
    for (std::uint32_t& c : cost_) {
        if (c != UNREACHED) {
            c -= at;
        }
    }
    base_ += upto;
    taken_ -= upto;
}

} // namespace ogt::lzss
