#pragma once
// The in-place commands' console lines, and running them for real: as an unprivileged user, and
// with a scratch directory on another file system.
#include "tests/support/test_support.hpp"
#include "unpak/pak_command.hpp"
#include "unpak/unpak_command.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ogt::test {

// The lines of an ORMPAK run that ends with "complete.".
inline std::string pak_lines(const std::string& name, std::size_t size, std::size_t packed) {
    return std::string(unpak::PAK_BANNER) + "filename: " + name +
           "\nfilesize_original: " + std::to_string(size) +
           "\nfilesize_compress: " + std::to_string(packed) + "\ncomplete.\n";
}

// The first lines of an ORMUNPAK run, up to the packed size.
inline std::string unpak_header(const std::string& name, std::size_t packed_size) {
    return std::string(unpak::BANNER) + "filename: " + name +
           "\nfilesize_compress: " + std::to_string(packed_size) + "\n";
}

// The lines of an ORMUNPAK run that ends with "complete.".
inline std::string unpak_lines(const std::string& name, std::size_t packed_size, std::size_t size) {
    return unpak_header(name, packed_size) + "filesize_original: " + std::to_string(size) +
           "\ncomplete.\n";
}

inline const Bytes WORKED = {0x01, 0x41, 0xEE, 0xF2}; // decodes to six 0x41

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
