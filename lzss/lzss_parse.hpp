#pragma once
// Choosing literals and references for the fewest packed bytes. With a flag bit each, a literal
// costs 9 bits and a reference 17, whatever its distance, so the smallest stream is a shortest
// path over the positions. Given the longest match M of every position, the only steps worth
// weighing are a literal, M and M - 1: a reference two or more bytes shorter than M can always be
// swapped for one of those two without growing the stream. The fewest bits also give the fewest
// bytes, as the packed size is the bit count rounded up to whole bytes.
//
// The path is found forwards, so the stream can be written while the input is still arriving:
// every path to the end passes through one of the last 18 positions reached (no step is longer),
// and once the cheapest ways to all of them share a first part, that part is settled for good.
#include "lzss/lzss.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogt::lzss {

struct ParseItem {
    std::uint8_t length = 0;    // 1 for a literal, 3 to 18 for a reference
    std::uint16_t distance = 0; // of a reference: 1 to 4096 bytes back
};

class OptimalParse {
public:
    // Positions whose ways have not met after this many are settled by the cheapest way to the
    // last 18 positions alone, which bounds the memory; on every input tried they meet within
    // a few hundred positions.
    static constexpr std::size_t DEFAULT_PENDING_LIMIT = std::size_t{1} << 20;

    explicit OptimalParse(std::size_t pending_limit = DEFAULT_PENDING_LIMIT);

    struct MatchSlots {
        std::uint8_t* length;    // longest match per position, 0 below three bytes
        std::uint16_t* distance; // its distance
    };

    // Room for the matches of the next `n` positions, filled by the caller before advance(n).
    MatchSlots reserve(std::size_t n);

    // Takes in the next `n` positions (their matches written into the reserved room).
    void advance(std::size_t n);

    // Removes and returns the settled items that follow the ones returned before; with `final`,
    // all of them up to the last position taken in.
    const std::vector<ParseItem>& settle(bool final);

    // Positions covered by the items returned so far.
    std::uint64_t settled() const { return base_; }

private:
    static constexpr std::uint32_t UNREACHED = ~std::uint32_t{0};
    static constexpr std::uint32_t LITERAL_BITS = 9;
    static constexpr std::uint32_t REFERENCE_BITS = 17;

    void relax(std::size_t first, std::size_t last);
    std::size_t step(std::size_t p) const;
    std::size_t meeting_point(std::size_t last) const;
    void drop(std::size_t upto);

    std::size_t pending_limit_;
    std::uint64_t base_ = 0; // first position not settled; index 0 of the vectors below
    std::size_t taken_ = 0;  // positions taken in after base_
    std::vector<std::uint8_t> length_;
    std::vector<std::uint16_t> distance_;
    std::vector<std::uint32_t> cost_; // fewest bits from base_ to each position
    std::vector<ParseItem> items_;
};

} // namespace ogt::lzss
