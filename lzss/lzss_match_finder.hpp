#pragma once
// The exact longest match of every position: over the whole 4096-byte window, up to 18 bytes.
//
// Positions index one byte sequence that the decoder's ring sees in order: the ring's initial
// zeros, then the data. A reference at position p with distance d (1 to 4096) copies byte p - d
// to p, then p - d + 1 to p + 1, and so on, so a distance below the length repeats bytes the
// reference itself writes, and distance 4096 reads the ring index being written before the store.
// In this sequence a match is therefore a plain comparison of the bytes at p and at p - d.
#include <cstddef>
#include <cstdint>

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

} // namespace ogt::lzss
