#include "converter/mlo.hpp"

#include <algorithm>

namespace ogt::converter {

namespace {

// A part is read in blocks, and its full size is reserved only once its first block has
// arrived, so a short file that announces large parts costs no large allocation.
constexpr std::size_t READ_BLOCK = 64 * 1024;

void read_exactly(ByteSource& source, std::uint8_t* dst, std::size_t n, const char* what,
                  std::size_t part_number) {
    if (source.read(dst, n) != n) {
        std::string message = "the score ends inside ";
        message += what;
        if (part_number != 0) {
            message += ' ';
            message += std::to_string(part_number);
        }
        throw MloReadError(message);
    }
}

std::string read_part(ByteSource& source, std::uint32_t length, std::size_t part_number) {
    std::string text;
    std::size_t done = 0;
    while (done < length) {
        const std::size_t block = std::min<std::size_t>(READ_BLOCK, length - done);
        if (done == READ_BLOCK) {
            text.reserve(length);
        }
        text.resize(done + block);
        read_exactly(source, reinterpret_cast<std::uint8_t*>(text.data()) + done, block, "part",
                     part_number);
        done += block;
    }
    return text;
}

} // namespace

MloScore read_mlo(ByteSource& source) {
    std::array<std::uint8_t, LENGTH_TABLE_SIZE> table{};
    read_exactly(source, table.data(), table.size(), "the length table", 0);

    MloScore score;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const std::span<const std::uint8_t, LENGTH_FIELD_SIZE> field(
            table.data() + n * LENGTH_FIELD_SIZE, LENGTH_FIELD_SIZE);
        score.part_texts[n] = read_part(source, part_length(field), n + 1);
    }
    return score;
}

MloScore parse_mlo(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return read_mlo(source);
}

} // namespace ogt::converter
