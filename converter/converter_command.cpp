#include "converter/converter_command.hpp"

#include "common/byte_stream.hpp"
#include "common/stdio_file.hpp"
#include "converter/mlo.hpp"
#include "converter/output_file.hpp"
#include "converter/score_text.hpp"

namespace ogt::converter {

namespace {

MloScore read_input(const std::string& input_path) {
    FilePtr file = open_file(input_path, "rb");
    if (!file) {
        throw MloReadError("the input cannot be opened");
    }
    StdioSource source(file.get());
    MloScore score = read_mlo(source);
    close_file(file); // closed before the output is created, which may be the same file
    return score;
}

} // namespace

std::vector<std::string> split_words(std::string_view argument_text) {
    std::string joined;
    joined.reserve(argument_text.size());
    for (std::size_t i = 0; i < argument_text.size(); ++i) {
        joined += argument_text[i];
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
        const MloScore score = read_input(input_path);
        if (!replace_file_contents(output_path, build_score_text(score))) {
            console.write_line(CATCH_ALL_MESSAGE);
            return EXIT_FAILED;
        }
        console.write_line(COMPLETE_MESSAGE);
        return EXIT_COMPLETE;
    } catch (...) {
        console.write_line(CATCH_ALL_MESSAGE);
        return EXIT_FAILED;
    }
}

} // namespace ogt::converter
