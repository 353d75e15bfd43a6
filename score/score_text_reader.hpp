#pragma once
// Reads a score text back into the eight part texts of an MLO score: the way back from the
// score text writer. The rules for line ends, line breaks, empty lines and the opening and
// closing lines are set out in docs/score-text.md.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ogt::score {

// Something in the text that the MLO cannot hold, such as a group line that differs from the
// one the writer makes. The reading goes on; the caller shows it to the user.
struct ScoreTextWarning {
    std::size_t line; // counted from 1
    std::string message;
};

// Why the text cannot be read: the first line that does not fit and what was expected there.
struct ScoreTextError {
    std::size_t line; // counted from 1
    std::string message;
};

struct ScoreTextReading {
    std::array<std::string, 8> parts; // part 1 first
    std::vector<ScoreTextWarning> warnings;
};

// The eight part texts that the score text holds, or the first error. A text that the writer
// made is always read so that writing the parts again gives back the same text byte for byte.
std::variant<ScoreTextReading, ScoreTextError> read_score_text(std::span<const std::uint8_t> text);

} // namespace ogt::score
