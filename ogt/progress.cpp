/*
 * Draws a bar by rewriting one terminal line after a carriage return. add counts atomically, then
 * redraw filters by thread and time before draw writes. next_draw_ms_ and drawn_ need no lock,
 * since only the owner thread gets past the checks.
 */
#include "ogt/progress.hpp"

#include <algorithm>
#include <cstdio>

namespace ogt::cli {

namespace {
constexpr int BAR_WIDTH = 30;
} // namespace

Progress::Progress(std::ostream& err, bool enabled, std::uint64_t total, std::string label)
    : err_(err), enabled_(enabled), total_(total), label_(std::move(label)),
      start_(std::chrono::steady_clock::now()), owner_(std::this_thread::get_id()) {}

Progress::~Progress() {
    finish();
}

void Progress::add(std::uint64_t done) {
    done_.fetch_add(done, std::memory_order_relaxed);
    redraw();
}

void Progress::redraw() {
    if (!enabled_ || std::this_thread::get_id() != owner_) {
        return;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    if (elapsed < next_draw_ms_) {
        return;
    }
    // Counted from now, not from the missed time, so a late call draws once and does not catch up.
    next_draw_ms_ = elapsed + REDRAW.count();
    draw(done_.load(std::memory_order_relaxed));
}

// A total of 0 shows as full, and the cap at 1.0 keeps the padding from going negative. 1 of 3
// gives 9 marks and 33%.
void Progress::draw(std::uint64_t done) {
    const double share =
        total_ == 0 ? 1.0 : std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const int filled = static_cast<int>(share * BAR_WIDTH);
    char line[64];
    std::snprintf(line, sizeof line, "] %3d%% ", static_cast<int>(share * 100.0));
    err_ << '\r' << '[' << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(BAR_WIDTH - filled), ' ') << line << label_
         << std::flush;
    drawn_ = true;
}

void Progress::finish() {
    if (std::this_thread::get_id() == owner_ && drawn_) {
        // Makes a second call, such as the destructor's, do nothing. The 8 below covers "[" and
        // the seven characters of "] 100% ".
        drawn_ = false;
        // Clears the bar's line so that what follows starts on a clean line.
        err_ << '\r' << std::string(BAR_WIDTH + 8 + label_.size(), ' ') << '\r' << std::flush;
    }
}

} // namespace ogt::cli
