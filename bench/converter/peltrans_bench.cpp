// Converts an MLO score of eight parts of the largest length with the real PELTRANS and
// compares its whole-process time with cp of the same file in the same run, and its peak
// memory with the file's size. The score is generated under the temporary directory and
// removed afterwards.
#include "bench/support/bench_support.hpp"
#include "score/mlo.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ogt::score::MAX_PART_LENGTH;
using ogt::score::PART_COUNT;

using ogt::bench::run_child;

// Music macro text: notes, rests, ties, octave and length commands, now and then a
// double-byte comment. `with_notes` false gives a part whose only break letters stand in its
// first 99 characters.
std::string make_part(std::size_t length, bool with_notes, unsigned seed) {
    static const char* const phrases[] = {
        "t120 o4 l8 ", "cdefgab>c<", "r4 ", "c4&c8 ",  "e16f16g8.",         "a2 b4 ",
        "v12 q6 ",     "[ceg]4 ",    "@3 ", "d8e8f8 ", "\x83\x41\x83\x43 ", "g4.a8 ",
        "<b>c ",       "r8 r16 "};
    static const char* const plain[] = {"o4 ",   "l8 ", "v12 ", "t120 ", "q6 ",
                                        "1234 ", "<< ", ">> ",  "@3 ",   "\x82\xA0\x82\xA2 ",
                                        "..."};
    std::string part = with_notes ? ogt::bench::phrase_text(length, seed, phrases)
                                  : ogt::bench::phrase_text(length, seed, plain, "cdefgab ");
    // Keep a double-byte character whole at the end and end on a non-blank.
    part.back() = '1';
    return part;
}

bool write_score(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::vector<std::string> parts;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        parts.push_back(make_part(MAX_PART_LENGTH, n != 4, static_cast<unsigned>(n)));
    }
    for (const std::string& p : parts) {
        const char field[4] = {static_cast<char>(0x5A), static_cast<char>(p.size() >> 16),
                               static_cast<char>(p.size() >> 8), static_cast<char>(p.size())};
        out.write(field, 4);
    }
    for (const std::string& p : parts) {
        out.write(p.data(), static_cast<std::streamsize>(p.size()));
    }
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const ogt::bench::ScratchDir scratch("peltrans-bench");
    const fs::path& dir = scratch.path();
    int result = 0;
    if (!write_score(dir / "SCORE.MLO")) {
        std::fprintf(stderr, "cannot write the score\n");
        result = 1;
    } else {
        const auto file_size = fs::file_size(dir / "SCORE.MLO");
        std::vector<double> cp_times;
        std::vector<double> tool_times;
        long peak_kb = 0;
        // Runs alternate so that both see the same state of the page cache and the disk.
        for (int i = 0; i <= repetitions && result == 0; ++i) {
            const ogt::bench::ChildRun c = run_child({"cp", "SCORE.MLO", "COPY.MLO"}, dir);
            const ogt::bench::ChildRun t =
                run_child({PELTRANS_PATH, "SCORE.MLO", "SCORE.TXT"}, dir);
            if (c.status != 0 || t.status != 0) {
                std::fprintf(stderr, "a run failed: cp %d, PELTRANS %d\n", c.status, t.status);
                result = 1;
            }
            if (i == 0) {
                continue; // warm-up
            }
            cp_times.push_back(c.seconds);
            tool_times.push_back(t.seconds);
            peak_kb = std::max(peak_kb, t.max_rss_kib);
        }
        if (result == 0) {
            const double cp_median = ogt::bench::median(cp_times);
            const double tool_median = ogt::bench::median(tool_times);
            const double time_ratio = tool_median / cp_median;
            const double memory_ratio =
                static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(file_size);
            std::printf("score file:   %llu bytes (8 parts of %u bytes)\n",
                        static_cast<unsigned long long>(file_size), MAX_PART_LENGTH);
            std::printf("score text:   %llu bytes\n",
                        static_cast<unsigned long long>(fs::file_size(dir / "SCORE.TXT")));
            std::printf("cp:           median %.3f s, best %.3f s (%d runs)\n", cp_median,
                        *std::min_element(cp_times.begin(), cp_times.end()), repetitions);
            std::printf("PELTRANS:     median %.3f s, best %.3f s (%d runs)\n", tool_median,
                        *std::min_element(tool_times.begin(), tool_times.end()), repetitions);
            std::printf("time ratio:   %.2fx of cp (target <= 3x) %s\n", time_ratio,
                        time_ratio <= 3.0 ? "met" : "MISSED");
            std::printf("peak memory:  %ld KiB = %.2fx the file size (target <= 3x) %s\n", peak_kb,
                        memory_ratio, memory_ratio <= 3.0 ? "met" : "MISSED");
        }
    }
    return result;
}
