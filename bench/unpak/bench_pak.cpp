// Packing size and speed of ORMPAK's encoder on text, music macro text and random bytes:
//  1. the packed size against the smallest stream the format allows, found independently (every
//     earlier position of the window with the same three bytes tried, then the shortest path
//     over all items); the two must be equal;
//  2. packing speed in memory with 1, 2, 4 and all threads (the stream must be the same);
//  3. the whole ORMPAK process on a file, on all the processors this process may use and on two,
//     with its peak memory, and the same for the other ORMPAK builds named on the command line
//     (older ones, say), run in turns with it; medians, and the median of the ratios of the runs
//     taken side by side.
// Every packed stream is decoded again and compared.
// Usage: bench_pak [scratch_dir [other_ORMPAK ...]] (each other_ORMPAK as an absolute path).
#include "bench/support/bench_support.hpp"
#include "bench/unpak/corpus.hpp"
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "tests/lzss/exact_optimum.hpp"
#include "unpak/pak_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ogt::bench::Clock;
using ogt::bench::seconds_since;
using Bytes = std::vector<std::uint8_t>;
using namespace ogt::lzss;

constexpr std::size_t CORPUS_SIZE = 64U << 20;
constexpr int ROUNDS = 2;
constexpr int PROCESS_ROUNDS = 7;
constexpr long MEMORY_LIMIT_KIB = 64L << 10;

bool decodes_to(const Bytes& packed, const Bytes& plain) {
    Bytes back;
    ogt::MemorySource source(packed);
    ogt::VectorSink sink(back);
    const LzssResult r = lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    return r.outcome == LzssOutcome::ok && back == plain;
}

struct Timed {
    Bytes packed;
    double seconds = 1e9;
};

Timed pack_best_of(const Bytes& data, unsigned threads) {
    LzssEncodeOptions options = packer_options();
    options.threads = threads;
    ogt::WorkerPool pool(threads);
    options.pool = &pool;
    Timed t;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto t0 = Clock::now();
        Bytes packed = lzss_encode(data, options);
        const double s = seconds_since(t0);
        if (s < t.seconds) {
            t = {std::move(packed), s};
        }
    }
    return t;
}

double mb_per_s(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

struct Process {
    std::vector<double> seconds;
    long peak_kib = 0;
    bool ok = true;
};

// Restricts the calling process to the first `cpus` processors it may use (0: all).
void use_cpus(unsigned cpus) {
    if (cpus == 0) {
        return;
    }
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t some;
    CPU_ZERO(&some);
    unsigned taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &some);
            ++taken;
        }
    }
    ::sched_setaffinity(0, sizeof some, &some);
}

// The spawner: `bench_pak --spawn EXE CPUS` runs EXE RUN.DAT in the current directory and
// writes its peak memory in KiB to PEAK. A process forked from this one, not from the bench with
// its corpora in memory, starts small, so its peak is ORMPAK's own.
int spawn(const char* exe, unsigned cpus) {
    use_cpus(cpus);
    const ogt::bench::ChildRun run = ogt::bench::run_child({exe, "RUN.DAT"}, ".");
    std::ofstream("PEAK") << run.max_rss_kib << "\n";
    return run.status >= 0 ? run.status : 127;
}

// Runs `exe` on a copy of `data` in `dir`, on `cpus` processors (0: all), once more.
void time_ormpak(const char* self, const char* exe, const fs::path& dir, const Bytes& data,
                 unsigned cpus, Process& p) {
    {
        std::ofstream out(dir / "RUN.DAT", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    const ogt::bench::ChildRun run =
        ogt::bench::run_child({self, "--spawn", exe, std::to_string(cpus)}, dir);
    long peak = 0;
    std::ifstream(dir / "PEAK") >> peak;
    p.ok = p.ok && run.ok();
    p.seconds.push_back(run.seconds);
    p.peak_kib = std::max(p.peak_kib, peak);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--spawn") {
        return spawn(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
    }
    const char* self = "/proc/self/exe";
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const std::vector<std::string> others(argv + std::min(argc, 2), argv + argc);
    const ogt::bench::ScratchDir scratch("bench-pak", base);
    const fs::path& dir = scratch.path();
    const unsigned all = ogt::unpak::pak_options().threads; // the processors this one may use

    struct Corpus {
        const char* name;
        Bytes data;
    };
    Bytes noise(64 << 10);
    std::uint32_t x = 2463534242U;
    for (std::uint8_t& b : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    const Corpus corpora[] = {{"text", ogt::bench::make_text(CORPUS_SIZE)},
                              {"music macro text", ogt::bench::make_mml(CORPUS_SIZE)},
                              {"random", noise}};
    bool met = true;
    for (const Corpus& c : corpora) {
        const std::size_t n = c.data.size();
        std::printf("%s, %zu bytes\n", c.name, n);
        const std::size_t smallest =
            ogt::test::optimum_size(ogt::test::window_longest_matches(c.data));
        const Timed one = pack_best_of(c.data, 1);
        const bool ok = decodes_to(one.packed, c.data);
        std::printf("  packed %zu bytes, smallest possible %zu%s%s\n", one.packed.size(), smallest,
                    one.packed.size() == smallest ? "" : "  NOT THE SMALLEST",
                    ok ? "" : "  ROUND TRIP FAILED");
        met = met && ok && one.packed.size() == smallest;
        for (const unsigned threads : {1U, 2U, 4U, all}) {
            const Timed t = threads == 1 ? one : pack_best_of(c.data, threads);
            const bool same = t.packed == one.packed;
            std::printf("  encoder, %2u threads  %8.1f MB/s%s\n", threads, mb_per_s(n, t.seconds),
                        same ? "" : "  A DIFFERENT STREAM");
            met = met && same;
        }
        for (const unsigned cpus : {0U, 2U}) {
            Process p;
            std::vector<Process> q(others.size());
            for (int round = 0; round < PROCESS_ROUNDS; ++round) {
                time_ormpak(self, ORMPAK_EXE, dir, c.data, cpus, p);
                for (std::size_t k = 0; k < others.size(); ++k) {
                    time_ormpak(self, others[k].c_str(), dir, c.data, cpus, q[k]);
                }
            }
            const unsigned shown = cpus == 0 ? all : cpus;
            std::printf("  ORMPAK process, %2u cores  %8.1f MB/s  peak %6ld KiB%s\n", shown,
                        mb_per_s(n, ogt::bench::median(p.seconds)), p.peak_kib,
                        p.ok ? "" : "  FAILED");
            met = met && p.ok && p.peak_kib < MEMORY_LIMIT_KIB;
            for (std::size_t k = 0; k < others.size(); ++k) {
                std::vector<double> ratios;
                for (int round = 0; round < PROCESS_ROUNDS; ++round) {
                    ratios.push_back(q[k].seconds[round] / p.seconds[round]);
                }
                std::printf(
                    "  other %zu,        %2u cores  %8.1f MB/s  peak %6ld KiB  ORMPAK %.2fx "
                    "as fast%s\n",
                    k + 1, shown, mb_per_s(n, ogt::bench::median(q[k].seconds)), q[k].peak_kib,
                    ogt::bench::median(ratios), q[k].ok ? "" : "  FAILED");
            }
        }
    }
    for (std::size_t k = 0; k < others.size(); ++k) {
        std::printf("other %zu: %s\n", k + 1, others[k].c_str());
    }
    std::printf("(processes: medians of %d runs each, taken in turns)\n", PROCESS_ROUNDS);
    std::printf("%s\n", met ? "all targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
}
