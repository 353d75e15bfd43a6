#pragma once
// The MLO score: a table of eight part lengths followed by the eight parts of music macro text.
#include "common/byte_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace ogt::converter {

inline constexpr std::size_t PART_COUNT = 8;
inline constexpr std::size_t LENGTH_FIELD_SIZE = 4;
inline constexpr std::size_t LENGTH_TABLE_SIZE = PART_COUNT * LENGTH_FIELD_SIZE;
inline constexpr std::uint32_t MAX_PART_LENGTH = 0xFFFFFF;

// The score ends before its length table or before the parts the table announces, or a read
// failed on the way.
class MloReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each part text holds the part's bytes exactly as stored, one char per byte, 0x80-0xFF
// included.
struct MloScore {
    std::array<std::string, PART_COUNT> part_texts;
};

// Bytes 1-3 of a length field, most significant first; byte 0 has no meaning.
inline std::uint32_t part_length(std::span<const std::uint8_t, LENGTH_FIELD_SIZE> field) {
    return (static_cast<std::uint32_t>(field[1]) << 16) |
           (static_cast<std::uint32_t>(field[2]) << 8) | static_cast<std::uint32_t>(field[3]);
}

// Reads the score in one forward pass from the current position of `source`: the length
// table, then the eight parts. Nothing behind part 8 is read. Throws MloReadError.
MloScore read_mlo(ByteSource& source);

// The same over bytes in memory.
MloScore parse_mlo(std::span<const std::uint8_t> bytes);

} // namespace ogt::converter
