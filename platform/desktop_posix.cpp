/*
 * Serves systems whose shell has already expanded the wildcards: words pass through unmarked,
 * expansion yields nothing, and no console window is claimed or waited for.
 */
#include "platform/desktop.hpp"
#include "platform/platform.hpp"

namespace ogt::platform {

std::vector<CommandWord> program_words(int argc, char** argv) {
    std::vector<CommandWord> words;
    for (std::string& text : program_arguments(argc, argv)) {
        words.push_back({std::move(text), false});
    }
    return words;
}

bool shell_expands_wildcards() {
    return true;
}

std::vector<std::string> expand_wildcard(const std::string& /*word*/) {
    return {};
}

bool console_is_own() {
    return false;
}

void wait_for_key() {}

} // namespace ogt::platform
