/*
 * Splits a score held in memory into its eight parts. The table at the front gives only lengths,
 * so each part's place follows from the lengths before it.
 */
#include "converter/mlo.hpp"

#include <string>

namespace ogt::converter {

namespace {

// Does no bounds check: the caller guarantees that the table holds field n.
std::span<const std::uint8_t, LENGTH_FIELD_SIZE> field_of(std::span<const std::uint8_t> table,
                                                          std::size_t n) {
    return std::span<const std::uint8_t, LENGTH_FIELD_SIZE>(table.data() + n * LENGTH_FIELD_SIZE,
                                                            LENGTH_FIELD_SIZE);
}

} // namespace

std::uint64_t score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE> table) {
    // At most 32 + 8 * 0xFFFFFF = 134217752, as a part length has 24 bits.
    std::uint64_t total = LENGTH_TABLE_SIZE;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        total += part_length(field_of(table, n));
    }
    return total;
}

MloScore parse_mlo(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < LENGTH_TABLE_SIZE) {
        throw MloReadError("the score ends inside its length table");
    }
    MloScore score;
    std::size_t at = LENGTH_TABLE_SIZE;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const std::uint32_t length = part_length(field_of(bytes, n));
        // Since `at` never exceeds the size, the subtraction cannot wrap.
        if (bytes.size() - at < length) {
            throw MloReadError("the score ends inside part " + std::to_string(n + 1));
        }
        score.part_texts[n] =
            std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, length);
        // With lengths 5 and 3, part 1 starts at 32, part 2 at 37 and part 3 at 40. Bytes after
        // part 8 are ignored.
        at += length;
    }
    return score;
}

} // namespace ogt::converter
