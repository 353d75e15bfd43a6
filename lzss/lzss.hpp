#pragma once
// The packed stream of the music files: flag bytes whose bits (least significant first) announce
// a literal (1) or a two-byte reference (0) into a 4096-byte ring that starts zero-filled.
#include "common/byte_stream.hpp"

#include <cstddef>
#include <cstdint>

namespace ogt::lzss {

inline constexpr std::size_t RING_SIZE = 4096;
inline constexpr std::uint32_t RING_MASK = RING_SIZE - 1;
inline constexpr std::size_t MAX_MATCH = 18;                       // a reference's longest copy
inline constexpr std::size_t MIN_MATCH = 3;                        // a reference's shortest copy
inline constexpr std::uint32_t RING_START = RING_SIZE - MAX_MATCH; // first write position, 4078

enum class LzssOutcome {
    ok,
    damaged,      // the stream ends right after the first byte of a reference
    read_failed,  // the input failed, or ended before the packed size was reached
    write_failed, // the output refused bytes
};

struct LzssResult {
    std::uint64_t produced = 0; // bytes handed to the output
    LzssOutcome outcome = LzssOutcome::ok;
};

// Decodes `packed_size` bytes of `input` and appends the decoded bytes to `output`. The input is
// read strictly forward and never past the packed size; neither stream is closed. A stream
// whose last byte is a flag byte ends there: the item that byte announces does not exist.
LzssResult lzss_decode(ByteSource& input, std::uint32_t packed_size, ByteSink& output);

} // namespace ogt::lzss
