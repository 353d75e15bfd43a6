// Reads arbitrary bytes as a score text, and as an MLO score whose score text is read back.
// Checked on every input: the reader never fails on the writer's own text except where a part
// holds a line that opens a part or closes the score; what it reads, written again, gives back
// that text byte for byte; parts without "(" come back whole, blanks at their ends aside; the
// MLO writer lays out what the MLO reader takes apart. Any text the reader accepts is turned
// into the writer's text and read once more under the same checks.
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

using namespace ogt::score;

namespace {

using Parts = std::array<std::string, PART_COUNT>;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string text_of(const Parts& parts) {
    MloScore score;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        score.part_texts[n] = parts[n];
    }
    return build_score_text(score);
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

bool holds_part_like_line(const Parts& parts) {
    for (const std::string& part : parts) {
        if (part.find("\n(t") != std::string::npos || part.find("\n(p)") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The parts go through the writer and the reader: the fixed point, the MLO bytes, and the
// whole score where nothing in it looks like the text's own lines.
void check_round_trip(const Parts& parts) {
    const std::string text = text_of(parts);
    const auto result = read_score_text(bytes_of(text));
    const auto* reading = std::get_if<ScoreTextReading>(&result);
    if (reading == nullptr) {
        check(holds_part_like_line(parts));
        return;
    }
    check(text_of(reading->parts) == text);
    bool plain = true;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        plain = plain && parts[n].find('(') == std::string::npos;
    }
    if (plain) {
        check(reading->warnings.empty());
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            check(reading->parts[n] == trim_blanks(parts[n]));
        }
    }
    const std::vector<std::uint8_t> mlo = write_mlo(reading->parts);
    const MloScore back = parse_mlo(mlo);
    check(score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE>(
              mlo.data(), LENGTH_TABLE_SIZE)) == mlo.size());
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        check(back.part_texts[n] == reading->parts[n]);
        check(mlo[n * LENGTH_FIELD_SIZE] == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);

    const auto result = read_score_text(bytes);
    if (const auto* reading = std::get_if<ScoreTextReading>(&result)) {
        for (const std::string& part : reading->parts) {
            check(part.size() <= MAX_PART_LENGTH);
        }
        check_round_trip(reading->parts);
    } else {
        check(std::get<ScoreTextError>(result).line >= 1);
    }

    try {
        const MloScore score = parse_mlo(bytes);
        Parts parts;
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            parts[n] = std::string(score.part_texts[n]);
        }
        check_round_trip(parts);
    } catch (const MloReadError&) {
        // Too short for its length table or its parts: nothing to convert.
    }
    return 0;
}
