#pragma once
// A progress bar on standard error, drawn only when standard error is a terminal and the
// work has run for more than a second; short runs and redirected runs show nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace ogt::cli {

class Progress {
public:
    Progress(std::ostream& err, bool enabled, std::uint64_t total, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Safe from any thread; the bar is redrawn by whichever call finds it due.
    void add(std::uint64_t done);
    void finish();

private:
    void draw(std::uint64_t done);

    std::ostream& err_;
    bool enabled_;
    std::uint64_t total_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::int64_t> next_draw_ms_{1000};
    std::atomic<bool> drawn_{false};
    std::atomic_flag drawing_ = ATOMIC_FLAG_INIT;
};

} // namespace ogt::cli
