#pragma once
// The shells' completion of ogt, made from the declared command line itself, so that it names
// exactly the commands and options `ogt --help` shows.
#include <CLI/CLI.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace ogt::cli {

// The script for `shell` ("bash", "zsh" or "fish") over every command of `app`; empty for any
// other shell.
std::string completion_script(const CLI::App& app, std::string_view shell);

// The values an option takes from a fixed list (those of --format), or none.
std::vector<std::string> value_choices(const CLI::Option& option);

} // namespace ogt::cli
