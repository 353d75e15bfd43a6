// Packing size and speed of ORMPAK's encoder on text, music macro text and random bytes:
//  1. the packed size against the smallest stream the format allows, found independently (every
//     earlier position of the window with the same three bytes tried, then the shortest path
//     over all items); the two must be equal;
//  2. packing speed in memory with 1, 2, 4 and all threads (the stream must be the same);
//  3. the whole ORMPAK process on a file, on all cores and on two, with its peak memory, and the
//     same for another ORMPAK build named on the command line (say, an older one) to compare.
// Every packed stream is decoded again and compared.
// Usage: bench_pak [scratch_dir [other_ORMPAK]] (other_ORMPAK as an absolute path).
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
    double seconds = 1e9;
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

// Runs `exe` on a copy of `data` in `dir`, on `cpus` processors (0: all), best of ROUNDS.
Process time_ormpak(const char* self, const char* exe, const fs::path& dir, const Bytes& data,
                    unsigned cpus) {
    Process best;
    for (int round = 0; round < ROUNDS; ++round) {
        const fs::path file = dir / "RUN.DAT";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(data.size()));
        }
        const ogt::bench::ChildRun run =
            ogt::bench::run_child({self, "--spawn", exe, std::to_string(cpus)}, dir);
        long peak = 0;
        std::ifstream(dir / "PEAK") >> peak;
        best.ok = best.ok && run.ok();
        best.seconds = std::min(best.seconds, run.seconds);
        best.peak_kib = std::max(best.peak_kib, peak);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--spawn") {
        return spawn(argv[2], static_cast<unsigned>(std::stoul(argv[3])));
    }
    const char* self = "/proc/self/exe";
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const char* other = argc > 2 ? argv[2] : nullptr;
    const ogt::bench::ScratchDir scratch("bench-pak", base);
    const fs::path& dir = scratch.path();
    const unsigned all = default_encode_threads();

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
            const Process p = time_ormpak(self, ORMPAK_EXE, dir, c.data, cpus);
            std::printf("  ORMPAK process, %2u cores  %8.1f MB/s  peak %6ld KiB%s\n",
                        cpus == 0 ? all : cpus, mb_per_s(n, p.seconds), p.peak_kib,
                        p.ok ? "" : "  FAILED");
            met = met && p.ok && p.peak_kib < MEMORY_LIMIT_KIB;
            if (other != nullptr) {
                const Process q = time_ormpak(self, other, dir, c.data, cpus);
                std::printf("  other process,  %2u cores  %8.1f MB/s  peak %6ld KiB  (%.2fx)\n",
                            cpus == 0 ? all : cpus, mb_per_s(n, q.seconds), q.peak_kib,
                            q.seconds / p.seconds);
            }
        }
    }
    std::printf("%s\n", met ? "all targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
}
