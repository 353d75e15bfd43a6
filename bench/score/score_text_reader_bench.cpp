// Reads back score texts of 8 parts of a quarter, half and the whole of the largest part
// length (8 x 16 MiB at the top): file into memory, read_score_text, write_mlo, MLO out to a
// file, all in this process. Each size is timed against cp of the same score text in the same
// run, and its time per MiB shows whether the reading stays linear. The files are made under
// the temporary directory and removed afterwards.
#include "bench/support/bench_support.hpp"
#include "platform/stdio_file.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ogt::score;
using ogt::bench::Clock;
using ogt::bench::seconds_since;

double run_cp(const fs::path& from, const fs::path& to) {
    const ogt::bench::ChildRun run =
        ogt::bench::run_child({"cp", from.string(), to.string()}, from.parent_path());
    return run.ok() ? run.seconds : -1.0;
}

// Music macro text with a line end now and then, so that the text has breaks and lines of
// the part's own.
std::string make_part(std::size_t length, unsigned seed) {
    static const char* const phrases[] = {
        "t120 o4 l8 ", "cdefgab>c<", "r4 ",  "c4&c8 ",  "e16f16g8.",        "a2 b4 ",
        "v12 q6 ",     "[ceg]4 ",    "\r\n", "d8e8f8 ", "\x83\x41\x83\x43 "};
    std::string part = ogt::bench::phrase_text(length, seed, phrases);
    part.front() = 'c';
    part.back() = 'c';
    return part;
}

// One reading back: the text file in, the MLO score out. False when anything fails.
bool read_back(const fs::path& text_path, const fs::path& mlo_path) {
    std::FILE* in = std::fopen(text_path.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    const std::size_t size = fs::file_size(text_path);
    const std::unique_ptr<std::uint8_t[]> text(new std::uint8_t[size]);
    const bool read_ok = std::fread(text.get(), 1, size, in) == size;
    std::fclose(in);
    if (!read_ok) {
        return false;
    }
    const auto result = read_score_text({text.get(), size});
    const auto* reading = std::get_if<ScoreTextReading>(&result);
    if (reading == nullptr) {
        return false;
    }
    std::FILE* out = std::fopen(mlo_path.c_str(), "wb");
    if (out == nullptr) {
        return false;
    }
    ogt::platform::StdioSink sink(out);
    const bool write_ok = write_mlo(reading->parts, sink);
    return std::fclose(out) == 0 && write_ok;
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const ogt::bench::ScratchDir scratch("score-reader-bench");
    const fs::path& dir = scratch.path();
    int result = 0;
    double top_ratio = 0;
    std::vector<double> per_mib;
    for (const std::size_t divisor : {4u, 2u, 1u}) {
        const std::size_t length = MAX_PART_LENGTH / divisor;
        std::array<std::string, PART_COUNT> parts;
        MloScore score;
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            parts[n] = make_part(length, static_cast<unsigned>(n + divisor));
            score.part_texts[n] = parts[n];
        }
        const std::vector<std::uint8_t> expected = write_mlo(parts);
        {
            const std::string text = build_score_text(score);
            std::ofstream(dir / "SCORE.TXT", std::ios::binary)
                .write(text.data(), static_cast<std::streamsize>(text.size()));
        }
        const auto text_size = fs::file_size(dir / "SCORE.TXT");
        std::vector<double> cp_times;
        std::vector<double> read_times;
        // Runs alternate so that both see the same state of the page cache and the disk.
        for (int i = 0; i <= repetitions && result == 0; ++i) {
            const double c = run_cp(dir / "SCORE.TXT", dir / "COPY.TXT");
            const auto start = Clock::now();
            const bool ok = read_back(dir / "SCORE.TXT", dir / "SCORE.MLO");
            const double r = seconds_since(start);
            if (c < 0 || !ok) {
                std::fprintf(stderr, "a run failed: cp %s, reading %s\n", c < 0 ? "failed" : "ok",
                             ok ? "ok" : "failed");
                result = 1;
            } else if (i > 0) { // the first is a warm-up
                cp_times.push_back(c);
                read_times.push_back(r);
            }
        }
        if (result != 0) {
            break;
        }
        std::ifstream mlo_in(dir / "SCORE.MLO", std::ios::binary);
        const std::vector<std::uint8_t> mlo((std::istreambuf_iterator<char>(mlo_in)), {});
        if (mlo != expected) {
            std::fprintf(stderr, "the MLO score read back differs from the one converted\n");
            result = 1;
            break;
        }
        const double cp_median = ogt::bench::median(cp_times);
        const double read_median = ogt::bench::median(read_times);
        const double mib = static_cast<double>(text_size) / (1024.0 * 1024.0);
        per_mib.push_back(read_median / mib);
        top_ratio = read_median / cp_median;
        std::printf("8 x %8zu bytes: text %9llu bytes; cp median %.3f s, reading back median "
                    "%.3f s (%.2fx of cp, %.2f ms/MiB)\n",
                    length, static_cast<unsigned long long>(text_size), cp_median, read_median,
                    top_ratio, per_mib.back() * 1000.0);
    }
    if (result == 0) {
        const double spread = per_mib.back() / per_mib.front();
        std::printf("time ratio at 8 x 16 MiB: %.2fx of cp (target <= 3x) %s\n", top_ratio,
                    top_ratio <= 3.0 ? "met" : "MISSED");
        std::printf("time per MiB, largest over smallest size: %.2f (linear: about 1)\n", spread);
    }
    return result;
}
