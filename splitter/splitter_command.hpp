#pragma once
#include "common/exit_status.hpp"
#include "splitter/builds.hpp"

#include <cstdio>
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

// The run from the "filename:" line on, over an archive the caller has opened and keeps
// (run_splitter opens it by args[0]; tests hand in streams that fail on purpose).
int split_open_archive(const SplitterBuild& build, std::FILE* archive,
                       const std::vector<std::string>& args, std::ostream& out);

} // namespace ogt::splitter
