#include "lzss/lzss_parse.hpp"

#include <algorithm>
#include <array>

namespace ogt::lzss {

OptimalParse::OptimalParse(std::size_t pending_limit)
    : pending_limit_(std::max<std::size_t>(pending_limit, MAX_MATCH)),
      cost_(1 + MAX_MATCH, UNREACHED), step_(1 + MAX_MATCH, 0) {
    cost_[0] = 0;
}

OptimalParse::MatchSlots OptimalParse::reserve(std::size_t n) {
    length_.resize(taken_ + n);
    distance_.resize(taken_ + n);
    cost_.resize(taken_ + n + 1 + MAX_MATCH, UNREACHED);
    step_.resize(taken_ + n + 1 + MAX_MATCH, 0);
    return {length_.data() + taken_, distance_.data() + taken_};
}

void OptimalParse::advance(std::size_t n) {
    relax(taken_, taken_ + n);
    taken_ += n;
}

// Offers every step out of the positions [first, last). Ties go to the later step, which keeps
// the ways to neighbouring positions together and so lets them meet early.
void OptimalParse::relax(std::size_t first, std::size_t last) {
    std::uint32_t* cost = cost_.data();
    std::uint8_t* step = step_.data();
    const std::uint8_t* length = length_.data();
    for (std::size_t i = first; i < last; ++i) {
        const std::uint32_t c = cost[i];
        const std::uint32_t literal = c + LITERAL_BITS;
        const bool take_literal = literal <= cost[i + 1];
        cost[i + 1] = take_literal ? literal : cost[i + 1];
        step[i + 1] = take_literal ? std::uint8_t{1} : step[i + 1];
        // Without a match the steps below aim at i + 1, where the literal is always cheaper.
        const std::size_t m = length[i];
        const std::size_t longest = m >= MIN_MATCH ? m : 1;
        const std::size_t shorter = m > MIN_MATCH ? m - 1 : 1;
        const std::uint32_t reference = c + REFERENCE_BITS;
        const bool take_longest = reference <= cost[i + longest];
        cost[i + longest] = take_longest ? reference : cost[i + longest];
        step[i + longest] = take_longest ? static_cast<std::uint8_t>(longest) : step[i + longest];
        const bool take_shorter = reference <= cost[i + shorter];
        cost[i + shorter] = take_shorter ? reference : cost[i + shorter];
        step[i + shorter] = take_shorter ? static_cast<std::uint8_t>(shorter) : step[i + shorter];
    }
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
        for (std::size_t k = 0; k < count; ++k) {
            if (ends[k] == latest) {
                ends[k] = latest - step_[latest];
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
    for (std::size_t p = upto; p != 0; p -= step_[p]) {
        const std::size_t len = step_[p];
        items_.push_back(
            {static_cast<std::uint8_t>(len), len == 1 ? std::uint16_t{0} : distance_[p - len]});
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
    step_.erase(step_.begin(), step_.begin() + cut);
    for (std::uint32_t& c : cost_) {
        if (c != UNREACHED) {
            c -= at;
        }
    }
    step_[0] = 0;
    base_ += upto;
    taken_ -= upto;
}

} // namespace ogt::lzss
