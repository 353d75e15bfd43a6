#pragma once
#include "ogt/context.hpp"

#include <string>
#include <vector>

namespace ogt::cli {

inline constexpr const char* PROGRAM_NAME = "ogt";

// Runs one ogt command line; `args` are the words after the program's name. Returns 0 on
// success, 1 when an input failed, 2 for a command line that cannot be run.
int run_ogt(const std::vector<std::string>& args, Context& ctx);

} // namespace ogt::cli
