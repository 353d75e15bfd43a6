#pragma once
// Helpers shared by the tests: scratch directories, whole-file reads and writes, and running
// a real executable in a directory of its own with its output captured.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ogt::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

Bytes read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const Bytes& data);
void write_file(const std::filesystem::path& p, const std::string& data);

// Names of the entries directly inside `dir`, sorted.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

Bytes to_bytes(const std::string& s);

// Distinct, recognisable content of `n` bytes: byte k is (seed + 7k + k/256) mod 256, so no
// run of 256 bytes repeats the one before it.
Bytes pattern(std::size_t n, std::uint8_t seed);

struct RunOptions {
    std::filesystem::path cwd;                 // where the child runs
    std::optional<std::uint64_t> file_limit;   // RLIMIT_FSIZE for the child (SIGXFSZ as default)
    std::optional<std::uint64_t> memory_limit; // RLIMIT_AS for the child: its address space
    double timeout_seconds = 60.0;             // the child is killed after this
    // Run as the unprivileged "nobody" (65534) when the tests run as root, so that permission
    // bits hold the child back; exit status 126 tells that the switch failed or that the
    // unprivileged user cannot run the executable.
    bool as_nobody = false;
    // Standard output is a terminal (a pseudo-terminal whose other side the run reads), as
    // when a user runs the tool by hand without redirecting it.
    bool stdout_terminal = false;
    // Standard error is a terminal likewise (its own).
    bool stderr_terminal = false;
};

inline RunOptions in_dir(std::filesystem::path cwd) {
    RunOptions o;
    o.cwd = std::move(cwd);
    return o;
}

struct RunResult {
    std::string out;    // standard output, exact bytes
    std::string err;    // standard error
    int exit_code = -1; // exit status, or -1 when the child did not exit normally
    bool timed_out = false;
};

// Runs `exe` with `args` (not including the program name) and standard input from /dev/null.
RunResult run_tool(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const RunOptions& options);

} // namespace ogt::test
