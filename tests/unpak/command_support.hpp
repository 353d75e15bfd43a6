#pragma once
// Running the in-place commands for real: as an unprivileged user, and with a scratch directory
// on another file system.
#include "tests/support/test_support.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ogt::test {

// Runs `exe` as a user that the directory permissions hold back (see RunOptions::as_nobody).
// Sets `skipped` when that user cannot run the executable here.
inline RunResult run_unprivileged(const std::filesystem::path& exe,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, bool& skipped) {
    RunOptions options = in_dir(cwd);
    options.as_nobody = true;
    const RunResult r = run_tool(exe, args, options);
    skipped = r.exit_code == 126 || r.exit_code == 127;
    return r;
}

// A scratch directory on another file system than `here`, or none.
inline std::optional<std::filesystem::path>
other_file_system_dir(const std::filesystem::path& here) {
    struct stat a {};
    struct stat b {};
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
        return std::nullopt;
    }
    std::string tmpl = "/dev/shm/ogt-unpak-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(tmpl);
}

} // namespace ogt::test
