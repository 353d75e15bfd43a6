#pragma once
// What the benchmarks share: a child process timed from start to end with its peak memory,
// the median of timed rounds, and a scratch directory that goes away with everything in it.
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

// The middle value of the sorted `values` (the upper middle for an even count); 0 for none.
double median(std::vector<double> values);

struct ChildRun {
    double seconds = 0;   // from the start to the child's end
    long max_rss_kib = 0; // the child's peak resident memory (see ChildOptions::spawn)
    int status = -1;      // the exit status; -1 when it did not exit normally or could not start
    bool ok() const { return status == 0; }
};

struct ChildOptions {
    bool quiet_stderr = false; // standard error to /dev/null too
    // posix_spawn instead of fork: a fork of a benchmark that holds large inputs costs more
    // than a short run it times. The child's peak memory then counts this process's pages,
    // so max_rss_kib is not its own; a forked child's counts only what this process holds
    // at the fork, so a benchmark that reports it keeps its own memory small before it runs.
    bool spawn = false;
};

// Text of `length` bytes: `start`, then phrases picked from `phrases` by a fixed sequence of
// `seed`, cut at `length`. Music macro text of the kind each benchmark picks its phrases for.
std::string phrase_text(std::size_t length, unsigned seed, std::span<const char* const> phrases,
                        std::string_view start = {});

// Runs args[0] (looked up in PATH when it holds no slash) with the other args in `cwd`,
// standard output to /dev/null, and waits for it. Buffered standard output is flushed first.
ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const ChildOptions& options = {});

// A fresh directory "<prefix>-XXXXXX" in `base` (the system's temporary directory unless the
// benchmark is told another, to measure on that file system), removed with everything in it.
// Throws std::filesystem::filesystem_error when it cannot be made.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix,
                        const std::filesystem::path& base = std::filesystem::temp_directory_path());
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace ogt::bench
