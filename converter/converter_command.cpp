#include "converter/converter_command.hpp"

#include "common/byte_stream.hpp"
#include "converter/score_buffer.hpp"
#include "platform/stdio_file.hpp"
#include "replace/replace_file.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <variant>

namespace ogt::converter {

namespace {

// Why the score could not be read; every reason ends the run with the catch-all line.
enum class ReadFailure { cannot_open, ends_in_table, ends_in_parts };

// Reads the score from offset 0 through the end of the eighth part in one forward pass and closes
// the file before returning, since the output may replace it. Bytes behind the last part are not
// read.
std::variant<ScoreBuffer, ReadFailure> read_score_bytes(const std::string& input_path) {
    platform::FilePtr file = platform::open_file(input_path, "rb");
    if (!file) {
        return ReadFailure::cannot_open;
    }
    // The length is known before the table is read, so a table that announces more than the
    // file holds never makes the buffer for it.
    const std::optional<std::uint64_t> file_length = platform::measure_length(file.get());
    std::array<std::uint8_t, score::LENGTH_TABLE_SIZE> table{};
    if (std::fread(table.data(), 1, table.size(), file.get()) != table.size()) {
        return ReadFailure::ends_in_table;
    }
    const std::size_t total = static_cast<std::size_t>(score::score_length(table));
    if (file_length && total > *file_length) {
        return ReadFailure::ends_in_parts;
    }
    ScoreBuffer buffer(total);
    std::memcpy(buffer.data(), table.data(), table.size());
    const std::size_t rest = total - table.size();
    if (std::fread(buffer.data() + table.size(), 1, rest, file.get()) != rest) {
        return ReadFailure::ends_in_parts;
    }
    platform::close_file(file);
    return buffer;
}

} // namespace

std::vector<std::string> split_words(std::string_view argument_text) {
    std::string joined;
    joined.reserve(argument_text.size());
    for (std::size_t i = 0; i < argument_text.size(); ++i) {
        joined += argument_text[i];
        // Skipping the second blank keeps it from pairing with a third: "a", three blanks, "b"
        // becomes "a", two blanks, "b", which splits into "a", an empty word and "b".
        if (argument_text[i] == ' ' && i + 1 < argument_text.size() &&
            argument_text[i + 1] == ' ') {
            ++i;
        }
    }
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t blank = joined.find(' ', start);
        if (blank == std::string::npos) {
            // The rest after the last blank is a word even when empty, so the result holds at
            // least one word.
            words.push_back(joined.substr(start));
            return words;
        }
        words.push_back(joined.substr(start, blank - start));
        start = blank + 1;
    }
}

int run_peltrans(std::string_view argument_text, platform::ConsoleLineWriter& console) {
    try {
        const std::vector<std::string> words = split_words(argument_text);
        if (argument_text.empty() || words.size() < 2) {
            console.write_line(USAGE_MESSAGE);
            return EXIT_USAGE;
        }
        const std::string& input_path = words[0];
        const std::string& output_path = words[1];
        if (!platform::is_ordinary_file(input_path)) {
            console.write_line(MISSING_INPUT_MESSAGE);
            return EXIT_FAILED;
        }
        const std::variant<ScoreBuffer, ReadFailure> input = read_score_bytes(input_path);
        if (!std::holds_alternative<ScoreBuffer>(input)) {
            console.write_line(CATCH_ALL_MESSAGE);
            return EXIT_FAILED;
        }
        // The buffer holds every byte the length table announces, so the parse cannot run out.
        const score::MloScore mlo = score::parse_mlo(std::get<ScoreBuffer>(input).bytes());
        const auto write_text = [&mlo](ByteSink& sink) {
            return score::write_score_text(mlo, sink);
        };
        if (!replace::replace_file(output_path, write_text)) {
            console.write_line(CATCH_ALL_MESSAGE);
            return EXIT_FAILED;
        }
        console.write_line(COMPLETE_MESSAGE);
        return EXIT_COMPLETE;
    } catch (...) {
        // Out of memory for the score or its text: the same one line.
        console.write_line(CATCH_ALL_MESSAGE);
        return EXIT_FAILED;
    }
}

} // namespace ogt::converter
