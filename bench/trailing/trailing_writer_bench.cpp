// Trailing writer benchmark, in memory. A 256 MiB archive of 16 members of 16 MiB with its
// directory behind them; each round plans an edit (one member longer, so it moves and the
// directory behind it, one shorter, written in place, one replaced by its own bytes) and writes
// the new archive into a buffer made ready beforehand. Reports the median plan and write times
// and, as the yardstick, one memcpy of the new archive's length (target: write at most 1.5
// times the memcpy). Usage: trailing_writer_bench [rounds]   (default 9)
#include "bench/support/bench_support.hpp"
#include "common/little_endian.hpp"
#include "trailing/trailing_writer.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace ogt::trailing;
using ogt::bench::Clock;
using ogt::bench::median;
using ogt::bench::seconds_since;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t MEMBER_COUNT = 16;
constexpr std::size_t MEMBER_SIZE = 16 * MIB;

std::vector<std::uint8_t> make_archive() {
    const std::size_t directory = 4 + MEMBER_COUNT * MEMBER_SIZE;
    std::vector<std::uint8_t> a(directory + 27 * MEMBER_COUNT);
    ogt::write_le32(a, 0, static_cast<std::uint32_t>(directory));
    for (std::size_t i = 4; i < directory; ++i) {
        a[i] = static_cast<std::uint8_t>(i * 131 + (i >> 12));
    }
    for (std::size_t m = 0; m < MEMBER_COUNT; ++m) {
        const std::size_t e = directory + 27 * m;
        ogt::write_le32(a, e + 5, MEMBER_SIZE);
        const std::string name = "TUNE" + std::to_string(m) + (m % 2 ? ".MLO" : ".DAT");
        std::memcpy(a.data() + e + 9, name.data(), name.size());
        ogt::write_le32(a, e + 23, static_cast<std::uint32_t>(4 + m * MEMBER_SIZE));
    }
    return a;
}

// Copies into a buffer sized beforehand, so the write is timed and not the allocator.
class BufferSink final : public ogt::ByteSink {
public:
    explicit BufferSink(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (n > buffer_.size() - used_) {
            return false;
        }
        std::memcpy(buffer_.data() + used_, src, n);
        used_ += n;
        return true;
    }
    std::size_t used() const { return used_; }

private:
    std::vector<std::uint8_t>& buffer_;
    std::size_t used_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::vector<std::uint8_t> archive = make_archive();
    const std::vector<std::uint8_t> longer(MEMBER_SIZE + MIB, 0x5A);
    const std::vector<std::uint8_t> shorter(MEMBER_SIZE / 2, 0xA5);
    const std::vector<std::uint8_t> own(archive.begin() + 4 + 5 * MEMBER_SIZE,
                                        archive.begin() + 4 + 6 * MEMBER_SIZE);

    std::vector<double> plan_times, write_times, copy_times;
    std::vector<std::uint8_t> out(archive.size() + longer.size());
    std::vector<std::uint8_t> copy(out.size());
    std::memset(out.data(), 0, out.size());
    std::memset(copy.data(), 0, copy.size());
    std::size_t written = 0;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        auto planned = plan_trailing_archive(archive, {{1, longer}, {3, shorter}, {5, own}});
        plan_times.push_back(seconds_since(start));
        if (!std::holds_alternative<TrailingPlan>(planned)) {
            std::fprintf(stderr, "plan refused: %s\n",
                         describe(std::get<TrailingPlanError>(planned)).c_str());
            return 1;
        }
        const TrailingPlan& plan = std::get<TrailingPlan>(planned);

        BufferSink sink(out);
        start = Clock::now();
        if (!plan.write(archive, sink)) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        write_times.push_back(seconds_since(start));
        written = sink.used();

        start = Clock::now();
        std::memcpy(copy.data(), archive.data(), archive.size());
        std::memcpy(copy.data() + archive.size(), longer.data(), written - archive.size());
        copy_times.push_back(seconds_since(start));
    }
    const double plan_s = median(plan_times);
    const double write_s = median(write_times);
    const double copy_s = median(copy_times);
    std::printf("archive %zu MiB, new archive %zu bytes, %d rounds (medians)\n",
                archive.size() / MIB, written, rounds);
    std::printf("plan (replacements copied in, one 16 MiB member compared): %.1f ms\n",
                plan_s * 1e3);
    std::printf("write: %.1f ms (%.0f MiB/s)\n", write_s * 1e3,
                static_cast<double>(written) / MIB / write_s);
    std::printf("memcpy of the same length: %.1f ms; write / memcpy = %.2f (target <= 1.5)\n",
                copy_s * 1e3, write_s / copy_s);
    return 0;
}
