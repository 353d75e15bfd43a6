#pragma once
// A progress bar on standard error, drawn only when standard error is a terminal and the
// work has run for more than a second; short runs and redirected runs show nothing. Only the
// thread that made the bar draws it, so nothing else writes to standard error at the same
// time: work on other threads only counts, and that thread calls redraw() while it waits.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

namespace ogt::cli {

class Progress {
public:
    // How often the bar is drawn again.
    static constexpr std::chrono::milliseconds REDRAW{100};

    Progress(std::ostream& err, bool enabled, std::uint64_t total, std::string label);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Safe from any thread; on the thread that made the bar, it is redrawn when due.
    void add(std::uint64_t done);
    // The bar drawn again when due; on any other thread than the one that made it, nothing.
    void redraw();
    void finish();

private:
    void draw(std::uint64_t done);

    std::ostream& err_;
    bool enabled_;
    std::uint64_t total_;
    std::string label_;
    std::chrono::steady_clock::time_point start_;
    std::thread::id owner_;
    std::atomic<std::uint64_t> done_{0};
    std::int64_t next_draw_ms_ = 1000;
    bool drawn_ = false;
};

} // namespace ogt::cli
