// ogt against the tools it mirrors, as whole processes on the same inputs, median of rounds:
//  1. ogt unpack against ORMUNPAK on one 64 MiB packed stream;
//  2. ogt list of a 255-member slot archive (a process run, start-up included);
//  3. ogt extract against ORMSPLIT on that archive;
//  4. ogt unpack -j N on 64 packed streams of 1 MiB, N = 1, 2, 4, 8 and the default.
// Usage: bench_ogt [scratch_dir] (default: the system's temporary directory).
#include "bench/support/bench_support.hpp"
#include "bench/unpak/corpus.hpp"
#include "common/little_endian.hpp"
#include "lzss/lzss_encoder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Seconds the process took, or a negative value when it failed. Spawned, not forked: a fork
// of this process, which holds the inputs, would cost more than the short runs it times.
double run_process(const std::vector<std::string>& words, const fs::path& cwd) {
    const ogt::bench::ChildRun run = ogt::bench::run_child(words, cwd, {.spawn = true});
    return run.ok() ? run.seconds : -1.0;
}

// Runs `prepare` untimed, then the command, `rounds` times; the median of the timed runs.
template <typename Prepare>
double timed(int rounds, const std::vector<std::string>& words, const fs::path& cwd,
             Prepare prepare) {
    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const double s = run_process(words, cwd);
        if (s < 0) {
            std::fprintf(stderr, "bench_ogt: %s failed\n", words[0].c_str());
            std::exit(1);
        }
        runs.push_back(s);
    }
    return ogt::bench::median(runs);
}

std::string stream_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d", i);
    return name;
}

// Every one of the 255 slots used (28-byte layout), the members back to back behind them.
Bytes slot_archive_255() {
    constexpr std::size_t SLOT = 28;
    Bytes out(255 * SLOT, 0);
    for (std::size_t i = 0; i < 255; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03zu.DAT", i);
        const std::size_t at = i * SLOT;
        std::copy(name, name + std::strlen(name), out.begin() + static_cast<long>(at));
        const std::size_t length = 100 + i % 100;
        const std::size_t size = length + 1;
        const std::size_t offset = out.size();
        ogt::write_le16(out, at + 20, static_cast<std::uint16_t>(size));
        ogt::write_le16(out, at + 24, static_cast<std::uint16_t>(offset));
        out.insert(out.end(), length, static_cast<std::uint8_t>('a' + i % 26));
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const ogt::bench::ScratchDir scratch("bench-ogt", base);
    const fs::path& dir = scratch.path();
    const auto fresh = [&](const char* sub) {
        fs::remove_all(dir / sub);
        fs::create_directories(dir / sub);
    };

    // 1. One 64 MiB stream (its decoded size), unpacked by both.
    const Bytes packed = ogt::lzss::lzss_encode(ogt::bench::make_text(64U << 20));
    write_all(dir / "PACKED.DAT", packed);
    const double ormunpak = timed(5, {ORMUNPAK_EXE, "RUN.DAT"}, dir, [&] {
        fs::copy_file(dir / "PACKED.DAT", dir / "RUN.DAT", fs::copy_options::overwrite_existing);
    });
    const double ogt_unpack =
        timed(5, {OGT_EXE, "unpack", "-q", "-f", "-o", "OUT.DAT", "PACKED.DAT"}, dir, [] {});
    std::printf("unpack, %zu packed bytes to 64 MiB: ORMUNPAK %.3f s, ogt unpack %.3f s "
                "(%.2fx)\n",
                packed.size(), ormunpak, ogt_unpack, ogt_unpack / ormunpak);

    // 2. and 3. A 255-member archive: listed, then extracted by both.
    write_all(dir / "ARCHIVE.DAT", slot_archive_255());
    const double list = timed(21, {OGT_EXE, "list", "ARCHIVE.DAT"}, dir, [] {});
    std::printf("list of 255 members: %.2f ms a run\n", list * 1000.0);
    const double split =
        timed(11, {ORMSPLIT_EXE, "../ARCHIVE.DAT", "./"}, dir / "split", [&] { fresh("split"); });
    const double extract = timed(11, {OGT_EXE, "extract", "-q", "-o", "x", "ARCHIVE.DAT"}, dir,
                                 [&] { fs::remove_all(dir / "x"); });
    std::printf("extract of 255 members: ORMSPLIT %.2f ms, ogt extract %.2f ms (%.2fx)\n",
                split * 1000.0, extract * 1000.0, extract / split);

    // 4. Many inputs: 64 streams of 1 MiB each.
    fresh("many");
    const Bytes one = ogt::lzss::lzss_encode(ogt::bench::make_mml(1U << 20));
    std::vector<std::string> words{OGT_EXE, "unpack", "-q", "-f", "-j", "1"};
    for (int i = 0; i < 64; ++i) {
        words.push_back(stream_name(i) + ".lzss");
        write_all(dir / "many" / words.back(), one);
    }
    const auto clear = [&] {
        for (int i = 0; i < 64; ++i) {
            fs::remove(dir / "many" / stream_name(i));
        }
    };
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    double single = 0;
    for (const unsigned jobs : {1U, 2U, 4U, 8U, 0U}) {
        std::vector<std::string> w = words;
        if (jobs == 0) {
            w.erase(w.begin() + 4, w.begin() + 6); // the default: one job per core
        } else {
            w[5] = std::to_string(jobs);
        }
        const double t = timed(5, w, dir / "many", clear);
        if (jobs == 1) {
            single = t;
        }
        std::printf("unpack of 64 x 1 MiB, -j %s: %.3f s (%.2fx of -j 1)\n",
                    jobs == 0 ? ("default = " + std::to_string(cores)).c_str()
                              : std::to_string(jobs).c_str(),
                    t, single / t);
    }
    return 0;
}
