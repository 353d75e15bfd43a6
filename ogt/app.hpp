#pragma once
#include "ogt/context.hpp"
#include "platform/desktop.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::cli {

inline constexpr const char* PROGRAM_NAME = "ogt";

// Runs one ogt command line; `args` are the words after the program's name. Returns 0 on
// success, 1 when an input failed, 2 for a command line that cannot be run.
int run_ogt(const std::vector<std::string>& args, Context& ctx);

// What ogt needs of the system where no shell stands between the user and ogt (Windows).
struct WithoutShell {
    // The names a word with wildcards matches, sorted; empty when it matches nothing.
    std::function<std::vector<std::string>(const std::string&)> expand;
    // True when the path names something.
    std::function<bool(const std::string&)> exists;
};

struct StartWords {
    std::vector<std::string> words; // what run_ogt runs
    std::string error;              // a command line that cannot run, said in a line
    // A file dropped on ogt (one existing path, no command), or no words at all: the run's
    // output is there for the user to read, in a window that may close as the run ends.
    bool for_reading = false;
};

// The command line as a shell would have made it: every word of a file argument whose "*" or
// "?" stood unquoted replaced by its matches (a word that matches nothing stays as typed;
// member names, NAME=FILE pairs and option values are never expanded); a lone existing path
// becomes `info PATH`, no words at all `--help`.
StartWords words_without_shell(const std::vector<platform::CommandWord>& words,
                               const WithoutShell& system);

// run_ogt on the words of words_without_shell; `for_reading` as StartWords has it.
int run_ogt_without_shell(const std::vector<platform::CommandWord>& words, Context& ctx,
                          const WithoutShell& system, bool& for_reading);

// The completion script of `shell` ("bash", "zsh" or "fish") for ogt's whole command table, as
// `ogt --completions SHELL` prints it; empty for any other shell.
std::string completion_script(std::string_view shell);

} // namespace ogt::cli
