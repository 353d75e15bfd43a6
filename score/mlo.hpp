#pragma once
// The MLO score: a table of eight part lengths followed by the eight parts of music macro text.
#include "common/byte_stream.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::score {

inline constexpr std::size_t PART_COUNT = 8;
inline constexpr std::size_t LENGTH_FIELD_SIZE = 4;
inline constexpr std::size_t LENGTH_TABLE_SIZE = PART_COUNT * LENGTH_FIELD_SIZE;
inline constexpr std::uint32_t MAX_PART_LENGTH = 0xFFFFFF;

// The bytes end before the length table or before the parts the table announces.
class MloReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Each part text views the part's bytes exactly as stored, one char per byte, 0x80-0xFF
// included, inside the bytes the score was parsed from.
struct MloScore {
    std::array<std::string_view, PART_COUNT> part_texts;
};

// Bytes 1-3 of a length field, most significant first; byte 0 has no meaning.
inline std::uint32_t part_length(std::span<const std::uint8_t, LENGTH_FIELD_SIZE> field) {
    return (static_cast<std::uint32_t>(field[1]) << 16) |
           (static_cast<std::uint32_t>(field[2]) << 8) | static_cast<std::uint32_t>(field[3]);
}

// The number of bytes from the start of the score to the end of the eighth part, as announced by
// the length table; bytes behind that are not part of the score.
std::uint64_t score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE> table);

// Splits the score in one forward pass over `bytes`: the length table, then the eight parts,
// each following the one before. Throws MloReadError when `bytes` end too soon.
MloScore parse_mlo(std::span<const std::uint8_t> bytes);

// The MLO score of eight part texts, part 1 first: the length table, each field with byte 0
// set to 0 and the length in bytes 1-3, then the parts one behind the other. Throws
// std::length_error for a part longer than MAX_PART_LENGTH, before anything is written.
std::vector<std::uint8_t> write_mlo(const std::array<std::string, PART_COUNT>& parts);
// The same bytes to `sink`; false once the sink refuses a write.
bool write_mlo(const std::array<std::string, PART_COUNT>& parts, ByteSink& sink);

} // namespace ogt::score
