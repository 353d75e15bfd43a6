#pragma once
#include "common/exit_status.hpp"
#include "splitter/builds.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace ogt::splitter {

using ogt::EXIT_COMPLETE;
using ogt::EXIT_FAILED;
using ogt::EXIT_USAGE;

inline constexpr std::size_t CHUNK_SIZE = 0x8000;

// Runs one split. `args` are the words after the command's name; every message goes to `out`.
// Returns 0 exactly when the run ends with "complete.".
int run_splitter(const SplitterBuild& build, const std::vector<std::string>& args,
                 std::ostream& out);

// True when the member name may serve as a bare file name: no directory or drive part, and
// not "." or "..".
bool is_safe_member_name(const std::string& name);

} // namespace ogt::splitter
