/*
 * Converts between the stored form of an MLO score and its eight part texts. Reading and writing
 * share one layout: the length table first, then the parts with nothing between them, so a part's
 * offset is the table size plus the lengths before it. The parser copies no text, so its result is
 * valid only while the input bytes live.
 */
#include "score/mlo.hpp"

#include <stdexcept>
#include <string>

namespace ogt::score {

namespace {

// Unchecked: the caller must pass a table that holds field n completely.
std::span<const std::uint8_t, LENGTH_FIELD_SIZE> field_of(std::span<const std::uint8_t> table,
                                                          std::size_t n) {
    return std::span<const std::uint8_t, LENGTH_FIELD_SIZE>(table.data() + n * LENGTH_FIELD_SIZE,
                                                            LENGTH_FIELD_SIZE);
}

} // namespace

// Needs only the table, so the total can be known before the parts are read.
std::uint64_t score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE> table) {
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
        // `at` never exceeds the size here, so the subtraction cannot wrap, whereas a sum with
        // `length` would need its own overflow check.
        if (bytes.size() - at < length) {
            throw MloReadError("the score ends inside part " + std::to_string(n + 1));
        }
        score.part_texts[n] =
            std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, length);
        at += length;
    }
    return score;
}

namespace {

std::array<std::uint8_t, LENGTH_TABLE_SIZE>
length_table_of(const std::array<std::string, PART_COUNT>& parts) {
    std::array<std::uint8_t, LENGTH_TABLE_SIZE> table{};
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const std::size_t length = parts[n].size();
        if (length > MAX_PART_LENGTH) {
            throw std::length_error("part " + std::to_string(n + 1) + " is longer than " +
                                    std::to_string(MAX_PART_LENGTH) + " bytes");
        }
        std::uint8_t* field = table.data() + n * LENGTH_FIELD_SIZE;
        // Byte 0 keeps the zero from the initialisation; a length of 70000 (0x011170) is stored as
        // 00 01 11 70.
        field[1] = static_cast<std::uint8_t>(length >> 16);
        field[2] = static_cast<std::uint8_t>(length >> 8);
        field[3] = static_cast<std::uint8_t>(length);
    }
    return table;
}

} // namespace

bool write_mlo(const std::array<std::string, PART_COUNT>& parts, ByteSink& sink) {
    // Built first because this checks the lengths: an oversized part throws before the sink gets a
    // byte.
    const auto table = length_table_of(parts);
    if (!sink.write(table.data(), table.size())) {
        return false;
    }
    for (const std::string& part : parts) {
        // An empty part is fully described by its zero length field.
        if (!part.empty() &&
            !sink.write(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())) {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> write_mlo(const std::array<std::string, PART_COUNT>& parts) {
    std::size_t size = LENGTH_TABLE_SIZE;
    for (const std::string& part : parts) {
        size += part.size();
    }
    std::vector<std::uint8_t> out;
    out.reserve(size);
    VectorSink sink(out);
    write_mlo(parts, sink);
    return out;
}

} // namespace ogt::score
